#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "editor/brushes.h"
#include "editor/editor.h"
#include "editor_fixture.h"
#include "world/terrain.h"

using editor_fixture::EditorTerrain;

namespace {

float falloff(float d, float outer, float inner) {
    if (d < inner) return 1;
    float u = (d - inner) / (outer - inner);
    return 1 - 3 * u * u + 2 * u * u * u;
}

// The plain mean of Smooth's disc, summed afresh for every vertex.
float plain_disc_mean(const std::vector<float> &heights, int side, int x, int z, float strength) {
    int k = int(std::floor(strength + 0.5f));
    k = k < 1 ? 1 : (k > 1024 ? 1024 : k);
    double sum = 0;
    int count = 0;
    for (int dz = -(k - 1); dz <= k - 1; dz++) {
        int adz = dz < 0 ? -dz : dz;
        int half = int(std::floor(std::sqrt(double(k) * k - double(adz) * adz) + 0.5));
        for (int dx = -half; dx <= half; dx++) {
            int xi = std::min(std::max(x + dx, 0), side - 1), zi = std::min(std::max(z + dz, 0), side - 1);
            sum += heights[size_t(xi) + size_t(side) * zi];
            count++;
        }
    }
    return float(sum / count);
}

}  // namespace

// Each brush changes the vertices within its outer radius, and no others, to
// the committed height moved toward its target by the fall-off weight.
TEST(EditorBrush, EachBrushChangesWhatItShould) {
    editor_fixture::set_menu_keys();
    struct Case {
        const char *what;
        int tool;
        float strength;
        int submode;
        float cx, cz, outer, inner;
    };
    const Case cases[] = {
        {"raise inside the field", tool_raise, 8, submode_assign, 61.3f, 70.7f, 13.1f, 6.55f},
        {"lower with a hard edge", tool_lower, 2.5f, submode_assign, 100.2f, 40.9f, 9.3f, 9.3f},
        {"raise with no flat centre", tool_raise, 1, submode_assign, 30.4f, 200.6f, 11.7f, 0},
        {"raise only keeps lower from digging", tool_lower, 4, submode_raise_only, 80.1f, 80.3f, 10.2f, 5},
        {"lower only lets lower dig", tool_lower, 4, submode_lower_only, 80.1f, 80.3f, 10.2f, 5},
        {"raise past the grid's corner", tool_raise, 3, submode_assign, 1.1f, 0.7f, 15.3f, 4},
        {"smooth over a wide disc", tool_smooth, 6, submode_assign, 150.3f, 120.6f, 14.2f, 7},
        {"smooth at the far edge", tool_smooth, 3, submode_assign, 255.5f, 130.2f, 10.4f, 3},
        {"smooth below one half", tool_smooth, 0.25f, submode_assign, 90.3f, 60.2f, 8.2f, 4},
        {"smooth wider than half the field", tool_smooth, 90, submode_assign, 20.3f, 240.6f, 12.2f, 6},
        {"smooth wider than the whole field", tool_smooth, 300, submode_assign, 128.4f, 3.1f, 10.2f, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EditorTerrain et;
        std::vector<float> before = et.heights();
        editor_state.tool = c.tool;
        editor_strength.value = c.strength;
        editor_submode.index = c.submode;
        editor_brush_apply(c.cx, c.cz, c.outer, c.inner);
        int side = et.t.side, changed = 0;
        for (int z = 0; z < side; z++) {
            for (int x = 0; x < side; x++) {
                float h = before[size_t(x) + size_t(side) * z];
                float px = float(x) * et.t.cell_size, pz = float(z) * et.t.cell_size;
                float d = std::sqrt((px - c.cx) * (px - c.cx) + (pz - c.cz) * (pz - c.cz));
                float want = h;
                if (d < c.outer) {
                    float v = c.tool == tool_raise   ? h + c.strength
                              : c.tool == tool_lower ? h - c.strength
                                                     : plain_disc_mean(before, side, x, z, c.strength);
                    want = h + (v - h) * falloff(d, c.outer, c.inner);
                    if (c.submode == submode_raise_only && want < h) want = h;
                    if (c.submode == submode_lower_only && want > h) want = h;
                }
                float got = et.h(x, z);
                ASSERT_NEAR(got, want, 1e-4f) << x << ", " << z;
                if (d >= c.outer) {
                    ASSERT_EQ(got, h) << "outside the brush " << x << ", " << z;
                }
                changed += got != h;
            }
        }
        if (c.submode == submode_raise_only)
            EXPECT_EQ(changed, 0);
        else
            EXPECT_GT(changed, 10);
        EXPECT_STREQ(editor_state.status, "Update needed!");
        EXPECT_EQ(editor_state.pending, 1);
    }
}

// A stroke held at one place has the effect of one pass; the next stroke
// starts from the committed result and adds the same again.
TEST(EditorBrush, HeldStillTheBrushRisesOnceAStroke) {
    editor_fixture::set_menu_keys();
    EditorTerrain et;
    float h0 = et.h(64, 64);
    et.point_at(128, 128);
    editor_state.tool = tool_raise;
    et.stroke(200);
    EXPECT_FLOAT_EQ(et.h(64, 64), h0 + 8);
    EXPECT_EQ(editor_state.pending, 0);
    EXPECT_STREQ(editor_state.status, "OK");
    et.stroke(40);
    EXPECT_FLOAT_EQ(et.h(64, 64), h0 + 16);
    EXPECT_EQ(et.t.modified, 1);
}

// The brushes run on the first tick after the press and then every 32nd.
TEST(EditorBrush, PassesRunEvery32ndTick) {
    editor_fixture::set_menu_keys();
    EditorTerrain et;
    et.point_at(100, 100);
    editor_state.tool = tool_raise;
    int version = et.t.version;
    editor_handle_key(menu_keys[menu_key_cursor_left], 1);
    editor_update();
    EXPECT_EQ(et.t.version, version + 1);
    for (int i = 1; i < 32; i++) editor_update();
    EXPECT_EQ(et.t.version, version + 1);
    editor_update();
    EXPECT_EQ(et.t.version, version + 2);
    editor_handle_key(menu_keys[menu_key_cursor_left], 0);
}

TEST(EditorBrush, SmudgeNeedsMovementAndStrength) {
    editor_fixture::set_menu_keys();
    EditorTerrain et;
    std::vector<float> before = et.heights();
    editor_state.tool = tool_smudge;
    et.point_at(120, 120);
    et.stroke(100);  // never moved
    EXPECT_EQ(et.heights(), before);

    editor_strength.value = 0;
    editor_handle_key(menu_keys[menu_key_cursor_left], 1);
    et.point_at(130, 120);
    for (int i = 0; i < 40; i++) editor_update();
    editor_handle_key(menu_keys[menu_key_cursor_left], 0);
    EXPECT_EQ(et.heights(), before);

    // Dragged along +x with Strength 4, a vertex takes the mean of the ground
    // behind it: samples every half cell for four cells back toward the anchor.
    editor_strength.value = 4;
    editor_radius.value = 64;
    editor_focus.value = 1;
    et.point_at(120, 120);
    editor_handle_key(menu_keys[menu_key_cursor_left], 1);
    et.point_at(140, 120);
    editor_update();
    editor_handle_key(menu_keys[menu_key_cursor_left], 0);
    float wx, wz;
    editor_pointer_world(&wx, &wz);
    int x = int(wx / 2), z = int(wz / 2);
    double sum = 0;
    for (int i = 0; i < 8; i++) {
        float sx = float(x) * 2 - float(i) * 1.0f;
        // Between two vertices of a row the ground is the straight line.
        int lo = int(std::floor(sx / 2));
        float f = sx / 2 - float(lo);
        sum += before[size_t(lo) + size_t(et.t.side) * z] * (1 - f) + before[size_t(lo + 1) + size_t(et.t.side) * z] * f;
    }
    EXPECT_NEAR(et.h(x, z), float(sum / 8), 1e-4);
}

// A Strength past 32 cells keeps Smudge's trail as long, sampled at 64 points
// spread evenly from its first sample to its last, so that a pass costs the
// same at any Strength.
TEST(EditorBrush, SmudgeFarBehindSamplesTheWholeTrailEvenly) {
    editor_fixture::set_menu_keys();
    EditorTerrain et(7);
    std::vector<float> before = et.heights();
    editor_state.tool = tool_smudge;
    editor_strength.value = 60;  // 120 samples half a cell apart
    editor_radius.value = 64;
    editor_focus.value = 1;
    et.point_at(400, 200);
    editor_handle_key(menu_keys[menu_key_cursor_left], 1);
    et.point_at(420, 200);
    editor_update();
    editor_handle_key(menu_keys[menu_key_cursor_left], 0);
    float wx, wz;
    editor_pointer_world(&wx, &wz);
    int x = int(wx / 2), z = int(wz / 2);
    const float step = 119 * 1.0f / 63;  // feet: 119 half cells over 63 gaps
    double sum = 0;
    for (int i = 0; i < 64; i++) {
        float sx = float(x) * 2 - float(i) * step;
        int lo = int(std::floor(sx / 2));
        float f = sx / 2 - float(lo);
        sum += before[size_t(lo) + size_t(et.t.side) * z] * (1 - f) + before[size_t(lo + 1) + size_t(et.t.side) * z] * f;
    }
    EXPECT_NEAR(et.h(x, z), float(sum / 64), 1e-3);
}

// Snap lays the coarse cell under the pointer onto the two triangles through
// its corners; a Strength no wider than a cell leaves everything.
TEST(EditorBrush, SnapFlattensTheCoarseCell) {
    editor_fixture::set_menu_keys();
    EditorTerrain et;
    std::vector<float> before = et.heights();
    editor_state.tool = tool_snap;
    editor_strength.value = 2;  // the cell size
    et.point_at(101, 77);
    et.stroke(50);
    EXPECT_EQ(et.heights(), before);

    editor_strength.value = 7;  // 8 feet: cells of 4 x 4 vertices
    et.stroke(20);
    float wx, wz;
    editor_pointer_world(&wx, &wz);
    int x0 = int(wx / 2) & ~3, z0 = int(wz / 2) & ~3;
    int side = et.t.side;
    auto at = [&](int x, int z) { return before[size_t(x) + size_t(side) * z]; };
    bool odd = (((x0 / 4) ^ (z0 / 4)) & 1) != 0;
    for (int z = z0; z <= z0 + 4; z++) {
        for (int x = x0; x <= x0 + 4; x++) {
            float fu = float(x - x0) / 4, fv = float(z - z0) / 4;
            float s = odd ? fu : 1 - fu;
            float want;
            if (s + fv <= 1) {
                float h0 = at(odd ? x0 : x0 + 4, z0), h1 = at(odd ? x0 + 4 : x0, z0), h2 = at(odd ? x0 : x0 + 4, z0 + 4);
                want = h0 + s * (h1 - h0) + fv * (h2 - h0);
            } else {
                float h0 = at(odd ? x0 + 4 : x0, z0 + 4), h1 = at(odd ? x0 : x0 + 4, z0 + 4),
                      h2 = at(odd ? x0 + 4 : x0, z0);
                want = h0 + (1 - s) * (h1 - h0) + (1 - fv) * (h2 - h0);
            }
            EXPECT_NEAR(et.h(x, z), want, 1e-4) << x << ", " << z;
        }
    }
    // Outside the cell nothing moved.
    EXPECT_EQ(et.h(x0 - 1, z0), at(x0 - 1, z0));
    EXPECT_EQ(et.h(x0 + 5, z0 + 2), at(x0 + 5, z0 + 2));
}

TEST(EditorBrush, LockedTerrainKeepsItsHeights) {
    editor_fixture::set_menu_keys();
    EditorTerrain et;
    et.t.locked = 1;
    std::vector<float> before = et.heights();
    for (int tool : {int(tool_raise), int(tool_smooth), int(tool_snap)}) {
        editor_state.tool = tool;
        et.point_at(100, 100);
        editor_handle_key(menu_keys[menu_key_cursor_left], 1);
        editor_update();
        EXPECT_STREQ(editor_state.status, "Update needed!");
        editor_handle_key(menu_keys[menu_key_cursor_left], 0);
    }
    EXPECT_EQ(et.heights(), before);
    EXPECT_EQ(et.t.modified, 0);
}

// The editor reshades only around its edits; what it leaves must be what a
// shading of the whole field from the new heights gives.
TEST(EditorBrush, ShadingAfterAStrokeEqualsAFullRecomputation) {
    editor_fixture::set_menu_keys();
    for (int tool : {int(tool_raise), int(tool_smooth), int(tool_snap), int(tool_lower)}) {
        SCOPED_TRACE(tool);
        EditorTerrain et;
        std::vector<uint8_t> original = et.shading();
        editor_state.tool = tool;
        editor_strength.value = 6;
        editor_radius.value = 40;
        et.point_at(77.7f, 190.1f);
        editor_handle_key(menu_keys[menu_key_cursor_left], 1);
        for (int i = 0; i < 20; i++) editor_update();
        et.point_at(90.2f, 170.4f);
        for (int i = 0; i < 40; i++) editor_update();
        et.point_at(0.5f, 3.0f);  // the corner of the field
        for (int i = 0; i < 40; i++) editor_update();
        editor_handle_key(menu_keys[menu_key_cursor_left], 0);
        std::vector<uint8_t> incremental = et.shading();
        terrain_shading_recompute(&et.t, 0, 0, et.t.side - 1, et.t.side - 1);
        EXPECT_EQ(incremental, et.shading());
        EXPECT_NE(incremental, original) << "the stroke changed the shading";
    }
}
