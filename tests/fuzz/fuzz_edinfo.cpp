// The editor's "edinfo": every gradient the reader keeps must be one the
// paints can evaluate (two ends apart, two or more points in increasing
// distance, finite numbers), and evaluating it must give finite heights.
#include <cmath>
#include <cstring>

#include "editor/editor.h"
#include "editor/gradients.h"
#include "engine/stream.h"
#include "world/terrain.h"
#include "fuzz/fuzz_checks.h"
#include "fuzz/fuzz_support.h"

// Runs after a read, on whatever list the editor then holds. It overwrites the selection as it
// goes and leaves it on the last gradient, so the selection the reader left has to be checked
// first.
static void check_gradients() {
    const GrowArray &list = editor_state.gradients;
    int selected = editor_state.selected_gradient;
    // With an empty list only -1 passes.
    fuzz_require(selected == -1 || (selected >= 0 && size_t(selected) < list.count), "a selection past the list");
    fuzz_require(list.count <= gradient_count_max, "more gradients than the limit");
    for (size_t i = 0; i < list.count; i++) {
        const HeightGradient *g = grow_array_at<HeightGradient>(&list, i);
        fuzz_require(g->points.count == g->types.count, "points and types of different lengths");
        fuzz_require(g->points.count >= 2, "a gradient with fewer than two points");
        // A NaN in either end fails here too, since no comparison with NaN is true.
        fuzz_require(std::hypot(g->bx - g->ax, g->bz - g->az) > 0, "a gradient of no length");
        const ProfilePoint *p = static_cast<const ProfilePoint *>(g->points.items);
        const uint8_t *t = static_cast<const uint8_t *>(g->types.items);
        for (size_t k = 0; k < g->points.count; k++) {
            fuzz_require(std::isfinite(p[k].distance) && std::isfinite(p[k].height), "a number that is not finite");
            fuzz_require(t[k] <= segment_curve, "a segment type out of range");
            if (k) fuzz_require(p[k].distance > p[k - 1].distance, "distances not increasing");
        }
        // The evaluators take only a position and work on the selected gradient, so each one is
        // selected before it is sampled.
        editor_state.selected_gradient = int(i);
        float last = p[g->points.count - 1].distance;
        for (int s = -2; s <= 18; s++) {
            // Steps of a sixteenth run an eighth past both ends: for points from 0 to 16, d goes
            // from -2 to 18.
            float d = p[0].distance + (last - p[0].distance) * float(s) / 16;
            fuzz_require(std::isfinite(gradient_profile_eval(d)), "a profile height that is not finite");
        }
        fuzz_require(std::isfinite(gradient_linear_eval(g->bx, g->bz)), "a linear height that is not finite");
        fuzz_require(std::isfinite(gradient_radial_eval(2 * g->ax - g->bx, g->az + 1)), "a radial height that is not finite");
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Terrain terrain;
    // Static storage starts zeroed, so null heights mark the first input; the terrain and its
    // arrays then serve every later one.
    if (!terrain.heights) {
        terrain_reset(&terrain);
        terrain.depth = 6;
        terrain.side = 129;
        terrain.cell_size = 2;
        // 129 vertices a side make 128 cells of 2 units, hence 256.
        terrain.track_size = 256;
        terrain.heights = static_cast<float *>(calloc(terrain_vertex_count(&terrain), sizeof(float)));
        terrain.shading = static_cast<uint8_t *>(calloc(terrain_vertex_count(&terrain), 3));
        editor_init(nullptr, &terrain);
    }
    fuzz_write_data_file("track/edinfo", data, size);
    if (Stream *s = stream_new("@track/edinfo", "rb")) {
        // Editor state outlives an input, so the last one's gradients must go before this read.
        gradient_free_all();
        edinfo_read(s);
        stream_delete(s);
        check_gradients();
    }
    return 0;
}
