// The 2D overlay in front of the 3D view: frames measured in text lines (a
// 4:3 virtual screen fitted into the window, or lines of the window itself),
// filled rectangles, framed text cells and the drawing of the menu widgets.
// Overlay y grows upward and a text line occupies y to y + 1.
//
// Widgets are drawn at the current transform; the caller keeps "origin" (the
// drawing origin in virtual units from the window's top-left corner) in step
// with ui_translate, and "scale" turns virtual units into window pixels, so
// each widget can store the window rectangle it covers for mouse hits.
#pragma once

#include "engine/widgets.h"

struct UiColourPair {
    float background[4];
    float text[4];
};

// 0, 1: list rows (odd, even index); 2: buttons and value parts; 3: the
// highlighted or focused one; 4, 5, 7, 8: menu and editor screens; 6: label
// parts and the slider's number.
const int ui_colour_pair_count = 9;
extern const UiColourPair ui_colour_pairs[ui_colour_pair_count];
// The border strip around text cells, in overlay units.
extern const float ui_border_width;

// Both frames push the transform and start from identity at depth 1 in front
// of the eye; ui_end pops it.
void ui_begin_screen_4x3(float units_high, float x, float y, float origin[2], float scale[2]);
void ui_begin_lines(float lines);
void ui_end();
void ui_translate(float position[2], float dx, float dy);

void ui_fill_rect(float r, float g, float b, float a, float x0, float y0, float x1, float y1);
// A text cell at least width wide with a border band, the text placed by
// alignment (0 left, 0.5 centre, 1 right).
void ui_draw_text_box(const char *text, const float text_colour[4], const float background[4], float width,
                      float alignment);

void ui_draw_label(UiButton *label, const float origin[2], const float scale[2], float width, float alignment,
                   const float text_colour[4], const float background[4]);
void ui_draw_button(UiButton *button, int highlighted, const float origin[2], const float scale[2], float width,
                    float alignment);
void ui_draw_list_row(UiButton *row, int focused, const float origin[2], const float scale[2], float width,
                      float alignment, int row_index);
void ui_draw_choice(UiChoice *choice, int focused, const float origin[2], const float scale[2], float width,
                    float alignment, float label_fraction);
void ui_draw_slider(UiSlider *slider, int focused, const float origin[2], const float scale[2], float width,
                    float alignment, float label_fraction);
void ui_draw_text_entry(UiTextEntry *entry, int focused, const float origin[2], const float scale[2], float width,
                        float alignment, float label_fraction);
// An opaque block under the character at position (a space wide at the end of
// the text); nothing when the position is beyond the text.
void ui_draw_text_cursor(const UiTextEntry *entry, float r, float g, float b, int position);
