// The game's one window on SDL2: an OpenGL compatibility context, display modes,
// the frame protocol and the translation of SDL events into input events.
#include <SDL.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/window_private.h"

namespace {

// Private requests posted to the window and carried out by its pump.
const int request_fullscreen = 0x8006;
const int request_windowed = 0x8007;

uint32_t request_event_type = (uint32_t)-1;
DisplayMode *mode_list = nullptr;
bool options_logged = false;
bool option_threaded = false;  // read once per process

const int default_width = 640;
const int default_height = 480;

bool depth_usable(int bits) { return bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32; }

// Fences on the frames, where the driver has them (looked up with the first
// context; the same entry points serve every context of the process).
struct FrameFences {
    bool looked_up = false;
    PFNGLFENCESYNCPROC fence = nullptr;
    PFNGLCLIENTWAITSYNCPROC wait = nullptr;
    PFNGLDELETESYNCPROC remove = nullptr;
};
FrameFences frame_fences;

void frame_fences_look_up() {
    if (frame_fences.looked_up) return;
    frame_fences.looked_up = true;
    if (!SDL_GL_ExtensionSupported("GL_ARB_sync")) return;
    frame_fences.fence = reinterpret_cast<PFNGLFENCESYNCPROC>(SDL_GL_GetProcAddress("glFenceSync"));
    frame_fences.wait = reinterpret_cast<PFNGLCLIENTWAITSYNCPROC>(SDL_GL_GetProcAddress("glClientWaitSync"));
    frame_fences.remove = reinterpret_cast<PFNGLDELETESYNCPROC>(SDL_GL_GetProcAddress("glDeleteSync"));
    if (!frame_fences.fence || !frame_fences.wait || !frame_fences.remove) frame_fences.fence = nullptr;
}

void frame_fence_drop(Window *window) {
    if (!window->frame_fence) return;
    frame_fences.remove(static_cast<GLsync>(window->frame_fence));
    window->frame_fence = nullptr;
}

// A wait longer than this is a driver gone wrong; the frame goes on.
const GLuint64 frame_fence_wait_ns = 2000000000;

}  // namespace

// ---------------------------------------------------------------------------
// Display modes
// ---------------------------------------------------------------------------

bool modes_contains(const DisplayMode *list, size_t count, const DisplayMode &mode) {
    for (size_t i = 0; i < count; i++) {
        if (list[i].width == mode.width && list[i].height == mode.height &&
            list[i].bits_per_pixel == mode.bits_per_pixel) {
            return true;
        }
    }
    return false;
}

size_t display_modes_build(const VideoMode &desktop, const VideoMode *modes, size_t count,
                           DisplayMode *out) {
    size_t listed = 0;
    if (depth_usable(desktop.bits_per_pixel)) {
        log_printf("Registry mode is %dx%dx%d@%dhz\n", desktop.width, desktop.height,
                   desktop.bits_per_pixel, desktop.refresh_hz);
        out[listed++] = {desktop.width, desktop.height, desktop.bits_per_pixel};
    } else {
        log_printf("Registry mode is %dx%dx%d@%dhz (ignored)\n", desktop.width, desktop.height,
                   desktop.bits_per_pixel, desktop.refresh_hz);
    }
    for (size_t i = 0; i < count; i++) {
        const VideoMode &m = modes[i];
        if (!depth_usable(m.bits_per_pixel)) {
            log_printf("Found mode %dx%dx%d@%dhz (ignored)\n", m.width, m.height, m.bits_per_pixel,
                       m.refresh_hz);
            continue;
        }
        DisplayMode mode = {m.width, m.height, m.bits_per_pixel};
        // Modes that differ only in refresh rate are one mode to the player.
        if (modes_contains(out, listed, mode)) continue;
        log_printf("Found mode %dx%dx%d@%dhz\n", m.width, m.height, m.bits_per_pixel, m.refresh_hz);
        out[listed++] = mode;
    }
    out[listed] = {0, 0, 0};
    return listed;
}

