#include <gtest/gtest.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core.h"
#include "engine/datafile.h"
#include "engine/font.h"
#include "engine/texture.h"
#include "engine/image.h"
#include "support/gl_fixture.h"
#include "support/offscreen_frame.h"
#include "support/test_env.h"

namespace {

void use_staged_data() {
    std::string xdg = test_make_dir("xdg");
    setenv("XDG_DATA_HOME", xdg.c_str(), 1);
    setenv("KS_HOME", (std::string(test_stage_dir()) + "/").c_str(), 1);
    datafile_reset();
}

std::string printable() {
    std::string s;
    for (int c = '!'; c <= '~'; c++) s += char(c);
    return s;
}

int cells_in(const Font &f) {
    int n = 0;
    for (const auto &box : f.boxes) n += box[2] > box[0];
    return n;
}

// Box edges in image pixels.
struct Cell {
    int x0, y0, x1, y1;
};
Cell cell(const Font &f, unsigned char c) {
    const float *b = f.boxes[c];
    return {int(b[0] * f.width + 0.5f), int(b[1] * f.height + 0.5f), int(b[2] * f.width + 0.5f),
            int(b[3] * f.height + 0.5f)};
}

// Writes an RGB picture given top row first (the writer takes rows bottom up).
std::string write_rgb(const char *name, int w, int h, const std::vector<unsigned char> &top_down) {
    std::vector<unsigned char> rows(top_down.size());
    for (int y = 0; y < h; y++)
        memcpy(&rows[size_t(h - 1 - y) * w * 3], &top_down[size_t(y) * w * 3], size_t(w) * 3);
    std::string path = test_make_dir("fontpics") + "/" + name;
    EXPECT_EQ(image_write_png_rgb(path.c_str(), rows.data(), w, h), 1);
    return path;
}

class GeneratedFonts : public GlTest {
protected:
    static void SetUpTestSuite() {
        use_staged_data();
        font_load(&main_font, "@font.png", printable().c_str());
        font_load(&digits, "@numbers.png", "0123456789");
        font_load(&condensed, "@numbers-condensed.png", "0123456789");
    }
    static void TearDownTestSuite() {
        font_free(&main_font);
        font_free(&digits);
        font_free(&condensed);
    }
    static Font main_font, digits, condensed;
};
Font GeneratedFonts::main_font, GeneratedFonts::digits, GeneratedFonts::condensed;

}  // namespace

TEST_F(GeneratedFonts, CutterFindsEveryCellWithItsAdvance) {
    struct Case {
        const char *name;
        const Font *font;
        std::string characters;
        int cells, line_height, cell_width;  // 0: the width varies
    };
    const Case cases[] = {
        {"font", &main_font, printable(), 94, 48, 0},
        {"numbers", &digits, "0123456789", 10, 64, 40},
        {"numbers-condensed", &condensed, "0123456789", 10, 64, 26},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.font->image, nullptr);
        EXPECT_EQ(cells_in(*c.font), c.cells);
        Cell previous{0, 0, 0, 0};
        for (size_t i = 0; i < c.characters.size(); i++) {
            unsigned char ch = c.characters[i];
            Cell k = cell(*c.font, ch);
            SCOPED_TRACE(std::string(1, char(ch)));
            EXPECT_EQ(k.y1 - k.y0, c.line_height);
            if (c.cell_width) {
                EXPECT_EQ(k.x1 - k.x0, c.cell_width);
            }
            EXPECT_FLOAT_EQ(c.font->advances[ch], float(k.x1 - k.x0) / float(k.y1 - k.y0));
            // Reading order: each cell follows the last on its line or starts the next line.
            if (i > 0) {
                bool same_line = k.y0 == previous.y0 && k.x0 == previous.x1;
                bool next_line = k.y0 == previous.y1 && k.x0 == 0;
                EXPECT_TRUE(same_line || next_line);
            }
            previous = k;
        }
        // Nothing else is in the font; the space takes the advance of "-".
        EXPECT_FLOAT_EQ(c.font->advances[1], font_missing_advance);
        EXPECT_FLOAT_EQ(c.font->advances[200], font_missing_advance);
        EXPECT_FLOAT_EQ(c.font->advances[' '], c.font->advances['-']);
    }
    // Wide letters are wider than narrow ones, as the glyphs are.
    EXPECT_GT(main_font.advances['W'], 1.5f * main_font.advances['i']);
}

