// Whole races, ridden by a test controller through the real race step and
// physics: riders aim for their next gate, hold a speed, and the race's laps,
// running order, finish and results follow.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/datafile.h"
#include "game/race_fixture.h"
#include "support/test_env.h"

namespace {

const float pi_f = 3.14159265f;
// Steering gains of the test controller: per radian of heading error, per
// radian per second of turn, and the largest lean command.
const float steer_per_error = 0.4f;
const float steer_per_turn_rate = 0.8f;
const float steer_max = 0.2f;

// Sets a rider's controls to ride at about speed ft/s towards the gate it
// must pass next, aiming a little beyond the gate's centre along its
// direction so that it crosses square.
void test_controller(Rider *r, float speed) {
    // At the gate: a foot down and the brakes on until it drops.
    bool waiting = race_tick <= race_start_tick;
    rider_set_sit_dab(r, waiting ? 1 : 0);
    if (waiting) {
        rider_set_front_brake(r, 1);
        rider_set_rear_brake(r, 1);
        return;
    }
    rider_set_rear_brake(r, 0);
    const TimingGate *gate = timing_sequence_gate(rider_get_gates_passed(r));
    if (!gate) return;
    const dReal *p = dBodyGetPosition(r->frame_body);
    const dReal *rot = dBodyGetRotation(r->frame_body);
    const dReal *v = dBodyGetLinearVel(r->frame_body);
    double fx = -rot[2], fz = -rot[10];  // the bike faces its -z
    double tx = gate->x + gate->dx * 8 - p[0], tz = gate->z + gate->dz * 8 - p[2];
    // Positive when the target lies to the left (a turn about +y).
    double err = std::atan2(fz * tx - fx * tz, fx * tx + fz * tz);
    double v_now = std::sqrt(v[0] * v[0] + v[2] * v[2]);
    // The steer is a lean command: a light touch turns, and below walking
    // pace the bike is only held upright.
    // The turn rate damps the command, or the lean overshoots.
    double yaw_rate = dBodyGetAngularVel(r->frame_body)[1];
    float steer = v_now < 8 ? 0 : float(-(steer_per_error * err - steer_per_turn_rate * yaw_rate));
    rider_set_steer(r, steer < -steer_max ? -steer_max : steer > steer_max ? steer_max : steer);
    rider_set_clutch(r, 1);
    rider_set_automatic_shifting(r, 1);
    rider_set_throttle(r, v_now < speed ? 0.6f : 0.05f);
    rider_set_front_brake(r, v_now > speed + 8 ? 0.3f : 0);
}

// A round course on the flat field: eight gates on a circle of 120 ft about
// the middle, passed anticlockwise seen from above, the start on its south
// side.
struct RoundCourse : RaceField {
    TimingGate ring[8];
    int ring_laps[16] = {1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7, 0};

    void SetUp() override {
        RaceField::SetUp();
        for (int g = 0; g < 8; g++) {
            float a = g * pi_f / 4;  // position angle: gate 0 due south (+z)
            ring[g] = TimingGate{256 + 120 * std::sin(a), 10, 256 + 120 * std::cos(a),
                                 std::cos(a), 0, -std::sin(a), 25, 0};
        }
        timing_gate_table = ring;
        timing_gate_count = 8;
        lap_gate_list = ring_laps;
        first_lap_gate_count = 8;
        lap_gate_count = 8;
        sections_first_lap = 8;
        // Three slots side by side just behind gate 0, facing +x.
        starting_gate_count = 3;
        for (int s = 0; s < 3; s++) {
            starting_gate_slots[s][0] = 246;
            starting_gate_slots[s][2] = 376.0f - 6 * s + 6;
            starting_gate_angles[s] = -pi_f / 2;
        }
    }
};

TEST_F(RoundCourse, ThreeLapRaceFinishesInOrderAndWritesResults) {
    reset_with({{0, 2}, {1, 2}, {2, 2}}, 3);
    ASSERT_EQ(race_final_lap, 3);
    // A bike left standing without a rider's foot tips over within seconds
    // and nobody picks it up yet: drop the gate after half a second.
    race_start_tick = 64;
    const float speeds[3] = {30, 25, 20};
    int laps_seen[3] = {0, 0, 0};
    int guard = 128 * 200;
    while (!results_final && guard-- > 0) {
        for (int slot = 0; slot < 3; slot++) test_controller(rider_slots[slot], speeds[slot]);
        race_step();
        for (int slot = 0; slot < 3; slot++) {
            int laps = rider_get_laps_completed(rider_slots[slot]);
            EXPECT_GE(laps, laps_seen[slot]);
            laps_seen[slot] = laps;
        }
        // The order always ranks by gates, then by the time of the last one.
        for (int i = 1; i < race_order_count; i++)
            ASSERT_LE(race_order_compare(&race_order[i - 1], &race_order[i]), 0);
    }
    ASSERT_EQ(results_final, 1) << "race over; leader at " << rider_get_gates_passed(rider_slots[race_order[0].slot]);
    for (int slot = 0; slot < 3; slot++) {
        Rider *r = rider_slots[slot];
        EXPECT_TRUE(r->finished) << slot;
        EXPECT_EQ(rider_get_laps_completed(r), 3) << slot;
        EXPECT_GT(rider_get_gate_time(r, 0), race_start_tick) << "nobody passes a gate before the drop";
        for (int k = 0; k < rider_get_gates_passed(r); k++) EXPECT_NE(rider_get_gate_time(r, k), -1) << k;
        float lap1 = rider_get_lap_time(r, 1), lap2 = rider_get_lap_time(r, 2);
        EXPECT_GT(lap2, 2 * pi_f * 120 / (speeds[slot] + 10)) << slot;
        EXPECT_LT(lap2, 2 * pi_f * 120 / (speeds[slot] - 8)) << slot;
        EXPECT_GT(lap1, 0);
    }
    // The fastest bike wins; the results list all three in that order.
    EXPECT_EQ(race_final_order[0].slot, 0);
    EXPECT_EQ(race_final_order[1].slot, 1);
    EXPECT_EQ(race_final_order[2].slot, 2);

    std::string text = test_read_file(std::string(datadir_get(0)) + "results.txt");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.rfind("Time=0.00|Laps=3|Track=fixture|Date=", 0), 0u);
    int lines = 0;
    for (size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos; at += 2) lines++;
    // Two heading lines, three rows, and for each rider an empty line, its
    // gate count and one line per lap.
    EXPECT_EQ(lines, 2 + 3 + 3 * (2 + 3));
    EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1) << "every line ends with CR LF";
    size_t row = text.find("\r\n", text.find("\r\n") + 2) + 2;
    std::string first = std::string("     | ") + rider_get_model_name(rider_slots[0]);
    EXPECT_EQ(text.substr(row, 7 + 12), first.substr(0, 7 + 12)) << "the winner's row first";
}

}  // namespace
