#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core.h"
#include "engine/datafile.h"
#include "engine/font.h"
#include "engine/gl_caps.h"
#include "engine/shared_state.h"
#include "engine/texture.h"
#include "game/bindings.h"
#include "game/console.h"
#include "game/main_loop.h"
#include "game/menu.h"
#include "game/program.h"
#include "game/series.h"
#include "game/settings.h"
#include "net/client.h"
#include "support/gl_fixture.h"
#include "support/offscreen_frame.h"
#include "support/test_env.h"
#include "world/view.h"

namespace {

const int frame_w = 1280, frame_h = 720;

const char *track_names[25] = {"Rabbit Hill", "Dune Run", "Quarry", "T3",  "T4",  "T5",  "T6",  "T7",  "T8",
                               "T9",          "T10",      "T11",    "T12", "T13", "T14", "T15", "T16", "T17",
                               "T18",         "T19",      "T20",    "T21", "T22", "T23", "T24"};

// The world view's projection for the frame (a 90 degree field of a 4:3
// picture, as the game sets it).
void project() {
    view_width = frame_w;
    view_height = frame_h;
    view_tan_half_height = 0.75f;
    view_tan_half_width = float(frame_w) / frame_h * view_tan_half_height;
    glViewport(0, 0, frame_w, frame_h);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-0.25 * view_tan_half_width, 0.25 * view_tan_half_width, -0.25 * view_tan_half_height,
              0.25 * view_tan_half_height, 0.25, 5000);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

class MenuDrawing : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        if (!window) return;
        static bool fonts_loaded = false;
        if (!fonts_loaded) {
            std::string xdg = test_make_dir("menu_draw_xdg");
            setenv("XDG_DATA_HOME", xdg.c_str(), 1);
            setenv("KS_HOME", (std::string(test_stage_dir()) + "/").c_str(), 1);
            datafile_reset();
            fonts_init();
            fonts_loaded = true;
        }
        ASSERT_NE(font_main.texture, 0u) << "the staged data has no main font";
        settings_reset();
        bindings_reset();
        track_choice.options = track_names;
        track_choice.option_count = 25;
        track_choice.index = 0;
        gl_info_strings[0] = "Test Vendor";
        gl_info_strings[1] = "Test Renderer";
        gl_info_strings[2] = "2.1 Test";
        clock_now = 20;
        menu_focus = 0;
        capture_binding = nullptr;
        memset(&message_ring, 0, sizeof message_ring);
        ASSERT_TRUE(offscreen_frame_begin(&frame, frame_w, frame_h));
    }
    void TearDown() override {
        if (frame.framebuffer) offscreen_frame_end(&frame);
        series_list = nullptr;
        series_count = 0;
    }
    // Draws a screen over a plain scene and keeps the picture as an artefact;
    // the pixels are RGB rows from the bottom up.
    std::vector<unsigned char> draw(MenuScreen screen, const char *name) {
        project();
        glClearColor(0.25f, 0.45f, 0.3f, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        menu_screen = screen;
        menu_draw_current();
        std::vector<unsigned char> rgb = offscreen_frame_read(&frame);
        EXPECT_FALSE(artefact_write_png(name, rgb, frame_w, frame_h).empty());
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        return rgb;
    }
    // A pixel in window coordinates (top-left origin).
    static const unsigned char *pixel(const std::vector<unsigned char> &rgb, int x, int y) {
        return &rgb[(size_t(frame_h - 1 - y) * frame_w + x) * 3];
    }
    static bool inside(const UiRect &r) {
        return r.x0 >= 0 && r.y0 >= 0 && r.x1 <= frame_w && r.y1 <= frame_h && r.x0 < r.x1 && r.y0 < r.y1;
    }
    static bool cleared(const UiRect &r) { return r.x0 == -1 && r.y0 == -1 && r.x1 == -1 && r.y1 == -1; }
    // The brightest grey along the middle row of a rectangle, inside its border.
    static int brightest(const std::vector<unsigned char> &rgb, const UiRect &r) {
        int best = 0, y = (r.y0 + r.y1) / 2;
        for (int x = r.x0 + 2; x < r.x1 - 2; x++) {
            const unsigned char *p = pixel(rgb, x, y);
            int grey = (p[0] + p[1] + p[2]) / 3;
            if (grey > best) best = grey;
        }
        return best;
    }
    OffscreenFrame frame;
};

