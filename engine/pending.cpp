// Least bodies for the calls declared in engine/pending.h.
#include "engine/pending.h"


void fonts_init() {}
// Draws nothing until the digit fonts exist: number plates stay blank.
void font_render_text(unsigned char *, int, int, int, int, int, int, const char *) {}
