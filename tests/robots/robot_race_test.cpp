#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "game/race_fixture.h"
#include "robots/drive.h"
#include "robots/lines.h"
#include "robots/route.h"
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
// better the skill, the faster its laps.
TEST_F(RobotTrack, OneRobotOfEachSkillRidesItsLapsFasterWithSkill) {
    const int laps = 7;
    float medians[3];
    for (int skill = 0; skill < 3; skill++) {
        LineupCode codes[rider_slot_count] = {lineup_robot};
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
        for (int lap = 1; lap <= laps; lap++) times.push_back(rider_get_lap_time(r, lap));
        std::sort(times.begin(), times.end());
        medians[skill] = times[laps / 2];
        std::printf("skill %d: median lap %.1f s (%.1f .. %.1f)\n", skill, medians[skill], times[0], times[laps - 1]);
    }
    EXPECT_LT(medians[2], medians[1]) << "experts ride faster than amateurs";
    EXPECT_LT(medians[1], medians[0]) << "amateurs ride faster than novices";
}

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