// The nine buttons of the main menu go down one column in focus order, the
// focused one is highlighted, and the pointer finds each row where it is drawn.
TEST_F(MenuDrawing, MainMenuRowsAreAColumnInFocusOrder) {
    menu_focus = 2;
    std::vector<unsigned char> rgb = draw(menu_main, "menu_00_main.png");
    for (int i = 0; i < 9; i++) {
        SCOPED_TRACE(i);
        const UiRect &r = menu_main_buttons[i].rect;
        ASSERT_TRUE(inside(r));
        if (i) {
            EXPECT_GE(r.y0, menu_main_buttons[i - 1].rect.y1);
        }
        pointer_x = (r.x0 + r.x1) / 2;
        pointer_y = (r.y0 + r.y1) / 2;
        EXPECT_EQ(ui_widget_under_mouse(menu_hit_lists[menu_main]), i);
    }
    // The highlighted cell is light grey, its neighbours dark.
    EXPECT_GT(brightest(rgb, menu_main_buttons[2].rect), 180);
    // A cell that is not focused is dark where its text leaves it blank.
    const UiRect &other = menu_main_buttons[4].rect;
    EXPECT_LT(pixel(rgb, other.x0 + 4, (other.y0 + other.y1) / 2)[0], 160);
}

// The disclaimer lines are shown in the first seconds and gone after ten.
TEST_F(MenuDrawing, DisclaimerFadesOutInTheTenthSecond) {
    auto ink_at_bottom = [&](const std::vector<unsigned char> &rgb) {
        int count = 0;
        for (int y = frame_h * 36 / 40; y < frame_h * 39 / 40; y++)
            for (int x = 0; x < frame_w * 2 / 3; x++)
                if (pixel(rgb, x, y)[0] > 200) count++;
        return count;
    };
    clock_now = 2;
    int early = ink_at_bottom(draw(menu_main, "menu_00_main_disclaimer.png"));
    clock_now = 11;
    int late = ink_at_bottom(draw(menu_main, "menu_00_main_after_ten_seconds.png"));
    EXPECT_GT(early, 200);
    EXPECT_EQ(late, 0);
}

