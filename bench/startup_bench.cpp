// The time from launching the program with "--track rabbithill" to its first
// race tick: the bench program runs the game's own entry in a child process
// (the staged data, a windowed 1280 x 720 config) and the child notes the
// moment of its first race step. The median of a few launches.
//
// The same with a start track whose billboards file names N pictures more,
// each a picture of its own: the start grows with the file, not with its
// square.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "bench_main.h"
#include "engine/datafile.h"
#include "engine/image.h"
#include "engine/stream.h"
#include "game/main_loop.h"
#include "game/program.h"
#include "game/race_step.h"
#include "support/test_env.h"

namespace {

const char *const report_env = "KS_BENCH_STARTUP_REPORT";
const char *const track_env = "KS_BENCH_STARTUP_TRACK";  // the start track, rabbithill unless set
const int launches = 5;
const int crowd_launches = 3;

double monotonic_seconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

// The child: the first race step writes its moment and ends the program. The
// first frame's other ticks still run before the loop sees the request; they
// must not write theirs over it.
const char *child_report = nullptr;
void first_tick_race_step() {
    if (quit_requested) return;
    if (FILE *out = fopen(child_report, "w")) {
        fprintf(out, "%.6f\n", monotonic_seconds());
        fclose(out);
    }
    quit_requested = 1;
}
const LoopActions first_tick_actions = {first_tick_race_step, loop_actions_game.demo_seek,
                                        loop_actions_game.screenshot_save,
                                        loop_actions_game.time_trial_start_attempt,
                                        loop_actions_game.menu_handle_key};

int startup_child(const char *report) {
    child_report = report;
    main_loop_set_actions(&first_tick_actions);
    const char *track = getenv(track_env);
    char *argv[] = {const_cast<char *>("kestrune"), const_cast<char *>("--track"),
                    const_cast<char *>(track && *track ? track : "rabbithill"), nullptr};
    return program_main(3, argv);
}
const int registered = bench_child_register(report_env, startup_child);

std::vector<double> startup_ms;

void print_summary() {
    if (startup_ms.empty()) return;
    std::vector<double> sorted = startup_ms;
    std::sort(sorted.begin(), sorted.end());
    std::printf("start-up to first race tick: %.0f ms\n", sorted[sorted.size() / 2]);
}

const char *const windowed_config = "video_mode=Windowed\nxres=1280\nyres=720\n";

// One launch: the milliseconds to the first race tick, or -1. Without xdg, a
// fresh home data folder of its own.
double launch_once(const std::string &report, std::string xdg = "", const char *track = nullptr) {
    std::remove(report.c_str());
    if (xdg.empty()) {
        xdg = test_make_dir("startup_xdg");
        test_write_file(xdg + "/Kestrune/config", windowed_config);
    }
    double started = monotonic_seconds();
    pid_t pid = fork();
    if (pid == 0) {
        setenv(report_env, report.c_str(), 1);
        if (track) setenv(track_env, track, 1);
        setenv("XDG_DATA_HOME", xdg.c_str(), 1);
        execl("/proc/self/exe", "ks_bench", (char *)nullptr);
        _exit(127);
    }
    if (pid < 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    double at = 0;
    FILE *in = fopen(report.c_str(), "r");
    if (!in) return -1;
    int read = fscanf(in, "%lf", &at);
    fclose(in);
    return read == 1 ? (at - started) * 1000 : -1;
}

void BM_StartupToFirstRaceTick(benchmark::State &state) {
    (void)registered;
    if (!getenv("DISPLAY")) {
        state.SkipWithError("needs a display (make bench runs under Xvfb)");
        return;
    }
    std::string report = test_make_dir("startup") + "/first_tick.txt";
    for (auto _ : state) {
        double ms = launch_once(report);
        if (ms < 0) {
            state.SkipWithError("the program reached no race tick");
            return;
        }
        startup_ms.push_back(ms);
        state.SetIterationTime(ms / 1000);
    }
    bench_summary_add(print_summary);
}

// A home data folder holding "crowd": the start track's files, its billboards
// followed by `pictures` more, each naming a 4 x 4 picture of its own (links
// of one file, so that making them is quick). Empty when it cannot be made.
std::string crowd_home(int pictures) {
    std::string xdg = test_make_dir("crowd_xdg");
    std::string track = xdg + "/Kestrune/crowd/";
    if (!test_write_file(xdg + "/Kestrune/config", windowed_config)) return "";
    for (const char *const *name = datafiles_list(); *name; name++) {
        if (strncmp(*name, "rabbithill/", 11) != 0) continue;
        Stream *in = stream_new((std::string("@") + *name).c_str(), "rb");
        if (!in) return "";
        std::string bytes;
        char block[65536];
        for (size_t got; (got = stream_read(in, block, sizeof block)) > 0;) bytes.append(block, got);
        stream_delete(in);
        if (!test_write_file(track + (*name + 11), bytes)) return "";
    }
    unsigned char pixels[4 * 4 * 3];
    for (size_t i = 0; i < sizeof pixels; i++) pixels[i] = (unsigned char)(i * 37);
    std::string picture = track + "pics/p.png";
    test_write_file(picture, "");
    if (!image_write_png_rgb(picture.c_str(), pixels, 4, 4)) return "";
    std::string billboards = test_read_file(track + "billboards");
    for (int i = 0; i < pictures; i++) {
        char name[64];
        snprintf(name, sizeof name, "pics/p%06d.png", i);
        if (link(picture.c_str(), (track + name).c_str()) != 0) return "";
        char line[128];
        snprintf(line, sizeof line, "[%d 0 %d] 3 1 @crowd/%s\n", 100 + i % 800, 100 + (i / 800) * 8 % 800, name);
        billboards += line;
    }
    if (!test_write_file(track + "billboards", billboards)) return "";
    return xdg;
}

std::vector<std::pair<int, double>> crowd_ms;  // pictures, median ms

void print_crowd_summary() {
    for (const auto &c : crowd_ms)
        std::printf("start-up to first race tick, billboards naming %d more pictures: %.0f ms\n", c.first, c.second);
}

void BM_StartupWithBillboardPictures(benchmark::State &state) {
    (void)registered;
    if (!getenv("DISPLAY")) {
        state.SkipWithError("needs a display (make bench runs under Xvfb)");
        return;
    }
    int pictures = int(state.range(0));
    std::string xdg = crowd_home(pictures);
    if (xdg.empty()) {
        state.SkipWithError("the crowded track could not be made");
        return;
    }
    std::string report = test_make_dir("crowd") + "/first_tick.txt";
    std::vector<double> times;
    for (auto _ : state) {
        double ms = launch_once(report, xdg, "crowd");
        if (ms < 0) {
            state.SkipWithError("the program reached no race tick");
            return;
        }
        times.push_back(ms);
        state.SetIterationTime(ms / 1000);
    }
    std::sort(times.begin(), times.end());
    crowd_ms.emplace_back(pictures, times[times.size() / 2]);
    bench_summary_add(print_crowd_summary);
}

}  // namespace

BENCHMARK(BM_StartupToFirstRaceTick)->Iterations(launches)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartupWithBillboardPictures)
    ->Arg(0)
    ->Arg(20000)
    ->Arg(60000)
    ->Iterations(crowd_launches)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
