/*
 * Runs the in-place editing of a loaded track: it turns key events and ticks into panel actions,
 * view moves and strokes, and keeps the height edits undoable. editor_handle_key records what a
 * press began in editor_state.left_drag, and editor_update then carries on the held stroke or
 * widget until the release clears it. The surface exists twice, live in the Terrain and as a
 * committed copy; editor_commit stores the old values of the rectangle where the two differ, and
 * editor_undo puts the newest such rectangle back into both. editor_init must run before the other
 * entry points have any effect, and editor_free clears the terrain pointer, on which they test.
 */
#include "editor/editor.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "editor/brushes.h"
#include "editor/editor_files.h"
#include "editor/gradients.h"
#include "editor/object_tools.h"
#include "engine/shared_state.h"
#include "world/ground_texture.h"
#include "world/terrain.h"
#include "world/terrain_query.h"
#include "world/track.h"
#include "world/track_objects.h"

EditorState editor_state;
// A vertex costs 7 bytes, 4 of height and 3 of shading, so a 4097 x 4097 rectangle takes
// 117,497,863 bytes and stays under this limit of 134,217,728.
size_t editor_undo_budget_bytes = size_t(128) << 20;
int32_t editor_hovered_item = -1;

// Static because editor_state.status keeps a pointer to it after set_pressed_status returns; the
// next key press overwrites the text.
static char status_buffer[112];
static int last_pointer_x = INT_MIN, last_pointer_y = INT_MIN;

// ---------------------------------------------------------------------------
// The panel's widget records
// ---------------------------------------------------------------------------

static const UiRect no_rect = {-1, -1, -1, -1};

// The order must follow EditorTool: editor_activate_item uses the hovered index both to find the
// button here and as the tool handed to editor_set_tool.
UiButton editor_tool_buttons[tool_count] = {
    {"Raise", no_rect},
    {"Lower", no_rect},
    {"Smooth", no_rect},
    {"Smudge", no_rect},
    {"Snap", no_rect},
    {"Gradient Linear Paint", no_rect},
    {"Gradient Linear Add", no_rect},
    {"Gradient Radial Paint", no_rect},
    {"Gradient Radial Add", no_rect},
    {"Gradient Placement", no_rect},
    {"Gradient Edit", no_rect},
    {"Timing Gate", no_rect},
    {"Billboards", no_rect},
    {"Statues", no_rect},
    {"Tilemap Edit", no_rect},
    {"Decals", no_rect},
};
// The order must match submode_assign, submode_raise_only and submode_lower_only, which are
// indices into these options.
static const char *const submode_options[] = {"Assign", "Raise Only", "Lower Only"};
static const char *const segment_options[] = {"Line", "Curve"};
static const char *const orientation_options[] = {"Copy", "Random", "Flow", "Flow2", "Uphill"};
static const char *const hide_options[] = {"No", "Yes"};

UiChoice editor_submode = {"SubMode", submode_options, 3, 0, no_rect};
UiButton editor_save_button = {"Save", no_rect};
UiSlider editor_zoom = {"Zoom", 0, 1, 0.125, -3, 8, no_rect, 0, 0};
UiSlider editor_strength = {"Strength", 0, 8, 0.25, 0, 16, no_rect, 0, 0};
UiSlider editor_focus = {"Focus", 0, 0.5, 0.03125, 0, 1, no_rect, 0, 0};
UiSlider editor_radius = {"Radius", 0, 64, 1, 1, 128, no_rect, 0, 0};
UiSlider editor_billboard_spacing = {"Spacing", 0, 1, 0.25, 0.25, 1000, no_rect, 0, 0};
UiSlider editor_height = {"Height", 0, 0, 0.25, -50, 50, no_rect, 0, 0};
UiButton editor_new_gradient_button = {"New Gradient", no_rect};
UiButton editor_copy_gradient_button = {"Copy Gradient", no_rect};
UiChoice editor_segment_type = {"Segment Type", segment_options, 2, 0, no_rect};
UiSlider editor_granularity = {"Granularity", 0, 0, 0.0625, 0, 1, no_rect, 0, 0};
UiButton editor_set_from_terrain_button = {"Set From Terrain", no_rect};
UiButton editor_flatten_button = {"Flatten", no_rect};
UiSlider editor_tile = {"Tile", 0, 0, 1, 0, 255, no_rect, 0, 0};
UiSlider editor_decal_spacing = {"Spacing", 0, 0.75, 0.0625, 0.25, 4, no_rect, 0, 0};
UiChoice editor_orientation = {"Orientation", orientation_options, 5, 2, no_rect};
UiChoice editor_hide_different = {"Hide different", hide_options, 2, 0, no_rect};
UiButton editor_dummy = {"dummy", no_rect};

