#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <tuple>
#include <vector>

#include "game/race_fixture.h"
#include "robots/drive.h"
#include "robots/lines.h"
#include "robots/route.h"
#include "sim/physics.h"
#include "support/robot_race_figures.h"
#include "support/test_controller.h"
#include "support/test_env.h"

namespace {

// The generated start track with its ridden lines; what the robots learn in
// a test is not written back.
struct RobotTrack : GeneratedTrack {
    void SetUp() override {
        GeneratedTrack::SetUp();
        lines_learning_enabled = 0;
    }
    void TearDown() override {
        lines_learning_enabled = 1;
        GeneratedTrack::TearDown();
    }
};

}  // namespace

// Alone on the start track, a robot of each skill launches at the gate drop
// and rides its laps with nobody's help, getting up again after a fall; the
// better the skill, the faster its later laps, by 3% and more, whatever the
// seed of the race's random numbers.
TEST_F(RobotTrack, OneRobotOfEachSkillRidesItsLapsFasterWithSkill) {
    const int laps = 4;
    for (int32_t seed : {0, 7001}) {
        float medians[3];
        for (int skill = 0; skill < 3; skill++) {
            LineupCode codes[rider_slot_count] = {lineup_robot};
            race_tick = seed;
            race_reset(codes, 0, 0, 0, laps, skill);
            ASSERT_STREQ(track_dir, "rabbithill");
            Rider *r = rider_slots[0];
            ASSERT_TRUE(r);
            int last_gates = 0, last_gate_tick = race_tick;
            while (!results_final && race_tick - last_gate_tick < 128 * 60) {
                race_step();
                for (float c : {r->throttle, r->steer, r->clutch}) ASSERT_TRUE(std::isfinite(c));
                int g = rider_get_gates_passed(r);
                if (g != last_gates) last_gates = g, last_gate_tick = race_tick;
            }
            ASSERT_EQ(results_final, 1) << "skill " << skill << " stuck after " << last_gates << " gates";
            ASSERT_EQ(rider_get_laps_completed(r), laps);
            EXPECT_GT(rider_get_gate_time(r, 0), race_start_tick) << "left before the gate dropped";
            std::vector<float> times;
            for (int lap = 2; lap <= laps; lap++) times.push_back(rider_get_lap_time(r, lap));
            std::sort(times.begin(), times.end());
            medians[skill] = times[times.size() / 2];
            std::printf("seed %d skill %d: first lap %.1f s, later laps median %.1f s (%.1f .. %.1f)\n", seed, skill,
                        rider_get_lap_time(r, 1), medians[skill], times.front(), times.back());
        }
        EXPECT_LT(medians[2], 0.97f * medians[1]) << "experts ride faster than amateurs, seed " << seed;
        EXPECT_LT(medians[1], 0.97f * medians[0]) << "amateurs ride faster than novices, seed " << seed;
    }
}

// A robot carried off the course mid-lap, far out on the grass and facing
// away, finds the course again: it rides for the gate its lap goes through
// next, and from there on its lines, and finishes with every gate timed.
TEST_F(RobotTrack, ARobotCarriedFarOffTheCourseFindsItAgainAndFinishes) {
    LineupCode codes[rider_slot_count] = {lineup_robot};
    race_reset(codes, 0, 0, 0, 1, 1);
    Rider *r = rider_slots[0];
    ASSERT_TRUE(r);
    while (rider_get_gates_passed(r) < 3 && race_tick < 128 * 200) race_step();
    ASSERT_EQ(rider_get_gates_passed(r), 3);
    // Set down 300 ft from the track's next stretch, heading north, away
    // from the gate it needs (south-west of it).
    int gates = r->gates_passed, personality = r->personality_index;
    size_t times = r->gate_times.count;
    float launch = r->robot_launch_time;
    race_place_rider(r, 450, 300, 0);
    r->gates_passed = gates, r->gate_times.count = times;
    r->personality_index = personality, r->robot_launch_time = launch;
    int carried_at = race_tick;
    bool sought = false;
    while (!results_final && race_tick - carried_at < 128 * 400) {
        race_step();
        sought |= r->robot_seek_gate >= 0;
    }
    ASSERT_EQ(results_final, 1) << "still lost after 400 s, " << rider_get_gates_passed(r) << " gates";
    EXPECT_TRUE(sought) << "it should have ridden for its gate";
    EXPECT_EQ(rider_get_laps_completed(r), 1);
    for (int k = 0; k < rider_get_gates_passed(r); k++) EXPECT_GT(rider_get_gate_time(r, k), 0) << "gate " << k;
    std::printf("back on the course and home %.0f s after it was carried off\n", (race_tick - carried_at) * sim_tick_seconds);
}

