// The real program in editor mode on an X server of the test's own, driven
// by real key and mouse events (XTest, by xdotool).
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/offscreen_frame.h"
#include "support/own_x_server.h"
#include "support/test_env.h"

namespace {

// The screen of an X server started with a frame-buffer folder (an XWD file
// there), as RGB rows bottom up.
bool screen_grab(const std::string &dir, std::vector<unsigned char> *rgb, int *width, int *height) {
    std::string xwd = test_read_file(dir + "/Xvfb_screen0");
    if (xwd.size() < 100) return false;
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(xwd.data());
    auto word = [&](size_t i) {
        const unsigned char *p = bytes + 4 * i;
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    };
    uint32_t header = word(0), w = word(4), h = word(5), byte_order = word(7), bpp = word(11), line = word(12);
    size_t at = size_t(header) + size_t(word(19)) * 12;
    if (bpp != 32 || w > 4096 || h > 4096 || xwd.size() < at + size_t(line) * h) return false;
    rgb->assign(size_t(w) * h * 3, 0);
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
            const unsigned char *p = bytes + at + size_t(y) * line + 4 * x;
            uint32_t v = byte_order == 0 ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16
                                         : uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16;
            unsigned char *o = &(*rgb)[(size_t(h - 1 - y) * w + x) * 3];
            o[0] = uint8_t(v >> 16), o[1] = uint8_t(v >> 8), o[2] = uint8_t(v);
        }
    *width = int(w);
    *height = int(h);
    return true;
}

// Mean brightness of a rectangle of such a grab, y counted down from the top.
double brightness(const std::vector<unsigned char> &rgb, int width, int height, int x0, int y0, int x1, int y1) {
    double sum = 0;
    int n = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
            const unsigned char *p = &rgb[(size_t(height - 1 - y) * width + x) * 3];
            sum += (p[0] + p[1] + p[2]) / 3.0;
            n++;
        }
    return n ? sum / n : 0;
}

// The real program in editor mode on its own X server, the menu closed with
// Escape. Each step waits until the game has taken its events: on a busy
// machine its first frames can take seconds.
struct EditorWindow {
    OwnXServer &server;
    std::string log, window;
    pid_t pid = -1;
    bool started = false, focused = false, closed = false;
    size_t escapes = 0, tabs = 0, presses = 0, releases = 0;

    EditorWindow(OwnXServer &x, const std::string &xdg, int xres, int yres) : server(x) {
        if (!test_write_file(xdg + "/Kestrune/config", "video_mode=Windowed\nxres=" + std::to_string(xres) +
                                                            "\nyres=" + std::to_string(yres) + "\n"))
            return;
        log = xdg + "/Kestrune/lastlog.txt";
        pid = child_start_game(xdg, server.display, {"--editor", "--track", "rabbithill", "--super-debug"});
        if (pid <= 0) return;
        started = file_wait_for(log, "Main loop started", 60);
        focused = started && x_window_find(server.display, &window);
        focused = focused && run_tool({"xdotool", "windowfocus", "--sync", window}, server.display) == 0;
        closed = focused && sent_and_seen({"xdotool", "sleep", "0.3", "key", "Escape"}, "Input 0x1b pressed", &escapes);
    }

    bool sent_and_seen(std::vector<std::string> args, const std::string &what, size_t *count) {
        if (run_tool(args, server.display) != 0) return false;
        return file_wait_for(log, what, 10, ++*count);
    }

    // The view order depends on whom the camera follows: Tab until a press
    // of the button at (x, y), held for hold_ms, commits a stroke to the
    // editor (the set-up's own commit is the first).
    bool tab_until_a_stroke(const std::string &x, const std::string &y, int hold_ms) {
        for (int tries = 0; closed && tries < 6; tries++) {
            if (!sent_and_seen({"xdotool", "key", "Tab"}, "Input 0x9 pressed", &tabs)) continue;
            run_tool({"xdotool", "mousemove", "--window", window, x, y, "sleep", "0.2"}, server.display);
            if (!sent_and_seen({"xdotool", "mousedown", "1"}, "Input 0x2000 pressed", &presses)) continue;
            std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
            sent_and_seen({"xdotool", "mouseup", "1"}, "Input 0x2000 released", &releases);
            if (file_wait_for(log, "Editor commit: 2 undo levels", 3)) return true;
        }
        return false;
    }

