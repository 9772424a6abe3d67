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
#include "robots/lines.h"
#include "sim/physics.h"
#include "sim/rider.h"
#include "sim/suspension.h"
#include "sim/timing.h"
#include "tools/datagen/rabbithill_layout.h"
#include "world/terrain.h"
#include "world/terrain_query.h"
#include "world/timing_gates.h"
#include "world/track.h"

namespace {

// The expert's pace; novices ride 0.8 and amateurs 0.9 of it.
const double pace_of_skill[3] = {0.8, 0.9, 1.0};
const double straight_speed = 55;     // ft/s
const double lateral_accel = 19.2;    // ft/s^2: 0.6 of the grip of dirt
const double braking_accel = 20;      // ft/s^2, planned
// Ground that bends more than this over 6 ft is ridden at bumpy_speed.
const double bumpy_bend = 0.6;      // feet
const double bumpy_speed = 28;      // ft/s
const double lane_offsets[3] = {-6, 0, 6};  // feet to the right of the centre line
// A real race drops the gate 13 to 15 s after the reset; the rides here drop
// it at once, and the start pieces get the wait added back.
const int ride_start_tick = 64;
const int race_start_wait = 1792;

// The path a rider follows: the spur from the gate to the merge, then the
// loop round and round. Positions along it are feet from the spur's start.
struct Course {
    RabbithillLayout layout;
    size_t merge;          // loop sample where the spur joins
    std::vector<double> speed;  // planned speed at every loop sample
};

Course course;

void course_build() {
    rabbithill_layout_build(&course.layout);
    const RabbithillPath &loop = course.layout.loop, &spur = course.layout.spur;
    size_t n = loop.x.size();
    double best = 1e30;
    for (size_t i = 0; i < n; i++) {
        double dx = loop.x[i] - spur.x.back(), dz = loop.z[i] - spur.z.back();
        if (dx * dx + dz * dz < best) best = dx * dx + dz * dz, course.merge = i;
    }
    // Curvature over a 20-ft window, the grip limit, then braking room.
    course.speed.assign(n, straight_speed);
    for (size_t i = 0; i < n; i++) {
        size_t a = (i + n - 10) % n, b = (i + 10) % n;
        double turn = std::atan2(loop.tx[a] * loop.tz[b] - loop.tz[a] * loop.tx[b],
                                 loop.tx[a] * loop.tx[b] + loop.tz[a] * loop.tz[b]);
        double k = std::fabs(turn) / 20;
        if (k > 1e-6) course.speed[i] = std::min(straight_speed, std::sqrt(lateral_accel / k));
    }
    // Bumpy ground (the whoops, the rollers) is ridden slower: the bend of
    // the ground over 6 ft, the largest within 20 ft either side.
    if (track_terrain && track_terrain->heights) {
        std::vector<double> bend(n, 0);
        for (size_t i = 0; i < n; i++) {
            auto h = [&](size_t k) { return double(terrain_height_at(track_terrain, float(loop.x[k % n]), float(loop.z[k % n]))); };
            bend[i] = std::fabs(h(i + n - 6) - 2 * h(i) + h(i + 6));
        }
        for (size_t i = 0; i < n; i++) {
            double worst = 0;
            for (int j = -20; j <= 20; j++) worst = std::max(worst, bend[(i + n + j) % n]);
            if (worst > bumpy_bend) course.speed[i] = std::min(course.speed[i], bumpy_speed);
        }
    }
    for (int round = 0; round < 2; round++)
        for (size_t j = 0; j < n; j++) {
            size_t i = (n - 1 - j), next = (i + 1) % n;
            course.speed[i] = std::min(course.speed[i], std::sqrt(course.speed[next] * course.speed[next] +
                                                                  2 * braking_accel));
        }
}

// A point of the lane path at arc position s (feet from the spur's start),
// with the lateral offset moving from `from` at the gate to `to` along the
// spur.
struct PathPoint {
    double x, z, tx, tz, speed;
};

double smoothstep(double t) {
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    return t * t * (3 - 2 * t);
}

PathPoint path_at(double s, double from, double to) {
    const RabbithillPath &loop = course.layout.loop, &spur = course.layout.spur;
    PathPoint p;
    double offset;
    if (s < spur.length) {
        size_t i = std::min(spur.x.size() - 1, size_t(s));
        p = PathPoint{spur.x[i], spur.z[i], spur.tx[i], spur.tz[i], straight_speed};
        offset = from + (to - from) * smoothstep(s / spur.length);
    } else {
        size_t n = loop.x.size();
        size_t i = (course.merge + size_t(s - spur.length)) % n;
        p = PathPoint{loop.x[i], loop.z[i], loop.tx[i], loop.tz[i], course.speed[i]};
        offset = to;
    }
    // The right of a rider heading (tx, tz) with y up is (-tz, tx).
    p.x += -p.tz * offset;
    p.z += p.tx * offset;
    return p;
}

// Where a rider is along the path: the nearest sample in a window ahead of
// the last known position.
double path_progress(double last, double x, double z, double from, double to) {
    double best_s = last, best = 1e30;
    for (double s = last - 5; s < last + 60; s += 1) {
        if (s < 0) continue;
        PathPoint p = path_at(s, from, to);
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
    int fallen_ticks;
    int pick_ups;
    double turn_sum;  // running sum of the turn-rate error (rad)
};

// Stands a fallen or stuck bike up on its lane; the section it fell in is
// then not offered (the pick-up is an incident).
void pick_up(Ride *ride) {
    Rider *r = ride->rider;
    PathPoint p = path_at(ride->progress, ride->from, ride->to);
    int gates = r->gates_passed, finished = r->finished;
    size_t times = r->gate_times.count;
    GrowArray buffers[2] = {r->line_record_buffers[0], r->line_record_buffers[1]};
    int32_t abort_bits = r->line_record_abort_bits;
    race_place_rider(r, float(p.x), float(p.z), float(std::atan2(-p.tx, -p.tz)));
    r->gates_passed = gates;
    r->gate_times.count = times;
    r->finished = finished;
    r->line_record_buffers[0] = buffers[0];
    r->line_record_buffers[1] = buffers[1];
    r->line_record_abort_bits = abort_bits;
    r->incident_state = 1;
    physics_contact_group_empty();
    ride->fallen_ticks = 0;
    ride->pick_ups++;
}

void drive(Ride *ride) {
    Rider *r = ride->rider;
    const dReal *pos = dBodyGetPosition(r->frame_body);
    const dReal *rot = dBodyGetRotation(r->frame_body);
    const dReal *vel = dBodyGetLinearVel(r->frame_body);
    double v_now = std::sqrt(vel[0] * vel[0] + vel[2] * vel[2]);
    ride->progress = path_progress(ride->progress, pos[0], pos[2], ride->from, ride->to);

    bool fallen = rot[5] < 0.4;
    bool stuck = race_tick > race_start_tick + 256 && v_now < 2;
    ride->fallen_ticks = fallen ? ride->fallen_ticks + 2 : stuck ? ride->fallen_ticks + 1 : 0;
    if (ride->fallen_ticks >= 256) pick_up(ride);

    if (race_tick <= race_start_tick) {
        rider_set_front_brake(r, 1);
        rider_set_rear_brake(r, 1);
        return;
    }
    rider_set_rear_brake(r, 0);
    double look = 12 + 0.6 * v_now;
    PathPoint target = path_at(ride->progress + look, ride->from, ride->to);
    double fx = -rot[2], fz = -rot[10];  // the bike faces its -z
    double tx = target.x - pos[0], tz = target.z - pos[2];
    double err = std::atan2(fz * tx - fx * tz, fx * tx + fz * tz);  // positive: target to the left
    double yaw_rate = dBodyGetAngularVel(r->frame_body)[1];
    // Pure pursuit: the arc through the target gives the turn rate wanted,
    // and the lean that holds it; the steer is a lean command whose scale
    // grows with speed. The rider's own aids hold the bike up against it, so
    // the turn-rate error trims the command, and its running sum holds a
    // long turn.
    double dist = std::max(1.0, std::sqrt(tx * tx + tz * tz));
    double turn_wanted = std::fabs(err) > 1.2 ? (err > 0 ? 1 : -1) * v_now / 25
                                               : v_now * 2 * std::sin(err) / dist;  // rad/s, positive to the left
    double roll_wanted = std::clamp(std::atan(v_now * turn_wanted / 32), -0.8, 0.8);
    // With the arcade aids the steer asks for a lean of a quarter turn at full.
    float scale = 3.14159265f / 4;
    double turn_error = turn_wanted - yaw_rate;
    ride->turn_sum = std::clamp(ride->turn_sum + turn_error * sim_tick_seconds, -2.0, 2.0);
    double steer = scale > 0 ? -roll_wanted / scale : 0;
    steer -= 0.3 * turn_error + 0.2 * ride->turn_sum;
    if (v_now < 6) steer = 0, ride->turn_sum = 0;
    rider_set_steer(r, float(std::clamp(steer, -1.0, 1.0)));
    rider_set_clutch(r, 1);
    rider_set_automatic_shifting(r, 1);
    rider_set_arcade_physics(r, 1);
    // The slowest planned speed over the next stretch, at this pace.
    double wanted = 1e9;
    for (double s = 0; s <= 10 + v_now * 0.5; s += 2)
        wanted = std::min(wanted, path_at(ride->progress + s, ride->from, ride->to).speed);
    wanted *= ride->pace;
    rider_set_throttle(r, v_now < wanted ? (v_now < 15 ? 1.0f : 0.8f) : 0.05f);
    rider_set_front_brake(r, v_now > wanted + 6 ? 0.4f : 0);
}

const char *folders[1] = {"rabbithill"};

// One ride from gate slot `slot`, until the rider has passed `gates` gates.
// Returns the pick-ups it needed.
int ride(int slot, double lane, int gates, double pace, int skill) {
    LineupCode codes[rider_slot_count] = {};
    codes[slot] = lineup_human;
    race_reset(codes, 0, 0, 0, 1000, skill);
    Rider *r = rider_slots[slot];
    if (!r) {
        std::fprintf(stderr, "linesgen: no rider in slot %d\n", slot);
        std::exit(1);
    }
    race_start_tick = ride_start_tick;
    float start = starting_gate_slots[slot][0] - float(course.layout.grid_x);
    Ride ride{r, start, lane, 0, pace, 0, 0, 0};
    int guard = 128 * 60 * 8;
    while (rider_get_gates_passed(r) < gates && guard-- > 0) {
        drive(&ride);
        race_step();
    }
    return ride.pick_ups;
}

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
    int lap_gates = first_lap_gate_count + lap_gate_count + 2;
    int pick_ups = 0;
    // A lane ridden with a fall has a section missing from its chain: it is
    // ridden again, up to three times, each a little slower (the physics is
    // deterministic, so the same ride would fall the same way).
    for (int lane = 0; lane < 3; lane++)
        for (int attempt = 0; attempt < 4; attempt++) {
            int fell = ride(lane_slots[lane], lane_offsets[lane], lap_gates, pace * (1 - 0.06 * attempt), skill);
            pick_ups += fell;
            if (fell == 0) break;
        }
    // A start piece from every other slot: far enough to offer the first section.
    for (int slot = 0; slot < starting_gate_count; slot++) {
        if (slot == lane_slots[0] || slot == lane_slots[1] || slot == lane_slots[2]) continue;
        int group = slot < 13 ? 0 : slot < 26 ? 1 : 2;
        pick_ups += ride(slot, lane_offsets[group], 3, pace, skill);
    }
    // Whatever a ride left unrecorded is ridden again on the centre line.
    for (int extra = 0; extra < 3; extra++) {
        bool missing = false;
        for (int d = 0; d < lines_database_sections; d++) missing |= pieces_in(d) == 0;
        if (!missing) break;
        pick_ups += ride(19, 0, lap_gates, pace, skill);
    }
    race_reset(nullptr, 0, 0, 0, 1, skill);  // saves the last ride and reads everything back

    // Every ridden piece counts as credited five times at its own times, so
    // that the robots' plans take them from the first race on.
    for (int d = 0; d < lines_database_sections; d++) {
        LinePiece *section = lines_section(d);
        for (int j = 0; j < line_pieces_per_section; j++) {
            LinePiece &p = section[j];
            if (p.sample_count < 1) continue;
            if (d == 0) p.time_a += race_start_wait - ride_start_tick, p.time_b += race_start_wait - ride_start_tick;
            p.tested = 5;
            p.failures = 0;
            p.best_a = p.time_a;
            p.best_b = p.time_b;
            p.sum_a = 5 * p.time_a;
            p.sum_b = 5 * p.time_b;
        }
    }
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
    std::printf("linesgen: %s: %d sections, %d without a piece, %d pick-ups\n", lines_file_names[skill],
                lines_database_sections, empty, pick_ups);
    return empty == 0 ? 0 : 1;
}