namespace {

// Holds a rider fast wherever it was last put (a bike caught in a fence):
// every tick its bodies go back where they were, at rest.
struct Hold {
    dVector3 pos[rider_body_count];
    dQuaternion rot[rider_body_count];
    void take(const Rider *r) {
        for (int i = 0; i < rider_body_count; i++) {
            const dReal *p = dBodyGetPosition(r->bodies[i]), *q = dBodyGetQuaternion(r->bodies[i]);
            std::copy(p, p + 3, pos[i]);
            std::copy(q, q + 4, rot[i]);
        }
    }
    void keep(Rider *r) const {
        for (int i = 0; i < rider_body_count; i++) {
            dBodySetPosition(r->bodies[i], pos[i][0], pos[i][1], pos[i][2]);
            dBodySetQuaternion(r->bodies[i], rot[i]);
            dBodySetLinearVel(r->bodies[i], 0, 0, 0);
            dBodySetAngularVel(r->bodies[i], 0, 0, 0);
        }
    }
};

}  // namespace

// A robot that cannot get to its gate however it rides, here one held fast
// where it stands (set down by the marshal or not), is over the gate within
// 80 s of losing the course and then rides on along its lines.
TEST_F(RobotTrack, ARobotStuckFastIsOverItsGateWithin80sOfLosingTheCourse) {
    LineupCode codes[rider_slot_count] = {lineup_robot};
    race_reset(codes, 0, 0, 0, 1, 1);
    Rider *r = rider_slots[0];
    ASSERT_TRUE(r);
    while (race_tick < race_start_tick + 128 * 3) race_step();
    ASSERT_EQ(r->gates_passed, 0);
    Hold hold;
    hold.take(r);
    int lost_at = -1, stands = 0;
    while (r->gates_passed == 0 && race_tick < race_start_tick + 128 * 300) {
        race_step();
        if (lost_at < 0 && r->robot_seek_gate >= 0) lost_at = race_tick;
        if (r->robot_seek_stands != stands) stands = r->robot_seek_stands, hold.take(r);
        hold.keep(r);
    }
    ASSERT_GE(lost_at, 0) << "it never counted as lost";
    ASSERT_EQ(r->gates_passed, 1) << "still short of its gate " << (race_tick - lost_at) * sim_tick_seconds
                                  << " s after losing the course, set down " << stands << " times";
    EXPECT_LE((race_tick - lost_at) * sim_tick_seconds, 80.1);
    EXPECT_GT(rider_get_gate_time(r, 0), 0);
    // Let go, it takes up its lines from the gate.
    int across = race_tick;
    while (r->gates_passed < 2 && race_tick - across < 128 * 60) race_step();
    EXPECT_EQ(r->gates_passed, 2) << "it did not ride on from the gate";
    EXPECT_LT(r->robot_seek_gate, 0);
}

