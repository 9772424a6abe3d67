/*
 * Checks how a binding travels from configuration text to a control value: text is parsed into a
 * key name or a device name with two axis points, opening turns those names into key codes and
 * axis handles, and a map of weighted rows sums them into controls. Tests on parsing, scaling and
 * key events need no window, while those under GlTest use its window and a virtual SDL joystick.
 * The bindings table, app_window and menu_keys are globals shared by the tests, so a test that
 * changes them puts them back at its end. Names must be parsed before bindings_open and handles
 * released with bindings_close.
 */
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <string>

#include "engine/shared_state.h"
#include "game/bindings.h"
#include "platform/window_private.h"
#include "support/gl_fixture.h"

namespace {

// One virtual controller for the whole program: it is Joystick1.
SDL_Joystick *virtual_stick(Window *window) {
    // Kept in a static so the device is attached once and stays open across tests. Its axis
    // positions therefore carry over from one test to the next. After a failed attach the pointer
    // stays null and the next call tries again.
    static SDL_Joystick *stick = nullptr;
    if (!stick) {
        // The test window may not have input focus, and SDL by default holds back joystick input
        // from an application in the background.
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        // Two axes, two buttons and no hats: the tests below move axes 0 and 1 and look up the
        // button with index 1.
        int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 2, 2, 0);
        if (index < 0) return nullptr;
        stick = SDL_JoystickOpen(index);
    }
    // Repeated on each call, not just after the attach, because the caller may pass a different
    // window from the one before.
    joystick_roll_call(window);
    return stick;
}

std::string format(const ControlBinding &b) {
    char text[256];
    binding_format(&b, text, sizeof text);
    return text;
}

}  // namespace

TEST(Bindings, DefaultsAndTheirKeys) {
    bindings_reset();
    // Each row ties one id to its label, its name in the configuration and its default key, so
    // reordering one table without the others shows up here.
    struct Case { BindingId id; const char *label, *config_key, *key; };
    const Case cases[] = {
        {binding_throttle, "Throttle", "throttle_key", "x"},
        {binding_right, "Right", "right_key", "right"},
        {binding_sit_dab, "Sit/Dab", "dab_key", "right ctrl"},
        {binding_lean_backward, "Lean Backward", "lean_backward_key", "m"},
        {binding_rewind, "Rewind", "rewind_key", "\\"},
        {binding_prev, "Previous Bike", "prev_key", "["},
        {binding_console, "Chat", "console_key", "t"},
        {binding_screenshot, "Screenshot", "screenshot_key", "s"},
    };
    for (const Case &c : cases) {
        const ControlBinding &b = control_bindings[c.id];
        EXPECT_STREQ(b.label, c.label);
        EXPECT_STREQ(binding_config_keys[c.id], c.config_key);
        EXPECT_STREQ(b.key_name, c.key);
        EXPECT_EQ(b.device_name, nullptr);
        // A key binding is written as "(k)" followed by the key name, so the default throttle
        // reads "(k)x".
        EXPECT_EQ(format(b), std::string("(k)") + c.key);
    }
    // The map drives the nine controls from the first twelve bindings.
    int rows = 0;
    float weight[control_count] = {};
    // The map ends at the row whose binding is null. Adding up the factors per control shows
    // opposing pairs cancelling: +1 for Left and -1 for Right leave 0 for steering.
    for (const ControlMapEntry *row = control_map_defaults; row->binding; row++, rows++) {
        // Map rows point into control_bindings, so the pointer difference is the binding's index.
        EXPECT_LT(row->binding - control_bindings, 12);
        weight[row->control] += row->factor;
    }
    EXPECT_EQ(rows, 12);
    EXPECT_EQ(weight[control_steer], 0);  // Left minus Right
    EXPECT_EQ(weight[control_shift], 0);
    EXPECT_EQ(weight[control_lean], 0);
    // A sum of 0 does not tell which side is positive, so two rows are checked by position to fix
    // the signs: Left is +1 and Lean Forward is -1.
    EXPECT_EQ(control_map_defaults[0].binding, &control_bindings[binding_left]);
    EXPECT_EQ(control_map_defaults[0].factor, 1);
    EXPECT_EQ(control_map_defaults[10].binding, &control_bindings[binding_lean_forward]);
    EXPECT_EQ(control_map_defaults[10].factor, -1);
}

