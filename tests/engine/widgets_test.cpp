/*
 * Drives the menu widgets without a window: the tests set the pointer globals, pass a key code to
 * a widget's key function and look at the fields it changed. Mouse clicks arrive as key codes too,
 * and count by where pointer_x and pointer_y are at that moment. The widgets recognise keys
 * through the menu_keys table, so the fixture fills it before a test and clears it afterwards. The
 * number scanners need neither and are tested without the fixture.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/shared_state.h"
#include "engine/widgets.h"

namespace {

// These codes lie above the character range, so none of them can be mistaken for a typed character
// such as the space.
const uint32_t key_left = 0x114B, key_right = 0x114D, key_enter = 0x101C, key_keypad_enter = 0x111C,
               key_mouse = 0x2000;

class Widgets : public ::testing::Test {
  protected:
    void SetUp() override {
        // Entries not set below stay 0, the mark of a key that was not looked up.
        for (uint32_t &k : menu_keys) k = 0;
        menu_keys[menu_key_left] = key_left;
        menu_keys[menu_key_right] = key_right;
        menu_keys[menu_key_enter] = key_enter;
        menu_keys[menu_key_keypad_enter] = key_keypad_enter;
        menu_keys[menu_key_cursor_left] = key_mouse;
        pointer_x = pointer_y = 0;
    }
    void TearDown() override {
        for (uint32_t &k : menu_keys) k = 0;
    }
};

const char *const three[] = {"a", "b", "c"};
const char *const no_yes[] = {"No", "Yes"};

UiChoice make_choice(const char *const *options, int count, int index) {
    UiChoice c{};
    c.label = "choice";
    c.options = options;
    c.option_count = count;
    c.index = index;
    // The rectangle is left, top, right, bottom, not a size. The fixture's pointer at 0, 0 lies
    // outside it.
    c.rect = {10, 10, 110, 30};
    return c;
}

UiSlider make_slider() {
    UiSlider s{};
    s.label = "slider";
    s.value = 50;
    s.step = 5;
    s.minimum = 0;
    s.maximum = 100;
    s.rect = {0, 0, 300, 20};
    // The track is 100 pixels wide for a range of 0 to 100, so a pixel is worth one unit: x = 131
    // means 31.
    s.track_left = 100;
    s.track_right = 200;
    return s;
}

}  // namespace

TEST_F(Widgets, HitTestsExcludeTheEdges) {
    UiRect r = {10, 20, 30, 40};
    UiRect other = {0, 0, 100, 100};
    // The list ends with a null. The two rectangles overlap and the first hit wins, so a point on
    // an edge of r falls through to index 1, and one outside both gives -1.
    const UiRect *list[] = {&r, &other, nullptr};
    struct Case { int x, y, inside, under; };
    const Case cases[] = {
        {20, 30, 1, 0}, {10, 30, 0, 1}, {30, 30, 0, 1}, {20, 20, 0, 1}, {20, 40, 0, 1}, {11, 39, 1, 0}, {200, 5, 0, -1},
    };
    for (const Case &c : cases) {
        pointer_x = c.x;
        pointer_y = c.y;
        EXPECT_EQ(ui_mouse_in_rect(&r), c.inside) << c.x << "," << c.y;
        EXPECT_EQ(ui_widget_under_mouse(list), c.under) << c.x << "," << c.y;
    }
    UiRect cleared = r;
    EXPECT_EQ(ui_rect_clear(&cleared), &cleared);
    pointer_x = pointer_y = -1;
    EXPECT_EQ(ui_mouse_in_rect(&cleared), 0);
}

TEST_F(Widgets, ButtonsAnswerActivationKeysAndClicksInside) {
    UiButton b{"Start", {10, 10, 50, 20}};
    EXPECT_EQ(ui_button_key(&b, key_enter), 1);
    EXPECT_EQ(ui_button_key(&b, key_keypad_enter), 1);
    EXPECT_EQ(ui_button_key(&b, ' '), 1);
    EXPECT_EQ(ui_button_key(&b, key_left), 0);
    EXPECT_EQ(ui_button_key(&b, key_mouse), 0);  // the pointer is outside
    pointer_x = 20;
    pointer_y = 15;
    EXPECT_EQ(ui_button_key(&b, key_mouse), 1);
    // A key that was never looked up matches nothing, not even code 0.
    EXPECT_EQ(ui_button_key(&b, 0), 0);
}

TEST_F(Widgets, ChoicesStepAndWrap) {
    // Starting on the last of three options makes the first step wrap, from 2 to 0, and the step
    // left wrap back.
    UiChoice c = make_choice(three, 3, 2);
    ui_choice_key(&c, key_right);
    EXPECT_EQ(c.index, 0);
    ui_choice_key(&c, key_left);
    EXPECT_EQ(c.index, 2);
    ui_choice_key(&c, ' ');
    EXPECT_EQ(c.index, 0);
    ui_choice_key(&c, key_enter);
    EXPECT_EQ(c.index, 1);
    ui_choice_key(&c, key_mouse);  // outside the rectangle
    EXPECT_EQ(c.index, 1);
    pointer_x = 50;
    pointer_y = 20;
    ui_choice_key(&c, key_mouse);
    EXPECT_EQ(c.index, 2);
    ui_choice_key(&c, 'q');
    EXPECT_EQ(c.index, 2);
}

TEST_F(Widgets, ChoiceFromStringNeedsTheExactText) {
    UiChoice c = make_choice(no_yes, 2, 0);
    EXPECT_EQ(ui_choice_set_from_string(&c, "yes"), 0);
    EXPECT_EQ(c.index, 0);
    EXPECT_EQ(ui_choice_set_from_string(&c, "Yes "), 0);
    EXPECT_EQ(ui_choice_set_from_string(&c, "Yes"), 1);
    EXPECT_EQ(c.index, 1);
    // A text that matches no option returns 0 and leaves the index where the last match put it.
    EXPECT_EQ(ui_choice_set_from_string(&c, ""), 0);
    EXPECT_EQ(c.index, 1);
}

TEST_F(Widgets, SliderClicksSnapToStepsNearTheTrack) {
    struct Case { int x, y; double expect; };
    // Values snap to the nearest step of 5: 31 goes to 30 and 33 to 35. On the right, 14 pixels
    // past the track still count and 16 do not.
    const Case cases[] = {
        {131, 10, 30},  // 31% of the track
        {133, 10, 35},  // 33%
        {90, 10, 0},    // 10 pixels left of the track: clamped to the minimum
        {80, 10, 50},   // 20 pixels left: ignored
        {214, 10, 100}, // right of the track within reach
        {216, 10, 50},  // beyond reach
        {150, 25, 50},  // outside the widget
        {150, 10, 50},
    };
    for (const Case &c : cases) {
        for (uint32_t key : {key_mouse, ui_key_drag}) {
            // A new slider at 50 for each key keeps one click from hiding the next; an ignored
            // click leaves the 50.
            UiSlider s = make_slider();
            pointer_x = c.x;
            pointer_y = c.y;
            ui_slider_key(&s, key);
            EXPECT_DOUBLE_EQ(s.value, c.expect) << c.x << "," << c.y << " key " << key;
        }
    }
}

TEST_F(Widgets, SliderKeysStepWithinRangeInSinglePrecision) {
    UiSlider s = make_slider();
    // 97 + 5 would be 102 and 3 - 5 would be -2; both stop at the ends of the range.
    s.value = 97;
    ui_slider_key(&s, key_right);
    EXPECT_EQ(s.value, 100);
    s.value = 3;
    ui_slider_key(&s, key_left);
    EXPECT_EQ(s.value, 0);
    s.minimum = 0.33;
    s.maximum = 0.5;
    s.step = 0.01;
    s.value = 0.33;
    ui_slider_key(&s, key_right);
    // The result is rounded to float, so the exact comparison needs the float nearest 0.34 widened
    // again, which differs from the double 0.34.
    EXPECT_EQ(s.value, double(float(0.34)));
    // A track without width takes no click.
    UiSlider flat = make_slider();
    flat.track_right = flat.track_left;
    // The point is inside the widget and right on the track, so the zero width is the one reason
    // left to ignore the click.
    pointer_x = flat.track_left;
    pointer_y = 10;
    ui_slider_key(&flat, key_mouse);
    EXPECT_EQ(flat.value, 50);
}

TEST_F(Widgets, SliderFromStringReadsANumberAndClamps) {
    struct Case { const char *text; int result; double value; };
    // Leading spaces and trailing text are accepted. A number too large to hold, such as 1e999, is
    // clamped to the range, while the words inf and nan are refused and leave the 50.
    const Case cases[] = {
        {"250", 1, 100},   {"-5", 1, 0},        {"42.5", 1, 42.5}, {"10abc", 1, 10}, {" 7", 1, 7},
        {"abc", 0, 50},    {"", 0, 50},         {"nan", 0, 50},    {"inf", 0, 50},  {"1e999", 1, 100},
        {"-1e999", 1, 0},  {"2.5e1", 1, 25},
    };
    for (const Case &c : cases) {
        UiSlider s = make_slider();
        EXPECT_EQ(ui_slider_set_from_string(&s, c.text), c.result) << c.text;
        EXPECT_DOUBLE_EQ(s.value, c.value) << c.text;
    }
}

TEST_F(Widgets, TextEntryEditing) {
    char buffer[4];
    UiTextEntry e{};
    e.max_length = 3;
    e.text = buffer;
    e.insert = 1;
    // The buffer starts uninitialised, so it needs a text before the first key. Its four bytes are
    // the three of max_length and the terminator.
    ui_text_set_from_string(&e, "999");
    e.cursor = 3;
    // Inserting at the end of a full text changes nothing, unlike inserting in the middle, which
    // pushes out the last character.
    ui_text_entry_key(&e, '5');
    EXPECT_STREQ(buffer, "999");
    EXPECT_EQ(e.cursor, 3);
    ui_text_entry_key(&e, 8);
    EXPECT_STREQ(buffer, "99");
    EXPECT_EQ(e.cursor, 2);
    ui_text_entry_key(&e, key_left);
    ui_text_entry_key(&e, key_left);
    ui_text_entry_key(&e, key_left);  // stays at 0
    EXPECT_EQ(e.cursor, 0);
    ui_text_entry_key(&e, 8);  // nothing before the cursor
    EXPECT_STREQ(buffer, "99");
    ui_text_entry_key(&e, '1');  // insert at the front
    EXPECT_STREQ(buffer, "199");
    // With the cursor at 1, 199 would become 1299; the cut to three characters leaves 129 and the
    // cursor moves to 2.
    ui_text_entry_key(&e, '2');  // full: the last character falls off
    EXPECT_STREQ(buffer, "129");
    EXPECT_EQ(e.cursor, 2);
    ui_text_entry_key(&e, 127);
    EXPECT_STREQ(buffer, "12");
    ui_text_entry_key(&e, 127);  // nothing at the cursor
    EXPECT_STREQ(buffer, "12");
    ui_text_entry_key(&e, 0x1234);  // not a character
    ui_text_entry_key(&e, 200);
    ui_text_entry_key(&e, '\n');
    EXPECT_STREQ(buffer, "12");
    e.insert = 0;
    e.cursor = 0;
    // Overwriting replaces the 1 and moves the cursor to 1, so one step right reaches the end at
    // 2.
    ui_text_entry_key(&e, 'a');
    EXPECT_STREQ(buffer, "a2");
    ui_text_entry_key(&e, key_right);
    ui_text_entry_key(&e, key_right);  // stays at the end
    EXPECT_EQ(e.cursor, 2);
    // A tab is taken as a character, although the line break above was not.
    ui_text_entry_key(&e, '\t');  // overwrite at the end appends
    EXPECT_STREQ(buffer, "a2\t");
    EXPECT_EQ(buffer[3], 0);
}

TEST_F(Widgets, TextFromStringCutsAndClearsTheRest) {
    char buffer[6];
    // Filled with x so that a byte the call fails to clear can be seen.
    memset(buffer, 'x', sizeof buffer);
    UiTextEntry e{};
    e.max_length = 5;
    e.text = buffer;
    e.cursor = 5;
    EXPECT_EQ(ui_text_set_from_string(&e, "abcdefgh"), 1);
    // Comparing six bytes by length, not as a C string, takes in the terminator and what follows
    // it.
    EXPECT_EQ(std::string(buffer, 6), std::string("abcde\0", 6));
    EXPECT_EQ(ui_text_set_from_string(&e, "z"), 1);
    EXPECT_EQ(std::string(buffer, 6), std::string("z\0\0\0\0\0", 6));
    EXPECT_EQ(e.cursor, 1);  // never beyond the text
}

TEST(WidgetNumbers, ScanLikeTheGameScanner) {
    struct Case { const char *text; int result; double value; const char *rest; };
    // A sign or an exponent letter is consumed even when no digits follow: \"1e+\" leaves nothing
    // and \"-x\" leaves \"x\". A lone point counts as 0, and hexadecimal is not read, so \"0x10\"
    // stops at the x.
    const Case cases[] = {
        {"1.5e2", 1, 150, ""}, {".5", 1, 0.5, ""},  {"5.", 1, 5, ""},       {"1e", 1, 1, ""},
        {"1e+", 1, 1, ""},     {"-x", 0, 0, "x"},   {".", 1, 0, ""},        {"  12abc", 1, 12, "abc"},
        {"0x10", 1, 0, "x10"}, {"inf", 0, 0, "inf"}, {"nan", 0, 0, "nan"},   {"1.2.3", 1, 1.2, ".3"},
        {"-2.5e-1,", 1, -0.25, ","}, {"", 0, 0, ""},
    };
    for (const Case &c : cases) {
        double v = 0;
        const char *end = nullptr;
        EXPECT_EQ(ui_scan_double(c.text, &v, &end), c.result) << c.text;
        if (c.result) {
            EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        }
        // The end pointer is checked for failures as well, since it tells how far the scan got.
        EXPECT_STREQ(end, c.rest) << c.text;
    }
    struct IntCase { const char *text; int result; int value; };
    // Integers too large wrap modulo 2^32: 4294967297 is 2^32 + 1 and gives 1, and 2147483648
    // becomes the most negative int.
    const IntCase ints[] = {
        {"10abc", 1, 10}, {"-7", 1, -7}, {"+3", 1, 3}, {" 42", 1, 42}, {"x", 0, 0}, {"-", 0, 0},
        {"4294967297", 1, 1}, {"2147483648", 1, int32_t(0x80000000u)},
    };
    for (const IntCase &c : ints) {
        int v = 0;
        EXPECT_EQ(ui_scan_int(c.text, &v), c.result) << c.text;
        if (c.result) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}
