// Control bindings: the twenty keys or controller axes through which the
// player drives the bike and works the game, and the control map that sums
// them into the nine control values of each tick.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/widgets.h"

struct AxisHandle;
struct Window;

struct ControlBinding {
    const char *label;
    const char *key_name;     // interned; null when the binding is not a key
    uint32_t key_code;        // looked up from key_name at start-up, or set by a capture
    const char *device_name;  // interned, such as "Joystick1.axis[0]"; null when not an axis
    AxisHandle *axis;         // open device control, or null
    // Device readings, scaled to -1..1, that map to 0 and to 1.
    float zero_point;
    float full_point;
    UiRect rect;  // its row on the Customize Controls screen
};

// The bindings in the order of the Customize Controls screen; the first twelve
// drive the bike, the last eight are event keys.
enum BindingId {
    binding_throttle,
    binding_front_brake,
    binding_rear_brake,
    binding_left,
    binding_right,
    binding_clutch,
    binding_upshift,
    binding_downshift,
    binding_sit_dab,
    binding_back_up,
    binding_lean_forward,
    binding_lean_backward,
    binding_pause,
    binding_step,
    binding_rewind,
    binding_skip,
    binding_prev,
    binding_next,
    binding_console,
    binding_screenshot,
    binding_count
};
extern ControlBinding control_bindings[binding_count];
// Configuration keys, in BindingId order ("throttle_key" ... "screenshot_key").
extern const char *const binding_config_keys[binding_count];

// The nine control values of a tick.
enum ControlIndex {
    control_steer,
    control_throttle,
    control_front_brake,
    control_rear_brake,
    control_shift,
    control_clutch,
    control_sit_dab,
    control_back_up,
    control_lean,
    control_count
};

struct ControlMapEntry {
    ControlBinding *binding;  // null ends the map
    int control;              // ControlIndex
    float factor;
    float value;  // 0..1
    // Pressed since the last sum: a tap that came and went inside one tick
    // still holds its control for that tick.
    int pressed_since_sum = 0;
};
const int control_map_rows = 12;
// Twelve rows and an empty one: steering is Left minus Right, shift Upshift
// minus Downshift, lean Lean Backward minus Lean Forward.
extern const ControlMapEntry control_map_defaults[control_map_rows + 1];

// Puts every binding back to its default key (closing no handle).
void bindings_reset();

// Sets a binding from its configuration text: "(k)name" or "name" for a key,
// "(zero,full)device" for a device control. Always succeeds.
void config_parse_binding(ControlBinding *binding, const char *text);
// The configuration text of a binding, or "" for one that has neither a key
// nor a device control. Returns the text's length (cut to size - 1).
size_t binding_format(const ControlBinding *binding, char *text, size_t size);

// Start-up: key names to codes and device controls to open axes.
void bindings_open(Window *window);
// Shutdown: closes every binding's axis.
void bindings_close();

// True when a code is the binding's key (a binding without a key matches
// nothing).
bool binding_matches(const ControlBinding *binding, uint32_t code);

// One input event: every row bound to the code takes 1 on a press, 0 on a
// release; a press also marks the row for the next sum.
void control_map_event(ControlMapEntry *map, uint32_t code, int pressed);
// The value of a device-control row for one axis reading (-0x7fff..0x7fff).
float binding_axis_value(const ControlBinding *binding, int reading);
// Reads the axis rows and sums every row into values (control_count of them,
// cleared first). A key row pressed since the last sum counts as held even
// when its release came too.
void control_map_sum(ControlMapEntry *map, float *values);

// Capturing a binding from the player's input (Customize Controls): every
// axis of the window is watched; the next named key pressed, or the first
// axis moved past half its travel, becomes the binding.
extern ControlBinding *capture_binding;     // null when no capture runs
extern const char **watched_axis_names;     // null-terminated
extern AxisHandle **watched_axes;           // one per name, null where it did not open
void controls_watch_pots(ControlBinding *binding);
int controls_capture_active();
// A pressed code while capturing: "esc" cancels, a named code becomes the key.
void controls_capture_event(uint32_t code);
// After each tick's events: an axis moved past half its travel is bound.
void controls_capture_watch();
