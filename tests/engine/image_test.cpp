/*
 * Checks the engine's image readers, PNG writers and mip builders on small inputs whose right
 * answer is worked out here. Encoders and literals make the bytes, which go to disk under
 * temp_file, are read back through the engine, and land in a Read that owns the pixel buffer.
 * Damaged input has to give 0 and leave the buffer pointer null. Messages are checked through the
 * engine's shared ring, so a test that needs to tell a new message from an old one posts a marker
 * first. The last test points KS_HOME at the staged data and has to put it back for whatever runs
 * after it.
 */
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core.h"
#include "engine/datafile.h"
#include "engine/image.h"
#include "engine/stream.h"
#include "support/test_env.h"

namespace {

// The newest message sits one slot before message_ring.next. Adding message_ring_lines before the
// remainder keeps the index from going negative when next is 0, where the newest line is in the
// last slot.
std::string last_message() {
    int at = (message_ring.next + message_ring_lines - 1) % message_ring_lines;
    return message_ring.lines[at];
}

// Posts a marker, so a test can tell whether anything was posted after it.
void mark_messages() { console_message("-- mark --"); }

// The folder is made on the first call and shared by every later one, so the same name gives the
// same path and a second write under it replaces the first picture.
std::string temp_file(const char *name) {
    static std::string dir = test_make_dir("images");
    return dir + "/" + name;
}

// Owns the buffer a reader hands back, which comes from malloc and so goes to free. Do not copy a
// Read that holds pixels: both destructors would free the same block.
struct Read {
    int ok = 0;
    unsigned char *pixels = nullptr;
    int width = 0, height = 0, channels = 0;
    ~Read() { free(pixels); }
};

// Opens a file, reads its magic token and hands the stream on.
template <typename F> int with_stream(const std::string &path, F body) {
    // The body gets the stream at its first byte, so a body that needs the magic token reads it
    // itself. A file that cannot be opened gives -1, which differs from the 0 of a refused
    // picture, so a test expecting 0 does not pass on a missing file.
    Stream *stream = stream_new(path.c_str(), "rb");
    if (!stream) return -1;
    int ok = body(stream);
    stream_delete(stream);
    return ok;
}

// The reader reports no channel count because it delivers RGB whatever the file holds, so the 3 is
// filled in here.
void read_rgb_any(const std::string &path, Read *r) {
    r->ok = with_stream(path, [&](Stream *s) { return image_read_rgb_any(s, &r->pixels, &r->width, &r->height); });
    r->channels = 3;
}

// Encodes pixels in the predictive format, as the image tools do.
std::string encode_predictive(const std::vector<unsigned char> &px, int w, int h, int channels) {
    // The comment line makes the decoder skip one in the header. The newline after the height ends
    // the text, and the next byte is already the first difference.
    std::string out = std::string(channels == 4 ? "Y7" : "Y6") + "\n# made by a test\n" + std::to_string(w) +
                      " " + std::to_string(h) + "\n";
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            for (int c = 0; c < channels; c++) {
                // Looks up channel c of another pixel, so each channel is predicted from itself
                // alone. It returns int because the sums below can leave the range of a byte.
                auto at = [&](int xx, int yy) { return int(px[(size_t(yy) * w + xx) * channels + c]); };
                int p;
                // The prediction uses only pixels already written: nothing for the first, the left
                // one along the top row, the one above down the first column. A decoder going in
                // the same order has the same values at hand.
                if (x == 0 && y == 0) p = 0;
                else if (y == 0) p = at(x - 1, y);
                else if (x == 0) p = at(x, y - 1);
                else {
                    // Left plus above minus the diagonal between them, kept within a byte: 200 +
                    // 180 - 100 is 280 and becomes 255. The decoder has to clamp in the same way
                    // or every later pixel drifts.
                    p = at(x - 1, y) + at(x, y - 1) - at(x - 1, y - 1);
                    p = p < 0 ? 0 : p > 255 ? 255 : p;
                }
                // The difference is stored modulo 256, which loses nothing: value 3 with
                // prediction 250 gives -247, stored as 9, and 250 + 9 wraps back to 3.
                out += char((at(x, y) - p) & 255);
            }
    return out;
}

// A linear congruential generator, so a seed gives the same bytes on each run and a failure can be
// repeated.
std::vector<unsigned char> noise(size_t n, unsigned seed) {
    std::vector<unsigned char> v(n);
    for (auto &b : v) {
        seed = seed * 1103515245u + 12345u;
        // Takes bits 16 to 23, since the low bits of such a generator repeat after very few steps.
        b = (unsigned char)(seed >> 16);
    }
    return v;
}

// Writes a PNG of any kind with libpng directly, for the reader to meet.
struct PngSpec {
    // The depth is in bits per sample, and the colour is one of libpng's PNG_COLOR_TYPE values.
    int width, height, depth, colour;
    std::vector<unsigned char> data;  // rows packed as the PNG stores them
    std::vector<png_color> palette;
    // Empty means no tRNS chunk. For a palette it may be shorter than the palette, and the entries
    // past its end are then opaque.
    std::vector<png_byte> trns;
    const char *text = nullptr;
};

// Builds the whole PNG in memory and returns it, or an empty string when libpng reports an error.
std::string png_bytes(const PngSpec &spec) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // With no error handler given, libpng reports a failure by jumping back here, where setjmp
    // then returns non-zero. This has to be set before the calls below that can fail.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return "";
    }
    // libpng passes each run of bytes to this callback, which finds the output string through the
    // io pointer. The lambda captures nothing, so it can serve as a plain C function pointer.
    png_set_write_fn(
        png, &out, [](png_structp p, png_bytep d, size_t n) { ((std::string *)png_get_io_ptr(p))->append((char *)d, n); },
        nullptr);
    // The header goes first because libpng checks the palette and the transparency against its
    // colour type and depth.
    png_set_IHDR(png, info, spec.width, spec.height, spec.depth, spec.colour, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!spec.palette.empty()) png_set_PLTE(png, info, spec.palette.data(), int(spec.palette.size()));
    // A palette's transparency is an alpha per entry; a grey image's is one grey value.
    png_color_16 trns_grey{};
    if (!spec.trns.empty() && spec.colour == PNG_COLOR_TYPE_PALETTE)
        png_set_tRNS(png, info, spec.trns.data(), int(spec.trns.size()), nullptr);
    else if (!spec.trns.empty()) {
        // Only the first value counts for a grey image, and it is in the image's own sample range:
        // 1 in a 2-bit picture means the second of four greys.
        trns_grey.gray = spec.trns[0];
        png_set_tRNS(png, info, nullptr, 0, &trns_grey);
    }
    png_text text{};
    if (spec.text) {
        text.compression = PNG_TEXT_COMPRESSION_NONE;
        text.key = (png_charp) "Comment";
        text.text = (png_charp)spec.text;
        png_set_text(png, info, &text, 1);
    }
    // The row length comes from the data, which spares working it out for packed depths: four
    // 2-bit samples in one row are 1 byte. The data has to hold exactly height equal rows.
    size_t stride = spec.data.size() / spec.height;
    std::vector<png_bytep> rows(spec.height);
    for (int y = 0; y < spec.height; y++) rows[y] = (png_bytep)spec.data.data() + stride * y;
    png_set_rows(png, info, rows.data());
    // The identity transform writes the rows as they are packed, so the test decides the exact
    // samples in the file.
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// A failed ASSERT leaves only this helper, not the test that called it. The Read then keeps ok at
// 0, and the caller's own check of ok stops the test.
void read_png(const std::string &bytes, Read *r, const char *name = "t.png") {
    std::string path = temp_file(name);
    ASSERT_TRUE(test_write_file(path, bytes));
    r->ok = image_read_png(path.c_str(), &r->pixels, &r->width, &r->height, &r->channels);
}

}  // namespace

