// Least bodies for the calls declared in engine/pending.h.
#include "engine/pending.h"

const char *gl_info_strings[4] = {"NULL", "NULL", "NULL", "NULL"};
void gl_init_extensions() {}
int gl_shaders_init() { return 0; }

void fonts_init() {}
// Draws nothing until the digit fonts exist: number plates stay blank.
void font_render_text(unsigned char *, int, int, int, int, int, int, const char *) {}
