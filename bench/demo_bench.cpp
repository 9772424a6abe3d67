// Demo recording and playback of a full field: the race benchmark's 40
// riders on the generated track, half behind the gate and half spread along
// the course. The race step's ticks alternate between recording and not, so
// that what recording adds to the race step (the difference of the two)
// shows as a share of the same race; then the recording is played back into
// the same 40 riders.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <sys/stat.h>

#include "bench_main.h"
#include "race_tick.h"
#include "engine/datafile.h"
#include "game/cmdline.h"
#include "game/demo.h"
#include "game/race_reset.h"
#include "game/race_state.h"
#include "game/race_step.h"
#include "sim/physics.h"
#include "sim/rider.h"
#include "sim/rider_frame.h"
#include "sim/timing.h"
#include "support/test_controller.h"
#include "world/timing_gates.h"

namespace {

const int field_size = 40;
const int64_t ticks_per_run = 1280;  // ten seconds of racing
const int demo_field_owner = 3;

double race_us = 0, race_recorded_us = 0, record_us = 0, playback_us = 0;
long long bytes_per_minute = 0;

bool field_set_up() {
    if (!bench_world_ready()) return false;
    bench_field_owner = demo_field_owner;
    return bench_driven_field(field_size, true);
}

// The race step's time on the ticks recorded and on those with the
// recording set aside.
struct RecordedSides {
    double with_total = 0, without_total = 0;
    int64_t with_ticks = 0, without_ticks = 0;

