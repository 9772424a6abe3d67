/*
 * Turns real time into frames and fixed simulation ticks. Each pass of main_loop_frame settles the
 * view, draws it, feeds the engine sounds, then asks main_loop_pace how much simulated time the
 * frame is worth and runs ticks until that time is used up. Every tick takes its share of the
 * queued input events, sums the held controls, and passes them to the local rider or a camera
 * before the race steps. The view mode, the menu screen and the pair sim_time_target and
 * sim_time_done tie these stages together. main_loop_start must come first, since pacing measures
 * from frame_time_last.
 */
#include "game/main_loop.h"

#include <GL/gl.h>

#include <cmath>
#include <cstring>

#include "editor/editor.h"
#include "editor/map_view.h"
#include "engine/core.h"
#include "engine/datafile.h"
#include "engine/stream.h"
#include "game/demo.h"
#include "game/hud.h"
#include "game/menu.h"
#include "game/race_reset.h"
#include "game/race_state.h"
#include "game/race_step.h"
#include "platform/platform.h"
#include "game/screenshot.h"
#include "game/settings.h"
#include "engine/widgets.h"
#include "net/client.h"
#include "sim/contact.h"
#include "sim/engine_sound.h"
#include "engine/shared_state.h"
#include "sim/rider_draw.h"
#include "sim/rider_limbs.h"
#include "sim/physics.h"
#include "sim/rider.h"
#include "world/roost.h"
#include "world/timing_gates.h"
#include "world/track.h"
#include "world/track_objects.h"
#include "world/view.h"
#include "world/terrain_mesh.h"
#include "world/track_objects.h"
#include "world/terrain_query.h"

const float pi_f = 3.14159265358979f;
const double frame_step_cap_seconds = 0.125;  // at most 16 ticks of simulation per frame
// At 128 ticks a second this is 0.78125 seconds of race for each frame drawn, well above the usual
// cap.
const int warp_ticks_per_frame = 100;
// "--lock-fps" below this would owe more than 128 ticks a frame and, far below,
// a period no sleep or tick count can hold.
const double lock_fps_minimum = 1.0;
// No single sleep of the loop is longer than this.
const double sleep_seconds_most = 1.0;
const InputCode drag_code = 16;  // a pointer drag, for the menus
const InputCode tab_code = 9;
const int audio_record_block_bytes = 1380;  // 690 stereo frames of 8-bit samples: one tick

StartupOptions loop_options;
ControlMapEntry loop_control_map[control_map_rows + 1];
// Refilled every tick by control_map_sum from the keys and axes held. The local rider's controls,
// the chase camera and the free camera all read the same values, so a throttle may also mean "fly
// forward".
float control_values[control_count];

int view_mode = view_bike;
int paused = 0;
int left_button_down = 0;
double frame_time_last = 0;
// Simulated seconds owed and simulated seconds run. After main_loop_run_ticks the second is at
// least the first and ahead by less than a tick; the excess carries over. With steps of 0.01 the
// first frame runs two ticks (to 0.015625) and the next only one (to 0.0234375).
double sim_time_target = 0;
double sim_time_done = 0;
// Frames by duration in ticks: bucket 0 is under one tick, bucket k from 1 to 6 runs from 2^(k-1)
// up to 2^k, and bucket 7 is 64 or more.
uint32_t frame_histogram[8];
// The extremes start at the far ends of what a step can be, 1.0 being the longest that
// main_loop_pace allows (one frame a second), so the first frame replaces them.
double frame_step_min = 1.0;
double frame_step_max = 0.0;
int sticky_dab_latched = 0;
static float sticky_dab_previous = 0;

float chase_centre[3] = {0.0f, 2.52f, 0.52f};
// The angle, distance and height apply only to a followed rider who is not local;
// chase_camera_place uses fixed values for a local one. Yaw 0 puts the camera on the +z side of
// the rider.
float chase_yaw = 0;
float chase_distance = 10;
float chase_height = 5;

float free_camera_position[3];
// Yaw 0 looks along +z and a positive pitch looks up. Both are in radians, the rates in radians
// per second.
float free_camera_yaw = 0;
float free_camera_pitch = 0;
float free_camera_yaw_rate = 0;
float free_camera_pitch_rate = 0;
// Signed speed along the line of sight, kept within -100 to 100 per second; negative flies
// backward.
float free_camera_speed = 0;

Stream *audio_record_stream = nullptr;
AxisHandle *pointer_axis_x = nullptr;
AxisHandle *pointer_axis_y = nullptr;
int video_mode_active = 0;

static int pointer_last_x = 0;
static int pointer_last_y = 0;

static void pointer_from_axes(int *x, int *y) {
    *x = pointer_axis_x ? input_axis_read(pointer_axis_x) : 0;
    *y = pointer_axis_y ? input_axis_read(pointer_axis_y) : 0;
}
static void (*pointer_source)(int *x, int *y) = pointer_from_axes;

void main_loop_set_pointer(void (*read)(int *x, int *y)) { pointer_source = read ? read : pointer_from_axes; }

// Indexed by menu screen. A null entry means that the mouse does not move the focus on that
// screen.
const UiRect *const *menu_hit_lists[menu_hit_list_count];
static int hover_last_x = -1;
static int hover_last_y = -1;

