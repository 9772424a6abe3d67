// A new player's first session in the real program: the main menu, a New Race
// ridden for a few seconds, the pause, back to the menu, a time trial, a key
// changed in Customize Controls, a console command and the quit through its
// confirmation. The program runs in a child process of this test program
// (started again with only the child test), and the child plays through the
// frame clock: once per frame it checks where the game is and pushes the next
// key or text event into the window's event queue, as a player's keyboard would.
#include <GL/gl.h>
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/core.h"
#include "engine/shared_state.h"
#include "game/bindings.h"
#include "game/console.h"
#include "game/main_loop.h"
#include "game/menu.h"
#include "game/program.h"
#include "game/race_state.h"
#include "game/settings.h"
#include "platform/platform.h"
#include "platform/window_private.h"
#include "support/offscreen_frame.h"
#include "support/child_test.h"
#include "support/key_events.h"
#include "support/own_x_server.h"
#include "support/test_env.h"
#include "world/track.h"

namespace {

struct Step {
    const char *what;
    std::function<bool()> ready;  // the game is where this step starts
    std::function<bool()> act;    // what the player does then; false while the step goes on
};

std::vector<Step> steps;
size_t step_at = 0;
int frames_in_step = 0;
double play_started = 0;
char track_seen[track_dir_size] = "-";
int trial_seen = 0;
int mode_switched = 0;  // the window came back windowed at its size
int32_t ride_start_tick = 0;
std::string played;  // the steps done, for the report

void push_click() {
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = SDL_PRESSED;
    SDL_PushEvent(&e);
    e.type = SDL_MOUSEBUTTONUP;
    e.button.state = SDL_RELEASED;
    SDL_PushEvent(&e);
}
void push_text(const char *text) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    snprintf(e.text.text, sizeof e.text.text, "%s", text);
    SDL_PushEvent(&e);
}

// The frame just shown, read from the front buffer.
void screenshot(const char *name) {
    int w = view_width, h = view_height;
    if (w <= 0 || h <= 0) return;
    std::vector<unsigned char> rgb(size_t(w) * h * 3);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    glReadBuffer(GL_BACK);
    artefact_write_png(name, rgb, w, h);
}

// A screen is ready once it has been shown for a few frames.
std::function<bool()> on_screen(MenuScreen screen) {
    return [screen] { return menu_screen == screen && frames_in_step >= 3; };
}
std::function<bool()> on_screen_focus(MenuScreen screen, int focus) {
    return [screen, focus] { return menu_screen == screen && menu_focus == focus && frames_in_step >= 2; };
}
// Presses a key until the focus reaches a row.
void focus_row(const char *what, MenuScreen screen, int row) {
    steps.push_back({what, [screen] { return menu_screen == screen && frames_in_step >= 2; }, [row] {
                         if (menu_focus == row) return true;
                         push_key(menu_focus < row ? SDL_SCANCODE_DOWN : SDL_SCANCODE_UP);
                         frames_in_step = 0;
                         return false;
                     }});
}
// A step that is done once its action ran.
Step once(const char *what, std::function<bool()> ready, std::function<void()> act) {
    return {what, std::move(ready), [act] {
                act();
                return true;
            }};
}

