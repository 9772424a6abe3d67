// PNG reading and writing through libpng over our own streams.
//
// libpng reports errors by longjmp back to the setjmp of the function that
// runs it. Everything those functions must clean up lives in a context record
// reached through a pointer, so no local variable changes between setjmp and
// longjmp, and no object with a destructor lives in those frames.
#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "engine/core.h"
#include "engine/image.h"
#include "engine/stream.h"

static void image_png_read_cb(png_structp png, png_bytep data, size_t length) {
    Stream *stream = (Stream *)png_get_io_ptr(png);
    if (stream_read(stream, data, length) != length) png_error(png, "file ends early");
}

static void image_png_write_cb(png_structp png, png_bytep data, size_t length) {
    Stream *stream = (Stream *)png_get_io_ptr(png);
    if (stream_write(stream, data, length) != length) png_error(png, "write failed");
}

static void image_png_flush_cb(png_structp png) {
    stream_flush((Stream *)png_get_io_ptr(png));
}

struct PngErrorContext {
    const char *path;
};

// A damaged file is the player's business to hear about; then play goes on.
static void png_error_cb(png_structp png, png_const_charp message) {
    PngErrorContext *context = (PngErrorContext *)png_get_error_ptr(png);
    console_messagef("PNG error in '%.900s': %.100s", context ? context->path : "", message);
    png_longjmp(png, 1);
}

static void png_warning_cb(png_structp, png_const_charp) {}

struct PngRead {
    const char *path;
    Stream *stream;
    png_structp png;
    png_infop info;
    png_infop end;
    png_bytep *rows;
    unsigned char *pixels;
    int width, height, channels;
    int max_alpha, custom;
    PngErrorContext error;
};

static void png_read_cleanup(PngRead *r) {
    if (r->png) png_destroy_read_struct(&r->png, r->info ? &r->info : nullptr, r->end ? &r->end : nullptr);
    r->png = nullptr;
    if (r->stream) stream_delete(r->stream);
    r->stream = nullptr;
    free(r->rows);
    r->rows = nullptr;
}

// Opens the file, checks the signature and reads the header; 0 on failure with
// everything closed again.
static int png_read_open(PngRead *r, const char *path) {
    memset(r, 0, sizeof *r);
    r->path = path;
    r->error.path = path;
    r->stream = stream_new(path, "rb");
    if (!r->stream) return 0;
    unsigned char signature[8];
    if (stream_read(r->stream, signature, 8) != 8 || png_sig_cmp(signature, 0, 8) != 0) {
        png_read_cleanup(r);
        return 0;
    }
    r->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r->error, png_error_cb, png_warning_cb);
    if (r->png) r->info = png_create_info_struct(r->png);
    if (r->info) r->end = png_create_info_struct(r->png);
    if (!r->end) {
        png_read_cleanup(r);
        return 0;
    }
    // Refuse absurd sizes inside libpng too, before it allocates anything.
    png_set_user_limits(r->png, image_side_max, image_side_max);
    return 1;
}

static void png_search_text(PngRead *r, png_infop info) {
    png_textp text = nullptr;
    int count = 0;
    png_get_text(r->png, info, &text, &count);
    for (int i = 0; i < count; i++) {
        if (!text[i].text) continue;
        if (strstr(text[i].text, "[mip_max_alpha]")) r->max_alpha = 1;
        if (strstr(text[i].text, "[mip_custom]")) r->custom = 1;
    }
}

// Reads up to the image data; libpng errors leave through the caller's jump buffer.
static void png_read_header(PngRead *r, png_uint_32 *w, png_uint_32 *h, int *depth, int *colour) {
    png_set_read_fn(r->png, r->stream, image_png_read_cb);
    png_set_sig_bytes(r->png, 8);
    png_read_info(r->png, r->info);
    png_get_IHDR(r->png, r->info, w, h, depth, colour, nullptr, nullptr, nullptr);
}

// The libpng part of an RGB/RGBA read; returns 0 through the jump buffer.
static int png_read_rgb_run(PngRead *r) {
    if (setjmp(png_jmpbuf(r->png))) return 0;
    png_uint_32 w, h;
    int depth, colour;
    png_read_header(r, &w, &h, &depth, &colour);
    r->channels = (colour & PNG_COLOR_MASK_ALPHA) ? 4 : 3;
    if (png_get_valid(r->png, r->info, PNG_INFO_tRNS)) {
        png_set_tRNS_to_alpha(r->png);
        r->channels = 4;
    }
    if (!image_size_check(int(w), int(h), r->channels)) return 0;
    r->width = int(w);
    r->height = int(h);
    if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(r->png);
    if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(r->png);
    if (depth == 16) png_set_strip_16(r->png);
    if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(r->png);
    png_set_interlace_handling(r->png);
    png_read_update_info(r->png, r->info);
    size_t stride = size_t(r->width) * r->channels;
    if (png_get_rowbytes(r->png, r->info) != stride) png_error(r->png, "unexpected row size");

    r->pixels = (unsigned char *)xmalloc(image_mip_chain_bytes(r->width, r->height, r->channels));
    r->rows = (png_bytep *)xmalloc(sizeof(png_bytep) * size_t(r->height));
    for (int y = 0; y < r->height; y++) r->rows[y] = r->pixels + stride * size_t(y);
    png_read_image(r->png, r->rows);
    png_read_end(r->png, r->end);
    png_search_text(r, r->info);
    png_search_text(r, r->end);
    return 1;
}

