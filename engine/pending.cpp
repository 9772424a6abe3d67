// Least bodies for the calls declared in engine/pending.h.
#include "engine/pending.h"


void fonts_init() {}
// Draws nothing until the digit fonts exist: number plates stay blank.
void font_render_text(unsigned char *, int, int, int, int, int, int, const char *) {}

// Nothing is drawn on the overlay until it is built.
void ui_fill_rect(float, float, float, float, float, float, float, float) {}
void ui_begin_lines(float) {}
void ui_end() {}
void font_draw_text(float, float, float, float, const char *) {}
void font_draw_text_right_shadowed(float, float, float, float, float, const char *) {}
