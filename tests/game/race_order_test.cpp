#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core.h"
#include "engine/datafile.h"
#include "engine/stream.h"
#include "game/race_order.h"
#include "game/race_state.h"
#include "game/results.h"
#include "net/client.h"
#include "sim/physics.h"
#include "sim/rider.h"
#include "sim/timing.h"
#include "support/child_limits.h"
#include "support/test_course.h"
#include "support/test_env.h"
#include "world/roost.h"
#include "world/timing_gates.h"
#include "world/track.h"
#include "world/track_objects.h"

namespace {

// A course with a first lap of three gates and later laps of three (F = 3,
// P = 3): lap ends at gate indexes 2, 5, 8, 11. Riders get hand-set gate
// times; nobody rides.
int order_laps[] = {0, 1, 2, 3, 1, 2};

struct OrderFixture : testing::Test {
    void SetUp() override {
        physics_init();
        physics_world_create();
        physics_contact_group_create();
        test_course_install(order_laps);
        race_state_clear_slots();
        race_tick = 5000;
        race_start_tick = 128;
        race_time_limit_ticks = 0;
        race_laps = 3;
        race_halfway_lap = 2;
        race_final_lap = 3;
        results_final = 0;
        race_final_order_count = 0;
        net_socket = -1;
        timing_hooks = {};
    }
    void TearDown() override {
        for (Rider *&r : rider_slots) {
            if (r) rider_destroy(r);
            r = nullptr;
        }
        race_state_clear_slots();
        test_course_remove();
        results_final = 0;
        physics_contact_group_destroy();
        physics_world_destroy();
        physics_close();
    }
    // A rider in slot with the given gate times (its gates passed = their
    // count), of kind robot.
    static Rider *rider_with(int slot, const std::vector<int> &times, const char *number = "1") {
        Rider *r = rider_create("crf250(2009)", slot, number, nullptr, nullptr, nullptr, nullptr);
        for (size_t k = 0; k < times.size(); k++) rider_set_gate_time(r, int(k), times[k]);
        r->gates_passed = int(times.size());
        rider_slots[slot] = r;
        rider_kinds[slot] = rider_kind_robot;
        return r;
    }
    // Evenly timed gates: n gates, the first at start, one every step ticks.
    static std::vector<int> even(int n, int start, int step) {
        std::vector<int> t;
        for (int k = 0; k < n; k++) t.push_back(start + step * k);
        return t;
    }
};

TEST_F(OrderFixture, OrderRanksGatesThenTickThenSlot) {
    struct Case { RaceOrderEntry a, b; int expect; };
    const Case cases[] = {
        {{5, 9, 900}, {1, 8, 100}, -1},  // more gates first
        {{1, 8, 100}, {5, 9, 900}, 1},
        {{5, 9, 800}, {1, 9, 900}, -1},  // then the earlier last gate
        {{1, 9, 800}, {5, 9, 800}, -1},  // then the lower slot
        {{5, 9, 800}, {1, 9, 800}, 1},
        {{3, 0, 0}, {3, 0, 0}, 0},
    };
    for (const Case &c : cases) EXPECT_EQ(race_order_compare(&c.a, &c.b), c.expect) << c.a.slot << " " << c.b.slot;

    race_final_lap = 100;  // nobody near the finish
    rider_with(7, {100, 200});
    rider_with(2, {100, 210});
    rider_with(4, {100, 200});
    rider_with(0, {300});
    rider_with(9, {});
    race_update_order();
    ASSERT_EQ(race_order_count, 5);
    const int slots[] = {4, 7, 2, 0, 9};
    for (int i = 0; i < 5; i++) EXPECT_EQ(race_order[i].slot, slots[i]) << i;
    EXPECT_EQ(race_order[0].gates_passed, 2);
    EXPECT_EQ(race_order[0].last_gate_tick, 200);
    EXPECT_EQ(race_order[4].last_gate_tick, 0);
    EXPECT_EQ(results_final, 0);
}

TEST_F(OrderFixture, TimedRaceFixesHalfwayAndFinalLaps) {
    race_time_limit_ticks = 10000;
    race_laps = 1;
    race_halfway_lap = race_final_lap = race_lap_unknown;
    rider_with(0, even(7, 200, 100));  // leader: 2 laps done
    rider_with(1, even(4, 250, 100));

    race_tick = 4999;
    race_update_order();
    EXPECT_EQ(race_halfway_lap, race_lap_unknown);
    race_tick = 5000;
    race_update_order();
    EXPECT_EQ(race_halfway_lap, 3);
    EXPECT_EQ(race_final_lap, race_lap_unknown);

    race_tick = 10000;
    race_update_order();
    EXPECT_EQ(race_final_lap, 4);  // finish the third lap, then one more
    EXPECT_EQ(race_halfway_lap, 3);
    race_update_order();
    EXPECT_EQ(race_final_lap, 4);

    // A gate time that arrives late shows the leader had already ended lap 3
    // (gate index 8) before the limit: one more lap, once per call.
    rider_set_gate_time(rider_slots[1], 8, 9990);
    race_update_order();
    EXPECT_EQ(race_final_lap, 5);
    race_update_order();
    EXPECT_EQ(race_final_lap, 5);  // lap 4's end (index 11) has no such time
}

TEST_F(OrderFixture, RaceByLapsKeepsItsLapsAndEndsWhenAllFinish) {
    // A timed race with Laps 0 would set the final lap to the lap the leader
    // is on; by laps the reset's values stay.
    rider_with(0, even(9, 200, 100));  // three laps: finished at the line
    Rider *b = rider_with(1, even(8, 210, 100));
    race_update_order();
    EXPECT_EQ(race_final_lap, 3);
    EXPECT_EQ(race_halfway_lap, 2);
    EXPECT_EQ(results_final, 0) << "slot 1 has not finished";

    rider_set_gate_time(b, 8, 1200);
    b->gates_passed = 9;
    rider_slots[0]->finished = 1;  // the timing update sets it at the line
    race_update_order();
    EXPECT_EQ(results_final, 1);
    EXPECT_TRUE(b->finished);
    ASSERT_EQ(race_final_order_count, 2);
    EXPECT_EQ(race_final_order[0].slot, 0);

    // Once over, the order stays as it is.
    b->gates_passed = 20;
    race_update_order();
    EXPECT_EQ(race_order[0].slot, 0);
}

TEST_F(OrderFixture, ARobotThatNeverFinishesKeepsTheRaceOpen) {
    Rider *a = rider_with(0, even(9, 200, 100));
    a->finished = 1;
    rider_with(1, {300});  // stuck after gate 0, before the leader's finish
    for (int i = 0; i < 3; i++) race_update_order();
    EXPECT_EQ(results_final, 0);
}

TEST_F(OrderFixture, FieldAverageSplit) {
    race_final_lap = 100;
    rider_with(0, {100, 200, 300, 400, 500, 600, 700});  // later laps: 3->4 is 100
    rider_with(1, {110, 230, 350, 470, 590, 710, 830});  // 3->4 is 120
    rider_with(2, {120, -1, 380, 500, 660});             // misses gate 1
    race_update_order();
    struct Case { int from, to, expect; };
    const Case cases[] = {
        {-1, 0, (100 + 110 + 120) / 3},  // from the race's tick 0
        {0, 2, (200 + 240) / 2},         // slot 2 has a gap between
        {0, 1, (100 + 120) / 2},
        // Later-lap splits are averaged per rider over its laps first:
        // gate indexes 3->4 and 6->7 (slot 0 and 1 have passed 7 gates).
        {3, 4, (100 + 120 + 160) / 3},
        {6, 7, (100 + 120 + 160) / 3},  // moved into the first full lap
        {4, 6, (200 + 240) / 2},        // slot 2 has passed only 5 gates
    };
    for (const Case &c : cases) EXPECT_EQ(race_field_average_split(c.from, c.to), c.expect) << c.from << "-" << c.to;
    race_order_count = 0;
    EXPECT_EQ(race_field_average_split(0, 1), 7680);
}

// Two riders make the field's usual times: 100 ticks a gate.
TEST_F(OrderFixture, CutTrackPenalties) {
    rider_with(0, even(12, 100, 100));
    rider_with(1, even(12, 105, 100));
    struct Case {
        const char *what;
        std::vector<int> times;
        int gates_after;
        int tick_after;
    };
    const Case cases[] = {
        {"no gate missed", even(9, 110, 100), 9, 910},
        // Gate 1 missed, gate 2 reached 100 ticks after gate 0: the field
        // takes 200, plus a second: 228 ticks are added.
        {"shortcut", {110, -1, 210, 310, 410, 510, 610, 710, 810}, 9, 810 + 228},
        {"slow through the cut", {110, -1, 500, 600, 700, 800, 900, 1000, 1100}, 9, 1100},
        // Gate index 6 missed, index 7 110 ticks after index 5: the field
        // takes 200 (the rider's own later lap counts too), so 218 ticks.
        // The best lap (lap 3, 210 ticks with the cut) is shorter: one lap
        // is taken and 8 ticks stay.
        {"penalty over the best lap", {110, 210, 310, 410, 510, 610, -1, 720, 820, 920, 1020, 1120}, 9, 1120 + 8},
    };
    for (const Case &c : cases) {
        Rider *r = rider_with(5, c.times);
        race_update_order();
        RaceOrderEntry e = {5, r->gates_passed, r->gate_times.count ? rider_get_gate_time(r, r->gates_passed - 1) : 0};
        race_apply_penalty(&e);
        EXPECT_EQ(e.gates_passed, c.gates_after) << c.what;
        EXPECT_EQ(e.last_gate_tick, c.tick_after) << c.what;
        rider_destroy(r);
        rider_slots[5] = nullptr;
    }
}

TEST_F(OrderFixture, BestLapSkipsTheFirstAndMissingLaps) {
    struct Case { std::vector<int> times; int best; };
    const Case cases[] = {
        {even(3, 200, 100), 0},                                  // one lap
        {even(9, 200, 100), 2},                                  // all alike: the first of them
        {{200, 300, 400, 500, 600, 700, 750, 800, 850}, 3},      // lap 3 quicker
        {{200, 300, 400, 500, 600, -1, 750, 800, 850}, 3},       // lap 2 untimed
    };
    for (const Case &c : cases) {
        Rider *r = rider_with(3, c.times);
        EXPECT_EQ(race_best_lap(r), c.best) << c.times.size();
        rider_destroy(r);
        rider_slots[3] = nullptr;
    }
}

TEST_F(OrderFixture, ResultsFileHasTheFinishersInFinalOrder) {
    race_start_tick = 128;
    // Slot 1 crosses the line first but cut gate 4 (a gate of lap 2): 136
    // ticks are added and slot 3 wins. Times are multiples of 1/8 s so that
    // the printed seconds are exact.
    Rider *a = rider_with(3, {256, 384, 512, 640, 768, 896, 1024, 1152, 1280}, "12");
    Rider *b = rider_with(1, {304, 432, 544, 672, -1, 912, 1024, 1136, 1264}, "7");
    a->finished = b->finished = 1;
    race_update_order();
    ASSERT_EQ(results_final, 1);
    EXPECT_EQ(race_order[0].slot, 1);
    ASSERT_EQ(race_final_order_count, 2);
    EXPECT_EQ(race_final_order[0].slot, 3);
    EXPECT_EQ(race_final_order[1].last_gate_tick, 1264 + 136);

    std::string path = test_make_dir("results") + "/r.txt";
    Stream *s = stream_new(path.c_str(), "wb");
    ASSERT_TRUE(s);
    results_write_to(s);
    stream_delete(s);
    std::string text = test_read_file(path);
    size_t date = text.find("|Date=");
    ASSERT_NE(date, std::string::npos);
    EXPECT_EQ(text.substr(0, date), "Time=0.00|Laps=3|Track=" + std::string(track_dir));
    size_t eol = text.find("\r\n");
    long stamp = std::stol(text.substr(date + 6, eol - date - 6));
    EXPECT_GT(stamp, 1500000000L);
    std::string expect =
        " No. |         Bike | Laps | Total Time | BLap |  Best Time\r\n"
        "  12 | crf250(2009) |    3 |   0:09.000 |    2 |   0:03.000\r\n"
        "   7 | crf250(2009) |    3 |   0:09.937 |    3 |   0:02.750\r\n"
        "\r\n"
        "9\r\n"
        "   1.000    2.000    3.000\r\n"
        "   4.000    5.000    6.000\r\n"
        "   7.000    8.000    9.000\r\n"
        "\r\n"
        "9\r\n"
        "   1.375    2.375    3.250\r\n"
        "   4.250       -1    6.125\r\n"
        "   7.000    7.875    8.875\r\n";
    EXPECT_EQ(text.substr(eol + 2), expect);

    // The race's own file lands in the home data folder.
    std::string home = test_read_file(std::string(datadir_get(0)) + "results.txt");
    EXPECT_EQ(home.substr(home.find("\r\n") + 2), expect);
}

TEST_F(OrderFixture, ResultsWhenTheLastGateIsNotALapEnd) {
    // A rider stopped mid-lap: its last time ends the line.
    race_final_lap = 1;
    Rider *a = rider_with(0, {256, 384, 512, 640}, "5");
    a->finished = 1;
    race_update_order();
    ASSERT_EQ(results_final, 1);
    std::string path = test_make_dir("results2") + "/r.txt";
    Stream *s = stream_new(path.c_str(), "wb");
    results_write_to(s);
    stream_delete(s);
    std::string text = test_read_file(path);
    EXPECT_NE(text.find("   5 | crf250(2009) |    1 |   0:04.000 |    0 |   0:00.000\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\n4\r\n   1.000    2.000    3.000\r\n   4.000\r\n"), std::string::npos);
}

TEST_F(OrderFixture, ARaceEndsEvenWhenItsResultsCannotBeWritten) {
    // A folder where the file should go: it cannot be created.
    std::string home = datadir_get(0);
    std::string blocked = home + "results.txt";
    std::remove(blocked.c_str());
    mkdir(home.c_str(), 0700);
    ASSERT_EQ(mkdir(blocked.c_str(), 0700), 0);
    Rider *a = rider_with(0, even(9, 200, 100), "3");
    a->finished = 1;
    race_update_order();
    EXPECT_EQ(results_final, 1);
    memset(&message_ring, 0, sizeof message_ring);
    EXPECT_EQ(results_write(), 0);
    EXPECT_STREQ(message_ring.lines[0], "Can't write 'results.txt'");
    rmdir(blocked.c_str());
}

// On a full disk the results of the race just over cannot be written: the
// last race's file stays as it was, and the player hears of it.
TEST_F(OrderFixture, ResultsOnAFullDiskKeepTheOldFileAndSaySo) {
    std::string disk = test_make_dir("results_full_disk") + "/home";
    Rider *a = rider_with(0, even(9, 200, 100), "3");
    a->finished = 1;
    int status = run_with_small_disk(disk, 64 * 1024, [&] {
        setenv("XDG_DATA_HOME", disk.c_str(), 1);
        datafile_reset();
        std::string path = disk + "/Kestrune/results.txt";
        if (!test_write_file(path, "the last race\r\n")) return 10;
        FILE *filler = fopen((disk + "/filler").c_str(), "wb");
        if (!filler) return 11;
        std::string block(1024, 'f');
        while (fwrite(block.data(), 1, block.size(), filler) == block.size() && fflush(filler) == 0) {
        }
        fclose(filler);
        memset(&message_ring, 0, sizeof message_ring);
        race_update_order();  // the race is over: its results are written
        if (results_final != 1) return 12;
        if (test_read_file(path) != "the last race\r\n") return 13;
        if (strcmp(message_ring.lines[0], "Can't write 'results.txt'") != 0) return 14;
        unlink((disk + "/filler").c_str());
        memset(&message_ring, 0, sizeof message_ring);
        if (results_write() != 1) return 15;
        if (test_read_file(path).rfind("Time=", 0) != 0) return 16;
        if (message_ring.lines[0][0] != 0) return 17;  // nothing to say
        return 0;
    });
    if (status == child_limit_unavailable) GTEST_SKIP() << "no private tmpfs here";
    EXPECT_EQ(status, 0);
}

}  // namespace
