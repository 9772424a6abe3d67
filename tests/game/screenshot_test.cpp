// Screenshots and video frames out of the frame buffer: the numbering, the
// pictures against the drawn pixels, and the failures a player must hear of.
#include <GL/gl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core.h"
#include "engine/datafile.h"
#include "engine/image.h"
#include "engine/shared_state.h"
#include "game/main_loop.h"
#include "game/screenshot.h"
#include "support/gl_fixture.h"
#include "support/offscreen_frame.h"
#include "support/test_env.h"

namespace {

std::string last_message() {
    return message_ring.lines[(message_ring.next + message_ring_lines - 1) % message_ring_lines];
}

TEST(ScreenshotNumbers, OneAboveTheHighestScreenshotOfTheDataNames) {
    struct Case {
        std::vector<const char *> names;
        int32_t first;
    };
    const Case cases[] = {
        {{}, 1},
        {{"screenshot7.png", "screenshot012.png", "zzzz.saf"}, 13},
        {{"screenshot12.ppm", "screenshot3"}, 13},  // whatever follows the number
        {{"screenshotx.png", "screenshot.png", "my_screenshot99.png", "shots/screenshot50.png"}, 1},
        {{"screenshot-5.png", "screenshot 6.png"}, 1},
        {{"screenshot99999999.png"}, 100000000},
        {{"screenshot999999999999999999999.png", "screenshot2.png"}, 3},  // a number past any run is ignored
    };
    for (const Case &c : cases) {
        std::vector<const char *> list = c.names;
        list.push_back(nullptr);
        EXPECT_EQ(screenshot_first_number(list.data()), c.first) << (c.names.empty() ? "none" : c.names[0]);
    }
}

// A frame of four coloured quarters and an odd width, so that rows are not
// a multiple of four bytes long.
struct FrameTest : GlTest {
    OffscreenFrame frame;
    const int width = 97, height = 61;
    std::string home;

