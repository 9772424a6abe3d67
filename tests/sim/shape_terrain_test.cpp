// A shape's spheres against the terrain: the early answers for shapes held
// above the ground must agree with testing every placed sphere by itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "sim/collision_shape.h"
#include "sim/contact.h"
#include "world/terrain.h"

namespace {

// A 2-ft-cell field of depth 5 with bumps of a few feet and a steep ridge each way,
// so that a shape's cells differ in height and a tilted shape's bounding
// sphere dips under the ground while its spheres stay above it.
struct Bumps {
    Terrain t;
    std::vector<float> heights;
    std::vector<uint8_t> tiles;
    Bumps() {
        memset(&t, 0, sizeof t);
        t.depth = 5;
        t.side = 33;
        t.cell_size = 2;
        heights.resize(size_t(t.side) * t.side);
        for (int k = 0; k < t.side; k++)
            for (int i = 0; i < t.side; i++) {
                float h = 1.5f * std::sin(0.7f * i) * std::cos(0.45f * k) + 0.37f * ((i * 7 + k * 3) % 5);
                if (i == 20) h += 3;
                if (k == 12) h += 2;
                heights[size_t(i) + size_t(t.side) * k] = h;
            }
        tiles.assign(16 * 16, 0);
        t.heights = heights.data();
        t.tilemap = tiles.data();
    }
    float at(int i, int k) const { return heights[size_t(i) + size_t(t.side) * k]; }
};

// A shape made in memory as the loader makes it: a template and an instance
// whose spheres are placed from it.
struct TestShape {
    std::vector<CollisionSphere> body, world;
    CollisionShape tmpl, shape;
    TestShape(std::initializer_list<CollisionSphere> spheres) : body(spheres), world(spheres) {
        memset(&tmpl, 0, sizeof tmpl);
        tmpl.name = "test";
        tmpl.count = int(body.size());
        tmpl.spheres = body.data();
        for (const CollisionSphere &s : body) {
            float reach = std::sqrt(s.centre[0] * s.centre[0] + s.centre[1] * s.centre[1] + s.centre[2] * s.centre[2]) +
                          s.radius;
            if (reach > tmpl.radius) tmpl.radius = reach;
        }
        shape = tmpl;
        shape.spheres = world.data();
        shape.template_shape = &tmpl;
    }
};

CollisionSphere sphere(float x, float y, float z, float r) { return {{x, y, z}, r, 0.5f, 5000, 500}; }

// Turned by b about x, then by a about z: rows of the world-from-body matrix.
void rotation(float a, float b, float r[9]) {
    float ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
    const float m[9] = {ca, -sa * cb, sa * sb, sa, ca * cb, -ca * sb, 0, sb, cb};
    memcpy(r, m, sizeof m);
}

// The plain answer: every placed sphere tested by itself.
int plain_answer(CollisionShape *shape, const float p[3], const float r[9], const Terrain *t) {
    if (!shape_place(shape, p, r)) return 0;
    int touched = 0;
    for (int i = 0; i < shape->count; i++) {
        float point[3], normal[3], depth;
        touched |= sphere_terrain_contact(t, shape->spheres[i].centre, shape->spheres[i].radius, point, normal, &depth);
    }
    return touched;
}

}  // namespace

TEST(ShapeTerrain, EarlyAnswersAgreeWithEverySphereTested) {
    static Bumps bumps;
    TestShape frame{sphere(0, -0.4f, -0.2f, 0.6f), sphere(0, 0.8f, -0.8f, 0.45f), sphere(0, 0.9f, 0.9f, 0.4f)};
    TestShape bars{sphere(0, 0.5f, 0.1f, 0.35f), sphere(1, 1.1f, 0.7f, 0.25f), sphere(-1, 1.1f, 0.7f, 0.25f)};
    TestShape centred{sphere(0, 0, 0, 0.3f)};
    TestShape offset{sphere(0, 0.9f, 0.9f, 0.4f)};
    TestShape *shapes[] = {&frame, &bars, &centred, &offset};
    // Over bumps, astride a ridge, with the ridges under the last corners
    // the shapes reach, on a cell corner, across the field's edge and beyond.
    std::vector<std::array<float, 2>> spots = {{9.3f, 13.1f}, {40.2f, 21.7f}, {24, 24},
                                               {0.4f, 30.9f}, {63.5f, 5.2f},  {-3, 70}};
    for (int d = 0; d < 24; d++) {
        spots.push_back({35.5f + 0.27f * float(d), 14.3f});
        spots.push_back({30.7f, 19.5f + 0.29f * float(d)});
        spots.push_back({45.5f - 0.27f * float(d), 30.1f - 0.29f * float(d)});
    }
    const float turns[][2] = {{0, 0}, {0.35f, 0}, {0, -0.6f}, {1.2f, 0.4f}, {3.14159f, 0}, {-1.57f, 1.57f}};
    int touching = 0, clear = 0;
    for (TestShape *s : shapes)
        for (const auto &spot : spots)
            for (const auto &turn : turns) {
                int ci = std::min(std::max(int(spot[0] / 2), 0), bumps.t.side - 1);
                int ck = std::min(std::max(int(spot[1] / 2), 0), bumps.t.side - 1);
                float ground = bumps.at(ci, ck);
                float r[9];
                rotation(turn[0], turn[1], r);
                // Fine steps through the heights where the lowest sphere
                // meets the highest corner near it.
                for (int step = 0; step < 500; step++) {
                    const float p[3] = {spot[0], ground - 1 + 0.011f * float(step), spot[1]};
                    int expect = plain_answer(&s->shape, p, r, &bumps.t);
                    int got = shape_terrain_contact(&s->shape, nullptr, p, r, &bumps.t);
                    ASSERT_EQ(got, expect) << "shape " << (s - &frame) << " at " << p[0] << ", " << p[1] << ", "
                                           << p[2] << " turned " << turn[0] << ", " << turn[1];
                    (expect ? touching : clear)++;
                }
            }
    EXPECT_GT(touching, 1000);
    EXPECT_GT(clear, 1000);
}

TEST(ShapeTerrain, GroundRaisedUnderAClearShapeIsSeenAtOnce) {
    static Bumps bumps;
    TestShape frame{sphere(0, -0.4f, -0.2f, 0.6f), sphere(0, 0.8f, -0.8f, 0.45f), sphere(0, 0.9f, 0.9f, 0.4f)};
    float r[9];
    rotation(0, 0, r);
    const float p[3] = {11, 12, 11};
    EXPECT_EQ(shape_terrain_contact(&frame.shape, nullptr, p, r, &bumps.t), 0);
    // The cell under the lowest sphere rises into it.
    for (int k = 5; k <= 6; k++)
        for (int i = 5; i <= 6; i++) bumps.heights[size_t(i) + size_t(bumps.t.side) * k] = 11.5f;
    EXPECT_EQ(shape_terrain_contact(&frame.shape, nullptr, p, r, &bumps.t), 1);
    // A corner that is not a number never lets the shape pass as clear.
    bumps.heights[size_t(5) + size_t(bumps.t.side) * 5] = NAN;
    EXPECT_EQ(shape_terrain_contact(&frame.shape, nullptr, p, r, &bumps.t),
              plain_answer(&frame.shape, p, r, &bumps.t));
}
