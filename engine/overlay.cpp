// 2D overlay frames, rectangles, text cells and widget drawing.
#include "engine/overlay.h"

#include <GL/gl.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/font.h"
#include "engine/shared_state.h"

// Each row holds a background RGBA and then a text RGBA, and the widgets below pick rows by
// number, so a row can't move without its users. The translucent backgrounds matter:
// text_box_background lays two coats on the border and one on the inside, which is what sets the
// border apart.
const UiColourPair ui_colour_pairs[ui_colour_pair_count] = {
    {{0.2f, 0.2f, 0.2f, 0.25f}, {0.9f, 0.9f, 0.9f, 0.8f}},
    {{0.3f, 0.3f, 0.3f, 0.25f}, {0.9f, 0.9f, 0.9f, 0.8f}},
    {{0.5f, 0.5f, 0.5f, 0.25f}, {0.9f, 0.9f, 0.9f, 0.8f}},
    {{0.9f, 0.9f, 0.9f, 0.8f}, {0, 0, 0, 1}},
    {{0, 1, 0, 0.3f}, {0.9f, 0.9f, 0.9f, 0.8f}},
    {{0, 1, 0, 0.8f}, {0.9f, 0.9f, 0.9f, 1}},
    {{0, 0, 0, 0.25f}, {0.9f, 0.9f, 0.9f, 1}},
    {{0, 1, 0, 0.5f}, {0.9f, 0.9f, 0.9f, 1}},
    {{1, 0, 0, 0.5f}, {0, 0, 0, 1}},
};

// Cells that sit side by side are laid out so that their bands touch without overlapping. With
// width 20 and label_fraction 0.5 the label's inside ends at 9.875 and its band at 10, while the
// value's band starts at 10 and its inside at 10.125.
const float ui_border_width = 0.125f;

// Rows of ui_colour_pairs for the parts of a widget; they have to stay below ui_colour_pair_count
// and follow the order of the table.
static const int pair_label = 6;
static const int pair_normal = 2;
static const int pair_focused = 3;

// Sets the transform and, beside it, the origin and scale that give the same place in window
// pixels as origin * scale. Both must describe one layout, or the widgets are drawn in one place
// and hit in another. With tangents 1 and 0.5, 30 units high and a window of 800 by 400, the left
// bar is 10 units at 13.33 pixels each, about 133 pixels.
void ui_begin_screen_4x3(float units_high, float x, float y, float origin[2], float scale[2]) {
    const float tw = view_tan_half_width, th = view_tan_half_height, h = units_high;
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    // Written as a negated test so that a NaN also lands here. The matrix is already pushed, so
    // ui_end is still due after this early return.
    if (!(tw > 0 && th > 0 && h > 0)) {
        // No view to fit into (a window of no height): nothing shows and
        // nothing can be hit, rather than infinite scales.
        glScalef(0, 0, 1);
        origin[0] = x, origin[1] = y;
        scale[0] = scale[1] = 0;
        return;
    }
    if (tw / th > 4.0f / 3.0f) {
        // Wider than 4:3: as high as the window, bars left and right.
        glTranslatef(-th * 4 / 3, th, -1);
        float s = 2 * th / h;
        glScalef(s, s, 1);
        origin[0] = x + (tw - th * 4 / 3) * h / (2 * th);
        origin[1] = y;
        scale[0] = view_height / h;
        // Negative because overlay y grows upward while window y grows downward.
        scale[1] = -view_height / h;
    } else {
        // As wide as the window, bars above and below.
        glTranslatef(-tw, 0.75f * tw, -1);
        float s = 1.5f * tw / h;
        glScalef(s, s, 1);
        origin[0] = x;
        // The 4:3 area is 4/3 * h units wide and spans 2 * tw, which turns the bar above it into
        // units. With both tangents 1 and h 30 that is 0.25 * 40 / 2 = 5 units, so the origin
        // moves down to y - 5.
        origin[1] = y - (th - 0.75f * tw) * (4.0f / 3 * h) / (2 * tw);
        scale[0] = view_width / (4.0f / 3 * h);
        scale[1] = -view_width / (4.0f / 3 * h);
    }
    // The offset comes after the scaling, so it is in virtual units, as x and y are in origin.
    glTranslatef(x, y, 0);
}

// Makes one unit a text line and puts the origin at the foot of the top line, since a line reaches
// from y to y + 1. With 25 lines the bottom one is drawn at y = -24.
void ui_begin_lines(float lines) {
    const float tw = view_tan_half_width, th = view_tan_half_height;
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    if (!(lines > 0)) {
        glScalef(0, 0, 1);
        return;
    }
    float unit = 2 * th / lines;
    glTranslatef(-tw, th - unit, -1);
    glScalef(unit, unit, 1);
}