void display_mode_choose(const DisplayMode *list, int width, int height, int desktop_width,
                         int desktop_height, int *out_width, int *out_height) {
    int best_width = 1000000, best_height = 1000000;
    bool found = false;
    if (width != 0 && height != 0 && list) {
        for (const DisplayMode *m = list; m->width || m->height || m->bits_per_pixel; m++) {
            if (m->width >= width && m->height >= height &&
                m->width + m->height < best_width + best_height) {
                best_width = m->width;
                best_height = m->height;
                found = true;
            }
        }
    }
    *out_width = found ? best_width : desktop_width;
    *out_height = found ? best_height : desktop_height;
}

void desktop_size(int *width, int *height) {
    SDL_DisplayMode mode;
    if (SDL_WasInit(SDL_INIT_VIDEO) && SDL_GetDesktopDisplayMode(0, &mode) == 0) {
        *width = mode.w;
        *height = mode.h;
    } else {
        *width = default_width;
        *height = default_height;
    }
}

static VideoMode video_mode_from_sdl(const SDL_DisplayMode &mode) {
    return {mode.w, mode.h, (int)SDL_BITSPERPIXEL(mode.format), mode.refresh_rate};
}

static bool video_start();

// Start-up fills the "Video Mode" list before any window opens, so the list
// starts the video system for itself when nothing else has, and gives it back.
static DisplayMode *display_modes_read() {
    SDL_DisplayMode desktop_mode;
    if (SDL_GetDesktopDisplayMode(0, &desktop_mode) != 0) return nullptr;
    int count = SDL_GetNumDisplayModes(0);
    if (count < 0) count = 0;
    VideoMode *modes = static_cast<VideoMode *>(calloc((size_t)count + 1, sizeof(VideoMode)));
    DisplayMode *list = static_cast<DisplayMode *>(calloc((size_t)count + 2, sizeof(DisplayMode)));
    if (!modes || !list) {
        free(modes);
        free(list);
        return nullptr;
    }
    size_t found = 0;
    for (int i = 0; i < count; i++) {
        SDL_DisplayMode mode;
        if (SDL_GetDisplayMode(0, i, &mode) != 0) break;
        modes[found++] = video_mode_from_sdl(mode);
    }
    display_modes_build(video_mode_from_sdl(desktop_mode), modes, found, list);
    free(modes);
    return list;
}

// The video system started for the mode list is kept until a window has
// opened: a display with no other client resets when its last client leaves,
// and the window would find it gone for a moment.
static bool video_held_for_modes = false;