// Moves the menu focus only when the pointer itself has moved, so a mouse at rest does not take
// the focus back from the keyboard. During a key capture the position is not even remembered, so a
// move made meanwhile counts once the capture ends.
void menu_track_mouse_hover() {
    if (capture_binding) return;
    if (pointer_x == hover_last_x && pointer_y == hover_last_y) return;
    hover_last_x = pointer_x;
    hover_last_y = pointer_y;
    if (menu_screen < 0 || menu_screen >= menu_hit_list_count || !menu_hit_lists[menu_screen]) return;
    int row = ui_widget_under_mouse(menu_hit_lists[menu_screen]);
    if (row >= 0) menu_focus = row;
}

// ---------------------------------------------------------------------------
// The clock
// ---------------------------------------------------------------------------

static double system_clock_now() {
    int seconds, microseconds;
    time_now(&seconds, &microseconds);
    return seconds + microseconds * 1e-6;
}

static void system_clock_sleep(int seconds, int microseconds) { time_sleep(seconds, microseconds); }

const FrameClock frame_clock_system = {system_clock_now, system_clock_sleep};
static const FrameClock *frame_clock = &frame_clock_system;

void main_loop_set_clock(const FrameClock *clock) { frame_clock = clock ? clock : &frame_clock_system; }

const LoopActions loop_actions_game = {race_step, demo_seek, screenshot_save, time_trial_start_attempt,
                                       menu_handle_key};
static const LoopActions *actions = &loop_actions_game;

// The table is kept by pointer and not copied, so it must outlive its use. Null goes back to the
// game's own actions.
void main_loop_set_actions(const LoopActions *table) { actions = table ? table : &loop_actions_game; }

// Splits the time into whole seconds and microseconds: 0.25 becomes 0 and 250000. The negated test
// also turns away a value that is not a number. A long wait is cut to one second, so a caller that
// needs the full time must measure and ask again.
static void clock_sleep_seconds(double seconds) {
    if (!(seconds > 0)) return;
    if (seconds > sleep_seconds_most) seconds = sleep_seconds_most;
    int whole = int(seconds);
    frame_clock->sleep(whole, int((seconds - whole) * 1e6));
}

// ---------------------------------------------------------------------------
// Small helpers
// ---------------------------------------------------------------------------

static bool offline() { return net_connect_address == nullptr; }
static bool socket_open() { return net_socket >= 0; }
static bool track_loaded() { return track_dir[0] != 0; }
static bool menu_shown() { return menu_screen != menu_none; }

// Null both for a slot number out of range and for an empty slot, so callers test the result
// before each use.
static Rider *followed_rider() {
    if (followed_slot < 0 || followed_slot >= rider_slot_count) return nullptr;
    return rider_slots[followed_slot];
}

static bool followed_is_local() {
    return followed_rider() && rider_kinds[followed_slot] == rider_kind_local;
}

static float clampf(float value, float low, float high) { return value < low ? low : value > high ? high : value; }

static float wrap_angle(float angle) {
    while (angle > pi_f) angle -= 2 * pi_f;
    while (angle < -pi_f) angle += 2 * pi_f;
    return angle;
}

// Never overshoots: within one step of the target the result is the target itself. The step must
// not be negative.
static float move_toward(float value, float target, float most) {
    if (value < target) return value + most < target ? value + most : target;
    return value - most > target ? value - most : target;
}

static float ground_average(float x, float z) {
    // Without a terrain the ground counts as height 0, so the camera floors built on this still
    // have a value.
    if (!track_terrain || !track_terrain->heights) return 0;
    return terrain_sample_disc_average(track_terrain, x, z, 10.0f);
}

// A camera matrix: columns right, up and backward in world coordinates,
// stored row by row; the camera looks along minus the third column.
static void camera_matrix_from_backward(const float backward_in[3], float matrix[9]) {
    float b[3] = {backward_in[0], backward_in[1], backward_in[2]};
    float length = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
    // A vector too short to have a direction is replaced by +z, which avoids a division by zero.
    if (length < 1e-6f) {
        b[0] = 0, b[1] = 0, b[2] = 1;
    } else {
        for (float &v : b) v /= length;
    }
    // right = up_world x backward
    float r[3] = {b[2], 0.0f, -b[0]};
    float r_length = std::sqrt(r[0] * r[0] + r[2] * r[2]);
    // Looking straight up or down leaves no horizontal part to take "right" from, so the world's x
    // axis stands in and the matrix stays a proper rotation.
    if (r_length < 1e-6f) {
        r[0] = 1, r[2] = 0;
    } else {
        r[0] /= r_length, r[2] /= r_length;
    }
    // up = backward x right, already of unit length because the two are perpendicular units.
    // Backward (0, 0, 1) gives right (1, 0, 0) and up (0, 1, 0), the identity matrix.
    float u[3] = {b[1] * r[2] - b[2] * r[1], b[2] * r[0] - b[0] * r[2], b[0] * r[1] - b[1] * r[0]};
    for (int row = 0; row < 3; row++) {
        matrix[row * 3 + 0] = r[row];
        matrix[row * 3 + 1] = u[row];
        matrix[row * 3 + 2] = b[row];
    }
}

