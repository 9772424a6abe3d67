// Bitmap fonts cut out of images: the main font for all text on screen and
// two digit fonts that number plates are rendered from in software. Glyphs
// are one unit high and as wide as their cell's aspect, so text scales with
// the current transform.
#pragma once

struct Font {
    unsigned texture;      // GL name; 0 = none (only the main font has one)
    unsigned char *image;  // RGBA mip chain, kept only for the digit fonts
    int width;
    int height;
    float boxes[256][4];   // left, top, right, bottom in texture coordinates
    float advances[256];   // glyph width / glyph height
    bool has_solid;        // a block of opaque white texels at solid
    float solid[2];        // texture coordinates of the block's centre
};

extern Font font_main;
extern Font font_digits;
extern Font font_digits_condensed;

// Advance of a character the font lacks.
const float font_missing_advance = 2.0f / 3.0f;

// Loads the three fonts; an image that cannot be read leaves its font empty.
void fonts_init();
// Cuts the three fonts on a worker for the next fonts_init to take (it waits
// for the worker); one that would have said anything is cut again there.
void fonts_ahead_start();
// Cuts the image into cells by its divider pixels, one per character of the
// list in reading order. Keeps the image (with its mip chain) in the font.
void font_load(Font *font, const char *image_name, const char *characters);
// Frees a font's image and texture and empties it.
void font_free(Font *font);

// Width of the last line of the text in glyph heights, with the main font.
float font_text_width(const char *text);

// Drawing at the current transform origin: baseline at y = 0, tops at y = 1.
void font_draw_text(float r, float g, float b, float a, const char *text);
void font_draw_text_white(const char *text);
void font_draw_text_shadowed(float r, float g, float b, float a, const char *text);
void font_draw_text_white_shadowed(const char *text);
void font_draw_text_centered(float r, float g, float b, float a, float x0, float x1, const char *text);
void font_draw_text_centered_shadowed(float r, float g, float b, float a, float x0, float x1, const char *text);
void font_draw_text_right_shadowed(float r, float g, float b, float a, float x, const char *text);

// Flat colours drawn through an opaque white block of the main font, in the
// text's own GL state: the software GL driver then draws a fill with the
// shader and set-up variants it built for the text instead of compiling its
// own. font_flat_begin sets that state (blending, texturing, the font bound)
// and says whether the font has such a block; when it has none, nothing is
// set. Inside glBegin, before the first vertex, font_flat_colour gives the
// colour and the block's texel as per-vertex values, as the text does; the
// pixels are the colour's own.
bool font_flat_begin();
void font_flat_colour(float r, float g, float b, float a);

// Renders a one-line text centred into an RGBA image of width x height with a
// digit font (number plates); texts too wide for the plain digits use the
// condensed ones.
void font_render_text(unsigned char *pixels, int width, int height, int r, int g, int b, int a, const char *text);
