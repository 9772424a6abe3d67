// Pictures and sound out of the running game: a real Screenshot key press,
// "--record-video" piped to a reader (one that reads on and one that goes
// away), and "--record-audio" giving one mixed block per race step.
#include <GL/gl.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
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
#include "engine/datafile.h"
#include "engine/image.h"
#include "engine/shared_state.h"
#include "engine/stream.h"
#include "game/main_loop.h"
#include "game/program.h"
#include "game/race_state.h"
#include "platform/platform.h"
#include "support/child_process.h"
#include "support/child_test.h"
#include "support/gl_fixture.h"
#include "support/offscreen_frame.h"
#include "support/own_x_server.h"
#include "support/test_env.h"
#include "world/track.h"

namespace {

// ---------------------------------------------------------------------------
// The Screenshot key, pressed through the X server
// ---------------------------------------------------------------------------

// The child plays the program through its frame clock: after the first
// frames it focuses the window and presses Escape (the main menu closes),
// then the Screenshot key "s", both through xdotool. After every frame it
// reads the frame just shown; once the screenshot file is there, that frame
// is the one it must hold.
struct ShotPlay {
    int frames = 0, phase = 0, phase_frames = 0;
    double started = 0;
    std::string home, report;
    std::vector<unsigned char> frame;
    int width = 0, height = 0;
    std::string result = "no screenshot";
};
ShotPlay shot_play;

void shot_compare() {
    ShotPlay &p = shot_play;
    std::string path = p.home + "screenshot001.png";
    unsigned char *pixels = nullptr;
    int w = 0, h = 0, channels = 0;
    if (!image_read_png(path.c_str(), &pixels, &w, &h, &channels)) {
        p.result = "unreadable";
        return;
    }
    size_t row = size_t(w) * 3, mismatched = 0;
    if (w != p.width || h != p.height || channels != 3) {
        p.result = "size " + std::to_string(w) + "x" + std::to_string(h) + " channels " + std::to_string(channels);
    } else {
        for (int y = 0; y < h; y++)
            if (memcmp(pixels + row * size_t(y), p.frame.data() + row * size_t(h - 1 - y), row) != 0) mismatched++;
        p.result = "compared " + std::to_string(w) + " " + std::to_string(h) + " " + std::to_string(mismatched);
    }
    free(pixels);
    test_write_file(p.report + ".png", test_read_file(path));
}

double shot_now() {
    ShotPlay &p = shot_play;
    double now = frame_clock_system.now();
    if (p.started == 0) p.started = now;
    if (now - p.started > 90) quit_requested = 1;  // never hang the suite
    p.frames++;
    p.phase_frames++;
    // The frame just shown: the back buffer still holds it after the swap.
    p.width = view_width, p.height = view_height;
    p.frame.assign(size_t(p.width) * p.height * 3, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, p.width, p.height, GL_RGB, GL_UNSIGNED_BYTE, p.frame.data());
    const char *display = getenv("DISPLAY");
    if (p.phase == 0 && p.frames >= 10 && menu_screen == menu_main) {
        run_tool({"xdotool", "search", "--sync", "--name", "^Kestrune$", "windowfocus", "--sync", "key", "Escape"},
                 display ? display : "");
        p.phase = 1, p.phase_frames = 0;
    } else if (p.phase == 1 && menu_screen == menu_none && p.phase_frames >= 5) {
        run_tool({"xdotool", "key", "s"}, display ? display : "");
        p.phase = 2, p.phase_frames = 0;
    } else if (p.phase == 2 && access((p.home + "screenshot001.png").c_str(), F_OK) == 0) {
        shot_compare();
        quit_requested = 1;
    } else if (p.phase == 1 && p.phase_frames > 200) {
        p.result = "the menu did not close";
        quit_requested = 1;
    }
    return now;
}
const FrameClock shot_clock = {shot_now, frame_clock_system.sleep};

TEST(RecordingChild, PressesTheScreenshotKey) {
    const char *report = getenv("KS_SHOT_REPORT");
    if (!report) GTEST_SKIP() << "started by Recording.TheScreenshotKeySavesTheFrameShown";
    setenv("KS_HOME", test_stage_dir(), 1);
    std::string xdg = getenv("XDG_DATA_HOME");
    ASSERT_TRUE(test_write_file(xdg + "/Kestrune/config", "video_mode=Windowed\nxres=320\nyres=240\n"));
    shot_play.home = xdg + "/Kestrune/";
    shot_play.report = report;
    main_loop_set_clock(&shot_clock);
    char *argv[] = {const_cast<char *>("kestrune"), const_cast<char *>("--track"), const_cast<char *>("rabbithill"),
                    nullptr};
    int status = program_main(3, argv);
    log_close();
    ASSERT_TRUE(test_write_file(report, std::to_string(status) + " " + shot_play.result + "\n"));
    ASSERT_TRUE(test_write_file(std::string(report) + ".log", test_read_file(xdg + "/Kestrune/lastlog.txt")));
}

TEST(Recording, TheScreenshotKeySavesTheFrameShown) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "needs a display (make test runs under Xvfb)";
    if (run_tool({"xdotool", "version"}) != 0) GTEST_SKIP() << "needs xdotool (make deps)";
    OwnXServer server(643, 487);
    ASSERT_FALSE(server.display.empty()) << "Xvfb did not start";
    std::string report = test_make_dir("shot") + "/report.txt";
    setenv("KS_SHOT_REPORT", report.c_str(), 1);
    int status = child_test_run("RecordingChild.PressesTheScreenshotKey", "DISPLAY", server.display, 150);
    unsetenv("KS_SHOT_REPORT");
    ASSERT_NE(status, -1) << "the program did not end";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    std::string text = test_read_file(report), log = test_read_file(report + ".log");
    EXPECT_EQ(text, "0 compared 320 240 0\n") << log;
    EXPECT_NE(log.find("Saved \"screenshot001.png\""), std::string::npos) << log;
    // Kept for a look: the picture the key press saved.
    std::string png = test_read_file(report + ".png");
    std::string dir = std::string(KS_BINARY_DIR) + "/artefacts";
    EXPECT_TRUE(test_write_file(dir + "/recording_screenshot_key.png", png));
}