TEST(Bindings, ParseTextForms) {
    struct Case {
        const char *text;
        const char *key;     // null: none
        const char *device;  // null: none
        float zero, full;
        const char *written;
    };
    // Blanks are accepted before the text and before each number, as in "( 1, 2)", but not between
    // the first number and the comma. Text that fails the number form, including a number too
    // large such as 1e999, is kept whole as a key name with the points 0 and 1.
    const Case cases[] = {
        {"(k)Left Shift", "Left Shift", nullptr, 0, 1, "(k)Left Shift"},
        {"Left Shift", "Left Shift", nullptr, 0, 1, "(k)Left Shift"},
        {"   \t(k)x", "x", nullptr, 0, 1, "(k)x"},
        {"(0.0625,0.9375)Joystick1.axis[0]", nullptr, "Joystick1.axis[0]", 0.0625f, 0.9375f,
         "(0.062500,0.937500)Joystick1.axis[0]"},
        {"(-0.0625,-0.9375)Joystick2 axis 1", nullptr, "Joystick2 axis 1", -0.0625f, -0.9375f,
         "(-0.062500,-0.937500)Joystick2 axis 1"},
        {"( 1, 2)cursor-x", nullptr, "cursor-x", 1, 2, "(1.000000,2.000000)cursor-x"},
        {"(0.5,0.75)", nullptr, "", 0.5f, 0.75f, "(0.500000,0.750000)"},
        // Not two numbers in that form: the whole text is a key name.
        {"(0.5)Joystick1.axis[0]", "(0.5)Joystick1.axis[0]", nullptr, 0, 1, "(k)(0.5)Joystick1.axis[0]"},
        {"(1 ,2)x", "(1 ,2)x", nullptr, 0, 1, "(k)(1 ,2)x"},
        {"(a,b)x", "(a,b)x", nullptr, 0, 1, "(k)(a,b)x"},
        {"(1,2", "(1,2", nullptr, 0, 1, "(k)(1,2"},
        {"(1e999,2)x", "(1e999,2)x", nullptr, 0, 1, "(k)(1e999,2)x"},
        {"", nullptr, nullptr, 0, 1, ""},
        {"(k)", nullptr, nullptr, 0, 1, ""},
    };
    for (const Case &c : cases) {
        ControlBinding b{};
        // A leftover code from an earlier key, which parsing must clear. Otherwise the binding
        // would go on answering to the old key until the next lookup.
        b.key_code = 77;
        config_parse_binding(&b, c.text);
        if (c.key)
            EXPECT_STREQ(b.key_name, c.key) << c.text;
        else
            EXPECT_EQ(b.key_name, nullptr) << c.text;
        // An empty device name is not the same as none: "(0.5,0.75)" gives an empty string and
        // keeps its points, while a key binding gives null.
        if (c.device)
            EXPECT_STREQ(b.device_name, c.device) << c.text;
        else
            EXPECT_EQ(b.device_name, nullptr) << c.text;
        EXPECT_EQ(b.key_code, 0u) << c.text;
        EXPECT_EQ(b.zero_point, c.zero) << c.text;
        EXPECT_EQ(b.full_point, c.full) << c.text;
        std::string written = format(b);
        EXPECT_EQ(written, c.written) << c.text;
        // What is written reads back the same.
        ControlBinding again{};
        config_parse_binding(&again, written.c_str());
        // These compare pointers, not characters, so parsing equal text twice must yield the same
        // stored string.
        EXPECT_EQ(again.key_name, b.key_name) << c.text;
        EXPECT_EQ(again.device_name, b.device_name) << c.text;
        // Exact equality works because points such as 0.0625 and 0.9375 are exact binary fractions
        // that fit in the six decimals written.
        EXPECT_EQ(again.zero_point, b.zero_point) << c.text;
        EXPECT_EQ(again.full_point, b.full_point) << c.text;
    }
}

