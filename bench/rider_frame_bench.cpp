// The same 1280 x 720 world view of the start track with a full field of 40
// bikes and riders on the start grid, all in view from the chase camera of
// the middle gate pulled back until the whole grid fits: the median of 100
// frames, and its ratio to the bare track frame of the world-drawing
// benchmark in the same run.
#include <benchmark/benchmark.h>
#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "bench_main.h"
#include "race_tick.h"
#include "engine/core.h"
#include "engine/gl_caps.h"
#include "engine/model.h"
#include "engine/shared_state.h"
#include "game/main_loop.h"
#include "game/program.h"
#include "game/race_reset.h"
#include "game/race_state.h"
#include "game/race_step.h"
#include "game/settings.h"
#include "sim/physics.h"
#include "sim/rider.h"
#include "support/gl_fixture.h"
#include "support/offscreen_frame.h"
#include "world/terrain.h"
#include "world/terrain_mesh.h"
#include "world/track.h"
#include "world/view.h"

namespace {

const int frames = 100;
const int warm_up_frames = 150;
const int field_size = 40;

double riders_median_ms = -1;
int riders_in_view = 0;
bool own_world = false;

void print_summary() {
    if (riders_median_ms < 0) return;
    double bare = frame_bench_bare_median_ms;
    std::printf("frame 1280x720 chase rabbithill 40 riders: %.1f ms, ratio %.2f to the bare track frame\n",
                riders_median_ms, bare > 0 ? riders_median_ms / bare : 0.0);
}

void tear_down() {
    if (!own_world) return;
    own_world = false;
    bench_race_tear_down();
}

bool set_up() {
    if (!gl_fixture_window()) return false;
    gl_init_extensions();
    gl_shaders_init();
    // An earlier benchmark may have left its race (and physics world) up:
    // the race reset below replaces its riders with the full field.
    if (!track_dir[0] || !track_terrain || !track_terrain->heights) {
        own_world = true;
        if (!bench_world_ready()) return false;
    }
    settings_derive_graphics();
    LineupCode codes[rider_slot_count] = {};
    for (int i = 0; i < field_size; i++) codes[i] = lineup_robot;
    race_reset(codes, 0, 0, 0, 1000, 0);
    for (int i = 0; i < 64; i++) race_step();
    return track_terrain && track_terrain->heights && rider_slots[0];
}

// 1 when the point lies inside the view of the camera.
bool in_view(const float camera[3], const float m[9], const float p[3]) {
    float v[3] = {p[0] - camera[0], p[1] - camera[1], p[2] - camera[2]};
    float x = v[0] * m[0] + v[1] * m[3] + v[2] * m[6];
    float y = v[0] * m[1] + v[1] * m[4] + v[2] * m[7];
    float z = v[0] * m[2] + v[1] * m[5] + v[2] * m[8];
    return z < 0 && std::fabs(x) <= -z * view_tan_half_width && std::fabs(y) <= -z * view_tan_half_height;
}

int count_in_view(const float camera[3], const float m[9]) {
    int n = 0;
    for (Rider *r : rider_slots) {
        if (!r) continue;
        const dReal *q = dBodyGetPosition(r->frame_body);
        const float p[3] = {float(q[0]), float(q[1]) + 1, float(q[2])};
        n += in_view(camera, m, p);
    }
    return n;
}

void BM_Frame1280x720Chase40Riders(benchmark::State &state) {
    OffscreenFrame frame;
    if (!set_up() || !offscreen_frame_begin(&frame, 1280, 720)) {
        tear_down();
        state.SkipWithError("the full field on the start track or its frame could not be set up");
        return;
    }
    view_width = 1280;
    view_height = 720;
    view_set_projection(1280, 720);
    int riders = 0;
    for (Rider *r : rider_slots) riders += r != nullptr;
    followed_slot = 0;
    for (int s = riders / 2; s >= 0; s--)
        if (rider_slots[s]) {
            followed_slot = s;
            break;
        }
    float camera[3], matrix[9];
    chase_camera_place(camera, matrix);
    // Back along the camera's own axis, and up a little, until every bike is seen.
    for (int step = 0; step < 200 && count_in_view(camera, matrix) < riders; step++) {
        for (int i = 0; i < 3; i++) camera[i] += matrix[i * 3 + 2] * 2;
        camera[1] += 0.5f;
    }
    riders_in_view = count_in_view(camera, matrix);
    Terrain *t = track_terrain;
    terrain_background_finish(t);
    for (int i = 0; i < warm_up_frames; i++) {
        terrain_background_step(t);
        render_world(camera, matrix, -1);
    }
    glFinish();
    std::vector<double> times;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        terrain_background_step(t);
        render_world(camera, matrix, -1);
        glFinish();
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        times.push_back(s);
        state.SetIterationTime(s);
    }
    artefact_write_png("frame-chase-rabbithill-40-riders.png", offscreen_frame_read(&frame), 1280, 720);
    offscreen_frame_end(&frame);
    tear_down();
    std::sort(times.begin(), times.end());
    riders_median_ms = times.empty() ? -1 : 1000 * times[times.size() / 2];
    state.counters["median ms"] = riders_median_ms;
    state.counters["riders in view"] = riders_in_view;
    state.counters["model triangles"] = model_stat_triangles;
    state.counters["shader switches"] = shader_change_count;
    bench_summary_add(print_summary);
}

}  // namespace

BENCHMARK(BM_Frame1280x720Chase40Riders)->Iterations(frames)->UseManualTime()->Unit(benchmark::kMillisecond);