// ---------------------------------------------------------------------------
// "--record-video" into a pipe
// ---------------------------------------------------------------------------

struct VideoRun {
    pid_t pid = -1;
    int out = -1;  // the read end of the program's standard output
    std::string xdg;
};

VideoRun start_video_run(const std::string &display, const char *dir_name) {
    VideoRun run;
    run.xdg = test_make_dir(dir_name);
    test_write_file(run.xdg + "/Kestrune/config", "video_mode=Windowed\nxres=320\nyres=240\n");
    // Both ends close on exec: the program must hold no read end of its own,
    // or a reader that goes away would never be seen.
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return run;
    run.pid = child_start_game(run.xdg, display, {"--track", "rabbithill", "--record-video"}, ends[1]);
    close(ends[1]);
    run.out = ends[0];
    return run;
}

// Reads exactly n bytes within the time left; false when the pipe ended or
// the time ran out.
bool read_exactly(int fd, std::string *into, size_t n, std::chrono::steady_clock::time_point until) {
    size_t start = into->size();
    into->resize(start + n);
    size_t got = 0;
    while (got < n) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, int(left.count())) <= 0) continue;
        ssize_t r = read(fd, &(*into)[start + got], n - got);
        if (r <= 0) return false;
        got += size_t(r);
    }
    return true;
}

// One PPM picture from the stream: its header fields and its pixels.
bool read_ppm(int fd, int *w, int *h, std::string *pixels, std::chrono::steady_clock::time_point until) {
    std::string header;
    // "P6\n", then "W H\n", then "255\n": three line feeds.
    int lines = 0;
    while (lines < 3) {
        if (!read_exactly(fd, &header, 1, until)) return false;
        if (header.back() == '\n') lines++;
        if (header.size() > 64) return false;
    }
    int maxval = 0;
    char magic[3] = "";
    if (sscanf(header.c_str(), "%2s %d %d %d", magic, w, h, &maxval) != 4 || strcmp(magic, "P6") != 0 ||
        maxval != 255 || *w <= 0 || *h <= 0 || header != "P6\n" + std::to_string(*w) + " " + std::to_string(*h) + "\n255\n")
        return false;
    pixels->clear();
    return read_exactly(fd, pixels, size_t(*w) * size_t(*h) * 3, until);
}

