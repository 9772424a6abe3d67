/*
 * Connects keys and controller axes to the control values of a tick, and lets the player rebind
 * them. Static initialisation fills control_bindings with the defaults, config_parse_binding
 * replaces names from configuration text, and bindings_open then turns names into key codes and
 * open axes; parsing clears both, so it belongs before opening. During play control_map_event
 * records presses in the map rows and control_map_sum adds the rows up. A capture runs beside this
 * on the shared capture_binding and watched arrays, and ends by writing a key or an axis straight
 * into the binding.
 */
#include "game/bindings.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/core.h"
#include "engine/shared_state.h"
#include "platform/platform.h"

ControlBinding control_bindings[binding_count];

// This table and the two after it are indexed by BindingId. A new id needs its entry at the same
// position in all three; a list that is too short still compiles and leaves null at its end.
const char *const binding_config_keys[binding_count] = {
    "throttle_key", "front_brake_key", "rear_brake_key", "left_key",         "right_key",
    "clutch_key",   "upshift_key",     "downshift_key",  "dab_key",          "back_up_key",
    "lean_forward_key", "lean_backward_key", "pause_key", "step_key",        "rewind_key",
    "skip_key",     "prev_key",        "next_key",       "console_key",      "screenshot_key",
};

static const char *const binding_labels[binding_count] = {
    "Throttle",     "Front Brake", "Rear Brake", "Left",          "Right",     "Clutch", "Upshift",
    "Downshift",    "Sit/Dab",     "Back up",    "Lean Forward",  "Lean Backward", "Pause", "Step",
    "Rewind",       "Skip",        "Previous Bike", "Next Bike",  "Chat",      "Screenshot",
};

static const char *const binding_default_keys[binding_count] = {
    "x", "c", "v", "left", "right", "z", "up", "down", "right ctrl", "b",
    "n", "m", "pause", ".", "\\", "/", "[", "]", "t", "s",
};

// Rows point into control_bindings, so a rebound key takes effect without touching the map.
// Opposite factors cancel: Left and Right held together give +1 - 1 = 0. These rows are const, so
// events and sums, which write to the rows, need a copy that keeps the empty last row.
const ControlMapEntry control_map_defaults[control_map_rows + 1] = {
    {&control_bindings[binding_left], control_steer, +1, 0},
    {&control_bindings[binding_right], control_steer, -1, 0},
    {&control_bindings[binding_throttle], control_throttle, +1, 0},
    {&control_bindings[binding_front_brake], control_front_brake, +1, 0},
    {&control_bindings[binding_rear_brake], control_rear_brake, +1, 0},
    {&control_bindings[binding_upshift], control_shift, +1, 0},
    {&control_bindings[binding_downshift], control_shift, -1, 0},
    {&control_bindings[binding_clutch], control_clutch, +1, 0},
    {&control_bindings[binding_sit_dab], control_sit_dab, +1, 0},
    {&control_bindings[binding_back_up], control_back_up, +1, 0},
    {&control_bindings[binding_lean_forward], control_lean, -1, 0},
    {&control_bindings[binding_lean_backward], control_lean, +1, 0},
    {nullptr, 0, 0, 0},
};

void bindings_reset() {
    for (int i = 0; i < binding_count; i++) {
        ControlBinding &b = control_bindings[i];
        // Also drops the key code and axis, so a binding matches no key until bindings_open looks
        // its name up. Axes still open should go through bindings_close first.
        b = ControlBinding{};
        b.label = binding_labels[i];
        b.key_name = binding_default_keys[i];
        ui_rect_clear(&b.rect);
    }
}

namespace {
// Runs during static initialisation, so the defaults stand before main code reads the
// configuration. Static objects in other source files cannot count on that order.
struct BindingDefaults {
    BindingDefaults() { bindings_reset(); }
} binding_defaults;
}  // namespace

// Drops the axis without closing it, so the binding should hold no open one. The label and
// rectangle stay.
static void binding_clear(ControlBinding *b) {
    b->key_name = nullptr;
    b->key_code = 0;
    b->device_name = nullptr;
    b->axis = nullptr;
    b->zero_point = 0.0f;
    b->full_point = 1.0f;
}

// "(zero,full)" at the start of a text, as the scanner reads "(%f,%f)".
static bool parse_points(const char *text, float *zero, float *full) {
    if (text[0] != '(') return false;
    const char *p = text + 1;
    double a, b;
    // The number reader skips white space before a number but not after it: "( 0, 1)" is accepted,
    // "(0 ,1)" is not. Results are stored only once both points have passed.
    if (!ui_scan_double(p, &a, &p) || *p != ',') return false;
    if (!ui_scan_double(p + 1, &b, &p) || *p != ')') return false;
    // Points that print as "inf" would not read back.
    if (!std::isfinite(float(a)) || !std::isfinite(float(b))) return false;
    *zero = float(a);
    *full = float(b);
    return true;
}

