// The start track's start: a wide straight from the 40-rider gate into a
// wide first turn, seen from the gate and from above with the whole field.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/shared_state.h"
#include "race_fixture.h"
#include "support/offscreen_frame.h"
#include "world/terrain_mesh.h"
#include "world/terrain_query.h"
#include "world/view.h"

namespace {

struct StartOfTheTrack : GeneratedTrack {
    float gate_x = 0, gate_z = 0, gate_span = 0;

    void reset_full_gate() {
        LineupCode codes[rider_slot_count];
        for (LineupCode &c : codes) c = lineup_robot;
        race_reset(codes, 0, 0, 0, 3, 1);
        ASSERT_STREQ(track_dir, "rabbithill");
        ASSERT_EQ(starting_gate_count, rider_slot_count);
        float lo = 1e9f, hi = -1e9f;
        for (int i = 0; i < starting_gate_count; i++) {
            lo = std::min(lo, starting_gate_slots[i][0]);
            hi = std::max(hi, starting_gate_slots[i][0]);
            gate_z = starting_gate_slots[i][2];
        }
        gate_x = (lo + hi) / 2, gate_span = hi - lo;
    }
    // The tile under a point: dirt grips at 1 and more, grass at 0.75.
    float grip_at(float x, float z) const {
        const Terrain *t = track_terrain;
        int tiles = (t->side - 1) / 2;
        int i = int(x / (2 * t->cell_size)), k = int(z / (2 * t->cell_size));
        if (i < 0 || k < 0 || i >= tiles || k >= tiles) return 0;
        return t->friction_coefficient[t->tilemap[i + tiles * k]][0];
    }
};

// A camera at `from` looking at `at`, in the view's matrix layout.
void look(const float from[3], const float at[3], float m[9]) {
    float f[3] = {at[0] - from[0], at[1] - from[1], at[2] - from[2]};
    float l = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
    for (float &c : f) c /= l;
    float r[3] = {-f[2], 0, f[0]};
    float rl = std::sqrt(r[0] * r[0] + r[2] * r[2]);
    r[0] /= rl, r[2] /= rl;
    float u[3] = {r[1] * f[2] - r[2] * f[1], r[2] * f[0] - r[0] * f[2], r[0] * f[1] - r[1] * f[0]};
    float v[9] = {r[0], u[0], -f[0], r[1], u[1], -f[1], r[2], u[2], -f[2]};
    for (int i = 0; i < 9; i++) m[i] = v[i];
}

// The picture from a camera, written to the artefacts; the share of its
// pixels that look like bare dirt (brownish, not green), for the checks.
double yellow_share = 0;

double picture(const char *name, const float from[3], const float at[3], double *yellow = nullptr) {
    const int w = 960, h = 540;
    OffscreenFrame off;
    if (!offscreen_frame_begin(&off, w, h)) return -1;
    view_width = w, view_height = h;
    float m[9];
    look(from, at, m);
    for (int frame = 0; frame < 60; frame++) {
        terrain_background_step(track_terrain);
        offscreen_frame_bind(&off);
        view_set_projection(w, h);
        render_world(from, m, -1);
    }
    std::vector<unsigned char> rgb = offscreen_frame_read(&off);
    offscreen_frame_end(&off);
    artefact_write_png(name, rgb, w, h);
    size_t dirt = 0, yellows = 0;
    for (size_t p = 0; p + 2 < rgb.size(); p += 3) {
        if (rgb[p] > rgb[p + 1] && rgb[p + 1] > rgb[p + 2] && rgb[p] > 60) dirt++;
        if (rgb[p] > 150 && rgb[p + 1] > 120 && rgb[p + 2] < 80) yellows++;
    }
    if (yellow) *yellow = double(yellows) / (double(w) * h);
    return double(dirt) / (double(w) * h);
}

}  // namespace

