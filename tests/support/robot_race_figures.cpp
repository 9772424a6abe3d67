/*
 * Plays one race of robots tick by tick and gathers figures on falls, lost riders, sudden moves,
 * wrong-way riding and pairs stuck together. After each step the loop compares the riders with
 * what it remembered from earlier ticks, using its own sampling interval for each kind of figure.
 * The race itself lives in globals such as race_tick and rider_slots, so one race can run at a
 * time. Totals per rider and lap are taken once the loop has ended, and two small functions
 * condense the falls for reports.
 */
#include "support/robot_race_figures.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <map>
#include <vector>

#include "engine/core.h"
#include "engine/shared_state.h"
#include "game/race_reset.h"
#include "game/race_state.h"
#include "game/race_step.h"
#include "robots/drive.h"
#include "robots/lines.h"
#include "sim/physics.h"
#include "sim/rider.h"
#include "sim/timing.h"

namespace {

// The quickest recorded piece of a running section: the line the course is
// measured along.
const LinePiece *quickest_piece(int running_section) {
    const LinePiece *section = lines_section(lines_section_slot(running_section));
    if (!section) return nullptr;
    const LinePiece *best = nullptr;
    for (int i = 0; i < line_pieces_per_section; i++) {
        const LinePiece *p = &section[i];
        // A piece needs two samples to form a segment with a direction. On equal times the earlier
        // piece stays.
        if (p->samples && p->sample_count >= 2 && (!best || p->time_a < best->time_a)) best = p;
    }
    return best;
}

}  // namespace

static std::string rider_state(const Rider *r) {
    // Elements 0 and 2 are the ground plane, so height plays no part in the place or the speed
    // shown.
    const dReal *p = dBodyGetPosition(r->frame_body), *v = dBodyGetLinearVel(r->frame_body);
    char text[200];
    std::snprintf(text, sizeof text, "%d (%.0f %.0f, %.0f ft/s, %d gates%s%s%s%s, route %d of %d)", r->slot, p[0], p[2],
                  std::hypot(v[0], v[2]), r->gates_passed, rider_is_crashed(r) ? ", down" : "",
                  r->robot_recover_count > 0 ? ", recovering" : "", r->robot_seek_gate >= 0 ? ", seeking" : "",
                  r->finished ? ", finished" : "", r->robot_route_pos, int(r->robot_route.count));
    return text;
}

// How a rider of a pair held together stood when it began: short, as it is
// kept for every pair that comes together.
static std::string held_state(const Rider *r) {
    const dReal *v = dBodyGetLinearVel(r->frame_body);
    char text[80];
    std::snprintf(text, sizeof text, "%d (%.0f ft/s%s%s%s)", r->slot, std::hypot(v[0], v[2]),
                  rider_is_crashed(r) ? ", down" : "", r->robot_recover_count > 0 ? ", recovering" : "",
                  r->robot_seek_gate >= 0 ? ", seeking" : "");
    return text;
}

// KS_BENCH_TRACE_PAIR="a,b,from,to" (slots, seconds after the drop) prints
// how two riders stood and what they were doing every half second between,
// while they are within 12 ft of each other.
struct PairTrace {
    int a = -1, b = -1;
    double from = 0, to = 0;
};

// An unset variable, or text that does not begin with a number, leaves both slots at -1, which
// turns the trace off.
static PairTrace pair_trace() {
    PairTrace t;
    const char *text = getenv("KS_BENCH_TRACE_PAIR");
    if (text) std::sscanf(text, "%d,%d,%lf,%lf", &t.a, &t.b, &t.from, &t.to);
    return t;
}