TEST(Recording, AHundredVideoFramesComeOutAsPicturesOfTheWindowsSize) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "needs a display (make test runs under Xvfb)";
    OwnXServer server(643, 487);
    ASSERT_FALSE(server.display.empty()) << "Xvfb did not start";
    VideoRun run = start_video_run(server.display, "video100");
    ASSERT_GT(run.pid, 0);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int good = 0;
    std::string pixels, last;
    int w = 0, h = 0;
    for (int i = 0; i < 100; i++) {
        if (!read_ppm(run.out, &w, &h, &pixels, until)) break;
        if (w == 320 && h == 240) good++;
        if (i == 0 || i == 99) last = pixels;
    }
    kill(run.pid, SIGTERM);
    // The reader reads on until the program ends, so it never sees a closed pipe.
    std::thread drain([&] {
        char buffer[65536];
        while (read(run.out, buffer, sizeof buffer) > 0) {
        }
    });
    int status = child_wait_exit(run.pid, 60);
    drain.join();
    close(run.out);
    std::string log = test_read_file(run.xdg + "/Kestrune/lastlog.txt");
    EXPECT_EQ(good, 100) << w << "x" << h << "\n" << log;
    EXPECT_EQ(status, 0) << log;
    EXPECT_EQ(log.find("Video recording stopped"), std::string::npos) << log;
    // The hundredth frame, turned into rows from the bottom for the picture writer.
    if (last.size() == size_t(320) * 240 * 3) {
        std::vector<unsigned char> rows(last.size());
        for (int y = 0; y < 240; y++) memcpy(&rows[size_t(y) * 960], &last[size_t(239 - y) * 960], 960);
        artefact_write_png("recording_video_frame_100.png", rows, 320, 240);
        // A real picture of the track: not one colour.
        size_t differing = 0;
        for (size_t i = 3; i < last.size(); i += 3) differing += memcmp(&last[i], &last[0], 3) != 0;
        EXPECT_GT(differing, last.size() / 3 / 4);
    }
}

TEST(Recording, AReaderThatGoesAwayLeavesTheGameRunning) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "needs a display (make test runs under Xvfb)";
    OwnXServer server(643, 487);
    ASSERT_FALSE(server.display.empty()) << "Xvfb did not start";
    VideoRun run = start_video_run(server.display, "video_closed");
    ASSERT_GT(run.pid, 0);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int w = 0, h = 0;
    std::string pixels;
    bool read_some = read_ppm(run.out, &w, &h, &pixels, until) && read_ppm(run.out, &w, &h, &pixels, until);
    close(run.out);  // the encoder quits early
    std::string log_path = run.xdg + "/Kestrune/lastlog.txt";
    bool stopped = file_wait_for(log_path, "Video recording stopped", 60);
    // Still running a while later: the game went on without its reader.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    int early = 0;
    bool alive = waitpid(run.pid, &early, WNOHANG) == 0;
    kill(run.pid, SIGTERM);
    int status = child_wait_exit(run.pid, 60);
    std::string log = test_read_file(log_path);
    EXPECT_TRUE(read_some);
    EXPECT_TRUE(stopped) << log;
    EXPECT_TRUE(alive) << log;
    EXPECT_EQ(status, 0) << log;
    // The orderly shutdown wrote the configuration.
    std::string config = test_read_file(run.xdg + "/Kestrune/config");
    EXPECT_NE(config.find("xres=320\nyres=240\n"), std::string::npos) << config;
    EXPECT_NE(config.find("screenshot_key="), std::string::npos) << config;
}

// ---------------------------------------------------------------------------
// "--record-audio": one mixed block per race step
// ---------------------------------------------------------------------------

int race_steps = 0;
void count_race_step() { race_steps++; }
void no_seek(double) {}
void no_shot() {}
void no_attempt() {}
void no_menu_key(InputCode) {}
const LoopActions counting_actions = {count_race_step, no_seek, no_shot, no_attempt, no_menu_key};

double fake_now = 1000;
double fake_clock_now() { return fake_now; }
void fake_clock_sleep(int, int) {}
const FrameClock fake_clock = {fake_clock_now, fake_clock_sleep};

