#include "support/test_controller.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "game/race_reset.h"
#include "game/race_state.h"
#include "robots/lines.h"
#include "sim/physics.h"
#include "sim/timing.h"
#include "world/timing_gates.h"

namespace {

// Steering: the lean command per radian per second that the turn rate
// falls short of the wanted one, and the largest lean command.
const float steer_per_turn_rate = 0.8f;
const float steer_max = 0.5f;
// The wanted turn rate, rad/s, at most (a sharper wish only topples).
const double turn_rate_max = 1.2;
// The y component of the frame's up axis below which the bike lies down.
const double fallen_up_y = 0.4;
// Sections of lines the route holds ahead, counting the one being ridden.
const int route_sections = 3;
// Without a step along the route for this long, or a gate for this long,
// the bike is set down further on (ticks).
const int no_way_ticks = 128 * 10;
const int no_gate_ticks = 128 * 90;
// A rider set down keeps this far from every other bike (feet).
const double set_down_clearance = 8;

double xz_distance(double ax, double az, double bx, double bz) { return std::hypot(ax - bx, az - bz); }

// A slot's way round the course: the samples of one robot line piece for
// the section being ridden and for the next ones, copied (learning may
// replace a piece while the rider is on it).
struct Way {
    int section = -1;               // running section of the route's first piece
    std::vector<LineSample> route;  // samples, section after section
    std::vector<int> piece_ends;    // one past each section's last sample
    int at = 0;                     // the route sample the bike last came nearest
    int gates = -1;                 // gates passed when gate_at was found
    int gate_at = -1;               // the first route sample past the gate it needs, or -1
    int way_tick = 0;               // when `at` last moved on
    int gate_tick = 0;              // when the gates passed last changed
    int set_downs = 0;              // for the failure message
    int missed = -1;                // the gates passed when it last went by its gate
};

Way ways[rider_slot_count];

// Pick-ups in a row with no gate crossed between them, and the gates then.
int pick_ups_in_a_row[rider_slot_count];
int gates_at_pick_up[rider_slot_count];

// The piece of running section s to ride: near the point it joins at (from
// its first sample, or from any sample when joining mid-section), a piece
// the robots rode without failing, the safe plan's piece by a little.
const LinePiece *choose_piece(int s, double x, double z, bool mid_section) {
    if (!lines_database) return nullptr;
    int d = lines_section_slot(s);
    const LinePiece *section = lines_section(d);
    if (!section) return nullptr;
    int total = sections_first_lap + sections_per_lap;
    int planned = robot_plans && d >= 0 && d < total ? robot_plans[2 * total + d] : 0;
    const LinePiece *best = nullptr;
    double least = 0;
    for (int j = 0; j < line_pieces_per_section; j++) {
        const LinePiece &p = section[j];
        if (!p.samples || p.sample_count < 2) continue;
        double near = xz_distance(p.samples[0].x, p.samples[0].z, x, z);
        if (mid_section)
            for (int k = 1; k < p.sample_count; k++)
                near = std::min(near, xz_distance(p.samples[k].x, p.samples[k].z, x, z));
        double trials = double(p.tested) + double(p.failures);
        double failing = trials > 0 ? p.failures / trials : 0.5;
        // The start pieces are each slot's own: the nearest is this bike's.
        double score = near + (s == 0 ? 0 : 40 * failing - (planned != 0 && p.piece_id == planned ? 10 : 0));
        if (!best || score < least) best = &p, least = score;
    }
    return best;
}

void append_piece(Way &w, const LinePiece *p) {
    w.route.insert(w.route.end(), p->samples, p->samples + p->sample_count);
    w.piece_ends.push_back(int(w.route.size()));
}

// Fills the route ahead with pieces that follow on from its end.
void extend(Way &w) {
    while (int(w.piece_ends.size()) < route_sections && !w.route.empty()) {
        const LineSample &last = w.route.back();
        const LinePiece *p = choose_piece(w.section + int(w.piece_ends.size()), last.x, last.z, false);
        if (!p) return;
        append_piece(w, p);
    }
}

int nearest_sample(const Way &w, double x, double z, int from, int to) {
    int best = from;
    double least = 1e300;
    for (int i = from; i < to; i++) {
        double d = xz_distance(w.route[i].x, w.route[i].z, x, z);
        if (d < least) least = d, best = i;
    }
    return best;
}

// The route for running section s, joined where the bike stands.
void build(Way &w, const Rider *r, int s) {
    const dReal *p = dBodyGetPosition(r->frame_body);
    w.section = s;
    w.route.clear();
    w.piece_ends.clear();
    w.at = 0;
    w.gates = -1;
    w.way_tick = race_tick;
    const LinePiece *first = choose_piece(s, p[0], p[2], true);
    if (!first) return;
    append_piece(w, first);
    w.at = nearest_sample(w, p[0], p[2], 0, w.piece_ends[0]);
    extend(w);
}

// The first route sample past the gate's line within reach of its centre,
// from the bike's place on: where a bike that missed the gate has gone by it.
int route_past_gate(const Way &w, const TimingGate *g) {
    if (!g) return -1;
    for (int i = std::max(1, w.at - 4); i < int(w.route.size()); i++) {
        const LineSample &a = w.route[i - 1], &b = w.route[i];
        double da = (a.x - g->x) * g->dx + (a.z - g->z) * g->dz;
        double db = (b.x - g->x) * g->dx + (b.z - g->z) * g->dz;
        if (da < 0 && db >= 0 && xz_distance(b.x, b.z, g->x, g->z) < g->radius + 10) return i;
    }
    return -1;
}

// Keeps the slot's route on the section its gates say, and its place on it.
Way &way_for(const Rider *r) {
    Way &w = ways[r->slot];
    int s = course_count_sections(rider_get_gates_passed(r));
    // Past the finish its gates count no more: it rolls on round the course
    // from piece to piece.
    if (r->finished && w.section >= 0)
        s = !w.piece_ends.empty() && w.at >= w.piece_ends[0] - 1 ? w.section + 1 : w.section;
    if (s != w.section) {
        if (s == w.section + 1 && w.piece_ends.size() >= 2) {
            // On to the next section: the piece it rode drops off the front.
            int n = w.piece_ends[0];
            w.route.erase(w.route.begin(), w.route.begin() + n);
            w.piece_ends.erase(w.piece_ends.begin());
            for (int &e : w.piece_ends) e -= n;
            w.at = std::max(0, w.at - n);
            w.section = s;
            w.gates = -1;
            extend(w);
        } else {
            build(w, r, s);
        }
    }
    int gates = rider_get_gates_passed(r);
    if (gates != w.gates) {
        w.gates = gates;
        w.gate_tick = race_tick;
        w.gate_at = route_past_gate(w, timing_sequence_gate(gates));
    }
    if (!w.route.empty()) {
        const dReal *p = dBodyGetPosition(r->frame_body);
        int next = nearest_sample(w, p[0], p[2], w.at, std::min(int(w.route.size()), w.at + 12));
        if (next > w.at) w.at = next, w.way_tick = race_tick;
    }
    return w;
}

// The direction of the route at sample i (a unit vector in x/z).
void route_direction(const Way &w, int i, double *dx, double *dz) {
    int a = std::max(0, std::min(i, int(w.route.size()) - 2));
    double x = w.route[a + 1].x - w.route[a].x, z = w.route[a + 1].z - w.route[a].z, n = std::hypot(x, z);
    if (n < 1e-6) x = 0, z = -1, n = 1;
    *dx = x / n;
    *dz = z / n;
}

// Whether a bike set down at (x, z) keeps clear of every other bike.
bool clear_of_others(const Rider *r, double x, double z) {
    for (const Rider *o : rider_slots) {
        if (!o || o == r || !o->frame_body) continue;
        const dReal *q = dBodyGetPosition(o->frame_body);
        if (xz_distance(q[0], q[2], x, z) < set_down_clearance) return false;
    }
    return true;
}

// Stands the bike up at (x, z) facing (fx, fz), keeping the race's progress.
void set_down(Rider *r, double x, double z, double fx, double fz) {
    int gates = r->gates_passed, finished = r->finished, personality = r->personality_index;
    size_t times = r->gate_times.count;
    race_place_rider(r, float(x), float(z), float(std::atan2(-fx, -fz)));  // the bike faces its -z
    r->gates_passed = gates;
    r->gate_times.count = times;
    r->finished = finished;
    r->personality_index = personality;
    physics_contact_group_empty();
    test_fallen_ticks[r->slot] = 0;
    Way &w = ways[r->slot];
    w.way_tick = race_tick;
    w.set_downs++;
}

// Sets the bike down on its route at sample i, or a little before it where
// another bike stands there, never on or past the gate it needs.
void set_down_on_route(Rider *r, Way &w, int i) {
    if (w.gate_at >= 1) i = std::min(i, w.gate_at - 1);
    i = std::max(0, std::min(i, int(w.route.size()) - 1));
    int chosen = i;
    for (int k = i; k >= std::max(0, i - 6); k--)
        if (clear_of_others(r, w.route[k].x, w.route[k].z)) {
            chosen = k;
            break;
        }
    double fx, fz;
    route_direction(w, chosen, &fx, &fz);
    w.at = chosen;
    set_down(r, w.route[chosen].x, w.route[chosen].z, fx, fz);
}

// Sets the bike down on its way to the gate it needs, 20 ft or more short
// of it, facing along the way; without a route, 15 ft before it facing it.
void set_down_before_gate(Rider *r, Way &w) {
    const TimingGate *g = timing_sequence_gate(rider_get_gates_passed(r));
    if (!g) return;
    w.gate_tick = race_tick;
    if (w.gate_at >= 1) {
        int i = w.gate_at - 1;
        while (i > 0 && xz_distance(w.route[i].x, w.route[i].z, g->x, g->z) < 20) i--;
        set_down_on_route(r, w, i);
        return;
    }
    set_down(r, g->x - 15 * g->dx, g->z - 15 * g->dz, g->dx, g->dz);
}

}  // namespace

