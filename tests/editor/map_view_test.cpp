// The editor view of the generated track, drawn off screen: pictures of the
// map and the panel go to build/artefacts for a person to look at.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "editor/gradients.h"
#include "editor/map_view.h"
#include "engine/font.h"
#include "engine/shared_state.h"
#include "support/gl_fixture.h"
#include "support/offscreen_frame.h"
#include "world/terrain.h"
#include "world/track.h"
#include "world/view.h"
#include "world/world_fixture.h"

using namespace world_fixture;

namespace {

Terrain track_record;
const int shot_width = 1280, shot_height = 720;

class EditorView : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        track_terrain = &track_record;
        saved_mode = editor_mode;
        editor_mode = 1;
        editor_attach();
        track_data_begin();
        fresh_folders(true);
        if (!font_main.texture) fonts_init();
        snprintf(track_dir, track_dir_size, "%s", "rabbithill");
        ASSERT_EQ(track_load(), 1);
        for (int i = 0; i < menu_key_count; i++)
            if (!menu_keys[i]) menu_keys[i] = 0x1100 + uint32_t(i);
        ASSERT_TRUE(offscreen_frame_begin(&frame, shot_width, shot_height));
        view_width = shot_width;
        view_height = shot_height;
        view_set_projection(shot_width, shot_height);
        editor_zoom.value = 1;
        editor_radius.value = 64;
        editor_focus.value = 0.5;
    }
    void TearDown() override {
        offscreen_frame_end(&frame);
        track_unload();
        track_data_end();
        editor_mode = saved_mode;
        editor_attach();
    }
    // Draws until the ground textures under the view are all rendered, then
    // the frame that is kept.
    std::vector<unsigned char> shot(const char *name) {
        for (int i = 0; i < 160; i++) {
            editor_draw();
            offscreen_frame_bind(&frame);
        }
        editor_draw();
        std::vector<unsigned char> rgb = offscreen_frame_read(&frame);
        EXPECT_FALSE(artefact_write_png(name, rgb, shot_width, shot_height).empty()) << name;
        return rgb;
    }
    // Mean brightness of a window rectangle (y downward).
    float brightness(const std::vector<unsigned char> &rgb, int x0, int y0, int x1, int y1) {
        double sum = 0;
        int n = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++, n++) {
                const unsigned char *p = &rgb[(size_t(shot_height - 1 - y) * shot_width + x) * 3];
                sum += (p[0] + p[1] + p[2]) / 3.0;
            }
        return float(sum / n);
    }
    OffscreenFrame frame;
    int saved_mode = 0;
};

}  // namespace

TEST_F(EditorView, MapAndPanelOfTheRaiseTool) {
    pointer_x = 800, pointer_y = 300;
    std::vector<unsigned char> rgb = shot("editor_map_raise.png");
    float unit = shot_height / 64.0f;
    // The panel's rows: the tool buttons from the top, each 1.5 units apart.
    const UiRect &raise = editor_tool_buttons[tool_raise].rect;
    EXPECT_NEAR(raise.x0, 0.5f * unit, 2);
    EXPECT_NEAR(raise.y0, 0.5f * unit, 2);
    EXPECT_NEAR(editor_tool_buttons[tool_lower].rect.y0 - raise.y0, 1.5f * unit, 2);
    EXPECT_NEAR(raise.x1 - raise.x0, 20 * unit, 2);
    // Widgets of other tools are not there to be hit.
    EXPECT_EQ(editor_tile.rect.x0, -1);
    EXPECT_EQ(editor_new_gradient_button.rect.x0, -1);
    EXPECT_GE(editor_radius.rect.x0, 0);
    // The background between and below the widgets is the panel's own item.
    pointer_x = 5, pointer_y = shot_height - 5;
    EXPECT_EQ(ui_widget_under_mouse(editor_panel_rects), int(item_dummy));
    pointer_x = int(10 * unit), pointer_y = raise.y0 + 3;
    EXPECT_EQ(ui_widget_under_mouse(editor_panel_rects), int(tool_raise));
    // The map shows ground, not the clear colour, and the panel darkens it.
    float map = brightness(rgb, 600, 100, 1200, 600);
    EXPECT_GT(map, 40);
    EXPECT_GT(brightness(rgb, 10 * int(unit) + 300, 600, 10 * int(unit) + 340, 700),
              brightness(rgb, int(2 * unit), 660, int(2 * unit) + 40, 700))
        << "the panel's background is darker than the map beside it";
}

TEST_F(EditorView, GatesGradientsAndTiles) {
    editor_set_tool(tool_timing_gate);
    editor_state.selected_gate = 0;
    editor_zoom.value = 0.5;
    shot("editor_map_gates.png");
    editor_set_tool(tool_gradient_edit);
    editor_zoom.value = 2;
    gradient_new();
    HeightGradient *g = gradient_selected();
    ProfilePoint mid = {20, 6};
    grow_array_append(&g->points, &mid);
    uint8_t curve = segment_curve;
    grow_array_append(&g->types, &curve);
    ProfilePoint *p = static_cast<ProfilePoint *>(g->points.items);
    std::swap(p[1], p[2]);
    static_cast<uint8_t *>(g->types.items)[0] = segment_curve;
    editor_state.selected_point = 1;
    pointer_x = 700, pointer_y = 400;
    shot("editor_map_gradient.png");
    EXPECT_GE(editor_segment_type.rect.x0, 0);
    editor_set_tool(tool_tilemap_edit);
    shot("editor_map_tiles.png");
    EXPECT_GE(editor_tile.rect.x0, 0);
    EXPECT_EQ(editor_segment_type.rect.x0, -1);

    // The start track's ruts, marked near the pointer.
    ASSERT_GT(track_terrain->decals.count, 0u);
    const Decal *d = grow_array_at<Decal>(&track_terrain->decals, 3);
    editor_set_tool(tool_decals);
    editor_state.selected_decal = 3;
    editor_zoom.value = 3;
    editor_state.view_x = d->x, editor_state.view_z = d->z;
    pointer_x = shot_width / 2 + 40, pointer_y = shot_height / 2;
    shot("editor_map_decals.png");
    EXPECT_GE(editor_orientation.rect.x0, 0);
}

// At Zoom 0 the window's height is the track; each step of 1 halves it, and
// the pick radius never falls below a foot.
TEST_F(EditorView, ViewArithmetic) {
    float size = track_terrain->track_size;
    for (double zoom : {0.0, 1.0, 3.0}) {
        editor_zoom.value = zoom;
        float x0, z0, x1, z1;
        editor_screen_to_world(shot_width / 2, 0, &x0, &z0);
        editor_screen_to_world(shot_width / 2, shot_height, &x1, &z1);
        EXPECT_NEAR(z1 - z0, size / std::exp2(zoom), 1e-2) << zoom;
        EXPECT_NEAR(editor_units_per_pixel() * shot_height, size / std::exp2(zoom), 1e-2);
    }
    editor_zoom.value = 8;
    EXPECT_EQ(editor_pick_radius(), 1.0f);
}
