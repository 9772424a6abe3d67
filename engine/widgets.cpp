/*
 * Changes menu widget values in answer to keys, the pointer and configuration text. A key handler
 * takes one input code, compares it with the codes in menu_keys and changes at most the record it
 * was given; a pointer press also needs pointer_x and pointer_y inside the rectangle left by the
 * last drawing. So menu_keys must be filled and the rectangles current before keys are passed in.
 * Configuration text reaches the same fields through the set-from-string functions, and both ways
 * of setting a slider go through slider_limit. The two number readers at the end keep no state.
 */
#include "engine/widgets.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/shared_state.h"

UiRect *ui_rect_clear(UiRect *rect) {
    rect->x0 = rect->y0 = rect->x1 = rect->y1 = -1;
    return rect;
}

int ui_mouse_in_rect(const UiRect *rect) {
    // Strict comparisons mean that a cleared rectangle, -1 on every side, holds no pointer
    // position, so a widget that was not drawn is never hit.
    return rect->x0 < pointer_x && pointer_x < rect->x1 && rect->y0 < pointer_y && pointer_y < rect->y1;
}

int ui_widget_under_mouse(const UiRect *const *rects) {
    for (int i = 0; rects[i]; i++)
        if (ui_mouse_in_rect(rects[i])) return i;
    return -1;
}

static bool key_is(uint32_t key, MenuKey name) {
    // A key that was never looked up (0) must not match every NUL.
    return menu_keys[name] != 0 && key == menu_keys[name];
}

static bool key_activates(uint32_t key) {
    return key_is(key, menu_key_enter) || key_is(key, menu_key_keypad_enter) || key == ' ';
}

int ui_button_key(const UiButton *button, uint32_t key) {
    if (key_activates(key)) return 1;
    // The pointer button counts only over the widget, while enter and space act wherever the
    // pointer is; the caller decides which button receives them.
    if (key_is(key, menu_key_cursor_left) && ui_mouse_in_rect(&button->rect)) return 1;
    return 0;
}

void ui_choice_key(UiChoice *choice, uint32_t key) {
    // Without options there is no index to wrap to: a step back from 0 would store -1.
    if (choice->option_count <= 0) return;
    int step = 0;
    if (key_activates(key) || key_is(key, menu_key_right) ||
        (key_is(key, menu_key_cursor_left) && ui_mouse_in_rect(&choice->rect)))
        step = 1;
    else if (key_is(key, menu_key_left))
        step = -1;
    if (!step) return;
    // Steps wrap at both ends: with 4 options, 3 + 1 becomes 0 and 0 - 1 becomes 3.
    int index = choice->index + step;
    if (index < 0) index = choice->option_count - 1;
    if (index >= choice->option_count) index = 0;
    choice->index = index;
}

// New slider values pass through single precision, so that what the menus set
// is what a float reader of the setting sees.
static double slider_limit(const UiSlider *slider, double value) {
    float v = float(value);
    // The limits are rounded like the value, so a value equal to a limit still equals it after the
    // conversion.
    float lo = float(slider->minimum), hi = float(slider->maximum);
    if (v < lo) v = lo;
    if (v > hi) v = hi;
    return v;
}

void ui_slider_key(UiSlider *slider, uint32_t key) {
    if (key_is(key, menu_key_left)) {
        slider->value = slider_limit(slider, slider->value - slider->step);
    } else if (key_is(key, menu_key_right)) {
        slider->value = slider_limit(slider, slider->value + slider->step);
    } else if (key == ui_key_drag || key_is(key, menu_key_cursor_left)) {
        const int reach = 15;  // pixels beyond either end of the track that still grab it
        if (!ui_mouse_in_rect(&slider->rect)) return;
        if (pointer_x < slider->track_left - reach || pointer_x > slider->track_right + reach) return;
        int span = slider->track_right - slider->track_left;
        // An empty track or a zero step would divide by zero below; the negated test also turns
        // away a NaN step.
        if (span <= 0 || !(slider->step > 0)) return;
        double t = double(pointer_x - slider->track_left) / span;
        // Snaps to the nearest whole step from the minimum. With a track from 100 to 300, limits 0
        // and 10 and step 0.5, a pointer at 153 gives t = 0.265, then floor(5.3 + 0.5) = 5 steps,
        // so 2.5. Within the reach beyond an end, slider_limit pulls the value back to that limit.
        double steps = std::floor(t * (slider->maximum - slider->minimum) / slider->step + 0.5);
        slider->value = slider_limit(slider, steps * slider->step + slider->minimum);
    }
}

static bool typable(uint32_t key) {
    return (key >= 0x21 && key <= 0x7e) || key == ' ' || key == '\t';
}