TEST_F(GeneratedFonts, DividersBecomeTransparentAndGlyphsKeepInk) {
    for (const Font *f : {&digits, &condensed}) {
        ASSERT_NE(f->image, nullptr);
        int magenta = 0, ink = 0;
        for (int i = 0; i < f->width * f->height; i++) {
            const unsigned char *p = f->image + 4 * size_t(i);
            magenta += p[0] == 255 && p[1] == 0 && p[2] == 255;
            ink += p[3] > 128;
        }
        EXPECT_EQ(magenta, 0);
        EXPECT_GT(ink, 1000);
        // The divider at each cell's top-left corner is transparent white.
        for (int d = 0; d < 10; d++) {
            Cell k = cell(*f, '0' + d);
            const unsigned char *p = f->image + 4 * size_t(k.x0);
            EXPECT_EQ(p[3], 0);
            EXPECT_EQ(p[1], 255);
        }
    }
}

// A hand-made picture shows the cutting rules: the cell after a line's last
// divider is never used, a line reaches to the next marked row or the bottom,
// and after the last line the cutter starts again at the top.
TEST_F(GeneratedFonts, CutterFollowsDividersAndWrapsToTheTop) {
    const int w = 12, h = 8;
    std::vector<unsigned char> px(size_t(w) * h * 3, 40);
    auto set = [&](int x, int y) {
        unsigned char *p = &px[(size_t(y) * w + x) * 3];
        p[0] = 255, p[1] = 0, p[2] = 255;
    };
    set(0, 0), set(3, 0), set(7, 0);  // first line: cells at 0 and 3, the rest unused
    set(0, 5), set(5, 5);             // second line from row 5
    Font f;
    font_load(&f, write_rgb("cut.png", w, h, px).c_str(), "abcd");
    struct Expect {
        unsigned char c;
        Cell cell;
    };
    const Expect expect[] = {{'a', {0, 0, 3, 5}}, {'b', {3, 0, 7, 5}}, {'c', {0, 5, 5, 8}}, {'d', {0, 0, 3, 5}}};
    for (const Expect &e : expect) {
        SCOPED_TRACE(std::string(1, char(e.c)));
        Cell k = cell(f, e.c);
        EXPECT_EQ(k.x0, e.cell.x0);
        EXPECT_EQ(k.y0, e.cell.y0);
        EXPECT_EQ(k.x1, e.cell.x1);
        EXPECT_EQ(k.y1, e.cell.y1);
        EXPECT_FLOAT_EQ(f.advances[e.c], float(e.cell.x1 - e.cell.x0) / float(e.cell.y1 - e.cell.y0));
    }
    ASSERT_NE(f.image, nullptr);
    auto alpha = [&](int x, int y) { return f.image[(size_t(y) * w + x) * 4 + 3]; };
    EXPECT_EQ(alpha(3, 0), 0);
    EXPECT_EQ(alpha(5, 5), 0);
    EXPECT_EQ(alpha(0, 0), 0);
    EXPECT_EQ(alpha(4, 2), 255);  // inside a cell
    font_free(&f);
}

// Flat colours are drawn through one texel of the main font: the middle of
// the first 3 x 3 block of opaque white. A picture without such a block has
// none to offer, and the fills are then drawn untextured.
TEST_F(GeneratedFonts, FlatColoursSampleTheMiddleOfTheFirstOpaqueWhiteBlock) {
    ASSERT_TRUE(main_font.has_solid) << "the staged font has no solid block: fills would cost their own shaders";
    ASSERT_NE(main_font.image, nullptr);
    int cx = int(main_font.solid[0] * main_font.width), cy = int(main_font.solid[1] * main_font.height);
    for (int y = cy - 1; y <= cy + 1; y++)
        for (int x = cx - 1; x <= cx + 1; x++) {
            const unsigned char *p = main_font.image + (size_t(y) * main_font.width + x) * 4;
            EXPECT_EQ(p[0] & p[1] & p[2] & p[3], 255) << x << " " << y;
        }

    const int w = 16, h = 8;
    struct Case {
        const char *name;
        std::vector<int> white;  // x, y, side of white squares
        int grey_x, grey_y;      // a grey texel put back (-1: none)
        bool solid;
        float s, t;
    };
    const Case cases[] = {
        {"two_wide.png", {1, 1, 2}, -1, -1, false, 0, 0},
        {"holed.png", {4, 1, 3}, 5, 2, false, 0, 0},
        {"later_whole.png", {4, 1, 3, 9, 3, 4}, 5, 2, true, 10.5f / w, 4.5f / h},
        {"higher_first.png", {9, 3, 4, 2, 4, 3}, -1, -1, true, 10.5f / w, 4.5f / h},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> px(size_t(w) * h * 3, 40);
        px[0] = 255, px[1] = 0, px[2] = 255;  // the divider
        for (size_t i = 0; i + 2 < c.white.size(); i += 3)
            for (int y = c.white[i + 1]; y < c.white[i + 1] + c.white[i + 2]; y++)
                for (int x = c.white[i]; x < c.white[i] + c.white[i + 2]; x++)
                    memset(&px[(size_t(y) * w + x) * 3], 255, 3);
        if (c.grey_x >= 0) memset(&px[(size_t(c.grey_y) * w + c.grey_x) * 3], 40, 3);
        Font f;
        font_load(&f, write_rgb(c.name, w, h, px).c_str(), "a");
        ASSERT_NE(f.image, nullptr);
        EXPECT_EQ(f.has_solid, c.solid);
        if (c.solid) {
            EXPECT_FLOAT_EQ(f.solid[0], c.s);
            EXPECT_FLOAT_EQ(f.solid[1], c.t);
        }
        font_free(&f);
        EXPECT_FALSE(f.has_solid);
    }
}