TEST(Bindings, AxisValuesThroughZeroAndFullPoints) {
    struct Case { float zero, full; int reading; float value; };
    const Case cases[] = {
        {0.0625f, 0.9375f, 0, 0},          {0.0625f, 0.9375f, 2048, 0},
        {0.0625f, 0.9375f, 16384, 0.5f},   {0.0625f, 0.9375f, 30720, 1},
        {0.0625f, 0.9375f, 0x7fff, 1},     {0.0625f, 0.9375f, -0x7fff, 0},
        // A negative capture: pushing toward the negative end gives 1.
        {-0.0625f, -0.9375f, -0x7fff, 1},  {-0.0625f, -0.9375f, -16384, 0.5f},
        {-0.0625f, -0.9375f, 16384, 0},
        // Equal points never give a value outside 0..1.
        {0.5f, 0.5f, 16384, 0},            {0.5f, 0.5f, 32000, 1},   {0.5f, 0.5f, 0, 0},
    };
    // The reading is divided by 32768, then placed between the two points and clamped to 0..1. For
    // 16384 with 0.0625 and 0.9375 that is (0.5 - 0.0625) / 0.875 = 0.5. With negative points both
    // differences change sign, so -16384 gives 0.5 too. When the points are equal the result is a
    // step: 0 at or below the point, 1 above it.
    for (const Case &c : cases) {
        ControlBinding b{};
        b.zero_point = c.zero;
        b.full_point = c.full;
        EXPECT_FLOAT_EQ(binding_axis_value(&b, c.reading), c.value) << c.zero << " " << c.full << " " << c.reading;
    }
}

TEST(Bindings, KeyEventsSumIntoControls) {
    bindings_reset();
    // Each binding gets its own nonzero code, so an event matches exactly one binding and no
    // window is needed to look up real keys.
    for (int i = 0; i < binding_count; i++) control_bindings[i].key_code = 0x1000u + unsigned(i);
    // The extra row holds the terminator with the null binding, which the copy must include for
    // walks over the map to stop. Rows still point at the global bindings, so the codes set above
    // apply to this copy.
    ControlMapEntry map[control_map_rows + 1];
    memcpy(map, control_map_defaults, sizeof map);
    float values[control_count];
    auto key = [](BindingId id) { return control_bindings[id].key_code; };

    control_map_event(map, key(binding_left), 1);
    // The array starts uninitialised and is reused, so the sum has to write every control afresh
    // instead of adding to what is there.
    control_map_sum(map, values);
    EXPECT_EQ(values[control_steer], 1);
    control_map_event(map, key(binding_right), 1);
    control_map_sum(map, values);
    EXPECT_EQ(values[control_steer], 0);  // both held cancel
    // Only Left is released. Right is still held from the step before, which is why steering ends
    // at -1 and not 0.
    control_map_event(map, key(binding_left), 0);
    control_map_event(map, key(binding_throttle), 1);
    control_map_event(map, key(binding_downshift), 1);
    control_map_event(map, key(binding_lean_forward), 1);
    control_map_event(map, key(binding_pause), 1);  // an event key drives nothing
    control_map_sum(map, values);
    EXPECT_EQ(values[control_steer], -1);
    EXPECT_EQ(values[control_throttle], 1);
    EXPECT_EQ(values[control_shift], -1);
    EXPECT_EQ(values[control_lean], -1);
    EXPECT_EQ(values[control_front_brake], 0);
    EXPECT_EQ(values[control_clutch], 0);
    // A binding without a key code never matches, not even code 0.
    control_bindings[binding_clutch].key_code = 0;
    control_map_event(map, 0, 1);
    control_map_sum(map, values);
    EXPECT_EQ(values[control_clutch], 0);
    // Puts the defaults back in place of the made-up key codes, since the table is shared with the
    // other tests.
    bindings_reset();
}

