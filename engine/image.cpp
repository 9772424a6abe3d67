// Image readers and writers, and the mip filter.
#include "engine/image.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "engine/core.h"
#include "engine/stream.h"

// Turns PPM, PGM and predictive image streams into heap buffers of interleaved bytes, and fills in
// smaller levels by averaging blocks of pixels. A reader takes the token from image_read_magic,
// parses the header, has the size checked, allocates, decodes level 0 and, for colour images, runs
// image_build_mips over the same buffer. The size helpers return 0 for a refused size, so that
// result has to be tested before it is used for an allocation. The position in the Stream carries
// over from step to step, so token, header and samples must be read in that order.
size_t image_level_bytes(int width, int height, int channels) {
    if (width < 1 || height < 1 || channels < 1 || channels > 4) return 0;
    if (width > image_side_max || height > image_side_max) return 0;
    size_t pixels = size_t(width) * size_t(height);
    if (pixels > image_pixels_max) return 0;
    return pixels * size_t(channels);
}

// Adds up pixels level by level until 1 x 1, then multiplies by the channel count once. For 4 x 2
// with 3 channels the levels hold 8, 2 and 1 pixels, so the chain takes 33 bytes. The halving here
// must match image_build_mips, or the filter would write past the buffer.
size_t image_mip_chain_bytes(int width, int height, int channels) {
    if (image_level_bytes(width, height, channels) == 0) return 0;
    size_t total = 0;
    size_t w = size_t(width), h = size_t(height);
    for (;;) {
        total += w * h;
        if (w == 1 && h == 1) break;
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
    return total * size_t(channels);
}

int image_size_check(int width, int height, int channels) {
    if (image_level_bytes(width, height, channels) != 0) return 1;
    console_messagef("Image size %d x %d x %d refused", width, height, channels);
    return 0;
}

// One output pixel from `count` source pixels (2 or 4); `shift` is log2(count).
static void mip_filter_block(unsigned char *out, const unsigned char *const *src, int count, int shift,
                             int channels, int flags) {
    // Without alpha each channel is a plain mean, rounded down by the shift: 10, 11, 11 and 11 sum
    // to 43, and 43 >> 2 gives 10.
    if (channels != 4) {
        for (int c = 0; c < channels; c++) {
            unsigned sum = 0;
            for (int i = 0; i < count; i++) sum += src[i][c];
            out[c] = (unsigned char)(sum >> shift);
        }
        return;
    }
    unsigned alpha_sum = 0, alpha_max = 0;
    for (int i = 0; i < count; i++) {
        alpha_sum += src[i][3];
        if (src[i][3] > alpha_max) alpha_max = src[i][3];
    }
    // Weighting colour by alpha keeps transparent texels from tinting their
    // neighbours; all-clear and all-opaque blocks take the plain mean.
    bool plain = alpha_sum == 0 || alpha_sum == 255u * unsigned(count);
    // One opaque texel of red 255 beside three clear black ones gives 255 * 255 / 255 = 255, where
    // the plain mean would give 63. The division cannot be by zero because an alpha sum of 0 takes
    // the plain path, and the largest sum, 4 * 255 * 255, fits an unsigned.
    for (int c = 0; c < 3; c++) {
        unsigned sum = 0;
        for (int i = 0; i < count; i++) sum += plain ? src[i][c] : src[i][c] * unsigned(src[i][3]);
        out[c] = (unsigned char)(plain ? sum >> shift : sum / alpha_sum);
    }
    out[3] = (unsigned char)((flags & image_mip_max_alpha) ? alpha_max : alpha_sum >> shift);
}

// Averages neighbouring pairs and writes the result straight after the line. The last pixel of an
// odd length is dropped, so 5 pixels become 2, and a length of 1 writes nothing.
static void mip_halve_line(unsigned char *pixels, int length, int channels, int flags) {
    unsigned char *out = pixels + size_t(length) * channels;
    for (int i = 0; i < length / 2; i++) {
        const unsigned char *src[2] = {pixels + size_t(2 * i) * channels, pixels + size_t(2 * i + 1) * channels};
        mip_filter_block(out + size_t(i) * channels, src, 2, 1, channels, flags);
    }
}

void image_mip_halve_line_rgba(unsigned char *pixels, int length, int flags) {
    mip_halve_line(pixels, length, 4, flags);
}

// Each output pixel is the mean of a 2 x 2 block, and the output begins where the given level
// ends. An odd last row or column is left out: 5 x 4 becomes 2 x 2. The source level is only read,
// so it stays intact.
void image_mip_next_level(unsigned char *pixels, int width, int height, int channels, int flags) {
    if (width == 1 || height == 1) {
        // Rows of width 1 are contiguous too, so both thin cases are one line.
        mip_halve_line(pixels, width > height ? width : height, channels, flags);
        return;
    }
    size_t stride = size_t(width) * channels;
    int out_w = width / 2, out_h = height / 2;
    unsigned char *out = pixels + stride * size_t(height);
    for (int y = 0; y < out_h; y++) {
        const unsigned char *row0 = pixels + stride * size_t(2 * y);
        const unsigned char *row1 = row0 + stride;
        for (int x = 0; x < out_w; x++) {
            size_t at = size_t(2 * x) * channels;
            const unsigned char *src[4] = {row0 + at, row0 + at + channels, row1 + at, row1 + at + channels};
            mip_filter_block(out + (size_t(y) * out_w + x) * channels, src, 4, 2, channels, flags);
        }
    }
}

// The pointer moves on by the size of the current level before width and height are halved, so it
// lands on the level just written, which is then the source of the next one. A 1 x 1 image needs
// no work and leaves the loop at once.
void image_build_mips(unsigned char *pixels, int width, int height, int channels, int flags) {
    while (size_t(width) * size_t(height) > 1) {
        image_mip_next_level(pixels, width, height, channels, flags);
        pixels += size_t(width) * size_t(height) * channels;
        width = width > 1 ? width / 2 : 1;
        height = height > 1 ? height / 2 : 1;
    }
}

void image_build_mips_rgb(unsigned char *pixels, int width, int height) {
    image_build_mips(pixels, width, height, 3, 0);
}

void image_build_mips_rgba(unsigned char *pixels, int width, int height) {
    image_build_mips(pixels, width, height, 4, 0);
}

// ---------------------------------------------------------------------------
// Text headers
// ---------------------------------------------------------------------------

static bool is_space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Takes at most 15 characters and leaves the whitespace after the token unread, so the header
// parser starts right behind it. The rest of a longer token also stays in the stream.
int image_read_magic(Stream *stream, char magic[16]) {
    int c;
    while ((c = stream_peekc(stream)) >= 0 && is_space(c)) stream_getc(stream);
    int n = 0;
    while (n < 15 && (c = stream_peekc(stream)) >= 0 && !is_space(c)) magic[n++] = char(stream_getc(stream));
    magic[n] = 0;
    return n > 0;
}

// Whitespace and whole lines beginning with "#" before a header number.
static void skip_header_comments(Stream *stream) {
    // Goes round again after each comment because the next line may be blank or another comment.
    // The newline that ends a comment is left for the whitespace loop of the next round; at the
    // end of the stream c is negative and the function returns.
    for (;;) {
        int c;
        while ((c = stream_peekc(stream)) >= 0 && is_space(c)) stream_getc(stream);
        if (c != '#') return;
        while ((c = stream_peekc(stream)) >= 0 && c != '\n') stream_getc(stream);
    }
}

// One header number after comments; -1 when there is none.
static int read_header_number(Stream *stream) {
    skip_header_comments(stream);
    int value = stream_read_int(stream);
    // A missing number becomes -1, which the checks in read_pnm_header refuse along with real
    // negative values.
    return value == INT_MIN ? -1 : value;
}

// Maps 0..maximum onto 0..255, rounding down: 7 of 15 gives 7 * 255 / 15 = 119. The product is
// taken in long long because a text sample can be large enough to overflow an int. The maximum
// must be positive, which read_pnm_header has checked.
static unsigned char scale_sample(int value, int maximum) {
    if (value <= 0) return 0;
    long long scaled = (long long)value * 255 / maximum;
    return (unsigned char)(scaled > 255 ? 255 : scaled);
}

// Width, height and maximum of a PPM or PGM; 0 when one is missing or out of range.
static int read_pnm_header(Stream *stream, int channels, int *width, int *height, int *maximum) {
    *width = read_header_number(stream);
    *height = read_header_number(stream);
    *maximum = read_header_number(stream);
    // A width or height of 0 gets past this line and is refused, with a message, by
    // image_size_check.
    if (*width < 0 || *height < 0 || *maximum <= 0) return 0;
    return image_size_check(*width, *height, channels);
}

// Binary or text samples of a PPM or PGM into `out`; 0 when the file holds fewer.
static int read_pnm_samples(Stream *stream, bool binary, int maximum, unsigned char *out, size_t count) {
    if (binary) {
        stream_getc(stream);  // the one whitespace byte after the maximum
        if (stream_read(stream, out, count) != count) {
            console_message("Image data ends early");
            return 0;
        }
        // With a maximum of 255 the bytes are already at full scale, so the second pass over them
        // is skipped.
        if (maximum != 255)
            for (size_t i = 0; i < count; i++) out[i] = scale_sample(out[i], maximum);
        return 1;
    }
    for (size_t i = 0; i < count; i++) {
        // A missing value ends the image; a negative one is a sample out of
        // range, kept at 0 as one above the maximum is kept at 255.
        skip_header_comments(stream);
        int value = stream_read_int(stream);
        if (value == INT_MIN) {
            console_message("Image data ends early");
            return 0;
        }
        out[i] = scale_sample(value, maximum);
    }
    return 1;
}

// The caller has already consumed the token and passes it in. The outputs are set only once
// everything has succeeded, so after a 0 they still hold what the caller put there.
int image_read_ppm(const char *magic, Stream *stream, unsigned char **pixels, int *width, int *height) {
    bool binary = strcmp(magic, "P6") == 0;
    if (!binary && strcmp(magic, "P3") != 0) return 0;
    int w, h, maximum;
    if (!read_pnm_header(stream, 3, &w, &h, &maximum)) return 0;
    // Room for the whole chain is taken up front, since image_build_mips_rgb writes the smaller
    // levels behind level 0 in this same buffer.
    unsigned char *buffer = (unsigned char *)xmalloc(image_mip_chain_bytes(w, h, 3));
    if (!read_pnm_samples(stream, binary, maximum, buffer, image_level_bytes(w, h, 3))) {
        free(buffer);
        return 0;
    }
    image_build_mips_rgb(buffer, w, h);
    *pixels = buffer;
    *width = w;
    *height = h;
    return 1;
}

// Unlike the PPM reader this one reads its own token, so the stream must still be at its start.
// Only level 0 is allocated, and the buffer must not be passed to the mip builders.
int image_read_pgm(Stream *stream, unsigned char **pixels, int *width, int *height) {
    char magic[16];
    if (!image_read_magic(stream, magic)) return 0;
    bool binary = strcmp(magic, "P5") == 0;
    if (!binary && strcmp(magic, "P2") != 0) return 0;
    int w, h, maximum;
    if (!read_pnm_header(stream, 1, &w, &h, &maximum)) return 0;
    unsigned char *buffer = (unsigned char *)xmalloc(image_level_bytes(w, h, 1));
    if (!read_pnm_samples(stream, binary, maximum, buffer, image_level_bytes(w, h, 1))) {
        free(buffer);
        return 0;
    }
    *pixels = buffer;
    *width = w;
    *height = h;
    return 1;
}

// Guesses a sample from decoded neighbours: left plus above minus above-left, held to 0..255. Left
// 200, above 180 and above-left 90 make 290, so the guess is 255. The top row has only the left
// neighbour, the first column only the one above, and the first pixel starts from 0.
static unsigned char predict(const unsigned char *out, int x, int y, size_t stride, int channels, int c) {
    const unsigned char *here = out + size_t(y) * stride + size_t(x) * channels + c;
    if (x == 0 && y == 0) return 0;
    if (y == 0) return here[-channels];
    if (x == 0) return here[-(ptrdiff_t)stride];
    // The stride is made signed before it is negated, so that the index is a true negative offset.
    int p = int(here[-channels]) + int(here[-(ptrdiff_t)stride]) - int(here[-(ptrdiff_t)stride - channels]);
    return (unsigned char)(p < 0 ? 0 : p > 255 ? 255 : p);
}

int image_read_predictive(const char *magic, Stream *stream, unsigned char **pixels, int *width, int *height,
                          int channels) {
    int stored;
    if (strcmp(magic, "Y6") == 0)
        stored = 3;
    else if (strcmp(magic, "Y7") == 0)
        stored = 4;
    else
        return 0;
    if (channels != 3 && channels != 4) return 0;
    stream_skip_comments(stream);
    int w = stream_read_int(stream);
    stream_skip_comments(stream);
    int h = stream_read_int(stream);
    if (w < 0 || h < 0 || !image_size_check(w, h, channels)) return 0;
    // Skips the single byte that separates the height from the binary rows.
    stream_getc(stream);

    size_t stride = size_t(w) * channels;
    // Rows in the file are as wide as the stored channel count, not the requested one. A "Y7" read
    // as RGB therefore still consumes four bytes a pixel and ignores the fourth.
    size_t row_bytes = size_t(w) * stored;
    unsigned char *buffer = (unsigned char *)xmalloc(image_mip_chain_bytes(w, h, channels));
    unsigned char *row = (unsigned char *)xmalloc(row_bytes);
    // Rows must be decoded top to bottom and pixels left to right, because predict reads samples
    // that this loop has already written.
    for (int y = 0; y < h; y++) {
        if (stream_read(stream, row, row_bytes) != row_bytes) {
            console_message("Image data ends early");
            free(row);
            free(buffer);
            return 0;
        }
        for (int x = 0; x < w; x++) {
            for (int c = 0; c < channels; c++) {
                unsigned char p = predict(buffer, x, y, stride, channels, c);
                // A "Y6" read as RGBA has no stored alpha: it keeps its prediction, 0.
                unsigned char d = c < stored ? row[size_t(x) * stored + c] : 0;
                // The sum wraps modulo 256, which is how a stored byte can also lower a value:
                // prediction 250 plus 10 gives 4.
                buffer[size_t(y) * stride + size_t(x) * channels + c] = (unsigned char)(p + d);
            }
        }
    }
    free(row);
    image_build_mips(buffer, w, h, channels, 0);
    *pixels = buffer;
    *width = w;
    *height = h;
    return 1;
}

// Reads the token once and hands it on, since the stream is past it by then. Grey files are not
// accepted here.
int image_read_rgb_any(Stream *stream, unsigned char **pixels, int *width, int *height) {
    char magic[16];
    if (!image_read_magic(stream, magic)) return 0;
    if (strcmp(magic, "P6") == 0 || strcmp(magic, "P3") == 0)
        return image_read_ppm(magic, stream, pixels, width, height);
    if (strcmp(magic, "Y6") == 0 || strcmp(magic, "Y7") == 0)
        return image_read_predictive(magic, stream, pixels, width, height, 3);
    return 0;
}
