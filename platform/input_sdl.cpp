// Input devices and their names: the "cursor" pseudo-device, one device per SDL
// joystick ("Joystick1", "Joystick2", ...), key and button lookups by name and
// analogue axes opened by name.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "platform/window_private.h"

namespace {

// The number 63 is also written into the scan formats of parse_device_index, and the name buffers
// hold this constant plus one for the terminator, so all of them must change together.
const int device_name_max = 63;  // the lookups parse at most 63 characters
const int joystick_axis_max = 100;
const int joystick_button_max = 500;
// SDL axes run from -32768 to 32767; limiting the low end to -32767 gives both directions the same
// reach.
const int axis_value_max = 0x7fff;

// Hangs from the device's state pointer and is deleted by joystick_destroy. The instance is what
// SDL puts in its button events; it stays with the stick, while the index used to open it counts
// the sticks present at the moment.
struct JoystickState {
    SDL_Joystick *joystick;
    SDL_JoystickID instance;
};

}  // namespace

// A null window reads as an empty list, so the finders that walk it need no check of their own.
InputDevice *window_device_list(Window *window) { return window ? window->devices : nullptr; }

// The match is exact, case included, and the newest device is tried first.
static InputDevice *device_find(Window *window, const char *name) {
    for (InputDevice *d = window_device_list(window); d; d = d->next) {
        if (strcmp(d->name, name) == 0) return d;
    }
    return nullptr;
}

static InputDevice *device_find_id(Window *window, uint32_t id) {
    for (InputDevice *d = window_device_list(window); d; d = d->next) {
        if (d->id == id) return d;
    }
    return nullptr;
}

// Makes an id whose low 16 bits are zero, so that a button index can be or'ed in to form an input
// code. Characters at even places are summed in 16 bits, those at odd places in 8 bits and moved
// up a byte. For "cursor" the even sum is 324 and the odd sum 346, which wraps to 90; 324 + 256 *
// 90 is 0x5b44, giving the id 0x5b440000.
uint32_t device_make_id(Window *window, const char *name) {
    uint16_t even_sum = 0;
    uint8_t odd_sum = 0;
    for (size_t i = 0; name[i]; i++) {
        if (i % 2 == 0) {
            even_sum = (uint16_t)(even_sum + (unsigned char)name[i]);
        } else {
            odd_sum = (uint8_t)(odd_sum + (unsigned char)name[i]);
        }
    }
    // Only 15 bits are kept, so the top bit of an id stays clear: "Mouse" sums to 0xe327 and
    // becomes 0x63270000.
    uint32_t id = (((uint32_t)even_sum + 256u * odd_sum) & 0x7fffu) << 16;
    // A taken id moves on to the next one, wrapping from 0x7fff0000 to 0, which is skipped because
    // 0 is the answer for failure. There are 0x7fff usable ids, so this many tries reach each of
    // them.
    for (int tries = 0; tries < 0xffff; tries++) {
        if (id != 0 && !device_find_id(window, id)) return id;
        id = (id + 0x10000u) & 0x7fff0000u;
    }
    return 0;
}

// A device record with its name stored after it.
static InputDevice *device_alloc(const char *name) {
    size_t length = strlen(name);
    // One zeroed block holds both record and name, so a single free releases them, and the open
    // count, the button flag and the state start out as zero.
    void *block = calloc(1, sizeof(InputDevice) + length + 1);
    if (!block) return nullptr;
    InputDevice *device = static_cast<InputDevice *>(block);
    char *text = reinterpret_cast<char *>(device + 1);
    memcpy(text, name, length + 1);
    device->name = text;
    return device;
}

// The window's list owns the device from here on, and devices_close_all destroys it. Adding at the
// head keeps the newest device first, an order window_axis_names_build counts on.
void window_add_device(Window *window, InputDevice *device) {
    device->window = window;
    device->next = window->devices;
    window->devices = device;
}

const char *device_button_name(InputDevice *device, int button) {
    char text[1100];
    // The cut at 1000 characters leaves room for the words and any int. The text lives in a local
    // array, so the caller gets the interned name instead.
    snprintf(text, sizeof text, "%.1000s button %d", device->name, button);
    return name_intern(text);
}

