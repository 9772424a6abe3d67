// The starting gate of the generated start track against a bike on the
// throttle: raised, its piece holds the front wheel; dropped, it falls flat
// and lets the bike go.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "race_fixture.h"
#include "world/terrain_query.h"

namespace {

struct StartGate : GeneratedTrack {
    Rider *rider = nullptr;
    Statue *piece = nullptr;
    float angle = 0;
    void SetUp() override {
        GeneratedTrack::SetUp();
        LineupCode codes[rider_slot_count] = {lineup_human};
        race_reset(codes, 0, 0, 0, 1000, 0);
        rider = rider_slots[0];
        ASSERT_TRUE(rider);
        ASSERT_GT(starting_gate_count, 0);
        int index = starting_gate_statues[0];
        ASSERT_GE(index, 0);
        piece = grow_array_at<Statue>(&statue_list, size_t(index));
        ASSERT_TRUE(piece->shape) << "the gate piece has its collision shape";
        angle = starting_gate_angles[0];
    }
    // How far the front wheel stands behind the gate's hinge (toward the riders).
    double behind_hinge() const {
        const dReal *p = dBodyGetPosition(rider->front_wheel_body);
        return (p[0] - piece->x) * std::sin(angle) + (p[2] - piece->z) * std::cos(angle);
    }
    void ride(int ticks, float throttle) {
        for (int i = 0; i < ticks; i++) {
            rider_set_clutch(rider, 1);
            rider_set_front_brake(rider, 0);
            rider_set_rear_brake(rider, 0);
            rider_set_automatic_shifting(rider, 1);
            rider_set_throttle(rider, throttle);
            race_step();
        }
    }
};

TEST_F(StartGate, ARaisedGateHoldsABikeOnTheThrottleAndFallsAtTheDrop) {
    race_start_tick = 128 * 6;
    ride(256, 0);
    double at_rest = behind_hinge();
    ASSERT_GT(at_rest, 1) << "the bike waits behind its gate";
    ride(race_start_tick - race_tick, 0.6f);
    EXPECT_GT(behind_hinge(), at_rest - 1.5) << "the raised gate held the bike";
    EXPECT_GT(behind_hinge(), 1.0);
    EXPECT_GT(piece->last_hit_tick, 256) << "the wheel pressed against the piece";
    EXPECT_EQ(starting_gate_tilts[0], 1.0f);
    // Dropped, the piece falls flat in a moment although the wheel presses
    // on it, and the bike rides over it.
    ride(48, 0.6f);
    EXPECT_EQ(starting_gate_tilts[0], 0.0f);
    ride(128 * 2, 0.6f);
    EXPECT_LT(behind_hinge(), -5) << "the bike is away";
}

}  // namespace

// A track maker raised a mound just ahead of, or just behind, a slot of the
// gate, so that the slot stands on its steep flank. The player waiting there,
// touching no key, still faces along the course at the drop and stands
// where he was put; the robot beside him, which holds its own brakes,
// faces the course too. (Left free, his bike rolled off downhill and turned round.)
TEST_F(StartGate, AnIdlePlayerOnASlopingGateStillFacesTheCourseAtTheDrop) {
    struct Case {
        const char *what;
        float ahead;  // feet from the slot to the mound's top, along the course
    } cases[] = {{"a mound ahead", 25}, {"a mound behind", -25}};
    Terrain *t = track_terrain;
    ASSERT_TRUE(t && t->heights);
    std::vector<float> flat(t->heights, t->heights + size_t(t->side) * t->side);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const float radius = 45, height = 20;
        float sx = starting_gate_slots[0][0], sz = starting_gate_slots[0][2];
        float cx = sx - c.ahead * std::sin(angle), cz = sz - c.ahead * std::cos(angle);
        for (int k = 0; k < t->side; k++)
            for (int i = 0; i < t->side; i++) {
                size_t at = size_t(i) + size_t(t->side) * k;
                float d = std::hypot(i * t->cell_size - cx, k * t->cell_size - cz);
                t->heights[at] = flat[at] + (d < radius ? height * 0.5f * (1 + std::cos(float(M_PI) * d / radius)) : 0);
            }
        float gx = terrain_height_at(t, sx + 2, sz) - terrain_height_at(t, sx - 2, sz);
        float gz = terrain_height_at(t, sx, sz + 2) - terrain_height_at(t, sx, sz - 2);
        ASSERT_GT(std::hypot(gx, gz) / 4, 0.5) << "the slot stands on the flank";

        LineupCode codes[rider_slot_count] = {lineup_human, lineup_robot};
        race_reset(codes, 0, 0, 0, 1000, 0);
        double placed[2][2];
        for (int slot = 0; slot < 2; slot++) {
            ASSERT_TRUE(rider_slots[slot]);
            const dReal *p = dBodyGetPosition(rider_slots[slot]->frame_body);
            placed[slot][0] = p[0], placed[slot][1] = p[2];
        }
        Rider *player = rider_slots[0];
        while (race_tick <= race_start_tick) {
            // What the main loop writes each tick for a player who presses nothing.
            rider_set_throttle(player, 0);
            rider_set_front_brake(player, 0);
            rider_set_rear_brake(player, 0);
            rider_set_steer(player, 0);
            race_step();
        }
        EXPECT_EQ(player->front_brake_lever, 0) << "the player's own controls are left as he set them";
        for (int slot = 0; slot < 2; slot++) {
            SCOPED_TRACE(slot == 0 ? "the player" : "the robot");
            const Rider *r = rider_slots[slot];
            const dReal *R = dBodyGetRotation(r->frame_body), *p = dBodyGetPosition(r->frame_body);
            double heading = std::atan2(-R[2], -R[10]), want = std::atan2(-std::sin(angle), -std::cos(angle));
            EXPECT_LT(std::fabs(std::remainder(heading - want, 2 * M_PI)) * 180 / M_PI, 15) << "degrees off the course";
            // The robot's locked wheels may slide a few feet down the flank.
            EXPECT_LT(std::hypot(p[0] - placed[slot][0], p[2] - placed[slot][1]), slot == 0 ? 3 : 8) << "feet from where it was put";
            EXPECT_EQ(r->crash_timer, 0);
        }
    }
    std::copy(flat.begin(), flat.end(), t->heights);
}