TEST(ImageMip, ChainSizes) {
    // Each side halves rounding down and stops at 1, so 5 x 3 goes to 2 x 1 and 1 x 1: 15 + 2 + 1
    // texels of 3 bytes, 54 in all. A size or channel count that is refused gives 0.
    struct Case { int w, h, ch; size_t bytes; };
    const Case cases[] = {
        {5, 3, 3, 3 * (15 + 2 + 1)},
        {1, 1, 4, 4},
        {4, 1, 3, 3 * (4 + 2 + 1)},
        {1, 8, 1, 8 + 4 + 2 + 1},
        {256, 256, 4, 4 * 87381},
        {0, 4, 3, 0},
        {4, -1, 3, 0},
        {4, 4, 5, 0},
        {image_side_max + 1, 1, 3, 0},
        {image_side_max, image_side_max, 3, 0},  // past the pixel limit
    };
    for (const Case &c : cases)
        EXPECT_EQ(image_mip_chain_bytes(c.w, c.h, c.ch), c.bytes) << c.w << "x" << c.h << "x" << c.ch;
}

TEST(ImageMip, AlphaWeightedFilter) {
    struct Case {
        // The input is one 2 x 2 RGBA block and the output is the single texel it shrinks to. In
        // the mixed case red is 200 * 100 / 150 = 133, and alpha is 150 / 4 = 37.
        unsigned char in[16];
        int flags;
        unsigned char out[4];
    };
    const Case cases[] = {
        // Transparent blue neighbours do not tint the red texel.
        {{255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0}, 0, {255, 0, 0, 63}},
        {{255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0}, image_mip_max_alpha, {255, 0, 0, 255}},
        // All opaque and all clear take the plain mean.
        {{10, 20, 30, 255, 20, 30, 40, 255, 30, 40, 50, 255, 41, 51, 61, 255}, 0, {25, 35, 45, 255}},
        {{10, 20, 30, 0, 20, 30, 40, 0, 30, 40, 50, 0, 41, 51, 61, 0}, 0, {25, 35, 45, 0}},
        // Mixed alpha: colour weighted by alpha, alpha the truncated mean.
        {{200, 0, 0, 100, 0, 0, 0, 50, 0, 0, 0, 0, 0, 0, 0, 0}, 0, {133, 0, 0, 37}},
    };
    for (const Case &c : cases) {
        // Each level is written straight after the one before, so the 16 bytes of level 0 need 4
        // more for level 1.
        unsigned char px[20] = {};
        memcpy(px, c.in, 16);
        image_mip_next_level(px, 2, 2, 4, c.flags);
        EXPECT_EQ(std::vector<unsigned char>(px + 16, px + 20), std::vector<unsigned char>(c.out, c.out + 4));
    }
    // The line case halves pairs with a shift of one.
    unsigned char line[12] = {255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 0, 0};
    // Two texels in, one out at byte 8. The clear blue one carries no weight, so red stays 255
    // while alpha is 255 / 2 = 127.
    image_mip_halve_line_rgba(line, 2, 0);
    EXPECT_EQ(std::vector<unsigned char>(line + 8, line + 12), (std::vector<unsigned char>{255, 0, 0, 127}));
}