void devices_poll(InputDevice *list) {
    for (InputDevice *d = list; d; d = d->next) {
        // Only devices with a button looked up are polled. Those made in this file have a poll
        // that does nothing, as their buttons arrive through input_handle_event.
        if (d->button_events) d->poll(d);
    }
}

// Axis handles keep a bare pointer to their device, so none may be read or closed after this.
void devices_close_all(Window *window) {
    InputDevice *d = window->devices;
    // The list is detached first, so a lookup made while devices are being destroyed finds none of
    // them.
    window->devices = nullptr;
    while (d) {
        // Destroying frees the record, so the link has to be read before it.
        InputDevice *next = d->next;
        if (d->open_count > 0) {
            // One close is enough however many handles are open, since open too is called just for
            // the first handle.
            d->close(d);
            d->open_count = 0;
        }
        d->destroy(d);
        d = next;
    }
}

// ---------------------------------------------------------------------------
// The cursor: two axes giving the pointer position in client pixels.
// ---------------------------------------------------------------------------

static int device_answer_yes(InputDevice *) { return 1; }
static void device_do_nothing(InputDevice *) {}
static void device_free(InputDevice *device) { free(device); }

static int cursor_read_axis(InputDevice *device, int index) {
    SDL_Window *sdl_window = device->window ? device->window->sdl_window : nullptr;
    int x = 0, y = 0;
    const char *driver = SDL_GetCurrentVideoDriver();
    // These two drivers have no desktop pointer to ask for, so the window's own mouse state is
    // used whatever has the focus.
    bool no_desktop = driver && (strcmp(driver, "offscreen") == 0 || strcmp(driver, "dummy") == 0);
    if (no_desktop || (sdl_window && SDL_GetMouseFocus() == sdl_window)) {
        SDL_GetMouseState(&x, &y);
    } else {
        // Outside the window the position is still asked for: the desktop's
        // pointer less the window's place.
        int left = 0, top = 0;
        SDL_GetGlobalMouseState(&x, &y);
        // The position may be negative or beyond the window's size: a pointer at 500 on the
        // desktop with the window's left edge at 520 reads as -20.
        if (sdl_window) SDL_GetWindowPosition(sdl_window, &left, &top);
        x -= left;
        y -= top;
    }
    return index == 0 ? x : y;
}

void cursor_device_add(Window *window) {
    InputDevice *device = device_alloc("cursor");
    if (!device) {
        log_printf("Out of memory\n");
        return;
    }
    device->id = device_make_id(window, device->name);
    device->axis_count = 2;
    device->button_count = 0;
    device->enable_events = device_answer_yes;
    device->open = device_answer_yes;
    device->close = device_do_nothing;
    device->read_axis = cursor_read_axis;
    device->poll = device_do_nothing;
    device->destroy = device_free;
    window_add_device(window, device);
    // The aliases lead to the bracketed form that parse_device_index splits, so they must spell
    // the device's name exactly.
    alias_add("cursor-x", "cursor.axis[0]");
    alias_add("cursor-y", "cursor.axis[1]");
}

// ---------------------------------------------------------------------------
// Joysticks
// ---------------------------------------------------------------------------

static JoystickState *joystick_state(InputDevice *device) {
    // The cast is unchecked. Callers that walk the list first compare read_axis with
    // joystick_read_axis, which serves as the mark of a joystick: the mouse keeps another type
    // here and the cursor has no state at all.
    return static_cast<JoystickState *>(device->state);
}

static int joystick_read_axis(InputDevice *device, int index) {
    // The update applies what the driver reported since the last pump.
    SDL_JoystickUpdate();
    int value = SDL_JoystickGetAxis(joystick_state(device)->joystick, index);
    return value < -axis_value_max ? -axis_value_max : value;
}

static void joystick_destroy(InputDevice *device) {
    // The name is stored in the device's own block, so it has to be logged before the free below.
    log_printf("Killing %s\n", device->name);
    JoystickState *state = joystick_state(device);
    if (state) {
        if (state->joystick) SDL_JoystickClose(state->joystick);
        delete state;
    }
    free(device);
}

static InputDevice *joystick_find_instance(Window *window, SDL_JoystickID instance) {
    for (InputDevice *d = window_device_list(window); d; d = d->next) {
        if (d->read_axis == joystick_read_axis && joystick_state(d)->instance == instance) return d;
    }
    return nullptr;
}

