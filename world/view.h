// One 3D view of the loaded track from a camera: the projection, the sky box,
// the terrain, the riders, the statues, the billboards sorted by depth and the
// lens flares. Also the camera fixed to a bike and the loading screen.
#pragma once

#include <ode/ode.h>

#include "engine/core.h"
#include "engine/shared_state.h"

struct Statue;

// A camera matrix is 3 x 3, row-major; its columns are the camera's right, up
// and backward axes in world coordinates (the camera looks along minus the
// third column).

// view_set_projection sets the tangents of the half fields of view,
// view_tan_half_width and view_tan_half_height (in shared_state.h, since the
// 2D overlay reads them too).
// The axes of the view being drawn (with camera_position in shared_state.h).
extern float camera_axes[9];
// Render statistics, reset at the start of every view.
extern int texture_change_count;  // texture binds by the statue and billboard passes
extern int billboard_draw_count;
// Draw calls made by the view itself (sky, statues, billboard batches, flares),
// not counting the terrain's fans.
extern int render_draw_call_count;
// The engine sound's listener velocity, set by the views.
extern float listener_velocity[3];
// The loading screen's picture, loaded at start-up.
extern unsigned title_texture;
// The statue grid's two merge buffers (lists of ints), made and freed by main.
extern GrowArray statue_merge_buffers[2];
// The alpha of the material of riders and statues: 1 except while the view
// draws a faded rider.
extern float rider_draw_alpha;

// The sky box's faces (north -z, east +x, south +z, west -x, up +y), each the
// four cube corners its picture's corners are pinned to, in the order of the
// texture corners (1/128, 1/128), (1/128, 127/128), (127/128, 127/128),
// (127/128, 1/128).
extern const float sky_box_corners[5][4][3];

// What the player chose in the graphics and camera settings; the game copies
// its settings here whenever they change.
struct ViewSettings {
    float fov;                  // horizontal field of view of a 4:3 picture, degrees
    int hide_rider;             // the followed rider is drawn without its body in the bike view
    int lens_flare;
    float first_person_height;  // 0..1, from the handlebars to the helmet
    float first_person_angle;   // degrees the bike camera looks down
    float ghost_fade_distance;  // feet: ghosts nearer than this fade out
    float model_detail;         // 0..100
    int billboard_optimize_lookahead;
};
extern ViewSettings view_settings;

// Riders belong to the simulation, the network client and race control, all
// above this room: the game sets these hooks. A hook left null draws no rider.
struct ViewRiderHooks {
    // The position of the slot's frame body; 0 when the slot has no rider.
    int (*frame_position)(int slot, float out[3]);
    // 1 while a network race runs.
    int (*online)();
    // Online: 1 for a rider driven by received frames, other than our own,
    // whose last frame is a second old or more.
    int (*frame_stale)(int slot);
    // Draws the slot's rider (mode 0 other riders, 1 followed without its
    // body, 2 followed) seen from eye.
    void (*draw)(int slot, int mode, const float eye[3]);
};
extern ViewRiderHooks view_rider_hooks;
// Draws the racing-lines pieces for debugging (verbosity 2), or null.
extern void (*view_debug_lines_hook)(const float camera[3]);

void view_set_projection(int width, int height);
// The tangents of the half fields of view that view_set_projection sets for
// a view of that size.
void view_tangents(int width, int height, float *tan_half_width, float *tan_half_height);
void render_world(const float position[3], const float matrix[9], int slot);
// The camera rides on a bike's frame body: its offsets (from behind the bars
// at "1st Person Height" 0 to the rider's eyes at 1) are measured from seat,
// the point in the body's frame where the rider's torso rests (null: the
// body's origin), so the rider's own movement never shakes it.
void render_bike_camera_view(dBodyID body, const float seat[3], int slot);
void render_loading_screen(const char *text);

void statue_draw_all(const float camera[3]);
void statue_draw(Statue *statue, const float camera[3], int chrome_pass);
void render_lens_flares(const float position[3], const float matrix[9]);
// Eye distance for a depth-buffer value, 0 at the near plane and 1 at the far.
float render_depth_to_linear(float depth);

// The parts of a view that the tests reach alone.
// A rider's opacity in this view: ghosts fade near the local rider, stale
// remote riders vanish. Negative: not drawn at all.
float view_rider_opacity(int slot, const float *local_rider_position);
// Sorts the billboards in front of a camera back to front into the first half
// of billboard_sort_buffer, ends the list with -1 and returns its length.
int billboards_sort(const float camera[3], const float backward[3]);
// Brings billboards of the same texture together within lookahead entries,
// never past one they overlap.
void billboards_group(int *order, int count, const float camera[3], const float backward[3], int lookahead);
// Draws the sorted billboards; 0 when the camera looks straight up or down.
int billboards_draw(const int *order, int count, const float backward[3]);
// The screen point and visibility of every lens flare, from the frame drawn so far.
void lens_flares_measure(const float position[3], const float matrix[9]);
