/*
 * Menu widgets are drawn into an offscreen frame at several window shapes, and the pixels read
 * back are compared with the rectangles the widgets store for the mouse. A drawing runs in a fixed
 * order: offscreen_frame_begin, project for the view globals and matrices, a ui_begin call that
 * yields origin and scale, ui_translate and the widget calls, ui_end, and only then the read.
 * Drawing writes each widget's rectangle, so hit tests and slider clicks come after it. The last
 * test draws the same scenes through two fill paths and demands equal bytes.
 */
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/datafile.h"
#include "engine/font.h"
#include "engine/overlay.h"
#include "engine/shared_state.h"
#include "support/gl_fixture.h"
#include "support/offscreen_frame.h"
#include "support/test_env.h"

namespace {

const uint32_t key_left = 0x114B, key_right = 0x114D, key_mouse = 0x2000;

// The world view's projection for a window of that size (a 90 degree 4:3
// field), which the overlay frames are fitted into.
void project(int width, int height) {
    view_width = width;
    view_height = height;
    // The tangent of 45 degrees, half of the 90 degree field.
    const float t = 1.0f;
    // A window wider than 4:3 keeps the height and gains width: 1280 x 720 gives half height 0.75
    // and half width 1.333. Otherwise the width is kept and the height grows: 1280 x 1024 gives 1
    // and 0.8. 640 x 480 is not above the limit and takes the second branch with 1 and 0.75.
    if (float(width) / height > 4.0f / 3) {
        view_tan_half_height = t * 0.75f;
        view_tan_half_width = float(width) / height * view_tan_half_height;
    } else {
        view_tan_half_width = t;
        view_tan_half_height = float(height) / width * t;
    }
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // glFrustum wants the extents on the near plane, so the tangents are multiplied by the near
    // distance, 0.25.
    glFrustum(-0.25 * view_tan_half_width, 0.25 * view_tan_half_width, -0.25 * view_tan_half_height,
              0.25 * view_tan_half_height, 0.25, 5000);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

// Window-pixel box (top-left origin) of the pixels that differ from the clear colour.
struct Box {
    // Starts inside out, so the first pixel found sets all four sides and a box that met none
    // stays empty. Both ends are inclusive: a width is x1 - x0 + 1.
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
    bool empty() const { return x1 < x0; }
};
Box inked(const std::vector<unsigned char> &rgb, int width, int height, const unsigned char clear[3]) {
    Box b;
    for (int row = 0; row < height; row++)
        for (int x = 0; x < width; x++) {
            // Rows are tightly packed, three bytes to a pixel and without padding.
            const unsigned char *p = &rgb[(size_t(row) * width + x) * 3];
            // The channel differences are summed, and a sum under 12 counts as background, so
            // slight rounding of the clear colour or a very faint edge is not taken for ink.
            if (std::abs(p[0] - clear[0]) + std::abs(p[1] - clear[1]) + std::abs(p[2] - clear[2]) < 12) continue;
            // GL hands back the bottom row first, while window coordinates start at the top: in a
            // 480 pixel window row 0 becomes y 479.
            int y = height - 1 - row;
            b.x0 = std::min(b.x0, x), b.x1 = std::max(b.x1, x);
            b.y0 = std::min(b.y0, y), b.y1 = std::max(b.y1, y);
        }
    return b;
}

// Gives the tests a GL context, known menu key bindings and a loaded font. The bindings are
// renewed for each test, while the font is global and is built only when there is none yet.
class Overlay : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        // Bindings left by other code in the same process are cleared first, so only the three set
        // below can match a key.
        for (uint32_t &k : menu_keys) k = 0;
        menu_keys[menu_key_left] = key_left;
        menu_keys[menu_key_right] = key_right;
        menu_keys[menu_key_cursor_left] = key_mouse;
        if (!font_main.texture) {
            std::string xdg = test_make_dir("xdg");
            setenv("XDG_DATA_HOME", xdg.c_str(), 1);
            // Both paths and the reset have to come before fonts_init, which would otherwise look
            // for its data in the directories of an earlier test.
            setenv("KS_HOME", (std::string(test_stage_dir()) + "/").c_str(), 1);
            datafile_reset();
            fonts_init();
        }
        // A fatal failure in SetUp keeps gtest from running the test body, so no test draws
        // without a font.
        ASSERT_NE(font_main.texture, 0u);
    }
    void TearDown() override {
        for (uint32_t &k : menu_keys) k = 0;
    }
    // Must equal the glClearColor of the tests that call inked: 128 / 255 reads back as 128 in an
    // 8-bit channel.
    const unsigned char clear[3] = {128, 128, 128};
};