    std::string log_tail() const {
        std::string text = test_read_file(log);
        return text.substr(text.size() > 4000 ? text.size() - 4000 : 0);
    }
};

}  // namespace

// A track maker opens the editor on the start track, closes the menu, goes to
// the editor view with Tab, raises the ground with a stroke of the mouse,
// undoes it with Backspace, rides again with Tab and quits: the stroke pushes
// an undo level with the ground it changed, and the program ends cleanly.
TEST(EditorProgram, TakesAStrokeFromRealKeysAndMouse) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "needs a display (make test runs under Xvfb)";
    if (run_tool({"xdotool", "version"}) != 0) GTEST_SKIP() << "needs xdotool (make deps)";
    OwnXServer server;
    ASSERT_FALSE(server.display.empty()) << "Xvfb did not start";
    EditorWindow game(server, test_make_dir("editor_program"), 480, 360);
    ASSERT_GT(game.pid, 0);
    bool stroked = game.tab_until_a_stroke("240", "180", 400);
    bool undone = stroked && run_tool({"xdotool", "key", "BackSpace"}, server.display) == 0 &&
                  file_wait_for(game.log, "Editor undo: 1 undo levels", 5);
    run_tool({"xdotool", "key", "Tab", "sleep", "0.5"}, server.display);
    kill(game.pid, SIGTERM);
    int status = child_wait_exit(game.pid, 30);
    std::string text = test_read_file(game.log);
    EXPECT_EQ(status, 0) << game.log_tail();
    ASSERT_TRUE(stroked) << "started " << game.started << " focused " << game.focused << " closed " << game.closed
                         << "\n"
                         << game.log_tail();
    EXPECT_TRUE(undone);

    // The stroke changed a patch of ground (not nothing, not the whole field),
    // and Backspace was taken by the editor.
    size_t at = text.find("Editor commit: 2 undo levels, ");
    ASSERT_NE(at, std::string::npos);
    int w = 0, h = 0;
    ASSERT_EQ(sscanf(text.c_str() + at, "Editor commit: 2 undo levels, %dx%d", &w, &h), 2);
    EXPECT_GT(w, 10);
    EXPECT_LT(w, 513);
    EXPECT_GT(h, 10);
    EXPECT_NE(text.find("Deallocating track"), std::string::npos) << "the track was unloaded at the end";
}

// The editor's map view as the running game draws it in a real 1280 x 720
// window: the panel darkens the map under it, and the current tool's button
// is a light box. The game culls back faces from its first frame on, which an
// offscreen drawing of the editor alone never meets.
TEST(EditorProgram, PanelIsFilledInTheRealWindow) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "needs a display (make test runs under Xvfb)";
    if (run_tool({"xdotool", "version"}) != 0) GTEST_SKIP() << "needs xdotool (make deps)";
    std::string fb = test_make_dir("editor_panel_fb");
    // An odd screen size tells this server from any other on the machine.
    OwnXServer server(1283, 723, fb);
    ASSERT_FALSE(server.display.empty()) << "Xvfb did not start";
    EditorWindow game(server, test_make_dir("editor_panel"), 1280, 720);
    ASSERT_GT(game.pid, 0);
    // A click on the map that commits shows the editor view is up.
    bool editing = game.tab_until_a_stroke("800", "400", 0);
    // Frames enough for the ground textures under the view.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    std::vector<unsigned char> rgb;
    int w = 0, h = 0;
    bool grabbed = editing && screen_grab(fb, &rgb, &w, &h);
    kill(game.pid, SIGTERM);
    EXPECT_EQ(child_wait_exit(game.pid, 30), 0);
    ASSERT_TRUE(editing) << game.log_tail();
    ASSERT_TRUE(grabbed);
    EXPECT_FALSE(artefact_write_png("editor_map_view_game.png", rgb, w, h).empty());

    // A unit is a 64th of the height: the panel is 21 units wide, the
    // current tool's button the first row, 0.5 to 20.5 units across.
    const double unit = 720.0 / 64;
    int edge = int(21 * unit);
    double under = brightness(rgb, w, h, edge - 14, 500, edge - 2, 700);
    double beside = brightness(rgb, w, h, edge + 6, 500, edge + 18, 700);
    EXPECT_LT(under, 0.75 * beside) << "the panel's half-black background over the map";
    double button = brightness(rgb, w, h, int(1 * unit), int(0.7 * unit), int(5 * unit), int(1.4 * unit));
    EXPECT_GT(button, 170) << "the current tool's light box";
}
