#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <SDL.h>

#include "game/main_loop.h"
#include "game/program.h"
#include "game/settings.h"
#include "world/track.h"
#include "platform/platform.h"
#include "support/child_process.h"
#include "support/own_x_server.h"
#include "support/test_env.h"

// ---------------------------------------------------------------------------
// The lists start-up builds
// ---------------------------------------------------------------------------

static const char *const *names_of(const std::vector<const char *> &names) {
    static std::vector<const char *> list;
    list = names;
    list.push_back(nullptr);
    return list.data();
}

static int fake_desc(const char *folder, char *text, size_t size) {
    struct Desc { const char *folder, *first_line; };
    static const Desc descs[] = {
        {"tracks/alpha", "Alpha"}, {"tracks/alpha2", "alpha2"}, {"tracks/alp", "ALP"},
        {"tracks/empty", ""}, {"zeta", "Zeta Hills"},
    };
    for (const Desc &d : descs) {
        if (strcmp(d.folder, folder) == 0) {
            snprintf(text, size, "%s", d.first_line);
            return 1;
        }
    }
    return 0;
}

TEST(TrackList, FoldersOfTerrainFilesSortedByLongNameWithoutCase) {
    track_list_build(names_of({"tracks/alpha/terrain.hf", "tracks/alpha/desc", "tracks/alpha2/terrain.hf.gz",
                               "zeta/terrain.hf", "tracks/alp/terrain.hf", "nodesc/terrain.hf",
                               "tracks/empty/terrain.hf", "tracks/notrack/terrain.hfx", "terrain.hf"}),
                     fake_desc);
    // "" sorts first, a proper prefix before its extensions, and a folder
    // without "desc" is listed under its folder name.
    const char *long_names[] = {"", "ALP", "Alpha", "alpha2", "nodesc", "Zeta Hills"};
    const char *folders[] = {"tracks/empty", "tracks/alp", "tracks/alpha", "tracks/alpha2", "nodesc", "zeta"};
    ASSERT_EQ(track_count, 6);
    for (int i = 0; i < track_count; i++) {
        EXPECT_STREQ(track_long_names[i], long_names[i]) << i;
        EXPECT_STREQ(track_folders[i], folders[i]) << i;
    }
    EXPECT_EQ(track_folders[track_count], nullptr);
}

TEST(TrackList, TrackLoadRefusesFoldersOffTheList) {
    track_list_build(names_of({"tracks/alpha/terrain.hf"}), fake_desc);
    ASSERT_EQ(track_list_count, 1);
    EXPECT_STREQ(track_list_folders[0], "tracks/alpha");
    snprintf(track_dir, sizeof track_dir, "%s", "zeta");
    EXPECT_EQ(track_load(), 0);
    EXPECT_STREQ(track_dir, "");
}

TEST(TrackList, NoDataNamesGiveNoTracks) {
    track_list_build(names_of({"zzzz.saf", "demos/a.ksdemo"}), fake_desc);
    EXPECT_EQ(track_count, 0);
}

TEST(DemoList, ShortNamesRunFromTheLastSlashToTheFirstDot) {
    demo_list_build(names_of({"demos/fast.ksdemo", "demos/old/lap.1.ksdemo", "demos/x.y/z.ksdemo",
                              "demos/.ksdemo", "other/a.ksdemo", "demos/readme.txt"}));
    ASSERT_EQ(demo_list_count, 4);
    const char *paths[] = {"demos/fast.ksdemo", "demos/old/lap.1.ksdemo", "demos/x.y/z.ksdemo", "demos/.ksdemo"};
    const char *names[] = {"fast", "lap", "", ""};
    for (int i = 0; i < demo_list_count; i++) {
        EXPECT_STREQ(demo_list_paths[i], paths[i]);
        EXPECT_STREQ(demo_list_names[i], names[i]) << paths[i];
    }
}