// The position in this table is the EditorPanelItem value, because editor_activate_item switches
// on the index the hit test finds here. A new widget needs its enum entry and its rectangle at the
// same place, before the null that ends the search.
const UiRect *const editor_panel_rects[item_count + 1] = {
    &editor_tool_buttons[0].rect,  &editor_tool_buttons[1].rect,  &editor_tool_buttons[2].rect,
    &editor_tool_buttons[3].rect,  &editor_tool_buttons[4].rect,  &editor_tool_buttons[5].rect,
    &editor_tool_buttons[6].rect,  &editor_tool_buttons[7].rect,  &editor_tool_buttons[8].rect,
    &editor_tool_buttons[9].rect,  &editor_tool_buttons[10].rect, &editor_tool_buttons[11].rect,
    &editor_tool_buttons[12].rect, &editor_tool_buttons[13].rect, &editor_tool_buttons[14].rect,
    &editor_tool_buttons[15].rect, &editor_submode.rect,          &editor_save_button.rect,
    &editor_zoom.rect,             &editor_strength.rect,         &editor_focus.rect,
    &editor_radius.rect,           &editor_billboard_spacing.rect, &editor_height.rect,
    &editor_new_gradient_button.rect, &editor_copy_gradient_button.rect, &editor_segment_type.rect,
    &editor_granularity.rect,      &editor_set_from_terrain_button.rect, &editor_flatten_button.rect,
    &editor_tile.rect,             &editor_decal_spacing.rect,    &editor_orientation.rect,
    &editor_hide_different.rect,   &editor_dummy.rect,            nullptr,
};

// ---------------------------------------------------------------------------
// View arithmetic
// ---------------------------------------------------------------------------

static float track_span() { return editor_state.terrain ? editor_state.terrain->track_size : 0.0f; }

// The window's height shows the track's size divided by 2^zoom. With a track of 4096 feet, a
// height of 1024 pixels and zoom 1, a pixel covers 4096 / (1024 * 2) = 2 feet. A height of zero
// counts as 1 to avoid dividing by zero, and without a terrain the result is 0.
float editor_units_per_pixel() {
    int height = view_height > 0 ? view_height : 1;
    return float(double(track_span()) / (double(height) * std::exp2(editor_zoom.value)));
}

// One hundredth of the visible height, so the reach on screen stays the same as the view zooms,
// but at least 1 foot. A 4096-foot track gives 20.48 feet at zoom 1; at zoom 6 the 0.64 is raised
// to 1.
float editor_pick_radius() {
    float r = float(0.01 * double(track_span()) / std::exp2(editor_zoom.value));
    return r > 1.0f ? r : 1.0f;
}

// Both axes are divided by the window's height, not x by the width, which keeps the scale equal in
// x and z. With a 4096-foot track at zoom 1 the span is 2048 feet; in a 1280 x 1024 window, px =
// 840 lies (840 - 640) / 1024 * 2048 = 400 feet to the right of view_x.
void editor_screen_to_world(int px, int py, float *x, float *z) {
    int height = view_height > 0 ? view_height : 1;
    double span = double(track_span()) / std::exp2(editor_zoom.value);
    *x = float(double(px - view_width / 2) / height * span + editor_state.view_x);
    *z = float(double(py - view_height / 2) / height * span + editor_state.view_z);
}

void editor_pointer_world(float *x, float *z) { editor_screen_to_world(pointer_x, pointer_y, x, z); }

