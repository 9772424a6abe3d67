// Forty engines synthesised from the default data's grain tables and mixed at
// 44100 Hz stereo, frame by frame as the game does: each frame every engine
// tops its ring up to its lead ahead of the play position and sets its rate,
// volume and pan, then the mixer renders the frame's block. The two halves
// alternate within each frame and are timed apart, in processor time of this
// thread; of five passes the least disturbed (the fastest) is reported, since
// other programs on the machine only ever slow a pass down.
#include <benchmark/benchmark.h>

#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench_main.h"
#include "engine/datafile.h"
#include "engine/shared_state.h"
#include "platform/platform.h"
#include "sim/engine_sound.h"
#include "world/view.h"

namespace {

const int engines = 40;
const int rate = 44100;
const int frame_samples = 735;  // 60 frames a second
const int frames = 60 * 20;     // 20 s of sound

double synthesis_seconds = -1, mixing_seconds = -1;

// The thread's own processor time: what one core spends, whatever else the
// machine runs meanwhile.
double cpu_seconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

void print_summary() {
    if (synthesis_seconds < 0) return;
    double audio = double(frames) * frame_samples / rate;
    std::printf("mix 40 engines: %.0f x real time\n", audio / (synthesis_seconds + mixing_seconds));
}

// Riders spread round the listener, each revving its own way.
void engines_frame(EngineSound records[], double t) {
    for (int i = 0; i < engines; i++) {
        float angle = float(i) * 0.157f + float(t) * 0.2f;
        float distance = 10 + 5 * float(i);
        float position[3] = {distance * std::cos(angle), 0, distance * std::sin(angle)};
        float velocity[3] = {-30 * std::sin(angle), 0, 30 * std::cos(angle)};
        float rpm = 4000 + 3500 * std::sin(float(t) * 0.7f + float(i));
        float torque = 3 * std::sin(float(t) * 1.3f + float(i) * 0.5f);
        engine_sound_update(&records[i], rpm, torque, position, velocity, 0.5f);
    }
}

// The forty engines, half of each class, heard from a listener standing
// still at the origin.
EngineSound *forty_engines() {
    static EngineSound records[engines];
    for (int i = 0; i < engines; i++) engine_sound_load_class(&records[i], i % 2 ? "125" : "250f", nullptr);
    for (float &v : camera_position) v = 0;
    for (float &v : listener_velocity) v = 0;
    const float axes[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    memcpy(camera_axes, axes, sizeof axes);
    return records;
}

void BM_MixFortyEngines(benchmark::State &state) {
    datafile_reset();
    audio_device = audio_open_readback(nullptr, rate, frame_samples);
    if (!audio_device) {
        state.SkipWithError("no readback device");
        return;
    }
    EngineSound *records = forty_engines();
    double best_synthesis = 0, best_mixing = 0, best = 1e30;
    for (auto _ : state) {
        double synthesis = 0, mixing = 0;
        for (int frame = 0; frame < frames; frame++) {
            double t = frame / 60.0;
            double t0 = cpu_seconds();
            engines_frame(records, t);
            double t1 = cpu_seconds();
            const unsigned char *block = audio_mix_block(audio_device);
            benchmark::DoNotOptimize(block);
            double t2 = cpu_seconds();
            synthesis += t1 - t0;
            mixing += t2 - t1;
        }
        state.SetIterationTime(synthesis + mixing);
        if (synthesis + mixing < best) {
            best = synthesis + mixing;
            best_synthesis = synthesis;
            best_mixing = mixing;
        }
    }
    for (int i = 0; i < engines; i++) engine_sound_free(&records[i]);
    audio_close(audio_device);
    audio_device = nullptr;
    engine_sound_tables_free();
    synthesis_seconds = best_synthesis;
    mixing_seconds = best_mixing;
    double audio = double(frames) * frame_samples / rate;
    state.counters["x real time"] = audio / best;
    state.counters["synthesis % of a core"] = 100 * best_synthesis / audio;
    state.counters["mixing % of a core"] = 100 * best_mixing / audio;
    bench_summary_add(print_summary);
}

}  // namespace

BENCHMARK(BM_MixFortyEngines)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same forty engines as the game records them: mixed at the recording
// rate of 88320 Hz in one block per 1/128 s tick, every engine heard on both
// sides ("sound-channels" enough for all eighty sub-voices, where the default
// hears the loudest sixteen), the engines synthesised once per frame at 60
// frames a second as before.
namespace {

const int record_rate = 88320;
const int record_block = 690;  // one tick
const int record_ticks = 128 * 20;

double recording_seconds = -1;

void print_recording_summary() {
    if (recording_seconds < 0) return;
    std::printf("mix 40 engines, all heard: %.0f x real time\n", record_ticks / 128.0 / recording_seconds);
}

void BM_MixFortyEnginesAllHeard(benchmark::State &state) {
    datafile_reset();
    setenv("QELT_OPTIONS", "[sound-channels:80]", 1);
    options_reset();
    audio_device = audio_open_readback(nullptr, record_rate, record_block);
    unsetenv("QELT_OPTIONS");
    options_reset();
    if (!audio_device) {
        state.SkipWithError("no readback device");
        return;
    }
    EngineSound *records = forty_engines();
    double best = 1e30;
    for (auto _ : state) {
        double spent = 0;
        int tick = 0;
        for (int frame = 0; tick < record_ticks; frame++) {
            double t0 = cpu_seconds();
            engines_frame(records, frame / 60.0);
            // The ticks that fall due in this frame.
            int due = int((frame + 1) * 128 / 60);
            for (; tick < due && tick < record_ticks; tick++) {
                const unsigned char *block = audio_mix_block(audio_device);
                benchmark::DoNotOptimize(block);
            }
            spent += cpu_seconds() - t0;
        }
        state.SetIterationTime(spent);
        best = spent < best ? spent : best;
    }
    for (int i = 0; i < engines; i++) engine_sound_free(&records[i]);
    audio_close(audio_device);
    audio_device = nullptr;
    engine_sound_tables_free();
    recording_seconds = best;
    state.counters["x real time"] = record_ticks / 128.0 / best;
    bench_summary_add(print_recording_summary);
}

}  // namespace

BENCHMARK(BM_MixFortyEnginesAllHeard)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