TEST(VideoModes, OnlyModesOfTheCurrentDepthFollowTheTwoFixedEntries) {
    const DisplayMode modes[] = {{1280, 720, 24}, {1024, 768, 16}, {800, 600, 24}, {0, 0, 0}};
    video_modes_build(modes);
    ASSERT_EQ(video_mode_count, 4);
    const char *names[] = {"Default Fullscreen", "Windowed", "1280x720", "800x600"};
    const int sizes[][2] = {{0, 0}, {0, 0}, {1280, 720}, {800, 600}};
    for (int i = 0; i < video_mode_count; i++) {
        EXPECT_STREQ(video_mode_names[i], names[i]);
        EXPECT_EQ(video_modes[i].width, sizes[i][0]);
        EXPECT_EQ(video_modes[i].height, sizes[i][1]);
    }
    const DisplayMode none[] = {{0, 0, 0}};
    video_modes_build(none);
    EXPECT_EQ(video_mode_count, 2);
}

TEST(WindowRequest, WindowedTakesTheSavedSizeAndFullscreenTheModesSize) {
    const DisplayMode modes[] = {{1280, 720, 24}, {800, 600, 24}, {0, 0, 0}};
    video_modes_build(modes);
    const Settings saved = settings;
    const int saved_depth = loop_options.colour_depth;
    struct Case {
        const char *what;
        int mode, xres, yres, depth;
        int width, height, flags, mode_used;
    };
    const Case cases[] = {
        {"windowed", 1, 320, 240, 16, 320, 240, 16, 1},
        {"desktop fullscreen", 0, 320, 240, 16, 0, 0, 16 | window_flag_fullscreen, 0},
        {"a listed mode", 3, 320, 240, 24, 800, 600, 24 | window_flag_fullscreen, 3},
        {"a mode index past the list", 7, 320, 240, 16, 0, 0, 16 | window_flag_fullscreen, 0},
        {"a depth that would set the full-screen bit", 1, 320, 240, 512 + 16, 320, 240, 16, 1},
        {"a negative depth", 1, 320, 240, -1, 320, 240, 0xff, 1},
        {"a windowed size too large for any display", 1, 99999, 240, 16, 640, 480, 16, 1},
        {"a negative windowed size", 1, -7, 240, 16, 640, 480, 16, 1},
        {"zero asks for the desktop's size", 1, 0, 0, 16, 0, 0, 16, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        settings.video_mode.index = c.mode;
        settings.xres = c.xres;
        settings.yres = c.yres;
        loop_options.colour_depth = c.depth;
        int width = -1, height = -1, flags = -1;
        EXPECT_EQ(program_window_request(&width, &height, &flags), c.mode_used);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        EXPECT_EQ(flags, c.flags);
    }
    settings = saved;
    loop_options.colour_depth = saved_depth;
}

// ---------------------------------------------------------------------------
// The program as a process
// ---------------------------------------------------------------------------

struct Child {
    pid_t pid = -1;
};

// Starts the staged executable with a fresh home data folder of its own.
static Child start_program(const std::string &xdg, const std::string &ks_home, const std::vector<std::string> &args,
                           const char *video_driver, const std::string &stderr_path = "") {
    std::string exe = std::string(test_stage_dir()) + "/kestrune";
    Child child;
    child.pid = fork();
    if (child.pid == 0) {
        if (!stderr_path.empty() && !freopen(stderr_path.c_str(), "w", stderr)) _exit(126);
        setenv("XDG_DATA_HOME", xdg.c_str(), 1);
        setenv("HOME", (xdg + "/home").c_str(), 1);
        setenv("KS_HOME", ks_home.c_str(), 1);
        if (video_driver)
            setenv("SDL_VIDEODRIVER", video_driver, 1);
        else
            unsetenv("SDL_VIDEODRIVER");
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(exe.c_str()));
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    return child;
}

// A run of the program in a 320 x 240 window with fresh home folders below a
// new folder named dir_name, ended with SIGTERM once its log shows text or
// after seconds.
struct WindowedRun {
    std::string xdg;     // its XDG_DATA_HOME
    bool seen = false;   // the text came in time
    int status = -1;     // as child_wait_exit gives it
    std::string log;     // "lastlog.txt" once it ended
};

static void run_windowed_until(WindowedRun *run, const char *dir_name, const std::vector<std::string> &args,
                               const std::string &text, double seconds,
                               const std::string &config = "video_mode=Windowed\nxres=320\nyres=240\n") {
    run->xdg = test_make_dir(dir_name);
    ASSERT_TRUE(test_write_file(run->xdg + "/Kestrune/config", config));
    std::string log = run->xdg + "/Kestrune/lastlog.txt";
    Child child = start_program(run->xdg, test_stage_dir(), args, nullptr);
    ASSERT_GT(child.pid, 0);
    run->seen = file_wait_for(log, text, seconds);
    kill(child.pid, SIGTERM);
    run->status = child_wait_exit(child.pid, 30);
    run->log = test_read_file(log);
}

TEST(Program, StartsWithAFreshHomeLogsInOrderAndEndsCleanlyOnSigterm) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "needs a display (make test runs under Xvfb)";
    WindowedRun run;
    ASSERT_NO_FATAL_FAILURE(run_windowed_until(&run, "program", {}, "GL_EXTENSIONS: ", 30));
    ASSERT_TRUE(run.seen) << run.log;
    EXPECT_EQ(run.status, 0);

    const std::string &text = run.log;
    const char *in_order[] = {
        "] Logfile \"", "] QELT 0.31\n", "] GL_VENDOR: ", "] GL_RENDERER: ", "] GL_VERSION: ", "] GL_EXTENSIONS: ",
        "] Main loop started\n", "] Deallocating bikes\n", "] Finished deallocating bikes\n",
    };
    size_t at = 0;
    for (const char *line : in_order) {
        size_t found = text.find(line, at);
        EXPECT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << text;
        if (found != std::string::npos) at = found;
    }
    // The driver's own identification, and the units it gives, not placeholders.
    const char *named[] = {"] GL_VENDOR: ", "] GL_RENDERER: ", "] GL_VERSION: ", "] GL_EXTENSIONS: "};
    for (const char *line : named) {
        size_t found = text.find(line);
        if (found == std::string::npos) continue;
        std::string value = text.substr(found + strlen(line), text.find('\n', found) - found - strlen(line));
        EXPECT_NE(value, "NULL") << line;
        EXPECT_FALSE(value.empty()) << line;
    }
    EXPECT_NE(text.find(" texture units\n"), std::string::npos) << text;
    // The programs built: a failing one would log its status.
    EXPECT_EQ(text.find(" status for "), std::string::npos) << text;
    // Without "--track" no race runs at start-up: no track was ever loaded.
    EXPECT_EQ(text.find("Deallocating track"), std::string::npos) << text;
    // Shutdown writes the configuration back. While windowed the size follows
    // the window's, so a window that came up full screen would show here.
    std::string config = test_read_file(run.xdg + "/Kestrune/config");
    EXPECT_NE(config.find("video_mode=Windowed\n"), std::string::npos) << config;
    EXPECT_NE(config.find("xres=320\nyres=240\n"), std::string::npos) << config;
}

