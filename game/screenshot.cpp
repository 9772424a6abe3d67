#include "game/screenshot.h"

#include <GL/gl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "engine/core.h"
#include "engine/datafile.h"
#include "engine/image.h"
#include "engine/shared_state.h"
#include "game/main_loop.h"
#include "platform/platform.h"

int32_t screenshot_counter = 0;

static int screenshot_requested = 0;

// A number no run of screenshots comes near; larger names are ignored.
static const int32_t screenshot_number_max = 99999999;
// Files already there are stepped over, at most this many.
static const int screenshot_free_tries = 10000;

int32_t screenshot_first_number(const char *const *data_names) {
    int32_t highest = 0;
    const size_t prefix = strlen("screenshot");
    for (const char *const *name = data_names; name && *name; name++) {
        if (strncmp(*name, "screenshot", prefix) != 0) continue;
        const char *p = *name + prefix;
        if (*p < '0' || *p > '9') continue;
        int64_t value = 0;
        for (; *p >= '0' && *p <= '9' && value <= screenshot_number_max; p++) value = value * 10 + (*p - '0');
        if (value <= screenshot_number_max && value > highest) highest = int32_t(value);
    }
    return highest + 1;
}

// Whether the home folder already holds that screenshot (the data-file list
// is made at start-up and does not know what was written since).
static bool screenshot_exists(int32_t number) {
    const char *home = datadir_get(0);
    if (!home) return false;
    char path[data_name_max + 64];
    snprintf(path, sizeof path, "%sscreenshot%03d.png", home, int(number));
    struct stat st;
    return stat(path, &st) == 0;
}

static int32_t screenshot_next_number() {
    int32_t number = screenshot_counter > 0 ? screenshot_counter : screenshot_first_number(datafiles_list());
    for (int i = 0; i < screenshot_free_tries && number < screenshot_number_max && screenshot_exists(number); i++)
        number++;
    screenshot_counter = number + 1;
    return number;
}

// Rows from the bottom, 8-bit RGB, from the buffer the frame is drawn into
// (the back buffer: the frame is read before it is shown).
static void read_frame(unsigned char *pixels, int width, int height) {
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels);
}

int screenshot_write(int32_t number, int width, int height) {
    char name[64];
    snprintf(name, sizeof name, "screenshot%03d.png", int(number));
    size_t bytes = width > 0 && height > 0 ? image_level_bytes(width, height, 3) : 0;
    unsigned char *pixels = bytes ? static_cast<unsigned char *>(malloc(bytes)) : nullptr;
    int written = 0;
    if (pixels) {
        read_frame(pixels, width, height);
        char path[80];
        snprintf(path, sizeof path, "@%s", name);
        written = image_write_png_rgb(path, pixels, width, height);
        free(pixels);
    }
    // Saying "Saved" for a file that is not there would lose the picture
    // without a word.
    if (written)
        console_messagef("Saved \"%s\"", name);
    else
        console_messagef("Can't save \"%s\"", name);
    return written;
}

void screenshot_save() { screenshot_requested = 1; }

void screenshot_frame_complete(int width, int height) {
    if (!screenshot_requested) return;
    screenshot_requested = 0;
    screenshot_write(screenshot_next_number(), width, height);
}

// ---------------------------------------------------------------------------
// Video frames
// ---------------------------------------------------------------------------

// Kept from frame to frame; a frame that cannot have it is left out.
static unsigned char *video_pixels = nullptr;
static size_t video_pixels_size = 0;

int video_frame_write_to(FILE *out, int width, int height) {
    size_t bytes = width > 0 && height > 0 ? image_level_bytes(width, height, 3) : 0;
    if (bytes == 0) return 1;
    if (bytes > video_pixels_size) {
        unsigned char *grown = static_cast<unsigned char *>(realloc(video_pixels, bytes));
        if (!grown) return 1;
        video_pixels = grown;
        video_pixels_size = bytes;
    }
    read_frame(video_pixels, width, height);
    if (fprintf(out, "P6\n%d %d\n255\n", width, height) < 0) return 0;
    size_t row = size_t(width) * 3;
    for (int y = height - 1; y >= 0; y--)
        if (fwrite(video_pixels + row * size_t(y), 1, row, out) != row) return 0;
    return fflush(out) == 0 ? 1 : 0;
}

void video_frame_write() {
    if (!loop_options.record_video) return;
    if (video_frame_write_to(stdout, view_width, view_height)) return;
    // The reader is gone (SIGPIPE is ignored, so the write just fails):
    // recording ends and the game goes on.
    const char *why = strerror(errno);
    loop_options.record_video = 0;
    log_printf("Video recording stopped: %s\n", why);
    console_message("Video recording stopped");
    free(video_pixels);
    video_pixels = nullptr;
    video_pixels_size = 0;
}