static void video_release_for_modes() {
    if (!video_held_for_modes) return;
    video_held_for_modes = false;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

const DisplayMode *display_modes_list() {
    if (mode_list) return mode_list;
    // Without a display there is nothing to ask; the next call tries again.
    bool started_here = !SDL_WasInit(SDL_INIT_VIDEO);
    if (started_here && !video_start()) return nullptr;
    mode_list = display_modes_read();
    if (started_here) {
        if (mode_list)
            video_held_for_modes = true;
        else
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    return mode_list;
}

// ---------------------------------------------------------------------------
// Mode switches
// ---------------------------------------------------------------------------

void window_set_busy(Window *window, bool busy) {
    std::lock_guard<std::recursive_mutex> hold(window->frame_lock);
    window->busy = busy;
}

static void window_update_client_size(Window *window) {
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(window->sdl_window, &w, &h);
    if (w <= 0 || h <= 0) return;
    std::lock_guard<std::recursive_mutex> hold(window->frame_lock);
    window->client_width = w;
    window->client_height = h;
}

// Picks the mode for a fullscreen request; the refresh rate and the pixel
// format stay those of the desktop.
static int display_set_mode(Window *window, int width, int height) {
    int desk_w, desk_h;
    desktop_size(&desk_w, &desk_h);
    int mode_w = desk_w, mode_h = desk_h;
    if (width != 0 && height != 0) {
        display_mode_choose(display_modes_list(), width, height, desk_w, desk_h, &mode_w, &mode_h);
    }
    window->mode_width = mode_w;
    window->mode_height = mode_h;
    SDL_DisplayMode want = {};
    SDL_GetDesktopDisplayMode(0, &want);
    want.w = mode_w;
    want.h = mode_h;
    SDL_DisplayMode got;
    if (!SDL_GetClosestDisplayMode(0, &want, &got)) got = want;
    return SDL_SetWindowDisplayMode(window->sdl_window, &got) == 0 ? 1 : 0;
}

static int window_enter_fullscreen(Window *window, int width, int height) {
    if (!window->uses_opengl) return 0;
    window->fullscreen = false;
    window->deactivated = false;
    display_set_mode(window, width, height);
    if (SDL_SetWindowFullscreen(window->sdl_window, SDL_WINDOW_FULLSCREEN) != 0) {
        log_printf("Can't switch to fullscreen (%s)\n", SDL_GetError());
    }
    window->fullscreen = true;
    window_update_client_size(window);
    return 1;
}

static void window_enter_windowed(Window *window, int width, int height) {
    window->fullscreen = false;
    window->deactivated = false;
    if (!window->uses_opengl) return;
    SDL_SetWindowFullscreen(window->sdl_window, 0);
    SDL_SetWindowResizable(window->sdl_window, SDL_TRUE);
    desktop_size(&window->mode_width, &window->mode_height);
    int w = width, h = height;
    if (w == 0 || h == 0) desktop_size(&w, &h);
    SDL_SetWindowSize(window->sdl_window, w, h);
    SDL_SetWindowPosition(window->sdl_window, 0, 0);
    SDL_ShowWindow(window->sdl_window);
    window_update_client_size(window);
}

int window_set_mode(Window *window, int width, int height, int flags) {
    if (!window) return 0;
    SDL_Event event = {};
    event.type = request_event_type;
    event.user.windowID = window->sdl_window_id;
    event.user.code = (flags & window_flag_fullscreen) ? request_fullscreen : request_windowed;
    event.user.data1 = reinterpret_cast<void *>((uintptr_t)(((uint32_t)width << 16) | ((uint32_t)height & 0xffff)));
    if (request_event_type == (uint32_t)-1 || SDL_PushEvent(&event) < 0) {
        log_printf("Can't post mode change (%s)\n", SDL_GetError());
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Opening and closing
// ---------------------------------------------------------------------------

static bool video_start() {
    // SIGINT and SIGTERM end the program instead of becoming a close request.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // A full-screen window that loses the focus is handled by the window's own
    // activation rule (window_activate), not by SDL's.
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    // The controllers start with the window's roll call: started here, their
    // device scan would wait for the GL driver being loaded beside.
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        char text[300];
        snprintf(text, sizeof text, "Can't start the video system (%.250s)", SDL_GetError());
        log_error(text);
        return false;
    }
    if (request_event_type == (uint32_t)-1) request_event_type = SDL_RegisterEvents(1);
    return true;
}

static void window_destroy(Window *window) {
    free(window->axis_names);
    window->axis_names = nullptr;
    if (window->devices) {
        log_printf("Closing input devices\n");
        devices_close_all(window);
    }
    if (window->controllers_started) {
        window->controllers_started = false;
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    }
    if (window->sdl_window) {
        log_printf("Destroying window\n");
        // Destroying a fullscreen window gives the desktop its mode back.
        SDL_DestroyWindow(window->sdl_window);
        window->sdl_window = nullptr;
    }
    log_printf("Window shutdown complete\n");
}

static int window_create(Window *window, int flags) {
    Uint32 style = SDL_WINDOW_HIDDEN | SDL_WINDOW_ALLOW_HIGHDPI;
    if (window->uses_opengl) style |= SDL_WINDOW_OPENGL;
    if (!(flags & window_flag_fullscreen)) style |= SDL_WINDOW_RESIZABLE;
    if (window->client_width == 0 || window->client_height == 0) {
        desktop_size(&window->client_width, &window->client_height);
    }
    log_printf("Creating window\n");
    window->sdl_window = SDL_CreateWindow(window->title.c_str(), SDL_WINDOWPOS_UNDEFINED,
                                          SDL_WINDOWPOS_UNDEFINED, window->client_width,
                                          window->client_height, style);
    if (!window->sdl_window) {
        log_printf("%s\n", SDL_GetError());
        log_error("Can't create window!");
        return 0;
    }
    window->sdl_window_id = SDL_GetWindowID(window->sdl_window);
    if (flags & window_flag_fullscreen) {
        window_enter_fullscreen(window, window->client_width, window->client_height);
    }
    SDL_ShowWindow(window->sdl_window);
    SDL_RaiseWindow(window->sdl_window);
    return 1;
}

static Window *window_open(const char *title, int width, int height, int flags) {
    if (!options_logged) {
        options_logged = true;
        option_threaded = option_bool("threaded", 0) != 0;
        log_printf("Options:\n");
        log_printf("%10s [%s]\n", "threaded:", option_threaded ? "on" : "off");
    }
    Window *window = new (std::nothrow) Window{};
    if (!window) return nullptr;
    if (!video_start()) {
        delete window;
        return nullptr;
    }
    display_modes_list();
    window->client_width = width;
    window->client_height = height;
    window->colour_bits = flags & 0xff;
    window->title = title ? title : "";
    window->uses_opengl = !(flags & 0x100);
    window->threaded = option_threaded;
    if (window->threaded) {
        // SDL takes window events only on the thread that made the window, and
        // the context must stay current on the game thread, so both are one.
        log_printf("Threaded message processing is not available; messages are handled on the game thread\n");
    }
    window->creator_thread = std::this_thread::get_id();
    window->closing = false;
    if (!window_create(window, flags)) {
        window_destroy(window);
        delete window;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return nullptr;
    }
    window_update_client_size(window);
    video_release_for_modes();  // the window holds the video system now
    SDL_StartTextInput();
    // The system's own event times come with these.
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);

    window->controllers_started = SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0;
    if (!window->controllers_started) log_printf("Can't start the controllers (%s)\n", SDL_GetError());
    joystick_roll_call(window);
    cursor_device_add(window);
    static bool aliases_added = false;
    if (!aliases_added) {
        aliases_added = true;
        alias_add("cursor-left", "Mouse Left");
        alias_add("cursor-middle", "Mouse Middle");
        alias_add("cursor-right", "Mouse Right");
    }
    return window;
}

static void window_close(Window *window) {
    if (!window) return;
    window->closing = true;
    window_destroy(window);
    delete window;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

static void gl_request_attributes(int flags, int alpha_bits, int depth_bits, int stencil_bits,
                                  int accumulation_bits) {
    int colour = flags & 0xff;
    int red = 0, green = 0, blue = 0;
    if (colour >= 24) {
        red = green = blue = 8;  // 32 bits are asked as 24: the rest is padding
    } else if (colour == 16) {
        red = 5, green = 6, blue = 5;
    } else if (colour == 15) {
        red = green = blue = 5;
    }
    SDL_GL_ResetAttributes();
    if (red) {
        SDL_GL_SetAttribute(SDL_GL_RED_SIZE, red);
        SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, green);
        SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, blue);
    }
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, alpha_bits);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, depth_bits);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, stencil_bits);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_RED_SIZE, accumulation_bits);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_GREEN_SIZE, accumulation_bits);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_BLUE_SIZE, accumulation_bits);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_ALPHA_SIZE, accumulation_bits);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    // The profile stays at its default: a compatibility context.
}

