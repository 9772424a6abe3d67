// The time from launching the program with "--track rabbithill" to its first
// race tick: the bench program runs the game's own entry in a child process
// (the staged data, a windowed 1280 x 720 config) and the child notes the
// moment of its first race step. The median of a few launches.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "bench_main.h"
#include "game/main_loop.h"
#include "game/program.h"
#include "game/race_step.h"
#include "support/test_env.h"

namespace {

const char *const report_env = "KS_BENCH_STARTUP_REPORT";
const int launches = 5;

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
    char *argv[] = {const_cast<char *>("kestrune"), const_cast<char *>("--track"), const_cast<char *>("rabbithill"),
                    nullptr};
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

// One launch: the milliseconds to the first race tick, or -1.
double launch_once(const std::string &report) {
    std::remove(report.c_str());
    std::string xdg = test_make_dir("startup_xdg");
    test_write_file(xdg + "/Kestrune/config", "video_mode=Windowed\nxres=1280\nyres=720\n");
    double started = monotonic_seconds();
    pid_t pid = fork();
    if (pid == 0) {
        setenv(report_env, report.c_str(), 1);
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

}  // namespace

BENCHMARK(BM_StartupToFirstRaceTick)->Iterations(launches)->UseManualTime()->Unit(benchmark::kMillisecond);
