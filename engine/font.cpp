// Bitmap fonts: cutting glyph cells by divider pixels, measuring, drawing
// with the main font's texture and rendering digits into RGBA images.
#include "engine/font.h"

#include <GL/gl.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "engine/core.h"
#include "engine/datafile.h"
#include "engine/image.h"
#include "engine/texture.h"

Font font_main;
Font font_digits;
Font font_digits_condensed;

static void font_clear(Font *font) {
    font->texture = 0;
    font->image = nullptr;
    font->width = font->height = 0;
    memset(font->boxes, 0, sizeof font->boxes);
    for (float &advance : font->advances) advance = font_missing_advance;
    font->has_solid = false;
    font->solid[0] = font->solid[1] = 0;
}

void font_free(Font *font) {
    if (font->texture) {
        GLuint name = font->texture;
        glDeleteTextures(1, &name);
    }
    free(font->image);
    font_clear(font);
}

namespace {

struct FontImage {
    unsigned char *pixels;
    int width, height;
    unsigned char divider[4];
};

bool is_divider(const FontImage &im, int x, int y) {
    return memcmp(im.pixels + (size_t(y) * im.width + x) * 4, im.divider, 4) == 0;
}

// The first divider column after x in row y, or the width.
int next_column(const FontImage &im, int x, int y) {
    for (x++; x < im.width; x++)
        if (is_divider(im, x, y)) return x;
    return im.width;
}

// The first divider row after y in column 0, or the height.
int next_row(const FontImage &im, int y) {
    for (y++; y < im.height; y++)
        if (is_divider(im, 0, y)) return y;
    return im.height;
}

// A 3 x 3 block of opaque white texels. A flat fill gives every vertex the
// same texture coordinates, so the full-size level is sampled there, at the
// middle texel's centre: exactly white, whether nearest or linear.
bool solid_block(const FontImage &im, int x0, int y0) {
    for (int y = y0; y < y0 + 3; y++)
        for (int x = x0; x < x0 + 3; x++) {
            const unsigned char *p = im.pixels + (size_t(y) * im.width + x) * 4;
            if ((p[0] & p[1] & p[2] & p[3]) != 255) return false;
        }
    return true;
}

void find_solid(Font *font, const FontImage &im) {
    for (int y = 0; y + 3 <= im.height; y++)
        for (int x = 0; x + 3 <= im.width; x++)
            if (solid_block(im, x, y)) {
                font->has_solid = true;
                font->solid[0] = (float(x) + 1.5f) / float(im.width);
                font->solid[1] = (float(y) + 1.5f) / float(im.height);
                return;
            }
}

}  // namespace

void font_load(Font *font, const char *image_name, const char *characters) {
    font_clear(font);
    FontImage im;
    if (!image_read_rgba_any(image_name, &im.pixels, &im.width, &im.height)) return;
    memcpy(im.divider, im.pixels, 4);

    int x0 = 0, y0 = 0;
    int x1 = next_column(im, 0, 0), y1 = next_row(im, 0);
    for (const unsigned char *p = (const unsigned char *)characters; *p; p++) {
        if (x1 == im.width) {
            // A new line of cells; after the last line the cutter starts at the top again.
            y0 = y1 == im.height ? 0 : y1;
            x0 = 0;
            x1 = next_column(im, 0, y0);
            y1 = next_row(im, y0);
        }
        float *box = font->boxes[*p];
        box[0] = float(x0) / im.width;
        box[1] = float(y0) / im.height;
        box[2] = float(x1) / im.width;
        box[3] = float(y1) / im.height;
        font->advances[*p] = float(x1 - x0) / float(y1 - y0);
        x0 = x1;
        x1 = next_column(im, x0, y0);
    }
    font->advances[' '] = font->advances['-'];

    // Dividers become transparent white so they never show or bleed into mips.
    for (int y = 0; y < im.height; y++) {
        if (y != 0 && !is_divider(im, 0, y)) continue;
        for (int x = 0; x < im.width; x++) {
            unsigned char *px = im.pixels + (size_t(y) * im.width + x) * 4;
            if (x == 0 || memcmp(px, im.divider, 4) == 0) px[0] = px[1] = px[2] = 255, px[3] = 0;
        }
    }
    find_solid(font, im);
    image_build_mips_rgba(im.pixels, im.width, im.height);
    font->image = im.pixels;
    font->width = im.width;
    font->height = im.height;
}