    // One race step, with the recording open or set aside; its time.
    double step(Stream *recording, bool recorded) {
        demo_record_file = recorded ? recording : nullptr;
        BenchClock::time_point t0 = BenchClock::now();
        race_step();
        double seconds = bench_seconds_since(t0);
        (recorded ? with_total : without_total) += seconds;
        (recorded ? with_ticks : without_ticks)++;
        return seconds;
    }
};

void print_summary() {
    if (race_us <= 0) return;
    std::printf("demo 40 riders: record %.1f us/tick, playback %.1f us/tick, file %lld bytes per race minute\n",
                record_us, playback_us, bytes_per_minute);
    std::printf("race step 40 riders: %.0f us/tick, with its demo recorded %.0f us/tick: recording adds %.2f%%\n",
                race_us, race_recorded_us, (race_recorded_us / race_us - 1) * 100);
}

void BM_DemoRecordAndPlayback40(benchmark::State &state) {
    if (!field_set_up()) {
        state.SkipWithError("the generated track or its riders could not be set up");
        return;
    }
    demo_record_open();
    Stream *recording = demo_record_file;
    if (!recording) {
        state.SkipWithError("the recording could not be created");
        return;
    }
    // Every other tick the race step runs with the recording open, packing
    // each rider as it leaves the rider's step and writing the tick at its
    // end, and every other tick with the recording set aside.
    RecordedSides sides;
    for (auto _ : state) {
        bench_field_control();
        state.SetIterationTime(sides.step(recording, race_tick % 2 == 0));
    }
    demo_record_file = recording;
    demo_record_close();

    // Played back into the same riders, now driven by its frames.
    for (int slot = 0; slot < rider_slot_count; slot++)
        if (rider_slots[slot]) rider_kinds[slot] = rider_kind_frames;
    playback_request_path = "@demos/default.ksdemo";
    int opened = demo_playback_open();
    playback_request_path = nullptr;
    double playback_total = 0;
    int64_t played = 0;
    if (opened) {
        for (int64_t t = 0; t < sides.with_ticks; t++) {
            BenchClock::time_point t0 = BenchClock::now();
            demo_playback_tick();
            playback_total += bench_seconds_since(t0);
            played++;
        }
        long long header = demo_frames_offset;
        demo_playback_close();
        struct stat st;
        std::string path = std::string(datadir_get(0)) + "demos/default.ksdemo";
        if (stat(path.c_str(), &st) == 0 && sides.with_ticks > 0)
            bytes_per_minute =
                header + (static_cast<long long>(st.st_size) - header) * 60 * 128 / static_cast<long long>(sides.with_ticks);
    }
    for (int slot = 0; slot < rider_slot_count; slot++)
        if (rider_slots[slot]) rider_kinds[slot] = rider_kind_robot;
    // The riders stand where the frames put them: the next benchmark sets
    // its own field up again.
    bench_field_owner = 0;

    race_us = sides.without_total / double(sides.without_ticks) * 1e6;
    race_recorded_us = sides.with_total / double(sides.with_ticks) * 1e6;
    record_us = race_recorded_us - race_us;
    playback_us = played > 0 ? playback_total / double(played) * 1e6 : 0;
    state.counters["record us/tick"] = record_us;
    state.counters["playback us/tick"] = playback_us;
    state.counters["recording adds %"] = (race_recorded_us / race_us - 1) * 100;
    bench_summary_add(print_summary);
}

BENCHMARK(BM_DemoRecordAndPlayback40)->Iterations(2 * ticks_per_run)->UseManualTime()->Unit(benchmark::kMillisecond);

// Packing on its own, the bodies in the cache: the field's 40 riders
// packed round after round, the rounds taking the vector lanes and one
// value at a time in turn, where the processor has the lanes.
void BM_DemoPackFrames40(benchmark::State &state) {
    if (!field_set_up()) {
        state.SkipWithError("the generated track or its riders could not be set up");
        return;
    }
    const bool wide_here = rider_frame_wide_pack;
    PackedRiderFrame frames[rider_slot_count];
    double seconds[2] = {0, 0};
    int64_t rounds[2] = {0, 0};
    int packed = 0;
    for (auto _ : state) {
        const int wide = wide_here && (rounds[0] + rounds[1]) % 2 == 0 ? 1 : 0;
        rider_frame_wide_pack = wide != 0;
        packed = 0;
        BenchClock::time_point t0 = BenchClock::now();
        for (int slot = 0; slot < rider_slot_count; slot++)
            if (rider_slots[slot]) rider_pack_frame(rider_slots[slot], &frames[packed++]);
        double round = bench_seconds_since(t0);
        benchmark::DoNotOptimize(frames);
        seconds[wide] += round;
        rounds[wide]++;
        state.SetIterationTime(round);
    }
    rider_frame_wide_pack = wide_here;
    for (int wide = 0; wide < 2; wide++)
        if (rounds[wide] > 0 && packed > 0)
            state.counters[wide ? "lanes ns/rider" : "one at a time ns/rider"] =
                seconds[wide] / double(rounds[wide] * packed) * 1e9;
}

BENCHMARK(BM_DemoPackFrames40)->Iterations(20000)->UseManualTime()->Unit(benchmark::kMicrosecond);

// What recording costs a race as it is ridden: 40 robots driving
// themselves from the gate drop on, every other tick with the demo
// recorded (packed as each rider leaves his step, written and flushed at
// the tick's end) and every other tick with the recording set aside.
const int robot_field_owner = 6;
const int64_t robot_ticks_per_run = 3 * 1280;
double robot_race_us = 0, robot_recorded_us = 0;
int robots_riding_at_end = 0;

void print_robot_summary() {
    if (robot_race_us <= 0) return;
    std::printf("demo recording in a race of 40 robots adds %.2f%% to the race step\n",
                (robot_recorded_us / robot_race_us - 1) * 100);
    std::printf("  race step 40 robots: %.0f us/tick, with its demo recorded %.0f us/tick; %d robots riding at the end\n",
                robot_race_us, robot_recorded_us, robots_riding_at_end);
}

void BM_DemoRecordRobotRace40(benchmark::State &state) {
    if (!bench_world_ready()) {
        state.SkipWithError("the generated track could not be set up");
        return;
    }
    bench_field_owner = robot_field_owner;
    LineupCode codes[rider_slot_count];
    for (LineupCode &c : codes) c = lineup_robot;
    // The reset seeds the random numbers from the tick: the same race
    // whichever benchmark ran before.
    race_tick = 0;
    race_reset(codes, 0, 1, 0, 1000, 1);
    Stream *recording = demo_record_file;
    if (!rider_slots[rider_slot_count - 1] || !recording) {
        state.SkipWithError("the robots' race or its recording could not be set up");
        return;
    }
    // From the gate drop, and a few seconds on so that the field has spread.
    while (race_tick < race_start_tick + 3 * 128) race_step();

    RecordedSides sides;
    // Half way the sides swap ticks: some of the robots' work comes on even
    // ticks only, and must weigh on both sides alike.
    const int32_t swap_tick = race_tick + int32_t(robot_ticks_per_run);
    for (auto _ : state) {
        bool recorded = (race_tick % 2 == 0) != (race_tick >= swap_tick);
        state.SetIterationTime(sides.step(recording, recorded));
    }
    demo_record_file = recording;
    demo_record_close();
    robots_riding_at_end = 0;
    for (Rider *r : rider_slots) robots_riding_at_end += test_rider_riding(r) ? 1 : 0;
    bench_field_owner = 0;

    robot_race_us = sides.without_total / double(sides.without_ticks) * 1e6;
    robot_recorded_us = sides.with_total / double(sides.with_ticks) * 1e6;
    state.counters["recording adds %"] = (robot_recorded_us / robot_race_us - 1) * 100;
    bench_summary_add(print_robot_summary);
}

BENCHMARK(BM_DemoRecordRobotRace40)
    ->Iterations(2 * robot_ticks_per_run)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
