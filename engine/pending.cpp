// Least bodies for the calls declared in engine/pending.h.
#include "engine/pending.h"

const char *gl_info_strings[4] = {"NULL", "NULL", "NULL", "NULL"};
int gl_has_generate_mipmap = 0;
int gl_has_framebuffer_object = 0;
int gl_shaders_enabled = 0;
int gl_has_vertex_shader = 0;
void gl_init_extensions() {}
int gl_shaders_init() { return 0; }

void fonts_init() {}
unsigned texture_load(const char *) { return 0; }