// Every screen draws its rows inside the frame; rows left out are cleared.
TEST_F(MenuDrawing, EveryScreenDrawsItsRowsInsideTheFrame) {
    struct Shot {
        MenuScreen screen;
        const char *name;
    };
    static SeriesEvent events[2] = {};
    static SeriesDef cup = {};
    cup.title = "Summer Cup";
    cup.event_count = 2;
    cup.events = events;
    cup.robot_count = 3;
    for (int i = 0; i < 3; i++) cup.race_numbers[i] = 12 + i;
    events[0].name = "Opening Moto";
    events[0].round_points[0] = 25;
    events[1].name = "Second Moto";
    events[1].round_points[0] = 25;
    series_list = &cup;
    series_count = 1;
    series_selected = 0;
    menu_series_first_page();
    const char *demo_paths[3] = {"demos/default.ksdemo", "demos/fast.ksdemo", "demos/slow.ksdemo"};
    const char *demo_names[3] = {"default", "fast", "slow"};
    demo_list_paths = demo_paths;
    demo_list_names = demo_names;
    demo_list_count = 3;
    menu_playback_first_page();
    const Shot shots[] = {
        {menu_new_race, "menu_01_new_race.png"},
        {menu_playback_race, "menu_03_playback_race.png"},
        {menu_series_list, "menu_04_points_series.png"},
        {menu_series_event, "menu_05_series_standings.png"},
        {menu_time_trial, "menu_06_time_trial.png"},
        {menu_bike_setup, "menu_07_bike_setup.png"},
        {menu_suspension, "menu_08_suspension_and_gearing.png"},
        {menu_stability, "menu_09_advanced_stability_setup.png"},
        {menu_controls, "menu_10_customize_controls.png"},
        {menu_graphics_sound, "menu_11_graphics_sound_setup.png"},
        {menu_multiplayer, "menu_12_multiplayer.png"},
    };
    for (const Shot &shot : shots) {
        SCOPED_TRACE(shot.name);
        menu_focus = 1;
        draw(shot.screen, shot.name);
        int count = 0;
        const MenuRow *rows = menu_rows(shot.screen, &count);
        for (int i = 0; i < count; i++) {
            const UiRect &r = *menu_row_rect(rows[i]);
            if (cleared(r)) continue;
            EXPECT_TRUE(inside(r)) << "row " << i << ": " << r.x0 << "," << r.y0 << " " << r.x1 << "," << r.y1;
        }
    }
    // A single page of series: neither page button can be clicked.
    draw(menu_series_list, "menu_04_points_series.png");
    EXPECT_TRUE(cleared(menu_prev_page_button.rect));
    EXPECT_TRUE(cleared(menu_next_page_button.rect));
    demo_list_paths = demo_list_names = nullptr;
    demo_list_count = 0;
}

// The screens' fills are drawn through the font's white block, so that the
// GL driver draws them with what it built for the text: the pictures are
// those of the same fills drawn untextured.
TEST_F(MenuDrawing, FillsThroughTheFontAreThePlainFills) {
    ASSERT_TRUE(font_main.has_solid);
    const MenuScreen screens[] = {menu_main,       menu_new_race,       menu_time_trial,  menu_bike_setup,
                                  menu_suspension, menu_graphics_sound, menu_multiplayer, menu_quit_confirm};
    for (MenuScreen screen : screens) {
        SCOPED_TRACE(int(screen));
        menu_focus = 2;
        std::vector<unsigned char> through = draw(screen, "menu_fills_through_the_font.png");
        font_main.has_solid = false;
        std::vector<unsigned char> plain = draw(screen, "menu_fills_plain.png");
        font_main.has_solid = true;
        ASSERT_EQ(through.size(), plain.size());
        int differing = 0;
        for (size_t i = 0; i < through.size(); i++) differing += through[i] != plain[i];
        EXPECT_EQ(differing, 0);
    }
}

TEST_F(MenuDrawing, ChooserDrawsOnlyTheFilledRowsOfItsPage) {
    menu_screen = menu_new_race;
    list_chooser_open(&track_choice, "Choose Track");
    draw(menu_list_chooser, "menu_02_list_chooser.png");
    for (int i = 0; i < menu_page_rows; i++) EXPECT_TRUE(inside(list_chooser_entries[i].rect)) << i;
    list_chooser_page = 1;
    for (int i = 0; i < menu_page_rows; i++) {
        int at = 20 + i;
        list_chooser_entries[i].label = at < 25 ? track_names[at] : nullptr;
    }
    draw(menu_list_chooser, "menu_02_list_chooser_last_page.png");
    for (int i = 0; i < menu_page_rows; i++)
        EXPECT_EQ(cleared(list_chooser_entries[i].rect), i >= 5) << i;
    EXPECT_TRUE(inside(menu_next_page_button.rect));
}

