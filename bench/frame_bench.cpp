// One whole world view of the start track at 1280 x 720 from the chase camera
// behind the first rider on the start grid, looking down the start straight:
// the terrain's background step, the view and glFinish, the median of 100
// frames after the ground textures around the camera are all made.
#include <benchmark/benchmark.h>
#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench_main.h"
#include "race_tick.h"
#include "engine/core.h"
#include "engine/gl_caps.h"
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

// Stays at -1 until the benchmark below has finished, so a reader can tell "not run" from a real
// time.
double frame_bench_bare_median_ms = -1;

namespace {

const int frames = 100;
const int warm_up_frames = 150;

struct FrameFigures {
    double median_ms = -1;
    int terrain_triangles = 0;
    long long full_triangles = 0;
    int draw_calls = 0;
    int shader_switches = 0;
};
FrameFigures figures;
// True only when this benchmark built the race itself; a race found already set up is left
// standing by the tear-down.
bool own_race = false;

void frame_race_tear_down() {
    if (!own_race) return;
    bench_race_tear_down();
    own_race = false;
}

bool frame_race_set_up() {
    if (!gl_fixture_window()) return false;
    gl_init_extensions();
    gl_shaders_init();
    // An occupied first slot together with a non-empty track folder counts as a race that can be
    // reused.
    if (!rider_slots[0] || !track_dir[0]) {
        // Set before the first step that can fail, so that the caller's tear-down also clears a
        // race left half built.
        own_race = true;
        if (!bench_world_ready()) return false;
        settings_derive_graphics();
        LineupCode codes[rider_slot_count] = {};
        for (int i = 0; i < 12; i++) codes[i] = lineup_robot;
        race_reset(codes, 0, 0, 0, 1000, 0);
        // 64 ticks at 128 a second: the riders get half a second of simulation before the camera
        // is placed.
        for (int i = 0; i < 64; i++) race_step();
    }
    followed_slot = 0;
    return rider_slots[0] && track_terrain && track_terrain->heights;
}

// Callback for terrain_draw_to: the fan itself is ignored and only the int behind the user pointer
// goes up.
void count_fan(void *user, const TerrainFan *) { ++*static_cast<int *>(user); }

void print_summary() {
    if (figures.median_ms < 0) return;
    std::printf("frame 1280x720 chase rabbithill: %.1f ms, terrain triangles %d of %lld, draw calls %d, "
                "shader switches %d\n",
                figures.median_ms, figures.terrain_triangles, figures.full_triangles, figures.draw_calls,
                figures.shader_switches);
}

void BM_Frame1280x720Chase(benchmark::State &state) {
    OffscreenFrame frame;
    // The frame is begun only once the race stands, so this failure path has just the race to
    // undo.
    if (!frame_race_set_up() || !offscreen_frame_begin(&frame, 1280, 720)) {
        frame_race_tear_down();
        state.SkipWithError("the race on the start track or its frame could not be set up");
        return;
    }
    view_width = 1280;
    view_height = 720;
    float camera[3], matrix[9];
    chase_camera_place(camera, matrix);
    Terrain *t = track_terrain;
    // The bare track: the riders are left out of this frame.
    void (*draw_rider)(int, int, const float *) = view_rider_hooks.draw;
    // The hook is shared with other code, so the old pointer is kept and put back after the timed
    // loop.
    view_rider_hooks.draw = nullptr;
    terrain_background_finish(t);
    // These untimed frames let the background step make the ground textures near the camera;
    // otherwise the first timed frames would carry that work.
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
        // OpenGL may queue commands, so the clock stops only after they have completed.
        glFinish();
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        times.push_back(s);
        state.SetIterationTime(s);
    }
    view_rider_hooks.draw = draw_rider;
    figures.terrain_triangles = t->ground_triangle_count;
    figures.full_triangles = terrain_full_triangle_count(t);
    figures.shader_switches = shader_change_count;
    // Read before the counting pass below, so it holds the figure left by the last rendered view.
    int view_calls = render_draw_call_count;
    // The terrain draws one fan per call: count the fans of the same mesh.
    int fans = 0;
    terrain_draw_to(t, count_fan, &fans);
    // With 40 calls counted by the view and 300 fans, for example, the figure is 340.
    figures.draw_calls = view_calls + fans;
    // The pixels must be read while the offscreen frame still exists, and the terrain figures
    // taken before the race is torn down.
    artefact_write_png("frame-chase-rabbithill.png", offscreen_frame_read(&frame), 1280, 720);
    offscreen_frame_end(&frame);
    frame_race_tear_down();
    std::sort(times.begin(), times.end());
    // With 100 sorted times this picks index 50, the upper of the two middle values, and turns
    // seconds into milliseconds.
    figures.median_ms = times.empty() ? -1 : 1000 * times[times.size() / 2];
    frame_bench_bare_median_ms = figures.median_ms;
    state.counters["median ms"] = figures.median_ms;
    bench_summary_add(print_summary);
}

}  // namespace

// The fixed iteration count makes the number of samples known, and manual time reports just the
// span measured in the loop.
BENCHMARK(BM_Frame1280x720Chase)->Iterations(frames)->UseManualTime()->Unit(benchmark::kMillisecond);
