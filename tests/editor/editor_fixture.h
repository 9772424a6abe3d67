// An in-memory terrain with the editor set up on it, without a window or a
// track folder: heights of a rolling pattern, shading computed from them.
#pragma once

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "editor/editor.h"
#include "editor/gradients.h"
#include "engine/shared_state.h"
#include "world/ground_texture.h"
#include "world/lighting.h"
#include "world/terrain.h"
#include "world/track.h"

namespace editor_fixture {

inline float pattern(int x, int z) {
    return 3.0f * std::sin(float(x) * 0.3f) + 2.0f * std::cos(float(z) * 0.2f) + float(x) * 0.05f + 10.0f;
}

struct EditorTerrain {
    Terrain t;
    explicit EditorTerrain(int depth = 6, float cell = 2.0f) {
        terrain_reset(&t);
        t.depth = depth;
        t.side = 2 * (1 << depth) + 1;
        t.cell_size = cell;
        t.track_size = float(2 * (1 << depth)) * cell;
        size_t n = terrain_vertex_count(&t);
        t.heights = static_cast<float *>(calloc(n, sizeof(float)));
        t.shading = static_cast<uint8_t *>(calloc(n, 3));
        t.tilemap = static_cast<uint8_t *>(calloc(size_t(1) << (2 * depth), 1));
        t.tile_count = 1;
        t.min_height = 1e9f, t.max_height = -1e9f;
        for (int z = 0; z < t.side; z++)
            for (int x = 0; x < t.side; x++) {
                float h = pattern(x, z);
                t.heights[size_t(x) + size_t(t.side) * z] = h;
                t.min_height = std::fmin(t.min_height, h);
                t.max_height = std::fmax(t.max_height, h);
            }
        // A sun from the side, so slopes shade differently.
        const float sun[12] = {0.6f, 0.64f, 0.48f, 0.9f, 0.85f, 0.8f, 0.3f, 0.3f, 0.35f, 0, 0, 0};
        memcpy(sun_lighting, sun, sizeof sun);
        terrain_shading_recompute(&t, 0, 0, t.side - 1, t.side - 1);
        t.version = 1;
        track_dir[0] = 0;
        view_width = 1280;
        view_height = 720;
        pointer_x = view_width / 2;
        pointer_y = view_height / 2;
        editor_init(nullptr, &t);
        editor_zoom.value = 1;
        editor_strength.value = 8;
        editor_focus.value = 0.5;
        editor_radius.value = 64;
        editor_submode.index = submode_assign;
        editor_granularity.value = 0;
    }
    ~EditorTerrain() {
        editor_free();
        free(t.heights);
        free(t.shading);
        free(t.tilemap);
    }
    float &h(int x, int z) { return t.heights[size_t(x) + size_t(t.side) * z]; }
    std::vector<float> heights() const { return std::vector<float>(t.heights, t.heights + terrain_vertex_count(&t)); }
    std::vector<uint8_t> shading() const {
        return std::vector<uint8_t>(t.shading, t.shading + terrain_vertex_count(&t) * 3);
    }
    // Puts the pointer over a world point (to the nearest pixel).
    void point_at(float x, float z) {
        double span = double(t.track_size) / std::exp2(editor_zoom.value);
        pointer_x = int(std::lround((x - editor_state.view_x) / span * view_height)) + view_width / 2;
        pointer_y = int(std::lround((z - editor_state.view_z) / span * view_height)) + view_height / 2;
    }
    // A whole stroke through the key handler: press, ticks, release.
    void stroke(int ticks) {
        editor_handle_key(menu_keys[menu_key_cursor_left], 1);
        for (int i = 0; i < ticks; i++) editor_update();
        editor_handle_key(menu_keys[menu_key_cursor_left], 0);
    }
};

// The named keys as the main loop looks them up; the tests need only that
// they differ from each other and from the characters.
inline void set_menu_keys() {
    for (int i = 0; i < menu_key_count; i++) menu_keys[i] = 0x1100 + uint32_t(i);
}

}  // namespace editor_fixture