TEST_F(MenuDrawing, BindingRowsShowTheCaptureAndTheConsoleHasNoBackdrop) {
    control_bindings[binding_clutch].key_name = nullptr;
    control_bindings[binding_clutch].device_name = nullptr;
    capture_binding = &control_bindings[binding_throttle];
    menu_focus = 1;
    std::vector<unsigned char> rgb = draw(menu_controls, "menu_10_customize_controls_capture.png");
    capture_binding = nullptr;
    EXPECT_TRUE(inside(control_bindings[binding_screenshot].rect));
    EXPECT_GT(brightest(rgb, control_bindings[binding_throttle].rect), 180);

    for (int i = 0; i < 60; i++) console_messagef("message line %d", i);
    ui_text_set_from_string(&console_entry, "/fov 90");
    console_entry.cursor = 7;
    menu_focus = 0;
    std::vector<unsigned char> console = draw(menu_console, "menu_15_console.png");
    std::vector<unsigned char> backdrop = draw(menu_quit_confirm, "menu_17_quit_confirmation.png");
    // The console darkens the scene to a quarter; the backdrop only halves it
    // towards grey.
    const unsigned char *dark = pixel(console, frame_w - 5, 5), *grey = pixel(backdrop, frame_w - 5, 5);
    EXPECT_LT(dark[1], 40);
    EXPECT_GT(grey[1], 60);
    EXPECT_TRUE(inside(console_entry.rect));
    // Scrolled back past the ring's start, the lines wrap round to its end.
    console_scroll = 900;
    draw(menu_console, "menu_15_console_scrolled.png");
    console_reset();
}

// Over the loading view, where the title picture shows, the quit screen's
// heading stands clear of the picture's own lettering: the main loop's path,
// the view and then the menu, with the staged title picture.
TEST_F(MenuDrawing, QuitHeadingStandsClearOfTheTitlePicturesLettering) {
    unsigned saved_title = title_texture;
    int saved_view = view_mode;
    title_texture = texture_load("!@title.ppm");
    ASSERT_NE(title_texture, 0u);
    view_mode = view_loading;
    view_set_projection(frame_w, frame_h);
    menu_screen = menu_none;
    main_loop_draw_view();
    std::vector<unsigned char> title = offscreen_frame_read(&frame);
    view_set_projection(frame_w, frame_h);
    main_loop_draw_view();
    menu_screen = menu_quit_confirm;
    menu_draw_current();
    std::vector<unsigned char> quit = offscreen_frame_read(&frame);
    EXPECT_FALSE(artefact_write_png("menu_17_quit_over_the_title.png", quit, frame_w, frame_h).empty());
    title_texture = saved_title;
    view_mode = saved_view;
    // Rows (from the top) with a pixel of the picture's light lettering, and
    // rows of the quit screen's pure white text; the heading is its first run.
    auto rows_with = [&](const std::vector<unsigned char> &rgb, int low) {
        std::vector<bool> rows(frame_h, false);
        for (int y = 0; y < frame_h; y++)
            for (int x = frame_w / 4; x < frame_w * 3 / 4; x++) {
                const unsigned char *p = pixel(rgb, x, y);
                if (p[0] >= low && p[1] >= low && p[2] >= low) rows[size_t(y)] = true;
            }
        return rows;
    };
    std::vector<bool> lettering = rows_with(title, 200), white = rows_with(quit, 250);
    // A run ends at three rows without white, whatever the antialiasing.
    int heading_top = -1, heading_bottom = -1;
    for (int y = 0; y < frame_h; y++) {
        if (!white[size_t(y)]) continue;
        if (heading_top < 0) heading_top = y;
        else if (y - heading_bottom > 3) break;
        heading_bottom = y + 1;
    }
    ASSERT_GE(heading_top, 0) << "no heading";
    ASSERT_GT(heading_bottom, heading_top);
    int lettering_rows = 0, shared_rows = 0;
    for (int y = 0; y < frame_h; y++) {
        lettering_rows += lettering[size_t(y)];
        shared_rows += lettering[size_t(y)] && y >= heading_top - 4 && y < heading_bottom + 4;
    }
    EXPECT_GT(lettering_rows, 20) << "the title picture shows no lettering";
    EXPECT_EQ(shared_rows, 0) << "the heading (rows " << heading_top << " to " << heading_bottom
                              << ") lies on the lettering";
}

}  // namespace
