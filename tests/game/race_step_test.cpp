#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/datafile.h"
#include "support/test_env.h"

#include "game/race_fixture.h"

namespace {

struct RaceStep : RaceField {
    void TearDown() override {
        grow_array_free(&statue_list);
        net_socket = -1;
        net_own_slot = 40;
        net_race_entry = 40;
        RaceField::TearDown();
    }
    // One gate piece per starting-gate slot, statue s for slot s.
    void add_gate_pieces() {
        grow_array_init(&statue_list, sizeof(Statue));
        for (int s = 0; s < starting_gate_count; s++) {
            Statue *st = static_cast<Statue *>(grow_array_append(&statue_list, nullptr));
            st->x = starting_gate_slots[s][0];
            st->z = starting_gate_slots[s][2] - 3;
            starting_gate_statues[s] = s;
        }
    }
    static float tilt_of(const Statue *st) {  // from the orientation: rotation about x
        return std::atan2(-st->orientation[7], st->orientation[8]) / starting_gate_raised_radians;
    }
};

TEST_F(RaceStep, GatePiecesFallInAnEighthOfASecondAfterTheDrop) {
    reset_with({{0, 2}});
    add_gate_pieces();
    starting_gate_statues[3] = -1;  // a slot without a piece is left alone
    race_start_tick = 100;
    Statue *pieces = static_cast<Statue *>(statue_list.items);
    for (race_tick = 90; race_tick <= 100; race_tick++) race_step_starting_gate();
    for (int s = 0; s < 3; s++) {
        EXPECT_FLOAT_EQ(starting_gate_tilts[s], 1) << s;
        EXPECT_NEAR(tilt_of(&pieces[s]), 1, 1e-5) << "raised 33.75 degrees";
    }
    // Tick 105: a bike strikes piece 1, which stays where it is this tick.
    for (race_tick = 101; race_tick <= 110; race_tick++) {
        if (race_tick == 105) pieces[1].last_hit_tick = 105;
        race_step_starting_gate();
    }
    EXPECT_NEAR(starting_gate_tilts[0], 1 - 10 / 16.0, 1e-5);
    EXPECT_NEAR(starting_gate_tilts[1], 1 - 9 / 16.0, 1e-5);
    EXPECT_NEAR(tilt_of(&pieces[0]), 1 - 10 / 16.0, 1e-5);
    EXPECT_EQ(starting_gate_tilts[3], 1);
    for (; race_tick <= 120; race_tick++) race_step_starting_gate();
    EXPECT_EQ(starting_gate_tilts[0], 0);
    EXPECT_EQ(starting_gate_tilts[1], 0);
    EXPECT_NEAR(pieces[0].orientation[8], 1, 1e-6) << "flat";

    // Ten seconds after the drop the pieces are no longer touched.
    starting_gate_tilts[2] = 0.5f;
    race_tick = 100 + 1281;
    race_step_starting_gate();
    EXPECT_EQ(starting_gate_tilts[2], 0.5f);
    race_tick = 100 + 1280;
    race_step_starting_gate();
    EXPECT_LT(starting_gate_tilts[2], 0.5f);
}

TEST_F(RaceStep, FalseStartHoldsTheRiderForFifteenSecondsPlusTheWait) {
    reset_with({{0, 1}});
    Rider *r = rider_slots[0];
    ASSERT_EQ(rider_kinds[0], rider_kind_local);
    race_start_tick = 1700;
    race_tick = 1500;
    rider_translate(r, 0, 0, -2.9f);
    race_false_start_check(r);
    EXPECT_EQ(false_start_hold_ticks, 0) << "under 3 ft";
    rider_translate(r, 0, 0, -0.2f);
    race_false_start_check(r);
    EXPECT_EQ(false_start_hold_ticks, 1920 + 200);
    EXPECT_NE(strstr(message_ring.lines[(message_ring.next + message_ring_lines - 1) % message_ring_lines],
                     "15 second false start penalty"),
              nullptr);

    rider_set_throttle(r, 1);
    race_false_start_check(r);
    EXPECT_EQ(false_start_hold_ticks, 1920 + 199);
    EXPECT_EQ(rider_get_throttle(r), 0);
    EXPECT_EQ(r->front_brake_lever, 1);
    EXPECT_EQ(r->rear_brake_pedal, 1);
    EXPECT_EQ(rider_get_clutch(r), 0);
    EXPECT_EQ(r->sit_dab, 1);

    // After the drop moving off is riding, not a false start.
    false_start_hold_ticks = 0;
    race_tick = 1701;
    race_false_start_check(r);
    EXPECT_EQ(false_start_hold_ticks, 0);
}

TEST_F(RaceStep, FalseStartsExistOnlyOnline) {
    reset_with({{0, 1}});
    Rider *r = rider_slots[0];
    rider_translate(r, 0, 0, -5);
    race_step();
    EXPECT_EQ(false_start_hold_ticks, 0);

    net_socket = 3;  // a server connection: the local rider races in gate 1
    net_own_slot = 0;
    net_race_entry = 0;
    net_rider_last_tick[0] = race_tick;
    race_step();
    EXPECT_EQ(false_start_hold_ticks, 1920 + race_start_tick - (race_tick - 1));
}

TEST_F(RaceStep, RobotsPushEachOtherButAFrameDrivenRiderPassesThrough) {
    for (int kind_b : {rider_kind_robot, rider_kind_frames}) {
        reset_with({{0, 2}, {1, 2}});
        Rider *a = rider_slots[0];
        Rider *b = rider_slots[1];
        // b side by side with a, half a foot apart: their parts overlap.
        rider_translate(b, -5.5f, 0, 0);
        rider_kinds[1] = kind_b;
        if (kind_b == rider_kind_frames) rider_disable_bodies(b);
        double ax = dBodyGetPosition(a->frame_body)[0];
        double bx = dBodyGetPosition(b->frame_body)[0];
        for (int i = 0; i < 64; i++) race_step();
        double moved_a = std::fabs(dBodyGetPosition(a->frame_body)[0] - ax);
        double moved_b = std::fabs(dBodyGetPosition(b->frame_body)[0] - bx);
        if (kind_b == rider_kind_robot) {
            EXPECT_GT(moved_a + moved_b, 0.3) << "pushed apart";
        } else {
            EXPECT_LT(moved_a, 0.05) << "nothing to push against";
            EXPECT_EQ(moved_b, 0) << "frames alone move it";
        }
    }
}

TEST_F(RaceStep, BikesSettleAndTheClockCounts) {
    reset_with({{0, 2}, {1, 2}, {2, 2}});
    int32_t start = race_tick;
    for (int i = 0; i < 256; i++) race_step();
    EXPECT_EQ(race_tick, start + 256);
    for (int slot = 0; slot < 3; slot++) {
        const dReal *v = dBodyGetLinearVel(rider_slots[slot]->frame_body);
        EXPECT_LT(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]), 0.5) << slot;
        EXPECT_GT(frame_pos(slot)[1], 11.2) << "on its wheels, not in the ground";
        EXPECT_GT(dBodyGetRotation(rider_slots[slot]->frame_body)[5], 0.95) << "upright";
        EXPECT_FALSE(rider_is_crashed(rider_slots[slot]));
    }
}