// The program's fonts can be started again (the tests do): the digit fonts'
// kept images of the first start must not be lost.
TEST_F(GeneratedFonts, StartingTheFontsAgainLosesNoDigitImage) {
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the leak checker of a sanitizer build tells";
#else
    fonts_init();
    ASSERT_NE(font_digits.image, nullptr);
    fonts_init();
    EXPECT_NE(font_digits.image, nullptr);
    EXPECT_NE(font_digits_condensed.image, nullptr);
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

TEST_F(GeneratedFonts, UnreadablePicturesLeaveTheFontEmpty) {
    std::string dir = test_make_dir("badfonts");
    std::string png(reinterpret_cast<const char *>("\x89PNG\r\n\x1a\n"), 8);
    struct Case {
        const char *name, *bytes;
        size_t size;
    };
    const std::string truncated = png + std::string("\0\0\0\rIHDR\0\0\1", 12);
    const Case cases[] = {
        {"missing.png", nullptr, 0},
        {"empty.png", "", 0},
        {"text.png", "not a picture at all", 20},
        {"signature.png", png.data(), png.size()},
        {"truncated.png", truncated.data(), truncated.size()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir + "/" + c.name;
        if (c.bytes) {
            ASSERT_TRUE(test_write_file(path, std::string(c.bytes, c.size)));
        }
        Font f;
        font_load(&f, path.c_str(), "0123456789");
        EXPECT_EQ(f.image, nullptr);
        EXPECT_EQ(cells_in(f), 0);
        EXPECT_FLOAT_EQ(f.advances['5'], font_missing_advance);
        font_free(&f);
    }
}

TEST_F(GeneratedFonts, MeasuringFollowsTabsNewlinesAndSpaces) {
    Font saved = font_main;
    font_main = main_font;
    const float a = main_font.advances['a'], b = main_font.advances['b'], c = main_font.advances['c'],
                d = main_font.advances['d'], space = main_font.advances[' '], tab = 8 * space;
    struct Case {
        const char *text;
        float width;
    };
    const Case cases[] = {
        {"", 0},
        {" ", main_font.advances['-']},
        {"ab", a + b},
        {"a\tb", tab + b},
        {"\t", tab},
        {"\t\t", 2 * tab},            // from a multiple a tab moves a whole step
        {"abcd\tc", tab + c},
        {"ab\ncd", c + d},
        {"ab\rc", c},
        {"ab\n", 0},
        {"a\x01", a + font_missing_advance},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::PrintToString(k.text));
        EXPECT_NEAR(font_text_width(k.text), k.width, 1e-5f);
    }
    font_main = saved;
}

TEST_F(GeneratedFonts, NumberPlatesSwitchToCondensedDigitsWhenWide) {
    Font saved_digits = font_digits, saved_condensed = font_digits_condensed;
    font_digits = digits;
    font_digits_condensed = condensed;
    struct Case {
        const char *text;
        int ink_min, ink_max;  // width of the inked columns
    };
    // Plain digits are 40 px a cell, condensed ones 26; plates are 128 wide.
    const Case cases[] = {
        {"7", 15, 40},
        {"42", 55, 80},
        {"999", 95, 120},
        {"1234", 70, 104},   // 160 px plain is more than 9/8 of 128
        {"123456", 120, 128}, // clipped at both sides, never wrapped
    };
    const int w = 128, h = 128, guard = 64;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<unsigned char> image(size_t(w) * h * 4 + guard, 0);
        for (int i = 0; i < w * h; i++) image[4 * size_t(i)] = image[4 * size_t(i) + 1] = image[4 * size_t(i) + 2] = 255;
        font_render_text(image.data(), w, h, 255, 0, 0, 255, c.text);
        int left = w, right = -1, top = h, bottom = -1;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                const unsigned char *p = &image[(size_t(y) * w + x) * 4];
                if (p[3] > 100) {
                    left = std::min(left, x), right = std::max(right, x);
                    top = std::min(top, y), bottom = std::max(bottom, y);
                    EXPECT_LT(p[1], p[0]) << "ink takes the colour";
                }
            }
        ASSERT_GE(right, left);
        EXPECT_GE(right - left + 1, c.ink_min);
        EXPECT_LE(right - left + 1, c.ink_max);
        EXPECT_NEAR((left + right) / 2.0, w / 2.0, 6);
        EXPECT_NEAR((top + bottom) / 2.0, h / 2.0, 6);
        EXPECT_GE(bottom - top + 1, 40);
        for (int i = 0; i < guard; i++) EXPECT_EQ(image[size_t(w) * h * 4 + i], 0);
    }
    // Without digits, or for an empty text, the plate stays as it was.
    std::vector<unsigned char> plate(size_t(w) * h * 4, 7);
    font_render_text(plate.data(), w, h, 255, 255, 255, 255, "");
    font_digits = Font{};
    font_render_text(plate.data(), w, h, 255, 255, 255, 255, "42");
    EXPECT_EQ(plate, std::vector<unsigned char>(size_t(w) * h * 4, 7));
    font_digits = saved_digits;
    font_digits_condensed = saved_condensed;
}