Window *gl_window_open(const char *title, int width, int height, int flags, int alpha_bits,
                       int depth_bits, int stencil_bits, int accumulation_bits) {
    // SDL picks the visual when the window is made, so the pixel format is
    // asked for first.
    log_printf("Choosing pixel format\n");
    if (!video_start()) return nullptr;
    gl_request_attributes(flags, alpha_bits, depth_bits, stencil_bits, accumulation_bits);
    Window *window = window_open(title, width, height, flags & ~0x100);
    // video_start above took one reference of its own.
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    if (!window) {
        log_printf("No suitable pixel formats found\n");
        return nullptr;
    }
    log_printf("Creating OpenGL context\n");
    window->gl_context = SDL_GL_CreateContext(window->sdl_window);
    if (!window->gl_context) {
        log_printf("%s\n", SDL_GetError());
        log_error("Couldn't create OpenGL context");
        window_close(window);
        return nullptr;
    }
    if (SDL_GL_MakeCurrent(window->sdl_window, window->gl_context) != 0) {
        log_printf("%s\n", SDL_GetError());
        log_error("Couldn't create OpenGL context");
        SDL_GL_DeleteContext(window->gl_context);
        window->gl_context = nullptr;
        window_close(window);
        return nullptr;
    }
    frame_fences_look_up();
    return window;
}