// A robot that cannot get going again where it is (held fast here, as one
// tangled with another rider in a pile-up is) counts as lost after half a
// minute of recovering, long before a minute without a gate, and is set
// down at its gate half a minute later, so that it does not crawl about in
// the leaders' lane for minutes.
TEST_F(RobotTrack, ARobotThatCannotGetGoingAgainIsSetDownAtItsGateWithinAMinute) {
    LineupCode codes[rider_slot_count] = {lineup_robot};
    race_reset(codes, 0, 0, 0, 1, 1);
    Rider *r = rider_slots[0];
    ASSERT_TRUE(r);
    while (r->gates_passed < 2 && race_tick < race_start_tick + 128 * 120) race_step();
    ASSERT_EQ(r->gates_passed, 2);
    Hold hold;
    hold.take(r);
    int held_at = race_tick, lost_at = -1;
    while (r->robot_seek_stands == 0 && race_tick - held_at < 128 * 150) {
        race_step();
        if (lost_at < 0 && r->robot_seek_gate >= 0) lost_at = race_tick;
        hold.keep(r);
    }
    ASSERT_GE(lost_at, 0) << "it never counted as lost";
    EXPECT_LE((lost_at - held_at) * sim_tick_seconds, 3 + 30 + 1) << "counted as lost only by the minute without a gate";
    ASSERT_GT(r->robot_seek_stands, 0);
    EXPECT_LE((race_tick - lost_at) * sim_tick_seconds, 30.1) << "set down late";
    // Set down before the gate, it rides over it and on along its lines.
    int set_down = race_tick;
    while (r->gates_passed < 4 && race_tick - set_down < 128 * 60) race_step();
    EXPECT_GE(r->gates_passed, 4) << "it did not ride on from where it was set down";
    EXPECT_LT(r->robot_seek_gate, 0);
}

// Robots that lost the course together and are set down at their gate in
// the same tick are set down apart, not into each other, and all ride over
// the gate.
TEST_F(RobotTrack, RobotsSetDownAtOneGateTogetherStandApartAndRideOverIt) {
    const int n = 6;
    LineupCode codes[rider_slot_count] = {};
    for (int i = 0; i < n; i++) codes[i] = lineup_robot;
    race_reset(codes, 0, 0, 0, 1, 1);
    while (race_tick < race_start_tick + 128 * 6) race_step();
    // As if each had ridden for gate 1 for a minute without reaching it.
    for (int i = 0; i < n; i++) {
        Rider *r = rider_slots[i];
        ASSERT_EQ(r->gates_passed, 0);
        r->robot_seek_gate = 0;
        r->robot_seek_best = 1e30f;
        r->robot_seek_tick = race_tick - 128 * 61;
        r->robot_seek_stands = 0;
    }
    race_step();
    for (int i = 0; i < n; i++) {
        ASSERT_EQ(rider_slots[i]->robot_seek_stands, 1) << i;
        const dReal *a = dBodyGetPosition(rider_slots[i]->frame_body);
        for (int j = 0; j < i; j++) {
            const dReal *b = dBodyGetPosition(rider_slots[j]->frame_body);
            EXPECT_GE(std::hypot(a[0] - b[0], a[2] - b[2]), 7.9) << "riders " << j << " and " << i << " set down together";
        }
    }
    int set_down = race_tick, falls = 0;
    bool all_over = false, down[n] = {};
    while (!all_over && race_tick - set_down < 128 * 30) {
        race_step();
        all_over = true;
        for (int i = 0; i < n; i++) {
            all_over &= rider_slots[i]->gates_passed >= 1;
            bool now = rider_is_crashed(rider_slots[i]);
            falls += now && !down[i];
            down[i] = now;
        }
    }
    EXPECT_TRUE(all_over) << "not every robot rode over its gate";
    EXPECT_EQ(falls, 0) << "falls after being set down";
}

// A full gate of robots of one skill races a lap: the race ends, and every
// robot is classified with its finish, whatever the seed. (Three laps of
// every skill at three seeds are measured by the benchmark.)
struct FullGate : RobotTrack, ::testing::WithParamInterface<std::tuple<int, int32_t>> {};