// ---------------------------------------------------------------------------
// Starting, views and pacing
// ---------------------------------------------------------------------------

void main_loop_start(double now) {
    view_mode = view_bike;
    paused = 0;
    left_button_down = 0;
    // Both sums go back together; resetting only one would leave a false debt or credit of ticks.
    sim_time_target = 0;
    sim_time_done = 0;
    // The time must come from the clock that main_loop_pace reads, or the first frame's duration
    // means nothing.
    frame_time_last = now;
    sticky_dab_latched = 0;
    sticky_dab_previous = 0;
}

// Later tests override earlier ones: a missing track beats everything, then a missing rider. A
// local rider may be watched only from the bike, chase and editor views, so when Tab leaves his
// chase view for the free one, the next frame turns that into the bike view.
void main_loop_select_view() {
    if (track_loaded() && view_mode == view_loading) view_mode = view_bike;
    if (followed_is_local() && view_mode != view_editor && view_mode != view_bike && view_mode != view_chase)
        view_mode = view_bike;
    if (!followed_rider()) view_mode = view_free;
    if (!track_loaded()) view_mode = view_loading;
}

static void histogram_count(double dt) {
    double ticks = dt / sim_tick_seconds;
    int bucket = 0;
    // Example: 0.03 seconds is 3.84 ticks, whose base-2 logarithm is 1.94, so it counts in bucket
    // 2. The logarithm is taken only from 1 tick up, where it is not negative.
    if (ticks >= 64)
        bucket = 7;
    else if (ticks >= 1)
        bucket = 1 + int(std::floor(std::log2(ticks)));
    if (bucket > 7) bucket = 7;
    frame_histogram[bucket]++;
}

// Returns the simulated seconds this frame is worth and waits when the frame came too early. The
// time after the wait goes to *now, and the caller must store it in frame_time_last for the next
// measurement.
double main_loop_pace(double *now) {
    double time = frame_clock->now();
    double dt = time - frame_time_last;
    // Counted before any wait, so the histogram shows how long the frame's own work took and not
    // the paced interval.
    histogram_count(dt);
    double step;
    if (offline() && loop_options.lock_fps > 0) {
        double fps = loop_options.lock_fps < lock_fps_minimum ? lock_fps_minimum : loop_options.lock_fps;
        double period = 1.0 / fps;
        if (dt < period) {
            clock_sleep_seconds(period - dt);
            time = frame_clock->now();
        }
        // The step is the period even when the frame took longer, so a locked rate gives equal
        // steps per frame and a slow machine shows slow motion.
        step = period;
    } else if (offline() && loop_options.warp) {
        // No wait and no look at real time: every frame runs the same large number of ticks as
        // fast as it can.
        step = warp_ticks_per_frame * sim_tick_seconds;
    } else {
        // Frames faster than the tick still draw, but never spin: each waits
        // until at least one tick of real time has passed.
        while (dt < sim_tick_seconds) {
            // The clock is read again after each sleep rather than trusting its length, so one
            // that ends early simply leads to another.
            clock_sleep_seconds(sim_tick_seconds - dt);
            time = frame_clock->now();
            dt = time - frame_time_last;
        }
        // After a stall the simulation falls behind real time instead of racing
        // to catch up.
        step = dt < frame_step_cap_seconds ? dt : frame_step_cap_seconds;
    }
    // The extremes take the step before the server's clock scales it below.
    if (step < frame_step_min) frame_step_min = step;
    if (step > frame_step_max) frame_step_max = step;
    if (socket_open()) {
        // Follow the server's clock: stretch the step when behind, shrink it when ahead.
        // In 64 bits: a clock from the network may lie anywhere in 32.
        float x = float(int64_t(net_server_clock) - race_tick - 1) * float(sim_tick_seconds);
        // x is in seconds, negative when this race is ahead of the server. Half a second ahead
        // gives 0.5 + 0.5 * 0.5 = 0.75 of the step, and the factor never falls below one half, so
        // time keeps moving. When behind, the step grows up to fourfold before the start but by no
        // more than an eighth while racing, where a faster race would be felt.
        if (x < 0)
            step *= 0.5 + 0.5 * clampf(x + 1, 0, 1);
        else if (race_tick < race_start_tick)
            step *= 1 + 3 * clampf(x, 0, 1);
        else
            step *= 1 + 0.125 * clampf(8 * x, 0, 1);
    }
    *now = time;
    return step;
}

// ---------------------------------------------------------------------------
// Events
// ---------------------------------------------------------------------------

// Riders were placed on the ground as it was before editing: lift each one
// clear of the edited terrain.
static void riders_lift_clear_of_ground() {
    const int most_steps = 4096;  // 1000 feet: ground is never higher
    for (int slot = 0; slot < rider_slot_count; slot++) {
        Rider *rider = rider_slots[slot];
        if (!rider) continue;
        // The test is made an eighth above the final height, which leaves that much clearance. A
        // rider who touches nothing comes back to where he was; each touch raises him by a
        // quarter.
        rider_translate(rider, 0, 0.125f, 0);
        for (int step = 0; step < most_steps; step++) {
            int touching = rider_collide_terrain(rider);
            // Only the answer of the test is wanted, so its contacts are dropped before the next
            // try.
            physics_contact_group_empty();
            if (!touching) break;
            rider_translate(rider, 0, 0.25f, 0);
        }
        rider_translate(rider, 0, -0.125f, 0);
    }
    physics_contact_group_empty();
}