static void trace_rider(const Rider *r) {
    const dReal *p = dBodyGetPosition(r->frame_body), *v = dBodyGetLinearVel(r->frame_body);
    const dReal *R = dBodyGetRotation(r->frame_body);
    float tx = 0, tz = 0;
    if (r->robot_route.count > 0) {
        // The clamp serves the sample lookup alone; the line printed below shows the position as
        // it stands. With an empty route the target prints as 0 0.
        int k = std::clamp(r->robot_route_pos, 0, int(r->robot_route.count) - 1);
        const LineSample *s = grow_array_at<LineSample>(&r->robot_route, size_t(k));
        tx = s->x, tz = s->z;
    }
    // The facing is the negated third column of the rotation, so a bike's forward direction is its
    // body's -z.
    std::printf("   %2d at %6.1f %6.1f face %5.2f %5.2f v %5.1f %5.1f%s%s rec %d seek %d gates %d route %d/%d "
                "(%.0f %.0f) thr %.2f brk %.2f steer %.2f back %.0f lean %.2f\n",
                r->slot, p[0], p[2], -R[2], -R[10], v[0], v[2], rider_is_crashed(r) ? " DOWN" : "",
                r->finished ? " FIN" : "", r->robot_recover_count, r->robot_seek_gate, r->gates_passed,
                r->robot_route_pos, int(r->robot_route.count), tx, tz, r->throttle, r->front_brake_lever, r->steer,
                r->back_up, body_roll_angle(r->frame_body));
}

// True for a rider who is down, recovering, seeking a gate, or slower than 5 ft/s over the ground.
static bool held_up(const Rider *r) {
    const dReal *v = dBodyGetLinearVel(r->frame_body);
    return rider_is_crashed(r) || r->robot_recover_count > 0 || r->robot_seek_gate >= 0 || std::hypot(v[0], v[2]) < 5;
}

// Gives the unit direction of the course segment nearest to the rider, on the ground plane. When
// it returns false, dir has not been written and must not be read.
bool robot_race_course_direction(const Rider *r, double dir[2]) {
    if (!lines_database) return false;
    const dReal *at = dBodyGetPosition(r->frame_body);
    int s = course_count_sections(r->gates_passed);
    // Distances are compared squared. Starting at 1600 means that a rider 40 ft or more from the
    // line gets no direction.
    double best = 40 * 40;
    bool found = false;
    // The neighbouring sections are searched too, since the line nearest to a rider close to a
    // gate may belong to the section before or after. The lower bound keeps the first section from
    // asking for number -1.
    for (int k = std::max(s - 1, 0); k <= s + 1; k++) {
        const LinePiece *p = quickest_piece(k);
        if (!p) continue;
        for (int i = 0; i + 1 < p->sample_count; i++) {
            const LineSample &a = p->samples[i], &b = p->samples[i + 1];
            double sx = b.x - a.x, sz = b.z - a.z, len2 = sx * sx + sz * sz;
            // Two samples on the same spot have no direction and would divide by zero below.
            if (len2 < 1e-6) continue;
            // The share of the segment at which the rider is level with it, held to its ends. For
            // a segment from (0,0) to (10,0) and a rider at (13,4), 1.3 becomes 1, and the squared
            // distance is 9 + 16 = 25.
            double t = std::clamp(((at[0] - a.x) * sx + (at[2] - a.z) * sz) / len2, 0.0, 1.0);
            double dx = a.x + sx * t - at[0], dz = a.z + sz * t - at[2];
            double d2 = dx * dx + dz * dz;
            if (d2 < best) {
                best = d2, found = true;
                double len = std::sqrt(len2);
                dir[0] = sx / len, dir[1] = sz / len;
            }
        }
    }
    return found;
}

