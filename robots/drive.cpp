#include "robots/drive.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/shared_state.h"
#include "sim/physics.h"
#include "sim/suspension.h"
#include "world/terrain.h"
#include "world/terrain_query.h"
#include "world/track.h"

namespace {

const double pi = 3.14159265358979323846;
const double dt = sim_tick_seconds;
// Below it the controller no longer leans the bike but holds it upright.
const double upright_speed = 7.5;
// A rider slower than this (or thrown off) is ridden round, not followed.
const double stopped_speed = 6;
// Clearance to a fallen rider's bike or body when riding past it, feet.
const double pass_clearance = 5;
// The speed alongside a fallen rider, and the slowing toward it, ft/s and
// ft/s^2: a bike that rides into one at racing speed falls over it.
const double pass_speed = 12;
const double pass_slowing = 12;

double clamp01(double x) { return x < 0 ? 0 : (x > 1 ? 1 : x); }
double clampd(double x, double lo, double hi) { return x < lo ? lo : (x > hi ? hi : x); }
double dot3(const double *a, const double *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void body_pos(dBodyID b, double out[3]) {
    const dReal *p = dBodyGetPosition(b);
    for (int i = 0; i < 3; i++) out[i] = p[i];
}

double frame_speed(const Rider *r) {
    const dReal *v = dBodyGetLinearVel(r->frame_body);
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// A world vector in the frame body's axes.
void to_body(const Rider *r, const double w[3], double out[3]) {
    const dReal *R = dBodyGetRotation(r->frame_body);
    for (int i = 0; i < 3; i++) out[i] = R[i] * w[0] + R[4 + i] * w[1] + R[8 + i] * w[2];
}

void forward_of(const Rider *r, double f[3]) {
    const dReal *R = dBodyGetRotation(r->frame_body);
    f[0] = -R[2];
    f[1] = -R[6];
    f[2] = -R[10];
}

// The route point at a fractional position.
void route_point(const Rider *r, double pos, double out[3]) {
    int k = int(pos);
    double f = pos - k;
    const LineSample &a = robot_route_at(r, k), &b = robot_route_at(r, k + 1);
    out[0] = a.x + (b.x - a.x) * f;
    out[1] = a.y + (b.y - a.y) * f;
    out[2] = a.z + (b.z - a.z) * f;
}

// Whether two footprint boxes overlap in x/z: no side of either box has the
// other wholly beyond it. Crossing edges alone miss a rider straight ahead on
// the same heading, whose sides run beside the robot's own and never cross
// them: robots rode a few feet behind each other at full speed and fell over
// the one ahead when it slowed.
bool boxes_meet(const double a[4][3], const double b[4][3]) {
    for (int c = 0; c < 4; c++)
        if (!std::isfinite(a[c][0] + a[c][2] + b[c][0] + b[c][2])) return false;
    for (const double(*box)[3] : {a, b})
        for (int k = 0; k < 2; k++) {
            double nx = box[k][2] - box[k + 1][2], nz = box[k + 1][0] - box[k][0];
            double alo = 1e300, ahi = -1e300, blo = 1e300, bhi = -1e300;
            for (int c = 0; c < 4; c++) {
                double pa = nx * a[c][0] + nz * a[c][2], pb = nx * b[c][0] + nz * b[c][2];
                alo = std::min(alo, pa), ahi = std::max(ahi, pa);
                blo = std::min(blo, pb), bhi = std::max(bhi, pb);
            }
            if (ahi < blo || bhi < alo) return false;
        }
    return true;
}

// atan of a tile's first friction coefficient, kept per tile with the value
// it was taken of, so a changed table is never answered from the old one.
double friction_angle(const Terrain *t, uint8_t tile) {
    static_assert(tile_count_max > 255, "a tile map byte names any tile");
    static float of[tile_count_max];
    static double angle[tile_count_max];
    static bool known[tile_count_max];
    float f = t->friction_coefficient[tile][0];
    if (!known[tile] || std::memcmp(&of[tile], &f, sizeof f) != 0) {
        of[tile] = f;
        angle[tile] = std::atan(double(f));
        known[tile] = true;
    }
    return angle[tile];
}

// The x/z extent of a footprint, a little widened: two boxes whose extents
// lie apart have no edges that cross, so their edge tests are passed over.
// The widening is far beyond the rounding of the edge tests; a box with a
// coordinate that is not finite is always tested edge by edge.
struct FootprintBounds {
    bool known;
    double lo[2], hi[2];
};

FootprintBounds footprint_bounds(const double box[4][3]) {
    FootprintBounds b{};
    const double widen = 0.01;
    b.known = true;
    for (int a = 0; a < 2; a++) {
        int axis = a == 0 ? 0 : 2;
        b.lo[a] = b.hi[a] = box[0][axis];
        for (int k = 0; k < 4; k++) {
            b.known = b.known && std::isfinite(box[k][axis]);
            b.lo[a] = std::min(b.lo[a], box[k][axis]);
            b.hi[a] = std::max(b.hi[a], box[k][axis]);
        }
        b.lo[a] -= widen;
        b.hi[a] += widen;
    }
    return b;
}

bool footprints_apart(const FootprintBounds &a, const FootprintBounds &b) {
    if (!a.known || !b.known) return false;
    return a.hi[0] < b.lo[0] || b.hi[0] < a.lo[0] || a.hi[1] < b.lo[1] || b.hi[1] < a.lo[1];
}

// Every rider's footprint box, made once a tick: bodies do not move between
// the world step and the next, and each robot looks at every other rider.
struct Footprint {
    const Rider *rider;  // null for an empty slot
    double pos[3];
    double torso[3];
    double speed;
    bool down;           // thrown off, or stopped on the course since the start
    RobotHeading heading;
    double box[4][3];
    FootprintBounds bounds;
};

const Footprint *footprints_this_tick();

}  // namespace

bool robot_sample_airborne(const LineSample &s) { return std::signbit(s.speed); }

bool robot_goes_first(const Rider *a, const Rider *b) {
    double pa[3], pb[3];
    body_pos(a->frame_body, pa);
    body_pos(b->frame_body, pb);
    // The way they go together: their velocities summed, so one riding up
    // to another standing turned round takes its own way; both about still,
    // the way both bikes face.
    const dReal *va = dBodyGetLinearVel(a->frame_body), *vb = dBodyGetLinearVel(b->frame_body);
    double wx = va[0] + vb[0], wz = va[2] + vb[2];
    if (!(std::hypot(wx, wz) >= 2)) {
        double fa[3], fb[3];
        forward_of(a, fa);
        forward_of(b, fb);
        wx = fa[0] + fb[0], wz = fa[2] + fb[2];
        if (!(std::hypot(wx, wz) >= 0.25)) return a->slot < b->slot;
    }
    double d = ((pa[0] - pb[0]) * wx + (pa[2] - pb[2]) * wz) / std::hypot(wx, wz);
    // Level with each other: the slots decide.
    if (!(std::fabs(d) >= 0.01)) return a->slot < b->slot;
    return d > 0;
}

const LineSample &robot_route_at(const Rider *r, int k) {
    int n = int(r->robot_route.count);
    k = k < 0 ? 0 : (k >= n ? n - 1 : k);
    return *grow_array_at<LineSample>(&r->robot_route, size_t(k));
}

RobotHeading robot_heading(const Rider *r) {
    RobotHeading h{};
    const dReal *v = dBodyGetLinearVel(r->frame_body);
    double s = frame_speed(r);
    if (s > 1e-9) {
        for (int i = 0; i < 3; i++) h.back[i] = -v[i] / s;
    } else {
        h.back[2] = 1;
    }
    h.up[1] = 1;
    h.right[0] = h.back[2];
    h.right[2] = -h.back[0];
    return h;
}

float robot_route_progress(const Rider *r) {
    int pos = r->robot_route_pos;
    int n = int(r->robot_route.count);
    if (pos <= 0 || n == 0) return float(pos);
    double p[3], f[3];
    body_pos(r->frame_body, p);
    forward_of(r, f);
    auto d = [&](int i) {
        const LineSample &s = robot_route_at(r, i);
        double q[3] = {s.x - p[0], s.y - p[1], s.z - p[2]};
        return dot3(q, f);
    };
    int i = pos - 1;
    if (d(i) < 0) return float(pos);
    while (i >= 0 && d(i) >= 0) i--;
    if (i < 0) {
        if (pos == 1) return 0;
        double d0 = d(0), d1 = d(1);
        return d1 > 0 && d1 != d0 ? float(clamp01(-d0 / (d1 - d0))) : 0;
    }
    double di = d(i), dn = d(i + 1);
    return dn > 0 ? float(i + 1 + clamp01(-di / (dn - di))) : float(i + 1);
}

void robot_route_sample(double corners[4][3], const double centre[3], const RobotHeading &h, double a, double b,
                        double c, double d) {
    const double rs[4] = {a, a, c, c}, bs[4] = {b, d, d, b};
    for (int k = 0; k < 4; k++)
        for (int i = 0; i < 3; i++) corners[k][i] = centre[i] + h.right[i] * rs[k] + h.back[i] * bs[k];
}

namespace {

const Footprint *footprints_this_tick() {
    static Footprint prints[rider_slot_count];
    static int32_t made_at = 0;
    static bool made = false;
    bool fresh = made && made_at == race_tick;
    for (int slot = 0; slot < rider_slot_count && fresh; slot++) fresh = prints[slot].rider == rider_slots[slot];
    if (fresh) return prints;
    for (int slot = 0; slot < rider_slot_count; slot++) {
        Footprint &f = prints[slot];
        const Rider *o = rider_slots[slot];
        f.rider = o && o->frame_body ? o : nullptr;
        if (!f.rider) continue;
        body_pos(o->frame_body, f.pos);
        body_pos(o->torso_body, f.torso);
        f.speed = frame_speed(o);
        f.down = rider_is_crashed(o) || (f.speed < stopped_speed && (race_tick - race_start_tick) * dt > 5);
        f.heading = robot_heading(o);
        robot_route_sample(f.box, f.pos, f.heading, -2, -(4 + frame_speed(o)), 2, 4);
        f.bounds = footprint_bounds(f.box);
    }
    made = true;
    made_at = race_tick;
    return prints;
}

}  // namespace

double robot_steer_target(const Rider *r, double rc, const RobotHeading &h, const double x[3]) {
    double p[3];
    body_pos(r->frame_body, p);
    double q[3] = {x[0] - p[0], x[1] - p[1], x[2] - p[2]};
    double lateral = dot3(q, h.right), ahead = -dot3(q, h.back);
    if (ahead <= 0) return lateral >= 0 ? 10 : -10;
    // In (lateral, ahead) coordinates the current path is the circle about
    // (rc, 0) through the bike.
    double cl = lateral - rc, ca = ahead;
    double len = std::sqrt(cl * cl + ca * ca);
    double nl = lateral, na = ahead;
    if (len > 0) {
        nl = rc + std::fabs(rc) * cl / len;
        na = std::fabs(rc) * ca / len;
    }
    double l = nl + 3 * (lateral - nl), a = na + 3 * (ahead - na);
    if (std::fabs(l) < 0.000001) l = l < 0 ? -0.000001 : 0.000001;
    return (l * l + a * a) / (2 * l);
}

float robot_speed_control(Rider *r, double rc, const RobotHeading &h, float v, float target, const Rider *other) {
    double now = race_tick * dt, drop = race_start_tick * dt;
    double e = std::min(now - drop, 100.0);
    double w = clamp01((e - 3) * 0.5) * clamp01((120 - e) / 100);
    double p[3], q[3];
    body_pos(r->frame_body, p);
    body_pos(other->frame_body, q);
    double pq[3] = {p[0] - q[0], p[1] - q[1], p[2] - q[2]};
    double dist = std::sqrt(dot3(pq, pq));
    double D[3];
    for (int i = 0; i < 3; i++) D[i] = q[i] - (p[i] + h.right[i] * rc);
    const dReal *vo = dBodyGetLinearVel(other->frame_body);
    double VO[3] = {vo[0], vo[1], vo[2]};
    double dd = dot3(D, D);
    double along = dd > 0 ? dot3(VO, D) / dd : 0;
    double vt[3];
    for (int i = 0; i < 3; i++) vt[i] = VO[i] - D[i] * along;
    double s = dot3(vt, h.back) < 0 ? std::sqrt(dot3(vt, vt)) : 0;
    double gap = 8 * w + 12;
    double V = target;
    if (dist >= gap) {
        if (s < V) {
            double tau = (v - s) / 5;
            double closing = (v * tau - 2.5 * tau * tau) - (s * tau + dist);
            if (closing > -gap) {
                double f = clamp01((closing + gap) / 3);
                V += (s - V) * f;
                for (int32_t &id : r->recent_piece_ids) id = 0;  // a pass held up is not credited
            }
        }
        return float(V);
    }
    return float(std::min((1 - 0.25 * w) * s, V));
}

void robot_throttle_brake_clutch(Rider *r, float v, float target) {
    bool crashed = rider_is_crashed(r);
    if (!(r->rear_wheel.depth > 0)) {
        rider_set_front_brake(r, 0);
        rider_set_rear_brake(r, 0);
        double w[3] = {0, 0, 0}, wb[3];
        const dReal *av = dBodyGetAngularVel(r->frame_body);
        for (int i = 0; i < 3; i++) w[i] = av[i];
        to_body(r, w, wb);
        double q = wb[0];  // nose up is positive
        double hf = dBodyGetPosition(r->front_wheel_body)[1], hr = dBodyGetPosition(r->rear_wheel_body)[1];
        if ((hf >= hr || q >= 0) && q >= -pi / 4) {
            rider_set_throttle(r, 0);
            if (hr < hf - 1 && q >= -pi / 8) {
                rider_set_clutch(r, 0);
                rider_set_rear_brake(r, 1);
            } else {
                rider_set_clutch(r, 0.125f);
            }
        } else {
            rider_set_throttle(r, crashed ? 0 : 1);
            rider_set_clutch(r, 0.125f);
        }
        return;
    }
    float throttle = 0, brake = 0;
    if (v < target - 1) throttle = 1;
    else if (v < target) throttle = 1 - (v - (target - 1));
    else brake = float(clamp01(v - target));
    rider_set_throttle(r, crashed ? 0 : throttle);
    rider_set_front_brake(r, brake);
    rider_set_rear_brake(r, brake);
    if (r->gear > 0) {
        rider_set_clutch(r, 1);
    } else {
        double rpm = r->engine_speed * 9.549296;
        rider_set_clutch(r, float(clamp01((rpm - (r->model.shift_up_rpm - 1000)) / 1000)));
    }
}

namespace {

// The nearest fallen or stopped rider on the robot's way ahead: how far
// along the route it lies, and which way and how far the robot's line must
// move to pass it with the clearance.
struct FallenAhead {
    bool found;
    double ahead;    // feet along the route from the bike
    double side[3];  // the route's right at the rider
    double shift;    // feet along side (negative: to the left)
};

FallenAhead fallen_rider_ahead(const Rider *r, double progress, double speed) {
    FallenAhead best{};
    best.ahead = 1e30;
    int n = int(r->robot_route.count);
    if (n < 2) return best;
    double P[3];
    body_pos(r->frame_body, P);
    double reach = 15 + 2 * speed;
    int i = int(progress);
    const Footprint *prints = footprints_this_tick();
    for (int slot = 0; slot < rider_slot_count; slot++) {
        const Footprint &f = prints[slot];
        if (!f.rider || f.rider == r || !f.down) continue;
        // One standing on its bike behind this one gives way to it, not it
        // to that one.
        if (!rider_is_crashed(f.rider) && !f.rider->finished && robot_goes_first(r, f.rider)) continue;
        for (const double *q : {f.pos, f.torso}) {
            if (std::hypot(q[0] - P[0], q[2] - P[2]) > reach) continue;
            // Its place beside the route: the nearest route segment ahead.
            double along = 0, least = 1e30, at_along = 0, lateral = 0, right[3] = {0, 0, 0};
            double from[3] = {P[0], P[1], P[2]};
            for (int k = i; k < std::min(i + 20, n - 1) && along < reach; k++) {
                const LineSample &b = robot_route_at(r, k);
                double sx = b.x - from[0], sz = b.z - from[2], len = std::hypot(sx, sz);
                if (len > 1e-6) {
                    double t = clamp01(((q[0] - from[0]) * sx + (q[2] - from[2]) * sz) / (len * len));
                    double dx = q[0] - (from[0] + sx * t), dz = q[2] - (from[2] + sz * t);
                    double d = std::hypot(dx, dz);
                    if (d < least) {
                        least = d, at_along = along + t * len;
                        right[0] = -sz / len, right[2] = sx / len;
                        lateral = dx * right[0] + dz * right[2];
                    }
                }
                along += len;
                from[0] = b.x, from[1] = b.y, from[2] = b.z;
            }
            if (least >= pass_clearance || at_along <= 0 || at_along >= best.ahead) continue;
            best.found = true;
            best.ahead = at_along;
            for (int a = 0; a < 3; a++) best.side[a] = right[a];
            best.shift = lateral >= 0 ? lateral - pass_clearance : lateral + pass_clearance;
        }
    }
    return best;
}

}  // namespace

void robot_drive(Rider *r) {
    if ((race_tick - r->robot_last_progress_tick) * dt > 3) {
        r->robot_recover_count = 3;
        return;
    }
    if (r->robot_route.count == 0) return;
    double now = race_tick * dt;
    double speed = frame_speed(r);
    // Held to a standstill behind a rider ahead, a robot puts a foot down
    // as a rider does, instead of toppling over into the riders around it.
    rider_set_sit_dab(r, speed < upright_speed ? 1 : 0);
    double progress = robot_route_progress(r);
    int i = int(progress);
    int n = int(r->robot_route.count);
    double V = std::fabs(robot_route_at(r, i).speed) +
               (std::fabs(robot_route_at(r, i + 1).speed) - std::fabs(robot_route_at(r, i).speed)) * (progress - i);

    double P[3];
    body_pos(r->frame_body, P);
    // Time to the next jump: the first pair of airborne samples ahead.
    double T = 1000000;
    int j_air = -1;
    for (int j = i; j < std::min(i + 20, n) - 1; j++) {
        if (robot_sample_airborne(robot_route_at(r, j)) && robot_sample_airborne(robot_route_at(r, j + 1))) {
            const LineSample &s = robot_route_at(r, i);
            double dx = s.x - P[0], dy = s.y - P[1], dz = s.z - P[2];
            // At a standstill the jump is far away in time.
            T = (j - i) * 0.25 + (speed > 0.01 ? std::sqrt(dx * dx + dy * dy + dz * dz) / speed : 1000000);
            j_air = j;
            break;
        }
    }

    double lean = body_roll_angle(r->frame_body);
    const dReal *av = dBodyGetAngularVel(r->frame_body);
    double aw[3] = {av[0], av[1], av[2]}, wb[3];
    to_body(r, aw, wb);
    double wz = wb[2];
    double load = (r->front_wheel.feedback.f1[1] + r->rear_wheel.feedback.f1[1]) / (32.0 * r->total_mass);
    if (!std::isfinite(load)) load = 1;
    double g = std::max(load - 1, 1.0);
    double W = pi / g;
    // An upright bike runs straight: its radius is taken as very large
    // rather than infinite.
    double tl = std::tan(lean);
    double rc = std::fabs(tl) > 1e-9 ? -speed * speed / (32 * g * tl) : (lean <= 0 ? 1e9 : -1e9);
    if (!std::isfinite(rc) || std::fabs(rc) > 1e9) rc = rc < 0 ? -1e9 : 1e9;

    RobotHeading h = robot_heading(r);
    double own[4][3];
    robot_route_sample(own, P, h, -2, -(4 + speed), 2, 4);
    FootprintBounds own_bounds = footprint_bounds(own);

    // The nearest rider ahead whose footprint meets ours.
    const Rider *blocker = nullptr;
    double blocker_dist = 1e30;
    const Footprint *prints = footprints_this_tick();
    for (int slot = 0; slot < rider_slot_count; slot++) {
        const Footprint &f = prints[slot];
        if (!f.rider || f.rider == r || f.down || footprints_apart(own_bounds, f.bounds)) continue;
        if (!boxes_meet(own, f.box)) continue;
        if (!robot_goes_first(f.rider, r)) continue;
        double D[3] = {f.pos[0] - P[0], f.pos[1] - P[1], f.pos[2] - P[2]};
        double d2 = D[0] * D[0] + D[2] * D[2];
        if (d2 < blocker_dist) blocker_dist = d2, blocker = f.rider;
    }
    if (blocker) V = robot_speed_control(r, rc, h, float(speed), float(V), blocker);
    FallenAhead fallen = fallen_rider_ahead(r, progress, speed);
    if (fallen.found) V = std::min(V, pass_speed + std::sqrt(2 * pass_slowing * std::max(fallen.ahead - 10, 0.0)));

    // The point to steer for.
    double X[3];
    double G = 4;
    if (r->gates_passed == 0) {
        route_point(r, progress + 4, X);
    } else {
        int straight = 0;
        for (int k = i + 1; k <= i + 6; k++) {
            const LineSample &s = robot_route_at(r, k);
            double q[3] = {s.x - P[0], s.y - P[1], s.z - P[2]};
            double ahead = -dot3(q, h.back), side = dot3(q, h.right);
            if (!(ahead > 0 && std::fabs(side) <= ahead / 8)) break;
            straight++;
        }
        double f = clamp01((20 - straight) / 17.0);
        G = 4 * f;
        W *= f;
        if (T >= 2) {
            route_point(r, progress + (straight > 4 && std::fabs(lean) < pi / 8 ? 3 : 2), X);
        } else {
            double w = clamp01(2 * (2 - T));
            const LineSample &a = robot_route_at(r, i + 3), &b = robot_route_at(r, j_air + 3),
                             &c = robot_route_at(r, j_air);
            double base[3] = {a.x, a.y, a.z};
            double jump[3] = {P[0] + b.x - c.x, P[1] + b.y - c.y, P[2] + b.z - c.z};
            for (int k = 0; k < 3; k++) X[k] = base[k] + w * (jump[k] - base[k]);
        }
    }
    // Round a fallen rider: the steering point moves aside, off its side of
    // the line, as far as the clearance asks.
    if (fallen.found)
        for (int a = 0; a < 3; a += 2) X[a] += fallen.side[a] * fallen.shift;
    double rt = robot_steer_target(r, rc, h, X);
    double theta = std::atan(-speed * speed / (32 * g * rt));

    // The grip of the ground under the coming samples limits the lean.
    const Terrain *t = track_terrain;
    if (t && t->heights) {
        // The six points' ground and tiles are asked for from memory first:
        // after the world step each is a cache miss, and one after another
        // they were most of a robot's time.
        double points[6][3];
        int tiles = 1 << t->depth;
        size_t tile_at[6];
        for (int k = 5; k >= 0; k--) {
            double *pt = points[k];
            if (k > 0) {
                const LineSample &s = robot_route_at(r, i + k - 1);
                pt[0] = s.x, pt[1] = s.y, pt[2] = s.z;
            } else {
                const dReal *fp = dBodyGetPosition(r->front_wheel_body), *fv = dBodyGetLinearVel(r->front_wheel_body);
                for (int a = 0; a < 3; a++) pt[a] = fp[a] + 0.25 * fv[a];
            }
            int cx = int(std::clamp(pt[0] / (2 * t->cell_size), 0.0, double(tiles - 1)));
            int cz = int(std::clamp(pt[2] / (2 * t->cell_size), 0.0, double(tiles - 1)));
            tile_at[k] = size_t(cx) + size_t(cz) * size_t(tiles);
            if (t->tilemap) __builtin_prefetch(t->tilemap + tile_at[k]);
            terrain_prefetch(t, float(pt[0]), float(pt[2]));
        }
        for (int k = 5; k >= 0; k--) {
            const double *pt = points[k];
            float nrm[3];
            terrain_normal_at(t, float(pt[0]), float(pt[2]), nrm);
            double nw[3] = {nrm[0], nrm[1], nrm[2]}, nb[3];
            to_body(r, nw, nb);
            double a = std::atan2(nb[0], nb[1]);
            uint8_t tile = t->tilemap ? t->tilemap[tile_at[k]] : 0;
            double m = std::min(friction_angle(t, tile), 3 * pi / 8);
            double limited = clampd(theta, lean - a - m, lean - a + m);
            if (limited != theta) {
                theta = limited;
                double vmax = std::sqrt(std::tan(std::fabs(theta)) * g * std::fabs(rt) * 32);
                if (std::isfinite(vmax)) V = std::min(V, vmax);
                r->robot_curve_limit_tick = race_tick;
            }
        }
    }

    const float *cv = r->front_wheel.contact_velocity;
    double sliding = std::sqrt(double(cv[0]) * cv[0] + double(cv[1]) * cv[1] + double(cv[2]) * cv[2]);
    double k = r->front_wheel.depth >= 0 ? clamp01((16 - sliding) / 16) : 1;
    if (speed < upright_speed) {
        theta = 0;
        k = 1;
    } else if (speed < 10) {
        double hh = clamp01((speed - upright_speed) * 0.4);
        theta *= hh;
        k = 1 - (1 - k) * hh;
    }
    if (T < 3) {
        double w = clamp01((3 - T) / 2);
        k += (1 - k) * w;
        V += (std::max(speed, std::fabs(double(robot_route_at(r, i).speed)) + 2) - V) * w;
        double lim = pi / 2 - 1.3744469 * w;
        theta = clampd(theta, -lim, lim);
        W += (pi / 8 - W) * clamp01((3 - T) / 3);
    }

    double e = (theta - lean) * G;
    double limit = ((lean >= 0 && e < 0) || (lean < 0 && e >= 0)) ? 2 * W : W;
    e = clampd(e, -limit, limit);
    double err = clampd(e - wz, -0.125, 0.125);
    double steering;
    double servo = rider_steer_servo(r, rider_front_travel_angle(r));
    if (r->front_wheel.depth > 0) {
        double law = std::fabs(e - wz) <= 0.125 ? 0 : (wz - (e - err)) * 4;
        double b = clamp01((4 - sliding) / 4);
        steering = servo + (law - servo) * b;
    } else {
        steering = servo;
    }
    if (!std::isfinite(steering)) steering = 0;
    rider_set_steer(r, float(clampd(steering, -1, 1)));

    robot_throttle_brake_clutch(r, float(speed), float(std::isfinite(V) ? V : 0));
    double throttle = k * rider_get_throttle(r);
    double prev = r->robot_prev_throttle;
    if (now >= r->robot_curve_limit_tick * dt + 0.125) throttle = clampd(throttle, prev - 0.03125, 1);
    else throttle = clampd(throttle, 0, prev + 0.03125);
    if (!std::isfinite(throttle)) throttle = 0;
    r->robot_prev_throttle = float(throttle);
    rider_set_throttle(r, rider_is_crashed(r) ? 0 : float(clamp01(throttle)));
}
