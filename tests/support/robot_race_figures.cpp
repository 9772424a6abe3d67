#include "support/robot_race_figures.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <vector>

#include "engine/core.h"
#include "engine/shared_state.h"
#include "game/race_reset.h"
#include "game/race_state.h"
#include "game/race_step.h"
#include "robots/lines.h"
#include "sim/physics.h"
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
                const dReal *at = dBodyGetPosition(r->frame_body), *v = dBodyGetLinearVel(r->frame_body);
                double nearest = 1e9;
                for (int k = 0; k < rider_slot_count; k++) {
                    if (k == i || !rider_slots[k]) continue;
                    const dReal *o = dBodyGetPosition(rider_slots[k]->frame_body);
                    nearest = std::min(nearest, std::hypot(o[0] - at[0], o[2] - at[2]));
                }
                f.fall_places.push_back({i, lines_section_slot(course_count_sections(r->gates_passed)), float(at[0]),
                                         float(at[2]), float(std::hypot(v[0], v[2])), float(nearest),
                                         r->robot_seek_gate >= 0});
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

std::string robot_race_falls_by_section(const RobotRaceFigures &f) {
    std::map<int, int> count;
    for (const RobotRaceFall &fall : f.fall_places) count[fall.section]++;
    std::string text;
    for (auto [section, n] : count) text += (text.empty() ? "" : " ") + std::to_string(section) + ":" + std::to_string(n);
    return text;
}

double robot_race_falls_per_lap(const RobotRaceFigures &f) {
    return f.robot_laps > 0 ? double(f.falls) / f.robot_laps : 0;
}
