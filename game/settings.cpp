/*
 * Builds the game's user settings as widget records, gives each its default, and turns them into
 * the numbers that the rider set-up and the drawing code read. A static object resets everything
 * during static initialization and installs the function that copies settings for the rider. The
 * skin choices start with a single "default" option; their real lists are filled from the data
 * files later and then attached to the choices. The choices and text entries point into static
 * tables and buffers rather than owning their text, so that storage has to live as long as the
 * records.
 */
#include "game/settings.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/datafile.h"
#include "engine/shared_state.h"
#include "net/client.h"
#include "sim/rider.h"
#include "world/view.h"

Settings settings;
UiChoice gate_slot_choices[gate_slot_count];
char server_name_history[server_history_lines][server_history_chars];
UiChoice track_choice;
GrowArray skin_paths[skin_list_count];
GrowArray skin_labels[skin_list_count];

// The "yz250f_se(2006)" model is built for robots and demos but is not offered.
const char *const bike_model_options[bike_option_count] = {
    "crf250(2009)", "kx250f(2009)", "rmz250(2009)", "yz250f(2009)", "crf250(2008)", "kx250f(2008)",
    "rmz250(2008)", "yz250f(2008)", "cr125",        "kx125",        "rm125",        "yz125",
    "125sx",        "crf250(2007)", "kx250f(2007)", "rmz250(2007)", "yz250f(2007)", "rs50cr",
    "rs50kx",       "rs50rm",       "rs50yz",
};
// The 50s wear the skins of the 125 they are built from.
const char *const bike_graphics_prefixes[bike_option_count] = {
    "crf250-", "kx250f-", "rmz250-", "yz250f-", "crf250-", "kx250f-", "rmz250-",
    "yz250f-", "cr125-",  "kx125-",  "rm125-",  "yz125-",  "125sx-",  "crf250-",
    "kx250f-", "rmz250-", "yz250f-", "cr125-",  "kx125-",  "rm125-",  "yz125-",
};
// A name without a year maps to the 2008 model, so "crf250" becomes "crf250(2008)", the fifth bike
// option, and not the 2009 one at the top of the list.
const BikeModelRename bike_model_renames[4] = {
    {"crf250", "crf250(2008)"},
    {"kx250f", "kx250f(2008)"},
    {"rmz250", "rmz250(2008)"},
    {"yz250f", "yz250f(2008)"},
};

// The match is exact, so a name that already carries its year falls through and comes back as the
// same pointer. The result is either the argument or a static text, so the caller has nothing to
// free.
const char *bike_model_renamed(const char *name) {
    if (!name) return name;
    for (const BikeModelRename &r : bike_model_renames)
        if (strcmp(r.old_name, name) == 0) return r.new_name;
    return name;
}

// A choice stores the position in its table, and that number is what readers get. Reordering these
// tables changes the meaning of every stored index; yes_no and the "index != 0" tests need "No" to
// stay first.
static const char *const no_yes_options[] = {"No", "Yes"};
static const char *const skill_options[] = {"Novice", "Amateur", "Expert"};
static const char *const brake_options[] = {"Normal", "Antilock"};
static const char *const stop_wheelies_options[] = {"No", "Yes", "Front Only"};
static const char *const video_mode_fixed_options[] = {"Default Fullscreen", "Windowed"};
// Each entry doubles the one before it, because settings_derive_graphics computes the size as 32
// shifted left by the index. A new size has to keep that progression and widen the range check
// there.
static const char *const ground_texture_dim_options[] = {"32x32",   "64x64",   "128x128",
                                                         "256x256", "512x512", "1024x1024"};
static const char *const playback_mode_options[] = {"Playback Only", "Race Against"};
// settings_reset picks from this table by number: 0 leaves a gate empty, 1 is the human, 2 a robot
// of either kind.
static const char *const gate_options[] = {"Empty", "Human", "Robot", "Robot (2 stroke)", "Robot (4 stroke)"};
// Used until the skin lists are built, and again whenever a list turns out empty, so that a skin
// choice has at least one option.
static const char *const skin_default_options[] = {"default"};

