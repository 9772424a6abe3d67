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

// Each rider keeps a pace of its own, 28 to 40 ft/s, so that the field
// spreads, passes and meets as a race does.
void control_all() {
    for (Rider *r : rider_slots)
        if (r) test_controller(r, 28.0f + float(r->slot % 7) * 2);
}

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
    LineupCode codes[rider_slot_count];
    for (LineupCode &c : codes) c = lineup_robot;
    // The reset seeds the random numbers from the tick: the same race
    // whichever benchmark ran before.
    race_tick = 0;
    race_reset(codes, 0, 0, 0, 1000, 0);
    if (!rider_slots[field_size - 1] || timing_gate_count == 0) return false;
    // The test controller rides this field, not the robots' own driving.
    for (Rider *r : rider_slots)
        if (r) r->personality_index = 0;

    // Half the field spread over one lap: the first lap passes every gate of
    // the course once (the laps after it pass the same gates again, so
    // counting those would put two riders on one spot). Where two riders
    // share a gate the second waits 30 ft further back.
    int course = first_lap_gate_count;
    int previous = -1;
    for (int i = field_size / 2; i < field_size; i++) {
        int k = (i - field_size / 2) * course / (field_size / 2);
        double back = k == previous ? 36 : 6;
        previous = k;
        const TimingGate *g = timing_sequence_gate(k);
        race_place_rider(rider_slots[i], g->x - g->dx * back, g->z - g->dz * back, std::atan2(-g->dx, -g->dz));
        rider_rewind_gates(rider_slots[i], k);
    }
    physics_contact_group_empty();
    race_start_tick = 0;  // the gate is down: everyone rides
    test_controller_reset();
    // A bike on its side is stood up after half a second: a field that
    // lies on the ground would measure nothing of a race.
    test_pick_up_ticks = 128;
    for (int i = 0; i < 256; i++) {
        control_all();
        race_step();
    }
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
        control_all();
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
