// Whole races, ridden by a test controller through the real race step and
// physics: riders aim for their next gate, hold a speed, and the race's laps,
// running order, finish and results follow.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/datafile.h"
#include "game/race_fixture.h"
#include "support/test_controller.h"
#include "support/child_test.h"
#include "support/test_env.h"
#include "game/main_loop.h"
#include "game/program.h"
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <thread>
#include "world/track.h"
#include "sim/contact.h"
#include "sim/rider_step.h"
#include "world/terrain.h"
#include "world/terrain_query.h"

namespace {

const float pi_f = 3.14159265f;

// Rides the race of the riders in slots 0..2 to its end with the test
// controller, checking the running order on every tick, then the laps, the
// gate times and "results.txt" of a three-lap race by laps.
void ride_three_laps(const float speeds[3], int max_seconds) {
    int laps_seen[3] = {0, 0, 0};
    test_controller_reset();
    // The test controller rides these bikes, not the robots' own driving.
    for (int slot = 0; slot < 3; slot++) rider_slots[slot]->personality_index = 0;
    int guard = 128 * max_seconds;
    while (!results_final && guard-- > 0) {
        for (int slot = 0; slot < 3; slot++) test_controller(rider_slots[slot], speeds[slot]);
        race_step();
        for (int slot = 0; slot < 3; slot++) {
            int laps = rider_get_laps_completed(rider_slots[slot]);
            ASSERT_GE(laps, laps_seen[slot]);
            laps_seen[slot] = laps;
        }
        // The order always ranks by gates, then by the time of the last one.
        ASSERT_EQ(race_order_count, 3);
        for (int i = 1; i < race_order_count; i++)
            ASSERT_LE(race_order_compare(&race_order[i - 1], &race_order[i]), 0);
        for (int i = 0; i < race_order_count; i++)
            ASSERT_EQ(race_order[i].gates_passed, rider_get_gates_passed(rider_slots[race_order[i].slot]));
    }
    ASSERT_EQ(results_final, 1) << "race not over after " << max_seconds << " s";
    // The winner rides three laps; a rider it lapped stops at its next lap
    // line after the winner's finish.
    EXPECT_EQ(rider_get_laps_completed(rider_slots[race_final_order[0].slot]), 3);
    int result_lines = 2 + 3;
    for (int slot = 0; slot < 3; slot++) {
        Rider *r = rider_slots[slot];
        int laps = rider_get_laps_completed(r);
        EXPECT_TRUE(r->finished) << slot;
        EXPECT_GE(laps, 2) << slot;
        EXPECT_LE(laps, 3) << slot;
        EXPECT_EQ(rider_get_gates_passed(r), first_lap_gate_count + (laps - 1) * lap_gate_count) << slot;
        result_lines += 2 + laps;
        EXPECT_GT(rider_get_gate_time(r, 0), race_start_tick) << "nobody passes a gate before the drop";
        for (int k = 1; k < rider_get_gates_passed(r); k++) {
            int t = rider_get_gate_time(r, k);
            if (t != -1) {
                EXPECT_GT(t, rider_get_gate_time(r, k - 1)) << slot << " gate " << k;
            }
        }
        for (int lap = 1; lap <= laps; lap++) EXPECT_GT(rider_get_lap_time(r, lap), 0) << slot << " lap " << lap;
    }
    // The final order is the running order once nobody cut the track.
    ASSERT_EQ(race_final_order_count, 3);
    for (int i = 0; i < 3; i++) {
        bool clean = true;
        Rider *r = rider_slots[race_final_order[i].slot];
        for (int k = 0; k < rider_get_gates_passed(r); k++) clean = clean && rider_get_gate_time(r, k) != -1;
        if (clean) {
            EXPECT_EQ(race_final_order[i].last_gate_tick, rider_get_gate_time(r, rider_get_gates_passed(r) - 1));
        }
    }

    std::string text = test_read_file(std::string(datadir_get(0)) + "results.txt");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.rfind("Time=0.00|Laps=3|Track=" + std::string(track_dir) + "|Date=", 0), 0u) << text;
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(text.substr(at, end - at));
    EXPECT_EQ(at, text.size()) << "every line ends with CR LF";
    for (const std::string &line : lines) EXPECT_EQ(line.find('\n'), std::string::npos);
    // Two heading lines, a row per rider, then for each rider an empty line,
    // its gate count and one line of gate times per lap.
    ASSERT_EQ(lines.size(), size_t(result_lines));
    EXPECT_EQ(lines[1], " No. |         Bike | Laps | Total Time | BLap |  Best Time");
    size_t block = 5;
    for (int i = 0; i < 3; i++) {
        const Rider *r = rider_slots[race_final_order[i].slot];
        int laps = rider_get_laps_completed(r);
        char row[64];
        snprintf(row, sizeof row, "%4s | %12s | %4d | ", rider_get_number(r), rider_get_model_name(r), laps);
        EXPECT_EQ(lines[2 + i].rfind(row, 0), 0u) << lines[2 + i];
        EXPECT_EQ(lines[block], "");
        EXPECT_EQ(lines[block + 1], std::to_string(rider_get_gates_passed(r)));
        EXPECT_EQ(lines[block + 2].size(), size_t(9 * first_lap_gate_count - 1));
        for (int lap = 2; lap <= laps; lap++) EXPECT_EQ(lines[block + 1 + lap].size(), size_t(9 * lap_gate_count - 1));
        block += 2 + laps;
    }
}

