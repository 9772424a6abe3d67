// One stroke of the editor's largest brush on a depth-9 terrain (1025 x 1025
// vertices) in a 1280 x 720 window: the press, one pass of Smooth (the
// costliest brush) at the largest Radius (128 pixels) and Strength (16) in the
// view the editor opens with (Zoom 1, half the track in the window's height),
// the release with its commit, and the rebuild of the ground's low-detail
// textures the new shading needs. A track maker's frame must keep its rate
// while he paints. The same stroke with the whole track in view (Zoom 0,
// four times the ground) is timed beside it. Then one pass of Smooth and one
// of Smudge at the largest Strength the keys reach (the track's size) on a
// terrain the size of the start track, in the editor's opening view.
#include <benchmark/benchmark.h>

#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_main.h"
#include "editor/editor.h"
#include "engine/shared_state.h"
#include "support/gl_fixture.h"
#include "world/ground_texture.h"
#include "world/lighting.h"
#include "world/terrain.h"
#include "world/track.h"

namespace {

double median_ms = -1;
double ring_mib = 0;
double wide_median_ms = -1;
double strongest_smooth_ms = -1, strongest_smudge_ms = -1;

void print_summary() {
    if (median_ms >= 0) std::printf("brush stroke depth 9: %.2f ms, undo ring %.1f MiB\n", median_ms, ring_mib);
    if (wide_median_ms >= 0) std::printf("brush stroke, whole track in view: %.2f ms\n", wide_median_ms);
    double strongest = std::max(strongest_smooth_ms, strongest_smudge_ms);
    if (strongest >= 0) std::printf("brush pass at the largest strength: %.2f ms\n", strongest);
}

struct DeepTerrain {
    Terrain t;
    explicit DeepTerrain(int depth = 9) {
        terrain_reset(&t);
        t.depth = depth;
        t.side = 2 * (1 << depth) + 1;
        t.cell_size = 2;
        t.track_size = float(4 << depth);
        size_t n = terrain_vertex_count(&t);
        t.heights = static_cast<float *>(calloc(n, sizeof(float)));
        t.shading = static_cast<uint8_t *>(calloc(n, 3));
        t.tilemap = static_cast<uint8_t *>(calloc(size_t(1) << (2 * depth), 1));
        t.tile_count = 1;
        for (int z = 0; z < t.side; z++)
            for (int x = 0; x < t.side; x++)
                t.heights[size_t(x) + size_t(t.side) * z] =
                    20 + 6 * std::sin(float(x) * 0.05f) * std::cos(float(z) * 0.03f) + float(x % 7) * 0.1f;
        const float sun[12] = {0.6f, 0.64f, 0.48f, 0.9f, 0.85f, 0.8f, 0.3f, 0.3f, 0.35f, 0, 0, 0};
        std::copy(sun, sun + 12, sun_lighting);
        // The shading a stroke starts from does not change its cost: left dark.
        ground_textures_build_low_detail(&t);
        t.version = 1;
    }
    ~DeepTerrain() {
        glDeleteTextures(t.low_detail_count * t.low_detail_count, t.low_detail_textures);
        free(t.low_detail_textures);
        free(t.low_detail_dirty);
        free(t.scratch_image);
        free(t.heights);
        free(t.shading);
        free(t.tilemap);
    }
};

double one_stroke(DeepTerrain &deep, float x, float z) {
    double span = deep.t.track_size / std::exp2(editor_zoom.value);
    pointer_x = int(std::lround((x - editor_state.view_x) / span * view_height)) + view_width / 2;
    pointer_y = int(std::lround((z - editor_state.view_z) / span * view_height)) + view_height / 2;
    auto t0 = std::chrono::steady_clock::now();
    editor_handle_key(menu_keys[menu_key_cursor_left], 1);
    editor_update();
    editor_handle_key(menu_keys[menu_key_cursor_left], 0);
    terrain_shading_upload(&deep.t, 0);
    glFinish();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A window to draw in, keys the editor can tell apart, and the view the
// editor opens on.
bool editor_bench_window(benchmark::State &state) {
    if (!gl_fixture_window()) {
        state.SkipWithError("no OpenGL window");
        return false;
    }
    for (int i = 0; i < menu_key_count; i++)
        if (!menu_keys[i]) menu_keys[i] = 0x1100 + uint32_t(i);
    view_width = 1280;
    view_height = 720;
    track_dir[0] = 0;
    return true;
}

void run(benchmark::State &state, int tool, double zoom, double *result) {
    if (!editor_bench_window(state)) return;
    DeepTerrain deep;
    editor_init(nullptr, &deep.t);
    editor_state.tool = tool;
    editor_zoom.value = zoom;
    editor_radius.value = editor_radius.maximum;
    editor_strength.value = editor_strength.maximum;
    editor_focus.value = 0.5;
    editor_submode.index = submode_assign;
    std::vector<double> times;
    int i = 0;
    for (auto _ : state) {
        // Strokes about the field, away from its edges, so each brush is whole.
        float x = 500 + float((i * 137) % 1000), z = 500 + float((i * 251) % 1000);
        double s = one_stroke(deep, x, z);
        times.push_back(s);
        state.SetIterationTime(s);
        i++;
    }
    double mib = double(editor_undo_memory_bytes()) / (1 << 20);
    if (result == &median_ms) ring_mib = mib;
    editor_free();
    std::sort(times.begin(), times.end());
    *result = times.empty() ? -1 : 1000 * times[times.size() / 2];
    state.counters["median ms"] = *result;
    state.counters["undo ring MiB"] = mib;
}

void BM_EditorSmoothStrokeDepth9(benchmark::State &state) {
    run(state, tool_smooth, 1, &median_ms);
    bench_summary_add(print_summary);
}

void BM_EditorSmoothStrokeDepth9WholeTrackInView(benchmark::State &state) {
    run(state, tool_smooth, 0, &wide_median_ms);
    bench_summary_add(print_summary);
}

// One pass of a held brush (the tick after the press) with Strength raised by
// "]" to the track's size, Radius and Zoom as the editor opens: the pass that
// repeats every quarter second while the button is held.
void strongest_pass(benchmark::State &state, int tool, double *result) {
    if (!editor_bench_window(state)) return;
    DeepTerrain start_track(8);
    Terrain &t = start_track.t;
    editor_init(nullptr, &t);
    editor_state.tool = tool;
    editor_zoom.value = 1;
    editor_radius.value = 64;
    editor_focus.value = 0.5;
    editor_strength.value = t.track_size;
    editor_submode.index = submode_assign;
    std::vector<double> times;
    int i = 0;
    for (auto _ : state) {
        float x = 300 + float((i * 137) % 400), z = 300 + float((i * 251) % 400);
        double span = t.track_size / std::exp2(editor_zoom.value);
        pointer_x = int(std::lround((x - editor_state.view_x) / span * view_height)) + view_width / 2;
        pointer_y = int(std::lround((z - editor_state.view_z) / span * view_height)) + view_height / 2;
        editor_handle_key(menu_keys[menu_key_cursor_left], 1);
        // Smudge moves nothing until the pointer has left its anchor.
        pointer_x += 20;
        auto t0 = std::chrono::steady_clock::now();
        editor_update();
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        editor_handle_key(menu_keys[menu_key_cursor_left], 0);
        times.push_back(s);
        state.SetIterationTime(s);
        i++;
    }
    editor_free();
    std::sort(times.begin(), times.end());
    *result = times.empty() ? -1 : 1000 * times[times.size() / 2];
    state.counters["median ms"] = *result;
    bench_summary_add(print_summary);
}

void BM_EditorSmoothPassLargestStrength(benchmark::State &state) {
    strongest_pass(state, tool_smooth, &strongest_smooth_ms);
}

void BM_EditorSmudgePassLargestStrength(benchmark::State &state) {
    strongest_pass(state, tool_smudge, &strongest_smudge_ms);
}

}  // namespace

BENCHMARK(BM_EditorSmoothStrokeDepth9)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditorSmoothStrokeDepth9WholeTrackInView)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditorSmoothPassLargestStrength)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditorSmudgePassLargestStrength)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
