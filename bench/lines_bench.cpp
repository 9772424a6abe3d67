// What a race reset spends on a lines file: the load, the pruning of every
// first-lap section and the planning, for the start track's generated lines
// and for shared files as large as the loader takes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_main.h"
#include "engine/datafile.h"
#include "robots/lines.h"
#include "robots/plan.h"
#include "support/test_env.h"
#include "world/timing_gates.h"
#include "world/track.h"

namespace {

const int first_lap = 12, per_lap = 12;
double generated_ms = -1, wide_ms = -1, largest_ms = -1, worst_ms = -1;

// 45 pieces of `samples` samples in each of the first `crowded` sections
// (the others empty), all on one path, so that no two pieces cross and
// every pair must be looked at.
std::string crowded_file(int samples, int crowded) {
    std::string out = "ct03 24\n";
    char line[160];
    for (int d = 0; d < first_lap + per_lap; d++) {
        if (d >= crowded) {
            out += "0\n";
            continue;
        }
        out += "45\n";
        for (int j = 0; j < line_pieces_per_section; j++) {
            out += std::to_string(samples) + " 500 900 0 480 880 0 0 0\n";
            for (int i = 0; i < samples; i++) {
                std::snprintf(line, sizeof line, "[%f 1.5 %f] 40 0\n", 0.25 * i, 3.0 * ((i / 7) % 2) + 0.01 * j);
                out += line;
            }
        }
    }
    return out;
}

double reset_ms(const char *folder) {
    std::snprintf(track_dir, track_dir_size, "%s", folder);
    auto t0 = std::chrono::steady_clock::now();
    lines_load("lines_novice");
    for (int s = 0; s < sections_first_lap; s++) lines_prune_section(s);
    robot_plan_all();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void set_up_database() {
    static int plans[3 * (first_lap + per_lap)];
    sections_first_lap = first_lap;
    sections_per_lap = per_lap;
    robot_plans = plans;
    lines_database_create(first_lap + per_lap);
}

void print_summary() {
    std::printf("lines file load, prune and plan: generated %.0f ms, 45 pieces of 4000 samples %.0f ms, "
                "every first-lap section crowded %.0f ms, longest pieces %.0f ms\n",
                generated_ms, wide_ms, worst_ms, largest_ms);
}

void BM_LinesReset(benchmark::State &state) {
    set_up_database();
    std::string home = std::string(datadir_get(0));
    test_write_file(home + "linesbench_wide/lines_novice", crowded_file(4000, 1));
    // As many samples as the loader reads, spread over the sections that are pruned.
    test_write_file(home + "linesbench_worst/lines_novice", crowded_file(1900, first_lap));
    test_write_file(home + "linesbench_largest/lines_novice", crowded_file(line_piece_samples_max, 24));
    datafile_reset();
    for (auto _ : state) {
        generated_ms = reset_ms("rabbithill");
        wide_ms = reset_ms("linesbench_wide");
        worst_ms = reset_ms("linesbench_worst");
        largest_ms = reset_ms("linesbench_largest");
    }
    lines_database_free();
    robot_plans = nullptr;
    sections_first_lap = sections_per_lap = 0;
    track_dir[0] = 0;
    bench_summary_add(print_summary);
}
BENCHMARK(BM_LinesReset)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
