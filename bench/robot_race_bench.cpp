// A race against the robots: 39 robots and one rider on the generated track,
// timed from the gate drop. As in the race benchmark, every other tick is
// the world step alone; the robots' controller is timed inside the race
// step through its hook.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include "bench_main.h"
#include "game/race_reset.h"
#include "game/race_state.h"
#include "game/race_step.h"
#include "race_tick.h"
#include "robots/route.h"
#include "sim/rider.h"
#include "support/test_controller.h"
#include "world/timing_gates.h"

namespace {

const int human_slot = 19;  // in the middle of the grid
const int64_t ticks_per_run = 1280;

double race_ticks_per_second = 0, world_ticks_per_second = 0, robot_share = 0;
double first_pick_seconds = 0;
int robots_riding = 0;
double robot_seconds = 0;  // spent in the robots' controller, by the wall clock

// The robots' share is taken with the cheap wall clock: the thread's own
// clock costs a system call, which 78 times a tick would itself show.
using WallClock = std::chrono::steady_clock;

void timed_robot_update(Rider *r) {
    WallClock::time_point t0 = WallClock::now();
    robot_update(r);
    robot_seconds += std::chrono::duration<double>(WallClock::now() - t0).count();
}

bool field_set_up() {
    static bool ready = false;
    if (ready && bench_field_owner == 2) return true;
    if (!bench_world_ready()) return false;
    bench_field_owner = 2;
    LineupCode codes[rider_slot_count];
    for (LineupCode &c : codes) c = lineup_robot;
    codes[human_slot] = lineup_human;
    // The reset seeds the random numbers from the tick: the same race
    // whichever benchmark ran before.
    race_tick = 0;
    race_reset(codes, 0, 0, 0, 1000, 1);
    if (!rider_slots[rider_slot_count - 1] || timing_gate_count == 0) return false;
    test_controller_reset();
    // The first tick picks every robot's first piece: its search is timed.
    race_robot_update = timed_robot_update;
    robot_seconds = 0;
    test_controller(rider_slots[human_slot], 30);
    race_step();
    first_pick_seconds = robot_seconds;
    race_robot_update = robot_update;
    while (race_tick < race_start_tick) {
        test_controller(rider_slots[human_slot], 30);
        race_step();
    }
    ready = true;
    return true;
}

void print_summary() {
    if (race_ticks_per_second <= 0 || world_ticks_per_second <= 0) return;
    std::printf("first tick's piece search for 39 robots: %.2f ms; robots riding at the end: %d of 39\n",
                first_pick_seconds * 1000, robots_riding);
    std::printf("race step 39 robots + 1 rider: %.0f ticks/s, world step alone: %.0f ticks/s, ratio %.2f, "
                "robot update %.1f%% of the race step\n",
                race_ticks_per_second, world_ticks_per_second, world_ticks_per_second / race_ticks_per_second,
                robot_share * 100);
}

void BM_RaceStep39Robots(benchmark::State &state) {
    if (!field_set_up()) {
        state.SkipWithError("the generated track or its riders could not be set up");
        return;
    }
    double race_total = 0, world_total = 0, race_wall = 0;
    int64_t race_ticks = 0, world_ticks = 0;
    robot_seconds = 0;
    race_robot_update = timed_robot_update;
    for (auto _ : state) {
        test_controller(rider_slots[human_slot], 30);
        double s;
        if (race_tick % 2 == 0) {
            BenchClock::time_point t0 = BenchClock::now();
            WallClock::time_point w0 = WallClock::now();
            race_step();
            race_wall += std::chrono::duration<double>(WallClock::now() - w0).count();
            s = bench_seconds_since(t0);
            race_total += s;
            race_ticks++;
        } else {
            s = bench_world_step_tick();
            world_total += s;
            world_ticks++;
        }
        state.SetIterationTime(s);
    }
    race_robot_update = robot_update;
    bench_print_state_digest("race step 39 robots + 1 rider");
    robots_riding = 0;
    for (int i = 0; i < rider_slot_count; i++)
        if (i != human_slot && test_rider_riding(rider_slots[i])) robots_riding++;
    race_ticks_per_second = double(race_ticks) / race_total;
    world_ticks_per_second = double(world_ticks) / world_total;
    robot_share = robot_seconds / race_wall;
    state.counters["race ticks/s"] = race_ticks_per_second;
    state.counters["world ticks/s"] = world_ticks_per_second;
    state.counters["robot share"] = robot_share;
    bench_summary_add(print_summary);
}

BENCHMARK(BM_RaceStep39Robots)->Iterations(2 * ticks_per_run)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
