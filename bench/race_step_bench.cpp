// The race step of a full field: 40 riders on the generated track, half of
// them behind the starting gate and half spread along the course, all riding
// the course with the test controller (which stands a fallen bike back up,
// as nobody else does until crashes are built). Every other tick is the
// world step alone (the same work in the same order, only the physics
// library's step timed), so that what the race adds around the library
// shows as a ratio; how many riders were riding is printed beside it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "bench_main.h"
#include "race_tick.h"
#include "engine/core.h"
#include "game/program.h"
#include "game/race_reset.h"
#include "game/race_state.h"
#include "game/race_step.h"
#include "game/settings.h"
#include "sim/contact.h"
#include "sim/physics.h"
#include "sim/rider.h"
#include "sim/rider_step.h"
#include "sim/statue_contact.h"
#include "sim/timing.h"
#include "support/gl_fixture.h"
#include "support/test_controller.h"
#include "world/roost.h"
#include "world/timing_gates.h"
#include "world/track.h"
#include "world/track_objects.h"
#include "world/terrain.h"
#include "world/timing_gates.h"

namespace {

const int field_size = 40;
const int64_t ticks_per_run = 1280;  // ten seconds of racing

bool field_ready = false;
double race_ticks_per_second = 0;
double world_ticks_per_second = 0;
int riding_at_end = 0, riding_least = 0;
double riding_mean = 0;

// Riders up and moving, counted at every timed tick.
int riding_now() {
    int n = 0;
    for (Rider *r : rider_slots) n += test_rider_riding(r) ? 1 : 0;
    return n;
}

bool field_set_up() {
    if (field_ready && bench_field_owner == 1) return true;
    if (!bench_world_ready()) return false;
    bench_field_owner = 1;
    if (!bench_driven_field(field_size, true)) return false;
    field_ready = true;
    return true;
}

void print_summary() {
    if (race_ticks_per_second <= 0 || world_ticks_per_second <= 0) return;
    std::printf("riders riding: %d of %d at the end of the timed run, %.1f on average, never fewer than %d\n",
                riding_at_end, field_size, riding_mean, riding_least);
    std::printf("race step 40 riders: %.0f ticks/s, world step alone: %.0f ticks/s, ratio %.2f\n",
                race_ticks_per_second, world_ticks_per_second, world_ticks_per_second / race_ticks_per_second);
}

// Ticks alternate between the whole race step and the world step alone, so
// that both see the same race.
void BM_RaceStep40(benchmark::State &state) {
    if (!field_set_up()) {
        state.SkipWithError("the generated track or its riders could not be set up");
        return;
    }
    double race_total = 0, world_total = 0;
    int64_t race_ticks = 0, world_ticks = 0;
    riding_least = field_size;
    int64_t riding_sum = 0;
    for (auto _ : state) {
        bench_field_control();
        double s;
        if (race_tick % 2 == 0) {
            BenchClock::time_point t0 = BenchClock::now();
            race_step();
            s = bench_seconds_since(t0);
            race_total += s;
            race_ticks++;
        } else {
            s = bench_world_step_tick();
            world_total += s;
            world_ticks++;
        }
        state.SetIterationTime(s);
        int riding = riding_now();
        if (riding < riding_least) riding_least = riding;
        riding_sum += riding;
    }
    riding_at_end = riding_now();
    bench_print_state_digest("race step 40 riders");
    riding_mean = double(riding_sum) / double(race_ticks + world_ticks);
    race_ticks_per_second = double(race_ticks) / race_total;
    world_ticks_per_second = double(world_ticks) / world_total;
    state.counters["race ticks/s"] = race_ticks_per_second;
    state.counters["world ticks/s"] = world_ticks_per_second;
    state.counters["ratio"] = world_ticks_per_second / race_ticks_per_second;
    state.counters["riding"] = riding_at_end;
    bench_summary_add(print_summary);
}

BENCHMARK(BM_RaceStep40)->Iterations(2 * ticks_per_run)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