// Pops the one matrix pushed by either begin call, so each begin needs exactly one ui_end. The
// mode is set again in case the drawing between them changed it.
void ui_end() {
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
}

// Moves the drawing and the tracked origin by the same step; a bare glTranslatef would leave the
// stored mouse rectangles behind.
void ui_translate(float position[2], float dx, float dy) {
    glTranslatef(dx, dy, 0);
    position[0] += dx;
    position[1] += dy;
}

// Drawn as the text is drawn, through the font's white block, when it has one:
// the menus and the HUD then cost the GL driver no variants of their own.
void ui_fill_rect(float r, float g, float b, float a, float x0, float y0, float x1, float y1) {
    bool flat = font_flat_begin();
    if (!flat) {
        glDisable(GL_TEXTURE_2D);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glColor4f(r, g, b, a);
    }
    glBegin(GL_QUADS);
    // The colour has to be set before the first vertex, because a vertex takes the colour current
    // when it is issued.
    if (flat) font_flat_colour(r, g, b, a);
    glVertex2f(x0, y0);
    glVertex2f(x0, y1);
    glVertex2f(x1, y1);
    glVertex2f(x1, y0);
    glEnd();
    // On return both texturing and blending are off, whichever path was taken.
    if (flat) glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
}

static void fill(const float c[4], float x0, float y0, float x1, float y1) {
    ui_fill_rect(c[0], c[1], c[2], c[3], x0, y0, x1, y1);
}

// The cell's background: the border band first, then the whole cell over it,
// so the band reads a little darker than the inside.
static void text_box_background(const float background[4], float inner_width) {
    const float b = ui_border_width, w = inner_width;
    // The four strips meet but don't overlap: the top and bottom ones own the corners. An overlap
    // would show as a darker patch, the colours being translucent.
    fill(background, -b, 1, w + b, 1 + b);
    fill(background, -b, -b, w + b, 0);
    fill(background, -b, 0, 0, 1);
    fill(background, w, 0, w + b, 1);
    // This second coat covers the band again. At alpha 0.25 the band ends up 1 - 0.75 * 0.75 =
    // 0.4375 covered and the inside 0.25.
    fill(background, -b, -b, w + b, 1 + b);
}

void ui_draw_text_box(const char *text, const float text_colour[4], const float background[4], float width,
                      float alignment) {
    float text_width = font_text_width(text);
    float w = width > text_width ? width : text_width;
    text_box_background(background, w);
    glPushMatrix();
    // Alignment shares out the spare room: width 10, text 6 and alignment 0.5 shift the text by 2.
    // Text wider than the cell widens it, so the shift is then 0.
    glTranslatef((w - text_width) * alignment, 0, 0);
    font_draw_text(text_colour[0], text_colour[1], text_colour[2], text_colour[3], text);
    glPopMatrix();
}

// The top edge comes from origin[1] + 1, as scale[1] is negative. Origin (5, -3), scale (20, -20)
// and width 10 give x 100 to 300 and y 40 to 60. The border band is left out.
static void store_rect(UiRect *rect, const float origin[2], const float scale[2], float width) {
    rect->x0 = int(origin[0] * scale[0]);
    rect->y0 = int((origin[1] + 1) * scale[1]);
    rect->x1 = int(scale[0] * (origin[0] + width));
    rect->y1 = int(origin[1] * scale[1]);
}

static void pair_box(const char *text, int pair, float width, float alignment) {
    ui_draw_text_box(text, ui_colour_pairs[pair].text, ui_colour_pairs[pair].background, width, alignment);
}

void ui_draw_label(UiButton *label, const float origin[2], const float scale[2], float width, float alignment,
                   const float text_colour[4], const float background[4]) {
    ui_draw_text_box(label->label, text_colour, background, width, alignment);
    store_rect(&label->rect, origin, scale, width);
}

void ui_draw_button(UiButton *button, int highlighted, const float origin[2], const float scale[2], float width,
                    float alignment) {
    pair_box(button->label, highlighted ? pair_focused : pair_normal, width, alignment);
    store_rect(&button->rect, origin, scale, width);
}

void ui_draw_list_row(UiButton *row, int focused, const float origin[2], const float scale[2], float width,
                      float alignment, int row_index) {
    int pair = focused ? pair_focused : (row_index & 1) ? 0 : 1;
    pair_box(row->label, pair, width, alignment);
    store_rect(&row->rect, origin, scale, width);
}