// These buffers are the text behind the entries and gate labels. The widget records hold pointers
// to them, which is why they are static.
static char name_text[64];
// Three characters and the terminator; text_entry takes the length limit of 3 from this size.
static char number_text[4];
static char server_name_text[server_history_chars];
static char gate_labels[gate_slot_count][12];

// Left to us: the race server a fresh installation offers.
static const char *const default_server_name = "localhost";

// The table's length is deduced from the array, so the option count cannot disagree with it. The
// index is stored unchecked, and the table must outlive the record because only its address is
// kept.
template <size_t N>
static UiChoice choice(const char *label, const char *const (&options)[N], int index) {
    UiChoice c{};
    c.label = label;
    c.options = options;
    c.option_count = int(N);
    c.index = index;
    ui_rect_clear(&c.rect);
    return c;
}

static UiChoice yes_no(const char *label, bool yes) { return choice(label, no_yes_options, yes ? 1 : 0); }

// The start value is not clamped to the range, so a default has to lie between minimum and maximum
// by itself.
static UiSlider slider(const char *label, double value, double minimum, double maximum, double step) {
    UiSlider s{};
    s.label = label;
    s.value = value;
    s.step = step;
    s.minimum = minimum;
    s.maximum = maximum;
    ui_rect_clear(&s.rect);
    return s;
}

// The limit comes from the buffer's size less the terminator: a 64-byte buffer allows 63
// characters. The record keeps a pointer to the buffer, so a local array must not be passed.
template <size_t N> static UiTextEntry text_entry(const char *label, char (&buffer)[N], const char *value) {
    UiTextEntry e{};
    e.label = label;
    e.max_length = int(N) - 1;
    e.text = buffer;
    e.insert = 1;
    ui_rect_clear(&e.rect);
    ui_text_set_from_string(&e, value);
    // Measured on the buffer rather than on the value passed in, so the cursor stands at the end
    // of what was really stored.
    e.cursor = int(strlen(buffer));
    return e;
}