static void view_change_by_tab() {
    switch (view_mode) {
    case view_bike:
        view_mode = editor_mode ? view_editor : view_chase;
        break;
    case view_editor:
        // The pending terrain work is finished first because the lift below tests the riders
        // against that terrain.
        if (track_terrain) terrain_background_finish(track_terrain);
        riders_lift_clear_of_ground();
        view_mode = view_chase;
        break;
    case view_chase:
        view_mode = view_free;
        break;
    case view_free:
        view_mode = view_bike;
        break;
    default:
        break;
    }
}

// Changes the followed rider by place in the race order, not by slot. A player on his own bike may
// do so only online in warmup or with the spy setting; a spectator always may.
static void follow_other_rider(int direction) {
    if (race_order_count <= 0) return;
    bool may = !followed_is_local() || (socket_open() && net_race_entry == 40) || settings.spy != 0;
    if (!may) return;
    int count = race_order_count < rider_slot_count ? race_order_count : rider_slot_count;
    // This value stays when the followed slot is not in the order; either direction then leads to
    // the last place.
    int i = count;
    for (int k = 0; k < count; k++) {
        if (race_order[k].slot == followed_slot) {
            i = k;
            break;
        }
    }
    // The ends hold rather than wrap: from the first place "previous" stays there, and from the
    // last "next" does.
    int j = direction < 0 ? (i - 1 > 0 ? i - 1 : 0) : (i + 1 < count - 1 ? i + 1 : count - 1);
    followed_slot = race_order[j].slot;
}

void main_loop_handle_event(InputCode code, int pressed, MenuScreen *previous_screen) {
    // A difference here means that an event handled earlier in the same tick changed the screen.
    if (menu_screen != *previous_screen) menu_screen_changed = 1;
    *previous_screen = menu_screen;

    // The map sees every press and release, even those a menu or the editor takes below, so a key
    // let go under a menu does not stay held for the rider.
    control_map_event(loop_control_map, code, pressed);
    if (code == menu_keys[menu_key_cursor_left]) left_button_down = pressed ? 1 : 0;
    if (pressed && (code == input_code_mouse_left || code == input_code_mouse_middle || code == input_code_mouse_right)) {
        // A click lands where the pointer is now. The frame's reading may be
        // from before a quick move, or from a slow frame ago, and would give
        // the click to the row (or slider, or spot on the map) left behind.
        pointer_source(&pointer_x, &pointer_y);
        // Remembered here too, so that read_pointer does not take the jump to the click's position
        // for a drag.
        pointer_last_x = pointer_x;
        pointer_last_y = pointer_y;
        if (menu_shown()) menu_track_mouse_hover();
    }

    // This stands before the handling of "esc", which would otherwise close the menu instead of
    // cancelling the capture.
    if (controls_capture_active() && pressed) {
        controls_capture_event(code);  // "esc" cancels; a named code becomes the binding's key
        return;
    }

    if (pressed && code == menu_keys[menu_key_esc]) {
        // The press that opens the menu also goes on to the menu's own handler, as a menu is shown
        // by then.
        menu_screen = menu_shown() ? menu_none : menu_main;
        menu_focus = 0;
    }

    if (menu_shown()) {
        if (pressed) actions->menu_handle_key(code);  // releases never reach the menus
        if (!track_loaded()) view_mode = view_loading;
        return;
    }

    if (pressed && view_mode != view_editor && binding_matches(&control_bindings[binding_console], code)) {
        menu_screen = menu_console;
        menu_focus = 0;
        return;
    }
    if (view_mode == view_loading) return;
    // The editor gets releases as well as presses, which is why the filter for releases comes
    // after it. A nonzero result means it has used the event.
    if (view_mode == view_editor && editor_handle_key(code, pressed)) return;
    if (!pressed) return;
    if (offline() && binding_matches(&control_bindings[binding_pause], code)) {
        paused = !paused;
    } else if (paused && binding_matches(&control_bindings[binding_step], code)) {
        // Calls the race step directly, since main_loop_run_ticks runs none while paused. The owed
        // time is not touched.
        actions->race_step();
    } else if (code == tab_code) {
        view_change_by_tab();
    } else if (binding_matches(&control_bindings[binding_rewind], code)) {
        actions->demo_seek(-1.0);
    } else if (binding_matches(&control_bindings[binding_skip], code)) {
        actions->demo_seek(1.0);
    } else if (binding_matches(&control_bindings[binding_prev], code)) {
        follow_other_rider(-1);
    } else if (binding_matches(&control_bindings[binding_next], code)) {
        follow_other_rider(1);
    } else if (view_mode != view_editor && binding_matches(&control_bindings[binding_screenshot], code)) {
        actions->screenshot_save();
    }
}

