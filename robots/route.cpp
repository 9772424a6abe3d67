#include "robots/route.h"

#include <algorithm>
#include <cmath>

#include "engine/core.h"
#include "engine/shared_state.h"
#include "platform/platform.h"
#include "robots/drive.h"
#include "robots/lines.h"
#include "robots/personality.h"
#include "robots/plan.h"
#include "sim/contact.h"
#include "sim/physics.h"
#include "sim/timing.h"
#include "world/terrain.h"
#include "world/terrain_query.h"
#include "world/timing_gates.h"
#include "world/track.h"

namespace {

const double dt = sim_tick_seconds;

double clamp01(double x) { return x < 0 ? 0 : (x > 1 ? 1 : x); }

// A fresh uniform number in [0, 1).
double uniform() { return double(random_next() & 0x7fffffffu) * (1.0 / 2147483648.0); }

double xz_distance(double ax, double az, double bx, double bz) { return std::hypot(ax - bx, az - bz); }

int non_negative_mod(int a, int m) {
    int r = a % m;
    return r < 0 ? r + m : r;
}

void set_gear_for_launch(Rider *r) {
    r->gear = bike_gear_count > 1 && r->model.gear_ratios[1] > 0 ? 1 : 0;
}

void hold(Rider *r, float throttle) {
    bool crashed = rider_is_crashed(r);
    rider_set_sit_dab(r, crashed ? 0 : 1);
    rider_set_automatic_shifting(r, 0);
    rider_set_clutch(r, 0);
    rider_set_front_brake(r, 1);
    rider_set_rear_brake(r, 1);
    rider_set_steer(r, 0);
    set_gear_for_launch(r);
    rider_set_throttle(r, crashed ? 0 : throttle);
}

// One step along the route when the next sample is reached.
void follow_route(Rider *r) {
    int pos = r->robot_route_pos, n = int(r->robot_route.count);
    if (pos < 0 || pos >= n) return;
    const LineSample &p = robot_route_at(r, pos);
    const dReal *b = dBodyGetPosition(r->frame_body);
    double capture = r->robot_recover_count == 3 ? 30 : 60;
    double d = xz_distance(b[0], b[2], p.x, p.z);
    if (d > capture) return;
    if (d > 4 && pos > 0) {
        const LineSample &q = robot_route_at(r, pos - 1);
        double sx = p.x - q.x, sz = p.z - q.z;
        const dReal *R = dBodyGetRotation(r->frame_body);
        double fx = -R[2], fz = -R[10];
        // A sample behind a bike heading the other way is not reached.
        if (std::hypot(sx, sz) > 1 && sx * fx + sz * fz < 0) return;
    }
    r->robot_route_pos = pos + 1;
    r->robot_last_progress_tick = race_tick;
    if (r->robot_route_pos >= n) {
        r->robot_route_pos = 0;
        r->robot_route.count = 0;
    }
    if (r->robot_recover_count > 0) r->robot_recover_count--;
}

int piece_in_use(const LinePiece *section) {
    for (int j = 0; j < line_pieces_per_section; j++)
        if (section[j].sample_count >= 1) return 1;
    return 0;
}

int robot_lead_ticks(const Rider *r) {
    if (race_order_count <= 1 || race_order[0].slot != r->slot) return 0;
    const Rider *second = rider_slots[race_order[1].slot];
    if (!second) return 0;
    int g = race_order[1].gates_passed - 1;
    int t1 = rider_get_gate_time(r, g), t2 = rider_get_gate_time(second, g);
    return t1 >= 1 && t2 >= 1 && t2 > t1 ? t2 - t1 : 0;
}

void append_piece(Rider *r, const LinePiece &piece) {
    GrowArray &route = r->robot_route;
    if (route.count == 0)
        for (int c = 0; c < 5; c++) grow_array_append(&route, &piece.samples[0]);
    int n = int(route.count);
    int s0 = std::max(n - 5, r->robot_route_pos);
    for (int k = 0; k < piece.sample_count; k++) grow_array_append(&route, &piece.samples[k]);
    LineSample *s = grow_array_at<LineSample>(&route, 0);
    const LineSample &first = piece.samples[0];
    if (s0 >= n || robot_sample_airborne(s[s0]) || robot_sample_airborne(first)) return;
    // The junction is blended with a cubic from the route into the piece.
    double span = n - s0;
    double P0[3] = {s[s0].x, s[s0].y, s[s0].z}, T0[3];
    if (s0 == 0) {
        const dReal *b = dBodyGetPosition(r->frame_body);
        const dReal *R = dBodyGetRotation(r->frame_body);
        double f[3] = {-R[2], -R[6], -R[10]};
        for (int a = 0; a < 3; a++) P0[a] = b[a], T0[a] = f[a] * 7.5 * n;
    } else {
        T0[0] = (s[s0].x - s[s0 - 1].x) * span;
        T0[1] = (s[s0].y - s[s0 - 1].y) * span;
        T0[2] = (s[s0].z - s[s0 - 1].z) * span;
    }
    double P1[3] = {first.x, first.y, first.z}, T1[3] = {0, 0, 0};
    if (piece.sample_count >= 2) {
        const LineSample &second = piece.samples[1];
        T1[0] = (second.x - first.x) * span;
        T1[1] = (second.y - first.y) * span;
        T1[2] = (second.z - first.z) * span;
    }
    double sa = s[s0].speed, la = s[s0].lean, sb = first.speed, lb = first.lean;
    for (int k = s0 + 1; k <= n - 1; k++) {
        double u = (k - s0) / span;
        double q[3];
        for (int a = 0; a < 3; a++)
            q[a] = P0[a] + T0[a] * u + (3 * (P1[a] - P0[a]) - 2 * T0[a] - T1[a]) * u * u +
                   (2 * (P0[a] - P1[a]) + T0[a] + T1[a]) * u * u * u;
        s[k].x = float(q[0]);
        s[k].y = float(q[1]);
        s[k].z = float(q[2]);
        s[k].speed = float(std::min(double(s[k].speed), sa + (sb - sa) * u));
        s[k].lean = float(la + (lb - la) * u);
    }
}

void pick_piece(Rider *r) {
    int n = int(r->robot_route.count);
    if (r->robot_route_pos < n - 10 || !lines_database || r->finished) return;
    int d = lines_section_slot(r->robot_next_section);
    LinePiece *section = lines_section(d);
    if (!section || !piece_in_use(section)) return;
    double now = race_tick * dt;
    const RobotPersonality &pers = robot_personalities[std::clamp(r->personality_index, 0, robot_personality_count - 1)];
    int strategy = robot_lead_ticks(r) * dt <= pers.lead_threshold ? pers.near_strategy : pers.far_strategy;

    static int32_t chains[line_pieces_per_section][line_pieces_per_section];
    robot_plan_chain_costs(nullptr, chains, r->robot_next_section, 8, strategy);
    double best[line_pieces_per_section], least = 1e300;
    for (int j = 0; j < line_pieces_per_section; j++) {
        best[j] = *std::min_element(chains[j], chains[j] + line_pieces_per_section);
        least = std::min(least, best[j]);
    }
    double weight[line_pieces_per_section];
    for (int j = 0; j < line_pieces_per_section; j++) weight[j] = best[j] > 0 ? least / best[j] : 1;
    if (strategy <= 2 && robot_plans) {
        int total = sections_first_lap + sections_per_lap;
        int planned = robot_plans[strategy * total + d];
        for (int j = 0; j < line_pieces_per_section; j++)
            if (planned != 0 && section[j].piece_id == planned)
                weight[j] += (1 - weight[j]) * clamp01((now - 40) * 0.05);
    }
    if (d == 0)
        for (double &w : weight) w = w * 0.2 + 0.8;

    double match[line_pieces_per_section] = {};
    const GrowArray &route = r->robot_route;
    if (route.count < 3) {
        const dReal *b = dBodyGetPosition(r->frame_body);
        for (int j = 0; j < line_pieces_per_section; j++) {
            if (section[j].sample_count < 1) continue;
            const LineSample &f = section[j].samples[0];
            double D = std::sqrt((f.x - b[0]) * (f.x - b[0]) + (f.y - b[1]) * (f.y - b[1]) + (f.z - b[2]) * (f.z - b[2]));
            double m = clamp01((100 - D) / 96);
            match[j] = 10 * m * m * m;
        }
    } else {
        const LineSample *last = grow_array_at<LineSample>(&route, route.count - 3);
        float c[3];
        lines_circle_centre_xz(c, last[0], last[1], last[2]);
        double R = xz_distance(c[0], c[2], last[2].x, last[2].z);
        double s = std::fabs(last[2].speed);
        for (int j = 0; j < line_pieces_per_section; j++) {
            const LinePiece &p = section[j];
            if (p.sample_count < 2) continue;
            double d1 = xz_distance(c[0], c[2], p.samples[0].x, p.samples[0].z);
            double d2 = xz_distance(c[0], c[2], p.samples[1].x, p.samples[1].z);
            double sp = std::fabs(p.samples[0].speed);
            double a = clamp01((15 - (s - sp)) / 5), bb = clamp01((5 - std::fabs(R - d1)) / 3.5),
                   e = clamp01((3 - std::fabs(d2 - d1)) / 2);
            match[j] = a * std::pow(bb * e, 3);
        }
    }
    int winner = 0;
    double top = 0;
    for (int j = 0; j < line_pieces_per_section; j++) {
        double score = weight[j] * clamp01((race_tick - section[j].last_picked_tick) * dt / 3) + match[j];
        if (score > top) top = score, winner = j;
    }
    LinePiece &w = section[winner];
    if (verbosity >= 1)
        log_printf("auto pilot: picking %d score = %f match = %f last_picked = %f\n", winner, weight[winner],
                   match[winner], (race_tick - w.last_picked_tick) * dt);
    w.last_picked_tick = race_tick;
    if (w.sample_count < 1) return;
    const LineSample &end = w.samples[w.sample_count - 1];
    for (int j = 0; j < line_pieces_per_section; j++) {
        LinePiece &p = section[j];
        if (p.sample_count < 1) continue;
        const LineSample &e = p.samples[p.sample_count - 1];
        double dx = e.x - end.x, dy = e.y - end.y, dz = e.z - end.z;
        if (dx * dx + dy * dy + dz * dz < 9) p.last_picked_tick = race_tick;
    }
    r->recent_piece_ids[non_negative_mod(r->robot_next_section, 4)] = w.piece_id;
    int picked_section = r->robot_next_section++;

    GrowArray &rt = r->robot_route;
    if (r->robot_route_pos > 30) {
        size_t drop = std::min(size_t(r->robot_route_pos - 30), rt.count);
        LineSample *s = grow_array_at<LineSample>(&rt, 0);
        std::copy(s + drop, s + rt.count, s);
        rt.count -= drop;
        r->robot_route_pos = 30;
    }
    append_piece(r, w);
    if (picked_section == 0) {
        const LineSample *s = grow_array_at<LineSample>(&rt, 0);
        int k = 1;
        for (; k < int(rt.count); k++) {
            double dx = s[k].x - s[0].x, dy = s[k].y - s[0].y, dz = s[k].z - s[0].z;
            if (dx * dx + dy * dy + dz * dz > 100) break;
        }
        r->robot_route_pos = k;
        r->robot_last_progress_tick = 3840;
    }
}

// The start: revving in blips until the ready signal, full throttle against
// the brakes until the personality's reaction after the drop, then the
// launch. Returns true while the start decides the controls.
bool start_procedure(Rider *r) {
    double now = race_tick * dt, ready = race_ready_tick * dt, drop = race_start_tick * dt;
    const RobotPersonality &pers = robot_personalities[std::clamp(r->personality_index, 0, robot_personality_count - 1)];
    bool crashed = rider_is_crashed(r);
    float &L = r->robot_launch_time;
    if (L == 0) L = float(2 * uniform());
    if (now < ready) {
        if (L < 0) {
            hold(r, 1);
            if (now > -L) L = float(std::min(now + 2 + 0.5 * uniform(), ready));
        } else {
            hold(r, 0);
            if (now > L) L = float(-(now + 0.25 + 0.5 * uniform()));
        }
        return true;
    }
    if (L <= ready) L = float(ready + 0.125 + 0.375 * uniform());
    if (L < drop) {
        if (now < L) {
            hold(r, 0);
            return true;
        }
        L = float(drop + pers.launch_delay_min + (pers.launch_delay_max - pers.launch_delay_min) * uniform());
    }
    if (now < L) {
        hold(r, crashed ? 0 : 1);
        return true;
    }
    if (now < L + 2) {
        robot_launch_controls(r, float(now - L));
        return true;
    }
    return false;
}

// Rides slowly toward p; after 19 s without progress the bike is helped
// along. A jump within the next samples (j_air, from k) keeps the caution.
void recovery_steer(Rider *r, const LineSample &p, int k, int j_air);

// The route sample a recovering robot can ride to: from the sample nearest
// the bike in x/z (among those about its position), the first that lies
// ahead of the bike along the route's own direction. Aiming for a sample it
// has already passed sends a robot back against the riders behind, and
// round and round the sample when it cannot come at it from behind.
int route_position_ahead(const Rider *r) {
    int n = int(r->robot_route.count);
    const dReal *b = dBodyGetPosition(r->frame_body);
    int from = std::max(r->robot_route_pos - 10, 0), to = std::min(r->robot_route_pos + 20, n - 1);
    int nearest = std::clamp(r->robot_route_pos, 0, n - 1);
    double least = 1e300;
    for (int j = from; j <= to; j++) {
        const LineSample &s = robot_route_at(r, j);
        double d = xz_distance(b[0], b[2], s.x, s.z);
        if (d < least) least = d, nearest = j;
    }
    for (int k = nearest; k < n; k++) {
        const LineSample &s = robot_route_at(r, k), &a = robot_route_at(r, k - 1), &c = robot_route_at(r, k + 1);
        double dx = c.x - a.x, dz = c.z - a.z;
        if ((s.x - b[0]) * dx + (s.z - b[2]) * dz > 0) return k;
    }
    return n - 1;
}

void recovery_drive(Rider *r) {
    int n = int(r->robot_route.count);
    if (n == 0) return;
    if ((race_tick - r->robot_last_progress_tick) * dt > 40) {
        r->robot_recover_count = 3;
        r->robot_last_progress_tick = race_tick;
    }
    // Never aim behind the bike along the course.
    r->robot_route_pos = std::max(r->robot_route_pos, route_position_ahead(r));
    const LineSample &p = robot_route_at(r, r->robot_route_pos);
    int k = int(robot_route_progress(r));
    int j_air = -1;
    for (int j = k; j < std::min(k + 20, n) - 1 && j_air < 0; j++)
        if (robot_sample_airborne(robot_route_at(r, j)) && robot_sample_airborne(robot_route_at(r, j + 1))) j_air = j;
    recovery_steer(r, p, k, j_air);
}

// The nearest other rider close ahead of a slow robot and across its way, in
// the robot's frame-body axes (z negative ahead).
const double way_reach = 10;  // feet ahead
const double way_width = 4;   // feet either side
const double pass_aside = 7;  // feet beside it to aim for

bool rider_in_the_way(const Rider *r, double *x_out, double *z_out) {
    const dReal *b = dBodyGetPosition(r->frame_body), *R = dBodyGetRotation(r->frame_body);
    double least = 1e30;
    bool found = false;
    for (const Rider *o : rider_slots) {
        if (!o || o == r) continue;
        int gives_way = -1;
        for (dBodyID body : {o->frame_body, o->torso_body}) {
            const dReal *q = dBodyGetPosition(body);
            double w[3] = {q[0] - b[0], q[1] - b[1], q[2] - b[2]};
            if (std::fabs(w[0]) > way_reach + way_width || std::fabs(w[2]) > way_reach + way_width) continue;
            double x = R[0] * w[0] + R[4] * w[1] + R[8] * w[2];
            double z = R[2] * w[0] + R[6] * w[1] + R[10] * w[2];
            if (z > 1 || z < -way_reach || std::fabs(x) > way_width) continue;
            // Two crawling back side by side would each keep swerving from
            // the other: the one behind gives way, the one ahead rides on.
            if (gives_way < 0) gives_way = rider_is_crashed(o) || o->finished || !robot_goes_first(r, o);
            if (!gives_way) break;
            if (-z < least) least = -z, *x_out = x, *z_out = z, found = true;
        }
    }
    return found;
}

void recovery_steer(Rider *r, const LineSample &p, int k, int j_air) {
    const dReal *v = dBodyGetLinearVel(r->frame_body);
    double speed = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    double lean = body_roll_angle(r->frame_body);
    bool crashed = rider_is_crashed(r);
    if ((race_tick - r->robot_last_progress_tick) * dt <= 19) {
        rider_set_sit_dab(r, 0);
        double A;
        if (speed >= 20) {
            A = 0.5;
        } else if (speed >= 10) {
            A = ((speed - 10) * 0.1 * 2 / 3 + 1.0 / 3) * 0.5;
        } else {
            A = 1.0 / 6;
            rider_set_sit_dab(r, 1);
        }
        // The target in the frame body's axes (z negative ahead).
        const dReal *b = dBodyGetPosition(r->frame_body), *R = dBodyGetRotation(r->frame_body);
        double w[3] = {p.x - b[0], p.y - b[1], p.z - b[2]};
        double x = R[0] * w[0] + R[4] * w[1] + R[8] * w[2];
        double z = R[2] * w[0] + R[6] * w[1] + R[10] * w[2];
        if (-z < 4 * std::fabs(x) || (j_air >= k && j_air <= k + 8)) r->robot_recover_count = 3;
        // A rider in the way (down, or crawling back to the course as this
        // one is) is passed beside, not pushed against or waited behind.
        double ox, oz;
        if (rider_in_the_way(r, &ox, &oz) && oz > z) {
            x = ox + (ox >= 0 ? -pass_aside : pass_aside);
            z = std::min(oz, -4.0);
        }
        double f;
        bool ahead = std::fabs(x) <= -z;
        if (ahead) f = z != 0 ? std::clamp(0.5 * x / z, -A, A) : 0;
        else f = x >= 0 ? -A : A;
        double c = std::clamp((f - lean) * 4, -4.0, 4.0);
        const dReal *av = dBodyGetAngularVel(r->frame_body);
        double roll_rate = R[2] * av[0] + R[6] * av[1] + R[10] * av[2];
        rider_set_steer(r, float(std::clamp(2 * (roll_rate - c), -1.0, 1.0)));
        // Turning round to a target behind, it goes at walking pace, not
        // at 15 ft/s against the riders coming through.
        bool slow = !ahead || (speed < 10 && std::fabs(lean) > 1.0 / 6);
        robot_throttle_brake_clutch(r, float(speed), slow ? 5.0f : 15.0f);
        return;
    }
    // Long stuck: the bike is helped along toward its target.
    const dReal *b = dBodyGetPosition(r->frame_body);
    double to[3] = {p.x - b[0], p.y - b[1], p.z - b[2]};
    double len = std::sqrt(to[0] * to[0] + to[1] * to[1] + to[2] * to[2]);
    float target[3] = {0, 0, 0};
    if (len > 0)
        for (int a = 0; a < 3; a++) target[a] = float(5 * to[a] / len);
    body_match_velocity_force(r->front_wheel_body, 2000, target);
    dBodyAddForce(r->frame_body, 0, 16 * r->total_mass, 0);
    double steer = -(dJointGetHingeAngle(r->steering_joint) + dJointGetHingeAngleRate(r->steering_joint)) * 0.25;
    rider_set_steer(r, float(std::clamp(steer, -1.0, 1.0)));
    rider_set_sit_dab(r, crashed ? 0 : 1);
    rider_set_clutch(r, 0);
    rider_set_throttle(r, 0);
    rider_set_front_brake(r, 0);
    rider_set_rear_brake(r, 0);
}

// A robot has lost the course when its route no longer leads to a gate it
// may cross next (the gate it expects, or one of the two after it that the
// timing lets it skip to, never past the end of a lap), when it has crossed
// no gate for a minute, or when it has been recovering for a while: one
// tangled with another rider or pushed off its line in a pile-up crawls
// along at walking pace for minutes otherwise, in the lane the leaders
// come through on their next lap.
const double lost_after_seconds = 60;
const double recovering_lost_seconds = 30;
const double route_leads_margin = 30;  // feet beyond a gate's radius

bool route_leads_to(const Rider *r, const TimingGate *gate) {
    int n = int(r->robot_route.count);
    double reach = gate->radius + route_leads_margin;
    // From the sample behind the bike: the position may run up to 60 ft ahead.
    for (int j = std::max(int(robot_route_progress(r)) - 1, 0); j < n; j++) {
        const LineSample &a = robot_route_at(r, j), &b = robot_route_at(r, std::min(j + 1, n - 1));
        double sx = b.x - a.x, sz = b.z - a.z, len2 = sx * sx + sz * sz;
        double t = len2 > 0 ? clamp01(((gate->x - a.x) * sx + (gate->z - a.z) * sz) / len2) : 0;
        if (xz_distance(a.x + sx * t, a.z + sz * t, gate->x, gate->z) <= reach) return true;
    }
    return false;
}

bool course_lost(const Rider *r) {
    int g = r->gates_passed;
    int last = g > 0 ? rider_get_gate_time(r, g - 1) : race_start_tick;
    // A minute from the last gate, or from leaving off riding for a gate.
    if (last > 0) last = std::max(last, r->robot_seek_tick);
    if (last > 0 && (race_tick - last) * dt > lost_after_seconds) return true;
    if ((race_tick - r->robot_driving_tick) * dt > recovering_lost_seconds) return true;
    if (r->robot_route.count == 0 || (race_tick + r->slot) % 16 != 0) return false;
    for (int k = g; k <= g + 2; k++) {
        const TimingGate *gate = timing_sequence_gate(k);
        if (!gate) return false;
        if (route_leads_to(r, gate)) return false;
        if (timing_gate_ends_lap(k)) break;
    }
    return true;
}

const double seek_lines_again_seconds = 60;
const double seek_spread = 0.4;  // of the gate's radius, the farthest to either side a lost robot aims

// A lost robot rides to its next gate, aiming a few feet beyond the line,
// and takes up its lines again from the gate once it has crossed it. This
// mends a fault of recovery alone, whose time-out may send a robot along
// its route the wrong way for good, so that an offline race never ends.
// Returns true while it decides the controls.
bool seek_gate(Rider *r) {
    if (r->finished || race_tick * dt < race_start_tick * dt + 5) return false;
    int g = r->gates_passed;
    if (!timing_sequence_gate(g)) return false;
    if (r->robot_seek_gate < 0) {
        if (!course_lost(r)) return false;
        r->robot_seek_gate = g;
        r->robot_seek_best = 1e30f;
        r->robot_seek_tick = race_tick;
        r->robot_last_progress_tick = race_tick;
        if (verbosity >= 1) log_printf("auto pilot: rider in gate %d rides for its gate %d\n", r->slot + 1, g);
    }
    const TimingGate *gate = timing_sequence_gate(r->robot_seek_gate);
    // One that cannot ride straight to its gate (something stands in the
    // way) takes up the lines of the section it is in again after a while;
    // if those fail it too it rides for the gate once more.
    bool long_sought = (race_tick - r->robot_seek_tick) * dt > seek_lines_again_seconds;
    if (g != r->robot_seek_gate || !gate || long_sought) {
        // Across the gate: a fresh route from the section that starts here.
        r->robot_seek_gate = -1;
        r->robot_seek_tick = race_tick;
        r->robot_route.count = 0;
        r->robot_route_pos = 0;
        r->robot_next_section = g;
        r->robot_recover_count = 3;
        r->robot_last_progress_tick = race_tick;
        return false;
    }
    // Each aims at its own place across the gate, by its slot: all aiming
    // at one point, two lost together ride into each other there.
    double along = std::hypot(gate->dx, gate->dz);
    double across = along > 0 ? gate->radius * seek_spread * (r->slot % 5 - 2) / 2 / along : 0;
    LineSample p{};
    p.x = float(gate->x + gate->dx * 5 - gate->dz * across);
    p.y = float(gate->y);
    p.z = float(gate->z + gate->dz * 5 + gate->dx * across);
    const dReal *b = dBodyGetPosition(r->frame_body);
    double d = xz_distance(b[0], b[2], p.x, p.z);
    // Coming nearer by riding is progress: the helping forces wait while it
    // rides in. Once it has been stuck a while they pull it along at walking
    // pace until it is over the gate; let go after every 10 ft, a robot
    // tangled with another would be pulled on for a few seconds a minute.
    bool helped = (race_tick - r->robot_last_progress_tick) * dt > 19;
    if (d < r->robot_seek_best - 10) {
        r->robot_seek_best = float(d);
        if (!helped) r->robot_last_progress_tick = race_tick;
    }
    recovery_steer(r, p, 0, -1);
    return true;
}

// Two bikes caught in each other after a tangle stand together for minutes,
// both riding on against the other, or one drags the other along, a fallen
// rider's bike with it. One of the two walks its bike back a little, as a
// rider would, while the other stands still until it is free: pushing on,
// the other only drags it along.
const double caught_reach = 5;           // feet between frame bodies
const double hooked_reach = 2.5;         // feet: this close, bikes moving together are hooked at any speed
const double caught_seconds = 1.5;       // caught this long before backing
const double back_up_seconds = 2;
const double let_by_seconds = 3;         // then it waits at most this long for the other to ride off
const double let_by_reach = 8;           // feet between frame bodies: the other has got away
const double ride_on_seconds = 2;        // after that, before it may back again
const double turn_kept_seconds = 10;     // after that, the one that backed still gives way
const double walk_speed = 5;             // ft/s
const double walk_away_speed = 3;        // ft/s, walking a caught bike out
const double tangle_speed = 8;           // ft/s: two caught bikes drag each other about this fast
const double together_speed = 3;         // ft/s: at most this apart in velocity, they move as one

struct Caught {
    int32_t since = -1;        // tick it began standing caught, -1
    int32_t backing_till = 0;  // tick it walks back until
    int32_t waiting_till = 0;  // then the tick it lets the other by until
    int partner = -1;          // the slot it backs away from
};
Caught caught[rider_slot_count];

double planar_speed(const Rider *r) {
    const dReal *v = dBodyGetLinearVel(r->frame_body);
    return std::hypot(v[0], v[2]);
}

void stand_still(Rider *r) {
    rider_set_throttle(r, 0);
    rider_set_clutch(r, 0);
    rider_set_front_brake(r, 1);
    rider_set_rear_brake(r, 1);
    rider_set_steer(r, 0);
    rider_set_sit_dab(r, 1);
}

// The help a long-stuck robot has, lifting its bike and walking it
// straight away from the other: bikes hooked into each other part only so.
void walk_away_from(Rider *r, const Rider *o) {
    const dReal *b = dBodyGetPosition(r->frame_body), *q = dBodyGetPosition(o->frame_body);
    double ax = b[0] - q[0], az = b[2] - q[2], len = std::hypot(ax, az);
    if (!(len > 0)) return;
    float away[3] = {float(walk_away_speed * ax / len), 0, float(walk_away_speed * az / len)};
    body_match_velocity_force(r->frame_body, 2000, away);
    dBodyAddForce(r->frame_body, 0, 16 * r->total_mass, 0);
}

// Whether r walked back from o a little while ago: the same one gives way
// again, or two side by side, level, take turns at it and stay together.
bool backed_lately(const Rider *r, const Rider *o) {
    if (r->slot < 0 || r->slot >= rider_slot_count) return false;
    const Caught &c = caught[r->slot];
    return c.partner == o->slot && race_tick < c.waiting_till + int32_t(turn_kept_seconds * 128);
}

bool riding_its_lines(const Rider *r) {
    return !rider_is_crashed(r) && !r->finished && r->robot_recover_count == 0 && r->robot_seek_gate < 0 &&
           r->robot_route_pos < int(r->robot_route.count);
}

// Whether r is caught on o, and whether r is the one to walk back: one
// fallen or finished never is, one still racing always is against them;
// else the one that does not go first.
bool caught_on(const Rider *r, const Rider *o, bool *gives_way) {
    // Two riding their lines sort themselves out, the one behind following
    // the other: walking back would stop a slow queue at a hairpin.
    if (riding_its_lines(r) && riding_its_lines(o)) return false;
    const dReal *b = dBodyGetPosition(r->frame_body), *q = dBodyGetPosition(o->frame_body);
    const dReal *v = dBodyGetLinearVel(r->frame_body), *w = dBodyGetLinearVel(o->frame_body);
    double apart = xz_distance(b[0], b[2], q[0], q[2]);
    if (apart >= caught_reach || std::hypot(v[0] - w[0], v[2] - w[2]) >= together_speed) return false;
    bool slow = planar_speed(r) < tangle_speed && planar_speed(o) < tangle_speed;
    if (!slow && apart >= hooked_reach) return false;
    if (rider_is_crashed(o)) *gives_way = true;
    else if (r->finished != o->finished) *gives_way = r->finished;
    else if (backed_lately(o, r)) *gives_way = false;
    else if (backed_lately(r, o)) *gives_way = true;
    else *gives_way = !robot_goes_first(r, o);
    return true;
}

bool back_out_of_a_tangle(Rider *r) {
    if (r->slot < 0 || r->slot >= rider_slot_count) return false;
    Caught &c = caught[r->slot];
    // A new race starts the ticks afresh.
    if (race_tick < c.since || race_tick + int32_t((back_up_seconds + let_by_seconds) * 128) < c.waiting_till)
        c = Caught();
    if (rider_is_crashed(r)) {
        c.since = -1;
        return false;
    }
    const Rider *partner_rider = c.partner >= 0 ? rider_slots[c.partner] : nullptr;
    if (race_tick < c.backing_till) {
        // Still rolling, it stops first.
        stand_still(r);
        if (planar_speed(r) <= walk_speed && partner_rider && partner_rider->frame_body) {
            rider_set_front_brake(r, 0);
            rider_set_rear_brake(r, 0);
            rider_set_back_up(r, 1);
            walk_away_from(r, partner_rider);
        }
        return true;
    }
    rider_set_back_up(r, 0);
    // Backed out, it lets the other ride off before it rides on itself:
    // riding for the same place, the two come together again at once.
    if (race_tick < c.waiting_till && partner_rider && partner_rider->frame_body) {
        const dReal *b = dBodyGetPosition(r->frame_body), *q = dBodyGetPosition(partner_rider->frame_body);
        if (xz_distance(b[0], b[2], q[0], q[2]) < let_by_reach) {
            stand_still(r);
            return true;
        }
        c.waiting_till = race_tick;
    }
    // The other of a pair walking back does not ride on meanwhile: it lifts
    // its own bike away the other way, and the two part twice as fast.
    for (int slot = 0; slot < rider_slot_count; slot++) {
        const Rider *o = rider_slots[slot];
        if (!o || o == r || caught[slot].partner != r->slot || race_tick >= caught[slot].backing_till) continue;
        stand_still(r);
        if (planar_speed(r) <= walk_speed) {
            rider_set_front_brake(r, 0);
            rider_set_rear_brake(r, 0);
            walk_away_from(r, o);
        }
        return true;
    }
    int partner = -1;
    bool gives_way = false;
    for (const Rider *o : rider_slots) {
        bool way = false;
        if (!o || o == r || !o->frame_body || !caught_on(r, o, &way)) continue;
        partner = o->slot;
        gives_way = way;
        if (way) break;
    }
    if (partner < 0) {
        c.since = -1;
        return false;
    }
    if (c.since < 0) c.since = race_tick;
    // Once backed out it rides on a while before it may back again.
    if (gives_way && (race_tick - c.since) * dt > caught_seconds &&
        race_tick > std::max(c.backing_till, c.waiting_till) + int32_t(ride_on_seconds * 128)) {
        c.backing_till = race_tick + int32_t(back_up_seconds * 128);
        c.waiting_till = c.backing_till + int32_t(let_by_seconds * 128);
        c.partner = partner;
        c.since = -1;
    }
    return false;
}

}  // namespace