static int joystick_count(Window *window) {
    int count = 0;
    for (InputDevice *d = window_device_list(window); d; d = d->next) {
        if (d->read_axis == joystick_read_axis) count++;
    }
    return count;
}

// Instance names lose their blanks and full stops, so that "Joystick 1" binds
// as "Joystick1.axis[0]".
static void name_squash(const char *in, char *out, size_t room) {
    size_t n = 0;
    // The test keeps one place for the terminator; a name too long for the buffer is cut.
    for (size_t i = 0; in[i] && n + 1 < room; i++) {
        if (in[i] != ' ' && in[i] != '.') out[n++] = in[i];
    }
    out[n] = 0;
}

static void joystick_add(Window *window, int index) {
    SDL_JoystickID instance = SDL_JoystickGetDeviceInstanceID(index);
    // A stick already in the list is skipped, so a repeated roll call adds only new ones.
    if (instance < 0 || joystick_find_instance(window, instance)) return;
    char instance_name[32];
    // Numbered by the joysticks already listed, so the first is "Joystick 1" and squashes to
    // "Joystick1", the name the aliases use. The product's name goes to the log alone.
    snprintf(instance_name, sizeof instance_name, "Joystick %d", joystick_count(window) + 1);
    const char *product = SDL_JoystickNameForIndex(index);
    log_printf("%s (%s)\n", instance_name, product ? product : "");

    char name[device_name_max + 1];
    name_squash(instance_name, name, sizeof name);
    char unique[device_name_max + 1];
    snprintf(unique, sizeof unique, "%s", name);
    // When "Joystick1" is taken, "Joystick1#2" is tried, then "Joystick1#3". Cutting the name at
    // 50 characters makes sure the number fits, as otherwise the loop could produce the same text
    // again and again.
    for (int n = 2; device_find(window, unique); n++) {
        snprintf(unique, sizeof unique, "%.50s#%d", name, n);
    }

    // Until a JoystickState is attached to a listed device, the open stick belongs to this
    // function, so each early return below has to close it.
    SDL_Joystick *joystick = SDL_JoystickOpen(index);
    if (!joystick) {
        log_printf("Can't create \"%s\"\n", instance_name);
        return;
    }
    int axes = SDL_JoystickNumAxes(joystick);
    int buttons = SDL_JoystickNumButtons(joystick);
    // SDL reports a failure to count as a negative number.
    if (axes < 0 || buttons < 0) {
        log_printf("Can't get device caps\n");
        SDL_JoystickClose(joystick);
        return;
    }
    if (axes == 0 && buttons == 0) {
        log_printf("Ignoring Dunsel device\n");
        SDL_JoystickClose(joystick);
        return;
    }
    log_printf("%d axes, %d keys\n", axes, buttons);
    if (axes > joystick_axis_max) {
        log_printf("Wow! This thing has a lot of axes!\nThe first ignored axis is called \"%s\"\n",
                   "axis 100");
        axes = joystick_axis_max;
    }
    if (buttons > joystick_button_max) {
        log_printf("Wow! This thing has a lot of buttons!\nThe first ignored button is called \"%s\"\n",
                   "button 500");
        buttons = joystick_button_max;
    }

    InputDevice *device = device_alloc(unique);
    JoystickState *state = new (std::nothrow) JoystickState{joystick, instance};
    // Either allocation may have failed alone; free and delete both accept null, so one path
    // clears up after both.
    if (!device || !state) {
        log_printf("Out of memory\n");
        free(device);
        delete state;
        SDL_JoystickClose(joystick);
        return;
    }
    device->id = device_make_id(window, device->name);
    device->axis_count = axes;
    device->button_count = buttons;
    device->enable_events = device_answer_yes;
    device->open = device_answer_yes;
    device->close = device_do_nothing;
    device->read_axis = joystick_read_axis;
    // Button presses come with the window's SDL events, already time-stamped.
    device->poll = device_do_nothing;
    device->destroy = joystick_destroy;
    device->state = state;
    for (int j = 0; j < axes; j++) log_printf("axis %d is %s\n", j, "absolute");
    // Linked in last, when its id, functions and state are set, because the list walkers use these
    // without checks.
    window_add_device(window, device);
}

