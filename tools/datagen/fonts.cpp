// The bitmap fonts: "font.png" (the printable characters) and the two digit
// sets that number plates are rendered from. White glyphs with coverage as
// alpha; opaque magenta divider pixels mark each line's top row in column 0
// and each cell's left column in that row.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "tools/datagen/datagen.h"
#include "tools/datagen/datagen_font.h"
#include "tools/datagen/png_writer.h"

namespace {

struct FontSheet {
    int width, height;
    std::vector<uint8_t> rgba;
};

FontSheet sheet_new(int width, int height) {
    FontSheet s{width, height, {}};
    s.rgba.assign(size_t(width) * height * 4, 0);
    for (size_t i = 0; i < s.rgba.size(); i += 4) s.rgba[i] = s.rgba[i + 1] = s.rgba[i + 2] = 255;
    return s;
}

void mark(FontSheet *s, int x, int y) {
    uint8_t *p = &s->rgba[(size_t(y) * s->width + x) * 4];
    p[0] = 255, p[1] = 0, p[2] = 255, p[3] = 255;
}

// Coverage of the glyph into the cell [x0, x1) x [y0, y1), pen at (pen_x,
// baseline); nothing leaks into a neighbouring cell or onto a divider row.
void put_glyph(FontSheet *s, const DatagenGlyph &g, int pen_x, int baseline, int x0, int y0, int x1, int y1) {
    for (int gy = 0; gy < g.height; gy++) {
        int y = baseline - g.top + gy;
        if (y <= y0 || y >= y1) continue;
        for (int gx = 0; gx < g.width; gx++) {
            int x = pen_x + g.left + gx;
            if (x <= x0 || x >= x1) continue;
            uint8_t a = g.coverage[size_t(gy) * g.width + gx];
            uint8_t *p = &s->rgba[(size_t(y) * s->width + x) * 4];
            if (a > p[3]) p[3] = a;
        }
    }
}

// The main font: 48-pixel lines of cells one advance plus two pixels wide,
// each line closed by a terminating divider; the band below the last line
// is marked too, so the last line keeps its height.
void write_main_font(DatagenArchive *archive) {
    const int width = 512, height = 256, line = 48, em = 34, baseline_up = 10, band = 240;
    FontSheet s = sheet_new(width, height);
    int x = 0, y = 0;
    mark(&s, 0, 0);
    for (unsigned c = '!'; c <= '~'; c++) {
        DatagenGlyph g = datagen_glyph(datagen_face_sans, em, 1, c);
        int cell = int(std::lround(g.advance)) + 2;
        if (x + cell + 1 > width) {
            mark(&s, x, y);  // terminator
            y += line;
            x = 0;
            mark(&s, 0, y);
        }
        mark(&s, x, y);
        put_glyph(&s, g, x + 1, y + line - baseline_up, x, y, x + cell, y + line);
        x += cell;
    }
    mark(&s, x, y);
    if (y + line > band) {
        fprintf(stderr, "datagen: the main font does not fit its sheet\n");
        exit(1);
    }
    for (int top = y + line; top <= band; top += line) mark(&s, 0, top < band ? top : band);
    datagen_add(archive, "font.png", png_encode(width, height, 4, 8, s.rgba));
}

// Digits in fixed cells, centred, with a terminator after the tenth cell.
void write_digits(DatagenArchive *archive, const char *name, double x_scale, int cell) {
    const int width = 512, height = 64;
    const double em = 70;
    FontSheet s = sheet_new(width, height);
    for (int d = 0; d < 10; d++) {
        DatagenGlyph g = datagen_glyph(datagen_face_sans_bold, em, x_scale, unsigned('0' + d));
        int x0 = d * cell;
        mark(&s, x0, 0);
        int pen = x0 + int(std::lround((cell - g.width) / 2.0)) - g.left;
        int baseline = (height + g.top) / 2;  // the digit's ink centred in the cell
        if (g.height > 0) baseline = (height - g.height) / 2 + g.top;
        put_glyph(&s, g, pen, baseline, x0, 0, x0 + cell, height);
    }
    mark(&s, 10 * cell, 0);
    datagen_add(archive, name, png_encode(width, height, 4, 8, s.rgba));
}

void write_fonts(DatagenArchive *archive) {
    write_main_font(archive);
    write_digits(archive, "numbers.png", 0.75, 40);
    write_digits(archive, "numbers-condensed.png", 0.5, 26);
}

}  // namespace

DATAGEN_CONTENT(fonts, write_fonts);