// Each record is rebuilt whole, with label, range and options as well as the value. The skin
// choices therefore fall back to the lone "default" option, and settings_build_skin_lists has to
// run after a reset before other skins can be chosen again.
void settings_reset() {
    Settings &s = settings;
    s.xres = 640;
    s.yres = 480;
    s.draw_fps = 0;
    s.draw_time = 0;
    s.draw_ping = 1;
    s.spy = 0;
    s.billboard_optimize_lookahead = 8;

    s.record = yes_no("Record Demo", false);
    s.skill = choice("Robot Skill", skill_options, 0);
    s.minutes = slider("Minutes", 0, 0, 60, 1);
    s.laps = slider("Laps", 5, 0, 50, 1);
    s.ghost_fade_distance = slider("Ghost Fade Distance", 10, 0, 40, 1);
    s.time_trial_abort = yes_no("Backing Up Aborts Attempt", true);
    s.bike = choice("Bike", bike_model_options, 0);
    s.name = text_entry("Name", name_text, "Joe Motocross");
    s.number = text_entry("Number", number_text, "999");
    s.rider_texture = choice("Riding Gear", skin_default_options, 0);
    s.head_texture = choice("Helmet", skin_default_options, 0);
    s.bike_texture = choice("Bike Graphics", skin_default_options, 0);
    s.wheel_texture = choice("Wheel Graphics", skin_default_options, 0);

    // The aids below get start values of their own. The preset table plays no part here; it is
    // applied when setup_apply_assist_level is called.
    s.stability = slider("Stability", 100, 0, 100, 1);
    s.leveling = slider("Leveling", 20, 0, 100, 1);
    s.roll_damping = slider("Roll Damping", 60, 0, 100, 1);
    s.roll_limit_angle = slider("Roll Limit Angle", 45, 0, 180, 1);
    s.roll_limit_factor = slider("Roll Limit Factor", 10, 0, 64, 1);
    s.steering_damping = slider("Steering Damping", 45, 0, 100, 1);
    s.steering_strength = slider("Steering Strength", 75, 0, 100, 1);
    s.max_steering_force = slider("Max Steering Force", 400, 0, 1000, 5);
    s.direct_steering = slider("Direct Steering", 1, 0, 1, 0.125);
    s.slow_damping_speed = slider("Slow Damping Speed", 40, 0, 100, 1);
    s.slow_damping_factor = slider("Slow Damping Factor", 2, 1, 10, 0.25);
    // The fractional steps of this kind (0.0625, 0.125, 0.25, 0.03125) are powers of two, which
    // binary floating point holds exactly, so repeated stepping gathers no rounding error.
    s.land_damping_falloff = slider("Landing Damping Falloff", 0.25, 0, 0.5, 0.0625);
    s.land_damping_factor = slider("Landing Damping Factor", 2, 1, 3, 0.25);

    s.arcade = yes_no("Arcade Physics", true);
    s.front_brake = choice("Front Brake", brake_options, 1);
    s.rear_brake = choice("Rear Brake", brake_options, 0);
    s.stop_wheelies = choice("Stop Wheelies", stop_wheelies_options, 0);
    s.auto_shift = yes_no("Automatic Shifting", true);
    s.auto_dab = yes_no("Dab When Stopped", true);
    s.sticky_dab = yes_no("Sticky Sit/Dab", false);
    s.reverse_steering = yes_no("Reversed Steering", true);
    s.lean_indicator = yes_no("Lean Indicator", true);
    s.auto_clutch_rpms = slider("Auto Clutch RPMs", 5000, 0, 5000, 100);
    s.brake_torque = slider("Braking Torque (Front)", 250, 0, 500, 10);
    s.rear_brake_torque = slider("Braking Torque (Rear)", 250, 0, 500, 10);
    s.max_dab_speed = slider("Max Dab Speed (MPH)", 20, 10, 20, 1);
    s.front_sprocket_adjustment = slider("Countershaft Sprocket", 0, -2, 2, 1);
    s.rear_sprocket_adjustment = slider("Rear Sprocket", 0, -2, 2, 1);
    s.fork_compression_adjustment = slider("Fork Compression Damping", 50, 0, 100, 1);
    s.fork_rebound_adjustment = slider("Fork Rebound Damping", 50, 0, 100, 1);
    s.fork_spring_rate_adjustment = slider("Fork Spring Rate", 50, 0, 100, 1);
    s.fork_preload_adjustment = slider("Fork Preload", 50, 0, 100, 1);
    s.fork_oil_level_adjustment = slider("Fork Oil Level", 50, 0, 100, 1);
    s.shock_compression_adjustment = slider("Shock Compression Damping", 50, 0, 100, 1);
    s.shock_rebound_adjustment = slider("Shock Rebound Damping", 50, 0, 100, 1);
    s.shock_spring_rate_adjustment = slider("Shock Spring Rate", 50, 0, 100, 1);
    s.shock_preload_adjustment = slider("Shock Preload", 50, 0, 100, 1);
    s.rider_yspring = slider("Rider Vertical Spring", 50, 0, 100, 1);
    s.rider_ydamping = slider("Rider Vertical Damping", 50, 0, 100, 1);
    s.rider_zspring = slider("Rider Forward Spring", 50, 0, 100, 1);
    s.rider_zdamping = slider("Rider Forward Damping", 50, 0, 100, 1);
    s.rider_mass_distribution = slider("Rider Mass Distribution", 0.33, 0.33, 0.5, 0.01);

    s.video_mode = choice("Video Mode", video_mode_fixed_options, 0);
    s.server_name = text_entry("Server", server_name_text, default_server_name);

    s.ground_detail = slider("Ground Geometric Detail", 50, 0, 100, 1);
    s.ground_texture_detail = slider("Ground Texture Levels", 9, 0, 10, 1);
    s.ground_texture_dim = choice("Ground Texture Resolution", ground_texture_dim_options, 2);
    s.ground_mipmaps = yes_no("Enable Ground Mipmaps", true);
    s.use_fbo = yes_no("Use Framebuffer Objects", true);
    s.use_shader = yes_no("Use Shader Programs", true);
    s.roost_density = slider("Roost Density", 250, 0, 1000, 10);
    s.lens_flare = yes_no("Enable Lens Flares", true);
    s.hide_rider = yes_no("Hide 1st Person Rider", false);
    s.rigid_camera = yes_no("Rigid 3rd person camera", false);
    s.model_detail = slider("Model Geometric Detail", 50, 0, 100, 1);
    s.model_texture_detail = slider("Model Texture Detail", 9, 0, 10, 1);
    s.fov = slider("Field Of View", 110, 10, 170, 1);
    s.first_person_height = slider("1st Person Height", 0, 0, 1, 0.03125);
    s.first_person_angle = slider("1st Person Angle", 0, 0, 40, 1);
    s.volume = slider("Volume", 10, 0, 10, 1);
    s.playback_mode = choice("Playback Mode", playback_mode_options, 0);

    // The index counts from 0 and the label from 1, so index 20 is "Gate 21". The human gets that
    // gate, with robots in gates 19 and 20 on one side and 22 to 24 on the other: five robots in
    // all, and 34 empty gates.
    for (int i = 0; i < gate_slot_count; i++) {
        snprintf(gate_labels[i], sizeof gate_labels[i], "Gate %d", i + 1);
        int code = 0;
        if (i == 20) code = 1;
        if (i == 18 || i == 19 || i == 21 || i == 22 || i == 23) code = 2;
        gate_slot_choices[i] = choice(gate_labels[i], gate_options, code);
    }
    // Zeroing the block makes every line an empty string, which is how an unused history line is
    // marked.
    memset(server_name_history, 0, sizeof server_name_history);
    // The label doubles as the sign that the choice was set up already. A later reset skips this
    // block and so keeps the track options and the chosen index.
    if (!track_choice.label) {
        track_choice.label = "Track";
        ui_rect_clear(&track_choice.rect);
    }
}

