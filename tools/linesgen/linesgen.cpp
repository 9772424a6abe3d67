// Writes the start track's robot lines by riding: a rider driven by a simple
// path-following controller rides the generated track in the real physics,
// and the game's own recorder keeps its passes. Three paces make the three
// skills; three lanes across the track let a pack of robots spread out, and
// a start piece from every gate slot lets each robot leave from its own.
//
// linesgen --stage DIR --skill N --out FILE
// DIR holds the generated data (zzzz.saf); the lines file of skill N is
// written to FILE.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/core.h"
#include "engine/datafile.h"
#include "engine/shared_state.h"
#include "game/program.h"
#include "game/race_reset.h"
#include "game/race_state.h"
#include "game/race_step.h"
#include "game/settings.h"
#include "platform/platform.h"
#include "robots/drive.h"
#include "robots/lines.h"
#include "robots/route.h"
#include "sim/physics.h"
#include "sim/rider.h"
#include "sim/suspension.h"
#include "sim/timing.h"
#include "tools/datagen/rabbithill_layout.h"
#include "tools/linesgen/judge.h"
#include "tools/linesgen/linesgen.h"
#include "world/terrain.h"
#include "world/terrain_query.h"
#include "world/timing_gates.h"
#include "world/track.h"

namespace {

// The expert's pace; novices ride 0.8 and amateurs 0.9 of it.
const double pace_of_skill[3] = {0.8, 0.9, 1.0};
// Flat out on the straights: the bike itself sets the speed there.
const double straight_speed = 110;    // ft/s
const double lateral_grip = 0.5;      // of the tile's grip, in curves
const double braking_accel = 14;      // ft/s^2, planned
// After gate 1 a ride plans its braking gentler than that: a robot that
// brakes early and smoothly is not run into by the one on its wheel.
const double lap_braking_accel = 10;  // ft/s^2
const double driving_accel = 14;      // ft/s^2, planned
const double lane_offsets[3] = {-6, 0, 6};  // feet to the right of the centre line
// A real race drops the gate 13 to 15 s after the reset; the rides here drop
// it at once, and the start pieces get the wait added back.
const int ride_start_tick = 64;
const int race_start_wait = 1792;
const double sample_seconds = 0.25;  // the recorder's spacing

// The path a rider follows: the spur from the gate to the merge, then the
// loop round and round. Positions along it are feet from the spur's start.
struct Course {
    RabbithillLayout layout;
    size_t merge;          // loop sample where the spur joins
    std::vector<double> speed;  // planned speed at every loop sample
    std::vector<double> curvature;  // signed, positive turning right
    std::vector<char> jump;         // a jump's speed: ridden at it whatever the pace
    double first_gate_run;          // feet along the loop from the merge to the first gate
    std::vector<size_t> gate_sample;  // loop sample of every gate, in the layout's order
};

// Through the straight's full width riders keep their slot's line, then
// each start group draws in to one line, its lap lane spread this many
// times as wide across turn 1, so that the three files are well apart.
const double straight_run = 150;
const double turn_one_spread = 3;
// A start group of 13 cannot take turn 1 abreast: its riders file into
// their line one behind another, the inside one first, this far apart.
const double start_file_gap = 1.0;  // seconds

Course course;

// The first friction coefficient of the tile under a point (dirt's without a track).
double grip_at(double x, double z) {
    const Terrain *t = track_terrain;
    if (!t || !t->tilemap) return 1.05;
    int tiles = (t->side - 1) / 2;
    int i = std::clamp(int(x / (2 * t->cell_size)), 0, tiles - 1), k = std::clamp(int(z / (2 * t->cell_size)), 0, tiles - 1);
    return t->friction_coefficient[t->tilemap[i + tiles * k]][0];
}

void course_build() {
    rabbithill_layout_build(&course.layout);
    const RabbithillPath &loop = course.layout.loop, &spur = course.layout.spur;
    size_t n = loop.x.size();
    double best = 1e30;
    for (size_t i = 0; i < n; i++) {
        double dx = loop.x[i] - spur.x.back(), dz = loop.z[i] - spur.z.back();
        if (dx * dx + dz * dz < best) best = dx * dx + dz * dz, course.merge = i;
    }
    const RabbithillGate &first = course.layout.gates[1];
    size_t at = 0;
    double near = 1e30;
    for (size_t i = 0; i < n; i++) {
        double dx = loop.x[i] - first.x, dz = loop.z[i] - first.z;
        if (dx * dx + dz * dz < near) near = dx * dx + dz * dz, at = i;
    }
    course.first_gate_run = double((at + n - course.merge) % n);
    for (const RabbithillGate &g : course.layout.gates) {
        size_t k = 0;
        double d = 1e30;
        for (size_t i = 0; i < n; i++) {
            double dx = loop.x[i] - g.x, dz = loop.z[i] - g.z;
            if (dx * dx + dz * dz < d) d = dx * dx + dz * dz, k = i;
        }
        course.gate_sample.push_back(k);
    }
    // Curvature over a 20-ft window, the grip of the ground there, then
    // braking room.
    course.speed.assign(n, straight_speed);
    course.curvature.assign(n, 0);
    course.jump.assign(n, 0);
    for (size_t i = 0; i < n; i++) {
        size_t a = (i + n - 10) % n, b = (i + 10) % n;
        double turn = std::atan2(loop.tx[a] * loop.tz[b] - loop.tz[a] * loop.tx[b],
                                 loop.tx[a] * loop.tx[b] + loop.tz[a] * loop.tz[b]);
        double k = std::fabs(turn) / 20;
        course.curvature[i] = turn / 20;
        double mu = grip_at(loop.x[i], loop.z[i]);
        if (k > 1e-6) course.speed[i] = std::min(straight_speed, std::sqrt(lateral_grip * mu * 32 / k));
    }
    // The track's own features: the whoops, the step-up and the rollers
    // slowly, the jumps at the speed that clears them.
    for (const RabbithillSpeedZone &zone : course.layout.speed_zones)
        for (double s = zone.from; s <= zone.to; s += 1) {
            size_t i = size_t(std::fmod(s + loop.length, loop.length)) % n;
            course.speed[i] = zone.at_least ? zone.speed : std::min(course.speed[i], zone.speed);
            course.jump[i] = zone.at_least;
        }
    for (int round = 0; round < 2; round++)
        for (size_t j = 0; j < n; j++) {
            size_t i = (n - 1 - j), next = (i + 1) % n;
            course.speed[i] = std::min(course.speed[i], std::sqrt(course.speed[next] * course.speed[next] +
                                                                  2 * braking_accel));
        }
    for (int round = 0; round < 2; round++)
        for (size_t i = 0; i < n; i++) {
            size_t prev = (i + n - 1) % n;
            course.speed[i] = std::min(course.speed[i], std::sqrt(course.speed[prev] * course.speed[prev] +
                                                                  2 * driving_accel));
        }
}

// A point of the lane path at arc position s (feet from the spur's start),
// with the lateral offset moving from `from` at the gate to `to` along the
// spur.
struct PathPoint {
    double x, z, tx, tz, speed;
    bool jump;
};

double smoothstep(double t) {
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    return t * t * (3 - 2 * t);
}

// A lane ride is ridden for the laps: alone, it takes turn 1 on a direct
// line, with no file to keep (its start is not kept, see `lane_ride`).
PathPoint path_at(double s, double from, double to, bool lane_ride) {
    const RabbithillPath &loop = course.layout.loop, &spur = course.layout.spur;
    PathPoint p;
    double offset;
    double mid = lane_ride ? from * 0.2 : to * turn_one_spread;
    if (s < spur.length) {
        size_t i = std::min(spur.x.size() - 1, size_t(s));
        p = PathPoint{spur.x[i], spur.z[i], spur.tx[i], spur.tz[i], straight_speed, false};
        // Straight on from the slot while the straight keeps the gate's
        // width, then in towards the lane, the pack still spread over the
        // wide first turn.
        offset = from + (mid - from) * smoothstep((s - straight_run) / (spur.length - straight_run));
    } else {
        size_t n = loop.x.size();
        size_t i = (course.merge + size_t(s - spur.length)) % n;
        p = PathPoint{loop.x[i], loop.z[i], loop.tx[i], loop.tz[i], course.speed[i], course.jump[i] != 0};
        offset = mid + (to - mid) * smoothstep((s - spur.length) / ((lane_ride ? 0.6 : 0.8) * course.first_gate_run));
        // The inside file of turn 1 rides a tighter circle: slower, for the
        // same grip as the centre line's.
        if (!lane_ride && s < spur.length + course.first_gate_run)
            p.speed *= std::sqrt(std::clamp(1 - offset * course.curvature[i], 0.5, 1.0));
    }
    // The right of a rider heading (tx, tz) with y up is (-tz, tx).
    p.x += -p.tz * offset;
    p.z += p.tx * offset;
    return p;
}

// Where a rider is along the path: the nearest sample in a window ahead of
// the last known position.
double path_progress(double last, double x, double z, double from, double to, bool lane_ride) {
    double best_s = last, best = 1e30;
    for (double s = last - 5; s < last + 60; s += 1) {
        if (s < 0) continue;
        PathPoint p = path_at(s, from, to, lane_ride);
        double d = (p.x - x) * (p.x - x) + (p.z - z) * (p.z - z);
        if (d < best) best = d, best_s = s;
    }
    return best_s;
}

struct Ride {
    Rider *rider;
    double from, to;  // lateral offsets at the gate and after the spur
    double progress;
    double pace;
    double delay;  // seconds behind the group's leader where the straight meets turn 1
    bool lane_ride;  // ridden for the laps; its start piece is not kept
    int fallen_ticks;
    int pick_ups;
    std::vector<double> route_s;  // path position of every planned route sample
};

// The route the rider follows, as a robot's: a sample every 0.25 s of the
// planned ride along its lane, at the planned speed, from a standstill at
// the gate, braking in time for every slow stretch.
// The lines database section a rider at path position s rides in: the
// gates lie on the loop in the lap's order, gate 1 first.
std::vector<int> path_sections(double length) {
    const RabbithillPath &spur = course.layout.spur;
    size_t n = course.layout.loop.x.size(), gates = course.gate_sample.size();
    std::vector<int> section;
    int passed = 0;
    for (double s = 0; s < length; s += 1) {
        if (s >= spur.length && gates > 0) {
            size_t i = (course.merge + size_t(s - spur.length)) % n;
            if (i == course.gate_sample[size_t(passed + 1) % gates]) passed++;
        }
        section.push_back(lines_section_slot(course_count_sections(passed)));
    }
    return section;
}

void plan_route(Ride *ride, double length, const std::vector<double> &section_pace) {
    Rider *r = ride->rider;
    struct Planned {
        double s, v;
    };
    std::vector<Planned> plan;
    std::vector<int> section = path_sections(length);
    for (double s = 0; s < length; s += 1) {
        PathPoint p = path_at(s, ride->from, ride->to, ride->lane_ride);
        size_t d = size_t(section[size_t(s)]);
        double extra = d < section_pace.size() ? section_pace[d] : 1;
        plan.push_back({s, p.jump ? p.speed : p.speed * ride->pace * extra});
    }
    plan[0].v = 0;
    for (size_t i = 1; i < plan.size(); i++)
        plan[i].v = std::min(plan[i].v, std::sqrt(plan[i - 1].v * plan[i - 1].v + 2 * driving_accel));
    for (size_t j = plan.size() - 1; j > 0; j--) {
        double braking = section[j - 1] == 0 ? braking_accel : lap_braking_accel;
        plan[j - 1].v = std::min(plan[j - 1].v, std::sqrt(plan[j].v * plan[j].v + 2 * braking));
    }
    // Held back down the straight to fall in behind the riders ahead of it
    // in its file: the cap that makes it reach turn 1 `delay` later.
    double merge = course.layout.spur.length;
    auto time_to_merge = [&](double cap) {
        double t = 0;
        for (size_t i = 0; i + 1 < plan.size() && plan[i].s < merge; i++)
            t += 2 / std::max(std::min(plan[i].v, cap) + std::min(plan[i + 1].v, cap), 1.0);
        return t;
    };
    if (ride->delay > 0) {
        double want = time_to_merge(straight_speed) + ride->delay, lo = 3, hi = straight_speed;
        for (int k = 0; k < 40; k++) {
            double mid = (lo + hi) / 2;
            (time_to_merge(mid) > want ? lo : hi) = mid;
        }
        for (Planned &q : plan)
            if (q.s < merge) q.v = std::min(q.v, hi);
        for (size_t i = 1; i < plan.size(); i++)
            plan[i].v = std::min(plan[i].v, std::sqrt(plan[i - 1].v * plan[i - 1].v + 2 * driving_accel));
    }
    r->robot_route.count = 0;
    ride->route_s.clear();
    double s = 0;
    while (s < length - 1) {
        PathPoint p = path_at(s, ride->from, ride->to, ride->lane_ride);
        double v = std::max(plan[size_t(s)].v, 4.0);
        LineSample x;
        x.x = float(p.x);
        x.z = float(p.z);
        x.y = float(terrain_height_at(track_terrain, x.x, x.z) + 1.95);
        x.speed = float(v);
        x.lean = 0;
        grow_array_append(&r->robot_route, &x);
        ride->route_s.push_back(s);
        s += v * sample_seconds;
    }
}

// The route sample a robot heads for: reached within 60 ft unless it lies
// behind a bike heading the other way, one a tick, as the robots' own.
void follow_route(Ride *ride) {
    Rider *r = ride->rider;
    int pos = r->robot_route_pos, n = int(r->robot_route.count);
    if (pos < 0 || pos >= n - 1) return;
    const LineSample &p = robot_route_at(r, pos);
    const dReal *b = dBodyGetPosition(r->frame_body);
    double d = std::hypot(b[0] - p.x, b[2] - p.z);
    if (d > 60) return;
    if (d > 4 && pos > 0) {
        const LineSample &q = robot_route_at(r, pos - 1);
        const dReal *R = dBodyGetRotation(r->frame_body);
        double sx = p.x - q.x, sz = p.z - q.z;
        if (std::hypot(sx, sz) > 1 && sx * -R[2] + sz * -R[10] < 0) return;
    }
    r->robot_route_pos = pos + 1;
    r->robot_last_progress_tick = race_tick;
}

// Stands a fallen or stuck bike up on its lane; the section it fell in is
// then not offered (the pick-up is an incident).
void pick_up(Ride *ride) {
    Rider *r = ride->rider;
    PathPoint p = path_at(ride->progress, ride->from, ride->to, ride->lane_ride);
    if (getenv("KS_LINESGEN_VERBOSE")) {
        const dReal *b = dBodyGetPosition(r->frame_body);
        std::fprintf(stderr, "linesgen: bike at %.1f %.1f, lane at %.1f %.1f, crash timer %d\n", b[0], b[2], p.x, p.z,
                     r->crash_timer);
    }
    int gates = r->gates_passed, finished = r->finished;
    size_t times = r->gate_times.count;
    GrowArray buffers[2] = {r->line_record_buffers[0], r->line_record_buffers[1]};
    int32_t abort_bits = r->line_record_abort_bits;
    GrowArray route = r->robot_route;
    race_place_rider(r, float(p.x), float(p.z), float(std::atan2(-p.tx, -p.tz)));
    r->gates_passed = gates;
    r->gate_times.count = times;
    r->finished = finished;
    r->line_record_buffers[0] = buffers[0];
    r->line_record_buffers[1] = buffers[1];
    r->line_record_abort_bits = abort_bits;
    r->robot_route = route;
    r->incident_state = 1;
    physics_contact_group_empty();
    ride->fallen_ticks = 0;
    ride->pick_ups++;
    if (getenv("KS_LINESGEN_VERBOSE"))
        std::fprintf(stderr, "linesgen: slot %d picked up at %.0f ft, after gate %d, lane %.0f\n", r->slot, ride->progress,
                     r->gates_passed, ride->to);
    // On again from the first sample ahead of where it stands.
    int k = 0;
    while (k + 1 < int(ride->route_s.size()) && ride->route_s[size_t(k)] < ride->progress + 5) k++;
    r->robot_route_pos = k;
    r->robot_last_progress_tick = race_tick;
    r->robot_launch_time = float(race_tick * sim_tick_seconds);
}

// One tick of the ride: the robots' own start and driving controller on
// the planned route, with the robots' aids.
void drive(Ride *ride) {
    Rider *r = ride->rider;
    const dReal *pos = dBodyGetPosition(r->frame_body);
    const dReal *rot = dBodyGetRotation(r->frame_body);
    const dReal *vel = dBodyGetLinearVel(r->frame_body);
    double v_now = std::sqrt(vel[0] * vel[0] + vel[2] * vel[2]);
    ride->progress = path_progress(ride->progress, pos[0], pos[2], ride->from, ride->to, ride->lane_ride);

    bool fallen = rot[5] < 0.4;
    bool stuck = race_tick > race_start_tick + 256 && v_now < 2;
    ride->fallen_ticks = fallen ? ride->fallen_ticks + 2 : stuck ? ride->fallen_ticks + 1 : 0;
    if (ride->fallen_ticks >= 256) pick_up(ride);

    r->option_bits |= rider_option_stop_wheelies_engine | rider_option_stop_wheelies_brake |
                      rider_option_front_antilock | rider_option_rear_antilock | rider_option_automatic_shifting;
    rider_set_arcade_physics(r, 0);
    if (race_tick <= race_start_tick) {
        rider_set_clutch(r, 0);
        rider_set_front_brake(r, 1);
        rider_set_rear_brake(r, 1);
        r->robot_launch_time = float(race_start_tick * sim_tick_seconds);
        r->robot_last_progress_tick = race_tick;
        return;
    }
    follow_route(ride);
    double since_launch = race_tick * sim_tick_seconds - r->robot_launch_time;
    if (since_launch < 2) {
        robot_launch_controls(r, float(since_launch));
        return;
    }
    // The controller hands a bike that stops progressing to recovery; here
    // the pick-up takes care of it.
    r->robot_recover_count = 0;
    if ((race_tick - r->robot_last_progress_tick) * sim_tick_seconds > 2.5) r->robot_last_progress_tick = race_tick;
    robot_drive(r);
}

const char *folders[1] = {"rabbithill"};

// A slot's place in its start group's file into turn 1, 0 leading: the
// inside rider first. The three files are a third of a gap apart, so that
// where they draw together after the turn no two riders come side by side.
double file_rank(int slot) {
    int group = slot < 13 ? 0 : slot < 26 ? 1 : 2;
    return slot - 13 * group + group / 3.0;
}

}  // namespace

