// One small window with a current OpenGL context, shared by every test of a test
// program that needs GL (textures, models, terrain, riders). It is opened on the
// first use, kept hidden and closed when the program ends. Under `make test` it
// opens on the Xvfb display; without a display it uses SDL's offscreen driver.
// Draw straight into its back buffer and read it with glReadPixels; being hidden,
// it gets no frame from gl_frame_begin unless a test shows it for a while
// (SDL_ShowWindow(window->sdl_window), with platform/window_private.h).
#pragma once

#include <gtest/gtest.h>

#include "platform/platform.h"

// The shared window with its context made current again, or null when no
// window could be opened (then every call after the first answers null at once).
Window *gl_fixture_window();

// Base of a GL test: fails the test when there is no context.
class GlTest : public testing::Test {
protected:
    void SetUp() override {
        window = gl_fixture_window();
        ASSERT_NE(window, nullptr) << "no OpenGL window: " << last_error_message();
    }
    Window *window = nullptr;
};