TEST(ImageMip, OddSizesDropTheLastRowAndColumn) {
    // 5 x 3 RGB: level 1 is 2 x 1 from the blocks at x 0-1 and 2-3 of rows 0-1.
    std::vector<unsigned char> px(image_mip_chain_bytes(5, 3, 3), 0);
    // Every texel gets its own value, so a wrong block shows in the mean. The largest is 40 + 200
    // + 2 = 242, which still fits a byte.
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 5; x++)
            for (int c = 0; c < 3; c++) px[(y * 5 + x) * 3 + c] = (unsigned char)(x * 10 + y * 100 + c);
    image_build_mips_rgb(px.data(), 5, 3);
    // Level 0 takes 5 * 3 * 3 = 45 bytes and level 1 takes 2 * 1 * 3 = 6, so level 2 starts at 51.
    const unsigned char *l1 = px.data() + 45, *l2 = px.data() + 51;
    // The block mean is 220 / 4 = 55 and its neighbour's is 300 / 4 = 75, which makes the last
    // level 65. Column 4 and row 2 enter none of these sums.
    EXPECT_EQ(l1[0], (0 + 10 + 100 + 110) / 4);
    EXPECT_EQ(l1[3], (20 + 30 + 120 + 130) / 4);
    EXPECT_EQ(l1[5], (22 + 32 + 122 + 132) / 4);
    EXPECT_EQ(l2[0], (l1[0] + l1[3]) / 2);
}

TEST(ImagePredictive, DecodesDifferences) {
    std::string path = temp_file("ones.y6");
    // Twelve differences of 1, three for each of the four pixels.
    ASSERT_TRUE(test_write_file(path, std::string("Y6\n2 2\n") + std::string(12, '\1')));
    Read r;
    read_rgb_any(path, &r);
    ASSERT_EQ(r.ok, 1);
    ASSERT_EQ(r.width, 2);
    ASSERT_EQ(r.height, 2);
    // The first pixel is 0 + 1, its right and lower neighbours are 1 + 1, and the last is
    // predicted as 2 + 2 - 1 = 3 and becomes 4.
    const unsigned char want[4] = {1, 2, 2, 4};
    for (int p = 0; p < 4; p++)
        for (int c = 0; c < 3; c++) EXPECT_EQ(r.pixels[p * 3 + c], want[p]) << p << "," << c;

    // Read as RGBA, the missing alpha keeps its prediction: 0.
    Read rgba;
    // The predictive reader takes the magic as an argument and goes on from the stream position
    // after it, so the token has to be read first.
    rgba.ok = with_stream(path, [&](Stream *s) {
        char magic[16];
        image_read_magic(s, magic);
        return image_read_predictive(magic, s, &rgba.pixels, &rgba.width, &rgba.height, 4);
    });
    ASSERT_EQ(rgba.ok, 1);
    for (int p = 0; p < 4; p++) EXPECT_EQ(rgba.pixels[p * 4 + 3], 0);
    // Byte 12 is the red of the fourth pixel. It shows that the colours decode as before when each
    // pixel takes 4 bytes.
    EXPECT_EQ(rgba.pixels[12], 4);
}

TEST(ImageRoundTrip, PredictiveBothForms) {
    for (int channels : {3, 4}) {
        // Unequal odd sides, so mixing up width and height would change the predictions.
        const int w = 7, h = 5;
        std::vector<unsigned char> px = noise(size_t(w) * h * channels, 11 + channels);
        std::string path = temp_file(channels == 4 ? "rt.y7" : "rt.y6");
        ASSERT_TRUE(test_write_file(path, encode_predictive(px, w, h, channels)));
        Read r;
        r.ok = with_stream(path, [&](Stream *s) {
            char magic[16];
            image_read_magic(s, magic);
            // Asking for as many channels as the file stores has to return the pixels unchanged.
            return image_read_predictive(magic, s, &r.pixels, &r.width, &r.height, channels);
        });
        ASSERT_EQ(r.ok, 1);
        EXPECT_EQ(std::vector<unsigned char>(r.pixels, r.pixels + px.size()), px) << channels;
    }
    // A "Y7" read as RGB drops the stored alpha and keeps the colours.
    std::vector<unsigned char> px = noise(3 * 3 * 4, 5);
    std::string path = temp_file("drop.y7");
    ASSERT_TRUE(test_write_file(path, encode_predictive(px, 3, 3, 4)));
    Read r;
    read_rgb_any(path, &r);
    ASSERT_EQ(r.ok, 1);
    // Source pixels are 4 bytes apart and the result's are 3, so the skipped byte is the stored
    // alpha.
    for (int p = 0; p < 9; p++)
        for (int c = 0; c < 3; c++) EXPECT_EQ(r.pixels[p * 3 + c], px[p * 4 + c]);
}