float editor_height_at(const Terrain *t, float x, float z) { return terrain_height_at(t, x, z); }

// ---------------------------------------------------------------------------
// Set-up and release
// ---------------------------------------------------------------------------

void editor_attach() {
    // editor_mode is read here and not when the hooks run, so it must have its final value before
    // this call.
    track_editor_init_hook = editor_mode ? editor_init : nullptr;
    track_editor_free_hook = editor_mode ? editor_free : nullptr;
}

static size_t surface_count(const Terrain *t) { return terrain_vertex_count(t); }

void editor_init(Window *window, Terrain *terrain) {
    EditorState &e = editor_state;
    // This overwrites any pointers still held, so a second set-up must come after editor_free or
    // the earlier buffers are lost.
    memset(&e, 0, sizeof e);
    e.window = window;
    e.terrain = terrain;
    e.view_x = e.view_z = terrain->track_size * 0.5f;
    e.tool = tool_raise;
    // The memset left 0, which as an index names the first entry; -1 is what says that nothing is
    // selected.
    e.selected_gate = e.selected_point = e.selected_gradient = e.last_billboard = -1;
    e.selected_billboard = e.selected_statue = e.selected_decal = 0;
    e.gradients.element_size = sizeof(HeightGradient);
    e.gradients.items = malloc(16 * sizeof(HeightGradient));
    // This allocation may fail without ending the program; a capacity of 0 then matches the null
    // items pointer.
    e.gradients.capacity = e.gradients.items ? 16 : 0;

    size_t count = surface_count(terrain);
    e.committed_heights = static_cast<float *>(xmalloc(count * sizeof(float)));
    e.committed_shading = static_cast<uint8_t *>(xmalloc(count * 3));
    e.undo_next = e.undo_count = 0;
    // editor_commit does nothing unless an edit is pending, so the flag is set by hand to make it
    // take the first snapshot. With undo_count at 0 it fills the still uninitialised committed
    // copies from the live surface.
    e.pending = 1;
    editor_commit();

    // Plain tiles come first in a track's tile table; the tile slider reaches
    // the last of them.
    int plain = 0;
    // A tile is plain when both tile numbers packed in its code, bits 16-23 and bits 8-15, equal
    // its own index: entry 5 needs 5 in both. The count stops at the first entry that fails, so 12
    // plain tiles give the slider a maximum of 11.
    while (plain < terrain->tile_count && plain < tile_count_max) {
        int code = terrain->tile_transitions[plain];
        if (((code >> 16) & 255) != plain || ((code >> 8) & 255) != plain) break;
        plain++;
    }
    editor_tile.maximum = plain > 1 ? plain - 1 : 0;
    // The slider is global and outlives a track, so a value chosen on an earlier track may lie
    // past this one's last plain tile.
    if (editor_tile.value > editor_tile.maximum) editor_tile.value = editor_tile.maximum;

    edinfo_load();
    editor_files_track_loaded(terrain);
    e.status = "OK";
    editor_hovered_item = -1;
    // No real pointer position equals INT_MIN, so the next event or tick is sure to run the hit
    // test.
    last_pointer_x = last_pointer_y = INT_MIN;
}

// Takes the rectangle's bytes off the running total before its size is wiped. An already empty
// level is fine: w = 0 subtracts nothing and free accepts null. Clearing the record prevents a
// second release from counting or freeing the same memory again.
static void level_release(EditorUndoLevel *level) {
    editor_state.undo_bytes -= size_t(level->w) * size_t(level->h) * 7;
    free(level->heights);
    free(level->shading);
    *level = EditorUndoLevel{};
}

void editor_free() {
    EditorState &e = editor_state;
    free(e.committed_heights);
    free(e.committed_shading);
    e.committed_heights = nullptr;
    e.committed_shading = nullptr;
    for (EditorUndoLevel &level : e.undo_levels) level_release(&level);
    e.undo_bytes = 0;
    e.undo_count = e.undo_next = 0;
    gradient_free_all();
    // The null terrain turns later key events, ticks and commits into no-ops until the next
    // editor_init.
    e.terrain = nullptr;
}