TEST_F(GlTest, BoundKeyAndVirtualJoystickAxisDriveControls) {
    if (SDL_NumJoysticks() > 0 && !virtual_stick(window)) GTEST_SKIP() << "a real controller would be Joystick1";
    SDL_Joystick *stick = virtual_stick(window);
    ASSERT_NE(stick, nullptr) << SDL_GetError();

    bindings_reset();
    // Throttle and front brake share axis 0 under two spellings of its name, with points of
    // opposite sign, so each answers to one half of the travel. The clutch and back-up bindings
    // name a key and a device that cannot be found.
    config_parse_binding(&control_bindings[binding_throttle], "(0.0625,0.9375)Joystick1.axis[0]");
    config_parse_binding(&control_bindings[binding_front_brake], "(-0.0625,-0.9375)joystick-a-x");
    config_parse_binding(&control_bindings[binding_rear_brake], "(k)Left Shift");
    config_parse_binding(&control_bindings[binding_clutch], "(k)no such key");
    config_parse_binding(&control_bindings[binding_back_up], "(0,1)Joystick7.axis[0]");
    // Parsing only stored names. This step looks them up and fills in the axis handles and key
    // codes; a name that is not found leaves a null handle or code 0, and the binding then
    // contributes nothing.
    bindings_open(window);
    ASSERT_NE(control_bindings[binding_throttle].axis, nullptr);
    ASSERT_NE(control_bindings[binding_front_brake].axis, nullptr);
    EXPECT_EQ(control_bindings[binding_back_up].axis, nullptr);
    EXPECT_EQ(control_bindings[binding_clutch].key_code, 0u);
    InputCode shift = 0;
    ASSERT_EQ(input_key_lookup(window, &shift, "Left Shift"), 1);
    EXPECT_EQ(control_bindings[binding_rear_brake].key_code, shift);

    ControlMapEntry map[control_map_rows + 1];
    memcpy(map, control_map_defaults, sizeof map);
    float values[control_count];
    struct Case { int16_t axis; float throttle, front_brake; };
    // At 16384 the throttle is (0.5 - 0.0625) / 0.875 = 0.5 while the brake is clamped to 0. At
    // -32768 the brake works out at about 1.07 and is clamped to 1. Readings of 2048 and -2048 lie
    // exactly on the zero points, so neither control moves.
    const Case cases[] = {
        {0, 0, 0},         {2048, 0, 0},       {16384, 0.5f, 0},  {30720, 1, 0},
        {32767, 1, 0},     {-16384, 0, 0.5f},  {-32768, 0, 1},    {-2048, 0, 0},
    };
    for (const Case &c : cases) {
        // SDL applies a virtual axis value at its next joystick update, so the checks pass only if
        // an update happens before the sum reads the axis. No key event is sent: axes are polled.
        SDL_JoystickSetVirtualAxis(stick, 0, c.axis);
        control_map_sum(map, values);
        EXPECT_NEAR(values[control_throttle], c.throttle, 1e-4) << c.axis;
        EXPECT_NEAR(values[control_front_brake], c.front_brake, 1e-4) << c.axis;
        EXPECT_EQ(values[control_back_up], 0);
    }
    // No axis position in the loop may leak into a control bound to a key. That one changes only
    // through the press and release events that follow.
    EXPECT_EQ(values[control_rear_brake], 0);
    control_map_event(map, shift, 1);
    control_map_sum(map, values);
    EXPECT_EQ(values[control_rear_brake], 1);
    control_map_event(map, shift, 0);
    control_map_sum(map, values);
    EXPECT_EQ(values[control_rear_brake], 0);

    bindings_close();
    EXPECT_EQ(control_bindings[binding_throttle].axis, nullptr);
    bindings_reset();
}

