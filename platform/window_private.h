// The window record and the platform library's internal window, display-mode and
// input-device calls. Only platform/ and the tests include this header.
#pragma once

#include <SDL.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

#include "platform/event_time.h"
#include "platform/platform.h"

struct InputDevice;

struct Window {
    SDL_Window *sdl_window;
    SDL_GLContext gl_context;  // null until the OpenGL set-up succeeded
    bool uses_opengl;
    bool threaded;    // asked for; messages are still pumped on the game thread
    bool fullscreen;  // fullscreen now
    FrameSurface surface;
    int client_width;
    int client_height;
    int colour_bits;
    int mode_width;  // the display mode last set for fullscreen, or the desktop size
    int mode_height;
    std::string title;
    std::thread::id creator_thread;
    // Guards the surface, the client size and the busy flag. Re-entrant, because
    // a mode switch may run while the thread holding a frame pumps messages.
    std::recursive_mutex frame_lock;
    bool busy;  // while set no frame is handed out
    std::atomic<bool> closing;
    InputDevice *devices;     // newest first
    bool controllers_started;  // the window holds the controller system
    const char **axis_names;  // null-terminated, interned
    size_t axis_name_count;
    std::mutex input_lock;  // guards events
    EventQueue events;
    uint32_t sdl_window_id;
    bool deactivated;     // full screen, and another program has the display
    // The time the system gave the input events SDL makes of its next event
    // (in the clock's milliseconds), and the offset found between the clocks.
    bool system_time_pending;
    uint32_t system_time;
    SystemClockLink system_clock;
    bool text_swallowed;  // a system key press came last: the text it makes is dropped
    void *frame_fence;    // marks the end of the frame last swapped, until the next swap
};

// ---------------------------------------------------------------------------
// Display modes: pure functions over a table, so the choice can be tested.
// ---------------------------------------------------------------------------

// One mode as the system reports it.
struct VideoMode {
    int width;
    int height;
    int bits_per_pixel;
    int refresh_hz;
};

// True when list[0..count) holds a mode of the same width, height and bits.
bool modes_contains(const DisplayMode *list, size_t count, const DisplayMode &mode);
// Fills out (room for count + 2 entries) with the desktop mode first (when its
// depth is usable) and then each usable system mode not yet listed; ends it
// with an all-zero entry and returns the number of modes listed.
size_t display_modes_build(const VideoMode &desktop, const VideoMode *modes, size_t count,
                           DisplayMode *out);
// The listed mode at least width x height with the least width + height (the
// first wins a tie); the desktop size when none is large enough or either
// request is 0.
void display_mode_choose(const DisplayMode *list, int width, int height, int desktop_width,
                         int desktop_height, int *out_width, int *out_height);

// ---------------------------------------------------------------------------
// Window internals
// ---------------------------------------------------------------------------

// Applies one SDL event to the window: the stand-in of the message handler.
void window_handle_event(Window *window, const SDL_Event *event);
// Stores the busy flag under the frame lock, so a switch waits for the frame.
void window_set_busy(Window *window, bool busy);
// The activation rule of a full-screen window (focus gained or lost).
void window_activate(Window *window, bool active);
void desktop_size(int *width, int *height);

// ---------------------------------------------------------------------------
// Input devices
// ---------------------------------------------------------------------------

struct InputDevice {
    InputDevice *next;
    Window *window;
    const char *name;  // points into the record's own allocation
    uint32_t id;       // the device's code base, a multiple of 0x10000
    int open_count;
    int button_events;  // set once a binding names one of its buttons
    int button_count;
    int axis_count;
    int (*enable_events)(InputDevice *device);
    int (*open)(InputDevice *device);
    void (*close)(InputDevice *device);
    int (*read_axis)(InputDevice *device, int index);
    void (*poll)(InputDevice *device);
    void (*destroy)(InputDevice *device);
    void *state;  // the device kind's own data
};

struct AxisHandle {
    InputDevice *device;
    int axis_index;
};

void keynames_init();
// Resolves a key name (fixed, system, built-in, then "0x1ff" forms) to a code.
int key_code_from_name(InputCode *code, const char *name);
// The display name of a key code 0x1000..0x11ff (never null).
const char *key_code_name(InputCode code);
// "Close", "Mouse Left", ... for their codes, else null.
const char *key_fixed_name(InputCode code);
// The built-in names used where the system gives none: index 0.. (null past the
// end), with the scan code of each.
const char *keynames_builtin(int index, int *scan);
// The set-1 scan code (bit 8 extended) of an SDL scancode, or 0 for none.
int scan_code_from_sdl(SDL_Scancode scancode);

InputDevice *window_device_list(Window *window);
uint32_t device_make_id(Window *window, const char *name);
void window_add_device(Window *window, InputDevice *device);
const char *device_button_name(InputDevice *device, int button);
void devices_poll(InputDevice *list);
void devices_close_all(Window *window);
void cursor_device_add(Window *window);
// Adds every SDL joystick not yet listed; also run when the window opens.
void joystick_roll_call(Window *window);
// Adds the "Mouse" device of relative axes (listed when every device is asked for).
void mouse_device_add(Window *window);
// Builds the window's axis-name array from its absolute device axes.
void window_axis_names_build(Window *window);
// Called by the window for joystick and mouse events (button events, wheel).
void input_handle_event(Window *window, const SDL_Event *event);

// Whether the start-up's driver worker still holds an X connection of its own
// (for tests).
bool gl_driver_warm_display_open();
