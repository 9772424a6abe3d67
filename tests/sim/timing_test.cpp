#include <gtest/gtest.h>

#include "support/test_course.h"

#include <vector>

#include "engine/shared_state.h"
#include "sim/physics.h"
#include "sim/rider.h"
#include "sim/timing.h"
#include "world/timing_gates.h"

namespace {

// Four gates in a row along x, each passed towards +x. The first lap runs
// gates 0, 1, 2; every later lap 3, 1 (no section), 2. So F = 3, L = 3 and
// the lap ends are gate indexes 2, 5, 8, ...
int course_laps[] = {0, 1, 2, 3, 100001, 2};

struct TimingFixture : testing::Test {
    std::vector<Rider *> riders;
    static std::vector<std::pair<int, int>> crossings;  // (gate index, stored)
    static int order_updates;
    static int rollouts;

    void SetUp() override {
        physics_init();
        physics_world_create();
        physics_contact_group_create();
        test_course_install(course_laps);
        race_tick = 0;
        race_start_tick = 100;
        race_final_lap = race_lap_unknown;
        race_order_count = 0;
        crossings.clear();
        order_updates = rollouts = 0;
        timing_hooks = {};
        timing_hooks.order_update = [] { order_updates++; };
        timing_hooks.gate_crossed = [](Rider *r, int k, int, int stored) {
            // Before the store the count has not moved yet.
            if (!stored) {
                EXPECT_NE(r->gates_passed, k + 1);
            }
            crossings.push_back({k, stored});
        };
        timing_hooks.finish_rollout = [](Rider *) { rollouts++; };
    }
    void TearDown() override {
        for (Rider *r : riders) rider_destroy(r);
        for (Rider *&r : rider_slots) r = nullptr;
        timing_hooks = {};
        test_course_remove();
        race_order_count = 0;
        physics_contact_group_destroy();
        physics_world_destroy();
        physics_close();
    }

    Rider *make(int slot) {
        Rider *r = rider_create("crf250(2009)", slot, "7", nullptr, nullptr, nullptr, nullptr);
        riders.push_back(r);
        rider_slots[slot] = r;
        park(r);
        return r;
    }
    // Puts the front wheel at (x, y, z) and runs one timing update at tick.
    static void wheel_at(Rider *r, float x, float y, float z, int tick) {
        dBodySetPosition(r->front_wheel_body, x, y, z);
        race_tick = tick;
        rider_timing_update(r);
    }
    static void park(Rider *r) { dBodySetPosition(r->front_wheel_body, -1000, 0, 500); }
    // Just past the gate, then away again.
    static void pass(Rider *r, int gate, int tick) {
        wheel_at(r, 100.0f * gate + 1, 0, 0, tick);
        park(r);
    }
    // Passes the gates of the sequence from index from to index to.
    static void ride(Rider *r, int from, int to, int tick0, int step) {
        for (int k = from; k <= to; k++) pass(r, timing_sequence_gate(k) - test_course_gates, tick0 + step * (k - from));
    }
    static void set_leader(int slot, int gates) {
        race_order[0] = RaceOrderEntry{slot, gates, 0};
        race_order_count = 1;
    }
};
std::vector<std::pair<int, int>> TimingFixture::crossings;
int TimingFixture::order_updates;
int TimingFixture::rollouts;

TEST_F(TimingFixture, SequenceAndLapArithmetic) {
    struct Case { int k; int gate; bool ends_lap; };
    const Case cases[] = {{0, 0, false}, {1, 1, false}, {2, 2, true},  {3, 3, false},
                          {4, 1, false}, {5, 2, true},  {8, 2, true},  {9, 3, false}};
    for (const Case &c : cases) {
        EXPECT_EQ(timing_sequence_gate(c.k) - test_course_gates, c.gate) << c.k;
        EXPECT_EQ(timing_gate_ends_lap(c.k), c.ends_lap) << c.k;
    }
    EXPECT_EQ(timing_sequence_entry(4), 100001);
    struct Laps { int gates, laps; };
    for (Laps l : {Laps{0, 0}, Laps{2, 0}, Laps{3, 1}, Laps{5, 1}, Laps{6, 2}, Laps{9, 3}})
        EXPECT_EQ(timing_laps_for_gates(l.gates), l.laps) << l.gates;
    EXPECT_EQ(timing_lap_end_gate(1), 2);
    EXPECT_EQ(timing_lap_end_gate(3), 8);
}

TEST_F(TimingFixture, GatesInTurnMakeLapsAndLapTimes) {
    Rider *r = make(0);
    EXPECT_EQ(rider_get_lap_time(r, -1), 0.0f);  // still on the first lap
    ride(r, 0, 2, 200, 64);                        // lap 1 ends at tick 328
    EXPECT_EQ(rider_get_laps_completed(r), 1);
    EXPECT_FLOAT_EQ(rider_get_lap_time(r, -1), (328 - 100) / 128.0f);  // from the gate drop
    ride(r, 3, 5, 400, 100);                                             // lap 2 ends at 600
    EXPECT_EQ(rider_get_gates_passed(r), 6);
    EXPECT_EQ(rider_get_laps_completed(r), 2);
    EXPECT_FLOAT_EQ(rider_get_lap_time(r, 2), (600 - 328) / 128.0f);
    EXPECT_FLOAT_EQ(rider_get_lap_time(r, -1), rider_get_lap_time(r, 2));
    EXPECT_EQ(rider_get_lap_time(r, 3), 0.0f);
    EXPECT_EQ(rider_get_lap_time(r, 0), 0.0f);
    const int times[] = {200, 264, 328, 400, 500, 600};
    for (int k = 0; k < 6; k++) EXPECT_EQ(rider_get_gate_time(r, k), times[k]) << k;
    EXPECT_EQ(rider_get_gate_time(r, 6), -1);
    EXPECT_EQ(rider_get_gate_time(r, -1), -1);

    // Gate index 4 names gate 1 without closing a section: the lines are told
    // of it before the count moves but not after the time is stored.
    std::vector<std::pair<int, int>> expect = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1},
                                               {3, 0}, {3, 1}, {4, 0}, {5, 0}, {5, 1}};
    EXPECT_EQ(crossings, expect);
    EXPECT_EQ(order_updates, 6);
}