TEST(ImageRoundTrip, PpmAndPgm) {
    const int w = 4, h = 3;
    std::vector<unsigned char> rgb = noise(w * h * 3, 3);
    // A single newline has to separate the 255 from the binary pixels: a second one would be taken
    // as the first sample.
    std::string p6 = "P6\n# comment\n4 3\n255\n" + std::string(rgb.begin(), rgb.end());
    // Comments stand between all parts of the header, even between width and height, and before
    // the first sample.
    std::string p3 = "P3\n# one\n# two\n4\n# between\n3 255\n# before the pixels\n";
    for (unsigned char b : rgb) p3 += std::to_string(b) + " ";
    // The binary and the text form carry the same samples, so both have to give the same array.
    for (const std::string &file : {p6, p3}) {
        std::string path = temp_file("rt.ppm");
        ASSERT_TRUE(test_write_file(path, file));
        Read r;
        read_rgb_any(path, &r);
        ASSERT_EQ(r.ok, 1);
        EXPECT_EQ(r.width, w);
        EXPECT_EQ(r.height, h);
        EXPECT_EQ(std::vector<unsigned char>(r.pixels, r.pixels + rgb.size()), rgb);
    }

    std::vector<unsigned char> grey = noise(w * h, 4);
    std::string p5 = "P5 4 3 255\n" + std::string(grey.begin(), grey.end());
    std::string p2 = "P2\n4 3\n255\n";
    for (unsigned char b : grey) p2 += std::to_string(b) + "\n";
    for (const std::string &file : {p5, p2}) {
        std::string path = temp_file("rt.pgm");
        ASSERT_TRUE(test_write_file(path, file));
        Read r;
        // Grey pictures have a reader of their own, which gives one byte per pixel.
        r.ok = with_stream(path, [&](Stream *s) { return image_read_pgm(s, &r.pixels, &r.width, &r.height); });
        ASSERT_EQ(r.ok, 1);
        EXPECT_EQ(std::vector<unsigned char>(r.pixels, r.pixels + grey.size()), grey);
    }

    // A maximum other than 255 scales every sample.
    std::string path = temp_file("scaled.ppm");
    // With a maximum of 15 the samples 15, 0 and 7 become 255, 0 and 7 * 255 / 15 = 119.
    ASSERT_TRUE(test_write_file(path, "P3 1 1 15 15 0 7"));
    Read r;
    read_rgb_any(path, &r);
    ASSERT_EQ(r.ok, 1);
    EXPECT_EQ(r.pixels[0], 255);
    EXPECT_EQ(r.pixels[1], 0);
    EXPECT_EQ(r.pixels[2], 7 * 255 / 15);

    // Samples out of range are kept at the nearest end; only a missing one ends the image.
    path = temp_file("out_of_range.ppm");
    ASSERT_TRUE(test_write_file(path, "P3 1 1 15 -3 99 7"));
    Read q;
    // If the marker is still the newest line after the read, clamping -3 to 0 and 99 to 255 said
    // nothing.
    mark_messages();
    read_rgb_any(path, &q);
    ASSERT_EQ(q.ok, 1);
    EXPECT_EQ(q.pixels[0], 0);
    EXPECT_EQ(q.pixels[1], 255);
    EXPECT_EQ(last_message(), "-- mark --");
    // Two samples for a pixel that needs three.
    ASSERT_TRUE(test_write_file(path, "P3 1 1 15 1 2"));
    read_rgb_any(path, &q);
    EXPECT_EQ(q.ok, 0);
    EXPECT_EQ(last_message(), "Image data ends early");
}

