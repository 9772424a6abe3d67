// Least bodies for the calls declared in engine/pending.h.
#include "engine/pending.h"

const char *gl_info_strings[4] = {"NULL", "NULL", "NULL", "NULL"};
void gl_init_extensions() {}
int gl_shaders_init() { return 0; }
int shader_change_count = 0;