// Runs until the results are final or the time is up. It overwrites the global race, so riders set
// up by the caller do not survive it. Rider counts above rider_slot_count are cut to that number,
// and the remaining slots keep the zero code.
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
    int crashed[rider_slot_count] = {}, lost[rider_slot_count] = {}, recovered[rider_slot_count] = {};
    double before[rider_slot_count][2] = {};
    double wrong_run[rider_slot_count] = {};
    // Ticks at which each pair came together, with -1 for apart; only entries with i < k are used.
    // Being static, they still hold the last race's values on a second call, hence the loops
    // below. near_began needs no reset, as it is written whenever near_since leaves -1 and read
    // only after that.
    static int32_t near_since[rider_slot_count][rider_slot_count], close_since[rider_slot_count][rider_slot_count];
    static std::string near_began[rider_slot_count][rider_slot_count];
    for (auto &row : near_since)
        for (int32_t &t : row) t = -1;
    for (auto &row : close_since)
        for (int32_t &t : row) t = -1;
    // Every rider's place, speed and state over the last second, a sample
    // each 1/8 s, to say how a fall came about.
    struct Past {
        float x, z, vx, vz;
        bool down, recovering;
        float brake;
    };
    static Past past[8][rider_slot_count];
    // The simulation runs 128 ticks a second, so a limit of 60 seconds ends the race 7680 ticks
    // after the start. The sum is 64 bits wide, so a long limit does not overflow.
    int64_t limit = int64_t(race_start_tick) + int64_t(limit_seconds * 128);
    PairTrace trace = pair_trace();
    while (!results_final && race_tick < limit) {
        race_step();
        double since_drop = (race_tick - race_start_tick) * sim_tick_seconds;
        // The slot checks come first: they keep an unset or mistyped trace from indexing outside
        // rider_slots, and an empty slot from being followed.
        if (trace.a >= 0 && trace.b >= 0 && trace.a < rider_slot_count && trace.b < rider_slot_count &&
            rider_slots[trace.a] && rider_slots[trace.b] && since_drop >= trace.from && since_drop <= trace.to &&
            (race_tick - race_start_tick) % 64 == 0) {
            const Rider *a = rider_slots[trace.a], *b = rider_slots[trace.b];
            const dReal *pa = dBodyGetPosition(a->frame_body), *pb = dBodyGetPosition(b->frame_body);
            double apart = std::hypot(pa[0] - pb[0], pa[2] - pb[2]);
            if (apart < 12) {
                std::printf("  t %.1f: %.1f ft apart, %s goes first\n", since_drop, apart,
                            robot_goes_first(a, b) ? "a" : "b");
                trace_rider(a);
                trace_rider(b);
            }
            trace_rider(a);
            trace_rider(b);
        }
        for (int i = 0; i < rider_slot_count; i++) {
            const Rider *r = rider_slots[i];
            if (!r) continue;
            // A fall is counted on the tick the timer turns positive. However long the rider stays
            // down, it counts once, and a zero timer arms the count again.
            int now = r->crash_timer > 0;
            if (now && !crashed[i]) {
                f.falls++;
                if (r->gates_passed == 0) f.falls_before_gate1++;
                const dReal *at = dBodyGetPosition(r->frame_body), *v = dBodyGetLinearVel(r->frame_body);
                // Stays at 1e9, with slot -1, when no other rider is in the race.
                double nearest = 1e9;
                int nearest_slot = -1;
                for (int k = 0; k < rider_slot_count; k++) {
                    if (k == i || !rider_slots[k]) continue;
                    const dReal *o = dBodyGetPosition(rider_slots[k]->frame_body);
                    double d = std::hypot(o[0] - at[0], o[2] - at[2]);
                    if (d < nearest) nearest = d, nearest_slot = k;
                }
                std::string how;
                if (nearest_slot >= 0)
                    for (int back = 7; back >= 0; back -= 2) {
                        // race_tick / 16 numbers the samples, and adding 8 before taking back away
                        // keeps the index positive. At tick 1616 the number is 101; 7 back is
                        // sample 94, in place 6. The loop takes 7, 5, 3 and 1 back but never 0,
                        // because the newest sample is stored further down, after this code has
                        // run.
                        const Past &a = past[(race_tick / 16 + 8 - back) % 8][i];
                        const Past &b = past[(race_tick / 16 + 8 - back) % 8][nearest_slot];
                        // Where the other was: ahead or behind along the way this one rode.
                        double va = std::hypot(a.vx, a.vz), dx = b.x - a.x, dz = b.z - a.z;
                        // Splits the gap into a part along this rider's motion and a part square
                        // to it. Moving at (10,0) with the other at (3,4) from it gives 3 ahead
                        // and 4 across. At 1 ft/s or less the direction means little, so both are
                        // 0.
                        double ahead = va > 1 ? (dx * a.vx + dz * a.vz) / va : 0;
                        double across = va > 1 ? (dz * a.vx - dx * a.vz) / va : 0;
                        char text[200];
                        std::snprintf(text, sizeof text,
                                      " [-%.2fs: other %.0f ahead %.0f across, it %.0f ft/s%s%s%s, other %.0f ft/s%s%s]",
                                      back / 8.0, ahead, across, va, a.down ? " down" : "",
                                      a.recovering ? " recovering" : "", a.brake > 0 ? " braking" : "",
                                      std::hypot(b.vx, b.vz), b.down ? " down" : "", b.recovering ? " recovering" : "");
                        how += text;
                    }
                // The section comes from the gates passed, not from the place, so a rider thrown
                // off the course still counts for the section it was riding.
                f.fall_places.push_back({i, lines_section_slot(course_count_sections(r->gates_passed)), float(at[0]),
                                         float(at[2]), float(std::hypot(v[0], v[2])), float(nearest),
                                         r->robot_seek_gate >= 0, float((race_tick - race_start_tick) / 128.0),
                                         nearest_slot, how});
            }
            crashed[i] = now;
            // The flag is never cleared, so f.lost counts riders that lost the course at least
            // once, not how often it happened.
            if (r->robot_seek_gate >= 0 && !lost[i]) lost[i] = 1, f.lost++;
            // Also once per rider, and only after the start, while the first gate is still ahead.
            if (r->gates_passed == 0 && race_tick > race_start_tick && !recovered[i] &&
                (r->robot_recover_count > 0 || r->robot_seek_gate >= 0))
                recovered[i] = 1, f.recovering_before_gate1++;
        }
        if (race_tick % 16 == 0)
            for (int i = 0; i < rider_slot_count; i++) {
                const Rider *r = rider_slots[i];
                if (!r) continue;
                const dReal *at = dBodyGetPosition(r->frame_body), *v = dBodyGetLinearVel(r->frame_body);
                // Eight places hold the last second, each new sample replacing the one from eight
                // samples before. The recovering flag covers seeking a gate as well, so the fall
                // text does not tell the two apart.
                past[(race_tick / 16) % 8][i] = {float(at[0]), float(at[2]), float(v[0]), float(v[2]),
                                                 rider_is_crashed(r), r->robot_recover_count > 0 || r->robot_seek_gate >= 0,
                                                 r->front_brake_lever};
            }
        // Moves: every 1/16 s against where each body was 1/16 s before.
        if (race_tick % 8 == 0)
            for (int i = 0; i < rider_slot_count; i++) {
                const Rider *r = rider_slots[i];
                if (!r) continue;
                const dReal *at = dBodyGetPosition(r->frame_body);
                double moved = std::hypot(at[0] - before[i][0], at[2] - before[i][1]);
                // More than 20 ft in 1/16 s is over 320 ft/s, far beyond riding, so the body must
                // have been placed there. Ticks up to the start still refresh the stored place but
                // count nothing.
                if (race_tick > race_start_tick && moved > 20) f.jumps++, f.jump_longest = std::max(f.jump_longest, moved);
                before[i][0] = at[0], before[i][1] = at[2];
            }
        // Wrong way, every 1/32 s.
        if (race_tick % 4 == 0 && race_tick > race_start_tick)
            for (int i = 0; i < rider_slot_count; i++) {
                const Rider *r = rider_slots[i];
                double dir[2];
                bool wrong = false;
                // The order of the conditions matters: dir is filled in only when the last call
                // returns true, and it is read only then.
                if (r && !r->finished && robot_race_course_direction(r, dir)) {
                    const dReal *v = dBodyGetLinearVel(r->frame_body);
                    // The dot product is the speed along the course. With the course running
                    // (1,0), a velocity of (-10,3) gives -10 and counts, while slow rolling back
                    // down to -8 does not.
                    wrong = v[0] * dir[0] + v[2] * dir[1] < -8;
                }
                if (wrong) {
                    // Each sample stands for the four ticks until the next one. The total adds up
                    // over all riders, while the run belongs to one rider and ends with the first
                    // sample that is not wrong.
                    f.wrong_way_seconds += 4 * sim_tick_seconds;
                    wrong_run[i] += 4 * sim_tick_seconds;
                    if (wrong_run[i] > f.wrong_way_longest) {
                        f.wrong_way_longest = wrong_run[i];
                        f.wrong_way_where = rider_state(r);
                    }
                } else {
                    wrong_run[i] = 0;
                }
            }
        // Pairs standing together, every 1/16 s.
        if (race_tick % 8 == 4 && race_tick > race_start_tick)
            for (int i = 0; i < rider_slot_count; i++) {
                const Rider *a = rider_slots[i];
                if (!a) continue;
                const dReal *pa = dBodyGetPosition(a->frame_body);
                for (int k = i + 1; k < rider_slot_count; k++) {
                    const Rider *b = rider_slots[k];
                    if (!b) continue;
                    const dReal *pb = dBodyGetPosition(b->frame_body);
                    // Closer than 6 ft over the ground. A pair stops counting once both have
                    // finished, but not when just one has.
                    bool close = !(a->finished && b->finished) && std::hypot(pa[0] - pb[0], pa[2] - pb[2]) < 6;
                    // A reference into the table, so the assignments below are remembered for the
                    // next sample. The first close sample stores its tick and measures nothing;
                    // one taken 128 ticks later gives one second.
                    int32_t &together = close_since[i][k];
                    if (!close) together = -1;
                    else if (together < 0) together = race_tick;
                    else f.pair_any_longest = std::max(f.pair_any_longest, (race_tick - together) * sim_tick_seconds);
                    // Riding in a train does not count: one of them is down,
                    // getting back to the course, or standing.
                    bool near = close && (held_up(a) || held_up(b));
                    // A second, stricter timer: it starts over when neither rider is held up any
                    // more, even if they stay close, while the first one runs on.
                    int32_t &since = near_since[i][k];
                    if (!near) {
                        since = -1;
                    } else if (since < 0) {
                        since = race_tick;
                        // Kept from the beginning because the riders' states will have changed by
                        // the time the pair turns out to be the longest.
                        near_began[i][k] = held_state(a) + " and " + held_state(b);
                    } else if ((race_tick - since) * sim_tick_seconds > f.pair_longest) {
                        // Updated at each sample while the record grows, so pair_where describes
                        // the last moment of the longest pair, followed by how it began.
                        f.pair_longest = (race_tick - since) * sim_tick_seconds;
                        f.pair_where = "slots " + rider_state(a) + " and " + rider_state(b) + ", from " +
                                       near_began[i][k] + " " + std::to_string((race_tick - since) / 128) + " s before";
                    }
                }
            }
    }
    // Adds 1 for each fall with another rider closer than 6 ft; the 1e9 of a rider alone never
    // counts.
    for (const RobotRaceFall &fall : f.fall_places) f.falls_near += fall.nearest < 6;
    for (const Rider *r : rider_slots)
        if (r && !r->finished) f.still_out += " " + rider_state(r);
    // A race stopped by the time limit has not ended in this sense, nor has one with results_final
    // at another nonzero value.
    f.ended = results_final == 1;
    // Puts back the caller's setting. An early return added above would have to do the same, or
    // learning would stay off for whatever runs next.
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
        // Starts at lap 2, so the first lap is in the lap counts but not in the median.
        for (int lap = 2; lap <= done; lap++) later.push_back(rider_get_lap_time(r, lap));
    }
    if (!later.empty()) {
        std::sort(later.begin(), later.end());
        // With an even number of laps this is the upper of the two middle times: of four it takes
        // the third. With none the field keeps its initial value.
        f.later_lap_median = later[later.size() / 2];
    }
    // Real time spent, including the reset and the gathering of figures, unlike race_seconds,
    // which is counted in ticks.
    f.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return f;
}

// Falls in sections 3, 1 and 3 give "1:1 3:2". The map puts the sections in order, those without
// falls are left out, and a race without falls gives an empty string.
std::string robot_race_falls_by_section(const RobotRaceFigures &f) {
    std::map<int, int> count;
    for (const RobotRaceFall &fall : f.fall_places) count[fall.section]++;
    std::string text;
    for (auto [section, n] : count) text += (text.empty() ? "" : " ") + std::to_string(section) + ":" + std::to_string(n);
    return text;
}

double robot_race_falls_per_lap(const RobotRaceFigures &f) {
    // A 0 can also mean that no lap was completed, so robot_laps has to be looked at before
    // calling a race free of falls.
    return f.robot_laps > 0 ? double(f.falls) / f.robot_laps : 0;
}