TEST(ImageRoundTrip, PngGrey16AndRgb) {
    const int w = 9, h = 6;
    std::vector<uint16_t> samples(w * h);
    // The largest value is 53 * 1217 + 3 = 64504, so none wraps. High and low bytes mostly differ,
    // so a swapped byte order would show.
    for (int i = 0; i < w * h; i++) samples[i] = uint16_t(i * 1217 + 3);
    samples[0] = 0;
    samples[1] = 65535;
    std::string grey = temp_file("grey16.png");
    ASSERT_EQ(image_write_png_grey16(grey.c_str(), samples.data(), w, h), 1);
    uint16_t *back = nullptr;
    int bw = 0, bh = 0;
    ASSERT_EQ(image_read_png_grey16(grey.c_str(), &back, &bw, &bh), 1);
    EXPECT_EQ(bw, w);
    EXPECT_EQ(bh, h);
    EXPECT_EQ(std::vector<uint16_t>(back, back + w * h), samples);
    // This buffer is not held by a Read, so it is freed by hand.
    free(back);

    // RGB arrays are bottom-up: the first array row is the image's last.
    std::vector<unsigned char> rgb = noise(w * h * 3, 9);
    std::string colour = temp_file("rgb.png");
    ASSERT_EQ(image_write_png_rgb(colour.c_str(), rgb.data(), w, h), 1);
    Read r;
    r.ok = image_read_png(colour.c_str(), &r.pixels, &r.width, &r.height, &r.channels);
    ASSERT_EQ(r.ok, 1);
    ASSERT_EQ(r.channels, 3);
    // The writer turns the rows over and the reader keeps the file's order, so row y read back is
    // array row h - 1 - y.
    for (int y = 0; y < h; y++)
        EXPECT_EQ(0, memcmp(r.pixels + y * w * 3, rgb.data() + (h - 1 - y) * w * 3, w * 3)) << y;
    // And the chain is filled after level 0.
    std::vector<unsigned char> chain(r.pixels, r.pixels + image_mip_chain_bytes(w, h, 3));
    // Building the levels again from level 0 must change nothing, which shows that the reader had
    // filled them in the same way.
    std::vector<unsigned char> rebuilt = chain;
    image_build_mips_rgb(rebuilt.data(), w, h);
    EXPECT_EQ(chain, rebuilt);
}

TEST(ImagePng, ConversionsToRgbAndRgba) {
    struct Case {
        const char *what;
        PngSpec spec;
        int channels;
        std::vector<unsigned char> first;  // the first pixel after conversion
    };
    std::vector<Case> cases;
    {
        // The one transparency value belongs to entry 0. The first pixel uses entry 1, so its
        // alpha is 255, yet the picture still reads as RGBA.
        PngSpec s{2, 1, 8, PNG_COLOR_TYPE_PALETTE, {1, 0}, {{10, 20, 30}, {40, 50, 60}}, {128}};
        cases.push_back({"palette with transparency", s, 4, {40, 50, 60, 255}});
    }
    {
        PngSpec s{2, 1, 8, PNG_COLOR_TYPE_PALETTE, {1, 0}, {{10, 20, 30}, {40, 50, 60}}, {}};
        cases.push_back({"palette", s, 3, {40, 50, 60}});
    }
    {
        // The byte 0x6c is 01 10 11 00 in bits. A 2-bit sample of 1 widens to 255 / 3 = 85, copied
        // to all three channels.
        PngSpec s{4, 1, 2, PNG_COLOR_TYPE_GRAY, {0x6c}, {}, {}};  // samples 1, 2, 3, 0
        cases.push_back({"2-bit grey", s, 3, {85, 85, 85}});
    }
    {
        // Each sample is cut to 8 bits: 0x1234 becomes 0x12 and 0xabcd becomes 0xab.
        PngSpec s{1, 1, 16, PNG_COLOR_TYPE_RGB, {0x12, 0x34, 0xab, 0xcd, 0xff, 0xff}, {}, {}};
        cases.push_back({"16-bit RGB", s, 3, {0x12, 0xab, 0xff}});
    }
    {
        PngSpec s{1, 1, 8, PNG_COLOR_TYPE_GRAY_ALPHA, {77, 99}, {}, {}};
        cases.push_back({"grey with alpha", s, 4, {77, 77, 77, 99}});
    }
    for (const Case &c : cases) {
        Read r;
        read_png(png_bytes(c.spec), &r);
        ASSERT_EQ(r.ok, 1) << c.what;
        EXPECT_EQ(r.channels, c.channels) << c.what;
        EXPECT_EQ(std::vector<unsigned char>(r.pixels, r.pixels + c.first.size()), c.first) << c.what;
    }
}