// ---------------------------------------------------------------------------
// The mouse as a device of relative axes (x, y, wheel) and three buttons, listed
// only when every device is asked for, as the game's options allow.
// ---------------------------------------------------------------------------

namespace {

const int mouse_axes = 3;
const int mouse_buttons = 3;  // left, right, middle

// Slots 0, 1 and 2 are x, y and wheel, the same numbers as the axis indices.
struct MouseState {
    int motion[mouse_axes];  // gathered since the axis was last read
};

}  // namespace

static MouseState *mouse_state(InputDevice *device) { return static_cast<MouseState *>(device->state); }

// Reading consumes: movements of 3 and 4 since the last read give 7, and a second read with no new
// motion gives 0. Just the axis asked for is cleared. Two handles on the same axis share the sum,
// so whichever reads first takes it.
static int mouse_read_axis(InputDevice *device, int index) {
    // Motion arrives with the window's events: take what is pending first.
    window_pump(device->window);
    MouseState *state = mouse_state(device);
    int value = state->motion[index];
    state->motion[index] = 0;
    return value;
}

static void mouse_destroy(InputDevice *device) {
    log_printf("Killing %s\n", device->name);
    delete mouse_state(device);
    free(device);
}

void mouse_device_add(Window *window) {
    for (InputDevice *d = window_device_list(window); d; d = d->next) {
        // A window has one mouse device at most, known by its read function; a repeated roll call
        // leaves it and its gathered motion alone.
        if (d->read_axis == mouse_read_axis) return;
    }
    log_printf("%s (%s)\n", "Mouse", "System mouse");
    InputDevice *device = device_alloc("Mouse");
    MouseState *state = new (std::nothrow) MouseState{};
    if (!device || !state) {
        log_printf("Out of memory\n");
        free(device);
        delete state;
        return;
    }
    log_printf("%d axes, %d keys\n", mouse_axes, mouse_buttons);
    device->id = device_make_id(window, device->name);
    device->axis_count = mouse_axes;
    device->button_count = mouse_buttons;
    device->enable_events = device_answer_yes;
    device->open = device_answer_yes;
    device->close = device_do_nothing;
    device->read_axis = mouse_read_axis;
    device->poll = device_do_nothing;
    device->destroy = mouse_destroy;
    device->state = state;
    for (int j = 0; j < mouse_axes; j++) log_printf("axis %d is %s\n", j, "relative");
    window_add_device(window, device);
}

void joystick_roll_call(Window *window) {
    if (!option_bool("dinput", 1)) {
        log_printf("DirectInput disabled\n");
        window_axis_names_build(window);  // an empty list, never none
        return;
    }
    log_printf("DirectInput roll call...\n");
    int count = SDL_NumJoysticks();
    for (int i = 0; i < count; i++) joystick_add(window, i);
    if (!option_bool("dinputsticksonly", 1)) mouse_device_add(window);
    log_printf("End of DirectInput roll call\n");

    // Kept for the whole run rather than for each window. The aliases map names to names, so they
    // can be added before or without the devices; looking one up simply fails while its device is
    // missing.
    static bool aliases_added = false;
    if (!aliases_added) {
        aliases_added = true;
        static const char *const aliases[][2] = {
            {"mouse-x", "Mouse.axis[0]"},         {"mouse-y", "Mouse.axis[1]"},
            {"mouse-left", "Mouse.key[0]"},       {"mouse-right", "Mouse.key[1]"},
            {"mouse-middle", "Mouse.key[2]"},     {"joystick-a-x", "Joystick1.axis[0]"},
            {"joystick-a-y", "Joystick1.axis[1]"}, {"joystick-a-1", "Joystick1.key[0]"},
            {"joystick-a-2", "Joystick1.key[1]"}, {"joystick-b-x", "Joystick2.axis[0]"},
            {"joystick-b-y", "Joystick2.axis[1]"}, {"joystick-b-1", "Joystick2.key[0]"},
            {"joystick-b-2", "Joystick2.key[1]"},
        };
        for (const auto &alias : aliases) alias_add(alias[0], alias[1]);
    }
    window_axis_names_build(window);
}

