// Whole races of 40 robots, one of each skill, on the generated start
// track: whether every rider gets home, how often they fall, and how fast
// the later laps go.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_main.h"
#include "race_tick.h"
#include "support/robot_race_figures.h"

namespace {

// Runs robot races through robot_race_run and keeps their figures in namespace-level arrays,
// because the summary printers take no arguments and read them from there. Each benchmark takes
// its skill, 0 to 2, from its Arg; that number indexes the names and the stored figures alike. A
// run first checks that the world is ready, then races, stores its figures and hands its printer
// to bench_summary_add once.
const char *skill_names[3] = {"novice", "amateur", "expert"};
struct SeededFigures {
    int32_t seed;
    RobotRaceFigures f;
};
// Indexed by skill, with one entry for each seed in the order raced. A skill that was filtered out
// or skipped stays empty, so the summary prints nothing for it.
std::vector<SeededFigures> figures[3];

void print_summary() {
    for (int s = 0; s < 3; s++) {
        for (const SeededFigures &run : figures[s]) {
            const RobotRaceFigures &f = run.f;
            std::printf("robots rabbithill %s 40 riders 3 laps seed %d: finished %d of %d in %.0f s, %.2f falls per "
                        "robot-lap, %d falls before gate 1, later laps median %.1f s\n",
                        skill_names[s], run.seed, f.finished, f.riders, f.race_seconds, robot_race_falls_per_lap(f),
                        f.falls_before_gate1, f.later_lap_median);
            std::printf("  %d moves of more than 20 ft in 1/16 s (longest %.0f ft), %.1f wrong-way robot-seconds "
                        "(longest %.1f s), a rider held up within 6 ft of another for at most %.1f s (any two "
                        "riders: %.1f s)\n",
                        f.jumps, f.jump_longest, f.wrong_way_seconds, f.wrong_way_longest, f.pair_longest,
                        f.pair_any_longest);
            std::printf("  (%d riders rode every lap, %d rode back to a gate they had lost, %d recovered before gate 1, "
                        "%d of %d falls with a rider within 6 ft; %.0f s of wall time)\n",
                        f.full_laps, f.lost, f.recovering_before_gate1, f.falls_near, f.falls, f.wall_seconds);
            std::printf("  (falls by lines section: %s)\n", robot_race_falls_by_section(f).c_str());
            // Being set is enough: even an empty value turns these details on.
            if (getenv("KS_BENCH_FALL_PLACES"))
                std::printf("  longest pair: %s\n  longest wrong way: %s\n  still out:%s\n", f.pair_where.c_str(),
                            f.wrong_way_where.c_str(), f.still_out.c_str());
            if (getenv("KS_BENCH_FALL_PLACES"))
                for (const RobotRaceFall &fall : f.fall_places)
                    std::printf("  fall: slot %d section %d at %.0f %.0f, %.1f s, %.0f ft/s, %.0f ft from the nearest "
                                "(slot %d)%s;%s\n",
                                fall.slot, fall.section, fall.x, fall.z, fall.seconds, fall.speed, fall.nearest,
                                fall.nearest_slot, fall.seeking ? ", seeking" : "", fall.how.c_str());
        }
    }
}

// The seeds of the race's random numbers: KS_BENCH_ROBOT_SEED may name
// others, separated by commas ("0,4099,9011").
std::vector<int32_t> race_seeds() {
    // The list returned is never empty, which BM_RobotRace40 relies on when it takes the last
    // entry. Reading stops at the first text that is not a number: "5,x,7" gives only 5, and "x"
    // gives the default 0.
    std::vector<int32_t> seeds;
    const char *text = getenv("KS_BENCH_ROBOT_SEED");
    if (!text || !*text) return {0};
    for (const char *p = text; *p;) {
        char *end = nullptr;
        long v = std::strtol(p, &end, 10);
        // strtol leaves end at p when it finds no digits; without this stop p would not advance
        // and the loop would never finish.
        if (end == p) break;
        seeds.push_back(int32_t(v));
        p = *end == ',' ? end + 1 : end;
    }
    if (seeds.empty()) seeds.push_back(0);
    return seeds;
}

// The time measured covers the races of all the seeds together, but the counters show the last
// seed alone: with "0,4099,9011" they are those of 9011. The summary has every seed.
void BM_RobotRace40(benchmark::State &state) {
    int skill = int(state.range(0));
    if (!bench_world_ready()) {
        state.SkipWithError("the generated track could not be loaded");
        return;
    }
    bench_field_owner = 3;
    for (auto _ : state) {
        // Cleared on each pass so that a repeated run replaces its figures instead of listing the
        // same seeds twice.
        figures[skill].clear();
        for (int32_t seed : race_seeds()) figures[skill].push_back({seed, robot_race_run(skill, 40, 3, seed, 1500)});
    }
    const RobotRaceFigures &f = figures[skill].back().f;
    state.counters["finished"] = f.finished;
    state.counters["falls/lap"] = robot_race_falls_per_lap(f);
    state.counters["later median s"] = f.later_lap_median;
    state.counters["moves>20ft"] = f.jumps;
    state.counters["wrong-way s"] = f.wrong_way_seconds;
    static bool added = false;
    // The function runs once for each skill, yet one print_summary covers all three, so the static
    // flag keeps it from being added again.
    if (!added) bench_summary_add(print_summary), added = true;
}

// One robot alone, four laps, at three seeds: the later laps' medians.
const int32_t alone_seeds[3] = {0, 7001, 9011};
RobotRaceFigures alone[3][3];
// The figures above have fixed places, so they can't show by being empty that a skill did not run;
// without this flag its untouched entries would be printed as results.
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
