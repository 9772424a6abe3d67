/*
 * Exercises display-mode listing and choice, the GL window with its frames and input events, and
 * message boxes through the platform layer's private header. Many tests work on one window shared
 * through the GL fixture, so they drain its leftover events first and give back the size,
 * visibility or environment they changed. Frames run as pairs of gl_frame_begin and gl_frame_end,
 * while mode requests and pushed SDL events take effect only when the window is pumped or polled.
 * Tests that need an untouched process, another video driver or a display of their own run
 * themselves again in a child, and an environment variable tells the child from the parent.
 */
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/window_private.h"
#include "support/child_test.h"
#include "support/gl_fixture.h"
#include "support/own_x_server.h"

// ---------------------------------------------------------------------------
// Display modes
// ---------------------------------------------------------------------------

static std::vector<DisplayMode> build_modes(const VideoMode &desktop, const std::vector<VideoMode> &modes) {
    // Two spare entries leave room for the desktop and for the all-zero entry that ends the list.
    // Filling with -1 means zeros found at the end must have been written by the build, not left
    // over from initialisation.
    std::vector<DisplayMode> out(modes.size() + 2, DisplayMode{-1, -1, -1});
    // The returned count leaves out the end entry, so out[listed] is the terminator, and the
    // resize below cuts it off before the lists are compared.
    size_t listed = display_modes_build(desktop, modes.data(), modes.size(), out.data());
    EXPECT_EQ(out[listed].width, 0);
    EXPECT_EQ(out[listed].height, 0);
    EXPECT_EQ(out[listed].bits_per_pixel, 0);
    out.resize(listed);
    return out;
}

// Flattens a list to one string, so a single comparison covers the order, the number and the
// content of its entries, and a failure prints both lists in full.
static std::string mode_text(const std::vector<DisplayMode> &modes) {
    std::string text;
    for (const DisplayMode &m : modes) {
        text += std::to_string(m.width) + "x" + std::to_string(m.height) + "x" +
                std::to_string(m.bits_per_pixel) + " ";
    }
    return text;
}

TEST(DisplayModes, ListsEachSizeOnceWithTheDesktopFirst) {
    std::vector<VideoMode> modes = {
        {1920, 1080, 32, 60}, {1920, 1080, 32, 144},  // same size at two refresh rates
        {1280, 720, 32, 60},                          // the desktop again
        {640, 480, 4, 60},                            // a depth the game cannot draw in
        {800, 600, 16, 60},   {800, 600, 32, 60},     // same size, other depth: both kept
    };
    // The desktop leads although the system list has it third. The 144 Hz repeat, the second
    // 1280x720 and the 4-bit mode drop out, so six system modes and the desktop come to four
    // entries.
    EXPECT_EQ(mode_text(build_modes({1280, 720, 32, 60}, modes)),
              "1280x720x32 1920x1080x32 800x600x16 800x600x32 ");
    // A desktop of unusable depth is left out; the system list still counts.
    EXPECT_EQ(mode_text(build_modes({1024, 768, 4, 60}, {{1024, 768, 4, 60}, {1024, 768, 24, 60}})),
              "1024x768x24 ");
    // With an empty system list the desktop alone still makes a usable list.
    EXPECT_EQ(mode_text(build_modes({1024, 768, 24, 60}, {})), "1024x768x24 ");
}

TEST(DisplayModes, ChoosesTheSmallestModeThatHoldsTheRequest) {
    // The chooser is given no count, so the all-zero entry must end the array.
    const DisplayMode list[] = {{1280, 720, 32}, {1024, 768, 32}, {640, 480, 32}, {0, 0, 0}};
    struct Case {
        int width, height, want_width, want_height;
    };
    // Among the modes at least as large as the request in both directions, the smallest sum of
    // width and height wins. For 1200x700, 1024x768 is too narrow, which leaves 1280x720. The
    // desktop passed in is 1600x900, a size absent from the list, so a fallback to it cannot be
    // mistaken for a listed mode.
    const Case cases[] = {
        {1000, 700, 1024, 768},  // 1792 beats 1280x720's 2000
        {640, 480, 640, 480},    // exact
        {1200, 700, 1280, 720},
        {2000, 2000, 1600, 900},  // larger than every mode: the desktop
        {0, 600, 1600, 900},      // no size asked: the desktop
        {800, 0, 1600, 900},
    };
    for (const Case &c : cases) {
        // Starting at -1 makes an output the chooser never wrote show up as a failure.
        int w = -1, h = -1;
        display_mode_choose(list, c.width, c.height, 1600, 900, &w, &h);
        EXPECT_EQ(w, c.want_width) << c.width << "x" << c.height;
        EXPECT_EQ(h, c.want_height) << c.width << "x" << c.height;
    }
    // Both modes hold 700x700 and both sum to 1800, so only their order in the list can decide.
    const DisplayMode tie[] = {{1000, 800, 32}, {800, 1000, 32}, {0, 0, 0}};
    int w = -1, h = -1;
    display_mode_choose(tie, 700, 700, 1600, 900, &w, &h);
    EXPECT_EQ(w, 1000);  // equal sums: the first listed wins
    EXPECT_EQ(h, 800);
    // A missing list is accepted and answered with the desktop, as when no listed mode fits.
    display_mode_choose(nullptr, 800, 600, 1600, 900, &w, &h);
    EXPECT_EQ(w, 1600);
    EXPECT_EQ(h, 900);
}

