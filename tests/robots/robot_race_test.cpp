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

// A full gate: 39 robots and one rider that the test rides. The robots
// launch and race their lap, everyone is classified, the results are written.
TEST_F(RobotTrack, ThirtyNineRobotsAndOneRiderFinishARace) {
    const int human = 19;
    LineupCode codes[rider_slot_count];
    for (LineupCode &c : codes) c = lineup_robot;
    codes[human] = lineup_human;
    race_reset(codes, 0, 0, 0, 1, 1);
    ASSERT_STREQ(track_dir, "rabbithill");
    for (int i = 0; i < rider_slot_count; i++) ASSERT_TRUE(rider_slots[i]) << i;
    test_controller_reset();
    int guard = 128 * 400;
    while (!results_final && guard-- > 0) {
        test_controller(rider_slots[human], 30);
        race_step();
    }
    for (int i = 0; i < rider_slot_count && !results_final; i++)
        if (!rider_slots[i]->finished)
            std::printf("slot %d: %d gates, seeking %d, at %.0f %.0f\n", i, rider_slots[i]->gates_passed,
                        rider_slots[i]->robot_seek_gate, dBodyGetPosition(rider_slots[i]->frame_body)[0],
                        dBodyGetPosition(rider_slots[i]->frame_body)[2]);
    ASSERT_EQ(results_final, 1) << "the race did not end";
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