void config_parse_binding(ControlBinding *binding, const char *text) {
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) text++;
    binding_clear(binding);
    const char *close = strchr(text, ')');
    float zero, full;
    // The first ")" is the one parse_points stopped at, since numbers contain none, so the device
    // name starts right behind it. Text that fails here, such as "(k)x" or a lone "(", goes on to
    // be read as a key name.
    if (text[0] == '(' && close && parse_points(text, &zero, &full)) {
        binding->zero_point = zero;
        binding->full_point = full;
        binding->device_name = intern_string(close + 1);
        return;
    }
    if (strncmp(text, "(k)", 3) == 0) text += 3;
    // An empty name, as in "(k)" alone, leaves the binding with neither key nor device.
    if (*text) binding->key_name = intern_string(text);
}

size_t binding_format(const ControlBinding *binding, char *text, size_t size) {
    if (!size) return 0;
    int n = 0;
    if (binding->device_name)
        n = snprintf(text, size, "(%f,%f)%s", double(binding->zero_point), double(binding->full_point),
                     binding->device_name);
    else if (binding->key_name && *binding->key_name)
        n = snprintf(text, size, "(k)%s", binding->key_name);
    else
        text[0] = 0;
    if (n < 0) {
        text[0] = 0;
        return 0;
    }
    // snprintf returns the length it wanted, not what fitted: "(k)right ctrl" needs 13 characters,
    // so a size of 8 stores 7 and returns 7.
    return size_t(n) < size ? size_t(n) : size - 1;
}

// Keys and mouse buttons are shown and stored in lower case, as the defaults
// are, whatever case the system names them in; names compare without regard
// to case, so a name stored in capitals still binds its key. A controller
// button keeps its name as it stands: its device is found by exact name.
static const char *key_name_lower(Window *window, uint32_t code, const char *name) {
    if (!window || !name || code == 0 || code >= 0x10000) return name;
    std::string lower(name);
    for (char &c : lower) c = char(tolower(static_cast<unsigned char>(c)));
    if (lower == name) return name;
    InputCode again = 0;
    // The lower-case name is used only if it looks up to the same code; otherwise a stored name
    // could bind another key or none next time.
    if (!input_key_lookup(window, &again, lower.c_str()) || again != code) return name;
    return intern_string(lower.c_str());
}

void bindings_open(Window *window) {
    for (ControlBinding &b : control_bindings) {
        b.key_code = 0;
        // A name that is not found keeps its text but gets code 0: it matches no input, yet
        // binding_format can still write it back.
        if (b.key_name && !input_key_lookup(window, &b.key_code, b.key_name)) b.key_code = 0;
        b.key_name = key_name_lower(window, b.key_code, b.key_name);
        // Testing the axis first lets a second call leave open handles alone.
        if (b.device_name && !b.axis) b.axis = input_axis_open(window, b.device_name);
    }
}

void bindings_close() {
    for (ControlBinding &b : control_bindings) {
        // Names stay, so bindings_open can open the same axes again.
        if (b.axis) input_axis_close(b.axis);
        b.axis = nullptr;
    }
}

bool binding_matches(const ControlBinding *binding, uint32_t code) {
    return binding->key_code != 0 && binding->key_code == code;
}

void control_map_event(ControlMapEntry *map, uint32_t code, int pressed) {
    // The loop goes on after a match, so one key bound to two controls drives both rows.
    for (ControlMapEntry *row = map; row->binding; row++)
        if (binding_matches(row->binding, code)) {
            row->value = pressed ? 1.0f : 0.0f;
            if (pressed) row->pressed_since_sum = 1;
        }
}

float binding_axis_value(const ControlBinding *binding, int reading) {
    float r = float(reading) / 32768.0f;
    // The points may run downward. With zero -0.0625 and full -0.9375, a reading of -16384 scales
    // to -0.5 and gives -0.4375 / -0.875 = 0.5. Equal points divide by zero: the result is
    // infinite, or NaN exactly on the point, and NaN fails the test below and yields 0.
    float v = (r - binding->zero_point) / (binding->full_point - binding->zero_point);
    // Equal points make a step at the zero point; nothing but 0..1 leaves here.
    if (!(v > 0.0f)) return 0.0f;
    if (v > 1.0f) return 1.0f;
    return v;
}

void control_map_sum(ControlMapEntry *map, float *values) {
    for (int i = 0; i < control_count; i++) values[i] = 0.0f;
    for (ControlMapEntry *row = map; row->binding; row++) {
        float value = row->value;
        // An open axis takes precedence over any key state in the row.
        if (row->binding->axis)
            value = row->value = binding_axis_value(row->binding, input_axis_read(row->binding->axis));
        else if (row->pressed_since_sum)
            value = 1.0f;
        // Cleared on every sum, so a tap counts once: pressed and released within a tick it adds 1
        // now and 0 next time, while a held key goes on through row->value.
        row->pressed_since_sum = 0;
        values[row->control] += row->factor * value;
    }
}

