/*
 * Renders single characters with FreeType and blends strings of them into RGB images. The library
 * and the faces are opened on first use and then kept in file-level statics shared by all calls.
 * Measuring and drawing both go through datagen_glyph byte by byte and add up the same advances,
 * so their widths agree. Glyphs are not cached: each call renders anew.
 */
#include "tools/datagen/datagen_font.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/ripemd160.h"

static FT_Library library;
// Indexed by DatagenFace; null means not opened yet.
static FT_Face faces[2];

static const char *face_path(DatagenFace face) {
    return face == datagen_face_sans ? DATAGEN_FONT_SANS : DATAGEN_FONT_SANS_BOLD;
}

static void log_font_digest(const char *path) {
    FILE *file = fopen(path, "rb");
    if (!file) return;
    Ripemd160Context context;
    ripemd160_init(&context);
    unsigned char block[65536];
    size_t got;
    while ((got = fread(block, 1, sizeof block, file)) > 0) ripemd160_update(&context, block, got);
    fclose(file);
    ripemd160_final(&context);
    // 40 hex digits of the 20-byte digest, plus the terminator.
    char hex[41];
    ripemd160_to_hex(context.digest, hex);
    fprintf(stderr, "datagen: font %s ripemd160 %s (FreeType %d.%d.%d)\n", path, hex, FREETYPE_MAJOR,
            FREETYPE_MINOR, FREETYPE_PATCH);
}

static FT_Face face_get(DatagenFace face) {
    if (!library && FT_Init_FreeType(&library) != 0) {
        fprintf(stderr, "datagen: FreeType does not start\n");
        exit(1);
    }
    if (!faces[face]) {
        const char *path = face_path(face);
        if (FT_New_Face(library, path, 0, &faces[face]) != 0) {
            fprintf(stderr, "datagen: cannot open font %s\n", path);
            exit(1);
        }
        log_font_digest(path);
    }
    return faces[face];
}

DatagenGlyph datagen_glyph(DatagenFace which, double em_pixels, double x_scale, unsigned code) {
    FT_Face face = face_get(which);
    // FreeType takes sizes in 1/64 point, and at 72 dpi a point is a pixel: 20.5 pixels become
    // 1312. The width of 0 means the same as the height.
    FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(em_pixels * 64 + 0.5), 72, 72);
    // 16.16 fixed point, where 0x10000 is 1. The face keeps its size and transform between calls,
    // so both are set each time, lest a previous caller's x_scale carry over.
    FT_Matrix matrix = {static_cast<FT_Fixed>(x_scale * 65536 + 0.5), 0, 0, 0x10000};
    FT_Set_Transform(face, &matrix, nullptr);
    DatagenGlyph glyph{0, 0, 0, 0, 0, {}};
    // A character that fails to load yields an empty glyph with advance 0, so text simply goes on
    // without it.
    if (FT_Load_Char(face, code, FT_LOAD_RENDER | FT_LOAD_NO_HINTING) != 0) return glyph;
    FT_GlyphSlot slot = face->glyph;
    glyph.width = static_cast<int>(slot->bitmap.width);
    glyph.height = static_cast<int>(slot->bitmap.rows);
    glyph.left = slot->bitmap_left;
    glyph.top = slot->bitmap_top;
    glyph.advance = slot->advance.x / 64.0;
    glyph.coverage.resize(static_cast<size_t>(glyph.width) * glyph.height);
    // Rows are copied one by one because the bitmap's pitch may exceed its width, and copied at
    // all because the next load reuses the face's glyph slot.
    for (int y = 0; y < glyph.height; y++) {
        for (int x = 0; x < glyph.width; x++)
            glyph.coverage[static_cast<size_t>(y) * glyph.width + x] = slot->bitmap.buffer[y * slot->bitmap.pitch + x];
    }
    return glyph;
}

double datagen_text_width(DatagenFace face, double em_pixels, const char *text) {
    double width = 0;
    // The cast keeps bytes above 127 from turning negative; each byte is taken as one character
    // code, so UTF-8 sequences are not decoded.
    for (const char *p = text; *p; p++) width += datagen_glyph(face, em_pixels, 1, static_cast<unsigned char>(*p)).advance;
    return width;
}

void datagen_draw_text(std::vector<uint8_t> *rgb, int width, int height, DatagenFace face, double em_pixels,
                       double x, double baseline, const char *text, uint8_t r, uint8_t g, uint8_t b) {
    double pen = x;
    const uint8_t colour[3] = {r, g, b};
    for (const char *p = text; *p; p++) {
        DatagenGlyph glyph = datagen_glyph(face, em_pixels, 1, static_cast<unsigned char>(*p));
        // Only the bitmap position is rounded; pen keeps its fraction, so rounding errors do not
        // build up along the line.
        int left = static_cast<int>(pen + 0.5) + glyph.left;
        int top = static_cast<int>(baseline + 0.5) - glyph.top;
        for (int gy = 0; gy < glyph.height; gy++) {
            for (int gx = 0; gx < glyph.width; gx++) {
                int px = left + gx, py = top + gy;
                // Clipping per pixel lets text overlap the image edges.
                if (px < 0 || py < 0 || px >= width || py >= height) continue;
                unsigned a = glyph.coverage[static_cast<size_t>(gy) * glyph.width + gx];
                uint8_t *pixel = rgb->data() + (static_cast<size_t>(py) * width + px) * 3;
                // Adding 127 rounds the division by 255. Coverage 0 leaves the pixel unchanged and
                // 255 gives the full colour; coverage 128 of 200 over 0 gives 25727 / 255 = 100.
                for (int c = 0; c < 3; c++) pixel[c] = static_cast<uint8_t>((pixel[c] * (255 - a) + colour[c] * a + 127) / 255);
            }
        }
        pen += glyph.advance;
    }
}