// One ride from gate slot `slot`, until the rider has passed `gates` gates.
int linesgen_ride(const LinesRide &spec, int skill, int32_t *first_id) {
    int slot = spec.slot, gates = spec.gates;
    double lane = spec.lane, pace = spec.pace;
    bool lane_ride = spec.lane_ride;
    LineupCode codes[rider_slot_count] = {};
    codes[slot] = lineup_human;
    race_reset(codes, 0, 0, 0, 1000, skill);
    *first_id = line_piece_counter;
    Rider *r = rider_slots[slot];
    if (!r) {
        std::fprintf(stderr, "linesgen: no rider in slot %d\n", slot);
        std::exit(1);
    }
    race_start_tick = ride_start_tick;
    float start = starting_gate_slots[slot][0] - float(course.layout.grid_x);
    Ride ride{r, start, lane, 0, pace, lane_ride ? 0 : file_rank(slot) * start_file_gap, lane_ride, 0, 0, {}};
    // Far enough for the gates asked for: the spur and up to three laps.
    plan_route(&ride, course.layout.spur.length + (gates > 3 ? 3 : 1) * course.layout.loop.length, spec.section_pace);
    r->robot_route_pos = 1;
    int guard = 128 * 60 * 8;
    while (rider_get_gates_passed(r) < gates && guard-- > 0) {
        // Every slot's start piece comes from its own slot ride, in its file:
        // a lane ride's first section counts as an incident, not recorded.
        if (lane_ride && r->gates_passed == 0) r->incident_state = 1;
        drive(&ride);
        race_step();
    }
    return ride.pick_ups;
}

