// Loading the GL driver is the longest step of opening the window: its
// libraries alone take some 30 ms to map and link on a software driver. A
// worker asks the display's GLX vendor for its extensions over an X
// connection of its own while the video system starts; that loads and sets up
// the very driver the window's context is made with, whichever it is. The
// connection is closed once the window's own context holds the driver.
#include <SDL.h>
#include <dlfcn.h>
#include <strings.h>

#include <atomic>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "platform/platform.h"
#include "platform/window_private.h"

namespace {

typedef void *(*OpenDisplayFunction)(const char *);
typedef int (*CloseDisplayFunction)(void *);
typedef int (*DefaultScreenFunction)(void *);
typedef const char *(*QueryExtensionsFunction)(void *, int);

std::thread warmer;
std::atomic<void *> warm_display{nullptr};
CloseDisplayFunction close_display = nullptr;

void driver_warm() {
    // Both libraries are the ones SDL loads for the window (the X library is
    // usually loaded already); a missing one leaves the start as it was.
    void *x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
    void *glx = dlopen("libGLX.so.0", RTLD_NOW | RTLD_GLOBAL);
    if (!x11 || !glx) return;
    auto open_display = reinterpret_cast<OpenDisplayFunction>(dlsym(x11, "XOpenDisplay"));
    auto default_screen = reinterpret_cast<DefaultScreenFunction>(dlsym(x11, "XDefaultScreen"));
    auto query = reinterpret_cast<QueryExtensionsFunction>(dlsym(glx, "glXQueryExtensionsString"));
    close_display = reinterpret_cast<CloseDisplayFunction>(dlsym(x11, "XCloseDisplay"));
    if (!open_display || !default_screen || !query || !close_display) return;
    void *display = open_display(nullptr);
    if (!display) return;
    query(display, default_screen(display));
    warm_display = display;
}

}  // namespace

void gl_driver_warm_start() {
    if (warmer.joinable()) return;
    // Only where SDL will open its window on an X display.
    const char *display = getenv("DISPLAY");
    if (!display || !*display) return;
    const char *driver = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    if (driver && *driver && strcasecmp(driver, "x11") != 0) return;
    try {
        warmer = std::thread(driver_warm);
    } catch (const std::system_error &) {
    }
}

void gl_driver_warm_end() {
    if (!warmer.joinable()) return;
    warmer.join();
    if (void *display = warm_display.exchange(nullptr)) close_display(display);
}

bool gl_driver_warm_display_open() { return warm_display != nullptr; }