// ---------------------------------------------------------------------------
// Ticks
// ---------------------------------------------------------------------------

static void write_local_controls(Rider *rider) {
    const float *v = control_values;
    float steer = settings.reverse_steering.index != 0 ? -v[control_steer] : v[control_steer];
    rider_set_steer(rider, steer);
    rider_set_front_brake(rider, v[control_front_brake]);
    rider_set_rear_brake(rider, v[control_rear_brake]);
    rider_set_throttle(rider, v[control_throttle]);

    float dab = v[control_sit_dab];
    if (settings.sticky_dab.index != 0) {
        // Only the crossing of one half from below toggles the latch: 0.2 then 0.7 flips it, and
        // holding 0.7 does not flip it again.
        if (sticky_dab_previous < 0.5f && dab >= 0.5f) sticky_dab_latched = !sticky_dab_latched;
        rider_set_sit_dab(rider, sticky_dab_latched ? 1.0f : 0.0f);
    } else {
        rider_set_sit_dab(rider, dab);
    }
    // Kept up even with the sticky setting off, so switching it on while the control is held does
    // not count as a new press.
    sticky_dab_previous = dab;

    rider_set_back_up(rider, v[control_back_up]);
    rider_set_lean(rider, v[control_lean]);

    // The clutch lets in gently (4 per second) but drops at once.
    float target = clampf(1.0f - v[control_clutch] * 8.0f / 7.0f, 0, 1);
    // A released lever gives target 1, and from seven eighths of its travel on the target is 0.
    // Letting in adds 4 / 128 = 0.03125 a tick, so the way from 0 to 1 takes 32 ticks, a quarter
    // of a second.
    float present = rider_get_clutch(rider);
    rider_set_clutch(rider, target > present ? present + 4.0f * float(sim_tick_seconds) : target);

    float shift = v[control_shift];
    rider_shift(rider, shift > 0.5f ? 1 : shift < -0.5f ? -1 : 0);
}

static void chase_camera_steer() {
    const float *v = control_values;
    // Full steering turns the camera by pi / 4 a second (128 ticks of pi / 512). Distance changes
    // by 2 a second and stops at 0.25, so the camera never reaches the rider's centre.
    chase_yaw = wrap_angle(chase_yaw + v[control_steer] * pi_f / 512);
    if (v[control_throttle] > 0.5f) chase_distance = std::fmax(0.25f, chase_distance - 1.0f / 64);
    if (v[control_front_brake] > 0.5f) chase_distance += 1.0f / 64;
    chase_height += float(sim_tick_seconds) * v[control_shift];
}

static void free_camera_fly() {
    const float *v = control_values;
    const float tick = float(sim_tick_seconds);
    float yaw_command, pitch_command;
    Rider *rider = followed_rider();
    if (rider && v[control_sit_dab] > 0.125f) {
        // Turn toward the rider, leading it by its own motion.
        dBodyID body = rider_get_frame_body(rider);
        const dReal *p = dBodyGetPosition(body);
        const dReal *vel = dBodyGetLinearVel(body);
        float a = float(p[0]) - free_camera_position[0];
        float b = float(p[1]) - free_camera_position[1];
        float c = float(p[2]) - free_camera_position[2];
        // The offset to the rider as it will be one tick later. The difference between the two
        // directions, divided by the tick, is the turning rate that keeps up with him.
        float a1 = a + float(vel[0]) * tick, b1 = b + float(vel[1]) * tick, c1 = c + float(vel[2]) * tick;
        float yaw_wanted = std::atan2(a, c);
        float pitch_wanted = std::atan2(b, std::sqrt(a * a + c * c));
        float yaw_next = std::atan2(a1, c1);
        float pitch_next = std::atan2(b1, std::sqrt(a1 * a1 + c1 * c1));
        float yaw_forward = 0, pitch_forward = 0;
        // A paused rider still has his velocity but does not move, so there is no motion to lead.
        if (!paused) {
            yaw_forward = clampf(wrap_angle(yaw_next - yaw_wanted) / tick, -2 * pi_f, 2 * pi_f);
            pitch_forward = clampf((pitch_next - pitch_wanted) / tick, -2 * pi_f, 2 * pi_f);
        }
        float yaw_error = wrap_angle(yaw_wanted - free_camera_yaw);
        float pitch_error = pitch_wanted - free_camera_pitch;
        // The lead is kept only when it turns the same way as the remaining error. Otherwise the
        // rider is already coming toward the centre of the view, and the lead would turn the
        // camera away from him.
        if ((yaw_forward > 0) != (yaw_error > 0)) yaw_forward = 0;
        if ((pitch_forward > 0) != (pitch_error > 0)) pitch_forward = 0;
        yaw_command = yaw_forward + clampf(yaw_error, -pi_f / 2, pi_f / 2);
        pitch_command = pitch_forward + pitch_error * pi_f / 4;
    } else {
        yaw_command = v[control_steer] * 3 * pi_f / 8;
        pitch_command = v[control_shift] * pi_f / 4;
    }
    // The commands are wanted rates, and the actual ones follow by at most pi radians per second
    // each second. A full steer command of 3 * pi / 8 is thus reached from rest after 48 ticks.
    free_camera_yaw_rate = move_toward(free_camera_yaw_rate, yaw_command, pi_f * tick);
    free_camera_pitch_rate = move_toward(free_camera_pitch_rate, pitch_command, pi_f * tick);
    free_camera_yaw = wrap_angle(free_camera_yaw + free_camera_yaw_rate * tick);
    free_camera_pitch = clampf(free_camera_pitch + free_camera_pitch_rate * tick, -pi_f / 2, pi_f / 2);

    // Drag takes 60 a second from the 80 the throttle adds, so speed grows by a net 20 a second
    // and nears the limit after about five seconds. With both controls released the camera coasts
    // to a stop.
    if (v[control_throttle] > 0.5f) free_camera_speed = std::fmin(100.0f, free_camera_speed + 80 * tick);
    if (v[control_front_brake] > 0.5f) free_camera_speed = std::fmax(-100.0f, free_camera_speed - 80 * tick);
    free_camera_speed = move_toward(free_camera_speed, 0, 60 * tick);
    if (std::fabs(free_camera_speed) > 0.0001f) {
        float d = free_camera_speed * tick;
        float cos_pitch = std::cos(free_camera_pitch);
        free_camera_position[0] += d * std::sin(free_camera_yaw) * cos_pitch;
        free_camera_position[1] += d * std::sin(free_camera_pitch);
        free_camera_position[2] += d * std::cos(free_camera_yaw) * cos_pitch;
        // The floor lies 2 above the averaged ground and is applied only while the camera moves.
        float floor = ground_average(free_camera_position[0], free_camera_position[2]) + 2;
        if (free_camera_position[1] < floor) free_camera_position[1] = floor;
    }
}