void ui_draw_choice(UiChoice *choice, int focused, const float origin[2], const float scale[2], float width,
                    float alignment, float label_fraction) {
    const float b = ui_border_width, label_width = width * label_fraction;
    pair_box(choice->label, pair_label, label_width - b, alignment);
    const char *option = "";
    // A missing option list or an index outside it shows an empty value cell instead of reading
    // past the array.
    if (choice->options && choice->index >= 0 && choice->index < choice->option_count)
        option = choice->options[choice->index];
    glPushMatrix();
    glTranslatef(label_width + b, 0, 0);
    pair_box(option, focused ? pair_focused : pair_normal, width * (1 - label_fraction) - b, alignment);
    glPopMatrix();
    store_rect(&choice->rect, origin, scale, width);
}

void ui_draw_slider(UiSlider *slider, int focused, const float origin[2], const float scale[2], float width,
                    float alignment, float label_fraction) {
    const float b = ui_border_width, label_width = width * label_fraction;
    char number[64], widest[64];
    snprintf(number, sizeof number, "%.2f", slider->value);
    // The number's field is as wide as the larger of 1000.00 and the maximum, so the layout stays
    // still while the value changes.
    snprintf(widest, sizeof widest, "%.2f", slider->maximum > 1000 ? slider->maximum : 1000.0);
    const float field = font_text_width(widest);
    // Three border widths come off: the label's right band and both bands of the number cell,
    // which ends exactly at label_width.
    pair_box(slider->label, pair_label, label_width - field - 3 * b, alignment);
    glPushMatrix();
    glTranslatef(label_width - field - b, 0, 0);
    pair_box(number, pair_label, field, 1);
    glPopMatrix();

    const float track_x = label_width + b;
    const UiColourPair &pair = ui_colour_pairs[focused ? pair_focused : pair_normal];
    double span = slider->maximum - slider->minimum;
    // An empty or reversed range gives 0 rather than a division by zero. A value of 50 in 0 to 200
    // gives t = 0.25, a quarter of the track.
    double t = span > 0 ? (slider->value - slider->minimum) / span : 0;
    if (!(t > 0)) t = 0;  // also a NaN value
    if (t > 1) t = 1;
    glPushMatrix();
    glTranslatef(track_x, 0, 0);
    text_box_background(pair.background, width - track_x);
    fill(pair.text, 0, 0, float((width - track_x) * t), 1);
    glPopMatrix();

    store_rect(&slider->rect, origin, scale, width);
    slider->track_left = int((origin[0] + track_x) * scale[0]);
    slider->track_right = int(scale[0] * (origin[0] + width));
}

void ui_draw_text_entry(UiTextEntry *entry, int focused, const float origin[2], const float scale[2], float width,
                        float alignment, float label_fraction) {
    const float b = ui_border_width, label_width = width * label_fraction;
    pair_box(entry->label, pair_label, label_width - b, alignment);
    const UiColourPair &pair = ui_colour_pairs[focused ? pair_focused : pair_normal];
    const char *text = entry->text ? entry->text : "";
    float inner = width * (1 - label_fraction) - b, text_width = font_text_width(text);
    float box = inner > text_width ? inner : text_width;
    glPushMatrix();
    glTranslatef(label_width + b, 0, 0);
    text_box_background(pair.background, box);
    glTranslatef((box - text_width) * alignment, 0, 0);
    // The block is opaque, so it goes down before the text, and after the alignment shift so that
    // it starts from the same origin as the characters.
    if (focused) ui_draw_text_cursor(entry, 0.5f, 0.5f, 0.5f, entry->cursor);
    font_draw_text(pair.text[0], pair.text[1], pair.text[2], pair.text[3], text);
    glPopMatrix();
    store_rect(&entry->rect, origin, scale, width);
}

void ui_draw_text_cursor(const UiTextEntry *entry, float r, float g, float b, int position) {
    const char *text = entry->text ? entry->text : "";
    int length = int(strlen(text));
    if (position < 0 || position > length) return;
    // The text before the cursor is copied out because font_text_width measures a whole string;
    // its width is the left edge of the block. For "abc" at position 1 the block starts after "a"
    // and is as wide as "b".
    float x0 = font_text_width(std::string(text, size_t(position)).c_str());
    char at[2] = {position < length ? text[position] : ' ', 0};
    float x1 = x0 + font_text_width(at);
    ui_fill_rect(r, g, b, 1, x0, 0, x1, 1);
}