int test_fallen_ticks[rider_slot_count];
int test_pick_up_ticks = 256;

void test_controller_reset() {
    for (int &t : test_fallen_ticks) t = 0;
    for (int &n : pick_ups_in_a_row) n = 0;
    for (int &g : gates_at_pick_up) g = -1;
    for (Way &w : ways) w = Way();
}

void test_pick_up(Rider *r) {
    Way &w = way_for(r);
    bool racing = race_tick > race_start_tick + 256;
    if (!racing) w.way_tick = w.gate_tick = race_tick;
    const TimingGate *gate = timing_sequence_gate(rider_get_gates_passed(r));
    const dReal *p = dBodyGetPosition(r->frame_body);
    if (racing && !r->finished && gate) {
        // Gone by the gate it needs without crossing it (outside its reach):
        // back before it, as a marshal would send a player who cut it.
        double beyond = (p[0] - gate->x) * gate->dx + (p[2] - gate->z) * gate->dz;
        bool missed = w.gate_at >= 0 && w.at > w.gate_at + 2 && beyond > 15;
        if (missed || race_tick - w.gate_tick > no_gate_ticks) {
            if (missed) w.missed = rider_get_gates_passed(r);
            set_down_before_gate(r, w);
            return;
        }
        // Riding but getting nowhere (circling, pushing against a bale).
        if (w.at < int(w.route.size()) - 1 && race_tick - w.way_tick > no_way_ticks) {
            set_down_on_route(r, w, w.at + 3);
            return;
        }
    }
    int &ticks = test_fallen_ticks[r->slot];
    const dReal *v = dBodyGetLinearVel(r->frame_body);
    bool stuck = racing && v[0] * v[0] + v[2] * v[2] < 4;
    bool fallen = dBodyGetRotation(r->frame_body)[5] < fallen_up_y;
    // A fallen tick counts twice, so that a bike on its side is stood up in
    // half the time a stuck one is.
    ticks = fallen ? ticks + 2 : stuck ? ticks + 1 : 0;
    if (ticks < (fallen ? test_pick_up_ticks : 256)) return;
    ticks = 0;
    // Picked up again where it was last picked up: whatever holds it there
    // (a bale, a heap of fallen bikes) is passed by setting it down further
    // along its way for every time in a row.
    int &again = pick_ups_in_a_row[r->slot];
    again = gates_at_pick_up[r->slot] == r->gates_passed ? again + 1 : 0;
    gates_at_pick_up[r->slot] = r->gates_passed;
    if (!w.route.empty()) {
        if (again > 0) {
            set_down_on_route(r, w, w.at + 2 * std::min(again, 6));
            return;
        }
        // Where it lies, facing along its way, or back toward it from off
        // the route.
        double fx, fz;
        route_direction(w, w.at, &fx, &fz);
        const LineSample &on = w.route[std::min(w.at + 2, int(w.route.size()) - 1)];
        double bx = on.x - p[0], bz = on.z - p[2], off = std::hypot(bx, bz);
        if (off > 15) fx = bx / off, fz = bz / off;
        set_down(r, p[0], p[2], fx, fz);
        return;
    }
    float x = float(p[0]), z = float(p[2]);
    if (gate && again > 0) {
        float dx = gate->x - x, dz = gate->z - z, d = std::sqrt(dx * dx + dz * dz);
        float step = std::fmin(10.0f * float(std::min(again, 6)), d * 0.5f);
        if (d > 1) x += dx / d * step, z += dz / d * step;
    }
    double fx = gate ? gate->x - x : 0, fz = gate ? gate->z - z : -1, n = std::hypot(fx, fz);
    if (n < 1e-6) fx = 0, fz = -1, n = 1;
    set_down(r, x, z, fx / n, fz / n);
}