// The time trial's player crosses gate index k in one tick by being carried
// through it, and is then carried on out of its radius: on this short course
// the lap line is also the gate two ahead of the first gate of a lap.
void carry_through(Rider *r, int k) {
    const TimingGate *g = timing_sequence_gate(k);
    const dReal *w = dBodyGetPosition(r->front_wheel_body);
    rider_translate(r, float(g->x + 5 * g->dx - w[0]), 0, float(g->z + 5 * g->dz - w[2]));
    race_step();
    rider_translate(r, 35 * g->dx, 0, 35 * g->dz);
}

TEST_F(RaceStep, TimeTrialLapsKeepTheBestTimeAndTheFastestLapFile) {
    std::string home = datadir_get(0);
    std::string last = home + "fixture/lastlap.ksdemo", fast = home + "fixture/fastlap.ksdemo";
    std::remove(fast.c_str());
    ASSERT_TRUE(test_write_file(last, std::string(3000, 'L')));  // longer than one copy block
    race_reset(nullptr, 0, 0, 0, 3, 0);
    Rider *r = rider_slots[0];
    ASSERT_TRUE(r);
    ASSERT_EQ(rider_get_gates_passed(r), 1);
    ASSERT_EQ(race_tick, 38400);

    // Over the lap line: the first lap closes without a time, and there was no
    // fastest lap yet, so the last lap becomes it.
    carry_through(r, 1);
    carry_through(r, 2);
    EXPECT_EQ(time_trial_last_ticks, 0);
    EXPECT_EQ(time_trial_best_ticks, 0);
    EXPECT_TRUE(test_read_file(fast) == std::string(3000, 'L'));
    // The attempt starts again at the lap line, which the player has just
    // crossed: its time opens the timed lap.
    EXPECT_EQ(rider_get_gates_passed(r), 3);
    EXPECT_EQ(rider_get_gate_time(r, 2), race_tick);  // at the close, one tick after the crossing

    // The timed lap was recorded from that close on; with no ghost to beat
    // (the old file is no demo) its recording becomes the fastest lap.
    for (int k = 3; k <= 5; k++) {
        for (int i = 0; i < 100; i++) race_step();
        carry_through(r, k);
    }
    EXPECT_EQ(time_trial_last_ticks, 302);
    EXPECT_EQ(time_trial_best_ticks, 302);
    std::string recorded = test_read_file(fast);
    EXPECT_EQ(recorded.rfind("KS05 1 0 3 ", 0), 0u) << recorded.substr(0, 40);
    EXPECT_NE(recorded.find("\nfixture\n"), std::string::npos);
    // Its ghost now rides in slot 1.
    ASSERT_TRUE(rider_slots[1]);
    EXPECT_EQ(rider_kinds[1], rider_kind_frames);

    // A slower lap is the last one but not the best, and the ghost keeps its file.
    for (int k = 3; k <= 5; k++) {
        for (int i = 0; i < 150; i++) race_step();
        carry_through(r, k);
    }
    EXPECT_EQ(time_trial_last_ticks, 452);
    EXPECT_EQ(time_trial_best_ticks, 302);
    EXPECT_TRUE(test_read_file(fast) == recorded);
    std::remove(fast.c_str());
    std::remove(last.c_str());
}

}  // namespace