void window_axis_names_build(Window *window) {
    // Oldest device first, so the screen lists Joystick1 before Joystick2.
    size_t total = 0;
    for (InputDevice *d = window->devices; d; d = d->next) {
        if (d->read_axis == joystick_read_axis) total += (size_t)d->axis_count;
    }
    // The extra slot is the null that ends the list, and it also makes a window without joysticks
    // get a real, empty list. Two sticks with 2 and 4 axes take 7 slots.
    const char **names = static_cast<const char **>(calloc(total + 1, sizeof(const char *)));
    if (!names) {
        log_printf("Out of memory\n");
        // The previous list stays in place, since the window is changed only at the end.
        return;
    }
    size_t count = 0;
    std::vector<InputDevice *> order;
    for (InputDevice *d = window->devices; d; d = d->next) order.push_back(d);
    // The index is unsigned, so it is tested before it is lowered; the walk ends after element 0.
    for (size_t k = order.size(); k-- > 0;) {
        InputDevice *d = order[k];
        if (d->read_axis != joystick_read_axis) continue;
        for (int j = 0; j < d->axis_count; j++) {
            char text[256];
            snprintf(text, sizeof text, "%.200s axis %d", d->name, j);
            const char *name = name_intern(text);
            if (!name) continue;
            bool listed = false;
            // Pointers are compared, not texts, which relies on name_intern returning the same
            // pointer for equal text.
            for (size_t i = 0; i < count; i++) listed = listed || names[i] == name;
            if (listed) continue;
            log_printf("Adding axis \"%s\"\n", name);
            names[count++] = name;
        }
    }
    // The array is replaced as a whole, so a pointer taken earlier from window_axis_names is no
    // longer valid after a rebuild.
    free(window->axis_names);
    window->axis_names = names;
    window->axis_name_count = count;
}

const char *const *window_axis_names(Window *window) {
    return window ? window->axis_names : nullptr;
}

static InputDevice *mouse_find(Window *window) {
    for (InputDevice *d = window_device_list(window); d; d = d->next) {
        if (d->read_axis == mouse_read_axis) return d;
    }
    return nullptr;
}

// Turns SDL events into summed mouse motion or posted button events. Motion is gathered whenever a
// mouse is listed, but a button is dropped until input_key_lookup has turned on its device's
// button events.
void input_handle_event(Window *window, const SDL_Event *event) {
    if (event->type == SDL_MOUSEMOTION || event->type == SDL_MOUSEWHEEL) {
        InputDevice *mouse = mouse_find(window);
        if (!mouse) return;
        int *motion = mouse_state(mouse)->motion;
        if (event->type == SDL_MOUSEWHEEL) {
            motion[2] += event->wheel.y;
        } else {
            motion[0] += event->motion.xrel;
            motion[1] += event->motion.yrel;
        }
        return;
    }
    if (event->type == SDL_MOUSEBUTTONDOWN || event->type == SDL_MOUSEBUTTONUP) {
        InputDevice *mouse = mouse_find(window);
        if (!mouse || !mouse->button_events) return;
        int button;
        // SDL numbers the middle button before the right one; here the order is left, right,
        // middle, to agree with "Mouse.key[0]" to "Mouse.key[2]". Other mouse buttons are ignored.
        switch (event->button.button) {
        case SDL_BUTTON_LEFT: button = 0; break;
        case SDL_BUTTON_RIGHT: button = 1; break;
        case SDL_BUTTON_MIDDLE: button = 2; break;
        default: return;
        }
        int seconds, microseconds;
        time_from_milliseconds(event->button.timestamp, &seconds, &microseconds);
        // The code is built as in input_key_lookup, id above and index below, so a binding can be
        // compared with it directly. The time is the event's own stamp, not that of this call.
        window_post_event(window, mouse->id | (InputCode)button, event->type == SDL_MOUSEBUTTONDOWN,
                          seconds, microseconds);
        return;
    }
    if (event->type != SDL_JOYBUTTONDOWN && event->type != SDL_JOYBUTTONUP) return;
    InputDevice *device = joystick_find_instance(window, event->jbutton.which);
    if (!device || !device->button_events) return;
    int seconds, microseconds;
    time_from_milliseconds(event->jbutton.timestamp, &seconds, &microseconds);
    window_post_event(window, device->id | event->jbutton.button, event->type == SDL_JOYBUTTONDOWN,
                      seconds, microseconds);
}