int audio_recording_open(const char *path) {
    audio_record_stream = stream_new(path, stream_mode_in_place);
    if (!audio_record_stream) console_messagef("Can't open \"%.200s\"", path);
    return audio_record_stream ? 1 : 0;
}

void audio_recording_close() {
    // Does nothing when no recording is open, so it can be called again after a failed write has
    // already ended the recording.
    if (!audio_record_stream) return;
    // A failed write or close leaves a recording cut short: the player must
    // hear of it.
    bool whole = !audio_record_stream->write_failed;
    if (stream_close(audio_record_stream) != 0) whole = false;
    stream_delete(audio_record_stream);
    audio_record_stream = nullptr;
    const char *path = loop_options.record_audio_path ? loop_options.record_audio_path : "";
    if (!whole) console_messagef("Can't write \"%.200s\"", path);
}

static void record_audio_block() {
    if (!loop_options.record_audio_path || !audio_device) return;
    const void *block = audio_mix_block(audio_device);
    if (!block || !audio_record_stream) return;
    size_t bytes = size_t(audio_record_block_bytes);
    if (stream_write(audio_record_stream, block, bytes) == bytes) return;
    // A full disk: recording ends at once rather than mixing on into nothing.
    console_message("Audio recording stopped");
    audio_recording_close();
}

void main_loop_run_ticks(double real_time) {
    while (sim_time_done < sim_time_target) {
        // Counted at the top so that every "continue" below still uses up its tick; otherwise the
        // loop would not end.
        sim_time_done += sim_tick_seconds;
        bool last_tick = sim_time_done >= sim_time_target;
        // The real time at which this tick ends. With a real time of 50.0 and 0.015625 seconds
        // still to run, that is 49.984375, passed on as 49 seconds and 984375 microseconds.
        double moment = real_time - (sim_time_target - sim_time_done);
        int moment_seconds = int(std::floor(moment));
        int moment_microseconds = int((moment - moment_seconds) * 1e6);

        for (float &value : control_values) value = 0;

        // Events go to the tick they happened in; the frame's last tick takes
        // everything still queued.
        MenuScreen previous_screen = menu_screen;
        InputCode code;
        int pressed;
        while (last_tick ? event_get(app_window, &code, &pressed)
                         : event_get_until(app_window, &code, &pressed, moment_seconds, moment_microseconds)) {
            if (verbosity >= 2)
                log_printf("Input 0x%x %s in tick %lld\n", unsigned(code), pressed ? "pressed" : "released",
                           (long long)std::llround(sim_time_done / sim_tick_seconds));
            main_loop_handle_event(code, pressed, &previous_screen);
        }

        if (controls_capture_active()) controls_capture_watch();
        control_map_sum(loop_control_map, control_values);

        // Offline the race stands still under a menu opened over the local rider.
        if (followed_is_local() && menu_shown() && offline()) continue;

        // Read before editor_update, so a tick that began in the editor does not pass its keys to
        // a rider or camera even if the view changes within it. Online the race still goes on
        // below.
        bool editor_tick = view_mode == view_editor;
        if (editor_tick) {
            editor_update();
            if (offline()) continue;
        }
        if (!editor_tick && !menu_shown() && view_mode != view_loading) {
            if (followed_is_local()) {
                if (time_trial_active && control_values[control_back_up] > 0.5f &&
                    settings.time_trial_abort.index != 0)
                    actions->time_trial_start_attempt();
                // Looked up again because a new time trial attempt may just have replaced the
                // rider.
                Rider *rider = followed_rider();
                if (rider && rider_kinds[followed_slot] == rider_kind_local) write_local_controls(rider);
            } else if (view_mode == view_chase) {
                chase_camera_steer();
            } else if (view_mode == view_free) {
                free_camera_fly();
            }
        }

        // An online race cannot wait for one player, so a pause left from offline play is lifted.
        if (!offline()) paused = 0;
        net_client_tick();
        if (!track_loaded()) view_mode = view_loading;

        // Online no tick runs until a first clock value has come from the server. The track is
        // tested just above because net_client_tick may have changed it.
        if (!paused && view_mode != view_loading && (offline() || net_server_clock > 0)) {
            // One sound block goes with each race step, so a recording follows simulated time and
            // stays in step with it under a locked frame rate.
            actions->race_step();
            record_audio_block();
        }
    }
}