void ui_text_entry_key(UiTextEntry *entry, uint32_t key) {
    int max = entry->max_length;
    if (max < 0) max = 0;
    // The count stops at max, and the cursor is then forced into 0..length. The byte moves below
    // rely on both, or their sizes could go negative.
    int length = int(strnlen(entry->text, size_t(max)));
    if (entry->cursor < 0) entry->cursor = 0;
    if (entry->cursor > length) entry->cursor = length;
    int cursor = entry->cursor;
    char *text = entry->text;

    if (key_is(key, menu_key_left)) {
        if (cursor > 0) entry->cursor = cursor - 1;
        return;
    }
    if (key_is(key, menu_key_right)) {
        if (cursor < length) entry->cursor = cursor + 1;
        return;
    }
    if (key > 255) return;
    if (key == 8) {
        if (cursor == 0) return;
        // The extra byte carries the terminator along: "abcd" with the cursor at 2 moves three
        // bytes and leaves "acd", cursor at 1.
        memmove(text + cursor - 1, text + cursor, size_t(length - cursor) + 1);
        entry->cursor = cursor - 1;
        return;
    }
    if (key == 127) {
        if (cursor >= length) return;
        memmove(text + cursor, text + cursor + 1, size_t(length - cursor));
        return;
    }
    if (!typable(key) || cursor >= max) return;
    if (entry->insert == 1) {
        // The last character falls off when the text is already full.
        int keep = length < max ? length : max - 1;
        // With max 4, "abcd" and the cursor at 1, keep is 3: "bc" moves right, the terminator goes
        // to index 4, and the typed character makes "a?bc".
        memmove(text + cursor + 1, text + cursor, size_t(keep - cursor));
        text[keep + 1] = 0;
    } else if (cursor == length) {
        // Overwriting inside the text keeps its terminator; only at the end does the text grow and
        // need a new one.
        text[length + 1] = 0;
    }
    text[cursor] = char(key);
    entry->cursor = cursor + 1;
}

int ui_choice_set_from_string(UiChoice *choice, const char *text) {
    for (int i = 0; i < choice->option_count; i++) {
        // The match is exact, including case; without one the index stays as it was.
        if (choice->options[i] && strcmp(choice->options[i], text) == 0) {
            choice->index = i;
            return 1;
        }
    }
    return 0;
}

int ui_slider_set_from_string(UiSlider *slider, const char *text) {
    double value;
    if (!ui_scan_double(text, &value)) return 0;
    // Text is held to the limits but, unlike a drag, not snapped to a step.
    slider->value = slider_limit(slider, value);
    return 1;
}

int ui_text_set_from_string(UiTextEntry *entry, const char *text) {
    size_t max = entry->max_length > 0 ? size_t(entry->max_length) : 0;
    size_t length = strnlen(text, max);
    memcpy(entry->text, text, length);
    // Clearing up to byte max both ends the text and keeps every byte behind it 0.
    memset(entry->text + length, 0, max + 1 - length);
    if (entry->cursor > int(length)) entry->cursor = int(length);
    return 1;
}

static bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
static bool is_digit(char c) { return c >= '0' && c <= '9'; }

int ui_scan_double(const char *text, double *value, const char **end) {
    const char *p = text;
    while (is_space(*p)) p++;
    const char *start = p;
    if (*p == '-' || *p == '+') p++;
    bool digits = false, point = false;
    for (;; p++) {
        if (is_digit(*p)) {
            digits = true;
        } else if (*p == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (!digits && !point) {
        if (end) *end = p;
        return 0;
    }
    const char *mantissa_end = p;
    if (*p == 'e' || *p == 'E') {
        // "1e" reads 1 with the "e" taken; only a complete exponent counts.
        const char *q = p + 1;
        if (*q == '-' || *q == '+') q++;
        const char *exponent_digits = q;
        while (is_digit(*q)) q++;
        // "1e+5" takes the whole exponent; for "1e+" the value stays 1, though reading still ends
        // after the sign.
        if (q > exponent_digits) mantissa_end = q;
        p = q;
    }
    if (end) *end = p;
    if (!digits) {  // a lone point reads as 0
        *value = (*start == '-') ? -0.0 : 0.0;
        return 1;
    }
    // strtod sees only the accepted characters. Given all of "0x10" it would read hexadecimal 16,
    // where this reader gives 0 and stops at the "x".
    std::string number(start, size_t(mantissa_end - start));
    *value = strtod(number.c_str(), nullptr);
    return 1;
}

int ui_scan_int(const char *text, int *value, const char **end) {
    const char *p = text;
    while (is_space(*p)) p++;
    bool negative = false;
    if (*p == '-' || *p == '+') negative = (*p++ == '-');
    if (!is_digit(*p)) {
        if (end) *end = p;
        return 0;
    }
    // Unsigned arithmetic makes the wrap well defined: "4294967295" comes out as -1.
    uint32_t v = 0;
    while (is_digit(*p)) v = v * 10u + uint32_t(*p++ - '0');
    if (negative) v = 0u - v;
    *value = int32_t(v);
    if (end) *end = p;
    return 1;
}