    void SetUp() override {
        GlTest::SetUp();
        ASSERT_TRUE(offscreen_frame_begin(&frame, width, height));
        glDisable(GL_SCISSOR_TEST);
        glClearColor(0.1f, 0.2f, 0.3f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glEnable(GL_SCISSOR_TEST);
        const float colours[3][3] = {{1, 0, 0}, {0, 1, 0}, {1, 1, 0.5f}};
        const int boxes[3][4] = {{0, 0, 48, 30}, {48, 30, 49, 31}, {10, 50, 5, 2}};
        for (int i = 0; i < 3; i++) {
            glScissor(boxes[i][0], boxes[i][1], boxes[i][2], boxes[i][3]);
            glClearColor(colours[i][0], colours[i][1], colours[i][2], 1);
            glClear(GL_COLOR_BUFFER_BIT);
        }
        glDisable(GL_SCISSOR_TEST);
        home = datadir_get(0);
        mkdir(home.c_str(), 0755);  // a fresh test program has written nothing there yet
    }
    void TearDown() override { offscreen_frame_end(&frame); }
};

TEST_F(FrameTest, ScreenshotsAreThePicturesNumberedOnFromTheHighest) {
    ASSERT_TRUE(test_write_file(home + "screenshot007.png", "old"));
    ASSERT_TRUE(test_write_file(home + "screenshot12.png", "old"));
    datafile_reset();
    screenshot_counter = 0;
    std::vector<unsigned char> drawn = offscreen_frame_read(&frame);

    // The key asks for the next frame; nothing is read until it is complete.
    screenshot_save();
    EXPECT_NE(access((home + "screenshot013.png").c_str(), F_OK), 0);
    screenshot_frame_complete(width, height);
    EXPECT_EQ(last_message(), "Saved \"screenshot013.png\"");
    unsigned char *pixels = nullptr;
    int w = 0, h = 0, channels = 0;
    ASSERT_EQ(image_read_png((home + "screenshot013.png").c_str(), &pixels, &w, &h, &channels), 1);
    ASSERT_EQ(w, width);
    ASSERT_EQ(h, height);
    ASSERT_EQ(channels, 3);
    // The file's rows run from the top; the frame buffer's from the bottom.
    size_t row = size_t(width) * 3, mismatched = 0;
    for (int y = 0; y < height; y++)
        if (memcmp(pixels + row * size_t(y), drawn.data() + row * size_t(height - 1 - y), row) != 0) mismatched++;
    free(pixels);
    EXPECT_EQ(mismatched, 0u);
    artefact_write_png("screenshot_quarters.png", drawn, width, height);

    // Later shots count on; a file already there (another run's, written
    // since start-up) is stepped over, never overwritten.
    ASSERT_TRUE(test_write_file(home + "screenshot014.png", "another run"));
    screenshot_save();
    screenshot_frame_complete(width, height);
    EXPECT_EQ(last_message(), "Saved \"screenshot015.png\"");
    EXPECT_EQ(test_read_file(home + "screenshot014.png"), "another run");
    screenshot_frame_complete(width, height);  // no key, no picture
    EXPECT_NE(access((home + "screenshot016.png").c_str(), F_OK), 0);
    EXPECT_EQ(screenshot_counter, 16);
}

// A picture that could not be written says so; "Saved" would lose it
// without a word.
TEST_F(FrameTest, AScreenshotThatCannotBeWrittenReportsFailure) {
    screenshot_counter = 40;
    // A folder where the new file would be made (tests run as root, so a
    // folder without write permission would not stop it).
    std::string blocker = home + "screenshot040.png.tmp-" + std::to_string(getpid());
    ASSERT_EQ(mkdir(blocker.c_str(), 0755), 0);
    screenshot_save();
    screenshot_frame_complete(width, height);
    rmdir(blocker.c_str());
    EXPECT_EQ(last_message(), "Can't save \"screenshot040.png\"");
    EXPECT_NE(access((home + "screenshot040.png").c_str(), F_OK), 0);
    // A frame of no size has no picture either.
    screenshot_save();
    screenshot_frame_complete(0, height);
    EXPECT_EQ(last_message(), "Can't save \"screenshot041.png\"");
}

TEST_F(FrameTest, AVideoFrameIsOneBinaryPpmWithRowsFromTheTop) {
    std::vector<unsigned char> drawn = offscreen_frame_read(&frame);
    std::string path = test_make_dir("video") + "/frames.ppm";
    FILE *out = fopen(path.c_str(), "wb");
    ASSERT_TRUE(out);
    ASSERT_EQ(video_frame_write_to(out, width, height), 1);
    ASSERT_EQ(video_frame_write_to(out, width, height), 1);
    fclose(out);
    std::string bytes = test_read_file(path);
    std::string header = "P6\n97 61\n255\n";
    size_t row = size_t(width) * 3, picture = header.size() + row * size_t(height);
    ASSERT_EQ(bytes.size(), 2 * picture);
    for (int frame_index = 0; frame_index < 2; frame_index++) {
        size_t at = picture * size_t(frame_index);
        EXPECT_EQ(bytes.substr(at, header.size()), header);
        size_t mismatched = 0;
        for (int y = 0; y < height; y++)
            if (memcmp(bytes.data() + at + header.size() + row * size_t(y), drawn.data() + row * size_t(height - 1 - y),
                       row) != 0)
                mismatched++;
        EXPECT_EQ(mismatched, 0u);
    }
}

// A reader that closed its end: the write fails (SIGPIPE is ignored, as the
// game sets it), recording ends and the game goes on.
TEST_F(FrameTest, AClosedVideoPipeEndsTheRecording) {
    signal(SIGPIPE, SIG_IGN);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);
    fflush(stdout);
    int saved = dup(1);
    ASSERT_GE(saved, 0);
    dup2(ends[1], 1);
    close(ends[1]);
    const int saved_record = loop_options.record_video;
    loop_options.record_video = 1;
    view_width = width;
    view_height = height;
    video_frame_write();
    const int recording = loop_options.record_video;
    video_frame_write();  // nothing more is tried
    clearerr(stdout);
    dup2(saved, 1);
    close(saved);
    loop_options.record_video = saved_record;
    EXPECT_EQ(recording, 0);
    EXPECT_EQ(last_message(), "Video recording stopped");
}

}  // namespace
