// What the race benchmarks share: the physics world on the generated track,
// a clock of the thread's own processor time, and the race step's work with
// only the physics library's step timed.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>

// The thread's own processor time: the figures are made on a machine that
// other work shares, where the wall clock also counts the time the
// benchmark waits for a core. Alone on a core the two agree.
struct BenchClock {
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<BenchClock>;
    static time_point now() {
        timespec ts;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return time_point(duration(int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec));
    }
};

inline double bench_seconds_since(BenchClock::time_point t0) {
    return std::chrono::duration<double>(BenchClock::now() - t0).count();
}

// Opens the physics world and chooses the generated start track, once;
// false when there is no OpenGL context for the riders' models.
bool bench_world_ready();

// Frees the riders, the track and the physics world that a benchmark set up
// for itself, so the next one starts from nothing.
void bench_race_tear_down();

// Which benchmark's riders stand on the track now (0: none), so that each
// sets its own field up again after another one ran.
extern int bench_field_owner;

// One tick of the race step's work in its order, with only the physics
// library's step timed: its seconds.
double bench_world_step_tick();

// A digest of every rider's bodies (positions, orientations, velocities) as
// they stand now, and one of the dirt in the air (every particle's motion,
// list link and billboard): with KS_BENCH_STATE_DIGEST set in the environment
// the race benchmarks print both after their timed run, so that a change
// meant to leave the race alone can be shown to, bit for bit.
void bench_print_state_digest(const char *benchmark);

// The test controller on every rider, each at a pace of its own, 28 to
// 40 ft/s, so that the field spreads, passes and meets as a race does.
void bench_field_control();

// A fresh race of robots that the test controller rides instead of their
// own driving, the gate down, after 256 ticks of riding; with `spread`,
// the riders from `riders` / 2 on stand spread over one lap. False when the
// track or the field could not be set up.
bool bench_driven_field(int riders, bool spread);
