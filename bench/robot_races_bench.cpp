// Whole races of 40 robots, one of each skill, on the generated start
// track: whether every rider gets home, how often they fall, and how fast
// the later laps go.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "bench_main.h"
#include "race_tick.h"
#include "support/robot_race_figures.h"

namespace {

const char *skill_names[3] = {"novice", "amateur", "expert"};
RobotRaceFigures figures[3];
bool ran[3];

void print_summary() {
    for (int s = 0; s < 3; s++) {
        if (!ran[s]) continue;
        const RobotRaceFigures &f = figures[s];
        std::printf("robots rabbithill %s 40 riders 3 laps: finished %d of %d in %.0f s, %.2f falls per robot-lap, "
                    "%d falls before gate 1, later laps median %.1f s\n",
                    skill_names[s], f.finished, f.riders, f.race_seconds, robot_race_falls_per_lap(f),
                    f.falls_before_gate1, f.later_lap_median);
        std::printf("  (%d riders rode every lap, %d rode back to a gate they had lost; %.0f s of wall time)\n",
                    f.full_laps, f.lost, f.wall_seconds);
        std::printf("  (falls by lines section: %s)\n", robot_race_falls_by_section(f).c_str());
        if (getenv("KS_BENCH_FALL_PLACES"))
            for (const RobotRaceFall &fall : f.fall_places)
                std::printf("  fall: slot %d section %d at %.0f %.0f, %.0f ft/s, %.0f ft from the nearest%s\n", fall.slot,
                            fall.section, fall.x, fall.z, fall.speed, fall.nearest, fall.seeking ? ", seeking" : "");
    }
}

void BM_RobotRace40(benchmark::State &state) {
    int skill = int(state.range(0));
    if (!bench_world_ready()) {
        state.SkipWithError("the generated track could not be loaded");
        return;
    }
    bench_field_owner = 3;
    // Another seed of the race's random numbers with KS_BENCH_ROBOT_SEED.
    const char *seed = getenv("KS_BENCH_ROBOT_SEED");
    for (auto _ : state) figures[skill] = robot_race_run(skill, 40, 3, seed ? std::atoi(seed) : 0, 1500);
    ran[skill] = true;
    state.counters["finished"] = figures[skill].finished;
    state.counters["falls/lap"] = robot_race_falls_per_lap(figures[skill]);
    state.counters["later median s"] = figures[skill].later_lap_median;
    static bool added = false;
    if (!added) bench_summary_add(print_summary), added = true;
}

// One robot alone, four laps, at three seeds: the later laps' medians.
const int32_t alone_seeds[3] = {0, 7001, 9011};
RobotRaceFigures alone[3][3];
bool alone_ran[3];

void print_alone() {
    for (int s = 0; s < 3; s++) {
        if (!alone_ran[s]) continue;
        std::printf("robots rabbithill %s alone 4 laps: later laps median", skill_names[s]);
        for (int k = 0; k < 3; k++) std::printf(" %.1f", alone[s][k].later_lap_median);
        std::printf(" s at seeds 0, 7001, 9011; falls %d, %d, %d\n", alone[s][0].falls, alone[s][1].falls,
                    alone[s][2].falls);
    }
}

void BM_RobotAlone(benchmark::State &state) {
    int skill = int(state.range(0));
    if (!bench_world_ready()) {
        state.SkipWithError("the generated track could not be loaded");
        return;
    }
    bench_field_owner = 3;
    for (auto _ : state)
        for (int k = 0; k < 3; k++) alone[skill][k] = robot_race_run(skill, 1, 4, alone_seeds[k], 1500);
    alone_ran[skill] = true;
    static bool added = false;
    if (!added) bench_summary_add(print_alone), added = true;
}

BENCHMARK(BM_RobotAlone)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK(BM_RobotRace40)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