// Rearranges an image that holds its own smaller levels below level 0 into a
// chain; 0 (with a warning) when the image is not laid out for that.
static int png_custom_levels(PngRead *r) {
    int w = r->width, full_h = r->height, ch = r->channels;
    if ((2 * full_h) % 3 != 0) return 0;
    int n = 2 * full_h / 3;
    if (n < 1) return 0;
    // Work out every level's place first, so a layout that runs off the image
    // is refused before anything is copied.
    struct Place { int x, y, w, h; };
    Place places[64];
    int levels = 0;
    places[levels++] = {0, 0, w, n};
    int lw = w, lh = n, row = 0, col = 0;
    while (lw > 1 || lh > 1) {
        int next_w = lw > 1 ? lw / 2 : 1, next_h = lh > 1 ? lh / 2 : 1;
        if (levels == 1) {
            row = n;
            col = 0;
        } else {
            const Place &last = places[levels - 1];
            if (last.y + last.h < full_h) {
                row = last.y + last.h;
                col = last.x;
            } else {
                row = last.y;
                col = last.x + last.w;
            }
        }
        if (col + next_w > w || row + next_h > full_h || levels == 64) return 0;
        places[levels++] = {col, row, next_w, next_h};
        lw = next_w;
        lh = next_h;
    }
    unsigned char *chain = (unsigned char *)xmalloc(image_mip_chain_bytes(w, n, ch));
    unsigned char *out = chain;
    size_t stride = size_t(w) * ch;
    for (int l = 0; l < levels; l++) {
        const Place &p = places[l];
        size_t line = size_t(p.w) * ch;
        for (int y = 0; y < p.h; y++) {
            memcpy(out, r->pixels + stride * size_t(p.y + y) + size_t(p.x) * ch, line);
            out += line;
        }
    }
    free(r->pixels);
    r->pixels = chain;
    r->height = n;
    return 1;
}

int image_read_png(const char *path, unsigned char **pixels, int *width, int *height, int *channels) {
    PngRead read;
    PngRead *r = &read;
    if (!png_read_open(r, path)) return 0;
    int ok = png_read_rgb_run(r);
    png_read_cleanup(r);
    if (!ok) {
        free(r->pixels);
        return 0;
    }
    int flags = r->max_alpha && r->channels == 4 ? image_mip_max_alpha : 0;
    if (r->custom && !png_custom_levels(r)) {
        console_messagef("Warning: Invalid height for custom MIP map in '%.950s'", path);
        // The smaller levels are still filled, so nothing uploads stale memory.
        image_build_mips(r->pixels, r->width, r->height, r->channels, flags);
    } else if (!r->custom) {
        image_build_mips(r->pixels, r->width, r->height, r->channels, flags);
    }
    *pixels = r->pixels;
    *width = r->width;
    *height = r->height;
    *channels = r->channels;
    return 1;
}

int image_read_rgba_any(const char *path, unsigned char **pixels, int *width, int *height) {
    unsigned char *image = nullptr;
    int w, h, channels;
    if (image_read_png(path, &image, &w, &h, &channels)) {
        if (channels == 4) {
            *pixels = image;
            *width = w;
            *height = h;
            return 1;
        }
        if (channels == 3) {
            // The smaller levels are left for the caller to build; zeroed meanwhile.
            unsigned char *wide = (unsigned char *)xcalloc(image_mip_chain_bytes(w, h, 4), 1);
            size_t count = size_t(w) * size_t(h);
            for (size_t i = 0; i < count; i++) {
                memcpy(wide + 4 * i, image + 3 * i, 3);
                wide[4 * i + 3] = 255;
            }
            free(image);
            *pixels = wide;
            *width = w;
            *height = h;
            return 1;
        }
        free(image);
    }
    Stream *stream = stream_new(path, "rb");
    if (!stream) return 0;
    char magic[16];
    int ok = 0;
    if (image_read_magic(stream, magic) && (strcmp(magic, "Y6") == 0 || strcmp(magic, "Y7") == 0))
        ok = image_read_predictive(magic, stream, pixels, width, height, 4);
    stream_delete(stream);
    return ok;
}