TEST_P(FullGate, FortyRobotsFinishTheirRace) {
    auto [skill, seed] = GetParam();
    RobotRaceFigures f = robot_race_run(skill, rider_slot_count, 1, seed, 600);
    std::printf("skill %d seed %d: %d of %d finished in %.0f s, %d falls, %d before gate 1, %d lost the course\n",
                skill, seed, f.finished, f.riders, f.race_seconds, f.falls, f.falls_before_gate1, f.lost);
    ASSERT_TRUE(f.ended) << "the race did not end";
    EXPECT_EQ(race_final_order_count, rider_slot_count);
    EXPECT_EQ(f.finished, rider_slot_count);
    EXPECT_GE(f.full_laps, 33) << "robots that came home without their lap";
}

INSTANTIATE_TEST_SUITE_P(EverySkillThreeSeeds, FullGate,
                         ::testing::Combine(::testing::Values(0, 1, 2), ::testing::Values(0, 4099, 9011)));

// A full gate: 39 robots and one rider that the test rides round the
// course, from the middle of the gate and from its outside end, each with
// its own seed. The robots launch and race their lap, the test's rider
// finishes its lap, everyone is classified, the results are written.
struct RiderInAFullGate : RobotTrack, ::testing::WithParamInterface<std::tuple<int, int32_t>> {};

TEST_P(RiderInAFullGate, ThirtyNineRobotsAndOneRiderFinishARace) {
    auto [human, seed] = GetParam();
    LineupCode codes[rider_slot_count];
    for (LineupCode &c : codes) c = lineup_robot;
    codes[human] = lineup_human;
    race_tick = seed;
    race_reset(codes, 0, 0, 0, 1, 1);
    ASSERT_STREQ(track_dir, "rabbithill");
    for (int i = 0; i < rider_slot_count; i++) ASSERT_TRUE(rider_slots[i]) << i;
    const Rider *rider = rider_slots[human];
    test_controller_reset();
    int guard = 128 * 400;
    while (!results_final && guard-- > 0) {
        test_controller(rider_slots[human], 30);
        race_step();
    }
    ASSERT_TRUE(rider->finished) << "the test's rider is still out: " << test_rider_whereabouts(rider);
    EXPECT_EQ(rider_get_laps_completed(rider), 1) << test_rider_whereabouts(rider);
    std::printf("the test's rider over its last gate %.0f s after the drop, the race over after %.0f s: %s\n",
                (rider_get_gate_time(rider, rider_get_gates_passed(rider) - 1) - race_start_tick) * sim_tick_seconds,
                (race_tick - race_start_tick) * sim_tick_seconds, test_rider_whereabouts(rider).c_str());
    std::string out;
    for (int i = 0; i < rider_slot_count && !results_final; i++)
        if (!rider_slots[i]->finished)
            out += "\n  robot " + test_rider_whereabouts(rider_slots[i]) +
                   (rider_slots[i]->robot_seek_gate >= 0 ? ", riding for its gate" : "");
    ASSERT_EQ(results_final, 1) << "the race did not end; still out:" << out;
    ASSERT_EQ(race_final_order_count, rider_slot_count);
    // Every rider is classified; a robot caught in a pile-up at the start may
    // come home after the winner without its lap, but the field races it.
    int robots_with_the_lap = 0;
    for (int i = 0; i < race_final_order_count; i++) {
        const Rider *r = rider_slots[race_final_order[i].slot];
        EXPECT_TRUE(r->finished) << "slot " << race_final_order[i].slot;
        if (race_final_order[i].slot != human && rider_get_laps_completed(r) == 1) robots_with_the_lap++;
    }
    EXPECT_GE(robots_with_the_lap, 33) << "of 39";
    std::string results = test_read_file(std::string(getenv("XDG_DATA_HOME")) + "/Kestrune/results.txt");
    EXPECT_FALSE(results.empty()) << "results.txt was not written";
}

INSTANTIATE_TEST_SUITE_P(MiddleAndOutsideOfTheGate, RiderInAFullGate,
                         ::testing::Values(std::make_tuple(19, 0), std::make_tuple(39, 4099)));