// The record is put together in a local and copied out whole, so nothing the caller had in it
// survives. Choices pass on their index and sliders their value as they stand, without range
// checks.
void settings_fill_rider_settings(RiderSettings *out) {
    const Settings &s = settings;
    RiderSettings r{};
    r.leveling = s.leveling.value;
    r.roll_damping = s.roll_damping.value;
    r.roll_limit_angle = s.roll_limit_angle.value;
    r.roll_limit_factor = s.roll_limit_factor.value;
    r.steering_damping = s.steering_damping.value;
    r.steering_strength = s.steering_strength.value;
    r.max_steering_force = s.max_steering_force.value;
    r.arcade = s.arcade.index;
    r.front_brake = s.front_brake.index;
    r.rear_brake = s.rear_brake.index;
    r.stop_wheelies = s.stop_wheelies.index;
    r.auto_shift = s.auto_shift.index;
    r.auto_dab = s.auto_dab.index;
    r.direct_steering = s.direct_steering.value;
    r.slow_damping_speed = s.slow_damping_speed.value;
    r.slow_damping_factor = s.slow_damping_factor.value;
    r.land_damping_falloff = s.land_damping_falloff.value;
    r.land_damping_factor = s.land_damping_factor.value;
    r.auto_clutch_rpms = s.auto_clutch_rpms.value;
    r.brake_torque = s.brake_torque.value;
    r.rear_brake_torque = s.rear_brake_torque.value;
    r.max_dab_speed = s.max_dab_speed.value;
    r.front_sprocket_adjustment = s.front_sprocket_adjustment.value;
    r.rear_sprocket_adjustment = s.rear_sprocket_adjustment.value;
    r.fork_compression_adjustment = s.fork_compression_adjustment.value;
    r.fork_rebound_adjustment = s.fork_rebound_adjustment.value;
    r.fork_spring_rate_adjustment = s.fork_spring_rate_adjustment.value;
    r.fork_preload_adjustment = s.fork_preload_adjustment.value;
    r.fork_oil_level_adjustment = s.fork_oil_level_adjustment.value;
    r.shock_compression_adjustment = s.shock_compression_adjustment.value;
    r.shock_rebound_adjustment = s.shock_rebound_adjustment.value;
    r.shock_spring_rate_adjustment = s.shock_spring_rate_adjustment.value;
    r.shock_preload_adjustment = s.shock_preload_adjustment.value;
    r.rider_yspring = s.rider_yspring.value;
    r.rider_zspring = s.rider_zspring.value;
    r.rider_ydamping = s.rider_ydamping.value;
    r.rider_zdamping = s.rider_zdamping.value;
    r.rider_mass_distribution = s.rider_mass_distribution.value;
    // Not a user setting: it comes from the network client, which clears it again when a
    // connection is reset.
    r.arcade_forbidden = net_arcade_forbidden;
    *out = r;
}