void gl_window_close(Window *window) {
    if (!window) return;
    if (window->gl_context) {
        frame_fence_drop(window);
        log_printf("Deleting OpenGL context\n");
        SDL_GL_MakeCurrent(window->sdl_window, nullptr);
        SDL_GL_DeleteContext(window->gl_context);
        window->gl_context = nullptr;
    }
    window_close(window);
}

// ---------------------------------------------------------------------------
// Frames
// ---------------------------------------------------------------------------

FrameSurface *gl_frame_begin(Window *window) {
    if (!window || !window->gl_context) return nullptr;
    // A minimised or hidden window shows nothing; drawing it is wasted work.
    Uint32 state = SDL_GetWindowFlags(window->sdl_window);
    if ((state & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) || !(state & SDL_WINDOW_SHOWN)) {
        return nullptr;
    }
    window->frame_lock.lock();
    if (window->busy) {
        window->frame_lock.unlock();
        return nullptr;
    }
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(window->sdl_window, &w, &h);
    if (w <= 0 || h <= 0) {
        w = window->client_width;
        h = window->client_height;
    }
    window->surface = {nullptr, w, h, 0};
    return &window->surface;
}

int gl_frame_end(Window *window) {
    if (!window || !window->gl_context) return 0;
    SDL_GL_SwapWindow(window->sdl_window);
    // A swap need not wait for anything: the software driver on a window
    // without a screen queues every frame and draws it later, and while it
    // draws more slowly than the game asks, the queued frames' records pile
    // up by the megabyte. The frame before this one is waited for here, so
    // one frame at most is drawn beside the next.
    if (frame_fences.fence) {
        if (window->frame_fence)
            frame_fences.wait(static_cast<GLsync>(window->frame_fence), GL_SYNC_FLUSH_COMMANDS_BIT,
                              frame_fence_wait_ns);
        frame_fence_drop(window);
        window->frame_fence = frame_fences.fence(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    }
    window->frame_lock.unlock();
    return 1;
}

// ---------------------------------------------------------------------------
// Events
// ---------------------------------------------------------------------------

// Keys that the system keeps for itself and the game never sees.
static bool key_is_system(const SDL_KeyboardEvent &key) {
    SDL_Scancode sc = key.keysym.scancode;
    return sc == SDL_SCANCODE_LALT || sc == SDL_SCANCODE_RALT || sc == SDL_SCANCODE_F10 ||
           (key.keysym.mod & KMOD_LALT);
}

// SDL gives no text for these keys, and the menus read them as characters.
static int key_control_character(SDL_Scancode sc) {
    switch (sc) {
    case SDL_SCANCODE_BACKSPACE: return 8;
    case SDL_SCANCODE_TAB: return 9;
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_KP_ENTER: return 13;
    case SDL_SCANCODE_ESCAPE: return 27;
    default: return 0;
    }
}

// Typed text arrives as UTF-8; characters are codes 0..255, so only Latin-1
// reaches the game.
static void post_text(Window *window, const char *text, int seconds, int microseconds) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    while (*p) {
        uint32_t cp;
        int extra;
        if (*p < 0x80) {
            cp = *p;
            extra = 0;
        } else if ((*p & 0xe0) == 0xc0) {
            cp = *p & 0x1f;
            extra = 1;
        } else if ((*p & 0xf0) == 0xe0) {
            cp = *p & 0x0f;
            extra = 2;
        } else if ((*p & 0xf8) == 0xf0) {
            cp = *p & 0x07;
            extra = 3;
        } else {
            p++;
            continue;
        }
        p++;
        bool valid = true;
        for (int i = 0; i < extra; i++) {
            if ((*p & 0xc0) != 0x80) {
                valid = false;
                break;
            }
            cp = (cp << 6) | (*p & 0x3f);
            p++;
        }
        if (valid && cp < 256) window_post_event(window, cp, 1, seconds, microseconds);
    }
}

