#include "engine/gl_caps.h"

int gl_has_generate_mipmap = 0;
int gl_has_framebuffer_object = 0;
int gl_has_multitexture = 0;
int gl_shaders_enabled = 0;
int gl_has_vertex_shader = 0;
int gl_texture_unit_count = 1;