TEST_F(RoundCourse, ThreeLapRaceFinishesInOrderAndWritesResults) {
    reset_with({{0, 2}, {1, 2}, {2, 2}}, 3);
    ASSERT_EQ(race_final_lap, 3);
    // A bike left standing without a rider's foot tips over within seconds
    // and nobody picks it up yet: drop the gate after half a second.
    race_start_tick = 64;
    const float speeds[3] = {28, 25, 22};
    ride_three_laps(speeds, 200);
    // On a clean round course the fastest bike wins.
    EXPECT_EQ(race_final_order[0].slot, 0);
    EXPECT_EQ(race_final_order[1].slot, 1);
    EXPECT_EQ(race_final_order[2].slot, 2);
    // Its laps take about what its speed says.
    float lap2 = rider_get_lap_time(rider_slots[0], 2);
    EXPECT_GT(lap2, 2 * pi_f * 120 / (speeds[0] + 10));
    EXPECT_LT(lap2, 2 * pi_f * 120 / (speeds[0] - 8));
}

TEST_F(GeneratedTrack, ThreeLapRaceOnTheStartTrack) {
    LineupCode codes[rider_slot_count] = {lineup_robot, lineup_robot, lineup_robot};
    race_reset(codes, 0, 0, 0, 3, 0);
    ASSERT_STREQ(track_dir, "rabbithill");
    ASSERT_GT(timing_gate_count, 0);
    ASSERT_TRUE(rider_slots[2]);
    EXPECT_FALSE(rider_slots[3]);
    race_start_tick = 64;  // bikes left standing tip over: drop the gate at once
    const float speeds[3] = {26, 23, 20};
    ride_three_laps(speeds, 1200);
}

// The start-up free ride in the real program. The program runs in a child
// process of this test program (started again with only the test below), so
// that its window, sound and shutdown are its own. The child watches the race
// through the frame clock, and asks the program to quit after 30 s of race
// time; "--warp" runs the ticks as fast as frames come.
const int32_t free_ride_ticks = 30 * 128;
struct FreeRideWatch {
    int32_t max_tick;
    int riders, kind0, final_lap, followed, started_at_zero, laps;
    char track[track_dir_size];
    double started;
};
FreeRideWatch watch;

