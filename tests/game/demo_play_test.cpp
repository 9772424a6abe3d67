// Watching a race again in the real program: a New Race recorded with
// "Record Demo", then "Playback Race" lists it, plays it watched, and the
// Skip and Rewind keys move it. The program runs in a child process of this
// test program and is played through its frame clock, which pushes the
// keys a player would press (see play_test.cpp).
#include <GL/gl.h>
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/core.h"
#include "engine/shared_state.h"
#include "game/demo.h"
#include "game/main_loop.h"
#include "game/menu.h"
#include "game/program.h"
#include "game/race_state.h"
#include "support/child_test.h"
#include "support/key_events.h"
#include "support/offscreen_frame.h"
#include "support/own_x_server.h"
#include "support/test_env.h"
#include "world/track.h"

namespace {

// One entry of the script: `ready` is polled once per clock reading while the step is current, and
// `act` runs once, on the first reading where it returns true. `ready` need not be a pure test:
// the one `to_row` builds pushes arrow keys itself.
struct Step {
    const char *what;
    std::function<bool()> ready;
    std::function<void()> act;
};

std::vector<Step> steps;
size_t step_at = 0;
// Clock readings since the current step began or since `to_row` last pushed an arrow key. The
// steps use it to give the program time to take in the last key before they look again.
int frames_in_step = 0;
double started = 0;
// Findings of the steps, written to the report at the end. `watched` is a number of riders; the
// other three are 0 or 1.
int listed = 0, watched = 0, skipped = 0, rewound = 0;
int32_t tick_before = 0;

void screenshot(const char *name) {
    int w = view_width, h = view_height;
    if (w <= 0 || h <= 0) return;
    std::vector<unsigned char> rgb(size_t(w) * h * 3);
    // Rows must be packed without padding to fit the buffer: with the default alignment of 4, a
    // view 801 pixels wide would take 2404 bytes a row instead of 2403 and run past its end.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    artefact_write_png(name, rgb, w, h);
}

std::function<bool()> on_screen(MenuScreen screen) {
    return [screen] { return menu_screen == screen && frames_in_step >= 3; };
}

// Walks the focus to `row` one key at a time, then pushes `then`. Each arrow key resets the count,
// so the focus is read again only two readings later: from row 0 to row 3 that makes three presses
// of Down, each seen before the next.
void to_row(const char *what, MenuScreen screen, int row, SDL_Scancode then) {
    steps.push_back({what, [screen, row] {
                         if (menu_screen != screen || frames_in_step < 2) return false;
                         if (menu_focus == row) return true;
                         push_key(menu_focus < row ? SDL_SCANCODE_DOWN : SDL_SCANCODE_UP);
                         frames_in_step = 0;
                         return false;
                     },
                     [then] { push_key(then); }});
}

int demo_riders_shown() {
    int n = 0;
    for (int slot = 0; slot < rider_slot_count; slot++)
        n += rider_slots[slot] && rider_kinds[slot] == rider_kind_frames;
    return n;
}

void build_steps() {
    steps.clear();
    to_row("new race", menu_main, 0, SDL_SCANCODE_RETURN);
    to_row("start", menu_new_race, 1, SDL_SCANCODE_RETURN);
    // Six seconds at 128 ticks a second are ridden past the gate drop before Escape, so that the
    // recording has riding in it to watch.
    steps.push_back({"racing", [] { return menu_screen == menu_none && race_tick > race_start_tick + 6 * 128; }, [] {
                         screenshot("demo_play_01_recorded_race.png");
                         push_key(SDL_SCANCODE_ESCAPE);
                     }});
    to_row("playback race", menu_main, 1, SDL_SCANCODE_RETURN);
    steps.push_back({"the list", on_screen(menu_playback_race), [] {
                         for (int i = 0; i < demo_list_count; i++)
                             listed = listed || std::strcmp(demo_list_names[i], "default") == 0;
                         screenshot("demo_play_02_playback_race.png");
                     }});
    to_row("the recorded race", menu_playback_race, 3, SDL_SCANCODE_RETURN);
    // An open playback file tells the watched race from one being ridden, as both show no menu.
    steps.push_back({"watching", [] {
                         return menu_screen == menu_none && demo_playback_file && race_tick > race_start_tick + 4 * 128;
                     },
                     [] {
                         watched = demo_riders_shown();
                         screenshot("demo_play_03_watched.png");
                         tick_before = race_tick;
                         for (int i = 0; i < 3; i++) push_key(SDL_SCANCODE_SLASH);  // Skip
                     }});
    // Three presses should add 3 x 128 = 384 ticks. From tick 2400 the step accepts 2784 to 2847,
    // leaving half a second for the ticks played while it waited.
    steps.push_back({"skipped", [] { return frames_in_step >= 3; }, [] {
                         // Three seconds on, and the frames in between.
                         skipped = race_tick >= tick_before + 3 * 128 && race_tick < tick_before + 3 * 128 + 64;
                         screenshot("demo_play_04_after_skip.png");
                         tick_before = race_tick;
                         for (int i = 0; i < 5; i++) push_key(SDL_SCANCODE_BACKSLASH);  // Rewind
                     }});
    steps.push_back({"rewound", [] { return frames_in_step >= 3; }, [] {
                         // Five presses take back 640 ticks, with 64 either way: from tick 3000,
                         // 2297 to 2424 pass. `tick_before` was taken afresh after the skip, so
                         // the two checks do not add up their errors.
                         rewound = race_tick <= tick_before - 5 * 128 + 64 && race_tick > tick_before - 5 * 128 - 64;
                         screenshot("demo_play_05_after_rewind.png");
                         push_key(SDL_SCANCODE_ESCAPE);
                     }});
    to_row("quit", menu_main, 8, SDL_SCANCODE_RETURN);
    steps.push_back({"confirm", on_screen(menu_quit_confirm), [] { push_key(SDL_SCANCODE_Y); }});
}

// Stands in for the system clock and returns its time unchanged, so the game keeps its normal
// pace. Each call finishes at most one step. After 150 seconds it asks the program to quit, which
// is sooner than the parent's limit of 200, leaving time to write a report of how far the script
// came.
double playing_now() {
    double now = frame_clock_system.now();
    if (started == 0) started = now;
    if (now - started > 150) quit_requested = 1;  // never hang the suite
    frames_in_step++;
    if (step_at < steps.size() && steps[step_at].ready()) {
        steps[step_at].act();
        step_at++;
        frames_in_step = 0;
    }
    return now;
}
const FrameClock playing_clock = {playing_now, frame_clock_system.sleep};

// The child's half: it skips itself unless the parent has set the report path, so a plain run of
// the suite does not start the game here.
TEST(DemoPlayChild, RunsTheProgram) {
    const char *report = getenv("KS_DEMO_PLAY_REPORT");
    if (!report) GTEST_SKIP() << "started by DemoPlay.ARecordedRaceIsListedWatchedSkippedAndRewound";
    setenv("KS_HOME", test_stage_dir(), 1);
    std::string xdg = getenv("XDG_DATA_HOME");
    std::string config = "video_mode=Windowed\nxres=800\nyres=600\nrecord=Yes\nlaps=1\n";
    // Slots 0 to 3 get robots and the other 36 stay empty, which is where the parent's count of
    // four riders comes from.
    for (int i = 0; i < 40; i++) {
        char line[32];
        std::snprintf(line, sizeof line, "slot%02d=%s\n", i, i < 4 ? "Robot" : "Empty");
        config += line;
    }
    ASSERT_TRUE(test_write_file(xdg + "/Kestrune/config", config));
    build_steps();
    // The clock has to be in place before `program_main`, which holds control until the game
    // quits; the script runs only from inside the clock's calls.
    main_loop_set_clock(&playing_clock);
    char *argv[] = {const_cast<char *>("kestrune"), nullptr};
    int status = program_main(1, argv);
    FILE *out = std::fopen(report, "w");
    ASSERT_TRUE(out);
    // The parent reads these seven numbers back in this same order, so both formats must change
    // together.
    std::fprintf(out, "%d %zu %zu %d %d %d %d\n", status, step_at, steps.size(), listed, watched, skipped, rewound);
    std::fclose(out);
    log_close();
    ASSERT_TRUE(test_write_file(std::string(report) + ".log", test_read_file(xdg + "/Kestrune/lastlog.txt")));
}

TEST(DemoPlay, ARecordedRaceIsListedWatchedSkippedAndRewound) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "needs a display (make test runs under Xvfb)";
    std::string dir = test_make_dir("demo_play");
    std::string report = dir + "/report.txt";
    OwnXServer server(1024, 768);
    // Set only around the child's run: the child inherits it, and this process's own copy of the
    // child test goes on skipping.
    setenv("KS_DEMO_PLAY_REPORT", report.c_str(), 1);
    std::string display = server.display.empty() ? getenv("DISPLAY") : server.display;
    int status = child_test_run("DemoPlayChild.RunsTheProgram", "DISPLAY", display, 200);
    unsetenv("KS_DEMO_PLAY_REPORT");
    ASSERT_NE(status, -1) << "the program did not end";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string text = test_read_file(report), log = test_read_file(report + ".log");
    int program_status = -1, listed_seen = 0, riders = 0, skip_ok = 0, rewind_ok = 0;
    // Unequal from the start, so that only a report that was read can make them match.
    size_t done = 0, total = 1;
    ASSERT_EQ(std::sscanf(text.c_str(), "%d %zu %zu %d %d %d %d", &program_status, &done, &total, &listed_seen, &riders,
                          &skip_ok, &rewind_ok),
              7)
        << text << log;
    EXPECT_EQ(program_status, 0);
    // Unequal counts show where the script stuck: 4 of 11 means it was still waiting for the
    // Playback Race list.
    EXPECT_EQ(done, total) << text << log;
    EXPECT_EQ(listed_seen, 1) << "Playback Race lists the recorded race";
    EXPECT_EQ(riders, 4) << "the four recorded robots ride again, driven by their frames";
    EXPECT_EQ(skip_ok, 1) << "Skip moves the race on by its seconds";
    EXPECT_EQ(rewind_ok, 1) << "Rewind takes it back";
}

}  // namespace