size_t editor_undo_memory_bytes() {
    const EditorState &e = editor_state;
    if (!e.terrain || !e.committed_heights) return 0;
    return surface_count(e.terrain) * 7 + e.undo_bytes;
}

// ---------------------------------------------------------------------------
// Commit and undo
// ---------------------------------------------------------------------------

// The smallest vertex rectangle outside which the live surface equals the
// committed one; false when nothing differs.
static bool changed_rectangle(int *x0, int *z0, int *x1, int *z1) {
    const EditorState &e = editor_state;
    const Terrain *t = e.terrain;
    int n = t->side;
    // The bounds start inside out, so the first differing row replaces all of them, and hi_z still
    // at -1 at the end means that no row differed.
    int lo_x = n, hi_x = -1, lo_z = n, hi_z = -1;
    // Compared as bits: a height is unchanged only when it is the same float.
    auto differs = [&](size_t i) {
        uint32_t a, b;
        memcpy(&a, t->heights + i, 4);
        memcpy(&b, e.committed_heights + i, 4);
        const uint8_t *s = t->shading + 3 * i, *c = e.committed_shading + 3 * i;
        return a != b || s[0] != c[0] || s[1] != c[1] || s[2] != c[2];
    };
    for (int z = 0; z < n; z++) {
        size_t row = size_t(z) * n;
        // Whole rows are compared first, since an edit usually leaves most rows alone. This is a
        // byte comparison like the one in differs, so a row that gets past it is certain to
        // contain a differing vertex.
        if (!memcmp(t->heights + row, e.committed_heights + row, size_t(n) * sizeof(float)) &&
            !memcmp(t->shading + row * 3, e.committed_shading + row * 3, size_t(n) * 3))
            continue;
        if (lo_z == n) lo_z = z;
        hi_z = z;
        // Each scan stops at the bound already found, because only a vertex beyond it can widen
        // the rectangle. With lo_x at 10, a row whose first difference is at 14 is scanned up to
        // 10 and changes nothing.
        int x = 0;
        while (x < lo_x && !differs(row + x)) x++;
        if (x < lo_x) lo_x = x;
        x = n - 1;
        while (x > hi_x && !differs(row + x)) x--;
        if (x > hi_x) hi_x = x;
    }
    if (hi_z < 0) return false;
    *x0 = lo_x, *z0 = lo_z, *x1 = hi_x, *z1 = hi_z;
    return true;
}

// The remainder of a negative number is negative in C++, so the depth is added before the second
// remainder: -5 gives -5 + 8 = 3, and 8 gives 0.
static int ring_slot(int i) { return ((i % editor_undo_depth) + editor_undo_depth) % editor_undo_depth; }

// The oldest level goes; the next one becomes the oldest and needs no
// rectangle of its own.
static void drop_oldest_level() {
    // A level's rectangle leads back to the level before it. Once the oldest surface is gone, the
    // rectangle of its successor leads nowhere and is freed too, which is where the memory is
    // actually regained. The last level stays, because it stands for the current surface.
    EditorState &e = editor_state;
    if (e.undo_count <= 1) return;
    int oldest = ring_slot(e.undo_next - e.undo_count);
    level_release(&e.undo_levels[oldest]);
    level_release(&e.undo_levels[ring_slot(oldest + 1)]);
    e.undo_count--;
}

