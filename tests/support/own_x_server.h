// Helpers for tests that need an X server of their own, and a way to run one
// test again in a fresh process of its own program on that server.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Runs a program found on PATH without a shell, on the given display; its
// exit status, or -1. Its standard output goes to *output when asked for.
int run_tool(const std::vector<std::string> &args, const std::string &display = "", std::string *output = nullptr);

// The id of the game's window on display into *window, waiting until it is
// there; false when xdotool could not find it.
bool x_window_find(const std::string &display, std::string *window);

// An X server of the test's own, so that no other program's window takes the
// focus or the keys: its process and its display name. Other X servers may
// run on this machine, so the server reached is checked by its odd screen
// size before it is used. It must not reset when its last client leaves: the
// game asks for the display modes before it opens its window.
struct OwnXServer {
    pid_t pid = -1;
    std::string display;
    // The screen is 643 x 487 unless a test needs room for a bigger window.
    // With fbdir, the screen is also a file there (XWD, "Xvfb_screen0") that
    // a test can read while the server runs.
    explicit OwnXServer(int width = 643, int height = 487, const std::string &fbdir = "");
    void stop();
    ~OwnXServer() { stop(); }
};

// Runs the test named by filter again in a fresh process of this program,
// on an X server of its own, with KS_OWN_DISPLAY set; its exit status, or -1
// when no server could be started.
int run_test_on_own_display(const char *filter);