void test_controller(Rider *r, float speed) {
    test_pick_up(r);
    // At the gate: the brakes on until it drops.
    if (race_tick <= race_start_tick) {
        rider_set_front_brake(r, 1);
        rider_set_rear_brake(r, 1);
        return;
    }
    rider_set_rear_brake(r, 0);
    const TimingGate *gate = timing_sequence_gate(rider_get_gates_passed(r));
    if (!gate) return;
    Way &w = ways[r->slot];
    const dReal *p = dBodyGetPosition(r->frame_body);
    const dReal *rot = dBodyGetRotation(r->frame_body);
    const dReal *v = dBodyGetLinearVel(r->frame_body);
    double v_now = std::sqrt(v[0] * v[0] + v[2] * v[2]);
    // Aim ahead along the route, further the faster; past its end (or
    // without lines) a little beyond the gate's centre along its direction,
    // so that the bike crosses square.
    double reach = std::clamp(10 + 0.6 * v_now, 15.0, 35.0);
    double tx = gate->x + gate->dx * 8, tz = gate->z + gate->dz * 8;
    // The slowest the robots rode the stretch ahead, ft/s.
    double pace = speed;
    int n = int(w.route.size());
    if (n > 0) {
        int i = std::min(w.at + 1, n - 1);
        while (i < n - 1 && xz_distance(w.route[i].x, w.route[i].z, p[0], p[2]) < reach) i++;
        bool past_end = i == n - 1 && xz_distance(w.route[i].x, w.route[i].z, p[0], p[2]) < reach * 0.5;
        if (!past_end) tx = w.route[i].x, tz = w.route[i].z;
        double ahead = 0;
        for (int k = w.at; k < n && ahead < 20 + v_now * 1.5; k++) {
            pace = std::min(pace, 0.9 * std::fabs(double(w.route[k].speed)));
            if (k > w.at) ahead += xz_distance(w.route[k].x, w.route[k].z, w.route[k - 1].x, w.route[k - 1].z);
        }
        pace = std::max(pace, std::min(double(speed), 12.0));
        // The last stretch to the gate: straight for its middle where the
        // route crosses it in its outer half, or where the bike went by it
        // before.
        double beyond = (p[0] - gate->x) * gate->dx + (p[2] - gate->z) * gate->dz;
        if (w.gate_at >= 0 && !r->finished && beyond < 0 && xz_distance(p[0], p[2], gate->x, gate->z) < 60) {
            const LineSample &c = w.route[w.gate_at];
            double lateral = std::fabs((c.x - gate->x) * gate->dz - (c.z - gate->z) * gate->dx);
            if (lateral > 0.5 * gate->radius || w.missed == rider_get_gates_passed(r))
                tx = gate->x + gate->dx * 8, tz = gate->z + gate->dz * 8;
        }
    }
    tx -= p[0];
    tz -= p[2];
    double fx = -rot[2], fz = -rot[10];  // the bike faces its -z
    // A rider in the way ahead: behind one that rides on, no faster than
    // it; round one that is down or stopped, on the side away from it.
    for (const Rider *o : rider_slots) {
        if (!o || o == r || !o->frame_body) continue;
        const dReal *q = dBodyGetPosition(o->frame_body), *qv = dBodyGetLinearVel(o->frame_body);
        double rx = q[0] - p[0], rz = q[2] - p[2];
        double ahead = rx * fx + rz * fz, across = fz * rx - fx * rz;  // across > 0: to the left
        if (ahead < 2 || ahead > 20 + 0.6 * v_now || std::fabs(across) > 5) continue;
        double its_speed = qv[0] * fx + qv[2] * fz;
        if (its_speed > 8 && dBodyGetRotation(o->frame_body)[5] >= fallen_up_y) {
            pace = std::min(pace, std::max(its_speed, 8.0));
            continue;
        }
        double side = across > 0 ? -1 : 1;  // +1: pass on the left, (fz, -fx)
        tx += side * 9 * fz;
        tz -= side * 9 * fx;
        pace = std::min(pace, 14.0);
    }
    // Positive when the target lies to the left (a turn about +y).
    double err = std::atan2(fz * tx - fx * tz, fx * tx + fz * tz);
    // The turn that brings the bike onto the target on a circle (the turn
    // rate the arc through it asks at this speed), against the turn rate
    // now: the steer is a lean command, and the rate damps it, or the lean
    // overshoots. Below walking pace the bike is only held upright.
    double target_distance = std::max(std::hypot(tx, tz), 5.0);
    double wanted_rate = std::clamp(2 * std::max(v_now, 8.0) * std::sin(err) / target_distance, -turn_rate_max,
                                    turn_rate_max);
    double yaw_rate = dBodyGetAngularVel(r->frame_body)[1];
    float steer = v_now < 8 ? 0 : float(-steer_per_turn_rate * (wanted_rate - yaw_rate));
    rider_set_steer(r, std::clamp(steer, -steer_max, steer_max));
    rider_set_clutch(r, 1);
    rider_set_automatic_shifting(r, 1);
    // Slow for a turn: the further off the line to the target, the slower.
    double wanted = pace * std::fmax(0.35, std::cos(err)) * (r->finished ? 0.6 : 1);
    rider_set_throttle(r, v_now < wanted ? (v_now < 12 ? 1.0f : 0.7f) : 0.05f);
    rider_set_front_brake(r, v_now > wanted + 8 ? 0.3f : 0);
}

