// The track editor: with "--editor" the loaded track is edited in place. This
// is its one working record, its set-up and release at track load and
// unload, the key and tick entry points of the main loop, the commit of
// height edits and the undo ring, and the panel's widget records whose values
// are the editor's settings.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/core.h"
#include "engine/widgets.h"
#include "platform/platform.h"

struct Terrain;
struct Window;

// The tool is the index of its panel button.
enum EditorTool : int32_t {
    tool_raise,
    tool_lower,
    tool_smooth,
    tool_smudge,
    tool_snap,
    tool_gradient_linear_paint,
    tool_gradient_linear_add,
    tool_gradient_radial_paint,
    tool_gradient_radial_add,
    tool_gradient_placement,
    tool_gradient_edit,
    tool_timing_gate,
    tool_billboards,
    tool_statues,
    tool_tilemap_edit,
    tool_decals,
    tool_count
};

// Panel items: indices into editor_panel_rects.
enum EditorPanelItem : int32_t {
    item_tool_first = 0,  // .. 15, in EditorTool order
    item_submode = 16,
    item_save,
    item_zoom,
    item_strength,
    item_focus,
    item_radius,
    item_billboard_spacing,
    item_height,
    item_new_gradient,
    item_copy_gradient,
    item_segment_type,
    item_granularity,
    item_set_from_terrain,
    item_flatten,
    item_tile,
    item_decal_spacing,
    item_orientation,
    item_hide_different,
    item_dummy,
    item_count
};

// One level of the undo ring. Only the rectangle where the surface differs
// from the level before is kept, with the values it had there, so a level
// costs what its edit touched rather than a whole surface.
struct EditorUndoLevel {
    uint8_t *shading;  // w x h x 3 bytes of the level before
    float *heights;    // w x h heights of the level before
    int x0, z0, w, h;  // vertex rectangle; w = 0 for the oldest level
};

const int editor_undo_depth = 8;
// Whatever the track's depth, the ring's saved rectangles together never pass
// this; the oldest levels go first. One whole surface of the deepest terrain
// the loader takes fits, so every single edit can still be undone.
extern size_t editor_undo_budget_bytes;  // 128 MiB

struct EditorState {
    Window *window;
    Terrain *terrain;
    float *committed_heights;  // the surface at the last commit; the tools compute from it
    int32_t pending;           // the live heights differ from committed_heights
    float view_x, view_z;      // world point at the centre of the map view
    int32_t left_drag;         // 0, 1 a stroke on the map, 0x10000 + item: pressed over that item
    int32_t panning;
    uint32_t tick_counter;  // editor_update calls since the last "cursor-left" press
    float pan_anchor_x, pan_anchor_y;
    int32_t tool;
    int32_t selected_gate;
    int32_t drag_part;  // 0 none, 1 the object (a gradient's end A), 2 its handle (end B)
    float smudge_anchor_x, smudge_anchor_z;
    GrowArray gradients;  // of HeightGradient
    int32_t selected_point;
    int32_t selected_gradient;
    int32_t selected_billboard;
    int32_t last_billboard;
    int32_t selected_statue;
    int32_t selected_decal;
    EditorUndoLevel undo_levels[editor_undo_depth];
    int32_t undo_next;   // the slot the next push writes
    int32_t undo_count;  // levels held, the current surface the newest
    const char *status;
    // The shading at the last commit: an undo level keeps the rectangle that
    // changed, so the old values must still be at hand when it is made.
    uint8_t *committed_shading;
    size_t undo_bytes;  // held by the levels' rectangles
};

extern EditorState editor_state;
extern int32_t editor_hovered_item;  // the panel item under the pointer, -1 none

// The panel's widgets; their values are the editor's settings.
extern UiButton editor_tool_buttons[tool_count];
extern UiChoice editor_submode;  // "Assign", "Raise Only", "Lower Only"
extern UiButton editor_save_button;
extern UiSlider editor_zoom;
extern UiSlider editor_strength;
extern UiSlider editor_focus;
extern UiSlider editor_radius;
extern UiSlider editor_billboard_spacing;
extern UiSlider editor_height;
extern UiButton editor_new_gradient_button;
extern UiButton editor_copy_gradient_button;
extern UiChoice editor_segment_type;  // "Line", "Curve"
extern UiSlider editor_granularity;
extern UiButton editor_set_from_terrain_button;
extern UiButton editor_flatten_button;
extern UiSlider editor_tile;
extern UiSlider editor_decal_spacing;
extern UiChoice editor_orientation;     // "Copy", "Random", "Flow", "Flow2", "Uphill"
extern UiChoice editor_hide_different;  // "No", "Yes"
extern UiButton editor_dummy;
// The 35 widget rectangles in panel order, ended by a null entry.
extern const UiRect *const editor_panel_rects[item_count + 1];

const int submode_assign = 0;
const int submode_raise_only = 1;
const int submode_lower_only = 2;

// Points track load's set-up and release at the editor in editor mode, and
// at nothing otherwise.
void editor_attach();

void editor_init(Window *window, Terrain *terrain);
void editor_free();
// 1 when the event was taken; 0 lets the main loop handle it further.
int editor_handle_key(InputCode code, int pressed);
void editor_update();
void editor_activate_item(uint32_t code);
void editor_commit();
void editor_undo();
void editor_set_tool(int tool);

// View arithmetic shared by the tools.
float editor_units_per_pixel();  // world feet per window pixel
float editor_pick_radius();
void editor_screen_to_world(int px, int py, float *x, float *z);
void editor_pointer_world(float *x, float *z);
float editor_height_at(const Terrain *t, float x, float z);

// Bytes the ring holds: the committed copies it works from and the levels.
size_t editor_undo_memory_bytes();