namespace {

const char *const font_image_names[3] = {"@font.png", "@numbers.png", "@numbers-condensed.png"};

void font_characters(int which, char printable[95]) {
    if (which > 0) {
        strcpy(printable, "0123456789");
        return;
    }
    for (int c = '!'; c <= '~'; c++) printable[c - '!'] = char(c);
    printable[94] = 0;
}

// The three fonts cut on a worker beside the GL set-up; fonts_init takes them
// when every image read without a word.
struct FontsAhead {
    std::mutex lock;
    std::thread *worker = nullptr;
    bool ok = false;
    Font fonts[3];
};
FontsAhead fonts_ahead;

void fonts_ahead_run() {
    int said = 0;
    console_held_count = &said;
    Font cut[3];
    for (int i = 0; i < 3; i++) {
        char characters[95];
        font_characters(i, characters);
        font_load(&cut[i], font_image_names[i], characters);
    }
    console_held_count = nullptr;
    std::lock_guard<std::mutex> hold(fonts_ahead.lock);
    fonts_ahead.ok = said == 0;
    for (int i = 0; i < 3; i++) {
        if (fonts_ahead.ok)
            fonts_ahead.fonts[i] = cut[i];
        else
            free(cut[i].image);
    }
}

// Joins the worker; true with the fonts moved into out when it cut them all.
bool fonts_ahead_take(Font out[3]) {
    if (!fonts_ahead.worker) return false;
    fonts_ahead.worker->join();
    delete fonts_ahead.worker;
    fonts_ahead.worker = nullptr;
    std::lock_guard<std::mutex> hold(fonts_ahead.lock);
    if (!fonts_ahead.ok) return false;
    fonts_ahead.ok = false;
    for (int i = 0; i < 3; i++) out[i] = fonts_ahead.fonts[i];
    return true;
}

}  // namespace

void fonts_ahead_start() {
    if (fonts_ahead.worker) return;
    // The worker only reads the index and the folder list: both are built
    // here, once, not by two threads at once.
    dataindex_build();
    fonts_ahead.ok = false;
    try {
        fonts_ahead.worker = new std::thread(fonts_ahead_run);
    } catch (const std::system_error &) {
        fonts_ahead.worker = nullptr;
    }
}

void fonts_init() {
    static Font taken[3];
    bool ahead = fonts_ahead_take(taken);
    char printable[95];
    font_characters(0, printable);
    if (ahead)
        font_main = taken[0];
    else
        font_load(&font_main, font_image_names[0], printable);
    if (font_main.image) {
        font_main.texture = texture_create(font_main.image, font_main.width, font_main.height, 4);
        free(font_main.image);
        font_main.image = nullptr;
    }
    // The digit fonts keep their images: a second start frees the first ones.
    font_free(&font_digits);
    font_free(&font_digits_condensed);
    if (ahead) {
        font_digits = taken[1];
        font_digits_condensed = taken[2];
    } else {
        font_load(&font_digits, font_image_names[1], "0123456789");
        font_load(&font_digits_condensed, font_image_names[2], "0123456789");
    }
}

// A tab moves to the next multiple of eight spaces, a whole step from a multiple.
static float tab_stop(float x) {
    float step = 8 * font_main.advances[' '];
    if (!(step > 0)) return x;
    return (std::floor(x / step) + 1) * step;
}

float font_text_width(const char *text) {
    float width = 0;
    for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
        if (*p == '\t') width = tab_stop(width);
        else if (*p == '\n' || *p == '\r') width = 0;
        else width += font_main.advances[*p];
    }
    return width;
}

// Quads of the text with the pen starting at (x, y), inside glBegin(GL_QUADS).
static void emit_text(float x, float y, const char *text) {
    const float left = x;
    for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
        unsigned c = *p;
        if (c == '\t') {
            x = left + tab_stop(x - left);
        } else if (c == '\n') {
            x = left;
            y -= 1;
        } else if (c == '\r') {
            x = left;
        } else if (c == ' ') {
            x += font_main.advances[c];
        } else {
            const float *box = font_main.boxes[c];
            float x1 = x + font_main.advances[c];
            glTexCoord2f(box[0], box[3]);
            glVertex2f(x, y);
            glTexCoord2f(box[2], box[3]);
            glVertex2f(x1, y);
            glTexCoord2f(box[2], box[1]);
            glVertex2f(x1, y + 1);
            glTexCoord2f(box[0], box[1]);
            glVertex2f(x, y + 1);
            x = x1;
        }
    }
}

static bool text_state_begin() {
    if (!font_main.texture) return false;
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glBindTexture(GL_TEXTURE_2D, font_main.texture);
    return true;
}

bool font_flat_begin() { return font_main.has_solid && text_state_begin(); }