void build_steps() {
    steps.clear();
    steps.push_back(once("main menu", on_screen(menu_main), [] {
                         screenshot("play_01_main_menu.png");
                         push_key(SDL_SCANCODE_RETURN);  // New Race is the first row
                     }));
    steps.push_back(once("new race", on_screen(menu_new_race), [] {
                         screenshot("play_02_new_race.png");
                         push_key(SDL_SCANCODE_DOWN);
                     }));
    steps.push_back(once("start", on_screen_focus(menu_new_race, 1), [] { push_key(SDL_SCANCODE_RETURN); }));
    steps.push_back(once("riding", [] { return menu_screen == menu_none && track_dir[0] && frames_in_step >= 3; }, [] {
                         ride_start_tick = race_tick;
                         snprintf(track_seen, sizeof track_seen, "%s", track_dir);
                         push_key_state(SDL_SCANCODE_X, true);  // the throttle
                     }));
    steps.push_back(once("rode", [] { return race_tick - ride_start_tick >= 3 * 128; }, [] {
                         push_key_state(SDL_SCANCODE_X, false);
                         screenshot("play_03_riding.png");
                         push_key(SDL_SCANCODE_PAUSE);
                     }));
    steps.push_back(once("paused", [] { return paused == 1 && frames_in_step >= 2; }, [] {
                         screenshot("play_04_paused.png");
                         push_key(SDL_SCANCODE_ESCAPE);  // the main menu opens over the race
                     }));
    // The mouse picks Time Trial: the pointer moved onto its button focuses it,
    // and a click there opens it.
    steps.push_back(once("point at time trial", on_screen(menu_main), [] {
                         const UiRect &r = menu_main_buttons[3].rect;
                         SDL_WarpMouseInWindow(app_window->sdl_window, (r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2);
                     }));
    steps.push_back(once("click time trial", on_screen_focus(menu_main, 3), [] { push_click(); }));
    steps.push_back(once("time trial screen", on_screen(menu_time_trial), [] {
                         screenshot("play_05_time_trial.png");
                         push_key(SDL_SCANCODE_DOWN);
                     }));
    steps.push_back(once("start trial", on_screen_focus(menu_time_trial, 1), [] { push_key(SDL_SCANCODE_RETURN); }));
    // The pause taken in the race holds until the Pause key is pressed again.
    steps.push_back(once("unpause", [] { return menu_screen == menu_none && time_trial_active && frames_in_step > 2; },
                         [] { if (paused) push_key(SDL_SCANCODE_PAUSE); }));
    steps.push_back(once("in the trial", [] { return menu_screen == menu_none && time_trial_active && frames_in_step > 64; },
                     [] {
                         screenshot("play_06_time_trial_riding.png");
                         trial_seen = race_tick > 38400;  // a time trial's clock starts at 300 s
                         push_key(SDL_SCANCODE_ESCAPE);
                     }));
    focus_row("to controls", menu_main, 7);
    steps.push_back(once("controls", on_screen_focus(menu_main, 7), [] { push_key(SDL_SCANCODE_RETURN); }));
    steps.push_back(once("controls screen", on_screen(menu_controls), [] { push_key(SDL_SCANCODE_DOWN); }));
    steps.push_back(once("capture", on_screen_focus(menu_controls, 1), [] { push_key(SDL_SCANCODE_RETURN); }));
    steps.push_back(once("press a key", [] { return capture_binding != nullptr && frames_in_step >= 3; }, [] {
                         screenshot("play_07_customize_controls_capture.png");
                         push_key(SDL_SCANCODE_K);
                     }));
    steps.push_back(once("bound", [] { return capture_binding == nullptr && frames_in_step >= 3; }, [] {
                         screenshot("play_08_customize_controls_bound.png");
                         push_key(SDL_SCANCODE_ESCAPE);  // closes the menu
                     }));
    steps.push_back(once("menu for graphics", [] { return menu_screen == menu_none && frames_in_step >= 3; },
                         [] { push_key(SDL_SCANCODE_ESCAPE); }));
    focus_row("to graphics", menu_main, 6);
    steps.push_back(once("graphics", on_screen_focus(menu_main, 6), [] { push_key(SDL_SCANCODE_RETURN); }));
    focus_row("to the mode switch", menu_graphics_sound, 2);
    steps.push_back(once("switch mode", on_screen_focus(menu_graphics_sound, 2), [] {
                         screenshot("play_09_graphics_sound_setup.png");
                         video_mode_active = -1;  // set again by the switch
                         push_key(SDL_SCANCODE_RETURN);
                     }));
    steps.push_back(once("switched", [] { return video_mode_active == video_mode_windowed && frames_in_step >= 3; },
                         [] {
                             mode_switched = view_width == 800 && view_height == 600;
                             push_key(SDL_SCANCODE_ESCAPE);
                         }));
    steps.push_back(once("open console", [] { return menu_screen == menu_none && frames_in_step >= 3; },
                     [] { push_key(SDL_SCANCODE_T); }));  // the Chat key
    steps.push_back(once("type", on_screen(menu_console), [] { push_text("/togglespy"); }));
    steps.push_back(once("typed", [] { return strcmp(console_entry.text, "/togglespy") == 0 && frames_in_step >= 2; },
                     [] {
                         screenshot("play_10_console.png");
                         push_key(SDL_SCANCODE_RETURN);
                     }));
    steps.push_back(once("command ran", [] { return settings.spy == 1 && frames_in_step >= 2; }, [] {
                         screenshot("play_11_console_after_command.png");
                         push_key(SDL_SCANCODE_ESCAPE);  // closes the console
                     }));
    steps.push_back(once("menu again", [] { return menu_screen == menu_none && frames_in_step >= 2; },
                     [] { push_key(SDL_SCANCODE_ESCAPE); }));
    focus_row("to quit", menu_main, 8);
    steps.push_back(once("quit", on_screen_focus(menu_main, 8), [] { push_key(SDL_SCANCODE_RETURN); }));
    steps.push_back(once("confirm", on_screen(menu_quit_confirm), [] {
                         screenshot("play_12_quit_confirmation.png");
                         push_key(SDL_SCANCODE_Y);
                     }));
}

double playing_now() {
    double now = frame_clock_system.now();
    if (play_started == 0) play_started = now;
    if (now - play_started > 150) quit_requested = 1;  // never hang the suite
    frames_in_step++;
    if (step_at < steps.size() && steps[step_at].ready() && steps[step_at].act()) {
        played += std::string(steps[step_at].what) + ";";
        step_at++;
        frames_in_step = 0;
    }
    return now;
}
const FrameClock playing_clock = {playing_now, frame_clock_system.sleep};

TEST(PlayChild, RunsTheProgram) {
    const char *report = getenv("KS_PLAY_REPORT");
    if (!report) GTEST_SKIP() << "started by Play.ANewPlayerRacesChangesAKeyAndQuitsFromTheMenus";
    setenv("KS_HOME", test_stage_dir(), 1);
    std::string xdg = getenv("XDG_DATA_HOME");
    ASSERT_TRUE(test_write_file(xdg + "/Kestrune/config", "video_mode=Windowed\nxres=800\nyres=600\n"));
    build_steps();
    main_loop_set_clock(&playing_clock);
    char *argv[] = {const_cast<char *>("kestrune"), nullptr};
    int status = program_main(1, argv);
    FILE *out = fopen(report, "w");
    ASSERT_TRUE(out);
    fprintf(out, "%d %zu %zu %s %d %d\n%s\n", status, step_at, steps.size(), track_seen, trial_seen, mode_switched,
            played.c_str());
    fclose(out);
    log_close();
    ASSERT_TRUE(test_write_file(std::string(report) + ".log", test_read_file(xdg + "/Kestrune/lastlog.txt")));
    ASSERT_TRUE(test_write_file(std::string(report) + ".config", test_read_file(xdg + "/Kestrune/config")));
}

TEST(Play, ANewPlayerRacesChangesAKeyAndQuitsFromTheMenus) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "needs a display (make test runs under Xvfb)";
    std::string dir = test_make_dir("play");
    std::string report = dir + "/report.txt";
    // The shared test display is busy with the windows of tests running
    // beside this one, and there the player's first key was now and then
    // lost: the program plays on an X server of its own where one can start.
    OwnXServer server(1024, 768);
    setenv("KS_PLAY_REPORT", report.c_str(), 1);
    std::string display = server.display.empty() ? getenv("DISPLAY") : server.display;
    int status = child_test_run("PlayChild.RunsTheProgram", "DISPLAY", display, 200);
    unsetenv("KS_PLAY_REPORT");
    ASSERT_NE(status, -1) << "the program did not end";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string text = test_read_file(report);
    std::string log = test_read_file(report + ".log");
    int program_status = -1, trial = 0, switched = 0;
    size_t done = 0, total = 1;
    char track[64] = "";
    ASSERT_EQ(sscanf(text.c_str(), "%d %zu %zu %63s %d %d", &program_status, &done, &total, track, &trial, &switched), 6)
        << text << log;
    EXPECT_EQ(program_status, 0);
    EXPECT_EQ(done, total) << "stopped after: " << text << "\n" << log;
    // The race ran on the start track and the time trial's clock ran, the
    // console took the command, and the new key was written at exit.
    EXPECT_STREQ(track, "rabbithill");
    EXPECT_EQ(trial, 1);
    EXPECT_EQ(switched, 1);
    EXPECT_NE(log.find("Spy mode ON"), std::string::npos) << log;
    std::string config = test_read_file(report + ".config");
    std::string lower = config;
    for (char &c : lower) c = char(tolower((unsigned char)c));
    EXPECT_NE(lower.find("throttle_key=(k)k\n"), std::string::npos) << config;
    EXPECT_NE(config.find("spy=1\n"), std::string::npos) << config;
}

}  // namespace