TEST_F(GlTest, CaptureTakesAKeyOrTheAxisMovedFurthest) {
    SDL_Joystick *stick = virtual_stick(window);
    ASSERT_NE(stick, nullptr) << SDL_GetError();
    // The list gives axis names in order, and a capture stores one of these names in the binding.
    const char *const *names = window_axis_names(window);
    ASSERT_TRUE(names && names[0] && names[1]);
    if (strcmp(names[0], "Joystick1 axis 0") != 0) GTEST_SKIP() << "a real controller is Joystick1";
    // The capture calls take no window, so the test provides one through this global. The menu key
    // for "esc" is set for a similar reason: it is the code that cancels a capture.
    app_window = window;
    InputCode esc = 0, shift = 0;
    ASSERT_EQ(input_key_lookup(window, &esc, "esc"), 1);
    ASSERT_EQ(input_key_lookup(window, &shift, "Left Shift"), 1);
    menu_keys[menu_key_esc] = esc;
    bindings_reset();
    // Both axes are centred first because the stick is shared with other tests, and an axis that
    // is off centre when a capture starts cannot be chosen.
    SDL_JoystickSetVirtualAxis(stick, 0, 0);
    SDL_JoystickSetVirtualAxis(stick, 1, 0);

    // The axis pushed past half its travel, toward the negative end.
    ControlBinding *throttle = &control_bindings[binding_throttle];
    controls_watch_pots(throttle);
    EXPECT_EQ(controls_capture_active(), 1);
    // This is about 0.37 of the travel, short of the half at 16384.
    SDL_JoystickSetVirtualAxis(stick, 1, -12000);
    controls_capture_watch();  // under half: the capture goes on
    EXPECT_EQ(controls_capture_active(), 1);
    // Both axes are now past half, 17000 being about 0.52 and 20000 about 0.61. The larger
    // distance from centre wins, whatever its sign or its place in the list.
    SDL_JoystickSetVirtualAxis(stick, 0, 17000);
    SDL_JoystickSetVirtualAxis(stick, 1, -20000);
    controls_capture_watch();
    EXPECT_EQ(controls_capture_active(), 0);
    EXPECT_EQ(capture_binding, nullptr);
    EXPECT_STREQ(throttle->device_name, names[1]);
    EXPECT_EQ(throttle->key_name, nullptr);
    // The points take the sign of the movement but not its size: a capture stores 0.0625 and
    // 0.9375, negated for a push toward the negative end.
    EXPECT_EQ(throttle->zero_point, -0.0625f);
    EXPECT_EQ(throttle->full_point, -0.9375f);
    // The capture opens the axis itself, so the new binding can be read without another
    // bindings_open.
    ASSERT_NE(throttle->axis, nullptr);
    EXPECT_EQ(input_axis_read(throttle->axis), -20000);
    // With both differences negative the quotient is positive: (0.6104 - 0.0625) / 0.875 is about
    // 0.626.
    EXPECT_NEAR(binding_axis_value(throttle, -20000), (20000 / 32768.0 - 0.0625) / 0.875, 1e-5);
    SDL_JoystickSetVirtualAxis(stick, 0, 0);
    SDL_JoystickSetVirtualAxis(stick, 1, 0);

    // An axis off centre when the capture starts is left out.
    ControlBinding *clutch = &control_bindings[binding_clutch];
    SDL_JoystickSetVirtualAxis(stick, 1, 30000);
    controls_watch_pots(clutch);
    controls_capture_watch();
    EXPECT_EQ(controls_capture_active(), 1);
    // Axis 1 is still further out at 30000, yet axis 0 wins because axis 1 was already displaced
    // when the capture began.
    SDL_JoystickSetVirtualAxis(stick, 0, 25000);
    controls_capture_watch();
    EXPECT_EQ(controls_capture_active(), 0);
    EXPECT_STREQ(clutch->device_name, names[0]);
    EXPECT_EQ(clutch->zero_point, 0.0625f);
    EXPECT_EQ(clutch->full_point, 0.9375f);
    SDL_JoystickSetVirtualAxis(stick, 0, 0);
    SDL_JoystickSetVirtualAxis(stick, 1, 0);

    // A key: typed characters have no name and are passed over; the axis
    // binding gives way to the key and its handle is closed.
    controls_watch_pots(throttle);
    controls_capture_event('a');
    EXPECT_EQ(controls_capture_active(), 1);
    controls_capture_event(shift);
    EXPECT_EQ(controls_capture_active(), 0);
    EXPECT_STREQ(throttle->key_name, "left shift");
    EXPECT_EQ(throttle->key_code, shift);
    EXPECT_EQ(throttle->device_name, nullptr);
    EXPECT_EQ(throttle->axis, nullptr);

    // "esc" ends a capture without change.
    ControlBinding *step = &control_bindings[binding_step];
    // The pointer itself is kept, so the later comparison shows that the name was not replaced,
    // even by equal text.
    const char *before = step->key_name;
    controls_watch_pots(step);
    controls_capture_event(esc);
    EXPECT_EQ(controls_capture_active(), 0);
    EXPECT_EQ(step->key_name, before);

    // Captures can leave axis handles open, as the clutch one does here, so they are closed before
    // the table returns to its defaults.
    bindings_close();
    bindings_reset();
    menu_keys[menu_key_esc] = 0;
    app_window = nullptr;
}

