#include "support/test_controller.h"

#include <algorithm>
#include <cmath>

#include "game/race_reset.h"
#include "game/race_state.h"
#include "sim/physics.h"
#include "sim/timing.h"
#include "world/timing_gates.h"

namespace {

// Steering gains: per radian of heading error, per radian per second of
// turn, and the largest lean command.
const float steer_per_error = 0.4f;
const float steer_per_turn_rate = 0.8f;
const float steer_max = 0.2f;
// The y component of the frame's up axis below which the bike lies down.
const double fallen_up_y = 0.4;

}  // namespace

int test_fallen_ticks[rider_slot_count];
int test_pick_up_ticks = 256;

namespace {

// Pick-ups in a row with no gate crossed between them, and the gates then.
int pick_ups_in_a_row[rider_slot_count];
int gates_at_pick_up[rider_slot_count];

}  // namespace

void test_controller_reset() {
    for (int &t : test_fallen_ticks) t = 0;
    for (int &n : pick_ups_in_a_row) n = 0;
    for (int &g : gates_at_pick_up) g = -1;
}

void test_pick_up(Rider *r) {
    int &ticks = test_fallen_ticks[r->slot];
    const dReal *v = dBodyGetLinearVel(r->frame_body);
    bool stuck = race_tick > race_start_tick + 256 && v[0] * v[0] + v[2] * v[2] < 4;
    bool fallen = dBodyGetRotation(r->frame_body)[5] < fallen_up_y;
    // A fallen tick counts twice, so that a bike on its side is stood up in
    // half the time a stuck one is.
    ticks = fallen ? ticks + 2 : stuck ? ticks + 1 : 0;
    if (ticks < (fallen ? test_pick_up_ticks : 256)) return;
    ticks = 0;
    const TimingGate *gate = timing_sequence_gate(rider_get_gates_passed(r));
    const dReal *p = dBodyGetPosition(r->frame_body);
    float x = float(p[0]), z = float(p[2]);
    // Picked up again where it was last picked up: whatever holds it there
    // (a bale, a heap of fallen bikes) is passed by setting it down 10 ft
    // nearer its gate for every time in a row.
    int &again = pick_ups_in_a_row[r->slot];
    again = gates_at_pick_up[r->slot] == r->gates_passed ? again + 1 : 0;
    gates_at_pick_up[r->slot] = r->gates_passed;
    if (gate && again > 0) {
        float dx = gate->x - x, dz = gate->z - z, d = std::sqrt(dx * dx + dz * dz);
        float step = std::fmin(10.0f * float(std::min(again, 6)), d * 0.5f);
        if (d > 1) x += dx / d * step, z += dz / d * step;
    }
    float angle = gate ? std::atan2(x - gate->x, z - gate->z) : 0;  // facing the gate
    // The fresh pose would clear the race's progress: keep it.
    int gates = r->gates_passed, finished = r->finished, personality = r->personality_index;
    size_t times = r->gate_times.count;
    race_place_rider(r, x, z, angle);
    r->gates_passed = gates;
    r->gate_times.count = times;
    r->finished = finished;
    r->personality_index = personality;
    physics_contact_group_empty();
}

void test_controller(Rider *r, float speed) {
    test_pick_up(r);
    // At the gate: the brakes on until it drops.
    if (race_tick <= race_start_tick) {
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
    // Aim a little beyond the gate's centre along its direction, so that the
    // bike crosses square.
    double fx = -rot[2], fz = -rot[10];  // the bike faces its -z
    double tx = gate->x + gate->dx * 8 - p[0], tz = gate->z + gate->dz * 8 - p[2];
    // Positive when the target lies to the left (a turn about +y).
    double err = std::atan2(fz * tx - fx * tz, fx * tx + fz * tz);
    double v_now = std::sqrt(v[0] * v[0] + v[2] * v[2]);
    // The steer is a lean command: a light touch turns, and below walking
    // pace the bike is only held upright. The turn rate damps the command,
    // or the lean overshoots.
    double yaw_rate = dBodyGetAngularVel(r->frame_body)[1];
    float steer = v_now < 8 ? 0 : float(-(steer_per_error * err - steer_per_turn_rate * yaw_rate));
    rider_set_steer(r, steer < -steer_max ? -steer_max : steer > steer_max ? steer_max : steer);
    rider_set_clutch(r, 1);
    rider_set_automatic_shifting(r, 1);
    // Slow for a turn: the further off the line to the gate, the slower.
    double wanted = speed * std::fmax(0.35, std::cos(err));
    rider_set_throttle(r, v_now < wanted ? (v_now < 12 ? 1.0f : 0.7f) : 0.05f);
    rider_set_front_brake(r, v_now > wanted + 8 ? 0.3f : 0);
}

bool test_rider_riding(const Rider *r) {
    if (!r || !r->frame_body) return false;
    const dReal *v = dBodyGetLinearVel(r->frame_body);
    bool upright = dBodyGetRotation(r->frame_body)[5] >= fallen_up_y;
    return upright && v[0] * v[0] + v[2] * v[2] >= 4;
}
