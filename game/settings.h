// Every user setting of the game: widget records whose value lives in the
// record (the menus edit them in place and readers read the value directly),
// or plain integers. The field names are the configuration keys.
#pragma once

#include <cstddef>

#include "engine/core.h"
#include "engine/widgets.h"

const int gate_slot_count = 40;
const int server_history_lines = 16;
const int server_history_chars = 128;  // with the terminator
const int bike_option_count = 21;

struct Settings {
    int xres, yres;  // window size while "Windowed"
    int draw_fps, draw_time, draw_ping;
    int spy;
    int billboard_optimize_lookahead;

    UiChoice record, skill;
    UiSlider minutes, laps;
    UiSlider ghost_fade_distance;
    UiChoice time_trial_abort;
    UiChoice bike;
    UiTextEntry name, number;
    UiChoice rider_texture, head_texture, bike_texture, wheel_texture;

    UiSlider stability;
    // The twelve rider aids that the stability presets set.
    UiSlider leveling, roll_damping, roll_limit_angle, roll_limit_factor;
    UiSlider steering_damping, steering_strength, max_steering_force, direct_steering;
    UiSlider slow_damping_speed, slow_damping_factor, land_damping_falloff, land_damping_factor;

    UiChoice arcade, front_brake, rear_brake, stop_wheelies, auto_shift, auto_dab;
    UiChoice sticky_dab, reverse_steering, lean_indicator;
    UiSlider auto_clutch_rpms, brake_torque, rear_brake_torque, max_dab_speed;
    UiSlider front_sprocket_adjustment, rear_sprocket_adjustment;
    UiSlider fork_compression_adjustment, fork_rebound_adjustment, fork_spring_rate_adjustment;
    UiSlider fork_preload_adjustment, fork_oil_level_adjustment;
    UiSlider shock_compression_adjustment, shock_rebound_adjustment, shock_spring_rate_adjustment;
    UiSlider shock_preload_adjustment;
    UiSlider rider_yspring, rider_ydamping, rider_zspring, rider_zdamping;
    UiSlider rider_mass_distribution;

    UiChoice video_mode;
    UiTextEntry server_name;

    UiSlider ground_detail, ground_texture_detail;
    UiChoice ground_texture_dim, ground_mipmaps, use_fbo, use_shader;
    UiSlider roost_density;
    UiChoice lens_flare, hide_rider, rigid_camera;
    UiSlider model_detail, model_texture_detail;
    UiSlider fov, first_person_height, first_person_angle;
    UiSlider volume;
    UiChoice playback_mode;
};
extern Settings settings;

// "Gate 1" to "Gate 40": what the next New Race puts in each starting gate
// (options "Empty", "Human", "Robot", "Robot (2 stroke)", "Robot (4 stroke)").
extern UiChoice gate_slot_choices[gate_slot_count];
// Servers connected to, newest first; empty lines are unused.
extern char server_name_history[server_history_lines][server_history_chars];
// The "Track" choice: its options are the track list that main builds.
extern UiChoice track_choice;

// The bikes offered by the "Bike" choice, and the prefix of each one's
// graphics skins (as "<prefix>name.png").
extern const char *const bike_model_options[bike_option_count];
extern const char *const bike_graphics_prefixes[bike_option_count];
// Old model names that configuration files may still hold, and what they
// became.
struct BikeModelRename {
    const char *old_name;
    const char *new_name;
};
extern const BikeModelRename bike_model_renames[4];
// The current name of a model name (itself unless it is an old one); null stays null.
const char *bike_model_renamed(const char *name);

// The skin lists behind the four skin choices: texture data names (null for
// "default") parallel to the choice labels. Order: riding gear, helmet, bike
// graphics, wheel graphics.
enum SkinList { skin_riding_gear, skin_helmet, skin_bike_graphics, skin_wheel_graphics, skin_list_count };
extern GrowArray skin_paths[skin_list_count];
extern GrowArray skin_labels[skin_list_count];
// The data name of the chosen skin of a list, or null for "default".
const char *settings_skin_path(SkinList list);

struct RiderSettings;
// The bike-setup and aid settings as the rider set-up reads them. The rider's
// settings hook points here from the start.
void settings_fill_rider_settings(RiderSettings *out);

// Puts every setting, gate and history line back to its default.
void settings_reset();

// Builds the four skin lists from the data files (start-up).
void settings_build_skin_lists();
// Rebuilds the "Bike Graphics" options for the chosen bike and selects
// "default".
void settings_rebuild_bike_graphics();

// Sets the twelve rider-aid sliders from the preset table for a stability of
// 0 to 100; returns the preset row used (0..4).
int setup_apply_assist_level(int stability);

// The values derived from the graphics settings at start-up, before the
// command line may override them.
void settings_derive_graphics();
// Copies the view's settings (field of view, rider, flares, cameras) for the
// world drawing; the main loop does it every frame, so a menu's change shows
// at once.
void settings_derive_view();