TEST_F(TimingFixture, CrossingNeedsTheFarSideWithinTheRadius) {
    struct Case { float x, y, z; bool counts; };
    const Case cases[] = {
        {0, 0, 0, true},       // exactly on the line
        {-0.5f, 0, 0, false},  // not yet through
        {9, 0, 0, true},       // within the radius
        {8, 0, 6.5f, false},   // through, but 10.3 ft from the centre
        {3, 400, 0, true},     // heights are ignored
    };
    for (const Case &c : cases) {
        Rider *r = make(0);
        wheel_at(r, c.x, c.y, c.z, 10);
        EXPECT_EQ(rider_get_gates_passed(r), c.counts ? 1 : 0) << c.x << " " << c.z;
        rider_destroy(r);
        riders.pop_back();
    }
}

TEST_F(TimingFixture, OrdinaryGatesCanBeSkippedButNotALapEnd) {
    Rider *r = make(0);
    pass(r, 1, 50);  // gate 0 jumped over
    EXPECT_EQ(rider_get_gates_passed(r), 2);
    EXPECT_EQ(rider_get_gate_time(r, 0), -1);
    EXPECT_EQ(rider_get_gate_time(r, 1), 50);

    // Index 2 ends the lap: crossing index 3 (gate 3) first is not counted.
    pass(r, 3, 60);
    EXPECT_EQ(rider_get_gates_passed(r), 2);
    pass(r, 2, 70);
    EXPECT_EQ(rider_get_gates_passed(r), 3);
    EXPECT_EQ(rider_get_gate_time(r, 2), 70);
}

