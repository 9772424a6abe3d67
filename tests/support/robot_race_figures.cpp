#include "support/robot_race_figures.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "engine/core.h"
#include "engine/shared_state.h"
#include "game/race_reset.h"
#include "game/race_state.h"
#include "game/race_step.h"
#include "robots/lines.h"
#include "sim/rider.h"
#include "sim/timing.h"

RobotRaceFigures robot_race_run(int skill, int riders, int laps, int32_t seed, double limit_seconds) {
    auto t0 = std::chrono::steady_clock::now();
    LineupCode codes[rider_slot_count] = {};
    for (int i = 0; i < riders && i < rider_slot_count; i++) codes[i] = lineup_robot;
    race_tick = seed;  // the reset seeds the random numbers from it
    // The lines as they were made: what one race learns is not carried into the next.
    int learning = lines_learning_enabled;
    lines_learning_enabled = 0;
    race_reset(codes, 0, 0, 0, laps, skill);
    RobotRaceFigures f{};
    int crashed[rider_slot_count] = {}, lost[rider_slot_count] = {};
    int64_t limit = int64_t(race_start_tick) + int64_t(limit_seconds * 128);
    while (!results_final && race_tick < limit) {
        race_step();
        for (int i = 0; i < rider_slot_count; i++) {
            const Rider *r = rider_slots[i];
            if (!r) continue;
            int now = r->crash_timer > 0;
            if (now && !crashed[i]) {
                f.falls++;
                if (r->gates_passed == 0) f.falls_before_gate1++;
            }
            crashed[i] = now;
            if (r->robot_seek_gate >= 0 && !lost[i]) lost[i] = 1, f.lost++;
        }
    }
    f.ended = results_final == 1;
    lines_learning_enabled = learning;
    f.race_seconds = (race_tick - race_start_tick) * sim_tick_seconds;
    std::vector<float> later;
    for (int i = 0; i < rider_slot_count; i++) {
        const Rider *r = rider_slots[i];
        if (!r) continue;
        f.riders++;
        f.finished += r->finished ? 1 : 0;
        int done = rider_get_laps_completed(r);
        f.robot_laps += done;
        f.full_laps += done >= laps ? 1 : 0;
        for (int lap = 2; lap <= done; lap++) later.push_back(rider_get_lap_time(r, lap));
    }
    if (!later.empty()) {
        std::sort(later.begin(), later.end());
        f.later_lap_median = later[later.size() / 2];
    }
    f.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return f;
}

double robot_race_falls_per_lap(const RobotRaceFigures &f) {
    return f.robot_laps > 0 ? double(f.falls) / f.robot_laps : 0;
}