// Text drawn on a frame: the ink lands where the measured width says, the
// shadow sits below and right, and an empty main font draws nothing.
TEST_F(GeneratedFonts, DrawnTextCoversItsMeasuredWidth) {
    Font saved = font_main;
    use_staged_data();
    fonts_init();
    ASSERT_NE(font_main.texture, 0u);
    OffscreenFrame frame;
    ASSERT_TRUE(offscreen_frame_begin(&frame, 640, 480));
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, 640, 0, 480, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(0.1f, 0.2f, 0.35f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    const char *lines[] = {"The quick brown fox jumps over the lazy dog", "0123456789 !\"#$%&'()*+,-./:;<=>?@",
                           "ABCDEFGHIJKLMNOPQRSTUVWXYZ [\\]^_`{|}~", "Lap 3/10  P2  +1.4  Best - 1:02.3"};
    const float sizes[] = {24, 16, 32, 20};
    float y = 440;
    for (int i = 0; i < 4; i++) {
        glPushMatrix();
        glTranslatef(10, y, 0);
        glScalef(sizes[i], sizes[i], 1);
        font_draw_text_white_shadowed(lines[i]);
        glPopMatrix();
        y -= sizes[i] * 1.6f;
    }
    // One measured line at a known place for the assertions.
    glPushMatrix();
    glTranslatef(100, 100, 0);
    glScalef(40, 40, 1);
    font_draw_text(1, 1, 0, 1, "Kestrune");
    glPopMatrix();
    std::vector<unsigned char> rgb = offscreen_frame_read(&frame);
    artefact_write_png("font_text_640x480.png", rgb, 640, 480);
    float width = 40 * font_text_width("Kestrune");
    int left = 640, right = -1, bottom = 480, top = -1;
    for (int py = 80; py < 160; py++)
        for (int px = 80; px < 640; px++) {
            const unsigned char *p = &rgb[(size_t(py) * 640 + px) * 3];
            if (p[0] > 200 && p[1] > 200 && p[2] < 100) {
                left = std::min(left, px), right = std::max(right, px);
                bottom = std::min(bottom, py), top = std::max(top, py);
            }
        }
    EXPECT_NEAR(left, 102, 4);
    EXPECT_NEAR(right, 100 + width, 6);
    EXPECT_GE(bottom, 100);
    EXPECT_LE(top, 140);
    EXPECT_GE(top - bottom, 18);

    // An empty main font leaves the frame untouched.
    Font loaded = font_main;
    font_main = Font{};
    glClear(GL_COLOR_BUFFER_BIT);
    glPushMatrix();
    glScalef(40, 40, 1);
    font_draw_text_white("nothing");
    glPopMatrix();
    std::vector<unsigned char> blank = offscreen_frame_read(&frame);
    offscreen_frame_end(&frame);
    int differing = 0;
    for (size_t i = 0; i < blank.size(); i++) differing += blank[i] != blank[i % 3];
    EXPECT_EQ(differing, 0);
    font_main = loaded;
    font_free(&font_main);
    font_free(&font_digits);
    font_free(&font_digits_condensed);
    font_main = saved;
}

namespace {

// A number plate's texture keeps its digits on every level down to 8 x 8: the
// plate inside its cleared border passes the riders' alpha test (0.75) whole,
// and dark digits stand on a light plate, so the number does not vanish or
// wash out a few feet away.
TEST_F(GeneratedFonts, NumberPlateLevelsKeepTheDigitsThroughTheAlphaTest) {
    use_staged_data();
    fonts_init();
    GLuint texture = texture_create_text("83", 128, 128);
    ASSERT_NE(texture, 0u);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    for (int level = 0, side = 128; side >= 8; level++, side /= 2) {
        SCOPED_TRACE(side);
        std::vector<unsigned char> rgba(size_t(side) * side * 4);
        glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        size_t passing = 0;
        int darkest = 255, lightest = 0;
        for (int y = 1; y < side - 1; y++)
            for (int x = 1; x < side - 1; x++) {
                const unsigned char *p = &rgba[(size_t(y) * side + x) * 4];
                passing += p[3] > 191;
                int grey = (p[0] + p[1] + p[2]) / 3;
                darkest = std::min(darkest, grey), lightest = std::max(lightest, grey);
            }
        EXPECT_EQ(passing, size_t(side - 2) * (side - 2));
        EXPECT_GE(lightest, 230);
        EXPECT_LE(darkest, side >= 32 ? 40 : 140) << "the digits are drawn";
    }
    float bias = 0;
    glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_LOD_BIAS, &bias);
    EXPECT_LT(bias, 0) << "plates sample a sharper level than the screen asks";
    glDeleteTextures(1, &texture);
}

}  // namespace