TEST(Program, ASavedDisplayModeOpensThatModeAndIsWrittenBack) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "needs a display (make test runs under Xvfb)";
    // The screen of the test display: a real mode, listed after the two fixed entries.
    // Asked of SDL itself, so that the game's own listing is not what is tested.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_DisplayMode desktop;
    int got = SDL_GetDesktopDisplayMode(0, &desktop);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    ASSERT_EQ(got, 0) << SDL_GetError();
    std::string mode = std::to_string(desktop.w) + "x" + std::to_string(desktop.h);
    WindowedRun run;
    ASSERT_NO_FATAL_FAILURE(
        run_windowed_until(&run, "program_mode", {}, "GL_EXTENSIONS: ", 30, "video_mode=" + mode + "\n"));
    ASSERT_TRUE(run.seen) << run.log;
    EXPECT_EQ(run.status, 0);
    std::string config = test_read_file(run.xdg + "/Kestrune/config");
    EXPECT_NE(config.find("\nvideo_mode=" + mode + "\n"), std::string::npos) << config;
    EXPECT_EQ(config.find("Default Fullscreen"), std::string::npos) << config;
}

TEST(Program, StartsOnTheTrackTheCommandLineNames) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "needs a display (make test runs under Xvfb)";
    WindowedRun run;
    ASSERT_NO_FATAL_FAILURE(run_windowed_until(&run, "program_track", {"--debug", "--track", "rabbithill"},
                                               "texture memory used after statue creation", 60));
    const std::string &text = run.log;
    ASSERT_TRUE(run.seen) << text;
    EXPECT_EQ(run.status, 0);
    size_t loading = text.find("] Loading '@rabbithill'\n");
    ASSERT_NE(loading, std::string::npos) << text;
    // The track stays loaded until the orderly shutdown unloads it.
    size_t unloading = text.find("] Deallocating track\n", loading);
    EXPECT_NE(unloading, std::string::npos) << text;
    EXPECT_NE(text.find("] Window shutdown complete\n", unloading), std::string::npos) << text;
}

