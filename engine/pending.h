// Engine calls of the start-up that are not built yet; each has the least body
// in engine/pending.cpp. Whoever builds one moves its declaration to its own
// header and deletes the stub.
#pragma once

// Fonts and textures.
void fonts_init();
// Renders a one-line text into an RGBA image with a digit font (number plates).
void font_render_text(unsigned char *pixels, int width, int height, int r, int g, int b, int a, const char *text);
