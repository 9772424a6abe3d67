// Menu widgets as records: buttons, choices, sliders and text entries whose
// value lives in the record. The same records are the game's settings, so the
// configuration file sets them from text here too. Each remembers the window
// rectangle where it was last drawn, for mouse hits.
#pragma once

#include <cstddef>
#include <cstdint>

// Window pixels from the top-left corner, y downward; all -1 when the widget
// was not drawn this frame.
struct UiRect {
    int x0, y0, x1, y1;
};

struct UiButton {
    const char *label;
    UiRect rect;
};

struct UiChoice {
    const char *label;
    const char *const *options;
    int option_count;
    int index;  // the current option
    UiRect rect;
};

struct UiSlider {
    const char *label;
    int unused;
    double value;
    double step;
    double minimum;
    double maximum;
    UiRect rect;      // the whole widget
    int track_left;   // window pixels of the track's ends
    int track_right;
};

struct UiTextEntry {
    const char *label;
    int max_length;
    char *text;  // at least max_length + 1 bytes; every byte behind the text is 0
    int cursor;
    int insert;  // 1 insert, anything else overwrite
    UiRect rect;
};

// Sets the rectangle to "not drawn" and returns it.
UiRect *ui_rect_clear(UiRect *rect);

// Hit tests against pointer_x, pointer_y; a point on an edge is outside.
int ui_mouse_in_rect(const UiRect *rect);
// Index of the first rectangle of a list (ended by a null pointer) that holds
// the pointer, or -1.
int ui_widget_under_mouse(const UiRect *const *rects);

// Key handling; keys are input codes, compared with the named keys in
// menu_keys. The drag code is what the main loop sends while the pointer moves
// with the button held.
const uint32_t ui_key_drag = 16;
int ui_button_key(const UiButton *button, uint32_t key);
void ui_choice_key(UiChoice *choice, uint32_t key);
void ui_slider_key(UiSlider *slider, uint32_t key);
void ui_text_entry_key(UiTextEntry *entry, uint32_t key);

// Setting a widget from the text of the configuration file; 1 when it took
// the text.
int ui_choice_set_from_string(UiChoice *choice, const char *text);
int ui_slider_set_from_string(UiSlider *slider, const char *text);
int ui_text_set_from_string(UiTextEntry *entry, const char *text);

// Number readers with the rules of the game's scanner: leading white space is
// skipped and the number runs to the first byte that cannot continue it
// ("10abc" reads 10). "%f" takes sign, digits, one point and an exponent, never
// "inf", "nan" or hexadecimal; "%d" takes sign and decimal digits, wrapping at
// 32 bits. Both return 1 with a value, 0 when no number starts the text; end
// (when given) receives the first byte not read.
int ui_scan_double(const char *text, double *value, const char **end = nullptr);
int ui_scan_int(const char *text, int *value, const char **end = nullptr);