// Closes the pending edit as one undo level. The difference must be found before the committed
// copy is brought up to date, as afterwards the two surfaces are equal.
void editor_commit() {
    EditorState &e = editor_state;
    if (!e.pending || !e.terrain) return;
    e.pending = 0;
    Terrain *t = e.terrain;
    int n = t->side;
    int x0 = 0, z0 = 0, x1 = -1, z1 = -1;
    bool first = e.undo_count == 0;
    bool changed = !first && changed_rectangle(&x0, &z0, &x1, &z1);

    // In a full ring undo_next is also the oldest slot: with undo_next = 3 and 8 levels, the
    // oldest is ring_slot(3 - 8) = 3. It has to be dropped before it is written, so that its
    // successor becomes a proper oldest level.
    if (e.undo_count == editor_undo_depth) drop_oldest_level();
    EditorUndoLevel *level = &e.undo_levels[e.undo_next];
    level_release(level);
    if (changed) {
        int w = x1 - x0 + 1, h = z1 - z0 + 1;
        level->x0 = x0, level->z0 = z0, level->w = w, level->h = h;
        level->heights = static_cast<float *>(xmalloc(size_t(w) * h * sizeof(float)));
        level->shading = static_cast<uint8_t *>(xmalloc(size_t(w) * h * 3));
        // The order inside the loop matters: the old committed values go into the level first, and
        // only then does the live surface overwrite them. A 10 x 4 rectangle saves 40 vertices,
        // 280 bytes.
        for (int row = 0; row < h; row++) {
            size_t from = size_t(z0 + row) * n + x0;
            memcpy(level->heights + size_t(row) * w, e.committed_heights + from, size_t(w) * sizeof(float));
            memcpy(level->shading + size_t(row) * w * 3, e.committed_shading + from * 3, size_t(w) * 3);
            memcpy(e.committed_heights + from, t->heights + from, size_t(w) * sizeof(float));
            memcpy(e.committed_shading + from * 3, t->shading + from * 3, size_t(w) * 3);
        }
        e.undo_bytes += size_t(w) * h * 7;
    } else if (first) {
        // The first level has no predecessor, so its rectangle stays empty and the whole surface
        // is copied as the base for later comparisons.
        memcpy(e.committed_heights, t->heights, surface_count(t) * sizeof(float));
        memcpy(e.committed_shading, t->shading, surface_count(t) * 3);
    }
    e.undo_next = ring_slot(e.undo_next + 1);
    // The count includes the current surface, so a full ring of 8 levels allows 7 undos. The
    // budget is applied after the push, and may remove several old levels to make up for one large
    // edit.
    e.undo_count = e.undo_count + 1 < editor_undo_depth ? e.undo_count + 1 : editor_undo_depth;
    while (e.undo_bytes > editor_undo_budget_bytes && e.undo_count > 1) drop_oldest_level();
    if (verbosity >= 2)
        log_printf("Editor commit: %d undo levels, %dx%d vertices changed\n", int(e.undo_count),
                   changed ? x1 - x0 + 1 : 0, changed ? z1 - z0 + 1 : 0);
}

void editor_undo() {
    EditorState &e = editor_state;
    e.status = "OK";
    // An edit not yet committed first becomes a level of its own, so the undo takes back just that
    // edit and not the one before it as well.
    editor_commit();
    if (e.undo_count <= 1) {
        e.status = "No more undo levels!";
        return;
    }
    Terrain *t = e.terrain;
    int n = t->side;
    // With undo_next = 3 the newest level is in slot 2. That slot is emptied below and becomes
    // undo_next again, so the next commit reuses it; nothing is kept for a redo.
    int newest = ring_slot(e.undo_next - 1);
    EditorUndoLevel *level = &e.undo_levels[newest];
    for (int row = 0; row < level->h; row++) {
        size_t at = size_t(level->z0 + row) * n + level->x0;
        const float *heights = level->heights + size_t(row) * level->w;
        const uint8_t *shading = level->shading + size_t(row) * level->w * 3;
        // Both surfaces get the old values. Were only the live one restored, the next commit would
        // see the undone edit as a new change.
        memcpy(e.committed_heights + at, heights, size_t(level->w) * sizeof(float));
        memcpy(t->heights + at, heights, size_t(level->w) * sizeof(float));
        memcpy(e.committed_shading + at * 3, shading, size_t(level->w) * 3);
        memcpy(t->shading + at * 3, shading, size_t(level->w) * 3);
    }
    level_release(level);
    e.undo_count--;
    e.undo_next = newest;
    // Live and committed surfaces agree again, so there is nothing left to commit.
    e.pending = 0;
    terrain_heights_changed(t);
    terrain_shading_mark_dirty(t, 0, 0, n, n);
    e.status = "Undo!";
    if (verbosity >= 2) log_printf("Editor undo: %d undo levels\n", int(e.undo_count));
}