TEST_F(TimingFixture, RidingBackFillsOnlyAMissedGate) {
    Rider *r = make(0);
    pass(r, 0, 10);
    pass(r, 1, 20);
    // Back through a passed gate without a gap in the window: nothing.
    pass(r, 0, 25);
    EXPECT_EQ(rider_get_gates_passed(r), 2);
    EXPECT_EQ(rider_get_gate_time(r, 0), 10);
    pass(r, 2, 30);  // lap 1 complete, gates passed 3

    pass(r, 1, 50);  // index 4 (gate 1), index 3 (gate 3) skipped
    ASSERT_EQ(rider_get_gates_passed(r), 5);
    pass(r, 3, 60);  // back through the missed gate: its time, count back to 4
    EXPECT_EQ(rider_get_gates_passed(r), 4);
    EXPECT_EQ(rider_get_gate_time(r, 3), 60);
    EXPECT_EQ(rider_get_gate_time(r, 4), 50);
    pass(r, 1, 70);  // and on through gate 1 again: a newer time
    EXPECT_EQ(rider_get_gates_passed(r), 5);
    EXPECT_EQ(rider_get_gate_time(r, 4), 70);
}

TEST_F(TimingFixture, FinishAtTheFinalLapOrBehindAFinishedLeader) {
    race_final_lap = 2;  // final gate index 5
    Rider *a = make(0);
    Rider *b = make(1);
    a->personality_index = 1;
    ride(a, 0, 4, 200, 10);
    EXPECT_FALSE(a->finished);
    pass(a, 2, 300);  // end of lap 2
    EXPECT_TRUE(a->finished);
    EXPECT_EQ(rollouts, 1);
    pass(a, 3, 310);  // finished: nothing more is timed
    EXPECT_EQ(rider_get_gates_passed(a), 6);

    set_leader(0, 6);
    ride(b, 0, 1, 220, 10);
    EXPECT_FALSE(b->finished);
    pass(b, 2, 400);  // b's first lap end, after the leader has finished
    EXPECT_TRUE(b->finished);
    EXPECT_EQ(rollouts, 1);  // b is a human
}

TEST_F(TimingFixture, NobodyFinishesBeforeTheFinalLapIsKnown) {
    Rider *r = make(0);
    ride(r, 0, 29, 200, 10);  // ten laps
    EXPECT_EQ(rider_get_laps_completed(r), 10);
    EXPECT_FALSE(r->finished);
    EXPECT_EQ(rider_update_finished(r), 0);
}

TEST_F(TimingFixture, UpdateFinishedComparesWithTheLeadersFinalTime) {
    race_final_lap = 2;  // final gate index 5
    Rider *leader = make(0);
    for (int k = 0; k < 6; k++) rider_set_gate_time(leader, k, 100 * (k + 1));  // index 5 at 600
    leader->gates_passed = 6;
    set_leader(0, 6);
    struct Case { std::vector<int> times; bool finished; };
    const Case cases[] = {
        {{}, false},                          // has not reached a gate
        {{50}, false},                        // first lap, gate 0 long before the finish
        {{650}, true},                        // first lap, but gate 0 after the leader finished
        {{50, 60, 599, 610}, false},          // last lap end before the finish
        {{50, 60, 600}, true},                // at the same tick counts as after
        {{50, 60, 700, 710, 720, 730}, true},
    };
    for (const Case &c : cases) {
        Rider *r = make(1);
        for (size_t k = 0; k < c.times.size(); k++) rider_set_gate_time(r, int(k), c.times[k]);
        r->gates_passed = int(c.times.size());
        EXPECT_EQ(rider_update_finished(r), c.finished ? 1 : 0) << c.times.size();
        EXPECT_EQ(r->finished, c.finished ? 1 : 0);
        rider_destroy(r);
        riders.pop_back();
    }
    // Without the leader's time at the final gate nobody is finished yet.
    leader->gate_times.count = 5;
    Rider *r = make(1);
    rider_set_gate_time(r, 0, 900);
    r->gates_passed = 1;
    EXPECT_EQ(rider_update_finished(r), 0);
}