TEST(ImagePng, EveryKindOfPictureReadsAsSixteenBitGrey) {
    PngSpec s{3, 1, 8, PNG_COLOR_TYPE_GRAY, {0, 1, 255}, {}, {}};
    std::string path = temp_file("grey8.png");
    ASSERT_TRUE(test_write_file(path, png_bytes(s)));
    uint16_t *samples = nullptr;
    int w, h;
    ASSERT_EQ(image_read_png_grey16(path.c_str(), &samples, &w, &h), 1);
    // An 8-bit sample widens by a factor of 257, so 1 gives 257 and 255 gives the full 65535.
    EXPECT_EQ(std::vector<uint16_t>(samples, samples + 3), (std::vector<uint16_t>{0, 257, 65535}));
    free(samples);
    // Colour becomes grey with libpng's weights; white stays white, black
    // black. Transparency adds no sample: a palette's is dropped like alpha.
    struct Case {
        const char *what;
        PngSpec spec;
        std::vector<uint16_t> want;
    };
    // A 2-bit sample widens by 65535 / 3 = 21845. The grey named as transparent in that case is
    // sample 1, and it still reads as 21845.
    const Case cases[] = {
        {"RGB", {2, 1, 8, PNG_COLOR_TYPE_RGB, {255, 255, 255, 0, 0, 0}, {}, {}}, {65535, 0}},
        {"RGB with alpha", {2, 1, 8, PNG_COLOR_TYPE_RGB_ALPHA, {255, 255, 255, 7, 0, 0, 0, 255}, {}, {}}, {65535, 0}},
        {"palette", {2, 1, 8, PNG_COLOR_TYPE_PALETTE, {1, 0}, {{0, 0, 0}, {255, 255, 255}}, {}}, {65535, 0}},
        {"palette with transparency",
         {3, 1, 8, PNG_COLOR_TYPE_PALETTE, {1, 0, 1}, {{0, 0, 0}, {255, 255, 255}}, {0, 128}},
         {65535, 0, 65535}},
        {"grey with alpha", {2, 1, 8, PNG_COLOR_TYPE_GRAY_ALPHA, {255, 0, 0, 255}, {}, {}}, {65535, 0}},
        {"2-bit grey with transparency", {4, 1, 2, PNG_COLOR_TYPE_GRAY, {0x6c}, {}, {1}}, {21845, 43690, 65535, 0}},
        {"1-bit palette with transparency",
         {8, 1, 1, PNG_COLOR_TYPE_PALETTE, {0x0f}, {{0, 0, 0}, {255, 255, 255}}, {0}},
         {0, 0, 0, 0, 65535, 65535, 65535, 65535}},
    };
    for (const Case &k : cases) {
        ASSERT_TRUE(test_write_file(path, png_bytes(k.spec))) << k.what;
        // Each read returns a new buffer, freed at the end of the round. The null start means no
        // old pointer is left over if a read fails.
        samples = nullptr;
        ASSERT_EQ(image_read_png_grey16(path.c_str(), &samples, &w, &h), 1) << k.what;
        EXPECT_EQ(w, int(k.want.size())) << k.what;
        EXPECT_EQ(std::vector<uint16_t>(samples, samples + k.want.size()), k.want) << k.what;
        free(samples);
    }
}

TEST(ImagePng, TextChunksChooseTheMipLevels) {
    // Max alpha: a red texel among clear ones stays opaque in level 1.
    PngSpec s{2, 2, 8, PNG_COLOR_TYPE_RGBA, {255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0}, {}, {},
              "made with [mip_max_alpha] set"};
    Read r;
    read_png(png_bytes(s), &r);
    ASSERT_EQ(r.ok, 1);
    // Level 1 starts after the 2 * 2 * 4 = 16 bytes of level 0. Without the text its alpha would
    // be the mean, 63.
    EXPECT_EQ(std::vector<unsigned char>(r.pixels + 16, r.pixels + 20), (std::vector<unsigned char>{255, 0, 0, 255}));

    // Custom levels: 64 x 96 holds level 0 in its top 64 rows and the smaller
    // levels in its lower third; each level is filled with its own number.
    const int w = 64, H = 96;
    // The filler 200 is no level's number, so a texel taken from outside the level areas shows up
    // as a mismatch. The height is 64 * 3 / 2.
    PngSpec c{w, H, 8, PNG_COLOR_TYPE_RGB, std::vector<unsigned char>(size_t(w) * H * 3, 200), {}, {}, "[mip_custom]"};
    auto fill = [&](int x0, int y0, int lw, int lh, unsigned char v) {
        for (int y = y0; y < y0 + lh; y++)
            for (int x = x0; x < x0 + lw; x++)
                for (int k = 0; k < 3; k++) c.data[(size_t(y) * w + x) * 3 + k] = v;
    };
    fill(0, 0, 64, 64, 0);
    // Level 1 takes the left half of the lower third.
    fill(0, 64, 32, 32, 1);
    int row = 64, lw = 16;
    // Levels 2 to 6 are stacked in the right half, starting at rows 64, 80, 88, 92 and 94. Their
    // 16 + 8 + 4 + 2 + 1 = 31 rows fit in the 32 there.
    for (int level = 2; lw >= 1; level++, lw /= 2) {
        fill(32, row, lw, lw, (unsigned char)level);
        row += lw;
    }
    Read custom;
    read_png(png_bytes(c), &custom);
    ASSERT_EQ(custom.ok, 1);
    EXPECT_EQ(custom.width, 64);
    EXPECT_EQ(custom.height, 64);
    size_t at = 0;
    int level = 0;
    // In the result the seven levels lie one after another with no gaps, so the offset grows by
    // each level's size.
    for (int size = 64; size >= 1; size /= 2, level++) {
        size_t bytes = size_t(size) * size * 3;
        for (size_t i = 0; i < bytes; i++)
            if (custom.pixels[at + i] != level) {
                // One report per level is enough, as a misplaced level would otherwise fail
                // thousands of times.
                ADD_FAILURE() << "level " << level << " byte " << i;
                break;
            }
        at += bytes;
    }

    // A height that is not 3/2 of a level-0 height only warns.
    PngSpec bad{4, 5, 8, PNG_COLOR_TYPE_RGB, std::vector<unsigned char>(4 * 5 * 3, 9), {}, {}, "[mip_custom]"};
    std::string path = temp_file("badcustom.png");
    Read warned;
    // The name is passed on because the warning quotes the path, which has to match the one built
    // above.
    read_png(png_bytes(bad), &warned, "badcustom.png");
    ASSERT_EQ(warned.ok, 1);
    EXPECT_EQ(warned.height, 5);
    EXPECT_EQ(last_message(), "Warning: Invalid height for custom MIP map in '" + path + "'");
}