// The straight runs due north from the gate (the way the bikes face) for
// 300 ft on dirt, level across, keeping the whole gate's width for its first
// 200 ft; the first gate lies beyond it, past a wide turn.
TEST_F(StartOfTheTrack, TheStraightFromTheGateIsLongWideAndLevel) {
    reset_full_gate();
    ASSERT_GT(gate_span, 150) << "40 slots side by side";
    for (float ahead = 10; ahead <= 300; ahead += 10) {
        float half = ahead <= 200 ? gate_span / 2 + 2 : 25;
        float z = gate_z - ahead;
        float centre = terrain_height_at(track_terrain, gate_x, z);
        for (float side = -half; side <= half; side += 4) {
            float x = gate_x + side;
            EXPECT_GE(grip_at(x, z), 1.0f) << "grass " << ahead << " ft ahead, " << side << " ft across";
            EXPECT_LT(std::fabs(terrain_height_at(track_terrain, x, z) - centre), 1.5f)
                << ahead << " ft ahead, " << side << " ft across";
        }
        float back = terrain_height_at(track_terrain, gate_x, z + 10);
        EXPECT_LT(std::fabs(centre - back), 1.0f) << "a bump " << ahead << " ft ahead";
    }
    // Turn 1 is wide: 50 ft of dirt across where the straight ends.
    const TimingGate *first = timing_sequence_gate(0);
    ASSERT_TRUE(first);
    EXPECT_GT(gate_z - first->z, 300) << "the first gate comes after the straight and turn 1";
    EXPECT_GE(first->radius, 25) << "turn 1 is wider than the rest of the loop";
}

// Pictures of the start for a person to look at: from behind the middle of
// the gate at a rider's eye height, and from above with the whole field, at
// the gate and 3 s after it dropped.
TEST_F(StartOfTheTrack, PicturesOfTheStartFromTheGateAndFromAbove) {
    reset_full_gate();
    float eye[3] = {gate_x, 0, gate_z + 14}, ahead[3] = {gate_x, 0, gate_z - 250};
    eye[1] = terrain_height_at(track_terrain, eye[0], eye[2]) + 6;
    ahead[1] = terrain_height_at(track_terrain, ahead[0], ahead[2]) + 2;
    float above[3] = {gate_x + 20, 0, gate_z + 120}, below[3] = {gate_x - 30, 0, gate_z - 200};
    above[1] = terrain_height_at(track_terrain, gate_x, gate_z) + 140;
    below[1] = terrain_height_at(track_terrain, below[0], below[2]);
    double gate_dirt = picture("start-from-the-gate.png", eye, ahead);
    double above_dirt = picture("start-from-above.png", above, below);
    // From the gate the straight fills the lower half of the view; from
    // above the straight and turn 1 stand out from the grass.
    EXPECT_GT(gate_dirt, 0.25);
    EXPECT_GT(above_dirt, 0.10);
    // Where the straight meets turn 1 the markers on its outside show the
    // way round: yellow boards stand out from the grass.
    float end[3] = {gate_x - 10, 0, gate_z - 300}, turn[3] = {gate_x - 60, 0, gate_z - 470};
    end[1] = terrain_height_at(track_terrain, end[0], end[2]) + 6;
    turn[1] = terrain_height_at(track_terrain, turn[0], turn[2]) + 2;
    EXPECT_GT(picture("turn-one-markers.png", end, turn, &yellow_share), 0);
    EXPECT_GT(yellow_share, 0.0005) << "no course markers in view";
    while (race_tick < race_start_tick + 3 * 128) race_step();
    picture("start-from-above-3s.png", above, below);
    int riding = 0;
    for (int i = 0; i < rider_slot_count; i++)
        if (rider_slots[i] && rider_slots[i]->crash_timer == 0 &&
            gate_z - float(dBodyGetPosition(rider_slots[i]->frame_body)[2]) > 40)
            riding++;
    EXPECT_GE(riding, 36) << "of 40 away from the gate and up 3 s after the drop";
    // The files in turn 1, seen from above its outside: the pack has filed
    // in without piling up.
    float over[3] = {gate_x + 40, 0, gate_z - 250}, apex[3] = {gate_x - 90, 0, gate_z - 470};
    over[1] = terrain_height_at(track_terrain, over[0], over[2]) + 150;
    apex[1] = terrain_height_at(track_terrain, apex[0], apex[2]);
    while (race_tick < race_start_tick + 11 * 128) race_step();
    picture("start-turn-one-11s.png", over, apex);
    int up = 0;
    for (int i = 0; i < rider_slot_count; i++) up += rider_slots[i] && rider_slots[i]->crash_timer == 0;
    EXPECT_GE(up, 34) << "of 40 up 11 s after the drop, in and before turn 1";
}