namespace {
// The constructor runs during static initialization. It resets first and installs the hook second,
// so a call through the hook finds filled records. The object has to stay below the records and
// tables it uses, since objects in one source file are initialized in order of definition.
struct SettingsDefaults {
    SettingsDefaults() {
        settings_reset();
        rider_settings_read = settings_fill_rider_settings;
    }
} settings_defaults;
}  // namespace

// Wheel graphics share the default branch with any value outside the enum, so the result is never
// null.
static UiChoice *skin_choice(SkinList list) {
    switch (list) {
    case skin_riding_gear: return &settings.rider_texture;
    case skin_helmet: return &settings.head_texture;
    case skin_bike_graphics: return &settings.bike_texture;
    default: return &settings.wheel_texture;
    }
}

// Null has two sources: an index outside the path list, which includes the time before the lists
// are built, and the null path stored for "default". Callers treat both as the default skin.
const char *settings_skin_path(SkinList list) {
    const UiChoice *c = skin_choice(list);
    const GrowArray &paths = skin_paths[list];
    if (c->index < 0 || size_t(c->index) >= paths.count) return nullptr;
    return *grow_array_at<const char *>(&paths, size_t(c->index));
}

// Points a skin choice at its list's labels, keeping the index in range.
static void skin_choice_attach(SkinList list) {
    // The choice borrows the label array's storage. Refilling a list may move that storage, so
    // this has to follow every fill or the options pointer would go stale.
    UiChoice *c = skin_choice(list);
    const GrowArray &labels = skin_labels[list];
    if (labels.count == 0) {
        c->options = skin_default_options;
        c->option_count = 1;
    } else {
        c->options = static_cast<const char *const *>(labels.items);
        c->option_count = int(labels.count);
    }
    // An index left over from a longer list selects "default" instead: with 5 labels, index 7
    // becomes 0.
    if (c->index < 0 || c->index >= c->option_count) c->index = 0;
}

// Fills one skin list from the data files: "default" first, then every
// "<prefix>label.png" skin.
static void skin_list_fill(SkinList list, const char *prefix) {
    skin_list_variants(&skin_paths[list], &skin_labels[list], prefix);
}

// The bike index also selects the prefix, so the two bike tables must stay parallel. An index
// outside them counts as the first bike, which keeps the table read in range.
static const char *bike_graphics_prefix() {
    int i = settings.bike.index;
    if (i < 0 || i >= bike_option_count) i = 0;
    return bike_graphics_prefixes[i];
}

// Depends on settings.bike for the bike graphics, so the bike should be set before this runs. Skin
// indexes that still fit their new lists are kept, unlike in settings_rebuild_bike_graphics.
void settings_build_skin_lists() {
    skin_list_fill(skin_riding_gear, "rider_body-");
    skin_list_fill(skin_helmet, "rider_head-");
    skin_list_fill(skin_bike_graphics, bike_graphics_prefix());
    skin_list_fill(skin_wheel_graphics, "wheels-");
    for (int i = 0; i < skin_list_count; i++) skin_choice_attach(SkinList(i));
}

// The index goes back to 0 because the same position in another bike's list would name a different
// skin.
void settings_rebuild_bike_graphics() {
    skin_list_fill(skin_bike_graphics, bike_graphics_prefix());
    settings.bike_texture.index = 0;
    skin_choice_attach(skin_bike_graphics);
}

// Rows: stability 0, 20, 40, 60, 80, 100. Columns in the order of the aid
// sliders below.
static const int assist_slider_count = 12;
static const double assist_presets[6][assist_slider_count] = {
    {20, 40, 90, 0, 45, 75, 1, 400, 40, 1, 0, 1},
    {20, 50, 45, 5, 45, 75, 1, 400, 40, 1, 0.125, 1.5},
    {20, 60, 45, 10, 45, 75, 1, 400, 40, 1.5, 0.25, 2},
    {20, 70, 40, 32, 45, 75, 1, 400, 40, 2, 0.25, 2},
    {20, 75, 35, 32, 45, 75, 1, 400, 40, 2, 0.25, 2},
    {20, 80, 35, 32, 45, 75, 0, 400, 40, 2, 0.25, 2},
};