static int png_read_grey16_run(PngRead *r, uint16_t **samples) {
    if (setjmp(png_jmpbuf(r->png))) return 0;
    png_uint_32 w, h;
    int depth, colour;
    png_read_header(r, &w, &h, &depth, &colour);
    if (!image_size_check(int(w), int(h), 2)) return 0;
    r->width = int(w);
    r->height = int(h);
    if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(r->png);
    if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(r->png);
    if (depth == 16) png_set_swap(r->png);
    // Expanding a palette turns its transparency into an alpha channel too:
    // heights have no use for either.
    bool palette_alpha = colour == PNG_COLOR_TYPE_PALETTE && png_get_valid(r->png, r->info, PNG_INFO_tRNS);
    if ((colour & PNG_COLOR_MASK_ALPHA) || palette_alpha) png_set_strip_alpha(r->png);
    if (colour & PNG_COLOR_MASK_COLOR) png_set_rgb_to_gray_fixed(r->png, 1, -1, -1);
    png_set_interlace_handling(r->png);
    png_read_update_info(r->png, r->info);
    size_t stride = size_t(r->width) * 2;
    size_t row_bytes = png_get_rowbytes(r->png, r->info);
    int out_depth = png_get_bit_depth(r->png, r->info);
    if (row_bytes != (out_depth == 16 ? stride : stride / 2)) png_error(r->png, "unexpected row size");

    uint16_t *buffer = (uint16_t *)xmalloc(stride * size_t(r->height));
    r->pixels = (unsigned char *)buffer;
    r->rows = (png_bytep *)xmalloc(sizeof(png_bytep) * size_t(r->height));
    for (int y = 0; y < r->height; y++) r->rows[y] = r->pixels + stride * size_t(y);
    png_read_image(r->png, r->rows);
    png_read_end(r->png, r->end);
    if (out_depth <= 8) {
        // Widen each row in place from its right end, so no byte is overwritten
        // before it is read: v becomes v x 257 (255 -> 65535).
        for (int y = 0; y < r->height; y++) {
            unsigned char *bytes = r->rows[y];
            uint16_t *wide = buffer + size_t(r->width) * size_t(y);
            for (int x = r->width - 1; x >= 0; x--) wide[x] = uint16_t(bytes[x] * 257u);
        }
    }
    *samples = buffer;
    return 1;
}

int image_read_png_grey16(const char *path, uint16_t **samples, int *width, int *height) {
    PngRead read;
    PngRead *r = &read;
    if (!png_read_open(r, path)) return 0;
    int ok = png_read_grey16_run(r, samples);
    png_read_cleanup(r);
    if (!ok) {
        free(r->pixels);
        return 0;
    }
    *width = r->width;
    *height = r->height;
    return 1;
}

struct PngWrite {
    Stream *stream;
    png_structp png;
    png_infop info;
    png_bytep *rows;
    PngErrorContext error;
};

static int png_write_run(PngWrite *wr, int width, int height, int depth, int colour, int transforms) {
    if (setjmp(png_jmpbuf(wr->png))) return 0;
    png_set_write_fn(wr->png, wr->stream, image_png_write_cb, image_png_flush_cb);
    png_set_IHDR(wr->png, wr->info, png_uint_32(width), png_uint_32(height), depth, colour, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_rows(wr->png, wr->info, wr->rows);
    png_write_png(wr->png, wr->info, transforms, nullptr);
    return 1;
}

static int png_write(const char *path, const unsigned char *pixels, int width, int height, int bytes_per_pixel,
                     bool bottom_up, int depth, int colour, int transforms) {
    if (image_level_bytes(width, height, bytes_per_pixel) == 0) return 0;
    PngWrite write;
    PngWrite *wr = &write;
    memset(wr, 0, sizeof *wr);
    wr->error.path = path;
    wr->stream = stream_new(path, "wb");
    if (!wr->stream) return 0;
    wr->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &wr->error, png_error_cb, png_warning_cb);
    if (wr->png) wr->info = png_create_info_struct(wr->png);
    int ok = 0;
    if (wr->info) {
        size_t stride = size_t(width) * bytes_per_pixel;
        wr->rows = (png_bytep *)xmalloc(sizeof(png_bytep) * size_t(height));
        for (int y = 0; y < height; y++) {
            int source = bottom_up ? height - 1 - y : y;
            wr->rows[y] = (png_bytep)(pixels + stride * size_t(source));
        }
        ok = png_write_run(wr, width, height, depth, colour, transforms);
    }
    free(wr->rows);
    if (wr->png) png_destroy_write_struct(&wr->png, wr->info ? &wr->info : nullptr);
    // A picture cut short by an error must not take the old file's place.
    if (!ok) stream_fail(wr->stream);
    // The last buffered bytes reach the file only when it closes.
    if (stream_close(wr->stream) != 0) ok = 0;
    stream_delete(wr->stream);
    return ok;
}

int image_write_png_grey16(const char *path, const uint16_t *samples, int width, int height) {
    // PNG holds 16-bit samples big-endian; the array is in machine order.
    const uint16_t probe = 1;
    bool little = *(const unsigned char *)&probe == 1;
    return png_write(path, (const unsigned char *)samples, width, height, 2, false, 16, PNG_COLOR_TYPE_GRAY,
                     little ? PNG_TRANSFORM_SWAP_ENDIAN : PNG_TRANSFORM_IDENTITY);
}

int image_write_png_rgb(const char *path, const unsigned char *pixels, int width, int height) {
    return png_write(path, pixels, width, height, 3, true, 8, PNG_COLOR_TYPE_RGB, PNG_TRANSFORM_IDENTITY);
}