// ---------------------------------------------------------------------------
// Keys and ticks
// ---------------------------------------------------------------------------

void editor_set_tool(int tool) {
    // Picking the current tool again returns before the commit, so it does not close a pending
    // edit.
    if (tool < 0 || tool >= tool_count || tool == editor_state.tool) return;
    editor_state.status = "OK";
    // Committing before the switch keeps the edits of two tools in separate undo levels.
    editor_commit();
    editor_state.tool = tool;
}

// A binding of 0 means that no key is assigned, and must not match an event whose code is 0.
static bool key_is(uint32_t code, MenuKey key) { return menu_keys[key] != 0 && code == menu_keys[key]; }

static void hit_test_if_moved() {
    if (pointer_x == last_pointer_x && pointer_y == last_pointer_y) return;
    last_pointer_x = pointer_x;
    last_pointer_y = pointer_y;
    editor_hovered_item = ui_widget_under_mouse(editor_panel_rects);
}

// Relies on tools 0 to 4 being Raise to Snap in EditorTool. The gradient paints, 5 to 8, fall
// outside, so their release does not commit; a pending edit of theirs waits for the next commit,
// such as the u key or a change of tool.
static bool height_tool(int tool) { return tool >= tool_raise && tool <= tool_snap; }

static void map_click() {
    EditorState &e = editor_state;
    switch (e.tool) {
    case tool_smudge:
        // The anchor is set where the stroke begins and stays there while map_drag repeats the
        // pass, so it marks the start of the smudge.
        editor_pointer_world(&e.smudge_anchor_x, &e.smudge_anchor_z);
        e.status = "OK";
        editor_commit();
        break;
    case tool_raise:
    case tool_lower:
    case tool_smooth:
    case tool_snap:
        e.status = "OK";
        // Closes whatever is still pending at the press, so that the stroke now starting gets its
        // own undo level.
        editor_commit();
        break;
    case tool_gradient_placement:
        gradient_placement_click();
        break;
    case tool_gradient_edit:
        gradient_edit_click();
        break;
    default:
        object_tool_click(e.tool);
        break;
    }
}

static void map_drag(uint32_t tick) {
    EditorState &e = editor_state;
    switch (e.tool) {
    case tool_raise:
    case tool_lower:
    case tool_smooth:
    case tool_smudge:
    case tool_gradient_linear_paint:
    case tool_gradient_linear_add:
    case tool_gradient_radial_paint:
    case tool_gradient_radial_add:
        // The press sets the tick counter to 0, so a pass runs on the first tick of the stroke and
        // then at ticks 32, 64 and so on. Even a short click therefore applies the brush if one
        // tick falls within it.
        if (tick % 32 == 0) editor_brush_pass();
        break;
    case tool_snap:
        if (tick % 16 == 0) editor_snap_pass();
        break;
    case tool_gradient_placement:
        gradient_placement_drag();
        break;
    case tool_gradient_edit:
        gradient_edit_drag();
        break;
    default:
        object_tool_drag(e.tool, tick);
        break;
    }
}

static void set_pressed_status(InputCode code) {
    // isgraph is defined only for values that fit an unsigned char (and EOF), so the caller must
    // pass codes below 256.
    if (isgraph(int(code)) || code == ' ')
        snprintf(status_buffer, sizeof status_buffer, "Pressed 0x%02x ('%c')", unsigned(code), int(code));
    else
        snprintf(status_buffer, sizeof status_buffer, "Pressed 0x%02x", unsigned(code));
    editor_state.status = status_buffer;
}

static void zoom_by(double step) {
    double z = editor_zoom.value + step;
    if (step < 0 && z < editor_zoom.minimum) z = editor_zoom.minimum;
    editor_zoom.value = z;
}

static void strength_times(double factor) {
    double s = editor_strength.value * factor;
    // The ceiling is the track's size rather than the slider's own maximum, so repeated doubling
    // can pass the slider's range: 8 becomes 16, then 32 on a track at least that large. A
    // strength of 0 stays 0.
    double most = track_span();
    editor_strength.value = s < 0 ? 0 : (s > most ? most : s);
}

