#include "support/gl_fixture.h"

#include <cstdlib>

#include "platform/window_private.h"

static Window *fixture_window = nullptr;
static bool fixture_tried = false;

static void fixture_close() {
    gl_window_close(fixture_window);
    fixture_window = nullptr;
}

Window *gl_fixture_window() {
    if (!fixture_tried) {
        fixture_tried = true;
        if (!getenv("DISPLAY") && !getenv("SDL_VIDEODRIVER")) setenv("SDL_VIDEODRIVER", "offscreen", 1);
        fixture_window = gl_window_open("Kestrune test", 64, 64, 0, 0, 16, 0, 0);
        if (fixture_window) {
            SDL_HideWindow(fixture_window->sdl_window);
            atexit(fixture_close);
        }
    }
    // A test that opened a context of its own must not leave later tests without one.
    if (fixture_window) SDL_GL_MakeCurrent(fixture_window->sdl_window, fixture_window->gl_context);
    return fixture_window;
}