float robot_launch_controls(Rider *r, float t) {
    float x = std::clamp(4 * t, 0.0f, 1.0f);
    bool crashed = rider_is_crashed(r);
    if (x < 0.75f) {
        rider_set_automatic_shifting(r, 0);
        set_gear_for_launch(r);
    } else {
        rider_set_automatic_shifting(r, 1);
    }
    rider_set_throttle(r, crashed ? 0 : 1);
    rider_set_sit_dab(r, crashed ? 0 : 1 - x);
    rider_set_clutch(r, x);
    rider_set_front_brake(r, 0);
    rider_set_rear_brake(r, 0);
    rider_set_steer(r, 0);
    return x;
}

void robot_update(Rider *r) {
    if (r->personality_index == 0) return;
    if (r->robot_recover_count == 0 || r->robot_seek_gate >= 0) r->robot_driving_tick = race_tick;
    r->option_bits |= rider_option_stop_wheelies_engine | rider_option_stop_wheelies_brake |
                      rider_option_front_antilock | rider_option_rear_antilock | rider_option_automatic_shifting;
    if (race_tick * dt > race_start_tick * dt + 5 && back_out_of_a_tangle(r)) return;
    if (seek_gate(r)) return;
    follow_route(r);
    pick_piece(r);
    if (r->robot_route_pos >= int(r->robot_route.count)) {
        stand_still(r);
        return;
    }
    double now = race_tick * dt;
    if (now < race_start_tick * dt + 5 && start_procedure(r)) return;
    if (r->robot_recover_count == 0) robot_drive(r);
    else recovery_drive(r);
}

void robot_finish_rollout(Rider *r) {
    int n = int(r->robot_route.count);
    int k = int(robot_route_progress(r));
    if (k < 0 || k >= n) return;
    LineSample *s = grow_array_at<LineSample>(&r->robot_route, 0);
    for (int j = k; j < n; j++) s[j].speed *= float(0.25 + 0.75 * double(n - j) / double(n - k));
}