TEST(ImageReadRgbaAny, WidensRgbAndFallsBackToPredictive) {
    PngSpec s{1, 1, 8, PNG_COLOR_TYPE_RGB, {1, 2, 3}, {}, {}};
    std::string path = temp_file("rgb1.png");
    ASSERT_TRUE(test_write_file(path, png_bytes(s)));
    Read r;
    r.ok = image_read_rgba_any(path.c_str(), &r.pixels, &r.width, &r.height);
    ASSERT_EQ(r.ok, 1);
    EXPECT_EQ(std::vector<unsigned char>(r.pixels, r.pixels + 4), (std::vector<unsigned char>{1, 2, 3, 255}));

    std::vector<unsigned char> px = noise(2 * 2 * 3, 8);
    std::string y6 = temp_file("font.y6");
    ASSERT_TRUE(test_write_file(y6, encode_predictive(px, 2, 2, 3)));
    Read f;
    f.ok = image_read_rgba_any(y6.c_str(), &f.pixels, &f.width, &f.height);
    ASSERT_EQ(f.ok, 1);
    // Byte 4 is the red of the second RGBA pixel, which byte 3 holds in the RGB source.
    EXPECT_EQ(f.pixels[4], px[3]);
    // A predictive picture without alpha gets 0 here, while the RGB PNG above got 255.
    EXPECT_EQ(f.pixels[7], 0);

    std::string junk = temp_file("junk.png");
    ASSERT_TRUE(test_write_file(junk, "P9 nothing"));
    Read j;
    EXPECT_EQ(image_read_rgba_any(junk.c_str(), &j.pixels, &j.width, &j.height), 0);
}

namespace {

// A PNG chunk with its CRC, for hand-made damaged files.
std::string png_chunk(const char *type, const std::string &data) {
    // A chunk is a big-endian length, a four-letter type, the data and a CRC. The length counts
    // the data alone.
    std::string out;
    uint32_t n = uint32_t(data.size());
    out += char(n >> 24);
    out += char(n >> 16);
    out += char(n >> 8);
    out += char(n);
    std::string body = std::string(type, 4) + data;
    out += body;
    // The CRC covers the type as well as the data, but not the length.
    uint32_t crc = uint32_t(crc32(0, (const Bytef *)body.data(), uInt(body.size())));
    out += char(crc >> 24);
    out += char(crc >> 16);
    out += char(crc >> 8);
    out += char(crc);
    return out;
}

std::string be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

}  // namespace

TEST(ImageDamaged, EveryReaderFailsCleanly) {
    PngSpec s{8, 8, 8, PNG_COLOR_TYPE_RGB, noise(8 * 8 * 3, 1), {}, {}};
    std::string good = png_bytes(s);
    std::string bad_crc = good;
    // The end chunk takes the last 12 bytes and the CRC of the image data the 4 before them, so 20
    // from the end falls within the compressed data.
    bad_crc[good.size() - 20] ^= 0x55;  // inside the image data
    // Bytes 0 to 7 are the signature and the next 25 the header chunk, so the old rest starts at
    // 33. The new header has a valid CRC, so it is the size that gets refused. The explicit 5
    // keeps the zero bytes, which would otherwise end the literal.
    std::string huge_png = good.substr(0, 8) +
                           png_chunk("IHDR", be32(1000000) + be32(1000000) + std::string("\x08\x02\0\0\0", 5)) +
                           good.substr(33);
    // Half of what a 4 x 4 RGB picture needs, which is 48 bytes.
    std::string rows(24, '\0');

    // The flag picks the reader: the PNG ones take a path, the other a stream.
    struct Case { const char *what; std::string bytes; bool png; };
    const Case cases[] = {
        {"PNG cut inside the header", good.substr(0, 20), true},
        {"PNG cut inside the image data", good.substr(0, good.size() / 2), true},
        {"PNG without its end", good.substr(0, good.size() - 12), true},
        {"PNG with a bad CRC", bad_crc, true},
        {"PNG claiming a huge size", huge_png, true},
        {"PNG signature alone", good.substr(0, 8), true},
        {"not a PNG", "hello there, not an image", true},
        {"P6 claiming more pixels than it holds", "P6 4 4 255\n" + rows, false},
        {"P6 with a huge claimed size", "P6 100000 100000 255\n" + rows, false},
        {"P6 with an overflowing size", "P6 2147483647 2147483647 255\n" + rows, false},
        {"P3 running out of values", "P3 2 2 255 1 2 3 4 5 6", false},
        {"P6 with a negative width", "P6 -4 4 255\n" + rows, false},
        {"P6 with a maximum of 0", "P6 1 1 0\nabc", false},
        {"P6 without a height", "P6 4", false},
        {"Y6 cut short", "Y6 4 4\n" + rows, false},
        {"Y7 with a huge claimed size", "Y7 65536 65536\n" + rows, false},
        {"Y6 without sizes", "Y6\n", false},
        {"unknown magic", "P9 1 1 255\nabc", false},
        {"empty file", "", false},
    };
    for (const Case &c : cases) {
        std::string path = temp_file("damaged");
        ASSERT_TRUE(test_write_file(path, c.bytes));
        Read r;
        if (c.png)
            r.ok = image_read_png(path.c_str(), &r.pixels, &r.width, &r.height, &r.channels);
        else
            read_rgb_any(path, &r);
        EXPECT_EQ(r.ok, 0) << c.what;
        // On failure a reader must hand out no buffer, not even a partly filled one, since a
        // caller may not free what came with a 0.
        EXPECT_EQ(r.pixels, nullptr) << c.what;
        if (c.png) {
            // The 16-bit grey reader is held to the same rule on the same bytes.
            uint16_t *samples = nullptr;
            int w, h;
            EXPECT_EQ(image_read_png_grey16(path.c_str(), &samples, &w, &h), 0) << c.what;
            EXPECT_EQ(samples, nullptr);
        }
    }
    // A refused size and a damaged PNG both tell the player.
    std::string path = temp_file("huge.ppm");
    ASSERT_TRUE(test_write_file(path, "P6 100000 100000 255\n"));
    Read r;
    read_rgb_any(path, &r);
    EXPECT_EQ(last_message(), "Image size 100000 x 100000 x 3 refused");
    path = temp_file("crc.png");
    ASSERT_TRUE(test_write_file(path, bad_crc));
    // The marker makes sure the newest line checked below was posted by this read and not by an
    // earlier one.
    mark_messages();
    EXPECT_EQ(image_read_png(path.c_str(), &r.pixels, &r.width, &r.height, &r.channels), 0);
    // Searching backwards from position 0 can only match at the start, so this tests the prefix.
    // The rest is the reason, whose wording is left open.
    EXPECT_EQ(last_message().rfind("PNG error in '" + path + "'", 0), 0u) << last_message();
}

