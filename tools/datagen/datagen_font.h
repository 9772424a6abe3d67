// Glyphs rendered by FreeType at generation time, hinting off, from the
// DejaVu fonts of the build machine. Another FreeType or font version changes
// the glyph bytes (and so the archive digest, which each build recomputes);
// the generator logs the font files' digests for that reason.
#pragma once

#include <cstdint>
#include <vector>

enum DatagenFace { datagen_face_sans, datagen_face_sans_bold };

struct DatagenGlyph {
    int width, height;  // of the coverage bitmap
    int left, top;      // bitmap origin relative to the pen: left bearing, rows above the baseline
    double advance;     // pen advance in pixels
    std::vector<uint8_t> coverage;  // width * height bytes, 0..255, top row first
};

// Renders one character at em_pixels per em, with the outline's x scaled by
// x_scale (1 for the plain face). Stops the generator when the font is missing.
DatagenGlyph datagen_glyph(DatagenFace face, double em_pixels, double x_scale, unsigned code);

// Blends text with its baseline starting at (x, baseline) into an RGB image
// of the given width and height, in colour (r, g, b).
void datagen_draw_text(std::vector<uint8_t> *rgb, int width, int height, DatagenFace face, double em_pixels,
                       double x, double baseline, const char *text, uint8_t r, uint8_t g, uint8_t b);
// The width in pixels that datagen_draw_text advances over text.
double datagen_text_width(DatagenFace face, double em_pixels, const char *text);