// A start-up step with nothing to do draws no loading frame of its own, but
// every step still writes its line, in order, before the main loop starts.
TEST(Program, StartUpLogsEveryLoadingStepInOrder) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "needs a display (make test runs under Xvfb)";
    WindowedRun run;
    ASSERT_NO_FATAL_FAILURE(
        run_windowed_until(&run, "program_steps", {"--track", "rabbithill"}, "Main loop started", 60));
    const std::string &text = run.log;
    ASSERT_TRUE(run.seen) << text;
    EXPECT_EQ(run.status, 0);
    size_t at = 0;
    for (const char *step : {"Resetting...", "Remembering lines...", "Cleaning up...", "Loading track...",
                             "Analyzing lines...", "Loading bikes...", "Main loop started"}) {
        size_t next = text.find(std::string("] ") + step + "\n", at);
        ASSERT_NE(next, std::string::npos) << step << " after offset " << at << "\n" << text;
        at = next + 1;
    }
}

TEST(Program, AServerAddressDropsTheCommandLinesTrack) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "needs a display (make test runs under Xvfb)";
    WindowedRun run;
    // The first race, when there is one, starts before the loop takes the signal.
    ASSERT_NO_FATAL_FAILURE(run_windowed_until(
        &run, "program_connect", {"--debug", "--track", "rabbithill", "--connect", "kestrune:127.0.0.1"},
        "GL_EXTENSIONS: ", 30));
    const std::string &text = run.log;
    ASSERT_TRUE(run.seen) << text;
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(text.find("] Loading '"), std::string::npos) << text;
    EXPECT_EQ(text.find("Deallocating track"), std::string::npos) << text;
}

TEST(Program, WithoutTheBaseDataShowsTheProblemAndEndsWithZero) {
    std::string xdg = test_make_dir("nodata");
    std::string empty = test_make_dir("emptydata");
    std::string err = xdg + "/stderr.txt";
    // The offscreen driver has no message boxes: the text goes to standard error.
    Child child = start_program(xdg, empty, {}, "offscreen", err);
    EXPECT_EQ(child_wait_exit(child.pid, 30), 0);
    EXPECT_NE(test_read_file(err).find("Can't find game data"), std::string::npos) << test_read_file(err);
    EXPECT_EQ(test_read_file(xdg + "/Kestrune/config"), "");  // nothing was opened, nothing written
}