TEST_F(TimingFixture, GateTimeListGrowsRewindsAndRefusesHugeIndexes) {
    Rider *r = make(0);
    rider_set_gate_time(r, 40, 777);
    EXPECT_EQ(r->gate_times.count, 41u);
    EXPECT_EQ(rider_get_gate_time(r, 39), -1);
    EXPECT_EQ(rider_get_gate_time(r, 40), 777);
    rider_set_gate_time(r, -5, 1);
    rider_set_gate_time(r, 2000000000, 1);
    EXPECT_EQ(r->gate_times.count, 41u);

    r->gates_passed = 41;
    r->finished = 1;
    r->incident_state = 2;
    rider_rewind_gates(r, 10);
    EXPECT_EQ(r->gates_passed, 10);
    EXPECT_EQ(r->gate_times.count, 10u);
    EXPECT_EQ(r->finished, 0);
    EXPECT_EQ(r->incident_state, 0);
    r->finished = 1;
    rider_rewind_gates(r, 12);  // moving on keeps the finish and the list
    EXPECT_EQ(r->finished, 1);
    EXPECT_EQ(r->gate_times.count, 10u);
    EXPECT_EQ(r->gates_passed, 12);
}

TEST_F(TimingFixture, TrackWithoutGatesTimesNothing) {
    timing_gate_count = 0;
    timing_gate_table = nullptr;
    Rider *r = make(0);
    r->incident_state = 1;
    wheel_at(r, 0, 0, 0, 10);
    EXPECT_EQ(rider_get_gates_passed(r), 0);
    EXPECT_EQ(r->gate_times.count, 0u);
    EXPECT_EQ(rider_get_laps_completed(r), 0);
    r->gates_passed = 6;
    EXPECT_EQ(rider_get_laps_completed(r), 0);
    EXPECT_EQ(rider_get_lap_time(r, 1), 0.0f);
    EXPECT_EQ(order_updates, 0);
    EXPECT_EQ(r->incident_state, 1);
}

TEST_F(TimingFixture, ACountedCrossingClearsTheIncident) {
    Rider *r = make(0);
    timing_hooks.stall_check = [](Rider *rider) {
        if (rider->incident_state == 0) rider->incident_state = 1;
        else if (rider->incident_state == 1) rider->incident_state = 2;
    };
    wheel_at(r, -500, 0, 0, 10);
    EXPECT_EQ(r->incident_state, 1);
    wheel_at(r, -500, 0, 0, 11);
    EXPECT_EQ(r->incident_state, 2);
    pass(r, 0, 12);
    EXPECT_EQ(r->incident_state, 0);
}

}  // namespace

// The timing window steps from one entry's lap-list position to the next
// instead of dividing for each: over first laps and normal laps of many
// lengths (one gate each included) the stepped positions name the entries the
// plain lookup names, and the lap ends fall where the plain test puts them.
TEST(TimingIndex, SteppedPositionsMatchThePlainLookup) {
    struct Shape {
        int32_t first, lap;
    };
    const Shape shapes[] = {{1, 1}, {1, 4}, {3, 1}, {3, 3}, {2, 7}, {7, 2}, {5, 5}};
    std::vector<int32_t> list;
    for (const Shape &s : shapes) {
        // Entries numbered by position, so a wrong position shows as another entry.
        list.clear();
        for (int32_t i = 0; i < s.first + s.lap; i++) list.push_back(1000 + i);
        lap_gate_list = list.data();
        first_lap_gate_count = s.first;
        lap_gate_count = s.lap;
        timing_gate_count = 1;  // the lap lists count as set up with a gate table
        TimingGate gate{};
        timing_gate_table = &gate;
        int32_t stepped = timing_sequence_index(0);
        for (int32_t k = 0; k < 4 * (s.first + s.lap) + 3; k++) {
            SCOPED_TRACE(testing::Message() << "first " << s.first << " lap " << s.lap << " k " << k);
            int32_t plain = timing_sequence_index(k);
            EXPECT_EQ(stepped, plain);
            EXPECT_EQ(list[size_t(plain)], timing_sequence_entry(k));
            EXPECT_EQ(timing_index_ends_lap(plain), timing_gate_ends_lap(k));
            stepped = timing_sequence_index_after(stepped);
        }
        // Far along, where the division and the steps meet again.
        int32_t k = gate_index_max - 1;
        EXPECT_EQ(timing_sequence_index_after(timing_sequence_index(k)), timing_sequence_index(k + 1));
        EXPECT_EQ(timing_index_ends_lap(timing_sequence_index(k)), timing_gate_ends_lap(k));
    }
    lap_gate_list = nullptr;
    first_lap_gate_count = lap_gate_count = 0;
    timing_gate_count = 0;
    timing_gate_table = nullptr;
}
