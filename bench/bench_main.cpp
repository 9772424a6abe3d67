/*
 * Runs either one registered child function or the whole benchmark suite. Children are looked up
 * first, by environment variable, so a child process never reaches the benchmark library or the
 * temporary folders. Otherwise the environment is set before any benchmark runs, and the summaries
 * print after the last one.
 */
#include "bench_main.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/test_env.h"

static void (*summaries[16])();
static int summary_count = 0;

void bench_summary_add(void (*print)()) {
    // Benchmarks register when they finish, and several may share one printer, so a repeated
    // pointer is dropped and its lines print once.
    for (int i = 0; i < summary_count; i++)
        if (summaries[i] == print) return;
    if (summary_count < 16) summaries[summary_count++] = print;
}

struct BenchChild {
    const char *env_name;
    int (*run)(const char *value);
};
static BenchChild children[4];
static int child_count = 0;

int bench_child_register(const char *env_name, int (*run)(const char *value)) {
    if (child_count < 4) children[child_count++] = {env_name, run};
    return child_count;
}

int main(int argc, char **argv) {
    for (int i = 0; i < child_count; i++)
        if (const char *value = getenv(children[i].env_name)) return children[i].run(value);
    benchmark::Initialize(&argc, argv);
    const std::string &root = test_temp_root();
    setenv("HOME", test_make_dir("home").c_str(), 1);
    setenv("XDG_DATA_HOME", test_make_dir("xdg").c_str(), 1);
    // The staged data is the game's data; nothing is written there.
    // KS_BENCH_STAGE measures another copy of it (say, other lines) side by side.
    const char *stage = getenv("KS_BENCH_STAGE");
    setenv("KS_HOME", stage && *stage ? stage : test_stage_dir(), 1);
    // A zero last argument keeps a driver already chosen in the environment.
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    setenv("ALSOFT_DRIVERS", "null", 0);
    unsetenv("QELT_LOGFILE");
    unsetenv("QELT_OPTIONS");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (int i = 0; i < summary_count; i++) summaries[i]();
    std::error_code ignored;
    // Deletes only a folder whose path starts with this prefix.
    if (root.rfind("/tmp/kstest.", 0) == 0) std::filesystem::remove_all(root, ignored);
    return 0;
}