struct WindowSize {
    int width, height;
    const char *name;
};
// One shape at 4:3, one wider and one narrower, so both branches of project and of the fitting are
// used.
const WindowSize sizes[] = {{640, 480, "4x3"}, {1280, 720, "16x9"}, {1280, 1024, "5x4"}};

}  // namespace

TEST_F(Overlay, VirtualScreenIsFittedAndCentred) {
    for (const WindowSize &s : sizes) {
        SCOPED_TRACE(s.name);
        project(s.width, s.height);
        float origin[2], scale[2];
        // Asks for a screen 30 units high, which at 4:3 is 40 wide. Only the returned origin and
        // scale are of interest, so the frame is ended at once with nothing drawn.
        ui_begin_screen_4x3(30, 0, 0, origin, scale);
        ui_end();
        const float tw = view_tan_half_width, th = view_tan_half_height;
        if (tw / th > 4.0f / 3) {
            // The spare width is split between the two sides and turned into units. For 1280 x 720
            // it is (1.333 - 1) * 30 / 1.5 = 6.667 units at 24 pixels each, so the middle is
            // (6.667 + 20) * 24 = 640.
            EXPECT_NEAR(origin[0], (tw - th * 4 / 3) * 30 / (2 * th), 1e-4);
            EXPECT_NEAR(origin[1], 0, 1e-6);
            EXPECT_NEAR(scale[0], s.height / 30.0, 1e-4);
        } else {
            EXPECT_NEAR(origin[0], 0, 1e-6);
            EXPECT_NEAR(scale[0], s.width / 40.0, 1e-4);
        }
        // Units run upwards and window pixels downwards, hence the opposite sign with the same
        // size.
        EXPECT_FLOAT_EQ(scale[1], -scale[0]);
        // The 4:3 screen's centre is the window's centre.
        EXPECT_NEAR((origin[0] + 20) * scale[0], s.width / 2.0, 0.5);
        // Half of 30 units below the top is -15. In the 1280 x 1024 window a unit is 32 pixels, so
        // the centre at 512 needs an origin y of -1, the spare height above the screen.
        EXPECT_NEAR((origin[1] - 15) * scale[1], s.height / 2.0, 0.5);
    }
}

