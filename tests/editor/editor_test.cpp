/*
 * Sends key codes to editor_handle_key and reads the shared editor_state afterwards to check undo,
 * the key table, panning and the attaching of the hooks. Undo and key tests first fill the menu
 * keys and then build an EditorTerrain, whose pointer and stroke helpers edit its terrain.
 * Surfaces copied after each stroke are the expected results of stepping back. The undo budget,
 * the widget rectangle and the editor mode are globals that outlive a test, so the tests that
 * change them reset them at their end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "editor/editor.h"
#include "editor/gradients.h"
#include "editor_fixture.h"
#include "world/terrain.h"
#include "world/track.h"

using editor_fixture::EditorTerrain;

namespace {

const InputCode backspace = 8;

// Sets the tool directly instead of by its key, so no tool switch commits anything in between; the
// pointer has to be in place before the stroke starts.
void raise_stroke_at(EditorTerrain &et, float x, float z) {
    editor_state.tool = tool_raise;
    et.point_at(x, z);
    et.stroke(3);
}

}  // namespace

TEST(EditorUndo, RightAfterLoadingThereIsNothingToUndo) {
    editor_fixture::set_menu_keys();
    EditorTerrain et;
    // The loaded surface takes up a level itself, so the possible undos are the count minus one,
    // here zero.
    EXPECT_EQ(editor_state.undo_count, 1);
    EXPECT_STREQ(editor_state.status, "OK");
    EXPECT_EQ(editor_handle_key(backspace, 1), 1);
    EXPECT_STREQ(editor_state.status, "No more undo levels!");
}

// Eight strokes fill the ring: seven undo, each back to the surface before
// its stroke byte for byte, and the load state has been pushed out.
TEST(EditorUndo, EightStrokesUndoSevenTimesByteForByte) {
    editor_fixture::set_menu_keys();
    EditorTerrain et;
    // Index i holds the surface after i strokes; index 0 is the surface as loaded.
    std::vector<std::vector<float>> surfaces = {et.heights()};
    std::vector<std::vector<uint8_t>> shadings = {et.shading()};
    for (int i = 0; i < 8; i++) {
        raise_stroke_at(et, 40.0f + 20 * i, 60.0f + 15 * i);
        surfaces.push_back(et.heights());
        shadings.push_back(et.shading());
        // The count runs from 2 up to 8 at the seventh stroke (i = 6); the eighth leaves it at 8.
        EXPECT_EQ(editor_state.undo_count, i + 2 < 8 ? i + 2 : 8);
    }
    // The live surface is now surfaces[8], so the first undo must give surfaces[7] and the seventh
    // surfaces[1].
    for (int i = 7; i >= 1; i--) {
        editor_handle_key(backspace, 1);
        EXPECT_STREQ(editor_state.status, "Undo!");
        ASSERT_EQ(memcmp(et.t.heights, surfaces[i].data(), surfaces[i].size() * sizeof(float)), 0) << i;
        ASSERT_EQ(et.shading(), shadings[i]) << i;
        // The committed copy has to step back together with the live heights, so that both agree
        // after each undo.
        EXPECT_EQ(memcmp(editor_state.committed_heights, surfaces[i].data(), surfaces[i].size() * sizeof(float)), 0);
    }
    editor_handle_key(backspace, 1);
    EXPECT_STREQ(editor_state.status, "No more undo levels!");
    EXPECT_EQ(et.heights(), surfaces[1]) << "the surface after the first of the eight strokes";

    // A new stroke after undoing goes on from there.
    raise_stroke_at(et, 200, 200);
    editor_handle_key(backspace, 1);
    EXPECT_EQ(et.heights(), surfaces[1]);
}

// The ninth edit drops the oldest level; the ring never holds more than eight.
TEST(EditorUndo, NinthEditDropsTheOldest) {
    editor_fixture::set_menu_keys();
    EditorTerrain et;
    std::vector<std::vector<float>> surfaces = {et.heights()};
    for (int i = 0; i < 9; i++) {
        raise_stroke_at(et, 30.0f + 22 * i, 50.0f + 17 * i);
        surfaces.push_back(et.heights());
    }
    EXPECT_EQ(editor_state.undo_count, 8);
    for (int i = 0; i < 7; i++) editor_handle_key(backspace, 1);
    // The eight levels hold the surfaces after strokes 2 to 9, so seven undos from surfaces[9] end
    // at surfaces[2].
    EXPECT_EQ(et.heights(), surfaces[2]);
    editor_handle_key(backspace, 1);
    EXPECT_STREQ(editor_state.status, "No more undo levels!");
    EXPECT_EQ(et.heights(), surfaces[2]);
}

// A level keeps only what its edit changed, and the ring as a whole never
// holds more than its budget: the oldest levels go first.
TEST(EditorUndo, MemoryIsBoundedWhateverTheEdits) {
    editor_fixture::set_menu_keys();
    EditorTerrain et;
    // Seven bytes per vertex, four of them the float height.
    size_t surface = terrain_vertex_count(&et.t) * 7;
    EXPECT_EQ(editor_undo_memory_bytes(), surface) << "a fresh ring holds only the committed copies";
    editor_radius.value = 8;
    raise_stroke_at(et, 100, 100);
    // Counts the bytes of the levels alone, without the committed copies that
    // editor_undo_memory_bytes includes.
    size_t one = editor_state.undo_bytes;
    EXPECT_GT(one, 0u);
    EXPECT_LT(one, surface / 20) << "a small stroke keeps a small rectangle";

    // Nothing but EXPECT checks follows up to the restore, so a failing one cannot return early
    // and leave the small budget to later tests.
    size_t saved = editor_undo_budget_bytes;
    // Room for about three such strokes, so the bytes limit the ring before its eight levels do.
    // With the state they lead back to, that makes at most four levels.
    editor_undo_budget_bytes = one * 3;
    for (int i = 0; i < 6; i++) {
        raise_stroke_at(et, 40.0f + 25 * i, 180);
        EXPECT_LE(editor_state.undo_bytes, editor_undo_budget_bytes);
    }
    EXPECT_LE(editor_state.undo_count, 4);
    int levels = editor_state.undo_count;
    int undone = 0;
    // The break skips the increment, so undone counts successful undos only; the bound of 8 ends
    // the loop even if the status never changes.
    for (; undone < 8; undone++) {
        editor_handle_key(backspace, 1);
        if (strcmp(editor_state.status, "Undo!") != 0) break;
    }
    EXPECT_EQ(undone, levels - 1) << "every level kept can be undone";
    EXPECT_GE(undone, 1);
    editor_undo_budget_bytes = saved;
}

// Gradient paints stay pending until something commits; Backspace commits
// them first and then steps back past them.
TEST(EditorUndo, GradientPaintIsUndoneByOneBackspace) {
    editor_fixture::set_menu_keys();
    EditorTerrain et;
    std::vector<float> before = et.heights();
    gradient_new();
    HeightGradient *g = gradient_selected();
    ProfilePoint *p = static_cast<ProfilePoint *>(g->points.items);
    // A new gradient is flat at height 0 and adding it would change nothing, so both ends are
    // lifted to 5.
    p[0].height = 5, p[1].height = 5;
    editor_state.tool = tool_gradient_linear_add;
    editor_strength.value = 8;
    et.point_at(150, 128);
    et.stroke(3);
    EXPECT_EQ(editor_state.pending, 1) << "a paint commits neither on press nor on release";
    EXPECT_NE(et.heights(), before);
    editor_handle_key(backspace, 1);
    EXPECT_STREQ(editor_state.status, "Undo!");
    EXPECT_EQ(et.heights(), before);
}

TEST(EditorKeys, Table) {
    editor_fixture::set_menu_keys();
    EditorTerrain et;
    // A result of 0 leaves the key to the caller; 1 means the editor has used it.
    EXPECT_EQ(editor_handle_key(9, 1), 0) << "Tab is the main loop's";
    EXPECT_EQ(editor_handle_key('q', 1), 0);
    EXPECT_STREQ(editor_state.status, "Pressed 0x71 ('q')");
    EXPECT_EQ(editor_handle_key(0x1b, 1), 0);
    EXPECT_STREQ(editor_state.status, "Pressed 0x1b");

    editor_strength.value = 12;
    EXPECT_EQ(editor_handle_key(']', 1), 1);
    EXPECT_EQ(editor_strength.value, 24);
    editor_strength.value = 200;
    editor_handle_key(']', 1);
    // Doubling 200 would give 400, which is past the limit.
    EXPECT_EQ(editor_strength.value, et.t.track_size) << "clamped to the track size";
    editor_handle_key('[', 1);
    EXPECT_EQ(editor_strength.value, et.t.track_size / 2);

    editor_zoom.value = 8;
    editor_handle_key('=', 1);
    EXPECT_EQ(editor_zoom.value, 8.5) << "no upper limit on the key";
    editor_zoom.value = -2.75;
    editor_handle_key('-', 1);
    // A full step of 0.5 would reach -3.25; unlike the upper end, the lower end stops the key at
    // -3.
    EXPECT_EQ(editor_zoom.value, -3);

    // The zoom key above left the zoom at -3; the pan steps expected below are those at zoom 1.
    editor_zoom.value = 1;
    float x = editor_state.view_x;
    editor_handle_key(menu_keys[menu_key_right], 1);
    EXPECT_FLOAT_EQ(editor_state.view_x, x + et.t.track_size / 2 / 4);
    editor_handle_key(menu_keys[menu_key_up], 1);
    // The view starts at the centre of the track, and up lowers z by an eighth of the track size.
    EXPECT_FLOAT_EQ(editor_state.view_z, et.t.track_size / 2 - et.t.track_size / 8);

    struct ToolKey {
        InputCode key;
        int tool;
    };
    const ToolKey keys[] = {{'1', tool_smooth},
                            {'2', tool_snap},
                            {'3', tool_gradient_linear_paint},
                            {'4', tool_gradient_linear_add},
                            {'5', tool_gradient_radial_paint},
                            {'6', tool_gradient_radial_add},
                            {'7', tool_gradient_placement},
                            {'8', tool_gradient_edit},
                            {'9', tool_timing_gate}};
    for (const ToolKey &k : keys) {
        EXPECT_EQ(editor_handle_key(k.key, 1), 1);
        EXPECT_EQ(editor_state.tool, k.tool);
        EXPECT_STREQ(editor_state.status, "OK");
    }
    // The key of the current tool commits nothing and shows only its press.
    editor_state.tool = tool_smooth;
    // Set by hand without an edit, so that a commit shows as the flag going back to 0.
    editor_state.pending = 1;
    editor_handle_key('1', 1);
    EXPECT_EQ(editor_state.pending, 1);
    EXPECT_STREQ(editor_state.status, "Pressed 0x31 ('1')");
    editor_handle_key('2', 1);
    EXPECT_EQ(editor_state.pending, 0);

    // A press on the map is the editor's; over the panel the main loop's too.
    EXPECT_EQ(editor_handle_key(menu_keys[menu_key_cursor_left], 1), 1);
    EXPECT_EQ(editor_handle_key(menu_keys[menu_key_cursor_left], 0), 1);
    // The widget now covers the left 100 pixels, and the pointer at x = 50 lies over it.
    editor_dummy.rect = {0, 0, 100, 720};
    pointer_x = 50;
    EXPECT_EQ(editor_handle_key(menu_keys[menu_key_cursor_left], 1), 0);
    // A drag that starts on a widget is recorded as 0x10000 plus the item's number.
    EXPECT_EQ(editor_state.left_drag, 0x10000 + item_dummy);
    editor_handle_key(menu_keys[menu_key_cursor_left], 0);
    EXPECT_EQ(editor_handle_key('u', 1), 1) << "over a widget every key is the widget's";
    EXPECT_STREQ(editor_state.status, "Pressed 0x75 ('u')");
    editor_dummy.rect = {-1, -1, -1, -1};
}

TEST(EditorKeys, RightButtonPansTheMap) {
    editor_fixture::set_menu_keys();
    EditorTerrain et;
    float x = editor_state.view_x, z = editor_state.view_z;
    pointer_x = 600, pointer_y = 400;
    editor_handle_key(menu_keys[menu_key_cursor_right], 1);
    pointer_x = 500, pointer_y = 450;
    // The update between press and release is what applies the pointer's movement to the view.
    editor_update();
    editor_handle_key(menu_keys[menu_key_cursor_right], 0);
    float wpp = editor_units_per_pixel();
    // The map follows the pointer: 100 pixels to the left move the view right, and 50 pixels down
    // lower its z.
    EXPECT_FLOAT_EQ(editor_state.view_x, x + 100 * wpp);
    EXPECT_FLOAT_EQ(editor_state.view_z, z - 50 * wpp);
}

// The hooks are the editor's only in editor mode.
TEST(EditorState, AttachFollowsEditorMode) {
    int saved = editor_mode;
    editor_mode = 1;
    editor_attach();
    EXPECT_EQ(track_editor_init_hook, &editor_init);
    EXPECT_EQ(track_editor_free_hook, &editor_free);
    editor_mode = 0;
    // The hooks are set or cleared by this call, so it has to be repeated after each change of
    // mode.
    editor_attach();
    EXPECT_EQ(track_editor_init_hook, nullptr);
    EXPECT_EQ(track_editor_free_hook, nullptr);
    editor_mode = saved;
}
