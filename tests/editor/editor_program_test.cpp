// The real program in editor mode on an X server of the test's own, driven
// by real key and mouse events (XTest, by xdotool).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/own_x_server.h"
#include "support/test_env.h"

namespace {

pid_t start_editor(const std::string &xdg, const std::string &display) {
    std::string exe = std::string(test_stage_dir()) + "/kestrune";
    pid_t pid = fork();
    if (pid == 0) {
        setenv("XDG_DATA_HOME", xdg.c_str(), 1);
        setenv("HOME", (xdg + "/home").c_str(), 1);
        setenv("KS_HOME", test_stage_dir(), 1);
        setenv("DISPLAY", display.c_str(), 1);
        unsetenv("SDL_VIDEODRIVER");
        const char *argv[] = {exe.c_str(), "--editor", "--track", "rabbithill", "--super-debug", nullptr};
        execv(exe.c_str(), const_cast<char **>(argv));
        _exit(127);
    }
    return pid;
}

int wait_exit(pid_t pid, double seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(seconds * 1000));
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (std::chrono::steady_clock::now() > until) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

size_t count_of(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

bool wait_for(const std::string &path, const std::string &text, size_t times, double seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(seconds * 1000));
    while (std::chrono::steady_clock::now() < until) {
        if (count_of(test_read_file(path), text) >= times) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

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
    std::string xdg = test_make_dir("editor_program");
    ASSERT_TRUE(test_write_file(xdg + "/Kestrune/config", "video_mode=Windowed\nxres=480\nyres=360\n"));
    std::string log = xdg + "/Kestrune/lastlog.txt";
    pid_t pid = start_editor(xdg, server.display);
    ASSERT_GT(pid, 0);
    bool started = wait_for(log, "Main loop started", 1, 60);
    std::string window;
    bool focused = started && run_tool({"xdotool", "search", "--sync", "--name", "^Kestrune$"}, server.display,
                                       &window) == 0;
    while (!window.empty() && (window.back() == '\n' || window.back() == ' ')) window.pop_back();
    if (window.find('\n') != std::string::npos) window = window.substr(0, window.find('\n'));
    focused = focused && run_tool({"xdotool", "windowfocus", "--sync", window}, server.display) == 0;
    // Each step waits until the game has taken its events: on a busy machine
    // its first frames can take seconds.
    auto sent_and_seen = [&](std::vector<std::string> args, const std::string &what, size_t *count) {
        if (run_tool(args, server.display) != 0) return false;
        return wait_for(log, what, ++*count, 10);
    };
    size_t escapes = 0, tabs = 0, presses = 0, releases = 0;
    bool closed = focused && sent_and_seen({"xdotool", "sleep", "0.3", "key", "Escape"}, "Input 0x1b pressed", &escapes);

    // The view order depends on whom the camera follows: Tab until a stroke
    // reaches the editor (the set-up's own commit is the first).
    bool stroked = false;
    for (int tries = 0; closed && tries < 6 && !stroked; tries++) {
        if (!sent_and_seen({"xdotool", "key", "Tab"}, "Input 0x9 pressed", &tabs)) continue;
        run_tool({"xdotool", "mousemove", "--window", window, "240", "180", "sleep", "0.2"}, server.display);
        if (!sent_and_seen({"xdotool", "mousedown", "1"}, "Input 0x2000 pressed", &presses)) continue;
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        sent_and_seen({"xdotool", "mouseup", "1"}, "Input 0x2000 released", &releases);
        stroked = wait_for(log, "Editor commit: 2 undo levels", 1, 3);
    }
    bool undone = stroked && run_tool({"xdotool", "key", "BackSpace"}, server.display) == 0 &&
                  wait_for(log, "Editor undo: 1 undo levels", 1, 5);
    run_tool({"xdotool", "key", "Tab", "sleep", "0.5"}, server.display);
    kill(pid, SIGTERM);
    int status = wait_exit(pid, 30);
    std::string text = test_read_file(log);
    EXPECT_EQ(status, 0) << text.substr(text.size() > 4000 ? text.size() - 4000 : 0);
    ASSERT_TRUE(stroked) << "started " << started << " focused " << focused << " closed " << closed << "\n"
                         << text.substr(text.size() > 4000 ? text.size() - 4000 : 0);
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
