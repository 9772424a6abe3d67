/*
 * Exercises the window's input layer from names to values: key and button names are turned into
 * codes and back, axis names into handles that are read and closed, and SDL input into events.
 * Fake device records with counting callbacks show when the layer opens, reads and closes a
 * device, while a virtual joystick and pushed SDL events go through the real device code. The
 * tests work on the fixture's window and its device list, so what a test adds to that list by hand
 * it also takes out again. Event queues are drained before a test looks for its own events.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/window_private.h"
#include "support/gl_fixture.h"

// ---------------------------------------------------------------------------
// Key names
// ---------------------------------------------------------------------------

TEST_F(GlTest, KeyNamesResolveToTheirCodes) {
    struct Case {
        const char *name;
        InputCode code;
    };
    // A hexadecimal name is a key number added to the key base 0x1000, so "0x2a" gives 0x102A, the
    // same code as Left Shift, and "0x1ff" gives 0x11FF. Worded names match whatever their case,
    // with an underscore standing for a space. A single space is a name in its own right, equal to
    // "Space".
    const Case cases[] = {
        {"Left Shift", 0x102A},  {"left shift", 0x102A},  {"LEFT_SHIFT", 0x102A},
        {"0x2a", 0x102A},        {"0x1ff", 0x11FF},       {"0x0", 0x1000},
        {" ", 0x1039},           {"Space", 0x1039},       {"Esc", 0x1001},
        {"Keypad Enter", 0x111C}, {"Page Up", 0x1149},    {"Pause", 0x1045},
        {"Num Lock", 0x1145},    {"Close", 0xDEAD},       {"close", 0xDEAD},
        {"Mouse Left", 0x2000},  {"mouse_right", 0x2002}, {"cursor-left", 0x2000},
        {"cursor-middle", 0x2001}, {"cursor-right", 0x2002},
    };
    for (const Case &c : cases) {
        InputCode code = 0;
        EXPECT_EQ(input_key_lookup(window, &code, c.name), 1) << c.name;
        EXPECT_EQ(code, c.code) << c.name;
    }
    // 0x200 is one past the highest key number, 0x1ff. The other hexadecimal entries have no
    // digits, a stray letter, a sign or a number too large for the range. The device names fail
    // because no such device or button can be found, and the lookup reports each failure by
    // returning 0.
    for (const char *bad : {"0x200", "0x", "0x2az", "0x-1", "0x99999999999", "", "Left Shiftx",
                            "nokey", "cursor.key[0]", "Joystick9.key[0]", "Joystick9 button 1"}) {
        InputCode code = 0x1234;
        EXPECT_EQ(input_key_lookup(window, &code, bad), 0) << "'" << bad << "'";
    }
}

// Checks both directions, since several names may share one code: a name must give its code, but a
// code need only give some name that leads back to it.
TEST_F(GlTest, EveryBuiltInNameAndEveryKeyCodeRoundTrips) {
    int scan = 0;
    // The table is walked until keynames_builtin returns null, and scan receives the key number
    // that belongs to the returned name.
    for (int i = 0; const char *name = keynames_builtin(i, &scan); i++) {
        InputCode code = 0;
        ASSERT_EQ(input_key_lookup(window, &code, name), 1) << "'" << name << "'";
        EXPECT_EQ(code, input_code_key_base + (InputCode)scan) << "'" << name << "'";
    }
    // Every key code has a name that leads back to it, whichever table named it.
    for (InputCode code = 0x1000; code < 0x1200; code++) {
        const char *name = input_key_name(window, code);
        ASSERT_NE(name, nullptr) << std::hex << code;
        InputCode back = 0;
        EXPECT_EQ(input_key_lookup(window, &back, name), 1) << name;
        EXPECT_EQ(back, code) << "'" << name << "'";
        // Compares pointers, not texts: asking twice for the same code must hand out the same
        // string.
        EXPECT_EQ(input_key_name(window, code), name);  // interned: the same pointer
    }
    EXPECT_STREQ(input_key_name(window, 0xDEAD), "Close");
    EXPECT_STREQ(input_key_name(window, 0x2001), "Mouse Middle");
    // Codes outside the key, mouse button and close codes have no name unless a listed device owns
    // them: neither a plain character nor 0x7ff00003, which has the form of a device id with
    // button 3, yields one.
    EXPECT_EQ(input_key_name(window, 'a'), nullptr);
    EXPECT_EQ(input_key_name(window, 0x7ff00003), nullptr);
}

// ---------------------------------------------------------------------------
// Devices and axes
// ---------------------------------------------------------------------------

namespace {

// Kept at file level because the callbacks receive just the device pointer. Tests that read the
// counts clear them first with fake = {}, which also turns open_fails off.
struct FakeCounts {
    int opens, closes, destroys;
    bool open_fails;
};
FakeCounts fake;

int fake_yes(InputDevice *) { return 1; }
int fake_open(InputDevice *) {
    fake.opens++;
    return fake.open_fails ? 0 : 1;
}
void fake_close(InputDevice *) { fake.closes++; }
// The value tells which axis was asked for: axis 2 reads as 102, so mixed-up indices would show.
int fake_read(InputDevice *, int index) { return 100 + index; }
void fake_poll(InputDevice *) {}
void fake_destroy(InputDevice *) { fake.destroys++; }

// A device record owned by the test, put at the front of the window's list.
struct FakeDevice {
    InputDevice device{};
    // The id is made before the record joins the list, so a second "Pad" meets the first one there
    // and has to get another id. The constructor leaves device.window alone; window_add_device
    // must set it, as the destructor reaches the list through it.
    FakeDevice(Window *window, const char *name, int axes, int buttons) {
        device.name = name;
        device.id = device_make_id(window, name);
        device.axis_count = axes;
        device.button_count = buttons;
        device.enable_events = fake_yes;
        device.open = fake_open;
        device.close = fake_close;
        device.read_axis = fake_read;
        device.poll = fake_poll;
        device.destroy = fake_destroy;
        window_add_device(window, &device);
    }
    // Walking by the address of each link lets the first record and a later one be removed in the
    // same way, with no special case for the head of the list.
    ~FakeDevice() {
        // Unlink it again so the window never destroys a record it does not own.
        for (InputDevice **link = &device.window->devices; *link; link = &(*link)->next) {
            if (*link == &device) {
                *link = device.next;
                break;
            }
        }
    }
};

}  // namespace

TEST_F(GlTest, DeviceIdsAreDistinctMultiplesOfTheCodeBase) {
    FakeDevice a(window, "Pad", 1, 1);
    FakeDevice b(window, "Pad", 1, 1);  // same name, same sum: the id moves on
    FakeDevice empty(window, "", 1, 1);  // sum 0 is no id
    for (const FakeDevice *d : {&a, &b, &empty}) {
        // The low 16 bits stay clear because the button number is put there: button 11 of a device
        // has the code id | 11. The upper bound keeps the top bit of the code free, which the
        // event queue uses to mark a release.
        EXPECT_EQ(d->device.id & 0xffffu, 0u);
        EXPECT_GE(d->device.id, 0x10000u);
        EXPECT_LE(d->device.id, 0x7fff0000u);
    }
    EXPECT_NE(a.device.id, b.device.id);
    // A clash moves to the next multiple, so a first id of 0x120000 would make the second
    // 0x130000.
    EXPECT_EQ(b.device.id, a.device.id + 0x10000u);
}

// The device counts its open handles: the open callback runs when the count leaves 0 and the close
// callback when it comes back to 0.
TEST_F(GlTest, AxisHandlesOpenTheDeviceOnceAndCloseItWithTheLast) {
    fake = {};
    FakeDevice pad(window, "Pad", 3, 2);
    AxisHandle *first = input_axis_open(window, "Pad.axis[2]");
    AxisHandle *second = input_axis_open(window, "Pad axis 0");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(fake.opens, 1);
    EXPECT_EQ(input_axis_read(first), 102);
    EXPECT_EQ(input_axis_read(second), 100);
    // With three axes the valid indices are 0 to 2, so 3 is the first one refused. Unlike key
    // names, device names must match in case: "pad" does not find "Pad".
    for (const char *bad : {"Pad.axis[3]", "Pad.axis[-1]", "pad.axis[0]", "Pad.axis[]", "Pad", "Nothing.axis[0]"}) {
        EXPECT_EQ(input_axis_open(window, bad), nullptr) << bad;
    }
    input_axis_close(first);
    EXPECT_EQ(fake.closes, 0);
    input_axis_close(second);
    EXPECT_EQ(fake.closes, 1);
    EXPECT_EQ(pad.device.open_count, 0);
    // Opening again after the last close opens the device again, never from -1.
    AxisHandle *again = input_axis_open(window, "Pad.axis[1]");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(fake.opens, 2);
    EXPECT_EQ(pad.device.open_count, 1);
    input_axis_close(again);

    // A refused open must leave the count at 0, or the next handle would take the device for open
    // already.
    fake.open_fails = true;
    EXPECT_EQ(input_axis_open(window, "Pad.axis[0]"), nullptr);
    EXPECT_EQ(pad.device.open_count, 0);
}

TEST_F(GlTest, DeviceButtonsAreNamedAndLookedUpByNumber) {
    fake = {};
    FakeDevice pad(window, "Pad", 0, 12);
    InputCode code = 0;
    ASSERT_EQ(input_key_lookup(window, &code, "Pad.key[11]"), 1);
    EXPECT_EQ(code, pad.device.id | 11);
    // Looking up a button is enough to switch on the device's button events; no separate call is
    // made.
    EXPECT_EQ(pad.device.button_events, 1);
    EXPECT_STREQ(input_key_name(window, code), "Pad button 11");
    ASSERT_EQ(input_key_lookup(window, &code, "Pad button 3"), 1);
    EXPECT_EQ(code, pad.device.id | 3);
    // Twelve buttons are numbered 0 to 11, so 12 is the first one refused, in either spelling.
    for (const char *bad : {"Pad.key[12]", "Pad.key[300]", "Pad.key[-1]", "Pad button 256", "Pad button"}) {
        EXPECT_EQ(input_key_lookup(window, &code, bad), 0) << bad;
    }
}

TEST_F(GlTest, CursorAxesGiveThePointerInClientPixels) {
    SDL_ShowWindow(window->sdl_window);
    AxisHandle *x = input_axis_open(window, "cursor.axis[0]");
    AxisHandle *y = input_axis_open(window, "cursor-y");
    ASSERT_NE(x, nullptr);
    ASSERT_NE(y, nullptr);
    SDL_WarpMouseInWindow(window->sdl_window, 10, 20);
    // SDL takes in the new pointer position when events are pumped, so this comes before the
    // reads. The coordinates differ so that swapped axes would be noticed.
    SDL_PumpEvents();
    EXPECT_EQ(input_axis_read(x), 10);
    EXPECT_EQ(input_axis_read(y), 20);
    input_axis_close(x);
    input_axis_close(y);
    SDL_HideWindow(window->sdl_window);
}

TEST_F(GlTest, VirtualJoystickIsJoystick1WithAxesAndButtonEvents) {
    if (SDL_NumJoysticks() > 0) GTEST_SKIP() << "a real controller would be Joystick1";
    // No window has focus on a display without a window manager, and SDL drops
    // controller input of unfocused programs unless told otherwise.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    // Two axes, four buttons and no hats.
    int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 2, 4, 0);
    ASSERT_GE(index, 0) << SDL_GetError();
    // The test needs a handle of its own to set the virtual axes and buttons.
    SDL_Joystick *stick = SDL_JoystickOpen(index);
    ASSERT_NE(stick, nullptr);
    joystick_roll_call(window);
    joystick_roll_call(window);  // a second call adds nothing twice

    // The list ends with a null pointer, so two axes put it at names[2]. Its entries are also
    // accepted by input_axis_open, as names[1] shows below.
    const char *const *names = window_axis_names(window);
    ASSERT_NE(names, nullptr);
    ASSERT_STREQ(names[0], "Joystick1 axis 0");
    ASSERT_STREQ(names[1], "Joystick1 axis 1");
    EXPECT_EQ(names[2], nullptr);

    AxisHandle *by_name = input_axis_open(window, "Joystick1.axis[0]");
    AxisHandle *by_alias = input_axis_open(window, "joystick-a-x");
    AxisHandle *by_screen_name = input_axis_open(window, names[1]);
    ASSERT_NE(by_name, nullptr);
    ASSERT_NE(by_alias, nullptr);
    ASSERT_NE(by_screen_name, nullptr);
    EXPECT_EQ(by_name->device, by_alias->device);
    EXPECT_EQ(by_name->axis_index, by_alias->axis_index);
    EXPECT_EQ(input_axis_open(window, "Joystick1.axis[2]"), nullptr);

    SDL_JoystickSetVirtualAxis(stick, 0, 12345);
    SDL_JoystickSetVirtualAxis(stick, 1, -32768);
    EXPECT_EQ(input_axis_read(by_name), 12345);
    EXPECT_EQ(input_axis_read(by_alias), 12345);
    EXPECT_EQ(input_axis_read(by_screen_name), -0x7fff);  // the range is symmetric

    InputCode button = 0;
    // The alias counts buttons from one and the code from zero, so "joystick-a-2" is button 1.
    ASSERT_EQ(input_key_lookup(window, &button, "joystick-a-2"), 1);
    uint32_t id = by_name->device->id;
    EXPECT_EQ(button, id | 1);
    EXPECT_STREQ(input_key_name(window, button), "Joystick1 button 1");

    InputCode code;
    int pressed;
    // Empties the queue, so that the next event read is the press made below.
    while (event_get(window, &code, &pressed)) {
    }
    SDL_JoystickSetVirtualButton(stick, 1, SDL_PRESSED);
    ASSERT_EQ(event_get(window, &code, &pressed), 1);
    EXPECT_EQ(code, id | 1);
    EXPECT_EQ(pressed, 1);
    SDL_JoystickSetVirtualButton(stick, 1, SDL_RELEASED);
    ASSERT_EQ(event_get(window, &code, &pressed), 1);
    EXPECT_EQ(code, id | 1);
    EXPECT_EQ(pressed, 0);

    input_axis_close(by_name);
    input_axis_close(by_alias);
    input_axis_close(by_screen_name);
    SDL_JoystickClose(stick);
}

TEST_F(GlTest, MouseAxesGiveTheMotionSinceTheLastRead) {
    mouse_device_add(window);
    mouse_device_add(window);  // listed once
    AxisHandle *x = input_axis_open(window, "mouse-x");
    AxisHandle *y = input_axis_open(window, "mouse-y");
    AxisHandle *wheel = input_axis_open(window, "Mouse.axis[2]");
    ASSERT_NE(x, nullptr);
    ASSERT_NE(y, nullptr);
    ASSERT_NE(wheel, nullptr);

    input_axis_read(x);  // whatever moved before
    input_axis_read(y);
    // Two motions arrive between reads and must add up: 2 + 3 = 5 for x and -1 - 1 = -2 for y.
    for (int step : {2, 3}) {
        SDL_Event move = {};
        move.type = SDL_MOUSEMOTION;
        move.motion.xrel = step;
        move.motion.yrel = -1;
        SDL_PushEvent(&move);
    }
    EXPECT_EQ(input_axis_read(x), 5);
    EXPECT_EQ(input_axis_read(x), 0);
    EXPECT_EQ(input_axis_read(y), -2);  // kept for y while x was read
    EXPECT_EQ(input_axis_read(y), 0);

    InputCode code;
    int pressed;
    while (event_get(window, &code, &pressed)) {
    }
    // The wheel step is pushed ahead of the button and read last: the event calls in between must
    // keep it for the axis, not lose it.
    SDL_Event e = {};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.y = -2;
    SDL_PushEvent(&e);
    // The lookup comes before the press because it switches on the mouse device's button events.
    // From then on one press yields two events, first the window's own code and then the device's.
    InputCode right = 0;
    ASSERT_EQ(input_key_lookup(window, &right, "mouse-right"), 1);
    EXPECT_EQ(right, x->device->id | 1);
    e = {};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = SDL_BUTTON_RIGHT;
    SDL_PushEvent(&e);
    ASSERT_EQ(event_get(window, &code, &pressed), 1);
    EXPECT_EQ(code, input_code_mouse_right);  // the window's own button event
    ASSERT_EQ(event_get(window, &code, &pressed), 1);
    EXPECT_EQ(code, right);
    EXPECT_EQ(pressed, 1);
    EXPECT_EQ(input_axis_read(wheel), -2);
    EXPECT_EQ(input_axis_read(wheel), 0);

    input_axis_close(x);
    input_axis_close(y);
    // The device pointer is fetched while the last handle is still open, since the handle is not
    // to be used after its close.
    InputDevice *mouse = wheel->device;
    input_axis_close(wheel);
    // Later tests in this program see no mouse device.
    for (InputDevice **link = &window->devices; *link; link = &(*link)->next) {
        if (*link == mouse) {
            *link = mouse->next;
            break;
        }
    }
    // Destroyed after unlinking, so the window's list never holds a dead record.
    mouse->destroy(mouse);
}