// Each widget drawn at a place in the 4:3 screen stores the window rectangle
// that its pixels cover, so the mouse hits what the player sees, at any
// window shape.
TEST_F(Overlay, DrawnWidgetsStoreTheRectangleTheyCover) {
    static const char *const options[] = {"Easy", "Hard"};
    for (const WindowSize &s : sizes) {
        SCOPED_TRACE(s.name);
        OffscreenFrame frame;
        ASSERT_TRUE(offscreen_frame_begin(&frame, s.width, s.height));
        project(s.width, s.height);
        UiButton button{"Start", {}};
        UiChoice choice{"Level", options, 2, 1, {}};
        UiSlider slider{"Volume", 0, 50, 5, 0, 100, {}, 0, 0};
        // The rect pointer serves twice: it is where the drawing stores its result, and its
        // address tells which of the three widgets an entry stands for.
        struct Placed {
            const char *name;
            const UiRect *rect;
            float x, y, width;
        };
        const Placed placed[] = {{"button", &button.rect, 3, -4, 8},
                                 {"choice", &choice.rect, 14, -12, 20},
                                 {"slider", &slider.rect, 2, -25, 30}};
        const float border = ui_border_width;
        for (const Placed &p : placed) {
            SCOPED_TRACE(p.name);
            glClearColor(128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 1);
            glClear(GL_COLOR_BUFFER_BIT);
            float origin[2], scale[2];
            ui_begin_screen_4x3(30, 0, 0, origin, scale);
            // Moves the origin in units from the screen's top left corner. Going down is negative,
            // so the slider at -25 is near the bottom of the 30 units.
            ui_translate(origin, p.x, p.y);
            if (p.rect == &button.rect) ui_draw_button(&button, 1, origin, scale, p.width, 0.5f);
            if (p.rect == &choice.rect) ui_draw_choice(&choice, 1, origin, scale, p.width, 0, 0.5f);
            if (p.rect == &slider.rect) ui_draw_slider(&slider, 1, origin, scale, p.width, 0, 0.4f);
            ui_end();
            Box box = inked(offscreen_frame_read(&frame), s.width, s.height, clear);
            // An empty box would still hold its inside-out starting values, and the comparisons
            // below would fail without saying why.
            ASSERT_FALSE(box.empty());
            // The pixels reach the border band around the stored rectangle.
            const float band = border * scale[0];
            EXPECT_NEAR(box.x0, p.rect->x0 - band, 2.5);
            EXPECT_NEAR(box.x1, p.rect->x1 + band, 2.5);
            EXPECT_NEAR(box.y0, p.rect->y0 - band, 2.5);
            EXPECT_NEAR(box.y1, p.rect->y1 + band, 2.5);

            // Hit tests at the rectangle's middle, just inside and on its edges.
            const UiRect r = *p.rect;
            // The position in this null-ended list is the number ui_widget_under_mouse returns, so
            // index below has to follow the same order.
            const UiRect *list[] = {&button.rect, &choice.rect, &slider.rect, nullptr};
            int index = int(p.rect == &button.rect ? 0 : p.rect == &choice.rect ? 1 : 2);
            struct Hit {
                int x, y, expect;
            };
            // Points on the left and bottom edges expect -1, while one pixel inside expects a hit:
            // the edges themselves do not belong to the widget.
            const Hit hits[] = {{(r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2, index},
                                {r.x0 + 1, r.y0 + 1, index},
                                {r.x1 - 1, r.y1 - 1, index},
                                {r.x0, (r.y0 + r.y1) / 2, -1},
                                {(r.x0 + r.x1) / 2, r.y1, -1},
                                {r.x1 + 3, r.y0 - 3, -1}};
            // Widgets from earlier rounds still hold their rectangles and could answer in place of
            // this one. A rectangle of -1 throughout has no inside, so it cannot be hit. The cast
            // is allowed because the widgets themselves are not const.
            for (const UiRect *other : list)
                if (other && other != p.rect) *const_cast<UiRect *>(other) = UiRect{-1, -1, -1, -1};
            for (const Hit &h : hits) {
                pointer_x = h.x, pointer_y = h.y;
                EXPECT_EQ(ui_widget_under_mouse(list), h.expect) << h.x << "," << h.y;
            }
        }
        // A click on the drawn slider's track sets the value where it lands.
        pointer_y = (slider.rect.y0 + slider.rect.y1) / 2;
        // A point 31 percent along a track of 0 to 100 is about 31, which the step of 5 turns into
        // 30. The value was 50 before, so the click must have changed it.
        pointer_x = slider.track_left + int(0.31 * (slider.track_right - slider.track_left));
        ui_slider_key(&slider, key_mouse);
        EXPECT_DOUBLE_EQ(slider.value, 30);
        // The label takes the left of the rectangle, so the track starts inside it and runs to the
        // right edge.
        EXPECT_GT(slider.track_left, slider.rect.x0);
        EXPECT_EQ(slider.track_right, slider.rect.x1);
        offscreen_frame_end(&frame);
    }
}

TEST_F(Overlay, LineFramesHoldTheirLinesFromTheTop) {
    for (const WindowSize &s : sizes) {
        SCOPED_TRACE(s.name);
        OffscreenFrame frame;
        ASSERT_TRUE(offscreen_frame_begin(&frame, s.width, s.height));
        project(s.width, s.height);
        glClearColor(128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        // With 25 lines to the window height a unit is height / 25 pixels, 28.8 in a 720 pixel
        // window. No 4:3 fitting takes place, so x starts at the window's left edge.
        ui_begin_lines(25);
        // The first line spans y 0 to 1 and later ones go down from there, so three lines reach
        // from 1 to -2.
        ui_fill_rect(1, 1, 1, 1, 0, -2, 3, 1);  // the first three lines, three units wide
        ui_end();
        Box box = inked(offscreen_frame_read(&frame), s.width, s.height, clear);
        const double line = s.height / 25.0;
        EXPECT_NEAR(box.x0, 0, 1);
        EXPECT_NEAR(box.y0, 0, 1);
        // The box holds the last covered pixel, so one is added to get the edge: 3 * 28.8 = 86.4
        // in the 720 pixel window.
        EXPECT_NEAR(box.x1 + 1, 3 * line, 1.5);
        EXPECT_NEAR(box.y1 + 1, 3 * line, 1.5);
        offscreen_frame_end(&frame);
    }
}

// Every widget in its states, for a look: a menu-like board at 1280 x 720.
namespace {

// The gallery's widgets over a plain background, read back; entry is the text
// entry drawn.
std::vector<unsigned char> draw_gallery(OffscreenFrame *frame, UiTextEntry *entry) {
    static const char *const no_yes[] = {"No", "Yes"};
    project(1280, 720);
    glClearColor(0.18f, 0.3f, 0.42f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    float origin[2], scale[2];
    ui_begin_screen_4x3(30, 0, 0, origin, scale);
    // Moves add up in origin, so each one below is relative to the widget before it. After the
    // second button, -17 undoes the step to the right and returns to the left margin.
    ui_translate(origin, 4, -2);
    UiButton title{"Graphics/Sound Setup", {}};
    ui_draw_label(&title, origin, scale, 32, 0.5f, ui_colour_pairs[5].text, ui_colour_pairs[5].background);
    UiButton buttons[] = {{"Back", {}}, {"Apply", {}}};
    ui_translate(origin, 0, -2);
    // The second argument differs between the two buttons, as it does for the choices and sliders
    // below, so the picture shows both looks of each kind.
    ui_draw_button(&buttons[0], 0, origin, scale, 15, 0.5f);
    ui_translate(origin, 17, 0);
    ui_draw_button(&buttons[1], 1, origin, scale, 15, 0.5f);
    ui_translate(origin, -17, -2);
    UiChoice choices[] = {{"Lean Indicator", no_yes, 2, 1, {}}, {"Shadows", no_yes, 2, 0, {}}};
    ui_draw_choice(&choices[0], 0, origin, scale, 32, 0, 0.5f);
    ui_translate(origin, 0, -1.5f);
    ui_draw_choice(&choices[1], 1, origin, scale, 32, 0, 0.5f);
    UiSlider sliders[] = {{"Volume", 0, 7, 1, 0, 10, {}, 0, 0}, {"Field of View", 0, 75, 1, 40, 120, {}, 0, 0}};
    ui_translate(origin, 0, -1.5f);
    ui_draw_slider(&sliders[0], 0, origin, scale, 32, 0, 0.5f);
    ui_translate(origin, 0, -1.5f);
    ui_draw_slider(&sliders[1], 1, origin, scale, 32, 0, 0.5f);
    ui_translate(origin, 0, -1.5f);
    // The entry belongs to the caller, who can read its rectangle and keep its cursor state after
    // the drawing.
    ui_draw_text_entry(entry, 1, origin, scale, 32, 0, 0.5f);
    ui_translate(origin, 0, -2);
    const char *rows[] = {"rabbithill", "second track", "third track", "fourth track"};
    for (int i = 0; i < 4; i++) {
        UiButton row{rows[i], {}};
        // The third row alone is drawn as selected; the row number goes in last.
        ui_draw_list_row(&row, i == 2, origin, scale, 32, 0, i);
        ui_translate(origin, 0, -1.25f);
    }
    ui_end();
    return offscreen_frame_read(frame);
}

int bytes_differing(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b) {
    // Different sizes give -1, which cannot be mistaken for the 0 of equal images.
    if (a.size() != b.size()) return -1;
    int n = 0;
    for (size_t i = 0; i < a.size(); i++) n += a[i] != b[i];
    return n;
}

}  // namespace

TEST_F(Overlay, WidgetGallery) {
    // Room for the 16 characters given as the entry's limit and the closing zero.
    char name[17] = "Rider";
    UiTextEntry entry{"Name", 16, name, 3, 1, {}};
    OffscreenFrame frame;
    ASSERT_TRUE(offscreen_frame_begin(&frame, 1280, 720));
    std::vector<unsigned char> rgb = draw_gallery(&frame, &entry);
    // The pixels are already in rgb, so the frame can go before the picture is written.
    offscreen_frame_end(&frame);
    EXPECT_FALSE(artefact_write_png("widgets_1280x720.png", rgb, 1280, 720).empty());
    // The text entry's cursor sits under the fourth character.
    EXPECT_GT(entry.rect.x1, entry.rect.x0);
}

// Fills go through the font's white block so that the GL driver draws them
// with what it built for the text; the pixels must be those of the plain
// untextured fill, for every colour the menus use, translucent or not, over
// every shade below (a blend of constant colour is exact only if the
// texel is).
TEST_F(Overlay, FillsThroughTheFontAreThePlainFills) {
    // Without the white block both runs would use the plain fill, and their equality would prove
    // nothing.
    ASSERT_TRUE(font_main.has_solid);
    OffscreenFrame frame;
    ASSERT_TRUE(offscreen_frame_begin(&frame, 256, 64));
    // Sets viewport, matrices, clear colour and background anew on each call, so the two runs
    // differ in has_solid alone.
    auto fills = [&]() {
        glViewport(0, 0, 256, 64);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        // One unit is one pixel, with y counted from the bottom, so fills with whole coordinates
        // cover whole pixels.
        glOrtho(0, 256, 0, 64, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glClearColor(0.3f, 0.5f, 0.7f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_TEXTURE_2D);
        glDisable(GL_BLEND);
        // Every 8-bit shade below, one per column, in three tints by row.
        glBegin(GL_QUADS);
        for (int x = 0; x < 256; x++) {
            for (int band = 0; band < 3; band++) {
                float v = x / 255.0f, y0 = band * 8.0f, y1 = y0 + 8;
                // The bands are grey, green running against the others, and blue held at half, so
                // the channels below a fill do not always carry the same value.
                glColor4f(v, band == 1 ? 1 - v : v, band == 2 ? 0.5f : v, 1);
                glVertex2f(float(x), y0);
                glVertex2f(x + 1.0f, y0);
                glVertex2f(x + 1.0f, y1);
                glVertex2f(float(x), y1);
            }
        }
        glEnd();
        for (int i = 0; i < ui_colour_pair_count; i++)
            for (int k = 0; k < 2; k++) {
                const float *c = k ? ui_colour_pairs[i].text : ui_colour_pairs[i].background;
                // Pair i takes 28 columns, 14 for the background colour and 14 for the text
                // colour. For i = 2 the background covers x 56 to 70 and y 20 to 60, the text x 70
                // to 84 and y 0 to 40.
                float x0 = float(i * 28 + k * 14), y0 = k ? 0.0f : 20.0f;
                ui_fill_rect(c[0], c[1], c[2], c[3], x0, y0, x0 + 14, y0 + 40);
            }
        const float more[][4] = {{0, 0, 0, 1}, {0, 0, 0, 0.5f}, {0.2f, 0.2f, 0.2f, 0.5f}, {1, 1, 1, 0.25f},
                                 {0, 0.5f, 1, 0.5f}, {0, 0, 0, 0.75f}, {0.5f, 0.5f, 0.5f, 1}};
        // Strips one pixel high across the full width, from y 50 to 57, which also pass over the
        // upper parts of the background blocks drawn just before. The 7 is the number of rows in
        // more.
        for (int i = 0; i < 7; i++) ui_fill_rect(more[i][0], more[i][1], more[i][2], more[i][3], 0, 50 + i, 256, 51 + i);
        return offscreen_frame_read(&frame);
    };
    std::vector<unsigned char> through = fills();
    // Sends the fills down the untextured path. It is set back straight after the run, as the font
    // is shared with the other tests.
    font_main.has_solid = false;
    std::vector<unsigned char> plain = fills();
    font_main.has_solid = true;
    EXPECT_EQ(bytes_differing(through, plain), 0);

    char name[17] = "Rider";
    UiTextEntry entry{"Name", 16, name, 3, 1, {}};
    // The small frame is ended before one of another size is begun in the same variable.
    offscreen_frame_end(&frame);
    ASSERT_TRUE(offscreen_frame_begin(&frame, 1280, 720));
    // The gallery mixes fills with text, as a menu does, which the bare fills above do not. The
    // same entry serves both runs, so its text and cursor cannot account for a difference.
    through = draw_gallery(&frame, &entry);
    font_main.has_solid = false;
    plain = draw_gallery(&frame, &entry);
    font_main.has_solid = true;
    offscreen_frame_end(&frame);
    EXPECT_EQ(bytes_differing(through, plain), 0);
}