// The main loop recording to a file through the readback driver of the
// platform's software mixer, on a fake clock.
struct RecordingAudio : testing::Test {
    AudioDevice *device = nullptr;
    StartupOptions saved;
    void SetUp() override {
        Window *window = gl_fixture_window();
        ASSERT_NE(window, nullptr);
        device = audio_open_readback(window, 88320, 690);
        if (!device) GTEST_SKIP() << "no readback audio driver in this build";
        saved = loop_options;
        startup_options_reset(&loop_options);
        audio_device = device;
        app_window = window;
        main_loop_set_clock(&fake_clock);
        main_loop_set_actions(&counting_actions);
        race_state_clear_slots();
        strcpy(track_dir, "testtrack");
        menu_screen = menu_none;
        view_mode = view_bike;
        paused = 0;
        race_steps = 0;
    }
    bool record_to(const char *path) {
        loop_options.record_audio_path = path;
        return audio_recording_open(path) != 0;
    }
    void run_frames(int frames, double seconds_each) {
        for (int f = 0; f < frames; f++) {
            fake_now += seconds_each;
            double now;
            sim_time_target += main_loop_pace(&now);
            frame_time_last = now;
            main_loop_run_ticks(now);
        }
    }
    void TearDown() override {
        if (!device) return;
        paused = 0;
        audio_close(device);
        audio_device = nullptr;
        if (audio_record_stream) stream_delete(audio_record_stream);
        audio_record_stream = nullptr;
        app_window = nullptr;
        track_dir[0] = 0;
        main_loop_set_actions(nullptr);
        main_loop_set_clock(nullptr);
        loop_options = saved;
    }
};

// The names in a folder, "." and ".." left out.
std::vector<std::string> names_in(const std::string &folder) {
    std::vector<std::string> names;
    if (DIR *dir = opendir(folder.c_str())) {
        while (dirent *e = readdir(dir))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        closedir(dir);
    }
    return names;
}

// One second of simulated time gives 128 blocks of 1380 bytes whatever the
// frame rate; a paused race gives none.
TEST_F(RecordingAudio, EachRaceStepAppendsOneMixedTick) {
    std::string path = test_make_dir("audio") + "/out.raw";
    ASSERT_TRUE(record_to(path.c_str()));
    struct Step {
        int frames;
        double seconds_each;
        int paused;
    };
    // A second at 60 frames, a second at 10, then a paused second.
    const Step steps[] = {{60, 1.0 / 60, 0}, {10, 0.1, 0}, {30, 1.0 / 30, 1}};
    main_loop_start(fake_now);
    for (const Step &s : steps) {
        paused = s.paused;
        run_frames(s.frames, s.seconds_each);
        // The recording is there under its own name as it goes, so that a
        // game that dies keeps it; nothing waits beside it for a rename.
        // (All of it but what the file's buffer holds.)
        EXPECT_GE(test_read_file(path).size() + 65536, size_t(race_steps) * 1380);
        EXPECT_EQ(names_in(path.substr(0, path.rfind('/'))), std::vector<std::string>{"out.raw"});
    }
    audio_recording_close();

    std::string bytes = test_read_file(path);
    EXPECT_NEAR(race_steps, 256, 2);
    EXPECT_EQ(bytes.size(), size_t(race_steps) * 1380);
    // Nothing plays: every sample is the midpoint.
    EXPECT_EQ(bytes.find_first_not_of('\x80'), std::string::npos);
}

bool console_holds(const char *text) {
    for (const char *line : message_ring.lines)
        if (std::strstr(line, text)) return true;
    return false;
}

// A disk that fills while recording: the recording stops with a word on the
// console, and the file that got no name is named there, instead of the game
// mixing on and the file vanishing at the end without a word.
TEST_F(RecordingAudio, AFullDiskStopsTheRecordingAndSaysSo) {
    for (auto &line : message_ring.lines) line[0] = 0;
    ASSERT_TRUE(record_to("/dev/full"));
    main_loop_start(fake_now);
    run_frames(60, 1.0 / 60);
    Stream *left_open = audio_record_stream;
    audio_recording_close();  // as at shutdown: nothing more to say

    EXPECT_GT(race_steps, 100);
    EXPECT_EQ(left_open, nullptr);
    EXPECT_TRUE(console_holds("Audio recording stopped"));
    EXPECT_TRUE(console_holds("Can't write \"/dev/full\""));
}

}  // namespace
