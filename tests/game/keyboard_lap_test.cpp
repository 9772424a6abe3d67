// A player on the keyboard: a scripted rider that has only the default keys
// (x throttle, c front brake, v rear brake, left and right) and decides
// every few ticks from what he sees, where he is and which way the dirt
// runs ahead of him, rides a whole lap of the start track with the default
// settings from the default human gate. Pictures every few seconds go to the
// artefacts.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/shared_state.h"
#include "game/settings.h"
#include "race_fixture.h"
#include "support/offscreen_frame.h"
#include "world/terrain_mesh.h"
#include "world/terrain_query.h"
#include "world/view.h"

namespace {

struct KeyboardLap : GeneratedTrack {};

// The keys held: what the default bindings make of them (left +1 steer).
struct Keys {
    bool throttle, front_brake, rear_brake, left, right;
};

void apply(Rider *r, const Keys &k) {
    // As the main loop writes them, reversed steering (on by default) included.
    float steer = (k.left ? 1.0f : 0.0f) - (k.right ? 1.0f : 0.0f);
    rider_set_steer(r, settings.reverse_steering.index != 0 ? -steer : steer);
    rider_set_front_brake(r, k.front_brake ? 1.0f : 0.0f);
    rider_set_rear_brake(r, k.rear_brake ? 1.0f : 0.0f);
    rider_set_throttle(r, k.throttle ? 1.0f : 0.0f);
    // No clutch key: the clutch lets in as the main loop lets it in.
    float present = rider_get_clutch(r);
    rider_set_clutch(r, std::fmin(1.0f, present + 4.0f * float(sim_tick_seconds)));
}

// Track under a point as a player sees it: bare dirt or mud, not grass.
bool track_at(double x, double z) {
    const Terrain *t = track_terrain;
    int tiles = (t->side - 1) / 2;
    int i = int(x / (2 * t->cell_size)), k = int(z / (2 * t->cell_size));
    if (i < 0 || k < 0 || i >= tiles || k >= tiles) return false;
    float mu = t->friction_coefficient[t->tilemap[i + tiles * k]][0];
    return mu > 0.9f || mu < 0.65f;
}

void shot(const Rider *r, int n) {
    const int w = 640, h = 360;
    OffscreenFrame off;
    if (!offscreen_frame_begin(&off, w, h)) return;
    view_width = w, view_height = h;
    for (int frame = 0; frame < 12; frame++) {
        terrain_background_step(track_terrain);
        offscreen_frame_bind(&off);
        view_set_projection(w, h);
        float seat[3];
        rider_seat_point(r, seat);
        render_bike_camera_view(rider_get_frame_body(r), seat, r->slot);
    }
    char name[64];
    std::snprintf(name, sizeof name, "keyboard-lap-%02d.png", n);
    artefact_write_png(name, offscreen_frame_read(&off), w, h);
    offscreen_frame_end(&off);
}

}  // namespace

TEST_F(KeyboardLap, AKeyboardPlayerRidesALapFromTheDefaultGate) {
    // The default New Race: the human in the default gate.
    int human = -1;
    LineupCode codes[rider_slot_count] = {};
    for (int i = 0; i < rider_slot_count; i++)
        if (gate_slot_choices[i].index == lineup_human) human = i, codes[i] = lineup_human;
    ASSERT_GE(human, 0);
    race_reset(codes, 0, 0, 0, 1, 1);
    ASSERT_STREQ(track_dir, "rabbithill");
    Rider *r = rider_slots[human];
    ASSERT_TRUE(r);
    Keys keys{};
    double heading_wanted = 0;
    int shots = 0, falls = 0, was_crashed = 0, stuck_ticks = 0;
    while (!results_final && race_tick < race_start_tick + 128 * 300) {
        if (race_tick > race_start_tick && race_tick % 4 == 0) {
            const dReal *p = dBodyGetPosition(r->frame_body), *R = dBodyGetRotation(r->frame_body);
            const dReal *v = dBodyGetLinearVel(r->frame_body);
            double speed = std::hypot(v[0], v[2]);
            double yaw = std::atan2(-R[2], -R[10]);  // heading of the bike's nose, x east, z south
            double yaw_rate = dBodyGetAngularVel(r->frame_body)[1];
            // Where the dirt runs: the direction, among those ahead, with
            // the longest run of track, leaning toward the next gate.
            const TimingGate *gate = timing_sequence_gate(r->gates_passed);
            double to_gate = gate ? std::atan2(gate->x - p[0], gate->z - p[2]) : yaw;
            double best = -1e9, best_turn = 0, best_run = 0;
            for (double turn = -1.2; turn <= 1.2001; turn += 0.1) {
                double a = yaw + turn, run = 0;
                for (double d = 8; d <= 160; d += 6) {
                    if (!track_at(p[0] + std::sin(a) * d, p[2] + std::cos(a) * d)) break;
                    run = d;
                }
                double off_gate = std::remainder(a - to_gate, 2 * M_PI);
                double score = run - 18 * std::fabs(turn) - 10 * std::fabs(off_gate);
                if (score > best) best = score, best_turn = turn, best_run = run;
            }
            // Out of sight of the track he heads for where it must be: the
            // next gate's flag.
            if (best_run == 0) best_turn = std::clamp(std::remainder(to_gate - yaw, 2 * M_PI), -1.2, 1.2);
            heading_wanted = yaw + best_turn;
            // Left turns the nose toward -x from north, i.e. yaw grows.
            double err = std::remainder(heading_wanted - yaw, 2 * M_PI);
            double demand = 1.5 * err + 0.3 * yaw_rate;
            keys.left = demand > 0.15;
            keys.right = demand < -0.15;
            // As fast as the dirt ahead allows.
            double target = std::clamp(15 + 0.4 * best_run - 30 * std::fabs(best_turn), 12.0, 55.0);
            keys.throttle = speed < target;
            keys.front_brake = keys.rear_brake = speed > target + 12;
            // Stuck against something: full lock one way, then the other,
            // on the throttle, until he rolls again.
            stuck_ticks = speed < 3 && !rider_is_crashed(r) ? stuck_ticks + 4 : 0;
            if (stuck_ticks > 128) {
                bool left = (stuck_ticks / 384) % 2 == 0;
                keys = Keys{true, false, false, left, !left};
            }
        }
        if (race_tick <= race_start_tick) keys = Keys{false, true, true, false, false};
        apply(r, keys);
        race_step();
        int crashed = r->crash_timer > 0;
        if (crashed && !was_crashed) falls++;
        was_crashed = crashed;
        if (race_tick > race_start_tick && (race_tick - race_start_tick) % (128 * 5) == 0 && shots < 40) shot(r, shots++);
    }
    std::printf("keyboard lap: %d gates, %d falls, %.1f s\n", rider_get_gates_passed(r), falls,
                rider_get_laps_completed(r) ? rider_get_lap_time(r, 1) : -1.0);
    EXPECT_EQ(rider_get_laps_completed(r), 1) << rider_get_gates_passed(r) << " gates";
}