TEST(ImageDamaged, PgmTable) {
    // In order: too few bytes, a huge size, one text value for two pixels, a colour picture given
    // to the grey reader, and a size of zero.
    const char *cases[] = {"P5 4 4 255\nab", "P5 100000 100000 255\n", "P2 2 1 255 7", "P6 1 1 255\nabc", "P5 0 0 255\n"};
    for (const char *bytes : cases) {
        std::string path = temp_file("damaged.pgm");
        ASSERT_TRUE(test_write_file(path, bytes));
        Read r;
        r.ok = with_stream(path, [&](Stream *s) { return image_read_pgm(s, &r.pixels, &r.width, &r.height); });
        EXPECT_EQ(r.ok, 0) << bytes;
        EXPECT_EQ(r.pixels, nullptr);
    }
}

TEST(ImageWrite, RefusesWhatCannotBeWritten) {
    unsigned char px[3] = {1, 2, 3};
    // A width of 0 is refused by the return value alone, with the pixel array left valid.
    EXPECT_EQ(image_write_png_rgb(temp_file("zero.png").c_str(), px, 0, 1), 0);
    // A folder cannot be opened as the output file.
    EXPECT_EQ(image_write_png_rgb(test_temp_root().c_str(), px, 1, 1), 0);
    // A full disk takes the bytes into the file's buffer and fails only when
    // the file is closed: that is no picture written either.
    uint16_t grey[1] = {7};
    // Writes to this Linux device fail as if no space were left. A picture this small fits in the
    // buffer, so the writer has to check the close as well.
    EXPECT_EQ(image_write_png_rgb("/dev/full", px, 1, 1), 0);
    EXPECT_EQ(image_write_png_grey16("/dev/full", grey, 1, 1), 0);
}

TEST(ImageStaged, EveryStagedPictureReads) {
    // Copied into a string because the setenv below may invalidate the pointer getenv returned.
    std::string saved = getenv("KS_HOME");
    setenv("KS_HOME", test_stage_dir(), 1);
    // The data file state is reset after each change of KS_HOME, here and when the old value is
    // put back.
    datafile_reset();
    int pictures = 0;
    // The list ends with a null entry, and a null list gives no rounds at all.
    for (const char *const *name = datafiles_list(); name && *name; name++) {
        std::string data_name = "@" + std::string(*name);
        size_t n = data_name.size();
        Read r;
        if (data_name.compare(n - 4, 4, ".png") == 0) {
            r.ok = image_read_png(data_name.c_str(), &r.pixels, &r.width, &r.height, &r.channels);
        } else if (data_name.compare(n - 4, 4, ".ppm") == 0) {
            Stream *s = stream_new(data_name.c_str(), "rb");
            ASSERT_NE(s, nullptr) << data_name;
            // The reader leaves the stream open, so it is deleted here.
            r.ok = image_read_rgb_any(s, &r.pixels, &r.width, &r.height);
            stream_delete(s);
        } else {
            continue;
        }
        // EXPECT lets the loop go on, so one run names every picture that fails.
        EXPECT_EQ(r.ok, 1) << data_name;
        pictures++;
    }
    setenv("KS_HOME", saved.c_str(), 1);
    datafile_reset();
    // Without this an empty list would pass with nothing read.
    EXPECT_GT(pictures, 0);
}
