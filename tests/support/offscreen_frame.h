// An off-screen frame of any size for drawing tests: a framebuffer object
// with colour and depth, bound while it lives, so screenshots come out at a
// real window size although the shared test window is tiny. Needs the shared
// GL window current (GlTest).
#pragma once

#include <string>
#include <vector>

struct OffscreenFrame {
    int width = 0, height = 0;
    unsigned framebuffer = 0, colour = 0, depth = 0;
};

// Binds a new frame with the viewport on it; false when it cannot be made.
bool offscreen_frame_begin(OffscreenFrame *frame, int width, int height);
// The frame's pixels as RGB rows from the bottom up (as GL reads them).
std::vector<unsigned char> offscreen_frame_read(const OffscreenFrame *frame);
// Unbinds and deletes the frame.
void offscreen_frame_end(OffscreenFrame *frame);

// Writes RGB rows (bottom up) to KS_BINARY_DIR/artefacts/name; the path, or
// an empty string when it could not be written.
std::string artefact_write_png(const char *name, const std::vector<unsigned char> &rgb, int width, int height);