// In full screen another program's window takes the display: the desktop
// mode comes back and the game's window is minimised; on its return the
// chosen mode is set again. No frame is handed out while either runs.
void window_activate(Window *window, bool active) {
    if (!window->fullscreen || !window->uses_opengl) return;
    if (active == !window->deactivated) return;
    window_set_busy(window, true);
    if (active) {
        window->deactivated = false;
        SDL_RestoreWindow(window->sdl_window);
        window_enter_fullscreen(window, window->mode_width, window->mode_height);
    } else {
        window->deactivated = true;
        // Leaving full screen gives the desktop its own mode back.
        SDL_SetWindowFullscreen(window->sdl_window, 0);
        SDL_MinimizeWindow(window->sdl_window);
    }
    window_set_busy(window, false);
}

static void window_handle_request(Window *window, const SDL_UserEvent &request) {
    uint32_t packed = (uint32_t)reinterpret_cast<uintptr_t>(request.data1);
    int width = (int)(packed >> 16), height = (int)(packed & 0xffff);
    window_set_busy(window, true);
    if (request.code == request_fullscreen) {
        window_enter_fullscreen(window, width, height);
    } else {
        window_enter_windowed(window, width, height);
    }
    window_set_busy(window, false);
}

void window_handle_event(Window *window, const SDL_Event *event) {
    if (!window || window->closing) return;
    if (event->type == SDL_SYSWMEVENT) {
        // It comes just before the key, text or button events SDL makes of
        // the same system event, and says when that really happened.
        window->system_time_pending = event_time_from_system(&window->system_clock, event, &window->system_time);
        return;
    }
    int seconds, microseconds;
    time_from_milliseconds(window->system_time_pending ? window->system_time : event->common.timestamp, &seconds,
                           &microseconds);
    switch (event->type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        const SDL_KeyboardEvent &key = event->key;
        if (key_is_system(key)) {
            // The text SDL makes of the same key press (Left Alt with a
            // letter) is the system's too.
            if (event->type == SDL_KEYDOWN) window->text_swallowed = true;
            break;
        }
        if (event->type == SDL_KEYDOWN) window->text_swallowed = false;
        int scan = scan_code_from_sdl(key.keysym.scancode);
        bool down = event->type == SDL_KEYDOWN;
        // Held keys repeat as further presses.
        if (scan) window_post_event(window, input_code_key_base + (InputCode)scan, down, seconds, microseconds);
        int ch = down ? key_control_character(key.keysym.scancode) : 0;
        if (ch) window_post_event(window, (InputCode)ch, 1, seconds, microseconds);
        break;
    }
    case SDL_TEXTINPUT:
        if (window->text_swallowed) {
            window->text_swallowed = false;
            break;
        }
        post_text(window, event->text.text, seconds, microseconds);
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        InputCode code;
        switch (event->button.button) {
        case SDL_BUTTON_LEFT: code = input_code_mouse_left; break;
        case SDL_BUTTON_MIDDLE: code = input_code_mouse_middle; break;
        case SDL_BUTTON_RIGHT: code = input_code_mouse_right; break;
        default: return;
        }
        window_post_event(window, code, event->type == SDL_MOUSEBUTTONDOWN, seconds, microseconds);
        input_handle_event(window, event);
        break;
    }
    case SDL_MOUSEMOTION:
    case SDL_MOUSEWHEEL:
        input_handle_event(window, event);
        break;
    case SDL_WINDOWEVENT:
        if (event->window.windowID != window->sdl_window_id) break;
        if (event->window.event == SDL_WINDOWEVENT_CLOSE) {
            // The game decides whether to quit; the window stays open.
            window_post_event_now(window, input_code_close, 1);
        } else if (event->window.event == SDL_WINDOWEVENT_FOCUS_GAINED) {
            window_activate(window, true);
        } else if (event->window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
            window_activate(window, false);
        } else if (event->window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
            window_update_client_size(window);
            log_printf("WM_SIZE message %dx%d\n", window->client_width, window->client_height);
        }
        break;
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP:
        input_handle_event(window, event);
        break;
    default:
        if (event->type == request_event_type && request_event_type != (uint32_t)-1 &&
            event->user.windowID == window->sdl_window_id) {
            window_handle_request(window, event->user);
        }
        break;
    }
}