ControlBinding *capture_binding = nullptr;
const char **watched_axis_names = nullptr;
AxisHandle **watched_axes = nullptr;

// Axes pushed further than this when a capture starts are off centre and
// would bind themselves at once.
static const int capture_centre_limit = 0x4000;

void controls_watch_pots(ControlBinding *binding) {
    if (capture_binding) controls_capture_event(menu_keys[menu_key_esc]);
    capture_binding = binding;
    if (verbosity) log_printf("Watching pots\n");
    const char *const *names = app_window ? window_axis_names(app_window) : nullptr;
    size_t count = 0;
    while (names && names[count]) count++;
    // The extra zeroed entry ends the list. Without a window the list is just that entry. Only the
    // array is allocated here; the strings still belong to the window.
    watched_axis_names = static_cast<const char **>(xcalloc(count + 1, sizeof(const char *)));
    watched_axes = static_cast<AxisHandle **>(xcalloc(count + 1, sizeof(AxisHandle *)));
    for (size_t i = 0; i < count; i++) {
        watched_axis_names[i] = names[i];
        AxisHandle *axis = input_axis_open(app_window, names[i]);
        // 0x4000 of 32768 is 0.5, the same limit controls_capture_watch binds at, so the two must
        // change together. A skipped axis keeps its name and a null handle, so the indexes of both
        // arrays still agree.
        if (axis && std::abs(input_axis_read(axis)) > capture_centre_limit) {
            input_axis_close(axis);
            if (verbosity) log_printf("\t%s Ignored (not centered)\n", names[i]);
            continue;
        }
        watched_axes[i] = axis;
        if (verbosity) log_printf("\t%s %s\n", names[i], axis ? "Ok" : "Failed");
    }
}

int controls_capture_active() { return capture_binding != nullptr; }

// Ends a capture, closing every watched axis but the one kept.
static void capture_end(AxisHandle *kept) {
    // The names serve as the loop's end mark, so the handles are closed before either array is
    // freed. The kept handle now belongs to the binding; null closes them all.
    for (size_t i = 0; watched_axis_names && watched_axis_names[i]; i++)
        if (watched_axes[i] && watched_axes[i] != kept) input_axis_close(watched_axes[i]);
    free(watched_axis_names);
    free(watched_axes);
    watched_axis_names = nullptr;
    watched_axes = nullptr;
    capture_binding = nullptr;
    if (verbosity) log_printf("Done watching pots\n");
}

void controls_capture_event(uint32_t code) {
    ControlBinding *b = capture_binding;
    if (!b) return;
    // Tested before the name lookup, so this key cancels and cannot itself be captured.
    if (menu_keys[menu_key_esc] && code == menu_keys[menu_key_esc]) {
        capture_end(nullptr);
        return;
    }
    const char *name = app_window ? input_key_name(app_window, code) : nullptr;
    // A code without a name leaves the capture running for the next input.
    if (!name) return;
    // The old axis has to go: control_map_sum would read it instead of the key, and binding_format
    // would write its device name.
    if (b->axis) input_axis_close(b->axis);
    b->axis = nullptr;
    b->device_name = nullptr;
    b->key_name = key_name_lower(app_window, code, intern_string(name));
    b->key_code = code;
    capture_end(nullptr);
}

void controls_capture_watch() {
    ControlBinding *b = capture_binding;
    if (!b || !watched_axis_names) return;
    int best = -1;
    float best_reading = 0.0f;
    for (int i = 0; watched_axis_names[i]; i++) {
        if (!watched_axes[i]) continue;
        float r = float(input_axis_read(watched_axes[i])) / 32768.0f;
        // Only a strictly larger deflection replaces the candidate, so on a tie the axis listed
        // first wins.
        if (best < 0 || std::fabs(r) > std::fabs(best_reading)) {
            best = i;
            best_reading = r;
        }
    }
    // Exactly half travel is not enough; until an axis passes it, the capture waits for the next
    // tick.
    if (best < 0 || !(std::fabs(best_reading) > 0.5f)) return;
    if (b->axis) input_axis_close(b->axis);
    b->key_name = nullptr;
    b->key_code = 0;
    // The name must be taken before capture_end frees the array that holds it.
    b->device_name = intern_string(watched_axis_names[best]);
    b->axis = watched_axes[best];
    float sign = best_reading < 0 ? -1.0f : 1.0f;
    // The direction of the push becomes the positive one. A reading of -20000 scales to about
    // -0.61, so the points become -0.0625 and -0.9375: the first sixteenth of travel gives 0, and
    // the last sixteenth already gives 1.
    b->zero_point = 0.0625f * sign;
    b->full_point = 0.9375f * sign;
    capture_end(b->axis);
}