// ---------------------------------------------------------------------------
// Lookups by name
// ---------------------------------------------------------------------------

// "Dev.key[3]" or "Dev button 3": field is the bracketed form's word ("key",
// "axis"), word the spelled-out one ("button", "axis"). Device names hold no
// blanks or full stops, so both forms split cleanly.
static bool parse_device_index(const char *name, const char *field, const char *word, char *device,
                               int *index) {
    // For "key" this becomes "%63[^.].key[%d", which splits "Joystick1.key[3]" into "Joystick1"
    // and 3. Scanning ends at the number, so the closing bracket is not checked.
    char format[64];
    snprintf(format, sizeof format, "%%63[^.].%s[%%d", field);
    if (sscanf(name, format, device, index) == 2) return true;
    // "Joystick1 button 3" has no full stop, so the first scan stores the text as a device name
    // and stops with one item; this second scan overwrites it. After a false result the outputs
    // may hold leftovers.
    snprintf(format, sizeof format, "%%63s %s %%d", word);
    return sscanf(name, format, device, index) == 2;
}

int input_key_lookup(Window *window, InputCode *code, const char *name) {
    if (!name) return 0;
    name = alias_resolve(name);
    // Keyboard names are tried first, so a device name is parsed only when no key matches.
    if (key_code_from_name(code, name)) return 1;
    char device_name[device_name_max + 1];
    int button = -1;
    if (!parse_device_index(name, "key", "button", device_name, &button)) return 0;
    // input_key_name takes the index back from the low byte, so an index above 255 could not be
    // named again.
    if (button < 0 || button > 255) return 0;
    InputDevice *device = device_find(window, device_name);
    if (!device || button >= device->button_count) return 0;
    // Looking a button up is also what switches on its device's events; without this
    // input_handle_event would drop its presses.
    device->button_events = device->enable_events(device);
    *code = device->id | (InputCode)button;
    return 1;
}

const char *input_key_name(Window *window, InputCode code) {
    const char *fixed = key_fixed_name(code);
    if (fixed) return fixed;
    // Key codes fill a range of 0x200 from the base and are settled before the code is split into
    // device and button.
    if (code >= input_code_key_base && code < input_code_key_base + 0x200) return key_code_name(code);
    // The upper half is the device's id and the low byte the button: with the mouse at 0x63270000,
    // code 0x63270001 gives "Mouse button 1", a form input_key_lookup can read back.
    InputDevice *device = device_find_id(window, code & 0xffff0000u);
    if (!device || code < 0x10000) return nullptr;
    return device_button_name(device, (int)(code & 0xff));
}

AxisHandle *input_axis_open(Window *window, const char *name) {
    if (!name) return nullptr;
    name = alias_resolve(name);
    char device_name[device_name_max + 1];
    // The index is checked against the axis count here, once, so input_axis_read passes it on
    // unchecked.
    int index = -1;
    if (!parse_device_index(name, "axis", "axis", device_name, &index)) return nullptr;
    InputDevice *device = device_find(window, device_name);
    if (!device || index < 0 || index >= device->axis_count) return nullptr;
    AxisHandle *handle = static_cast<AxisHandle *>(calloc(1, sizeof(AxisHandle)));
    if (!handle) return nullptr;
    handle->device = device;
    handle->axis_index = index;
    // The device is opened for its first handle only. If that fails the count is still 0, so the
    // next attempt tries again.
    if (device->open_count == 0 && !device->open(device)) {
        free(handle);
        return nullptr;
    }
    device->open_count++;
    return handle;
}

void input_axis_close(AxisHandle *handle) {
    if (!handle) return;
    InputDevice *device = handle->device;
    if (device->open_count > 0) device->open_count--;
    // Only the last handle closes the device; the handle itself is freed each time and must not be
    // used again.
    if (device->open_count == 0) device->close(device);
    free(handle);
}

// A null handle reads as 0, so a caller may keep the result of a failed input_axis_open and read
// it like a centred axis.
int input_axis_read(AxisHandle *handle) {
    return handle ? handle->device->read_axis(handle->device, handle->axis_index) : 0;
}
