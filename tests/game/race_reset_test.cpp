/*
 * Checks the state a race reset leaves behind: who gets a rider, where each one stands, and how
 * the clock, laps and running order begin. Most tests build a lineup of codes per gate, call the
 * reset directly or through the fixture's helper, and then read the game's globals. Some of those
 * globals are also inputs, so gate data, terrain heights or the old tick are changed before the
 * reset. Two tests skip the reset and ask only for a start position.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "game/race_fixture.h"
#include "sim/contact.h"
#include "world/terrain_query.h"

namespace {

using RaceReset = RaceField;

TEST_F(RaceReset, LineupDecidesWhoRidesAndWhoIsFollowed) {
    struct Case {
        const char *what;
        // Gate index and lineup code; gates not listed stay 0, which is an empty gate.
        std::vector<std::pair<int, LineupCode>> codes;
        std::vector<std::pair<int, int>> kinds;  // occupied slots and their kinds
        int followed;
    };
    const Case cases[] = {
        {"two humans: only the first", {{0, 2}, {3, 1}, {5, 1}}, {{0, 2}, {3, 0}}, 3},
        {"all empty: one robot in gate 1", {}, {{0, 2}}, 0},
        {"first occupied gate", {{4, 2}, {6, 3}, {7, 1000 + 42}}, {{4, 2}, {6, 2}, {7, 2}}, 4},
    };
    for (const Case &c : cases) {
        LineupCode codes[rider_slot_count] = {};
        for (auto &gc : c.codes) codes[gc.first] = gc.second;
        // A stale value that no case expects, so the check below passes only if the reset sets it.
        followed_slot = 39;
        race_reset(codes, 0, 0, 0, 3, 0);
        int occupied = 0;
        for (int slot = 0; slot < rider_slot_count; slot++) occupied += rider_slots[slot] != nullptr;
        EXPECT_EQ(occupied, int(c.kinds.size())) << c.what;
        for (auto &sk : c.kinds) {
            ASSERT_TRUE(rider_slots[sk.first]) << c.what << " slot " << sk.first;
            EXPECT_EQ(rider_kinds[sk.first], sk.second) << c.what;
        }
        EXPECT_EQ(followed_slot, c.followed) << c.what;
        EXPECT_EQ(race_order_count, occupied) << c.what;
    }
    // A series robot rides with its own number even without a roster entry.
    EXPECT_STREQ(rider_get_number(rider_slots[7]), "42");
}

TEST_F(RaceReset, StartsTheClockAndTheLapsOfTheRace) {
    race_tick = 777;  // the tick the last race reached seeds this one
    reset_with({{0, 2}}, 5);
    EXPECT_EQ(race_tick, 0);
    EXPECT_EQ(race_ready_tick, 640);
    // The drop falls in a window of 256 ticks, 1664 to 1919; at 128 ticks a second that is 13 to
    // just under 15 seconds.
    EXPECT_GE(race_start_tick, 1664);
    EXPECT_LE(race_start_tick, 1919);
    EXPECT_EQ(race_final_lap, 5);
    EXPECT_EQ(race_halfway_lap, 3);
    EXPECT_EQ(results_final, 0);
    EXPECT_EQ(time_trial_active, 0);
    int start = race_start_tick;
    // Copied because the second reset below shuffles the same global array again.
    int order[robot_identity_count];
    memcpy(order, robot_identity_order, sizeof order);
    // The shuffle moves every identity (each swap partner lies below j).
    for (int i = 0; i < robot_identity_count; i++) EXPECT_NE(order[i], i) << i;

    // The first reset set the tick to 0, so the seed has to be put back to repeat its draw.
    race_tick = 777;
    // No lap count but a limit of 7680 ticks, one minute: both lap marks must then read as
    // unknown.
    reset_with({{0, 2}}, 0, 128 * 60);
    EXPECT_EQ(race_start_tick, start) << "the same seed gives the same start";
    EXPECT_EQ(memcmp(order, robot_identity_order, sizeof order), 0);
    EXPECT_EQ(race_final_lap, race_lap_unknown);
    EXPECT_EQ(race_halfway_lap, race_lap_unknown);
    EXPECT_EQ(race_time_limit_ticks, 128 * 60);
}

TEST_F(RaceReset, RidersStandBehindTheGateInRows) {
    std::vector<std::pair<int, LineupCode>> codes;
    for (int g = 0; g < 6; g++) codes.push_back({g, 2});
    LineupCode lineup_codes[rider_slot_count] = {};
    for (auto &gc : codes) lineup_codes[gc.first] = gc.second;
    race_reset(lineup_codes, 0, 0, 0, 3, 0);
    for (int g = 0; g < 6; g++) {
        ASSERT_TRUE(rider_slots[g]);
        float x, z, angle;
        race_start_position(g, &x, &z, &angle);
        // Four riders to a row, 6 ft apart, rows 10 ft deep: g = 5 gives column 1, row 1, so x =
        // 206 and z = 410.625.
        EXPECT_FLOAT_EQ(x, 200.0f + 6.0f * (g % 4));
        EXPECT_FLOAT_EQ(z, 400.0f + (g / 4 + 0.0625f) * 10);
        // The rest pose is moved by (x, z): the frame stands over the spot,
        // just clear of the ground.
        const dReal *p = frame_pos(g);
        const BikeModel &m = rider_slots[g]->model;
        EXPECT_NEAR(p[0], x + m.frame_pos[0], 1e-3) << g;
        EXPECT_NEAR(p[2], z + m.frame_pos[2], 1e-3) << g;
        EXPECT_EQ(rider_collide_terrain(rider_slots[g]), 0) << g;
        // The collision call is only a probe here, so its contacts are dropped before the next
        // rider is tested.
        physics_contact_group_empty();
        EXPECT_TRUE(dBodyIsEnabled(rider_slots[g]->frame_body));
    }
}

TEST_F(RaceReset, WithoutGateSlotsRidersLineUpAcrossTheMiddle) {
    starting_gate_count = 0;
    float x, z, angle;
    race_start_position(3, &x, &z, &angle);
    EXPECT_FLOAT_EQ(x, 15 + 256);
    EXPECT_FLOAT_EQ(z, 256);
    EXPECT_FLOAT_EQ(angle, 0);
}

TEST_F(RaceReset, ATurnedSlotPutsRowsBehindItsHeading) {
    starting_gate_angles[1] = 1.5707964f;  // facing -x
    float x, z, angle;
    race_start_position(5, &x, &z, &angle);  // slot 1, second row
    // Heading -x puts "behind" at +x: the second row's 1.0625 * 10 = 10.625 is added to x, and z
    // keeps the slot's 400.
    EXPECT_NEAR(x, 206 + 10.625f, 1e-4);
    EXPECT_NEAR(z, 400, 1e-4);
    EXPECT_FLOAT_EQ(angle, 1.5707964f);
}

TEST_F(RaceReset, PlacementRisesOutOfAHill) {
    // A 3 ft step under the front wheel of gate 1 (the ground vertex of the
    // spot itself stays at 10 ft): the bike is lifted until it is clear.
    for (int k = 201; k <= 203; k++)
        for (int i = 98; i <= 102; i++) heights[size_t(i) + size_t(terrain.side) * k] = 13;
    // The step must stand before this reset, because the lift is worked out while the rider is
    // placed.
    reset_with({{0, 2}});
    Rider *r = rider_slots[0];
    ASSERT_TRUE(r);
    EXPECT_EQ(rider_collide_terrain(r), 0);
    physics_contact_group_empty();
    const dReal *front = dBodyGetPosition(r->front_wheel_body);
    float ground = terrain_height_at(&terrain, float(front[0]), float(front[2]));
    // Proves the wheel really is over the step; the plain ground at 10 ft would fail here.
    EXPECT_GT(ground, 10.5f);
    EXPECT_GT(front[1] - r->front_wheel.radius, ground - 0.3);
    EXPECT_LT(front[1] - r->front_wheel.radius, 13 + 0.75);  // no higher than the step needs
}

TEST_F(RaceReset, TimeTrialHasOnlyThePlayerTwoGatesBeforeTheLine) {
    // A null lineup selects the time trial, whose clock starts at 38400 ticks, 300 seconds,
    // instead of 0.
    race_reset(nullptr, 0, 0, 0, 3, 0);
    EXPECT_EQ(time_trial_active, 1);
    EXPECT_EQ(race_tick, 38400);
    ASSERT_TRUE(rider_slots[0]);
    EXPECT_EQ(rider_kinds[0], rider_kind_local);
    for (int slot = 1; slot < rider_slot_count; slot++) EXPECT_FALSE(rider_slots[slot]) << slot;
    EXPECT_EQ(followed_slot, 0);
    // F = 3: lap-list index 1, gate 1 at (210, 150), facing along -z.
    Rider *r = rider_slots[0];
    EXPECT_EQ(rider_get_gates_passed(r), 1);
    const dReal *p = dBodyGetPosition(r->frame_body);
    EXPECT_NEAR(p[0], 210 + r->model.frame_pos[0], 1e-3);
    EXPECT_NEAR(p[2], 150 + r->model.frame_pos[2], 1e-3);
    EXPECT_EQ(time_trial_best_ticks, 0);
    EXPECT_EQ(time_trial_last_ticks, 0);
}

TEST_F(RaceReset, ATrackThatDoesNotLoadLeavesNoRiders) {
    // Fills two slots first, so the empty slots below show that the failed load also removed the
    // old riders.
    reset_with({{0, 2}, {1, 2}});
    ASSERT_TRUE(rider_slots[1]);
    folders[0] = "elsewhere";  // not loadable
    reset_with({{0, 2}, {1, 2}});
    for (int slot = 0; slot < rider_slot_count; slot++) EXPECT_FALSE(rider_slots[slot]) << slot;
    EXPECT_EQ(track_dir[0], 0);
    EXPECT_EQ(race_order_count, 0);
}

}  // namespace