// ---------------------------------------------------------------------------
// Frames
// ---------------------------------------------------------------------------

void chase_camera_place(float camera[3], float matrix[9]) {
    // Without a rider the camera and matrix are left as they were, so callers need to check first.
    Rider *rider = followed_rider();
    if (!rider) return;
    dBodyID body = rider_get_frame_body(rider);
    dVector3 t;
    dBodyGetRelPointPos(body, chase_centre[0], chase_centre[1], chase_centre[2], t);
    const dReal *velocity = dBodyGetLinearVel(body);
    float d[3];
    float distance = chase_distance, height = chase_height;
    if (followed_is_local()) {
        distance = 10;
        height = 5;
        const dReal *r = dBodyGetRotation(body);
        float z_axis[3] = {float(r[2]), 0.0f, float(r[10])};  // the frame's z points backward
        if (settings.rigid_camera.index != 0) {
            d[0] = z_axis[0], d[1] = 0, d[2] = z_axis[2];
        } else {
            float vx = float(velocity[0]), vz = float(velocity[2]);
            float s = std::sqrt(vx * vx + vz * vz);
            // Up to a speed of 10 the camera stands behind the bike's heading, from 30 behind its
            // motion, with a blend between. At 20 the weight is 0.5, but the velocity is not
            // scaled to unit length, so its part is 10 long against at most 0.5 for the heading.
            if (s < 30) {
                float w = clampf((s - 10) * 0.05f, 0, 1);
                d[0] = (1 - w) * z_axis[0] - w * vx, d[1] = 0, d[2] = (1 - w) * z_axis[2] - w * vz;
            } else {
                d[0] = -vx, d[1] = 0, d[2] = -vz;
            }
        }
    } else {
        d[0] = std::sin(chase_yaw), d[1] = 0, d[2] = std::cos(chase_yaw);
    }
    float length = std::sqrt(d[0] * d[0] + d[2] * d[2]);
    // A bike standing on end has no horizontal heading; +z is used so that the division below
    // stays defined.
    if (length < 1e-6f) d[0] = 0, d[2] = 1, length = 1;
    camera[0] = float(t[0]) + d[0] / length * distance;
    camera[2] = float(t[2]) + d[2] / length * distance;
    // Rising ground behind the rider lifts the camera. The line of sight is taken afterwards from
    // the final position, so it still points at the rider.
    camera[1] = std::fmax(float(t[1]) + height, ground_average(camera[0], camera[2]) + 5);
    float backward[3] = {camera[0] - float(t[0]), camera[1] - float(t[1]), camera[2] - float(t[2])};
    camera_matrix_from_backward(backward, matrix);
}

static void draw_chase_view() {
    Rider *rider = followed_rider();
    if (!rider) return;
    float camera[3], matrix[9];
    chase_camera_place(camera, matrix);
    for (float &v : listener_velocity) v = 0;
    // Only the bike view sees the followed rider from his own head: from
    // behind he is drawn whole.
    render_world(camera, matrix, -1);
    const dReal *velocity = dBodyGetLinearVel(rider_get_frame_body(rider));
    for (int i = 0; i < 3; i++) listener_velocity[i] = float(velocity[i]);
}

void free_camera_matrix(float matrix[9]) {
    float cos_pitch = std::cos(free_camera_pitch);
    // The negative of the direction free_camera_fly moves in, so forward flight goes where the
    // camera looks.
    float backward[3] = {-std::sin(free_camera_yaw) * cos_pitch, -std::sin(free_camera_pitch),
                         -std::cos(free_camera_yaw) * cos_pitch};
    camera_matrix_from_backward(backward, matrix);
}

static void draw_free_view() {
    float matrix[9];
    free_camera_matrix(matrix);
    for (float &v : listener_velocity) v = 0;
    render_world(free_camera_position, matrix, -1);
}

void main_loop_draw_view() {
    switch (view_mode) {
    case view_bike:
        // The camera rides on the bike's frame, whatever the rider does.
        if (Rider *rider = followed_rider()) {
            float seat[3];
            rider_seat_point(rider, seat);
            render_bike_camera_view(rider_get_frame_body(rider), seat, followed_slot);
        }
        break;
    case view_chase:
        draw_chase_view();
        break;
    case view_free:
        draw_free_view();
        break;
    case view_editor:
        editor_draw();
        break;
    default:
        render_loading_screen("");
        break;
    }
}

