// Engine calls of the start-up that are not built yet; each has the least body
// in engine/pending.cpp. Whoever builds one moves its declaration to its own
// header and deletes the stub.
#pragma once

// Fonts and textures.
void fonts_init();
// Renders a one-line text into an RGBA image with a digit font (number plates).
void font_render_text(unsigned char *pixels, int width, int height, int r, int g, int b, int a, const char *text);

// 2D overlay and text drawing.
void ui_fill_rect(float r, float g, float b, float a, float x0, float y0, float x1, float y1);
void ui_begin_lines(float lines);
void ui_end();
void font_draw_text(float r, float g, float b, float a, const char *text);
void font_draw_text_right_shadowed(float r, float g, float b, float a, float x, const char *text);