namespace {

// What fonts_init leaves: every font's cells and advances, the digit fonts'
// images and the main font's texture as the driver holds it, and what was said.
struct FontsState {
    std::vector<float> cells;
    std::vector<unsigned char> digit_images, texture;
    std::vector<std::string> said;
};

FontsState fonts_state() {
    FontsState s;
    for (const Font *f : {&font_main, &font_digits, &font_digits_condensed}) {
        s.cells.push_back(float(f->width));
        s.cells.push_back(float(f->height));
        s.cells.insert(s.cells.end(), &f->boxes[0][0], &f->boxes[0][0] + 256 * 4);
        s.cells.insert(s.cells.end(), f->advances, f->advances + 256);
        if (f != &font_main && f->image)
            s.digit_images.insert(s.digit_images.end(), f->image, f->image + image_mip_chain_bytes(f->width, f->height, 4));
    }
    EXPECT_EQ(font_main.image, nullptr);
    if (font_main.texture) {
        glBindTexture(GL_TEXTURE_2D, font_main.texture);
        s.texture.resize(size_t(font_main.width) * size_t(font_main.height) * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, s.texture.data());
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    for (const auto &line : message_ring.lines) s.said.push_back(line);
    return s;
}

void expect_same_fonts(const FontsState &a, const FontsState &b) {
    EXPECT_TRUE(a.cells == b.cells);
    EXPECT_TRUE(a.digit_images == b.digit_images);
    EXPECT_TRUE(a.texture == b.texture);
    EXPECT_TRUE(a.said == b.said);
}

}  // namespace

TEST_F(GeneratedFonts, FontsCutAheadAreTheFontsCutHere) {
    // The shipped pictures, then damaged ones in the home folder (the main
    // font's cut short, a digit font's not a picture).
    std::string png(reinterpret_cast<const char *>("\x89PNG\r\n\x1a\n"), 8);
    for (bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "damaged" : "shipped");
        use_staged_data();
        if (damaged) {
            std::string home = std::string(getenv("XDG_DATA_HOME")) + "/Kestrune/";
            ASSERT_TRUE(test_write_file(home + "font.png", png + std::string("\0\0\0\rIHDR\0\0\1", 12)));
            ASSERT_TRUE(test_write_file(home + "numbers.png", "not a picture at all"));
            datafile_reset();
        }
        memset(&message_ring, 0, sizeof message_ring);
        fonts_init();
        FontsState here = fonts_state();
        EXPECT_EQ(here.texture.empty(), damaged);
        font_free(&font_main);

        memset(&message_ring, 0, sizeof message_ring);
        fonts_ahead_start();
        fonts_init();
        expect_same_fonts(here, fonts_state());
        font_free(&font_main);
    }
    use_staged_data();
}
