// The whole HUD over a cleared 1280 x 720 frame: gauges, pit board, map with
// a field of riders, the information and render-statistics lines and the
// messages, each frame finished before its time is taken.
#include <benchmark/benchmark.h>

#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench_main.h"
#include "race_tick.h"
#include "engine/core.h"
#include "engine/font.h"
#include "engine/shared_state.h"
#include "engine/texture.h"
#include "game/cmdline.h"
#include "game/hud.h"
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
#include "world/track.h"

namespace {

const int frames = 100;
double median_ms = -1;
// Decides whether the tear-down has anything to do: it stays false when the race was already
// there.
bool own_race = false;

// Leaves nothing behind for the benchmarks that build races of their own.
void hud_race_tear_down() {
    if (!own_race) return;
    bench_race_tear_down();
    own_race = false;
}

bool hud_race_set_up() {
    if (!gl_fixture_window()) return false;
    // The font and the gauge textures are loaded only when missing, so an earlier user's copies
    // are reused.
    if (!font_main.texture) fonts_init();
    if (!hud_tach_texture) hud_tach_texture = texture_load("!@tach.png");
    if (!hud_shifter_texture) hud_shifter_texture = texture_load("!@shifter.png");
    if (!hud_pitboard_texture) hud_pitboard_texture = texture_load("!@pitboard.png");
    if (!rider_slots[0] || !track_dir[0]) {
        // Comes before the world is prepared, so a failure after this point is still cleaned up by
        // the caller.
        own_race = true;
        if (!bench_world_ready()) return false;
        LineupCode codes[rider_slot_count] = {};
        for (int i = 0; i < 12; i++) codes[i] = lineup_robot;
        race_reset(codes, 0, 0, 0, 1000, 0);
        for (int i = 0; i < 64; i++) race_step();
    }
    // Checked for a reused race as well as a new one: without the map texture the benchmark is
    // skipped.
    if (!rider_slots[0] || !track_map_texture) return false;
    followed_slot = 0;
    // Turns on the optional lines, so that their text is part of the measured cost.
    settings.draw_fps = settings.draw_time = 1;
    draw_render_stats = 1;
    // Queues five messages, numbered 1 to 5, for the overlay to draw.
    for (int i = 0; i < 5; i++) console_messagef("Message line %d of the benchmark", i + 1);
    return true;
}

void print_summary() {
    if (median_ms >= 0) std::printf("hud 1280x720: %.3f ms\n", median_ms);
}

void project(int width, int height) {
    view_width = width;
    view_height = height;
    view_tan_half_height = 0.75f;
    // For 1280 x 720 this is 1.778 * 0.75, about 1.333, which keeps pixels square.
    view_tan_half_width = float(width) / height * 0.75f;
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // The tangents are scaled by the near distance 0.25, giving about ±0.333 across and ±0.1875 up
    // and down at the near plane.
    glFrustum(-0.25 * view_tan_half_width, 0.25 * view_tan_half_width, -0.25 * view_tan_half_height,
              0.25 * view_tan_half_height, 0.25, 5000);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

void BM_Hud1280x720(benchmark::State &state) {
    OffscreenFrame frame;
    // The race comes first because its set-up makes the window whose context the offscreen frame
    // needs.
    if (!hud_race_set_up() || !offscreen_frame_begin(&frame, 1280, 720)) {
        hud_race_tear_down();
        state.SkipWithError("the HUD's race or its frame could not be set up");
        return;
    }
    project(1280, 720);
    std::vector<double> times;
    for (auto _ : state) {
        glClearColor(0.45f, 0.62f, 0.82f, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // Completes the clear before the clock starts, so its cost is not charged to the HUD.
        glFinish();
        auto t0 = std::chrono::steady_clock::now();
        hud_draw(followed_slot);
        hud_draw_overlay(followed_slot);
        // Waits for the drawing to complete; without it the time could cover little more than
        // issuing the commands.
        glFinish();
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        times.push_back(s);
        state.SetIterationTime(s);
    }
    offscreen_frame_end(&frame);
    hud_race_tear_down();
    std::sort(times.begin(), times.end());
    // Sorting makes the middle element the median, so a few disturbed frames hardly move the
    // result: index 50 of 100 samples.
    median_ms = times.empty() ? -1 : 1000 * times[times.size() / 2];
    state.counters["median ms"] = median_ms;
    bench_summary_add(print_summary);
}

}  // namespace

// Manual time leaves the clear and its wait out of the reported figure.
BENCHMARK(BM_Hud1280x720)->Iterations(frames)->UseManualTime()->Unit(benchmark::kMillisecond);