namespace {

int pieces_in(int d) {
    int n = 0;
    for (int j = 0; j < line_pieces_per_section; j++) n += lines_section(d)[j].sample_count >= 1;
    return n;
}

}  // namespace

int main(int argc, char **argv) {
    const char *stage = nullptr, *out = nullptr;
    int skill = -1;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--stage")) stage = argv[i + 1];
        else if (!std::strcmp(argv[i], "--skill")) skill = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--out")) out = argv[i + 1];
    }
    if (!stage || !out || skill < 0 || skill > 2) {
        std::fprintf(stderr, "usage: linesgen --stage DIR --skill 0|1|2 --out FILE\n");
        return 2;
    }
    // A home folder of its own, so that nothing of a player's is read and the
    // recorder's saves between rides land there.
    // The file being made may stand in the stage folder from an earlier
    // build: it must not be read back into the new lines.
    unlink(out);
    char home_template[] = "/tmp/kslines.XXXXXX";
    const char *home = mkdtemp(home_template);
    if (!home) return 1;
    // Removed on every way out: each build of the data would leave three behind.
    struct HomeRemover {
        std::string path;
        ~HomeRemover() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } remover{home};
    setenv("XDG_DATA_HOME", home, 1);
    setenv("HOME", home, 1);
    setenv("KS_HOME", stage, 1);
    if (!getenv("DISPLAY")) setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    datafile_reset();

    // Riders load their meshes and skins, which needs a GL context.
    Window *window = gl_window_open("Kestrune lines", 64, 64, 0, 0, 16, 0, 0);
    if (!window) {
        std::fprintf(stderr, "linesgen: no OpenGL window: %s\n", last_error_message());
        return 1;
    }
    // Closed on every way out, so that the leak checker of a sanitizer build
    // finds nothing of the window's left behind.
    struct WindowCloser {
        Window *window;
        ~WindowCloser() { gl_window_close(window); }
    } closer{window};
    physics_init();
    physics_world_create();
    physics_contact_group_create();
    settings_reset();
    race_state_clear_slots();
    lines_learning_enabled = 1;
    track_list_use(folders, folders, 1);
    // The program keeps one terrain record for whatever track is loaded.
    static Terrain terrain;
    terrain_reset(&terrain);
    track_terrain = &terrain;

    double pace = pace_of_skill[skill];
    // Three lanes ridden for two whole laps and into the third, from the
    // middle slot of the start group that leads into that lane.
    const int lane_slots[3] = {6, 19, 33};
    race_reset(nullptr, 0, 0, 0, 1, skill);  // loads the track, so the gate counts are known
    course_build();
    if (getenv("KS_LINESGEN_VERBOSE"))
        for (size_t i = 0; i < course.speed.size(); i += 10)
            std::fprintf(stderr, "linesgen: loop %zu ft: %.0f ft/s, height %.1f\n", i, course.speed[i],
                         terrain_height_at(track_terrain, float(course.layout.loop.x[i]), float(course.layout.loop.z[i])));
    int lap_gates = first_lap_gate_count + lap_gate_count + 2;
    int pick_ups = 0;
    std::vector<LinesRide> rides;
    auto ride = [&](int slot, double lane, int gates, double ride_pace, bool lane_ride) {
        rides.push_back({slot, lane, gates, ride_pace, lane_ride, {}});
        int32_t first_id = 0;
        int fell = linesgen_ride(rides.back(), skill, &first_id);
        judge_note_ride(int(rides.size()) - 1, first_id);
        pick_ups += fell;
        return fell;
    };
    // A lane ridden with a fall has a section missing from its chain: it is
    // ridden again, up to three times, each a little slower (the physics is
    // deterministic, so the same ride would fall the same way).
    for (int lane = 0; lane < 3; lane++)
        for (int attempt = 0; attempt < 4; attempt++)
            if (ride(lane_slots[lane], lane_offsets[lane], lap_gates, pace * (1 - 0.06 * attempt), true) == 0) break;
    // A start piece from every slot: far enough to offer the first section.
    for (int slot = 0; slot < starting_gate_count; slot++) {
        int group = slot < 13 ? 0 : slot < 26 ? 1 : 2;
        // As the lanes: a ride that needed picking up is ridden again a little slower.
        for (int attempt = 0; attempt < 3; attempt++)
            if (ride(slot, lane_offsets[group], 3, pace * (1 - 0.06 * attempt), false) == 0) break;
    }
    // Whatever a ride left unrecorded is ridden again on the centre line.
    for (int extra = 0; extra < 3; extra++) {
        bool missing = false;
        for (int d = 0; d < lines_database_sections; d++) missing |= pieces_in(d) == 0;
        if (!missing) break;
        ride(19, 0, lap_gates, pace, true);
    }
    race_reset(nullptr, 0, 0, 0, 1, skill);  // saves the last ride and reads everything back
    judge_credit_new_pieces(race_start_wait - ride_start_tick);

    // Robots race on them, and what they fail on is ridden again or dropped.
    int judge_rounds = 5;
    if (const char *rounds = getenv("KS_LINESGEN_JUDGE_ROUNDS")) judge_rounds = std::atoi(rounds);
    JudgeSummary judged = judge_lines(skill, &rides, judge_rounds, race_start_wait - ride_start_tick);
    std::printf("linesgen: %s judged: %s", lines_file_names[skill], judged.log.c_str());

    int empty = 0;
    for (int d = 0; d < lines_database_sections; d++) empty += pieces_in(d) == 0;
    if (!lines_file_save(lines_file_names[skill])) {
        std::fprintf(stderr, "linesgen: could not save the lines\n");
        return 1;
    }
    std::string saved = std::string(home) + "/Kestrune/rabbithill/" + lines_file_names[skill];
    std::string dir = std::string(out).substr(0, std::string(out).rfind('/'));
    mkdir(dir.c_str(), 0755);
    if (std::rename(saved.c_str(), out) != 0) {
        // Across file systems: copy.
        FILE *in = std::fopen(saved.c_str(), "rb"), *to = std::fopen(out, "wb");
        if (!in || !to) return 1;
        char buf[65536];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;) std::fwrite(buf, 1, n, to);
        std::fclose(in);
        if (std::fclose(to) != 0) return 1;
    }
    std::printf("linesgen: %s: %d sections, %d without a piece, %d pick-ups, %d pieces ridden again, %d dropped\n",
                lines_file_names[skill], lines_database_sections, empty, pick_ups, judged.reridden, judged.dropped);
    return empty == 0 ? 0 : 1;
}