TEST(Program, ABadCommandLineEndsWithOneBeforeAnythingOpens) {
    std::string xdg = test_make_dir("badargs");
    std::string err = xdg + "/stderr.txt";
    Child child = start_program(xdg, test_stage_dir(), {"--no-such-option"}, "offscreen", err);
    EXPECT_EQ(child_wait_exit(child.pid, 30), 1);
    EXPECT_NE(test_read_file(err).find("bad option '--no-such-option'"), std::string::npos) << test_read_file(err);
    std::string log = test_read_file(xdg + "/Kestrune/lastlog.txt");
    EXPECT_EQ(log.find("GL_VENDOR"), std::string::npos) << log;
    EXPECT_EQ(test_read_file(xdg + "/Kestrune/config"), "");
}

// ---------------------------------------------------------------------------
// Real key presses through the X server (XTest, by xdotool)
// ---------------------------------------------------------------------------

// The tick a "--super-debug" log gives for an input line, or -1.
static long input_tick(const std::string &log, const std::string &what, size_t from = 0) {
    size_t at = log.find("Input " + what + " in tick ", from);
    if (at == std::string::npos) return -1;
    return atol(log.c_str() + at + what.size() + 15);
}

// Each frame of "--lock-fps 4" runs 32 ticks, so a key collected at the end of
// a frame would land in its last tick; a tap of 50 ms must span the ticks it
// was down, and Left Alt with a letter must type nothing.
TEST(Program, RealKeyPressesReachTheTicksTheyHappenedIn) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "needs a display (make test runs under Xvfb)";
    if (run_tool({"xdotool", "version"}) != 0) GTEST_SKIP() << "needs xdotool (make deps)";
    OwnXServer server;
    ASSERT_FALSE(server.display.empty()) << "Xvfb did not start";
    std::string xdg = test_make_dir("program_xtest");
    ASSERT_TRUE(test_write_file(xdg + "/Kestrune/config", "video_mode=Windowed\nxres=320\nyres=240\n"));
    std::string log = xdg + "/Kestrune/lastlog.txt";
    std::string display = getenv("DISPLAY");
    setenv("DISPLAY", server.display.c_str(), 1);
    Child child = start_program(xdg, test_stage_dir(), {"--super-debug", "--lock-fps", "4"}, "x11");
    setenv("DISPLAY", display.c_str(), 1);
    ASSERT_GT(child.pid, 0);
    bool started = file_wait_for(log, "Main loop started", 30);
    bool focused = started && run_tool({"xdotool", "search", "--sync", "--name", "^Kestrune$", "windowfocus",
                                        "--sync"}, server.display) == 0;
    bool sent = focused && run_tool({"xdotool", "sleep", "0.3", "keydown", "x", "sleep", "0.05", "keyup", "x",
                                     "sleep", "0.3", "key", "alt+a", "sleep", "0.3", "key", "b"},
                                    server.display) == 0;
    bool seen = sent && file_wait_for(log, "Input 0x62 pressed", 10);
    kill(child.pid, SIGTERM);
    EXPECT_EQ(child_wait_exit(child.pid, 30), 0);
    std::string text = test_read_file(log);
    ASSERT_TRUE(seen) << "started " << started << " focused " << focused << " sent " << sent << "\n" << text;

    long pressed = input_tick(text, "0x102d pressed");
    long released = input_tick(text, "0x102d released");
    ASSERT_GE(pressed, 0) << text;
    // 50 ms is 6.4 ticks; xdotool itself adds a little, more on a busy machine.
    // Collected at the frame's end, both would land in one tick.
    EXPECT_GE(released - pressed, 5) << text;
    EXPECT_LE(released - pressed, 64) << text;
    EXPECT_EQ(input_tick(text, "0x78 pressed"), pressed) << "the typed character comes with its key\n" << text;

    // Left Alt and its letter give nothing, neither the key nor the character.
    EXPECT_EQ(input_tick(text, "0x101e pressed"), -1) << text;
    EXPECT_EQ(input_tick(text, "0x61 pressed"), -1) << text;
    EXPECT_GT(input_tick(text, "0x1030 pressed"), released) << text;
}