// The number keys pick the tools that have one.
static int tool_of_key(InputCode code) {
    // Indexed by the digit less '1': key 1 picks Smooth and key 9 the timing gate. Raise and Lower
    // have no digit.
    static const int tools[9] = {tool_smooth, tool_snap, tool_gradient_linear_paint, tool_gradient_linear_add,
                                 tool_gradient_radial_paint, tool_gradient_radial_add, tool_gradient_placement,
                                 tool_gradient_edit, tool_timing_gate};
    return code >= '1' && code <= '9' ? tools[code - '1'] : -1;
}

int editor_handle_key(InputCode code, int pressed) {
    EditorState &e = editor_state;
    if (code == 9) return 0;  // Tab: the main loop changes the view
    if (!e.terrain) return 0;
    // Set before the key is acted on, so that an action with a message of its own, such as an
    // undo, replaces this one.
    if (pressed && code < 256) set_pressed_status(code);
    // The pointer may have moved since the last tick, and the choice between panel and map below
    // depends on the item under it now.
    hit_test_if_moved();

    if (key_is(code, menu_key_cursor_left)) {
        if (pressed) {
            e.tick_counter = 0;
            if (editor_hovered_item >= 0) {
                // The offset keeps a press on an item apart from a map stroke, which is 1, even
                // for item 0. The zoom slider, item 18, gives 0x10012.
                e.left_drag = 0x10000 + editor_hovered_item;
                editor_activate_item(code);
                return 0;
            }
            e.left_drag = 1;
            map_click();
            return 1;
        }
        // Only a stroke begun on the map is finished here; letting go after a press on a panel
        // item just clears left_drag.
        if (e.left_drag == 1) {
            if (height_tool(e.tool)) {
                e.status = "OK";
                editor_commit();
            } else if (e.tool == tool_gradient_placement) {
                gradient_placement_release();
            }
        }
        e.left_drag = 0;
        return 1;
    }
    if (key_is(code, menu_key_cursor_right)) {
        e.panning = pressed ? 1 : 0;
        if (pressed) e.pan_anchor_x = float(pointer_x), e.pan_anchor_y = float(pointer_y);
        return 1;
    }
    // Over the panel a key belongs to the widget, so the shortcuts below are not reached. Releases
    // are taken as well, though they do nothing.
    if (editor_hovered_item >= 0) {
        if (pressed) editor_activate_item(code);
        return 1;
    }
    if (!pressed) return 0;

    // Arrow steps are a quarter of the visible height, so they feel alike at every zoom: a
    // 4096-foot track at zoom 1 shows 2048 feet and moves by 512.
    float quarter = float(double(track_span()) / std::exp2(editor_zoom.value) / 4);
    if (key_is(code, menu_key_left)) return e.view_x -= quarter, 1;
    if (key_is(code, menu_key_right)) return e.view_x += quarter, 1;
    if (key_is(code, menu_key_up)) return e.view_z -= quarter, 1;
    if (key_is(code, menu_key_down)) return e.view_z += quarter, 1;
    if (code >= 256) return 0;

    switch (code) {
    case '=':
        zoom_by(0.5);
        return 1;
    case '-':
        zoom_by(-0.5);
        return 1;
    case ']':
        strength_times(2);
        return 1;
    case '[':
        strength_times(0.5);
        return 1;
    case 's':
        editor_save();
        return 1;
    case 'p':
        pov_export_track();
        return 1;
    case 'u':
        e.status = "OK";
        editor_commit();
        return 1;
    // Code 8 is Backspace.
    case 8:
        editor_undo();
        return 1;
    case 'f':
        gradient_flatten();
        return 1;
    default:
        break;
    }
    // The fixed shortcuts and the digits are tried before the current tool's own keys, so an
    // object tool cannot use a key that is matched above.
    int tool = tool_of_key(code);
    if (tool >= 0) {
        editor_set_tool(tool);
        return 1;
    }
    // Keys of the object tools.
    if (object_tool_key(e.tool, code)) return 1;
    return 0;
}

