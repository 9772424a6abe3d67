// The main loop: one pass per displayed frame draws the view, feeds the engine
// sounds, turns real time into a simulation step and runs every fixed tick
// that step owes, delivering each input event to the tick it happened in.
#pragma once

#include <cstdint>

#include "game/bindings.h"
#include "game/cmdline.h"
#include "engine/shared_state.h"
#include "game/race_reset.h"
#include "game/race_step.h"
#include "game/race_state.h"
#include "platform/platform.h"

// ViewMode values.
const int view_bike = 0;
const int view_editor = 2;  // only with "--editor"
const int view_chase = 3;
const int view_free = 4;
const int view_loading = 5;  // no track loaded

// The start-up options that only the loop uses; the command line sets them.
extern StartupOptions loop_options;

// The loop's own copy of the control map, and the nine values it sums each tick.
extern ControlMapEntry loop_control_map[control_map_rows + 1];
extern float control_values[control_count];

// Loop state.
extern int view_mode;
extern int paused;
extern int left_button_down;
extern double frame_time_last;  // real seconds of the previous frame
extern double sim_time_target;  // simulated seconds owed: the sum of all frame steps
extern double sim_time_done;    // simulated seconds covered by the ticks run
extern uint32_t frame_histogram[8];
extern double frame_step_min;
extern double frame_step_max;
extern int sticky_dab_latched;

extern float chase_centre[3];  // in the frame body's coordinates
extern float chase_yaw;
extern float chase_distance;
extern float chase_height;

extern float free_camera_position[3];
extern float free_camera_yaw;    // -pi..pi
extern float free_camera_pitch;  // -pi/2..pi/2
extern float free_camera_yaw_rate;
extern float free_camera_pitch_rate;
extern float free_camera_speed;  // ft/s, -100..100

// The open audio recording file, or none.
struct Stream;
extern Stream *audio_record_stream;
// Opens the "--record-audio" file, written under its own name as it goes so
// that a game that dies keeps what it recorded; a file that cannot be
// created is named on the console. 1 when it opened.
int audio_recording_open(const char *path);
// Closes the audio recording; a file that did not get every byte is named
// on the console.
void audio_recording_close();
// The pointer axes "cursor-x" and "cursor-y" (either may be missing).
extern AxisHandle *pointer_axis_x;
extern AxisHandle *pointer_axis_y;
// The "Video Mode" index the window was opened with (1 is "Windowed").
extern int video_mode_active;
const int video_mode_windowed = 1;

// The rows of menu screens 0 to 12 and 15 for pointer hits, in focus order
// (row n at index n), each list ended by a null entry; the screens store their
// rows' rectangles as they draw them. A screen without a list is left alone.
struct UiRect;
const int menu_hit_list_count = 16;
extern const UiRect *const *menu_hit_lists[menu_hit_list_count];
// Focuses the row under the pointer when the pointer has moved (not while a
// binding is being captured).
void menu_track_mouse_hover();

// Camera matrices have the columns right, up and backward in world
// coordinates, stored row by row; the camera looks along minus the third.
// The chase camera of the followed rider (unchanged without one).
void chase_camera_place(float position[3], float matrix[9]);
// The free camera looks along its yaw and pitch.
void free_camera_matrix(float matrix[9]);
// Draws the frame's view without the HUD (bike, chase, free, editor or
// loading view, by view_mode) at view_width x view_height.
void main_loop_draw_view();

// Where the loop reads real time and sleeps; tests put a fake clock here.
struct FrameClock {
    double (*now)();                               // seconds
    void (*sleep)(int seconds, int microseconds);  // at least that long
};
extern const FrameClock frame_clock_system;
void main_loop_set_clock(const FrameClock *clock);  // nullptr: the system clock

// What the loop's events and ticks call beyond the loop itself; tests put a
// recording table here to see where each event went.
struct LoopActions {
    void (*race_step)();
    void (*demo_seek)(double seconds);
    void (*screenshot_save)();
    void (*time_trial_start_attempt)();
    void (*menu_handle_key)(InputCode code);
};
extern const LoopActions loop_actions_game;
void main_loop_set_actions(const LoopActions *actions);  // nullptr: the game's own

// Where the loop reads the pointer in client pixels: the pointer axes unless a
// test puts its own reading here.
void main_loop_set_pointer(void (*read)(int *x, int *y));  // nullptr: the axes

// Puts the loop into its starting state (bike view, not paused, both time sums
// 0, the left button up) with now as the last frame time.
void main_loop_start(double now);
// Measures the frame and returns the simulation step it owes; sets *now to the
// time read. Adds nothing to the sums: main_loop_frame does that.
double main_loop_pace(double *now);
// Picks the frame's view from the track, the followed slot and its kind.
void main_loop_select_view();
// Runs every tick the sums owe; real_time is the time read by this frame.
void main_loop_run_ticks(double real_time);
// Handles one input event inside a tick (with the menu screen the tick's
// previous event saw).
void main_loop_handle_event(InputCode code, int pressed, MenuScreen *previous_screen);
// One frame; returns 0 when the loop should end.
int main_loop_frame();
// Frames until quit_requested is set or a frame cannot be finished.
void main_loop_run();