void window_pump(Window *window) {
    if (!window) return;
    // SDL delivers events only to the thread that made the window.
    if (std::this_thread::get_id() != window->creator_thread) {
        std::this_thread::yield();
        return;
    }
    SDL_Event event;
    while (SDL_PollEvent(&event)) window_handle_event(window, &event);
    window->system_time_pending = false;
}

EventQueue *window_event_queue(Window *window) { return window ? &window->events : nullptr; }
void window_lock_input(Window *window) { window->input_lock.lock(); }
void window_unlock_input(Window *window) { window->input_lock.unlock(); }
void window_poll_devices(Window *window) { devices_poll(window->devices); }

// ---------------------------------------------------------------------------
// Message boxes
// ---------------------------------------------------------------------------

// Drivers that draw nowhere cannot show a box; asking SDL anyway would let it
// open one on whatever display is set and wait for a click.
// The environment's choice is looked at first, so that a program that asks for
// a driver without a screen never waits on a box shown elsewhere.
static bool driver_headless(const char *driver) {
    return driver && (strcmp(driver, "offscreen") == 0 || strcmp(driver, "dummy") == 0 ||
                      strcmp(driver, "evdev") == 0);
}

static bool video_driver_headless() {
    const char *wanted = getenv("SDL_VIDEODRIVER");
    if (driver_headless(wanted)) return true;
    if (SDL_WasInit(SDL_INIT_VIDEO)) return driver_headless(SDL_GetCurrentVideoDriver());
    return !wanted && !getenv("DISPLAY") && !getenv("WAYLAND_DISPLAY");
}

void message_box(const char *title, const char *format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (!title) title = "";
    if (!video_driver_headless() &&
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, title, text, nullptr) == 0) {
        return;
    }
    fprintf(stderr, "%s: %s\n", title, text);
}

#if defined(__SANITIZE_ADDRESS__)
// The session bus connection that SDL opens (screen saver, input methods) is
// kept by libdbus for the life of the process, and the leak checker would
// report it at every exit.
extern "C" const char *__lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
// The display modes are read before the command line, so even a program that
// ends on a bad option has met the bus: the count of what was suppressed
// must not follow its message on standard error.
// The runtime's watch on thread-local blocks is off: for a library loaded
// after start (the GL driver's code generator, SDL's device library) glibc
// mallocs each thread's block, and when one lands 16 bytes into a page the
// runtime reads the allocator's header before it as the start and length of
// a block of the layout glibc gave up in 2.25, and its leak check crashes
// walking that at exit. Watching finds nothing else here: a malloced block is
// one it cannot place, and the leak check reaches those blocks anyway as
// allocations of the dynamic linker.
extern "C" const char *__lsan_default_options() { return "print_suppressions=0:intercept_tls_get_addr=0"; }

// The OpenGL driver is unloaded at exit, after which the leak checker can no
// longer name the driver's own allocations; keeping every library loaded lets
// it see whose they are.
extern "C" int dlclose(void *) { return 0; }
#endif

void *gl_proc_address(const char *name) { return name ? SDL_GL_GetProcAddress(name) : nullptr; }
