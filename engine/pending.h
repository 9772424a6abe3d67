// Engine calls of the start-up that are not built yet; each has the least body
// in engine/pending.cpp. Whoever builds one moves its declaration to its own
// header and deletes the stub.
#pragma once

// OpenGL capabilities and shader programs.
extern const char *gl_info_strings[4];  // vendor, renderer, version, extensions
void gl_init_extensions();
int gl_shaders_init();
extern int shader_change_count;  // program switches in the current view

