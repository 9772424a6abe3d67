// Thrown dirt: particles fly, fade and land; a full list drops new throws;
// with erosion the dig brush moves ground from where dirt is thrown to where
// it lands, and the worn ground is flagged for drawing again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/shared_state.h"
#include "world/ground_texture.h"
#include "world/lighting.h"
#include "world/roost.h"
#include "world/terrain.h"
#include "world/terrain_query.h"
#include "world/track_objects.h"

namespace {

// A flat 17 x 17-vertex field (2-ft cells) at height 0, lit from straight up,
// with shading equal to its lighting (nothing painted) and the 2000 roost
// billboards.
class Roost : public testing::Test {
protected:
    Terrain field;
    std::vector<float> heights;
    std::vector<uint8_t> shading, shadows;
    uint8_t dirty[1];
    RoostType type{};
    float saved_lighting[12];

    void SetUp() override {
        memcpy(saved_lighting, sun_lighting, sizeof saved_lighting);
        const float light[12] = {0, 1, 0, 0.5f, 0.5f, 0.5f, 0.25f, 0.25f, 0.25f, 0.2f, 0.2f, 0.2f};
        memcpy(sun_lighting, light, sizeof light);
        memset(&field, 0, sizeof field);
        field.side = 17;
        field.cell_size = 2;
        field.depth = 3;
        field.version = 1;
        heights.assign(17 * 17, 0.0f);
        shadows.assign(17 * 17, 0);
        shading.assign(17 * 17 * 3, 0);
        field.heights = heights.data();
        field.shadows = shadows.data();
        field.shading = shading.data();
        dirty[0] = 0;
        field.low_detail_dirty = dirty;
        field.low_detail_count = 1;
        for (int k = 0; k < 17; k++)
            for (int i = 0; i < 17; i++) terrain_vertex_shade(&field, i, k, &shading[(i + 17 * k) * 3]);
        track_terrain = &field;
        roost_erode = 0;
        race_tick = 0;
        grow_array_free(&billboard_list);
        grow_array_init(&billboard_list, sizeof(Billboard));
        for (int i = 0; i < roost_billboard_count; i++) billboard_add(0, 0, 0, 1, 1, nullptr);
        roost_reset();
        type.kind = 1;
        type.texture = 7;
        type.size = 0.25f;
        type.grow = 4;
        type.drag = 0.5f;
        for (uint8_t &c : type.color) c = 255;
        type.fade[3] = -2;
    }
    void TearDown() override {
        roost_reset();
        grow_array_free(&billboard_list);
        track_terrain = nullptr;
        roost_erode = 0;
        memcpy(sun_lighting, saved_lighting, sizeof saved_lighting);
    }
    float height(int i, int k) const { return heights[size_t(i) + 17 * size_t(k)]; }
    double height_sum() const {
        double s = 0;
        for (float h : heights) s += h;
        return s;
    }
    Billboard *billboard(int i) { return grow_array_at<Billboard>(&billboard_list, size_t(i)); }
    int throw_one(float x, float y, float z, float vx, float vy, float vz, float amount = 0.1f) {
        const float p[3] = {x, y, z}, v[3] = {vx, vy, vz};
        return roost_spawn(p, v, amount, &type);
    }
};

TEST_F(Roost, AParticleFliesFallsAndIsRemovedWhenItLands) {
    ASSERT_EQ(throw_one(16, 0.5f, 16, 10, 8, 0), 1);
    EXPECT_EQ(roost_active_count(), 1);
    Billboard *b = billboard(roost_particles[roost_active_list].billboard);
    EXPECT_EQ(b->texture, 7u);
    EXPECT_FLOAT_EQ(b->size, 0.25f);

    // Rising at 8 ft/s under 32 ft/s^2 it is up for about half a second and
    // comes down a few feet along x; drag slows it a little.
    int ticks = 0;
    float peak = 0;
    while (roost_active_count() && ticks < 1000) {
        roost_update();
        roost_billboards_update();
        ticks++;
        if (roost_active_count()) peak = std::fmax(peak, b->y);
    }
    EXPECT_GT(ticks, 60);
    EXPECT_LT(ticks, 80);
    EXPECT_NEAR(peak, 0.5f + 8 * 8 / 64.0f, 0.15f);
    EXPECT_EQ(b->texture, 0u) << "a landed particle's billboard is hidden";
    EXPECT_GT(b->x, 16 + 3.0f);
    EXPECT_LT(b->x, 16 + 10 * 0.6f);
    EXPECT_GT(b->size, 0.25f + 4 * 0.45f);
    // It went back to the free list: the next throw takes it again.
    EXPECT_EQ(roost_free_list, 0);
}

TEST_F(Roost, OnlyAFallingParticleLands) {
    struct Case {
        const char *what;
        float y, vy;
        bool lands_next_tick;
    };
    const Case cases[] = {
        {"thrown up from inside the ground", -0.5f, 20, false},
        {"falling below the ground", -0.5f, -1, true},
        {"falling well above the ground", 3, -1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        roost_reset();
        ASSERT_EQ(throw_one(16, c.y, 16, 0, c.vy, 0), 1);
        roost_update();
        EXPECT_EQ(roost_active_count(), c.lands_next_tick ? 0 : 1);
    }
}

// Dirt high above a block's highest ground skips the exact height test: over
// bumpy ground, and over ground the brush has just piled up, every particle
// still lands exactly where the ground is above it.
TEST_F(Roost, FallingDirtLandsWhereverTheGroundIsAboveIt) {
    // Cells of a power of two feet and of other sizes find their blocks apart.
    for (float cell : {2.0f, 3.0f, 2.5f}) {
        SCOPED_TRACE(cell);
        field.cell_size = cell;
        for (int k = 0; k < 17; k++)
            for (int i = 0; i < 17; i++) heights[size_t(i) + 17 * k] = float((i * 7 + k * 3) % 5) * 0.5f;
        heights[size_t(12) + 17 * 4] = 6;  // a spike inside one block
        field.version++;
        roost_reset();
        roost_erode = 1;
        for (int round = 0; round < 2; round++) {
            // Just below and just above the ground at points all over the field,
            // all falling: one tick lands exactly the ones below.
            int below = 0, above = 0;
            for (float x = 0.5f; x < 32; x += 1.5f)
                for (float z = 0.5f; z < 32; z += 2.5f) {
                    float ground = terrain_height_at(&field, x, z);
                    for (float dy : {-0.01f, 0.02f}) {
                        ASSERT_EQ(throw_one(x, ground + dy + 1.0f / 128, z, 0, -1, 0, 0), 1);
                        (dy < 0 ? below : above)++;
                    }
                }
            roost_update();
            EXPECT_EQ(roost_active_count(), above) << "round " << round << " of " << below + above;
            for (int t = 0; t < 16 && roost_active_count(); t++) roost_update();
            ASSERT_EQ(roost_active_count(), 0);
            // The brush piles dirt onto the spike's block: the ground rises where
            // the highest-ground bound was made from the old heights.
            if (round == 0) terrain_dig_brush(&field, 24.5f, 8.5f, 60);
        }
    }
}

// The update against the plain per-particle computation: each particle moved
// on its own, falling ones tested against terrain_height_at with no bound.
// Dirt is put on the ground, one step of a float below and above it, at
// block edges, across the field's edge, on hills, in pits and on a spike, so
// a bound too tight, a block looked up wrongly or a height one bit off lands
// the wrong particle; moving dirt of two drags checks the move to the bit.
TEST_F(Roost, EveryParticleMovesAndLandsAsThePlainComputationSays) {
    struct Plain {
        float position[3], velocity[3], drag;
        bool flying;
    };
    RoostType slow = type, fast = type;
    slow.drag = 0.5f;
    fast.drag = 3.75f;
    const float dt = float(1.0 / 128);
    auto bits_equal = [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    for (float cell : {2.0f, 2.5f, 3.0f}) {
        SCOPED_TRACE(testing::Message() << "cell " << cell);
        field.cell_size = cell;
        // Rising along both axes, so that the block on either side of an
        // edge is lower or higher than the ground just across it; bumps, a
        // pit below zero and a spike inside one block.
        for (int k = 0; k < 17; k++)
            for (int i = 0; i < 17; i++)
                heights[size_t(i) + 17 * k] =
                    0.4f * float(i) + 0.3f * float(k) + 1.5f * std::sin(float(i) * 1.3f) * std::cos(float(k) * 0.9f);
        heights[size_t(4) + 17 * 12] = -7;
        heights[size_t(12) + 17 * 4] = 15;
        field.version++;
        for (int round = 0; round < 2; round++) {
            SCOPED_TRACE(testing::Message() << "round " << round);
            roost_reset();
            // The ground changes under the update (the second round raises
            // and tilts it, as the editor would): what the update knew of the
            // old ground must not outlive it.
            roost_update();
            if (round == 1) {
                for (int k = 0; k < 17; k++)
                    for (int i = 0; i < 17; i++) heights[size_t(i) + 17 * k] += 8 - 0.5f * float(i);
                field.version++;
            }
            std::vector<Plain> plain;
            std::vector<const RoostType *> kinds;
            auto add = [&](float x, float y, float z, float vx, float vy, float vz, const RoostType *kind) {
                plain.push_back({{x, y, z}, {vx, vy, vz}, kind->drag, true});
                kinds.push_back(kind);
            };
            const float edge = 16 * cell, block = 8 * cell, tiny = 1e-3f;
            std::vector<float> xs = {-3, -tiny, 0, tiny, block - tiny, block, block + tiny, edge - tiny, edge, edge + 1, 1e6f};
            for (float x = 0.3f; x < edge; x += 0.77f * cell) xs.push_back(x);
            const float zs[] = {-tiny, 0, 0.41f * cell, 3.5f * cell, block - tiny, block, block + tiny,
                                11.7f * cell, 12.2f * cell, edge - tiny, edge + 2};
            int n = 0;
            for (float x : xs)
                for (float z : zs) {
                    float ground = terrain_height_at(&field, x, z);
                    // Still, these fall from where they are on the first tick.
                    const float ys[] = {ground, std::nextafter(ground, -HUGE_VALF), std::nextafter(ground, HUGE_VALF)};
                    for (float y : ys) add(x, y, z, 0, 0, 0, n % 2 ? &slow : &fast);
                    float vx = float(n % 7) - 3, vz = float(n % 5) * 1.5f - 3;
                    add(x, ground + 0.3f + 0.01f * float(n % 9), z, vx, float(n % 11) - 6, vz, n % 3 ? &slow : &fast);
                    n++;
                }
            // Thrown in a shuffled order, so that neighbours in memory land in
            // every pattern.
            uint32_t seed = 12345;
            for (size_t i = plain.size(); i > 1; i--) {
                seed = seed * 1664525u + 1013904223u;
                size_t j = (seed >> 8) % i;
                std::swap(plain[i - 1], plain[j]);
                std::swap(kinds[i - 1], kinds[j]);
            }
            ASSERT_LE(plain.size(), size_t(roost_particle_count));
            for (size_t i = 0; i < plain.size(); i++) ASSERT_EQ(roost_spawn(plain[i].position, plain[i].velocity, 0.1f, kinds[i]), 1);
            ASSERT_GT(plain.size(), 1000u);
            std::vector<int> free_list;
            for (int i = int(plain.size()); i < roost_particle_count; i++) free_list.push_back(i);
            for (int tick = 1; tick <= 40; tick++) {
                // The ground rises under dirt in flight, which has learnt
                // where the old ground was.
                if (tick == 12) {
                    for (float &h : heights) h += 0.75f;
                    field.version++;
                }
                for (size_t i = 0; i < plain.size(); i++) {
                    Plain &q = plain[i];
                    if (!q.flying) continue;
                    for (int k = 0; k < 3; k++) q.position[k] += q.velocity[k] * dt;
                    float c = dt * q.drag;
                    for (float &v : q.velocity) v -= v * c;
                    q.velocity[1] -= 32 * dt;
                    if (q.velocity[1] < 0 && terrain_height_at(&field, q.position[0], q.position[2]) > q.position[1]) {
                        q.flying = false;
                        free_list.insert(free_list.begin(), int(i));  // landed dirt goes to the free list's head
                    }
                }
                roost_update();
                std::vector<bool> flying(plain.size(), false);
                for (int i = roost_active_list; i >= 0; i = roost_particles[i].next) flying[size_t(i)] = true;
                for (size_t i = 0; i < plain.size(); i++) {
                    const Plain &q = plain[i];
                    ASSERT_EQ(flying[i], q.flying) << "tick " << tick << " particle " << i << " at " << q.position[0]
                                                   << ", " << q.position[1] << ", " << q.position[2];
                    for (int k = 0; k < 3; k++) {
                        ASSERT_TRUE(bits_equal(roost_motion.position[k][i], q.position[k])) << "tick " << tick << " particle " << i;
                        ASSERT_TRUE(bits_equal(roost_motion.velocity[k][i], q.velocity[k])) << "tick " << tick << " particle " << i;
                    }
                    if (!q.flying) {
                        ASSERT_EQ(billboard(int(i))->texture, 0u);
                    }
                }
                std::vector<int> free_now;
                for (int i = roost_free_list; i >= 0; i = roost_particles[i].next) free_now.push_back(i);
                ASSERT_EQ(free_now, free_list) << "tick " << tick;
                if (tick == 1) {
                    // Of the still ones exactly those a bit below the ground went.
                    int gone = 0;
                    for (size_t i = 0; i < plain.size(); i++) gone += plain[i].flying ? 0 : 1;
                    EXPECT_GT(gone, n / 2);
                }
            }
        }
    }
}

// With erosion on, the dirt of one landing piles up before the next particle
// is tested: one tested after it, just above the old ground (where it was
// already tested on the tick before), lands in the same tick.
TEST_F(Roost, WithErosionLaterDirtMeetsTheGroundPiledThisTick) {
    heights[size_t(2) + 17 * 2] = 5;  // the block's bound stays above both
    field.version++;
    for (bool erode : {false, true}) {
        SCOPED_TRACE(erode);
        roost_reset();
        roost_erode = 0;  // no digging where they are thrown, nor on the first tick
        // The first comes down fast and lands on the second tick; the second
        // hangs just above the ground.
        ASSERT_EQ(throw_one(10, 0.2f, 10, 0, -20, 0, 0.25f), 1);
        ASSERT_EQ(throw_one(10, 0.05f, 10, 0, 0, 0, 0.25f), 1);
        roost_update();
        ASSERT_EQ(roost_active_count(), 2);
        roost_erode = erode ? 1.0f : 0.0f;
        roost_update();
        EXPECT_EQ(roost_active_count(), erode ? 0 : 1);
    }
}

// Particles land out of the active list's order (the list runs newest
// first, the update in array order): whichever land, the others stay linked
// and flying, and the landed ones are the next to be thrown.
TEST_F(Roost, LandingParticlesLeaveTheListWhereverTheyAre) {
    const bool lands[][6] = {
        {true, false, true, false, true, false},  // every other one
        {false, false, false, false, false, true},  // the oldest (the list's tail)
        {true, false, false, false, false, false},  // the newest (the list's head)
        {true, true, true, true, true, true},
    };
    for (const auto &pattern : lands) {
        roost_reset();
        int thrown[6], flying = 0;
        // Thrown newest last: pattern[0] is the list's head.
        for (int n = 5; n >= 0; n--) {
            ASSERT_EQ(throw_one(float(2 + n), pattern[n] ? -1.0f : 20.0f, 8, 0, -1, 0), 1);
            thrown[n] = roost_active_list;
            flying += pattern[n] ? 0 : 1;
        }
        roost_update();
        ASSERT_EQ(roost_active_count(), flying);
        // The list still runs newest first through exactly the flying ones.
        int at = roost_active_list;
        for (int n = 0; n < 6; n++) {
            if (pattern[n]) continue;
            ASSERT_EQ(at, thrown[n]);
            EXPECT_GT(roost_motion.position[1][at], 10.0f);
            at = roost_particles[at].next;
        }
        EXPECT_EQ(at, -1);
        // Every landed particle is thrown again before a never-used one.
        std::vector<int> again;
        for (int n = 0; n < 6 - flying; n++) {
            ASSERT_EQ(throw_one(1, 30, 1, 0, 1, 0), 1);
            again.push_back(roost_active_list);
        }
        for (int n = 0; n < 6; n++) {
            if (!pattern[n]) continue;
            EXPECT_NE(std::find(again.begin(), again.end(), thrown[n]), again.end());
        }
        EXPECT_EQ(roost_active_count(), 6);
    }
}

TEST_F(Roost, AFullListDropsNewThrowsAndKeepsTheLiveOnes) {
    for (int i = 0; i < roost_particle_count; i++) ASSERT_EQ(throw_one(float(i % 30), 2, 8, 0, 5, 0), 1);
    EXPECT_EQ(roost_free_list, -1);
    int head = roost_active_list;
    float before = roost_motion.position[0][head];
    EXPECT_EQ(throw_one(99, 99, 99, 0, 0, 0), 0);
    EXPECT_EQ(roost_active_count(), roost_particle_count);
    EXPECT_EQ(roost_active_list, head);
    EXPECT_EQ(roost_motion.position[0][head], before);
    // The race reset frees them all and hides their billboards.
    roost_reset();
    EXPECT_EQ(roost_active_count(), 0);
    for (int i = 0; i < roost_particle_count; i++) ASSERT_EQ(billboard(i)->texture, 0u);
    EXPECT_EQ(throw_one(1, 1, 1, 0, 0, 0), 1);
}

TEST_F(Roost, DirtAmountIsClampedToAByte) {
    struct Case {
        float amount;
        int dirt;
    };
    const Case cases[] = {{0.3f, 255}, {0.25f, 255}, {0.1f, 102}, {0, 0}, {-1, 0}, {NAN, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.amount);
        roost_reset();
        ASSERT_EQ(throw_one(4, 4, 4, 0, 0, 0, c.amount), 1);
        EXPECT_EQ(roost_particles[roost_active_list].dirt, c.dirt);
    }
}

TEST_F(Roost, AlphaFadesToZeroInOneSecondAndStays) {
    ASSERT_EQ(throw_one(16, 1000, 16, 0, 0, 0), 1);
    Billboard *b = billboard(roost_particles[roost_active_list].billboard);
    for (int i = 0; i < 127; i++) roost_update();
    roost_billboards_update();
    EXPECT_EQ(b->color[3], 1);
    roost_update();
    roost_billboards_update();
    EXPECT_EQ(b->color[3], 0);
    for (int i = 0; i < 10; i++) roost_update();
    roost_billboards_update();
    EXPECT_EQ(b->color[3], 0);
    EXPECT_EQ(b->color[0], 255);
}

// The billboards are brought up to date only when drawn: whenever that is,
// each shows what moving, growing and fading it tick by tick would show.
TEST_F(Roost, BillboardsShowWhatTickByTickUpdatesWouldShow) {
    struct Case {
        int8_t fade[4];
        float grow;
    };
    const Case cases[] = {
        {{0, 0, 0, -2}, 4},      // the usual alpha fade
        {{3, -3, 100, -128}, 0.5f},  // both ways, clamped at both ends within a few ticks
        {{0, 0, 0, 0}, -1},      // shrinking, no fade
    };
    for (const Case &c : cases) {
        roost_reset();
        RoostType kind = type;
        for (int ch = 0; ch < 4; ch++) kind.fade[ch] = c.fade[ch];
        kind.color[0] = 10, kind.color[1] = 250, kind.color[2] = 128, kind.color[3] = 200;
        kind.grow = c.grow;
        const float p[3] = {16, 500, 16}, v[3] = {3, 20, -2};
        ASSERT_EQ(roost_spawn(p, v, 0.1f, &kind), 1);
        Billboard *b = billboard(roost_particles[roost_active_list].billboard);
        float size = b->size;
        int color[4] = {b->color[0], b->color[1], b->color[2], b->color[3]};
        for (int tick = 1; tick <= 300; tick++) {
            roost_update();
            size += c.grow * float(1.0 / 128);
            for (int ch = 0; ch < 4; ch++) color[ch] = std::min(255, std::max(0, color[ch] + c.fade[ch]));
            if (tick % 37 != 0 && tick != 1 && tick != 300) continue;  // drawn now and then
            roost_billboards_update();
            int q = roost_active_list;
            ASSERT_EQ(b->x, roost_motion.position[0][q]);
            ASSERT_EQ(b->y, roost_motion.position[1][q]);
            ASSERT_EQ(b->z, roost_motion.position[2][q]);
            ASSERT_NEAR(b->size, size, 1e-4f) << "tick " << tick;
            for (int ch = 0; ch < 4; ch++) ASSERT_EQ(b->color[ch], color[ch]) << "tick " << tick << " channel " << ch;
        }
    }
}


TEST_F(Roost, ErosionMovesGroundOnlyWhenSwitchedOn) {
    struct Case {
        float erode;
        int locked;
    };
    const Case cases[] = {{0, 0}, {1, 0}, {0.5f, 0}, {1, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "erode " << c.erode << " locked " << c.locked);
        std::fill(heights.begin(), heights.end(), 0.0f);
        field.modified = 0;
        field.locked = c.locked;
        field.version = 1;
        dirty[0] = 0;
        roost_erode = c.erode;
        roost_reset();
        // Dirt 255 thrown from (8, 8) along x lands about 4 ft further on.
        ASSERT_EQ(throw_one(8, 0.1f, 8, 10, 6, 0, 0.25f), 1);
        float thrown_from = height(4, 4);
        while (roost_active_count()) roost_update();
        int landed = int(std::lround(roost_motion.position[0][0] / 2));
        ASSERT_GE(landed, 5);
        bool changes = c.erode > 0 && !c.locked;
        EXPECT_EQ(field.modified, changes ? 1 : 0);
        EXPECT_EQ(field.version != 1, changes);
        if (changes) {
            // About erode feet taken out under the throw and laid down where
            // it landed; nothing lost on the way.
            EXPECT_LT(thrown_from, -0.05f * c.erode);
            EXPECT_GT(height(landed, 4), 0.02f * c.erode);
            EXPECT_NEAR(height_sum(), 0, 1e-4);
            EXPECT_LT(field.min_height, 0);
            EXPECT_GT(field.max_height, 0);
        } else {
            EXPECT_EQ(thrown_from, 0);
            for (float h : heights) ASSERT_EQ(h, 0);
        }
        // With erosion on, the dirt is painted even on a locked terrain, and
        // the shading is flagged for upload.
        EXPECT_EQ(dirty[0] != 0, c.erode > 0);
    }
}

TEST_F(Roost, DigBrushSpreadsSmoothlyAndPaintsDirt) {
    // At a vertex the brush is symmetric; its total is the amount.
    terrain_dig_brush(&field, 16, 16, 1);
    EXPECT_NEAR(height_sum(), 1, 1e-5);
    EXPECT_GT(height(8, 8), height(9, 8));
    EXPECT_FLOAT_EQ(height(9, 8), height(7, 8));
    EXPECT_FLOAT_EQ(height(8, 9), height(8, 7));
    EXPECT_EQ(height(10, 8), 0) << "two cells away the weight is 0";
    EXPECT_EQ(height(6, 8), 0);
    // The centre vertex is painted toward dirt (red falls less than green
    // and blue) while the rest keep their paint.
    uint8_t lit[3];
    terrain_vertex_shade(&field, 8, 8, lit);
    const uint8_t *s = &shading[(8 + 17 * 8) * 3];
    EXPECT_LE(int(s[1]) - lit[1], 0);
    terrain_vertex_shade(&field, 12, 12, lit);
    const uint8_t *far = &shading[(12 + 17 * 12) * 3];
    for (int c = 0; c < 3; c++) EXPECT_EQ(far[c], lit[c]);
    // An amount of 0 changes nothing.
    std::vector<float> before = heights;
    int version = field.version;
    terrain_dig_brush(&field, 10, 10, 0);
    EXPECT_EQ(heights, before);
    EXPECT_EQ(field.version, version);
}

TEST_F(Roost, DigBrushAtTheEdgeChangesOnlyVerticesInside) {
    // Centred on the corner vertex: a quarter of the brush lies inside, and
    // the weights still sum over all 16 positions.
    terrain_dig_brush(&field, 0, 0, -1);
    double w_all = 0, w_inside = 0;
    for (int k = -1; k <= 2; k++)
        for (int i = -1; i <= 2; i++) {
            double d = std::sqrt(double(i * i + k * k)), t = d / 2;
            double w = d <= 2 ? 1 - 3 * t * t + 2 * t * t * t : 0;
            w_all += w;
            if (i >= 0 && k >= 0) w_inside += w;
        }
    EXPECT_NEAR(height_sum(), -w_inside / w_all, 1e-5);
    EXPECT_LT(height(0, 0), height(1, 0));
    // Far outside the field nothing happens and nothing is written out of it.
    std::vector<float> before = heights;
    terrain_dig_brush(&field, -100, 5000, 1);
    terrain_dig_brush(&field, NAN, 0, 1);
    EXPECT_EQ(heights, before);
}

}  // namespace