void font_flat_colour(float r, float g, float b, float a) {
    glColor4f(r, g, b, a);
    glTexCoord2f(font_main.solid[0], font_main.solid[1]);
}

// Moved right by dx; with its shadow a sixteenth of a line down and right at
// half the opacity, drawn first in the same batch.
static void draw_text_at(float dx, bool shadow, float r, float g, float b, float a, const char *text) {
    if (!text_state_begin()) return;
    glBegin(GL_QUADS);
    if (shadow) {
        glColor4f(0, 0, 0, a / 2);
        emit_text(dx + 1.0f / 16, -1.0f / 16, text);
    }
    glColor4f(r, g, b, a);
    emit_text(dx, 0, text);
    glEnd();
}

void font_draw_text(float r, float g, float b, float a, const char *text) { draw_text_at(0, false, r, g, b, a, text); }

void font_draw_text_white(const char *text) { font_draw_text(1, 1, 1, 1, text); }

void font_draw_text_shadowed(float r, float g, float b, float a, const char *text) {
    draw_text_at(0, true, r, g, b, a, text);
}

void font_draw_text_white_shadowed(const char *text) { draw_text_at(0, true, 1, 1, 1, 1, text); }

void font_draw_text_centered(float r, float g, float b, float a, float x0, float x1, const char *text) {
    draw_text_at(x0 + ((x1 - x0) - font_text_width(text)) / 2, false, r, g, b, a, text);
}

void font_draw_text_centered_shadowed(float r, float g, float b, float a, float x0, float x1, const char *text) {
    draw_text_at(x0 + ((x1 - x0) - font_text_width(text)) / 2, true, r, g, b, a, text);
}

void font_draw_text_right_shadowed(float r, float g, float b, float a, float x, const char *text) {
    draw_text_at(x - font_text_width(text), true, r, g, b, a, text);
}

// ---------------------------------------------------------------------------
// Software rendering of digits
// ---------------------------------------------------------------------------

namespace {

struct GlyphPixels {
    int x0, y0, x1, y1;  // in the font image
};

GlyphPixels glyph_pixels(const Font *font, unsigned char c) {
    const float *box = font->boxes[c];
    return {int(box[0] * font->width), int(box[1] * font->height), int(box[2] * font->width),
            int(box[3] * font->height)};
}

void measure(const Font *font, const char *text, int *width, int *height) {
    *width = *height = 0;
    for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
        GlyphPixels g = glyph_pixels(font, *p);
        *width += g.x1 - g.x0;
        if (g.y1 - g.y0 > *height) *height = g.y1 - g.y0;
    }
}

}  // namespace

void font_render_text(unsigned char *pixels, int width, int height, int r, int g, int b, int a, const char *text) {
    if (!font_digits.image || !text || !*text || width <= 0 || height <= 0) return;
    const Font *font = &font_digits;
    int text_width, text_height;
    measure(font, text, &text_width, &text_height);
    if (width * 9 / 8 < text_width && font_digits_condensed.image) {
        font = &font_digits_condensed;
        measure(font, text, &text_width, &text_height);
    }
    // Colours arrive as bytes; the blend works in 0..1.
    const float colour[3] = {r / 255.0f, g / 255.0f, b / 255.0f};
    const float alpha = a / 255.0f;
    int pen_x = width / 2 - text_width / 2;
    int pen_y = height / 2 - text_height / 2;
    for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
        GlyphPixels glyph = glyph_pixels(font, *p);
        for (int sy = glyph.y0; sy < glyph.y1; sy++) {
            int ty = pen_y + (sy - glyph.y0);
            if (sy < 0 || sy >= font->height || ty < 0 || ty >= height) continue;
            for (int sx = glyph.x0; sx < glyph.x1; sx++) {
                int tx = pen_x + (sx - glyph.x0);
                if (sx < 0 || sx >= font->width || tx < 0 || tx >= width) continue;
                const unsigned char *src = font->image + (size_t(sy) * font->width + sx) * 4;
                unsigned char *dst = pixels + (size_t(ty) * width + tx) * 4;
                float sa = src[3] / 255.0f * alpha;
                for (int c = 0; c < 3; c++) {
                    float s = src[c] / 255.0f * colour[c];
                    dst[c] = (unsigned char)(int)(255 * (s * sa + (1 - sa) * dst[c] / 255.0f));
                }
                dst[3] = (unsigned char)(int)(255 * (sa * sa + (1 - sa) * dst[3] / 255.0f));
            }
        }
        pen_x += glyph.x1 - glyph.x0;
    }
}