// Blends linearly between the two preset rows around the given stability. For 50, s is 2.5, so row
// 2 and row 3 are mixed half and half: roll damping (60 + 70) / 2 = 65, roll limit factor (10 +
// 32) / 2 = 21. The stability slider itself is left alone.
int setup_apply_assist_level(int stability) {
    // Slider and table column are paired by position alone. Direct steering comes before the
    // maximum steering force here, the reverse of their order in Settings.
    UiSlider *aids[assist_slider_count] = {
        &settings.leveling,           &settings.roll_damping,         &settings.roll_limit_angle,
        &settings.roll_limit_factor,  &settings.steering_damping,     &settings.steering_strength,
        &settings.direct_steering,    &settings.max_steering_force,   &settings.slow_damping_speed,
        &settings.slow_damping_factor, &settings.land_damping_falloff, &settings.land_damping_factor,
    };
    double s = stability * 5 * 0.01;
    if (s < 0) s = 0;
    if (s > 5) s = 5;
    int row = int(std::floor(s));
    // At stability 100 the floor is 5, which has no row after it. Using row 4 with a fraction of 1
    // lands exactly on the last row: roll damping 75 + 1 * (80 - 75) = 80.
    if (row > 4) row = 4;
    double f = s - row;
    for (int i = 0; i < assist_slider_count; i++) {
        double a = assist_presets[row][i], b = assist_presets[row + 1][i];
        // In single precision like every other slider value, so that the
        // "%f" of the file reads back to the same number.
        aids[i]->value = double(float(a + f * (b - a)));
    }
    return row;
}

// Expects lo not above hi.
static double clamp(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The sliders count upward in quality, while several of the derived values count what is left out,
// hence the subtractions from 10 and 100.
void settings_derive_graphics() {
    // More detail gives a smaller threshold: 0.0025 at the default of 50 and 0.00125 at 100.
    terrain_detail_threshold = 0.125f / float(settings.ground_detail.value);
    // The default of 9 levels gives a minimum level of 1; the full 10 gives 0.
    ground_texture_min_level = int(clamp(10 - settings.ground_texture_detail.value, 0, 10));
    int dim = settings.ground_texture_dim.index;
    if (dim < 0 || dim > 5) dim = 2;
    // Index 2, the default and the fallback for a bad index, gives 128.
    ground_texture_size = 32 << dim;
    roost_frequency = int(settings.roost_density.value);
    // 1 at the default detail of 50; below it the distances shrink slowly,
    // above it fast.
    double x = clamp(100 - settings.model_detail.value, 0, 100) * 0.02;
    // Detail 75 gives x = 0.5 and a scale of 0.5; detail 25 gives x = 1.5 and a scale of 3.375;
    // detail 0 gives 8. Both branches meet at 1, so the scale has no jump at the default.
    lod_scale = float(x <= 1 ? x : x * x * x);
    // The bias is 50 up to detail 10, falls in a straight line to 25 at detail 20, and is 0 from
    // detail 30 on.
    lod_bias = float(50 - 50 * clamp((settings.model_detail.value - 10) * 0.05, 0, 1));
    model_texture_levels_dropped = int(clamp(10 - settings.model_texture_detail.value, 0, 10));
    settings_derive_view();
}

// Plain copies with no state of their own, so calling it every frame is cheap and repeating it
// changes nothing. Values are narrowed to float, and yes/no choices become bools.
void settings_derive_view() {
    view_settings.fov = float(settings.fov.value);
    view_settings.hide_rider = settings.hide_rider.index != 0;
    view_settings.lens_flare = settings.lens_flare.index != 0;
    view_settings.first_person_height = float(settings.first_person_height.value);
    view_settings.first_person_angle = float(settings.first_person_angle.value);
    view_settings.ghost_fade_distance = float(settings.ghost_fade_distance.value);
    view_settings.model_detail = float(settings.model_detail.value);
    view_settings.billboard_optimize_lookahead = settings.billboard_optimize_lookahead;
}