double watching_now() {
    double now = frame_clock_system.now();
    if (watch.started == 0) watch.started = now;
    if (track_dir[0]) {
        if (race_tick > watch.max_tick) watch.max_tick = race_tick;
        int riders = 0;
        for (Rider *r : rider_slots) riders += r != nullptr;
        watch.riders = riders;
        watch.kind0 = rider_kinds[0];
        watch.final_lap = race_final_lap;
        watch.followed = followed_slot;
        snprintf(watch.track, sizeof watch.track, "%s", track_dir);
    }
    // Two laps of the robot, or five minutes of race time, or three of the clock.
    const Rider *robot = rider_slots[0];
    if (robot && rider_get_laps_completed(robot) > watch.laps) watch.laps = rider_get_laps_completed(robot);
    if ((race_tick >= free_ride_ticks && watch.laps >= 2) || race_tick >= 300 * 128 || now - watch.started > 180)
        quit_requested = 1;
    return now;
}
const FrameClock watching_clock = {watching_now, frame_clock_system.sleep};

TEST(FreeRideChild, RunsTheProgram) {
    const char *report = getenv("KS_FREE_RIDE_REPORT");
    if (!report) GTEST_SKIP() << "started by FreeRide.StartUpRideRunsItsRobotRoundTheTrack";
    setenv("KS_HOME", test_stage_dir(), 1);
    std::string xdg = getenv("XDG_DATA_HOME");
    ASSERT_TRUE(test_write_file(xdg + "/Kestrune/config", "video_mode=Windowed\nxres=320\nyres=240\n"));
    main_loop_set_clock(&watching_clock);
    char *argv[] = {const_cast<char *>("kestrune"), const_cast<char *>("--track"), const_cast<char *>("rabbithill"),
                    const_cast<char *>("--warp"), const_cast<char *>("--debug"), nullptr};
    int status = program_main(5, argv);
    FILE *out = fopen(report, "w");
    ASSERT_TRUE(out);
    fprintf(out, "%d %d %d %d %d %d %s\n", status, watch.max_tick, watch.riders, watch.kind0, watch.final_lap,
            watch.followed, watch.track[0] ? watch.track : "-");
    fclose(out);
    // This program's entry gave the child fresh home folders: hand its log over.
    log_close();
    ASSERT_TRUE(test_write_file(std::string(report) + ".log", test_read_file(xdg + "/Kestrune/lastlog.txt")));
}

TEST(FreeRide, StartUpRideRunsItsRobotRoundTheTrack) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "needs a display (make test runs under Xvfb)";
    std::string dir = test_make_dir("free_ride");
    std::string report = dir + "/report.txt";
    std::string log = report + ".log";
    int status = child_test_run("FreeRideChild.RunsTheProgram", "KS_FREE_RIDE_REPORT", report.c_str(), 240);
    ASSERT_NE(status, -1) << "the program did not end";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    int program_status = -1, max_tick = 0, riders = 0, kind0 = -1, final_lap = 0, followed = -1;
    char track[64] = "";
    FILE *in = fopen(report.c_str(), "r");
    ASSERT_TRUE(in) << test_read_file(log);
    EXPECT_EQ(fscanf(in, "%d %d %d %d %d %d %63s", &program_status, &max_tick, &riders, &kind0, &final_lap,
                     &followed, track),
              7);
    fclose(in);
    EXPECT_EQ(program_status, 0);
    EXPECT_STREQ(track, "rabbithill");
    EXPECT_GE(max_tick, free_ride_ticks) << test_read_file(log);
    EXPECT_EQ(riders, 1) << "one rider in gate 1";
    EXPECT_EQ(kind0, rider_kind_robot);
    EXPECT_EQ(followed, 0);
    EXPECT_EQ(final_lap, 1000);
    std::string text = test_read_file(log);
    EXPECT_NE(text.find("Deallocating bikes"), std::string::npos) << text;
    EXPECT_EQ(text.find("Error"), std::string::npos) << text;
    // Even with --debug nothing is missing: optional pictures (normal and
    // specular maps) are looked for only where they exist.
    size_t missing = text.find("Can't open");
    EXPECT_EQ(missing, std::string::npos) << text.substr(missing == std::string::npos ? 0 : missing, 120);
    // Its robot rides laps: the log counts them up.
    size_t first = text.find("Rider in gate 1 completed lap 1 in ");
    EXPECT_NE(first, std::string::npos) << text;
    EXPECT_NE(text.find("Rider in gate 1 completed lap 2 in ", first), std::string::npos) << text;
}

}  // namespace