TEST(DisplayModes, SystemListIsCachedAndEnded) {
    ASSERT_NE(gl_fixture_window(), nullptr);
    const DisplayMode *list = display_modes_list();
    ASSERT_NE(list, nullptr);
    // Compares the pointers, not the contents: a second call must hand back the same array, so
    // callers may keep the pointer between calls.
    EXPECT_EQ(display_modes_list(), list);
    EXPECT_GT(list[0].width, 0);
    size_t n = 0;
    while (list[n].width || list[n].height || list[n].bits_per_pixel) n++;
    // Looks for each entry among the i entries before it, so any duplicate is reported at its
    // second place. For i = 0 there is nothing to search.
    for (size_t i = 0; i < n; i++) EXPECT_FALSE(modes_contains(list, i, list[i])) << i;
}

// Runs one test of this program again in a fresh process of its own (with
// KS_FRESH_PROCESS set) and expects it to pass there.
static void run_in_fresh_process(const char *test_name) {
    std::string filter = std::string("--gtest_filter=") + test_name;
    pid_t pid = fork();
    if (pid == 0) {
        // Set after the fork, so only the child sees the variable. In the parent it would make
        // later tests take the child's branch.
        setenv("KS_FRESH_PROCESS", "1", 1);
        // Replaces the forked copy with a new run of the same executable, so no SDL, GL or X state
        // of the parent carries over into the test.
        execl("/proc/self/exe", "window_test", filter.c_str(), (char *)nullptr);
        // Reached only if execl failed. _exit leaves without running the exit handlers or flushing
        // the buffers copied from the parent, and 127 fails the exit status check below.
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // WEXITSTATUS means something only after a normal exit, so a child killed by a signal has to
    // fail here first. A child that skips its test exits with 0 and counts as passed.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the fresh process's own run failed";
}

// Start-up lists the modes before the window opens, so the list must come
// from a process in which no window was ever opened: this test runs itself
// again as a fresh process of this program.
TEST(DisplayModes, ListedBeforeAnyWindowOpens) {
    // The parent only starts the child and returns. Going on here would trip the check below
    // whenever an earlier test had already opened the fixture window.
    if (!getenv("KS_FRESH_PROCESS")) {
        run_in_fresh_process("DisplayModes.ListedBeforeAnyWindowOpens");
        return;
    }
    if (!getenv("DISPLAY") && !getenv("SDL_VIDEODRIVER")) GTEST_SKIP() << "no display";
    ASSERT_FALSE(SDL_WasInit(SDL_INIT_VIDEO)) << "this process must not have opened a window";
    const DisplayMode *list = display_modes_list();
    ASSERT_NE(list, nullptr);
    EXPECT_GT(list[0].width, 0);
    EXPECT_GT(list[0].height, 0);
    // The controllers start with the window's roll call, not with the list.
    EXPECT_FALSE(SDL_WasInit(SDL_INIT_JOYSTICK));
    // A window opened afterwards finds the same list; once it has closed,
    // the video system started for the question is given back too, and the
    // controllers the window held with it.
    Window *window = gl_window_open("Kestrune", 32, 32, 0, 0, 16, 0, 0);
    ASSERT_NE(window, nullptr) << last_error_message();
    // Opening the window must neither rebuild nor move the list, since pointers taken at start-up
    // are still in use.
    EXPECT_EQ(display_modes_list(), list);
    EXPECT_TRUE(SDL_WasInit(SDL_INIT_JOYSTICK));
    gl_window_close(window);
    EXPECT_FALSE(SDL_WasInit(SDL_INIT_VIDEO));
    EXPECT_FALSE(SDL_WasInit(SDL_INIT_JOYSTICK));
}

// The start-up loads the GL driver on a worker with an X connection of its
// own while the window opens: the window's context draws, and the worker's
// connection is gone once the start is over. A fresh process, as above, so
// that the driver is not loaded already.
TEST(GlDriverWarm, TheWindowOpenedBesideTheDriversLoadDrawsAndTheWorkersConnectionIsClosed) {
    if (!getenv("KS_FRESH_PROCESS")) {
        run_in_fresh_process("GlDriverWarm.TheWindowOpenedBesideTheDriversLoadDrawsAndTheWorkersConnectionIsClosed");
        return;
    }
    // SDL_VIDEODRIVER could select a driver other than X11, and then there would be no X display
    // for the worker to share with the window.
    if (!getenv("DISPLAY") || getenv("SDL_VIDEODRIVER")) GTEST_SKIP() << "needs an X display";
    // Has to come before the open, so that the driver's load and the window's opening overlap.
    gl_driver_warm_start();
    Window *window = gl_window_open("Kestrune", 32, 32, 0, 0, 16, 0, 0);
    ASSERT_NE(window, nullptr) << last_error_message();
    // Asked before the end call, while the worker's connection must still be open. Without this
    // check the test would also pass if the worker had never connected, as the later check only
    // wants it closed.
    EXPECT_TRUE(gl_driver_warm_display_open()) << "the worker never reached the display's GL driver";
    gl_driver_warm_end();
    EXPECT_FALSE(gl_driver_warm_display_open());
    gl_driver_warm_end();  // a second end has nothing left to do
    FrameSurface *surface = gl_frame_begin(window);
    ASSERT_NE(surface, nullptr);
    glViewport(0, 0, 32, 32);
    glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    unsigned char rgba[4] = {};
    glReadPixels(8, 8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    // The clear colour scaled to bytes is 63.75, 127.5 and 191.25. The margin of 2 allows for the
    // rounding and for colour buffers of lower precision.
    EXPECT_NEAR(rgba[0], 64, 2);
    EXPECT_NEAR(rgba[1], 128, 2);
    EXPECT_NEAR(rgba[2], 191, 2);
    EXPECT_EQ(gl_frame_end(window), 1);
    gl_window_close(window);
}

// ---------------------------------------------------------------------------
// The window and its frames
// ---------------------------------------------------------------------------

// Shows the shared window for one test and hides it again afterwards.
class ShownWindowTest : public GlTest {
protected:
    // The base set-up comes first because window is read right after it. The null test keeps a
    // set-up without a window from crashing here.
    void SetUp() override {
        GlTest::SetUp();
        if (window) SDL_ShowWindow(window->sdl_window);
    }
    void TearDown() override {
        // The window outlives the test, and tests on the plain fixture expect to find it hidden.
        if (window) SDL_HideWindow(window->sdl_window);
    }
};

// Tells whether the frame lock is free by trying it from a second thread. The calling thread may
// hold the lock itself, and trying again from there is undefined for a plain mutex and succeeds
// for a recursive one. The lock is released at once if taken, and the join makes the answer final
// before it is returned.
static bool frame_lock_free(Window *window) {
    std::atomic<bool> free_lock{false};
    std::thread other([&] {
        if (window->frame_lock.try_lock()) {
            free_lock = true;
            window->frame_lock.unlock();
        }
    });
    other.join();
    return free_lock;
}

// Reads the pixel at (8, 8), which lies inside even the smallest window used here, 32x32. The
// buffer is zeroed first, so a read that fails gives black instead of stale bytes.
static void read_pixel(GLenum buffer, unsigned char rgba[4]) {
    glReadBuffer(buffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    memset(rgba, 0, 4);
    glReadPixels(8, 8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
}

// Allows each channel to be off by 2 for rounding. Alpha is not compared, since a window's colour
// buffer need not store it.
static void expect_colour(const unsigned char rgba[4], int r, int g, int b, const char *what) {
    EXPECT_NEAR(rgba[0], r, 2) << what;
    EXPECT_NEAR(rgba[1], g, 2) << what;
    EXPECT_NEAR(rgba[2], b, 2) << what;
}

TEST_F(ShownWindowTest, ClearedFrameReadsBackAfterTheSwap) {
    EXPECT_STREQ(SDL_GetWindowTitle(window->sdl_window), "Kestrune test");
    FrameSurface *surface = gl_frame_begin(window);
    ASSERT_NE(surface, nullptr);
    // The surface carries only a size: with no pixel memory and a pitch of 0, drawing has to go
    // through GL.
    EXPECT_EQ(surface->pixels, nullptr);
    EXPECT_EQ(surface->pitch, 0);
    EXPECT_EQ(surface->width, 64);
    EXPECT_EQ(surface->height, 64);
    glViewport(0, 0, surface->width, surface->height);
    glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    unsigned char rgba[4];
    read_pixel(GL_BACK, rgba);
    expect_colour(rgba, 64, 128, 191, "back buffer");
    EXPECT_EQ(gl_frame_end(window), 1);
    // The swap keeps the back buffer here (Mesa's software rasteriser), while
    // the front buffer of a window on Xvfb cannot be read back at all.
    read_pixel(GL_BACK, rgba);
    expect_colour(rgba, 64, 128, 191, "after the swap");
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST(GlContext, HiddenFixtureStillDrawsAndAsksForWhatTheGameNeeds) {
    Window *window = gl_fixture_window();
    ASSERT_NE(window, nullptr);
    // Draws without gl_frame_begin, which refuses a hidden window. The context itself stays
    // current and usable all the same.
    glClearColor(1.0f, 0.0f, 0.5f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    unsigned char rgba[4];
    read_pixel(GL_BACK, rgba);
    expect_colour(rgba, 255, 0, 128, "hidden window's back buffer");

    GLint depth = 0, alpha = -1, stencil = -1;
    glGetIntegerv(GL_DEPTH_BITS, &depth);
    glGetIntegerv(GL_ALPHA_BITS, &alpha);
    glGetIntegerv(GL_STENCIL_BITS, &stencil);
    EXPECT_GE(depth, 16);
    // A compatibility context: the fixed-function calls work.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);

    const char *extensions = reinterpret_cast<const char *>(glGetString(GL_EXTENSIONS));
    ASSERT_NE(extensions, nullptr);
    // Spaces at both ends let each name be searched for as a whole word, the first and last
    // included. A plain search would also accept a longer extension name that merely contains the
    // wanted one.
    std::string padded = std::string(" ") + extensions + " ";
    for (const char *name : {"GL_ARB_multitexture", "GL_ARB_vertex_shader", "GL_ARB_fragment_shader",
                             "GL_ARB_shader_objects", "GL_EXT_framebuffer_object", "GL_SGIS_generate_mipmap"}) {
        EXPECT_NE(padded.find(std::string(" ") + name + " "), std::string::npos) << name;
    }
}

TEST_F(ShownWindowTest, NoFrameWhileHiddenOrBusyAndTheLockIsHeldOnlyDuringAFrame) {
    // The set-up has just shown the window, so it must be hidden again for the first refusal.
    SDL_HideWindow(window->sdl_window);
    EXPECT_EQ(gl_frame_begin(window), nullptr);
    // A refused begin has no matching end, so it must not keep the lock. Otherwise the next thread
    // to want it would wait for good.
    EXPECT_TRUE(frame_lock_free(window));

    SDL_ShowWindow(window->sdl_window);
    window_set_busy(window, true);
    EXPECT_EQ(gl_frame_begin(window), nullptr);
    EXPECT_TRUE(frame_lock_free(window));
    window_set_busy(window, false);

    // A begin that succeeds leaves the lock with this thread until gl_frame_end, so each one needs
    // its end on the same thread.
    ASSERT_NE(gl_frame_begin(window), nullptr);
    EXPECT_FALSE(frame_lock_free(window));
    EXPECT_EQ(gl_frame_end(window), 1);
    EXPECT_TRUE(frame_lock_free(window));
}

TEST(WindowFrames, WindowlessCallsAnswerNothing) {
    EXPECT_EQ(gl_frame_begin(nullptr), nullptr);
    EXPECT_EQ(gl_frame_end(nullptr), 0);
    gl_window_close(nullptr);
}

// A swap on a window without a screen waits for nothing: the frame is drawn
// later by the driver's own threads. Ended frames must not pile up there, so
// by the time a frame has ended the one before it has been drawn. Shown with
// a frame that takes the driver long to draw and an empty one after it, in a
// child of its own on the driver without a screen.
TEST(FrameQueueChild, TheFrameBeforeIsDrawnWhenTheNextEnds) {
    if (!getenv("KS_FRAME_QUEUE_CHILD"))
        GTEST_SKIP() << "runs in a child of WindowFrames.TheFrameBeforeIsDrawnWhenTheNextEnds";
    // SDL reads this variable when its video part starts, so it must be set before the window
    // opens. It changes only this child's environment.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    Window *window = gl_window_open("Kestrune test", 640, 480, 0, 0, 16, 0, 0);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(SDL_GL_ExtensionSupported("GL_ARB_sync"));
    auto fence = reinterpret_cast<PFNGLFENCESYNCPROC>(SDL_GL_GetProcAddress("glFenceSync"));
    auto wait = reinterpret_cast<PFNGLCLIENTWAITSYNCPROC>(SDL_GL_GetProcAddress("glClientWaitSync"));
    auto remove = reinterpret_cast<PFNGLDELETESYNCPROC>(SDL_GL_GetProcAddress("glDeleteSync"));
    ASSERT_TRUE(fence && wait && remove);
    std::vector<unsigned char> texels(64 * 64 * 4);
    // Multiplying by 7 and wrapping at 256 varies the colour and the alpha from texel to texel, so
    // the blending has real work to do and the quads are not one flat colour.
    for (size_t i = 0; i < texels.size(); i++) texels[i] = static_cast<unsigned char>(i * 7);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 64, 64, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    // The default minifying filter wants mipmaps. With only level 0 loaded the texture would be
    // incomplete and fixed-function texturing would be skipped, which makes the quads cheaper to
    // draw.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    for (int round = 0; round < 3; round++) {
        FrameSurface *surface = gl_frame_begin(window);
        ASSERT_NE(surface, nullptr);
        glViewport(0, 0, surface->width, surface->height);
        glClear(GL_COLOR_BUFFER_BIT);
        glEnable(GL_TEXTURE_2D);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        // Hundreds of blended quads over the whole window: quick to hand
        // over, slow to draw.
        glBegin(GL_QUADS);
        // At 640x480 each quad covers 307,200 pixels, so 600 of them blend about 184 million. No
        // matrix is set, so corners at -1 and 1 reach the edges of the viewport.
        for (int q = 0; q < 600; q++) {
            glColor4ub(255, 255, 255, 128);
            glTexCoord2f(0, 0);
            glVertex2f(-1, -1);
            glTexCoord2f(1, 0);
            glVertex2f(1, -1);
            glTexCoord2f(1, 1);
            glVertex2f(1, 1);
            glTexCoord2f(0, 1);
            glVertex2f(-1, 1);
        }
        glEnd();
        // The fence goes in after the quads, so it is signalled only once they are all drawn. It
        // must be placed before gl_frame_end to mark this frame and not the next.
        GLsync drawn = fence(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        ASSERT_NE(drawn, nullptr);
        EXPECT_EQ(gl_frame_end(window), 1);
        // The empty second frame adds no drawing of its own. If its end returns while the fence is
        // unsignalled, the slow frame was still queued.
        ASSERT_NE(gl_frame_begin(window), nullptr);
        EXPECT_EQ(gl_frame_end(window), 1);
        // A timeout of 0 asks for the state without waiting. A real wait would let the driver
        // finish the frame here and hide a queue that had piled up.
        GLenum state = wait(drawn, 0, 0);
        EXPECT_TRUE(state == GL_ALREADY_SIGNALED || state == GL_CONDITION_SATISFIED)
            << "round " << round << ": the frame before was still being drawn (" << std::hex << state << ")";
        remove(drawn);
    }
    glDeleteTextures(1, &texture);
    gl_window_close(window);
}

TEST(WindowFrames, TheFrameBeforeIsDrawnWhenTheNextEnds) {
    // Runs the skipped test above in a child with its variable set. The first argument must match
    // that test's full name, or the child would run no test.
    int status = child_test_run("FrameQueueChild.TheFrameBeforeIsDrawnWhenTheNextEnds", "KS_FRAME_QUEUE_CHILD", "1", 120);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// ---------------------------------------------------------------------------
// Events
// ---------------------------------------------------------------------------

struct Got {
    InputCode code;
    int pressed;
};

// Collects events until event_get answers 0. Tests also call it just to empty the queue, because
// the fixture window may hold events left by earlier tests.
static std::vector<Got> drain(Window *window) {
    std::vector<Got> got;
    InputCode code;
    int pressed;
    while (event_get(window, &code, &pressed)) got.push_back({code, pressed});
    return got;
}

// Fills in only the type, state, scancode and modifiers. The key symbol stays 0, so the codes
// expected below must come from the scancode, whatever the keyboard layout.
static SDL_Event key_event(Uint32 type, SDL_Scancode scancode, Uint16 mod = 0) {
    SDL_Event e = {};
    e.type = type;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = scancode;
    e.key.keysym.mod = mod;
    return e;
}

static SDL_Event text_event(const char *text) {
    SDL_Event e = {};
    e.type = SDL_TEXTINPUT;
    // Copies at most what SDL's fixed text array holds and always ends it with a zero, so a longer
    // text would be cut short.
    snprintf(e.text.text, sizeof e.text.text, "%s", text);
    return e;
}

static SDL_Event button_event(Uint32 type, Uint8 button) {
    SDL_Event e = {};
    e.type = type;
    e.button.button = button;
    e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    return e;
}

TEST(WindowEvents, SdlEventsBecomeInputEvents) {
    Window *window = gl_fixture_window();
    ASSERT_NE(window, nullptr);
    drain(window);
    struct Case {
        const char *what;
        std::vector<SDL_Event> events;
        std::vector<Got> want;
    };
    // A key's code is 0x1000 plus its scan code, with 0x100 more for extended keys: right Ctrl is
    // 0x1000 + 0x100 + 0x1D = 0x111D. A character comes as its bare value after its key and has no
    // release. In the typed text, C3 A9 decodes to 0xE9, the euro sign lies beyond Latin-1 and is
    // dropped, and the stray FF byte is passed over without losing the b. The fourth mouse button
    // gives nothing.
    const Case cases[] = {
        {"key press and release",
         {key_event(SDL_KEYDOWN, SDL_SCANCODE_LSHIFT), key_event(SDL_KEYUP, SDL_SCANCODE_LSHIFT)},
         {{0x102A, 1}, {0x102A, 0}}},
        {"extended keys carry bit 8",
         {key_event(SDL_KEYDOWN, SDL_SCANCODE_RCTRL), key_event(SDL_KEYDOWN, SDL_SCANCODE_UP)},
         {{0x111D, 1}, {0x1148, 1}}},
        {"auto-repeat gives further presses",
         {key_event(SDL_KEYDOWN, SDL_SCANCODE_A), key_event(SDL_KEYDOWN, SDL_SCANCODE_A)},
         {{0x101E, 1}, {0x101E, 1}}},
        {"control characters follow their keys",
         {key_event(SDL_KEYDOWN, SDL_SCANCODE_BACKSPACE), key_event(SDL_KEYDOWN, SDL_SCANCODE_TAB),
          key_event(SDL_KEYDOWN, SDL_SCANCODE_RETURN), key_event(SDL_KEYDOWN, SDL_SCANCODE_KP_ENTER),
          key_event(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE), key_event(SDL_KEYUP, SDL_SCANCODE_ESCAPE)},
         {{0x100E, 1}, {8, 1}, {0x100F, 1}, {9, 1}, {0x101C, 1}, {13, 1}, {0x111C, 1}, {13, 1},
          {0x1001, 1}, {27, 1}, {0x1001, 0}}},
        {"system keys give nothing",
         {key_event(SDL_KEYDOWN, SDL_SCANCODE_LALT), key_event(SDL_KEYDOWN, SDL_SCANCODE_F10),
          key_event(SDL_KEYDOWN, SDL_SCANCODE_X, KMOD_LALT), key_event(SDL_KEYUP, SDL_SCANCODE_LALT)},
         {}},
        {"left Alt with a letter types nothing; the next plain letter does",
         {key_event(SDL_KEYDOWN, SDL_SCANCODE_LALT), key_event(SDL_KEYDOWN, SDL_SCANCODE_X, KMOD_LALT),
          text_event("x"), key_event(SDL_KEYUP, SDL_SCANCODE_X, KMOD_LALT), key_event(SDL_KEYUP, SDL_SCANCODE_LALT),
          key_event(SDL_KEYDOWN, SDL_SCANCODE_Y), text_event("y")},
         {{0x1015, 1}, {'y', 1}}},
        {"typed text is Latin-1 characters, pressed only",
         {text_event("a\xc3\xa9 "), text_event("\xe2\x82\xac"), text_event("\xff" "b")},
         {{'a', 1}, {0xE9, 1}, {' ', 1}, {'b', 1}}},
        {"mouse buttons",
         {button_event(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT), button_event(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT),
          button_event(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_MIDDLE), button_event(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT),
          button_event(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_X1)},
         {{0x2000, 1}, {0x2000, 0}, {0x2001, 1}, {0x2002, 1}}},
    };
    for (const Case &c : cases) {
        // Takes each event by value, because SDL_PushEvent wants a pointer it may write through
        // and the cases are const. A result of 1 means the event was queued and not filtered out.
        for (SDL_Event e : c.events) ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
        std::vector<Got> got = drain(window);
        // Has to stop the test on a mismatch, since the loop below uses got's length to index
        // c.want.
        ASSERT_EQ(got.size(), c.want.size()) << c.what;
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].code, c.want[i].code) << c.what << " #" << i;
            EXPECT_EQ(got[i].pressed, c.want[i].pressed) << c.what << " #" << i;
        }
    }
}

TEST(WindowEvents, CloseButtonGivesOnePressAndTheWindowStaysOpen) {
    Window *window = gl_fixture_window();
    ASSERT_NE(window, nullptr);
    drain(window);
    SDL_Event e = {};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_CLOSE;
    e.window.windowID = SDL_GetWindowID(window->sdl_window);
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    std::vector<Got> got = drain(window);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].code, input_code_close);
    EXPECT_EQ(got[0].pressed, 1);
    // SDL finds no window for the ID of one that was destroyed, so a result here shows that the
    // close request was only reported as input.
    EXPECT_NE(SDL_GetWindowFromID(SDL_GetWindowID(window->sdl_window)), nullptr);
}

TEST(WindowEvents, EventsCarryTheirSdlTimeStamps) {
    Window *window = gl_fixture_window();
    ASSERT_NE(window, nullptr);
    drain(window);
    SDL_Event e = key_event(SDL_KEYDOWN, SDL_SCANCODE_B);
    e.key.timestamp = 12345;
    // Goes straight to the handler because SDL_PushEvent would overwrite the timestamp with the
    // current tick count.
    window_handle_event(window, &e);
    InputCode code;
    int pressed, seconds, microseconds;
    // The stamp of 12345 ms is 12 s and 345000 microseconds, so a limit of 344000 falls one
    // millisecond short. The event must stay queued for the next call to find.
    ASSERT_EQ(event_get_until(window, &code, &pressed, 12, 344000), 0);  // not due yet
    ASSERT_EQ(event_get_timed(window, &code, &pressed, &seconds, &microseconds), 1);
    EXPECT_EQ(code, 0x1030u);
    EXPECT_EQ(seconds, 12);
    EXPECT_EQ(microseconds, 345000);
}

TEST_F(ShownWindowTest, WindowedModeRequestResizesOnTheNextPump) {
    // The request is only stored; window_pump carries it out. That is why the old width of 64 is
    // still expected on the next line.
    ASSERT_EQ(window_set_mode(window, 96, 80, 0), 1);
    EXPECT_EQ(window->client_width, 64);  // nothing happens before the pump
    window_pump(window);
    EXPECT_FALSE(window->fullscreen);
    EXPECT_EQ(window->client_width, 96);
    EXPECT_EQ(window->client_height, 80);
    FrameSurface *surface = gl_frame_begin(window);
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->width, 96);
    EXPECT_EQ(surface->height, 80);
    gl_frame_end(window);
    // Puts the shared window back to 64x64, the size other tests expect of it.
    window_set_mode(window, 64, 64, 0);
    window_pump(window);
    EXPECT_EQ(window->client_width, 64);
}

// ---------------------------------------------------------------------------
// Message boxes
// ---------------------------------------------------------------------------

TEST(MessageBox, WithoutAScreenTheTextGoesToStandardError) {
    const char *old = getenv("SDL_VIDEODRIVER");
    // Keeps a copy, because the setenv below may make the pointer from getenv invalid.
    std::string saved = old ? old : "";
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    testing::internal::CaptureStderr();
    message_box("Error", "Can't open %s (%d)", "zzzz.saf", 2);
    std::string short_text = testing::internal::GetCapturedStderr();
    std::string long_arg(3000, 'x');
    testing::internal::CaptureStderr();
    message_box("Error", "%s", long_arg.c_str());
    std::string long_text = testing::internal::GetCapturedStderr();
    // Restores the variable before the checks. If it was unset it is removed, not set to an empty
    // string, because SDL and the tests above tell the two apart.
    if (old) {
        setenv("SDL_VIDEODRIVER", saved.c_str(), 1);
    } else {
        unsetenv("SDL_VIDEODRIVER");
    }
    EXPECT_EQ(short_text, "Error: Can't open zzzz.saf (2)\n");
    // The formatted message is cut to 1023 characters, so 3000 come out as 1023. The title, the
    // separator and the newline are not counted in that limit.
    EXPECT_EQ(long_text, "Error: " + std::string(1023, 'x') + "\n");
}

// On the shared display a window of a test beside this one could take the
// focus, which sets a full-screen window aside, and the mode change would
// reach every other window: this one runs on an X server of its own too.
TEST_F(ShownWindowTest, FullscreenRequestTakesTheChosenModeAndWindowedGivesItBack) {
    // The first run has no KS_OWN_DISPLAY: it starts this same test on a private X server, expects
    // 0 back and returns. The rest of the body runs only where the variable is set.
    if (!getenv("KS_OWN_DISPLAY")) {
        if (run_tool({"xdotool", "version"}) != 0) GTEST_SKIP() << "needs xdotool (make deps)";
        EXPECT_EQ(run_test_on_own_display("ShownWindowTest.FullscreenRequestTakesTheChosenModeAndWindowedGivesItBack"),
                  0);
        return;
    }
    int desk_w, desk_h;
    // Measured before the switch, since the display's current size may change with the mode.
    desktop_size(&desk_w, &desk_h);
    ASSERT_EQ(window_set_mode(window, 320, 200, window_flag_fullscreen), 1);
    window_pump(window);
    EXPECT_TRUE(window->fullscreen);
    int want_w, want_h;
    // Works out the expected mode with the same chooser and list the window draws on, so the test
    // holds whatever modes the X server offers. If none holds 320x200, the desktop's size is
    // expected.
    display_mode_choose(display_modes_list(), 320, 200, desk_w, desk_h, &want_w, &want_h);
    EXPECT_EQ(window->mode_width, want_w);
    EXPECT_EQ(window->mode_height, want_h);
    EXPECT_TRUE(SDL_GetWindowFlags(window->sdl_window) & SDL_WINDOW_FULLSCREEN);
    FrameSurface *surface = gl_frame_begin(window);
    ASSERT_NE(surface, nullptr);
    gl_frame_end(window);

    window_set_mode(window, 64, 64, 0);
    window_pump(window);
    EXPECT_FALSE(window->fullscreen);
    EXPECT_FALSE(SDL_GetWindowFlags(window->sdl_window) & SDL_WINDOW_FULLSCREEN);
    // After full screen the recorded mode must be the desktop's again, while the client area takes
    // the 64x64 that was asked for.
    EXPECT_EQ(window->mode_width, desk_w);
    EXPECT_EQ(window->client_width, 64);
    EXPECT_EQ(window->client_height, 64);
}

// Hands a focus change straight to the window's handler, so its effect can be checked on the next
// line without a pump. The X server's real focus is not moved by this.
static void focus_event(Window *window, Uint8 which) {
    SDL_Event e = {};
    e.type = SDL_WINDOWEVENT;
    e.window.event = which;
    e.window.windowID = SDL_GetWindowID(window->sdl_window);
    window_handle_event(window, &e);
}

// Full screen changes the display's mode, which every other window on a shared
// display would see: the test runs again on an X server of its own.
TEST_F(ShownWindowTest, InFullScreenLosingTheFocusGivesTheDesktopBackUntilItReturns) {
    if (!getenv("KS_OWN_DISPLAY")) {
        if (run_tool({"xdotool", "version"}) != 0) GTEST_SKIP() << "needs xdotool (make deps)";
        EXPECT_EQ(run_test_on_own_display("ShownWindowTest.InFullScreenLosingTheFocusGivesTheDesktopBackUntilItReturns"),
                  0);
        return;
    }
    int desk_w, desk_h;
    desktop_size(&desk_w, &desk_h);
    // A windowed window keeps its state whatever has the focus.
    focus_event(window, SDL_WINDOWEVENT_FOCUS_LOST);
    EXPECT_FALSE(window->deactivated);
    focus_event(window, SDL_WINDOWEVENT_FOCUS_GAINED);

    window_set_mode(window, 320, 200, window_flag_fullscreen);
    window_pump(window);
    ASSERT_TRUE(SDL_GetWindowFlags(window->sdl_window) & SDL_WINDOW_FULLSCREEN);
    // Remembers the mode in use, so that the return of the focus can be shown to bring back this
    // mode and not choose another.
    int mode_w = window->mode_width, mode_h = window->mode_height;

    focus_event(window, SDL_WINDOWEVENT_FOCUS_LOST);
    EXPECT_FALSE(SDL_GetWindowFlags(window->sdl_window) & SDL_WINDOW_FULLSCREEN) << "the desktop has its mode back";
    SDL_DisplayMode now;
    // Asks SDL for the display's mode instead of trusting the window's fields: the desktop must
    // really have its size back while the window is set aside.
    ASSERT_EQ(SDL_GetCurrentDisplayMode(0, &now), 0);
    EXPECT_EQ(now.w, desk_w);
    EXPECT_EQ(now.h, desk_h);
    EXPECT_TRUE(window->fullscreen) << "still the game's full-screen window, only set aside";
    // A busy window refuses frames, so the flag must not be left set once the handler has finished
    // with the mode.
    EXPECT_FALSE(window->busy);
    focus_event(window, SDL_WINDOWEVENT_FOCUS_LOST);  // a second loss changes nothing
    // Two losses in a row leave one state to undo, so the single gain below must be enough to
    // bring full screen back.
    EXPECT_TRUE(window->deactivated);

    focus_event(window, SDL_WINDOWEVENT_FOCUS_GAINED);
    EXPECT_TRUE(SDL_GetWindowFlags(window->sdl_window) & SDL_WINDOW_FULLSCREEN);
    EXPECT_FALSE(window->deactivated);
    EXPECT_EQ(window->mode_width, mode_w);
    EXPECT_EQ(window->mode_height, mode_h);
    EXPECT_FALSE(window->busy);

    // Leaves full screen and restores the small size, so the shared window ends as the set-up
    // found it.
    window_set_mode(window, 64, 64, 0);
    window_pump(window);
    EXPECT_FALSE(window->fullscreen);
}

TEST(GlWindowOpen, AContextThatCannotBeMadeGivesNoWindow) {
    ASSERT_NE(gl_fixture_window(), nullptr);  // a second open beside the shared one
    // Apart from the 64 in place of 16, the arguments match opens that succeed above, so the
    // refusal comes from that value alone.
    EXPECT_EQ(gl_window_open("Kestrune", 32, 32, 0, 0, 64, 0, 0), nullptr);
    EXPECT_STREQ(last_error_message(), "Can't create window!");
    // The failed open must clean up only after itself: the shared window still exists, and its
    // context still takes GL calls without an error.
    ASSERT_NE(gl_fixture_window(), nullptr);
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}