bool test_rider_riding(const Rider *r) {
    if (!r || !r->frame_body) return false;
    const dReal *v = dBodyGetLinearVel(r->frame_body);
    bool upright = dBodyGetRotation(r->frame_body)[5] >= fallen_up_y;
    return upright && v[0] * v[0] + v[2] * v[2] >= 4;
}

std::string test_rider_whereabouts(const Rider *r) {
    if (!r || !r->frame_body) return "no rider";
    const dReal *p = dBodyGetPosition(r->frame_body);
    int gates = rider_get_gates_passed(r);
    char text[256];
    int n = std::snprintf(text, sizeof text, "slot %d at (%.0f, %.0f), %d gates passed", r->slot, p[0], p[2], gates);
    const TimingGate *g = timing_sequence_gate(gates);
    if (g && n > 0 && size_t(n) < sizeof text)
        n += std::snprintf(text + n, sizeof text - size_t(n), ", waiting for gate %d at (%.0f, %.0f), %.0f ft off",
                           timing_sequence_entry(gates) % lap_entry_no_section, g->x, g->z,
                           xz_distance(p[0], p[2], g->x, g->z));
    // A bike the controller rides: how often it had to be set down.
    if (r->personality_index == 0 && n > 0 && size_t(n) < sizeof text)
        std::snprintf(text + n, sizeof text - size_t(n), ", set down %d times", ways[r->slot].set_downs);
    return text;
}