void editor_update() {
    EditorState &e = editor_state;
    if (!e.terrain) return;
    hit_test_if_moved();
    // The old value is used, so the first update after a press sees tick 0, which triggers the
    // first brush pass.
    uint32_t tick = e.tick_counter++;
    if (e.panning) {
        // The view moves against the pointer, which makes the map follow it: at 2 feet a pixel, 10
        // pixels to the right lower view_x by 20. The anchor is then moved to the pointer, so each
        // tick adds only the newest movement.
        float wpp = editor_units_per_pixel();
        float px = float(pointer_x), py = float(pointer_y);
        e.view_x += (e.pan_anchor_x - px) * wpp;
        e.view_z += (e.pan_anchor_y - py) * wpp;
        e.pan_anchor_x = px, e.pan_anchor_y = py;
    }
    if (e.left_drag == 0) return;
    if (e.left_drag & 0x10000) {
        // A held widget reacts only while the pointer is over it. Sliding onto a neighbour does
        // not operate that one, and coming back resumes the drag.
        if (editor_hovered_item == e.left_drag - 0x10000) editor_activate_item(ui_key_drag);
        return;
    }
    map_drag(tick);
}

void editor_activate_item(uint32_t code) {
    EditorState &e = editor_state;
    int item = editor_hovered_item;
    // item_tool_first is 0, so the item number serves unchanged as button index and tool. With
    // nothing hovered, -1 fails this test and ends in the default case.
    if (item >= item_tool_first && item < item_tool_first + tool_count) {
        if (ui_button_key(&editor_tool_buttons[item], code)) editor_set_tool(item);
        return;
    }
    switch (item) {
    case item_submode:
        ui_choice_key(&editor_submode, code);
        break;
    case item_segment_type:
        ui_choice_key(&editor_segment_type, code);
        // Called after every key or drag on this widget, whether or not the choice changed.
        gradient_segment_type_changed();
        break;
    case item_orientation:
        ui_choice_key(&editor_orientation, code);
        break;
    case item_hide_different:
        ui_choice_key(&editor_hide_different, code);
        break;
    case item_save:
        if (ui_button_key(&editor_save_button, code)) editor_save();
        break;
    case item_zoom:
        ui_slider_key(&editor_zoom, code);
        break;
    case item_strength:
        ui_slider_key(&editor_strength, code);
        break;
    case item_focus:
        ui_slider_key(&editor_focus, code);
        break;
    case item_radius:
        ui_slider_key(&editor_radius, code);
        break;
    case item_billboard_spacing:
        ui_slider_key(&editor_billboard_spacing, code);
        break;
    case item_granularity:
        ui_slider_key(&editor_granularity, code);
        break;
    case item_tile:
        ui_slider_key(&editor_tile, code);
        break;
    case item_decal_spacing:
        ui_slider_key(&editor_decal_spacing, code);
        break;
    case item_height: {
        ui_slider_key(&editor_height, code);
        int i = e.selected_billboard;
        // The selection starts at 0 even when there are no billboards, so the index is checked
        // against the list before use.
        if (i >= 0 && size_t(i) < billboard_list.count) {
            Billboard *b = grow_array_at<Billboard>(&billboard_list, size_t(i));
            b->height_offset = float(editor_height.value);
            // The offset is measured from the ground, so y is worked out again from the terrain:
            // ground at 100 and an offset of 2.5 give 102.5.
            b->y = editor_height_at(e.terrain, b->x, b->z) + b->height_offset;
        }
        break;
    }
    case item_new_gradient:
        if (ui_button_key(&editor_new_gradient_button, code)) gradient_new();
        break;
    case item_copy_gradient:
        if (ui_button_key(&editor_copy_gradient_button, code)) {
            if (gradient_selected())
                gradient_copy();
            else
                e.status = "No gradient selected";
        }
        break;
    case item_set_from_terrain:
        if (ui_button_key(&editor_set_from_terrain_button, code)) gradient_set_from_terrain();
        break;
    case item_flatten:
        if (ui_button_key(&editor_flatten_button, code)) gradient_flatten();
        break;
    default:
        break;
    }
}
