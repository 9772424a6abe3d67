// The real program on the start track draws the track: a frame read back
// after a few seconds of riding is neither black nor one colour.
#include <GL/gl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "engine/image.h"
#include "engine/shared_state.h"
#include "game/main_loop.h"
#include "game/program.h"
#include "game/race_state.h"
#include "support/test_env.h"
#include "world/track.h"

namespace {

// Runs the whole program in a child process and checks one frame it drew. The parent test starts
// its own binary again with a filter for the child test and passes a report path in the
// environment. The child runs the program under a clock whose reading also takes the shot and asks
// the program to quit. It then writes seven numbers to the report, which the parent reads once the
// child has exited.
const double seconds_before_shot = 4;

struct ShotWatch {
    double started;
    int taken;
    int width, height;
    std::vector<unsigned char> rows;  // bottom row first
};
ShotWatch shot;

// Called at the start of every frame, before anything is drawn into it: the
// back buffer still holds the frame just shown (the swap copies it out).
double shooting_now() {
    double now = frame_clock_system.now();
    // Timing starts at the first frame with a track name set, so time spent before that does not
    // count towards the four seconds.
    if (track_dir[0] && shot.started == 0) shot.started = now;
    if (shot.started > 0 && !shot.taken && now - shot.started > seconds_before_shot && view_width > 0) {
        shot.width = view_width, shot.height = view_height;
        shot.rows.resize(size_t(shot.width) * shot.height * 3);
        // Rows must be packed without padding to fit the buffer: at GL's default alignment of 4, a
        // width of 639 would take 1920 bytes a row instead of 1917.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, shot.width, shot.height, GL_RGB, GL_UNSIGNED_BYTE, shot.rows.data());
        shot.taken = 1;
        quit_requested = 1;
    }
    return now;
}
const FrameClock shooting_clock = {shooting_now, frame_clock_system.sleep};

std::string shot_path() { return std::string(KS_BINARY_DIR) + "/artefacts/program-rabbithill.png"; }

}  // namespace

TEST(ProgramViewChild, RunsTheProgram) {
    const char *report = getenv("KS_PROGRAM_VIEW_REPORT");
    // An ordinary run of the whole suite has no report path, so it passes over this test.
    if (!report) GTEST_SKIP() << "started by ProgramView.TheStartTrackIsDrawnFromTheBike";
    setenv("KS_HOME", test_stage_dir(), 1);
    std::string xdg = getenv("XDG_DATA_HOME");
    ASSERT_TRUE(test_write_file(xdg + "/Kestrune/config", "video_mode=Windowed\nxres=640\nyres=360\n"));
    main_loop_set_clock(&shooting_clock);
    char *argv[] = {const_cast<char *>("kestrune"), const_cast<char *>("--track"), const_cast<char *>("rabbithill"),
                    nullptr};
    int status = program_main(3, argv);
    if (shot.taken) {
        mkdir((std::string(KS_BINARY_DIR) + "/artefacts").c_str(), 0755);
        image_write_png_rgb(shot_path().c_str(), shot.rows.data(), shot.width, shot.height);
    }
    // Written even when no shot was taken: the sizes and measures are then 0, and the parent can
    // tell a missing frame from a crash.
    FILE *out = fopen(report, "w");
    ASSERT_TRUE(out);
    // Brightness over the whole frame, and the mean step between neighbouring
    // pixels over its lowest 40 % (the ground ahead of the bike).
    double sum = 0, sum2 = 0, steps = 0;
    // Rows run bottom first, so the ground is simply the first pixels: at 640x360, 144 rows or
    // 92160 pixels.
    size_t n = shot.rows.size() / 3, ground = size_t(shot.width) * size_t(shot.height * 2 / 5);
    for (size_t i = 0; i < n; i++) {
        const unsigned char *p = &shot.rows[i * 3];
        double l = 0.3 * p[0] + 0.59 * p[1] + 0.11 * p[2];
        sum += l, sum2 += l * l;
        // The first pixel of a row has no left neighbour; three bytes back lies the end of the row
        // below.
        if (i < ground && i % size_t(shot.width) != 0) {
            const unsigned char *q = p - 3;
            steps += std::fabs(l - (0.3 * q[0] + 0.59 * q[1] + 0.11 * q[2]));
        }
    }
    double mean = n ? sum / double(n) : 0;
    // Rounding can bring the variance of an even frame just below zero, which the square root must
    // not see.
    double spread = n ? std::sqrt(std::fmax(sum2 / double(n) - mean * mean, 0)) : 0;
    fprintf(out, "%d %d %d %d %f %f %f\n", status, shot.taken, shot.width, shot.height, mean, spread,
            ground ? steps / double(ground) : 0);
    fclose(out);
}

TEST(ProgramView, TheStartTrackIsDrawnFromTheBike) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "needs a display (make test runs under Xvfb)";
    std::string report = test_make_dir("program_view") + "/report.txt";
    pid_t pid = fork();
    if (pid == 0) {
        setenv("KS_PROGRAM_VIEW_REPORT", report.c_str(), 1);
        execl("/proc/self/exe", "ks_test_game", "--gtest_filter=ProgramViewChild.RunsTheProgram", nullptr);
        // Reached only if the exec fails; _exit keeps the forked copy from running the parent's
        // exit handlers.
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    int status = -1;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            kill(pid, SIGKILL);
            // Reaps the killed child, so no zombie is left.
            waitpid(pid, &status, 0);
            FAIL() << "the program did not end";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    int program_status = -1, taken = 0, width = 0, height = 0;
    double mean = 0, spread = 0, detail = 0;
    FILE *in = fopen(report.c_str(), "r");
    ASSERT_TRUE(in);
    EXPECT_EQ(fscanf(in, "%d %d %d %d %lf %lf %lf", &program_status, &taken, &width, &height, &mean, &spread,
                     &detail),
              7);
    fclose(in);
    EXPECT_EQ(program_status, 0);
    // Stops here, as the measures below mean nothing without a frame.
    ASSERT_EQ(taken, 1) << "no frame was drawn on the track";
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 360);
    EXPECT_GT(mean, 40) << "the frame is black";
    EXPECT_GT(spread, 15) << "the frame is one colour";
    EXPECT_GT(detail, 1) << "the ground is not textured";
}
