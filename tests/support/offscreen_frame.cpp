/*
 * Makes a framebuffer with colour and depth storage, reads its pixels back and writes such pixels
 * to a PNG. A test begins a frame, draws, reads it while it is still bound, then ends it. The GL
 * names live in the caller's OffscreenFrame, while the entry points are shared by the whole
 * program and looked up at the first begin.
 */
#include "support/offscreen_frame.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <sys/stat.h>

#include <SDL.h>

#include "engine/image.h"

// The framebuffer entry points are looked up at run time: the GL library
// exports only the core of version 1.x.
namespace {
// These stay null until entries_ready has run, so nothing may call through them before that.
PFNGLGENFRAMEBUFFERSEXTPROC glGenFramebuffersEXT_;
PFNGLBINDFRAMEBUFFEREXTPROC glBindFramebufferEXT_;
PFNGLDELETEFRAMEBUFFERSEXTPROC glDeleteFramebuffersEXT_;
PFNGLGENRENDERBUFFERSEXTPROC glGenRenderbuffersEXT_;
PFNGLBINDRENDERBUFFEREXTPROC glBindRenderbufferEXT_;
PFNGLDELETERENDERBUFFERSEXTPROC glDeleteRenderbuffersEXT_;
PFNGLRENDERBUFFERSTORAGEEXTPROC glRenderbufferStorageEXT_;
PFNGLFRAMEBUFFERRENDERBUFFEREXTPROC glFramebufferRenderbufferEXT_;
PFNGLCHECKFRAMEBUFFERSTATUSEXTPROC glCheckFramebufferStatusEXT_;

template <typename T>
bool look_up(T *entry, const char *name) {
    *entry = reinterpret_cast<T>(SDL_GL_GetProcAddress(name));
    return *entry != nullptr;
}

bool entries_ready() {
    // The static initialiser runs once and its result is kept: after a failed first lookup every
    // later call answers false too. The chain stops at the first missing name.
    static bool ready = look_up(&glGenFramebuffersEXT_, "glGenFramebuffersEXT") &&
                        look_up(&glBindFramebufferEXT_, "glBindFramebufferEXT") &&
                        look_up(&glDeleteFramebuffersEXT_, "glDeleteFramebuffersEXT") &&
                        look_up(&glGenRenderbuffersEXT_, "glGenRenderbuffersEXT") &&
                        look_up(&glBindRenderbufferEXT_, "glBindRenderbufferEXT") &&
                        look_up(&glDeleteRenderbuffersEXT_, "glDeleteRenderbuffersEXT") &&
                        look_up(&glRenderbufferStorageEXT_, "glRenderbufferStorageEXT") &&
                        look_up(&glFramebufferRenderbufferEXT_, "glFramebufferRenderbufferEXT") &&
                        look_up(&glCheckFramebufferStatusEXT_, "glCheckFramebufferStatusEXT");
    return ready;
}
}  // namespace

bool offscreen_frame_begin(OffscreenFrame *frame, int width, int height) {
    *frame = OffscreenFrame{};
    // The frame has been zeroed by now, so a failure here leaves no GL names in it.
    if (!entries_ready()) return false;
    frame->width = width;
    frame->height = height;
    glGenFramebuffersEXT_(1, &frame->framebuffer);
    glBindFramebufferEXT_(GL_FRAMEBUFFER_EXT, frame->framebuffer);
    glGenRenderbuffersEXT_(1, &frame->colour);
    glBindRenderbufferEXT_(GL_RENDERBUFFER_EXT, frame->colour);
    // Storage goes to whichever renderbuffer is bound, so each one is bound, sized and attached
    // before the next is made.
    glRenderbufferStorageEXT_(GL_RENDERBUFFER_EXT, GL_RGBA8, width, height);
    glFramebufferRenderbufferEXT_(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_RENDERBUFFER_EXT, frame->colour);
    glGenRenderbuffersEXT_(1, &frame->depth);
    glBindRenderbufferEXT_(GL_RENDERBUFFER_EXT, frame->depth);
    glRenderbufferStorageEXT_(GL_RENDERBUFFER_EXT, GL_DEPTH_COMPONENT24, width, height);
    glFramebufferRenderbufferEXT_(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT, frame->depth);
    bool ok = glCheckFramebufferStatusEXT_(GL_FRAMEBUFFER_EXT) == GL_FRAMEBUFFER_COMPLETE_EXT;
    // The viewport stays at this size after offscreen_frame_end, so later drawing elsewhere has to
    // set its own.
    glViewport(0, 0, width, height);
    // Also clears *frame, so a caller that gets false has nothing left to end.
    if (!ok) offscreen_frame_end(frame);
    return ok;
}

std::vector<unsigned char> offscreen_frame_read(const OffscreenFrame *frame) {
    std::vector<unsigned char> rgb(size_t(frame->width) * frame->height * 3);
    // GL's default alignment of 4 would pad the rows: a width of 5 needs 15 bytes but would take
    // 16, and the read would run past the buffer.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, frame->width, frame->height, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    return rgb;
}

void offscreen_frame_end(OffscreenFrame *frame) {
    // Binding 0 first sends later drawing back to the window. It goes through a looked-up pointer,
    // so a begin must have found the entry points before.
    glBindFramebufferEXT_(GL_FRAMEBUFFER_EXT, 0);
    // A name of 0 was never generated and is skipped.
    if (frame->colour) glDeleteRenderbuffersEXT_(1, &frame->colour);
    if (frame->depth) glDeleteRenderbuffersEXT_(1, &frame->depth);
    if (frame->framebuffer) glDeleteFramebuffersEXT_(1, &frame->framebuffer);
    *frame = OffscreenFrame{};
}

std::string artefact_write_png(const char *name, const std::vector<unsigned char> &rgb, int width, int height) {
    std::string dir = std::string(KS_BINARY_DIR) + "/artefacts";
    // Makes one level only, so KS_BINARY_DIR must exist; a folder left by an earlier test is fine.
    mkdir(dir.c_str(), 0755);
    std::string path = dir + "/" + name;
    return image_write_png_rgb(path.c_str(), rgb.data(), width, height) ? path : std::string();
}
