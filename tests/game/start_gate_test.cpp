// The starting gate of the generated start track against a bike on the
// throttle: raised, its piece holds the front wheel; dropped, it falls flat
// and lets the bike go.
#include <gtest/gtest.h>

#include <cmath>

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