// A key taken by a capture, a key name stored in any case and a default all
// read alike: in lower case, as the defaults are, and still bind their keys.
// A controller button keeps its device's name, which is found by exact name.
TEST_F(GlTest, KeyNamesReadInLowerCaseWhereverTheyCameFrom) {
    SDL_Joystick *stick = virtual_stick(window);
    ASSERT_NE(stick, nullptr) << SDL_GetError();
    app_window = window;
    InputCode esc = 0;
    ASSERT_EQ(input_key_lookup(window, &esc, "esc"), 1);
    menu_keys[menu_key_esc] = esc;
    InputCode button = 0;
    // Lookup accepts this spelling, but the name given back for the same code is "Joystick1 button
    // 1", the form a binding stores and shows.
    ASSERT_EQ(input_key_lookup(window, &button, "Joystick1.key[1]"), 1);
    // Held as a string of its own because the table below keeps a pointer into it, which must stay
    // valid for the whole loop.
    const std::string button_name = input_key_name(window, button);
    ASSERT_EQ(button_name, "Joystick1 button 1");

    struct Case { const char *system_name, *shown; };
    const Case cases[] = {
        {"W", "w"},
        {"Left Shift", "left shift"},
        {"Keypad Enter", "keypad enter"},
        {"Mouse Left", "mouse left"},
        {"F5", "f5"},
        {button_name.c_str(), "Joystick1 button 1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.system_name);
        InputCode code = 0;
        ASSERT_EQ(input_key_lookup(window, &code, c.system_name), 1);
        // Rebound on the Customize Controls screen.
        bindings_reset();
        ControlBinding *throttle = &control_bindings[binding_throttle];
        controls_watch_pots(throttle);
        // The capture receives only a code, so the name it stores comes from that code and is put
        // in lower case, except for a controller button.
        controls_capture_event(code);
        EXPECT_EQ(controls_capture_active(), 0);
        EXPECT_STREQ(throttle->key_name, c.shown);
        EXPECT_EQ(throttle->key_code, code);
        EXPECT_EQ(format(*throttle), std::string("(k)") + c.shown);
        // Stored by a game that kept the system's name, and read back.
        for (const std::string &stored : {std::string("(k)") + c.system_name, std::string("(k)") + c.shown}) {
            bindings_reset();
            config_parse_binding(throttle, stored.c_str());
            // Parsing keeps the case it was given, so "(k)Left Shift" still holds capitals until
            // this call, which finds the key and leaves the lower-case name in the binding.
            bindings_open(window);
            EXPECT_EQ(throttle->key_code, code) << stored;
            EXPECT_STREQ(throttle->key_name, c.shown) << stored;
            // Closed on each pass so that the next reset and parse begin without anything open.
            bindings_close();
        }
    }
    // The defaults are shown as they are written.
    bindings_reset();
    bindings_open(window);
    EXPECT_STREQ(control_bindings[binding_sit_dab].key_name, "right ctrl");
    EXPECT_STREQ(control_bindings[binding_throttle].key_name, "x");
    // A nonzero code shows that the lower-case default name was found as a key, not merely
    // displayed.
    EXPECT_NE(control_bindings[binding_sit_dab].key_code, 0u);
    bindings_close();
    bindings_reset();
    menu_keys[menu_key_esc] = 0;
    app_window = nullptr;
}