static void draw_frame(const FrameSurface *frame) {
    view_width = frame->width;
    view_height = frame->height;
    // Only a window passes its size back to the settings, so a resize is remembered; in other
    // modes the chosen resolution stays.
    if (video_mode_active == video_mode_windowed) {
        settings.xres = view_width;
        settings.yres = view_height;
    }
    view_set_projection(view_width, view_height);
    main_loop_draw_view();
    if ((view_mode == view_bike || view_mode == view_chase) && !loop_options.hidden_hud) hud_draw(followed_slot);
    if (!loop_options.hidden_hud) hud_draw_overlay(followed_slot);
    // Written before the banners and the menu are drawn, so the video holds the HUD but neither of
    // those. Paused frames are left out.
    if (loop_options.record_video && !paused && view_mode != view_loading) video_frame_write();
    if (paused && !loop_options.hidden_pause) banner_draw("Paused", 1);
    if (followed_is_local() && socket_open() && net_race_entry == 40)
        banner_draw("Warmup mode - collisions disabled", 28);
    menu_draw_current();
    if (loop_options.finish_frames) glFinish();
    screenshot_frame_complete(view_width, view_height);
}

static void feed_engine_sounds() {
    if (!audio_device) return;
    float m;
    // Silent while paused or editing. A menu over the local rider silences the engines too, and
    // one over another rider leaves a quarter of the volume.
    if (paused || view_mode == view_editor)
        m = 0;
    else if (!menu_shown())
        m = 1;
    else
        m = followed_is_local() ? 0.0f : 0.25f;
    float gain = float(settings.volume.value) * m * 0.1f;
    for (int slot = 0; slot < rider_slot_count; slot++) {
        if (rider_slots[slot] && engine_sounds[slot].sound)
            engine_sound_synthesize(rider_slots[slot], &engine_sounds[slot], gain);
    }
    audio_update(audio_device);
}

static void read_pointer() {
    // In a menu a free pointer moves the focus, while one moved with the button held is sent to
    // the menu as a drag. A button held still sends nothing.
    pointer_source(&pointer_x, &pointer_y);
    if (menu_shown()) {
        if (!left_button_down)
            menu_track_mouse_hover();
        else if (pointer_x != pointer_last_x || pointer_y != pointer_last_y)
            actions->menu_handle_key(drag_code);
    }
    pointer_last_x = pointer_x;
    pointer_last_y = pointer_y;
}

// Laps the leader has completed. If the first lap has 12 gates and the others 10, then 11 gates
// give 0, 12 give 1 and 22 give 2. A track without lap gates gives 0, which also avoids the
// division by zero.
static int leader_lap() {
    if (race_order_count <= 0) return 0;
    int gates = race_order[0].gates_passed;
    if (gates < first_lap_gate_count || lap_gate_count <= 0) return 0;
    return (gates - first_lap_gate_count) / lap_gate_count + 1;
}

static void warp_restart_when_done() {
    if (!loop_options.warp || race_order_count <= 0 || leader_lap() < race_final_lap) return;
    // Moves every entry on by one slot and the last to the front, A B C D becoming D A B C, so the
    // start slots rotate from race to race.
    LineupCode last = lineup[rider_slot_count - 1];
    for (int i = rider_slot_count - 1; i > 0; i--) lineup[i] = lineup[i - 1];
    lineup[0] = last;
    // The length is passed in ticks: 10 minutes are 10 * 60 * 128 = 76800.
    race_reset(lineup, 0, settings.record.index, int32_t(settings.minutes.value * 60 * 128), int(settings.laps.value),
               settings.skill.index);
}

int main_loop_frame() {
    if (quit_signal_received()) quit_requested = 1;
    if (quit_requested) return 0;
    main_loop_select_view();
    settings_derive_view();  // a menu's change of the view shows this frame

    // Without a surface only the drawing is skipped; sound, pacing and ticks go on.
    FrameSurface *frame = app_window ? gl_frame_begin(app_window) : nullptr;
    if (frame) {
        draw_frame(frame);
        if (!gl_frame_end(app_window)) return 0;
    }

    feed_engine_sounds();

    double now;
    double step = main_loop_pace(&now);
    sim_time_target += step;
    clock_now += step;
    // The time after the wait, so the next measurement covers all the work from here to the next
    // pacing.
    frame_time_last = now;

    read_pointer();
    // Cleared before the ticks, whose events may set it, so that a change is still marked when the
    // next frame draws the menu.
    menu_screen_changed = 0;
    main_loop_run_ticks(now);

    if (view_mode != view_loading) {
        warp_restart_when_done();
        if (track_terrain) terrain_background_step(track_terrain);
        // One message line goes at a time, and each removal gives those left another five seconds.
        // The clock here moves by the paced step, not by real time.
        if (message_ring.show_until < clock_now && message_ring.visible > 0) {
            message_ring.visible--;
            message_ring.show_until = clock_now + 5.0;
        }
    }
    return 1;
}

void main_loop_run() {
    // Start-up is over: the log shows that it finished.
    log_printf("Main loop started\n");
    while (main_loop_frame()) {
    }
}
