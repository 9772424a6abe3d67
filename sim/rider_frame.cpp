#include "sim/rider_frame.h"

#include <cmath>
#include <cstring>
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define KS_WIDE_TURNS 1
#endif

#include "engine/core.h"
#include "sim/body_math.h"
#include "sim/crash.h"
#include "sim/rider.h"
#include "sim/rider_draw.h"
#include "world/terrain.h"

RiderFrameRing rider_frame_rings[rider_slot_count];

#ifdef KS_WIDE_TURNS
bool rider_frame_wide_turns = (__builtin_cpu_init(), __builtin_cpu_supports("avx512f"));
bool rider_frame_wide_pack = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
#else
bool rider_frame_wide_turns = false;
bool rider_frame_wide_pack = false;
#endif

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double rpm_range = 32768;
constexpr double torso_reach_ft = 16;
// A ten-thousandth of a step: a value decoded from a field lies on its
// step's lower edge, and the arithmetic that places the bodies from it (the
// angles are measured in single precision) can bring it back a hair under
// that edge, well inside this. Anything further under is floored, as the
// format says.
constexpr double step_allowance = 1e-4;
// Where the unit quaternion decode holds a component, inside its step.
constexpr double step_inside = step_allowance / 2;

uint32_t field_max(int bytes) { return bytes == 3 ? 0xffffffu : bytes == 2 ? 0xffffu : 0xffu; }

uint32_t read_le(const uint8_t *p, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; i--) v = (v << 8) | p[i];
    return v;
}

void write_le(uint8_t *p, int bytes, uint32_t v) {
    for (int i = 0; i < bytes; i++) p[i] = uint8_t(v >> (8 * i));
}

double fraction_of(const uint8_t *p, int bytes) { return double(read_le(p, bytes)) / double(field_max(bytes)); }

// floor(f x (2^n - 1)) of a fraction clamped to 0..1. A value decoded from
// a field and encoded again comes back a hair under its step after the
// bodies' arithmetic; the small allowance keeps it on its own step.
void write_fraction(uint8_t *p, int bytes, double f) {
    if (!(f > 0)) f = 0;
    if (f > 1) f = 1;
    double q = std::floor(f * double(field_max(bytes)) + step_allowance);
    if (q > double(field_max(bytes))) q = double(field_max(bytes));
    write_le(p, bytes, uint32_t(q));
}

void write_range(uint8_t *p, int bytes, double v, double lo, double hi) {
    write_fraction(p, bytes, hi > lo ? (v - lo) / (hi - lo) : 0);
}

double read_range(const uint8_t *p, int bytes, double lo, double hi) { return lo + fraction_of(p, bytes) * (hi - lo); }

void read_quat(const uint8_t *p, dQuaternion q) {
    for (int i = 0; i < 4; i++) q[i] = read_range(p + 2 * i, 2, -1, 1);
}

// std::fmin(1.0, v) for the finite values a stored step gives, without the
// library call: every rider's frame is decoded every tick.
inline double at_most_one(double v) { return v < 1.0 ? v : 1.0; }

// A unit quaternion that packs to the stored bytes when there is one near:
// a body takes only unit quaternions, and the plain decoded value, scaled
// to unit length, can fall into a neighbouring step and pack differently.
// From the middle of the four steps, components that leave their step on
// the way to unit length are held at its edge and the others take up the
// rest of the length.
void read_unit_quat(const uint8_t *p, dQuaternion out) {
    const double unit = 2.0 / 65535.0;
    double lo[4], hi[4], x[4];
    bool held[4] = {false, false, false, false};
    for (int i = 0; i < 4; i++) {
        double q = double(read_le(p + 2 * i, 2));
        // The values that pack as q, a hair inside.
        lo[i] = at_most_one(-1 + (q - step_allowance + step_inside) * unit);
        hi[i] = at_most_one(-1 + (q + 1 - step_allowance - step_inside) * unit);
        x[i] = at_most_one(-1 + (q + 0.5 - step_allowance) * unit);
    }
    for (int round = 0; round < 4; round++) {
        double fixed = 0, free = 0;
        for (int i = 0; i < 4; i++) (held[i] ? fixed : free) += x[i] * x[i];
        if (!(free > 0)) break;
        double rest = 1 - fixed;
        double scale = std::sqrt((rest > 0 ? rest : 0.0) / free);
        bool moved = false;
        for (int i = 0; i < 4; i++) {
            if (held[i]) continue;
            x[i] *= scale;
            if (x[i] < lo[i] || x[i] > hi[i]) {
                x[i] = x[i] < lo[i] ? lo[i] : hi[i];
                held[i] = moved = true;
            }
        }
        if (!moved) break;
    }
    double length = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2] + x[3] * x[3]);
    if (!(length > 0)) {
        out[0] = 1;
        out[1] = out[2] = out[3] = 0;
        return;
    }
    for (int i = 0; i < 4; i++) out[i] = x[i] / length;
}

// The track square: S and the lowest height, or a unit square without a track.
void track_range(double *size, double *low) {
    *size = track_terrain && track_terrain->track_size > 0 ? track_terrain->track_size : 1;
    *low = track_terrain ? track_terrain->min_height : 0;
}

// Where the library keeps a body's position, rotation, quaternion and
// velocities: its getters hand out the body's own members, at the same place
// in every body, and its velocity setters do no more than store the three
// values there. The places are found once, from the first body asked about,
// so that each frame's seven bodies are read and given their velocities
// without twenty-eight calls.
struct BodyFields {
    ptrdiff_t pos, rot, quat, linear_vel, angular_vel;
};

ptrdiff_t field_offset(dBodyID b, const dReal *field) {
    return reinterpret_cast<const char *>(field) - reinterpret_cast<const char *>(b);
}

const BodyFields &body_fields(dBodyID b) {
    static const BodyFields fields = {field_offset(b, dBodyGetPosition(b)), field_offset(b, dBodyGetRotation(b)),
                                      field_offset(b, dBodyGetQuaternion(b)), field_offset(b, dBodyGetLinearVel(b)),
                                      field_offset(b, dBodyGetAngularVel(b))};
    return fields;
}

inline const dReal *body_field(dBodyID b, ptrdiff_t at) {
    return reinterpret_cast<const dReal *>(reinterpret_cast<const char *>(b) + at);
}

// dBodySetLinearVel and dBodySetAngularVel, by the field's place.
inline void body_set_field(dBodyID b, ptrdiff_t at, double x, double y, double z) {
    dReal *v = reinterpret_cast<dReal *>(reinterpret_cast<char *>(b) + at);
    v[0] = x;
    v[1] = y;
    v[2] = z;
}

void place(dBodyID body, const dVector3 at, const dQuaternion q) {
    dBodySetPosition(body, at[0], at[1], at[2]);
    dBodySetQuaternion(body, q);
}

// The quaternion and rotation matrix a body holds after dBodySetQuaternion
// of q: the library scales q by the reciprocal of its length and makes the
// matrix from the result, in these operations and this order. False for a
// quaternion of no length, which the library replaces (place it through
// the library then).
inline bool held_pose(const double q[4], double held[4], double R[12]) {
    double l = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
    if (!(l > 0)) return false;
    l = 1.0 / std::sqrt(l);
    for (int i = 0; i < 4; i++) held[i] = q[i] * l;
    const double qq1 = 2 * held[1] * held[1], qq2 = 2 * held[2] * held[2], qq3 = 2 * held[3] * held[3];
    R[0] = 1 - qq2 - qq3;
    R[1] = 2 * (held[1] * held[2] - held[0] * held[3]);
    R[2] = 2 * (held[1] * held[3] + held[0] * held[2]);
    R[3] = 0;
    R[4] = 2 * (held[1] * held[2] + held[0] * held[3]);
    R[5] = 1 - qq1 - qq3;
    R[6] = 2 * (held[2] * held[3] - held[0] * held[1]);
    R[7] = 0;
    R[8] = 2 * (held[1] * held[3] - held[0] * held[2]);
    R[9] = 2 * (held[2] * held[3] + held[0] * held[1]);
    R[10] = 1 - qq1 - qq2;
    R[11] = 0;
    return true;
}

// dBodySetPosition and dBodySetQuaternion with the pose worked out already,
// written at the getters' places: no body of a rider has a collision geom,
// so the setters do no more than store these.
inline void put_pose(dBodyID b, const BodyFields &f, const dVector3 at, const double held[4], const double R[12]) {
    char *base = reinterpret_cast<char *>(b);
    dReal *p = reinterpret_cast<dReal *>(base + f.pos);
    p[0] = at[0];
    p[1] = at[1];
    p[2] = at[2];
    std::memcpy(base + f.quat, held, 4 * sizeof(dReal));
    std::memcpy(base + f.rot, R, 12 * sizeof(dReal));
}

// place() by the fields: the pose held in held and R for the caller's next
// body, as the body itself would give them back.
inline void place_held(dBodyID b, const BodyFields &f, const dVector3 at, const dQuaternion q, double held[4],
                       double R[12]) {
    if (held_pose(q, held, R)) {
        put_pose(b, f, at, held, R);
        return;
    }
    place(b, at, q);
    std::memcpy(held, dBodyGetQuaternion(b), 4 * sizeof(dReal));
    std::memcpy(R, dBodyGetRotation(b), 12 * sizeof(dReal));
}

// The body-frame point of a body in the world, from its quaternion-made pose.
void rel_point(dBodyID body, double x, double y, double z, dVector3 out) { dBodyGetRelPointPos(body, x, y, z, out); }

void quat_about(dQuaternion out, double x, double y, double z, double angle) { dQFromAxisAndAngle(out, x, y, z, angle); }

// qa = qb qc: dQMultiply0's products in its order, inline.
inline void quat_multiply(dQuaternion qa, const dQuaternion qb, const dQuaternion qc) {
    qa[0] = qb[0] * qc[0] - qb[1] * qc[1] - qb[2] * qc[2] - qb[3] * qc[3];
    qa[1] = qb[0] * qc[1] + qb[1] * qc[0] + qb[2] * qc[3] - qb[3] * qc[2];
    qa[2] = qb[0] * qc[2] + qb[2] * qc[0] + qb[3] * qc[1] - qb[1] * qc[3];
    qa[3] = qb[0] * qc[3] + qb[3] * qc[0] + qb[1] * qc[2] - qb[2] * qc[1];
}

// The turns and offsets that hang on a one-byte field and the model alone,
// for all 256 values, worked out with the placing's own arithmetic: an entry
// is what the placing would compute, to the bit, without a sine, a cosine or
// a square root per rider per tick.
struct ModelTurns {
    float key[17];           // the model values they were made from
    double steer[256][4];    // about the steering axis
    double arm[256][4];      // the swingarm about x
    double arm_at[256][3];   // the swingarm body's point in the frame body's frame
    double fork_at[256][3];  // the lower fork's point in the upper fork's frame
};

void model_turns_key(const BikeModel &m, float key[17]) {
    const float *parts[5] = {m.fork_upper_pos, m.fork_lower_pos, m.swingarm_pos, m.swingarm_pivot, m.frame_pos};
    for (int i = 0; i < 5; i++)
        for (int k = 0; k < 3; k++) key[3 * i + k] = parts[i][k];
    key[15] = m.swingarm_travel;
    key[16] = m.fork_travel;
}

void model_turns_make(const BikeModel &m, ModelTurns *t) {
    model_turns_key(m, t->key);
    for (int i = 0; i < 256; i++) {
        const uint8_t byte = uint8_t(i);
        double steer = fraction_of(&byte, 1) * pi / 2 - pi / 4;
        quat_about(t->steer[i], m.fork_upper_pos[0] - m.fork_lower_pos[0], m.fork_upper_pos[1] - m.fork_lower_pos[1],
                   m.fork_upper_pos[2] - m.fork_lower_pos[2], steer);

        double arm = fraction_of(&byte, 1) * m.swingarm_travel - m.swingarm_travel;
        quat_about(t->arm[i], 1, 0, 0, arm);
        dMatrix3 rx;
        dQtoR(t->arm[i], rx);
        dVector3 arm_rel = {m.swingarm_pos[0] - m.swingarm_pivot[0], m.swingarm_pos[1] - m.swingarm_pivot[1],
                            m.swingarm_pos[2] - m.swingarm_pivot[2], 0};
        dVector3 arm_turned;
        dMultiply0_331(arm_turned, rx, arm_rel);
        for (int k = 0; k < 3; k++) t->arm_at[i][k] = m.swingarm_pivot[k] + arm_turned[k] - m.frame_pos[k];

        // A negative slide moves the lower fork up.
        double slide = fraction_of(&byte, 1) * m.fork_travel - m.fork_travel;
        double fork[3] = {m.fork_lower_pos[0] - m.fork_upper_pos[0], m.fork_lower_pos[1] - m.fork_upper_pos[1],
                          m.fork_lower_pos[2] - m.fork_upper_pos[2]};
        double fork_length = std::sqrt(fork[0] * fork[0] + fork[1] * fork[1] + fork[2] * fork[2]);
        double unit = fork_length > 0 ? slide / fork_length : 0;
        for (int k = 0; k < 3; k++) t->fork_at[i][k] = fork[k] + fork[k] * unit;
    }
}

// A field is mostly one or two models: a few tables, the last one used
// looked at first.
const int model_turns_kept = 8;
ModelTurns *model_turns[model_turns_kept];
int model_turns_last = 0, model_turns_next = 0;

// The keys' bits alike, compared inline: every frame looks its table up.
bool same_key(const float a[17], const float b[17]) {
    uint32_t differ = 0;
    for (int k = 0; k < 17; k++) {
        uint32_t x, y;
        std::memcpy(&x, &a[k], sizeof x);
        std::memcpy(&y, &b[k], sizeof y);
        differ |= x ^ y;
    }
    return differ == 0;
}

const ModelTurns *model_turns_for(const BikeModel &m) {
    float key[17];
    model_turns_key(m, key);
    for (int j = 0; j < model_turns_kept; j++) {
        int i = (model_turns_last + j) % model_turns_kept;
        if (model_turns[i] && same_key(model_turns[i]->key, key)) {
            model_turns_last = i;
            return model_turns[i];
        }
    }
    int i = model_turns_next;
    model_turns_next = (model_turns_next + 1) % model_turns_kept;
    if (!model_turns[i]) model_turns[i] = static_cast<ModelTurns *>(xmalloc(sizeof(ModelTurns)));
    model_turns_make(m, model_turns[i]);
    model_turns_last = i;
    return model_turns[i];
}

// A wheel's spin about -x for every axle byte.
struct WheelSpins {
    double q[256][4];
    WheelSpins() {
        for (int i = 0; i < 256; i++) {
            const uint8_t byte = uint8_t(i);
            quat_about(q[i], -1, 0, 0, fraction_of(&byte, 1) * 2 * pi - pi);
        }
    }
};

const WheelSpins &wheel_spins() {
    static const WheelSpins spins;
    return spins;
}

// What moved v in n ticks, per second: v / (n / 128). Over a power of two
// ticks the reciprocal is exact, and the product rounds the same quotient to
// the same bits without a division (each of a frame's seven bodies takes a
// velocity and a turn).
inline double per_tick(double v, int n) {
    if ((n & (n - 1)) == 0) return v * (128.0 / n);
    return v / (n / 128.0);
}

// The turn from rotation a to rotation b over n ticks, as an angular velocity.
// Every remote rider's seven bodies take one each tick, so the work is kept
// to what the answer needs, in plain scalars; the expressions are the
// recorded demos' own, to the bit.
void turn_velocity(const dReal *a, const dReal *b, int n, double out[3]) {
    out[0] = out[1] = out[2] = 0;
    // ci = column i of b - column i of a; column i is (R[i], R[4 + i], R[8 + i]).
    const double c0x = b[0] - a[0], c0y = b[4] - a[4], c0z = b[8] - a[8];
    const double c1x = b[1] - a[1], c1y = b[5] - a[5], c1z = b[9] - a[9];
    const double c2x = b[2] - a[2], c2y = b[6] - a[6], c2z = b[10] - a[10];
    const double p01x = c0y * c1z - c0z * c1y, p01y = c0z * c1x - c0x * c1z, p01z = c0x * c1y - c0y * c1x;
    const double p12x = c1y * c2z - c1z * c2y, p12y = c1z * c2x - c1x * c2z, p12z = c1x * c2y - c1y * c2x;
    const double p20x = c2y * c0z - c2z * c0y, p20y = c2z * c0x - c2x * c0z, p20z = c2x * c0y - c2y * c0x;
    const double n01 = p01x * p01x + p01y * p01y + p01z * p01z;
    const double n12 = p12x * p12x + p12y * p12y + p12z * p12z;
    const double n20 = p20x * p20x + p20y * p20y + p20z * p20z;
    if (n01 == 0 && n12 == 0 && n20 == 0) return;
    // The axis, its squared length, the chosen column of a and its difference.
    double ax, ay, az, aa, vx, vy, vz, dx, dy, dz;
    if (n01 >= n12 && n01 >= n20) {
        ax = p01x, ay = p01y, az = p01z, aa = n01;
        vx = a[0], vy = a[4], vz = a[8];
        dx = c0x, dy = c0y, dz = c0z;
    } else if (n01 > n12 || n12 < n20) {
        ax = p20x, ay = p20y, az = p20z, aa = n20;
        vx = a[2], vy = a[6], vz = a[10];
        dx = c2x, dy = c2y, dz = c2z;
    } else {
        ax = p12x, ay = p12y, az = p12z, aa = n12;
        vx = a[1], vy = a[5], vz = a[9];
        dx = c1x, dy = c1y, dz = c1z;
    }
    if (!(aa > 0)) return;
    const double along = (ax * vx + ay * vy + az * vz) / aa;
    vx -= ax * along;
    vy -= ay * along;
    vz -= az * along;
    const double length = std::sqrt(aa);
    ax /= length;
    ay /= length;
    az /= length;
    const double wx = vx + dx, wy = vy + dy, wz = vz + dz;
    // v x w against the axis: which way the turn runs.
    const double tx = vy * wz - vz * wy, ty = vz * wx - vx * wz, tz = vx * wy - vy * wx;
    if (tx * ax + ty * ay + tz * az < 0) {
        ax = -ax;
        ay = -ay;
        az = -az;
    }
    const double lv = std::sqrt(vx * vx + vy * vy + vz * vz), lw = std::sqrt(wx * wx + wy * wy + wz * wz);
    if (!(lv > 0) || !(lw > 0)) return;
    double cosine = (vx * wx + vy * wy + vz * wz) / (lv * lw);
    if (cosine > 1) cosine = 1;
    if (cosine < -1) cosine = -1;
    const double angle = per_tick(std::acos(cosine), n);
    out[0] = ax * angle;
    out[1] = ay * angle;
    out[2] = az * angle;
}

#ifdef KS_WIDE_TURNS
// All seven bodies' turns at once, body j in lane j of eight-double vectors:
// the operations of turn_velocity in its order, each lane rounding as the
// single value would (no fused multiply-adds), its branches taken as masks.
// A lane that turn_velocity would leave at zero is zero.
#define WIDE __attribute__((target("avx512f"), always_inline)) inline
typedef double Lanes __attribute__((vector_size(64)));
typedef long long LaneMask __attribute__((vector_size(64)));

WIDE Lanes lanes_pick(LaneMask m, Lanes yes, Lanes no) { return (Lanes)(((LaneMask)yes & m) | ((LaneMask)no & ~m)); }
WIDE Lanes lanes_sqrt(Lanes x) { return (Lanes)_mm512_sqrt_pd((__m512d)x); }

// Element e of seven matrices; the eighth lane repeats the seventh.
WIDE Lanes lanes_gather(const dReal *const m[rider_body_count], int e) {
    return Lanes{m[0][e], m[1][e], m[2][e], m[3][e], m[4][e], m[5][e], m[6][e], m[6][e]};
}

struct LaneVector {
    Lanes x, y, z;
};

WIDE LaneVector lanes_cross(const LaneVector &u, const LaneVector &v) {
    return {u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
}
WIDE Lanes lanes_dot(const LaneVector &u, const LaneVector &v) { return u.x * v.x + u.y * v.y + u.z * v.z; }
WIDE LaneVector lanes_pick3(LaneMask m, const LaneVector &yes, const LaneVector &no) {
    return {lanes_pick(m, yes.x, no.x), lanes_pick(m, yes.y, no.y), lanes_pick(m, yes.z, no.z)};
}

__attribute__((target("avx512f"))) void turn_velocities_wide(const double old_lanes[9][8],
                                                             const dReal *const new_rot[rider_body_count], int n,
                                                             double out[rider_body_count][3]) {
    // Element e of every body's matrix in one vector, gathered lane by lane
    // straight from the matrices (a vector read of values just stored one
    // by one would wait for the stores); the eighth lane repeats the seventh.
    // The old ones were laid out so before the bodies were placed.
    LaneVector col_a[3], c[3];
    for (int i = 0; i < 3; i++) {
        // Column i is (R[i], R[4 + i], R[8 + i]).
        Lanes f[3], t[3];
        for (int k = 0; k < 3; k++) {
            std::memcpy(&f[k], old_lanes[3 * i + k], sizeof f[k]);
            t[k] = lanes_gather(new_rot, 4 * k + i);
        }
        col_a[i] = {f[0], f[1], f[2]};
        c[i] = {t[0] - f[0], t[1] - f[1], t[2] - f[2]};
    }
    LaneVector p01 = lanes_cross(c[0], c[1]), p12 = lanes_cross(c[1], c[2]), p20 = lanes_cross(c[2], c[0]);
    Lanes n01 = lanes_dot(p01, p01), n12 = lanes_dot(p12, p12), n20 = lanes_dot(p20, p20);
    const Lanes zero = {}, one = zero + 1;
    LaneMask none = (n01 == zero) & (n12 == zero) & (n20 == zero);
    // first: P01 and column 0; third: P20 and column 2; else P12 and column 1.
    LaneMask first = (n01 >= n12) & (n01 >= n20);
    LaneMask third = ~first & ((n01 > n12) | (n12 < n20));
    LaneVector axis = lanes_pick3(first, p01, lanes_pick3(third, p20, p12));
    Lanes aa = lanes_pick(first, n01, lanes_pick(third, n20, n12));
    LaneVector v = lanes_pick3(first, col_a[0], lanes_pick3(third, col_a[2], col_a[1]));
    LaneVector d = lanes_pick3(first, c[0], lanes_pick3(third, c[2], c[1]));
    LaneMask live = ~none & (aa > zero);
    // Lanes left at zero divide by one, not by zero.
    aa = lanes_pick(live, aa, one);
    Lanes along = lanes_dot(axis, v) / aa;
    v = {v.x - axis.x * along, v.y - axis.y * along, v.z - axis.z * along};
    Lanes length = lanes_sqrt(aa);
    axis = {axis.x / length, axis.y / length, axis.z / length};
    LaneVector w = {v.x + d.x, v.y + d.y, v.z + d.z};
    LaneMask flip = lanes_dot(lanes_cross(v, w), axis) < zero;
    axis = lanes_pick3(flip, LaneVector{-axis.x, -axis.y, -axis.z}, axis);
    Lanes lv = lanes_sqrt(lanes_dot(v, v)), lw = lanes_sqrt(lanes_dot(w, w));
    live &= (lv > zero) & (lw > zero);
    Lanes cosine = lanes_dot(v, w) / lanes_pick(live, lv * lw, one);
    cosine = lanes_pick(cosine > one, one, cosine);
    cosine = lanes_pick(cosine < -one, -one, cosine);
    // The lower fork mostly turns exactly as the upper one beside it: an
    // angle whose cosine is the one before is the one before.
    double cosine_before = 2, angle_before = 0;
    for (int j = 0; j < rider_body_count; j++) {
        if (!live[j]) {
            out[j][0] = out[j][1] = out[j][2] = 0;
            continue;
        }
        if (cosine[j] != cosine_before) {
            cosine_before = cosine[j];
            angle_before = std::acos(cosine_before);
        }
        double angle = per_tick(angle_before, n);
        out[j][0] = axis.x[j] * angle;
        out[j][1] = axis.y[j] * angle;
        out[j][2] = axis.z[j] * angle;
    }
}

// read_unit_quat of eight quaternions at once, quaternion j in lane j: its
// operations in its order, each lane rounding as the single value would,
// the rounds' branches taken as masks. A held component adds nothing to the
// free sum and a free one nothing to the held sum: adding +0 to a sum of
// squares leaves it as it was.
__attribute__((target("avx512f"))) void unit_quats_wide(const uint8_t *const src[], int count, double (*out)[4]) {
    const double unit = 2.0 / 65535.0;
    const Lanes zero = {}, one = zero + 1;
    for (int base = 0; base < count; base += 8) {
        int lanes = count - base < 8 ? count - base : 8;
        alignas(64) double steps[4][8];
        for (int j = 0; j < 8; j++) {
            // Spare lanes decode the first quaternion again.
            const uint8_t *p = src[base + (j < lanes ? j : 0)];
            for (int i = 0; i < 4; i++) steps[i][j] = double(uint32_t(p[2 * i]) | uint32_t(p[2 * i + 1]) << 8);
        }
        Lanes lo[4], hi[4], x[4];
        LaneMask held[4];
        for (int i = 0; i < 4; i++) {
            Lanes q;
            std::memcpy(&q, steps[i], sizeof q);
            lo[i] = -1 + (q - step_allowance + step_inside) * unit;
            hi[i] = -1 + (q + 1 - step_allowance - step_inside) * unit;
            x[i] = -1 + (q + 0.5 - step_allowance) * unit;
            lo[i] = lanes_pick(lo[i] < one, lo[i], one);
            hi[i] = lanes_pick(hi[i] < one, hi[i], one);
            x[i] = lanes_pick(x[i] < one, x[i], one);
            held[i] = LaneMask{};
        }
        LaneMask active = ~LaneMask{};
        for (int round = 0; round < 4; round++) {
            Lanes fixed = zero, free = zero;
            for (int i = 0; i < 4; i++) {
                Lanes square = x[i] * x[i];
                fixed = fixed + lanes_pick(held[i], square, zero);
                free = free + lanes_pick(held[i], zero, square);
            }
            active &= free > zero;
            Lanes rest = one - fixed;
            Lanes scale = lanes_sqrt(lanes_pick(rest > zero, rest, zero) / lanes_pick(active, free, one));
            LaneMask moved = LaneMask{};
            for (int i = 0; i < 4; i++) {
                LaneMask turn = active & ~held[i];
                Lanes scaled = x[i] * scale;
                LaneMask below = scaled < lo[i], above = scaled > hi[i];
                Lanes kept = lanes_pick(below, lo[i], lanes_pick(above, hi[i], scaled));
                x[i] = lanes_pick(turn, kept, x[i]);
                LaneMask leaves = turn & (below | above);
                held[i] |= leaves;
                moved |= leaves;
            }
            active &= moved;
            bool any = false;
            for (int j = 0; j < 8; j++) any |= active[j] != 0;
            if (!any) break;
        }
        Lanes length = lanes_sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2] + x[3] * x[3]);
        LaneMask unit_length = length > zero;
        Lanes divisor = lanes_pick(unit_length, length, one);
        alignas(64) double unit_q[4][8];
        for (int i = 0; i < 4; i++) {
            Lanes v = lanes_pick(unit_length, x[i] / divisor, i == 0 ? one : zero);
            std::memcpy(unit_q[i], &v, sizeof v);
        }
        for (int j = 0; j < lanes; j++)
            for (int i = 0; i < 4; i++) out[base + j][i] = unit_q[i][j];
    }
}
// The placing's quaternion product, dBodySetQuaternion's pose and
// dBodyGetRelPointPos, lane by lane: held_pose, quat_multiply and
// body_rel_point_pos in their operations and order.
WIDE void lanes_quat_multiply(Lanes qa[4], const Lanes qb[4], const Lanes qc[4]) {
    qa[0] = qb[0] * qc[0] - qb[1] * qc[1] - qb[2] * qc[2] - qb[3] * qc[3];
    qa[1] = qb[0] * qc[1] + qb[1] * qc[0] + qb[2] * qc[3] - qb[3] * qc[2];
    qa[2] = qb[0] * qc[2] + qb[2] * qc[0] + qb[3] * qc[1] - qb[1] * qc[3];
    qa[3] = qb[0] * qc[3] + qb[3] * qc[0] + qb[1] * qc[2] - qb[2] * qc[1];
}

// The lanes whose quaternion has a length.
WIDE LaneMask lanes_held_pose(const Lanes q[4], Lanes held[4], Lanes R[12]) {
    const Lanes zero = {}, one = zero + 1;
    Lanes l = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
    LaneMask live = l > zero;
    l = one / lanes_sqrt(lanes_pick(live, l, one));
    for (int i = 0; i < 4; i++) held[i] = q[i] * l;
    const Lanes qq1 = 2 * held[1] * held[1], qq2 = 2 * held[2] * held[2], qq3 = 2 * held[3] * held[3];
    R[0] = one - qq2 - qq3;
    R[1] = 2 * (held[1] * held[2] - held[0] * held[3]);
    R[2] = 2 * (held[1] * held[3] + held[0] * held[2]);
    R[3] = zero;
    R[4] = 2 * (held[1] * held[2] + held[0] * held[3]);
    R[5] = one - qq1 - qq3;
    R[6] = 2 * (held[2] * held[3] - held[0] * held[1]);
    R[7] = zero;
    R[8] = 2 * (held[1] * held[3] - held[0] * held[2]);
    R[9] = 2 * (held[2] * held[3] + held[0] * held[1]);
    R[10] = one - qq1 - qq2;
    R[11] = zero;
    return live;
}

WIDE void lanes_rel_point(const Lanes R[12], const Lanes pos[3], const Lanes v[3], Lanes out[3]) {
    for (int k = 0; k < 3; k++) out[k] = R[4 * k] * v[0] + R[4 * k + 1] * v[1] + R[4 * k + 2] * v[2] + pos[k];
}

// What a frame's placing reads, rider by rider in lanes.
struct PoseLanes {
    double frame_q[4][8], frame_p[3][8], torso_q[4][8];
    double steer[4][8], arm[4][8], arm_at[3][8], fork_at[3][8], rear_spin[4][8], front_spin[4][8];
    double upper_off[3][8], rear_off[3][8], front_off[3][8];
};

WIDE void lanes_load(Lanes *out, const double (*rows)[8], int n) {
    for (int i = 0; i < n; i++) std::memcpy(&out[i], rows[i], sizeof out[i]);
}

// The poses of up to eight frames' bodies, frame j in lane j; a lane with a
// quaternion of no length anywhere is left unposed.
__attribute__((target("avx512f"))) void frame_poses_wide(const PoseLanes &in, int lanes, RiderFrameTurns *const out[]) {
    Lanes fq[4], fp[3], tq[4], steer[4], arm[4], arm_at[3], fork_at[3], rear_spin[4], front_spin[4];
    Lanes upper_off[3], rear_off[3], front_off[3];
    lanes_load(fq, in.frame_q, 4);
    lanes_load(fp, in.frame_p, 3);
    lanes_load(tq, in.torso_q, 4);
    lanes_load(steer, in.steer, 4);
    lanes_load(arm, in.arm, 4);
    lanes_load(arm_at, in.arm_at, 3);
    lanes_load(fork_at, in.fork_at, 3);
    lanes_load(rear_spin, in.rear_spin, 4);
    lanes_load(front_spin, in.front_spin, 4);
    lanes_load(upper_off, in.upper_off, 3);
    lanes_load(rear_off, in.rear_off, 3);
    lanes_load(front_off, in.front_off, 3);

    // Body order: frame, front wheel, rear wheel, upper fork, lower fork,
    // swingarm, torso.
    Lanes q[frame_posed_bodies][4], R[frame_posed_bodies][12], p[frame_posed_bodies][3], turned[4];
    LaneMask live = lanes_held_pose(fq, q[rider_frame], R[rider_frame]);
    for (int k = 0; k < 3; k++) p[rider_frame][k] = fp[k];
    lanes_quat_multiply(turned, q[rider_frame], steer);
    live &= lanes_held_pose(turned, q[rider_fork_upper], R[rider_fork_upper]);
    lanes_rel_point(R[rider_frame], p[rider_frame], upper_off, p[rider_fork_upper]);
    lanes_rel_point(R[rider_frame], p[rider_frame], arm_at, p[rider_swingarm]);
    lanes_quat_multiply(turned, q[rider_frame], arm);
    live &= lanes_held_pose(turned, q[rider_swingarm], R[rider_swingarm]);
    lanes_rel_point(R[rider_fork_upper], p[rider_fork_upper], fork_at, p[rider_fork_lower]);
    live &= lanes_held_pose(q[rider_fork_upper], q[rider_fork_lower], R[rider_fork_lower]);
    lanes_quat_multiply(turned, q[rider_swingarm], rear_spin);
    lanes_rel_point(R[rider_swingarm], p[rider_swingarm], rear_off, p[rider_rear_wheel]);
    live &= lanes_held_pose(turned, q[rider_rear_wheel], R[rider_rear_wheel]);
    lanes_quat_multiply(turned, q[rider_fork_lower], front_spin);
    lanes_rel_point(R[rider_fork_lower], p[rider_fork_lower], front_off, p[rider_front_wheel]);
    live &= lanes_held_pose(turned, q[rider_front_wheel], R[rider_front_wheel]);
    live &= lanes_held_pose(tq, q[rider_torso], R[rider_torso]);

    for (int j = 0; j < lanes; j++) {
        RiderFrameTurns &t = *out[j];
        t.posed = live[j] != 0;
        for (int i = 0; i < frame_posed_bodies; i++) {
            // The torso's position is the caller's.
            if (i != rider_torso)
                for (int k = 0; k < 3; k++) t.pos[i][k] = p[i][k][j];
            for (int k = 0; k < 4; k++) t.quat[i][k] = q[i][k][j];
            for (int e = 0; e < 12; e++) t.rot[i][e] = R[i][e][j];
        }
    }
}
#undef WIDE
#endif

void body_point_velocity(dBodyID body, const float at[3], float out[3]) {
    dVector3 v;
    dBodyGetPointVel(body, at[0], at[1], at[2], v);
    for (int k = 0; k < 3; k++) out[k] = float(v[k]);
}

// Back on the bike from a frame: attaching takes the joint's rest from the
// pose it finds, so the torso sits in its riding place for the attach and
// then goes where the frame put it.
void reattach_torso(Rider *r) {
    const BikeModel &m = r->model;
    dVector3 keep_pos;
    dQuaternion keep_q;
    const dReal *p = dBodyGetPosition(r->torso_body);
    const dReal *q = dBodyGetQuaternion(r->torso_body);
    for (int k = 0; k < 3; k++) keep_pos[k] = p[k];
    for (int k = 0; k < 4; k++) keep_q[k] = q[k];
    dVector3 seat;
    rel_point(r->frame_body, m.rider_rest_pos[0] - m.frame_pos[0], m.rider_rest_pos[1] - m.frame_pos[1],
              m.rider_rest_pos[2] - m.frame_pos[2], seat);
    dBodySetPosition(r->torso_body, seat[0], seat[1], seat[2]);
    dBodySetRotation(r->torso_body, dBodyGetRotation(r->frame_body));
    dJointAttach(r->rider_joint, r->torso_body, r->frame_body);
    r->joint_feedback[&r->rider_joint - r->joints] = dJointFeedback{};
    place(r->torso_body, keep_pos, keep_q);
}

// A hinge's turn from its two bodies' quaternions, as the physics library
// takes it from a hinge made while both bodies stood in the same
// orientation (every hinge of a bike is): the turn of body 1 relative to
// body 2 about the axis in body 1's frame, as the sine and cosine of half
// its angle. Reading the bodies alone keeps the joints, which nothing else
// of the frame needs, out of the cache. Single precision is far finer than
// a step of any angle field, and the format's bytes are made from these
// single values.
struct HalfTurn {
    float sine, cosine;
};

inline HalfTurn hinge_half_turn(dBodyID body1, dBodyID body2, const double axis[3]) {
    // rel = conjugate(q1) q2
    const BodyFields &f = body_fields(body1);
    const dReal *a = body_field(body1, f.quat), *c = body_field(body2, f.quat);
    double w = a[0] * c[0] + a[1] * c[1] + a[2] * c[2] + a[3] * c[3];
    double x = a[0] * c[1] - c[0] * a[1] - a[2] * c[3] + a[3] * c[2];
    double y = a[0] * c[2] - c[0] * a[2] - a[3] * c[1] + a[1] * c[3];
    double z = a[0] * c[3] - c[0] * a[3] - a[1] * c[2] + a[2] * c[1];
    double sin_half = std::sqrt(x * x + y * y + z * z);
    double along = x * axis[0] + y * axis[1] + z * axis[2];
    return {float(sin_half), float(along >= 0 ? w : -w)};
}

// The hinge's angle in -pi..pi, as the format measures it.
double hinge_angle(HalfTurn h) {
    double theta = 2 * double(std::atan2(h.sine, h.cosine));
    if (theta > pi) theta -= 2 * pi;
    return -theta;
}

// atan2(y, x) for y > 0 in double precision, within 1.1e-7 of the true
// value: the arctangent of the smaller over the larger side, taken from
// pi/4 when that is past tan(pi/8), by the series to the 13th power. A
// wheel's angle turns all the way round, so which side is larger and the
// signs follow no pattern: each choice is a factor of 0 or 1 (exact in
// every product and sum here), not a branch for the processor to guess.
inline double atan2_near(double y, double x) {
    const double tan_eighth = 0.41421356237309503;
    double ax = std::fabs(x);
    double small = y < ax ? y : ax, large = y < ax ? ax : y;
    double past_eighth = double(small > tan_eighth * large);
    double u = (small - past_eighth * large) / (large + past_eighth * small);
    double u2 = u * u;
    double p = 1.0 / 13;
    p = p * u2 - 1.0 / 11;
    p = p * u2 + 1.0 / 9;
    p = p * u2 - 1.0 / 7;
    p = p * u2 + 1.0 / 5;
    p = p * u2 - 1.0 / 3;
    p = p * u2 + 1;
    double a = past_eighth * (pi / 4) + u * p;
    double steep = double(y > ax), behind = double(x < 0);
    a = steep * (pi / 2) + (1 - 2 * steep) * a;
    return behind * pi + (1 - 2 * behind) * a;
}

// The library's single-precision atan2f lies within two units of its last
// place of the true value (5e-7 below pi) and atan2_near within 1.1e-7, so
// the angles (twice the arctangent) they give differ by less than 1.3e-6.
// An angle further than the guard from the wrap at pi and from every step
// edge of its field lands in the same step either way.
constexpr double near_angle_guard = 1e-5;

const double x_axis[3] = {1, 0, 0};

// The fork slider's travel from the two fork bodies, as the physics library
// takes it from a slider made with the bike at rest: along the fork axis of
// the upper body, from where the lower body's rest offset puts it.
double slider_position(const Rider *r, const double axis[3]) {
    const BikeModel &m = r->model;
    const BodyFields &f = body_fields(r->fork_upper_body);
    const dReal *upper_r = body_field(r->fork_upper_body, f.rot), *lower_r = body_field(r->fork_lower_body, f.rot);
    const dReal *upper_p = body_field(r->fork_upper_body, f.pos), *lower_p = body_field(r->fork_lower_body, f.pos);
    double offset[3] = {double(m.fork_upper_pos[0]) - double(m.fork_lower_pos[0]),
                        double(m.fork_upper_pos[1]) - double(m.fork_lower_pos[1]),
                        double(m.fork_upper_pos[2]) - double(m.fork_lower_pos[2])};
    double along = 0;
    for (int k = 0; k < 3; k++) {
        double ax = upper_r[4 * k] * axis[0] + upper_r[4 * k + 1] * axis[1] + upper_r[4 * k + 2] * axis[2];
        double off = lower_r[4 * k] * offset[0] + lower_r[4 * k + 1] * offset[1] + lower_r[4 * k + 2] * offset[2];
        along += ax * (upper_p[k] - off - lower_p[k]);
    }
    return along;
}

void steering_axis(const BikeModel &m, double out[3]) {
    double a[3] = {m.fork_upper_pos[0] - m.fork_lower_pos[0], m.fork_upper_pos[1] - m.fork_lower_pos[1],
                   m.fork_upper_pos[2] - m.fork_lower_pos[2]};
    double length = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    for (int k = 0; k < 3; k++) out[k] = length > 0 ? a[k] / length : 0;
}

}  // namespace

int packed_frame_size(int version) {
    if (version == 4) return packed_frame_v4_bytes;
    if (version == 5) return packed_frame_bytes;
    return 0;
}

// The packer's own writers: a value already scaled to steps of its field,
// clamped and floored as write_fraction does. A field of riders is packed
// every tick of a recording, so each field costs a multiply, not a divide.
template <int Bytes> inline void put_steps(uint8_t *p, double steps) {
    constexpr double top = double((uint64_t(1) << (8 * Bytes)) - 1);
    steps += step_allowance;
    if (!(steps > 0)) steps = 0;
    if (steps > top) steps = top;
    uint32_t q = uint32_t(steps);
    p[0] = uint8_t(q);
    if (Bytes > 1) p[1] = uint8_t(q >> 8);
    if (Bytes > 2) p[2] = uint8_t(q >> 16);
}

inline void put_quat(uint8_t *p, const dReal *q) {
    constexpr double scale = 65535.0 / 2;
    for (int i = 0; i < 4; i++) put_steps<2>(p + 2 * i, (q[i] + 1) * scale);
}

// An angle field: put_steps of (hinge_angle + offset) x scale. Every recorded
// rider's four hinges are packed every tick, and the library's arctangent
// was most of a frame's packing: the near one decides the step wherever it
// lies clear of a step's edge, and the library's is taken only close to one
// (a fraction of a percent of the angles), so the bytes are the same.
inline void put_angle(uint8_t *p, HalfTurn h, double theta, double offset, double scale) {
    if (h.sine > 0 && std::fabs(theta - pi) > near_angle_guard) {
        if (theta > pi) theta -= 2 * pi;
        double steps = (offset - theta) * scale + step_allowance;
        if (steps >= 0 && steps < 256) {
            int step = int(steps);
            double past_edge = steps - step, margin = near_angle_guard * scale;
            if (past_edge > margin && past_edge < 1 - margin) {
                *p = uint8_t(step);
                return;
            }
        }
    }
    put_steps<1>(p, (hinge_angle(h) + offset) * scale);
}

namespace {

// The hinges a frame stores, in the order of its angle fields: the steering,
// the swingarm, and the front and rear axles.
struct PackHinges {
    const dReal *first[4], *second[4];  // each hinge's two quaternions
    double offset[4], scale[4];
};

inline PackHinges pack_hinges(const Rider *r, const BodyFields &f) {
    const double arm = r->model.swingarm_travel;
    constexpr double steer_scale = 255 / (pi / 2), turn_scale = 255 / (2 * pi);
    // A bike without swingarm travel stores 0 there, whatever the hinge says.
    const double arm_scale = arm > 0 ? 255 / arm : 1;
    return {{body_field(r->fork_upper_body, f.quat), body_field(r->swingarm_body, f.quat),
             body_field(r->fork_lower_body, f.quat), body_field(r->swingarm_body, f.quat)},
            {body_field(r->frame_body, f.quat), body_field(r->frame_body, f.quat),
             body_field(r->front_wheel_body, f.quat), body_field(r->rear_wheel_body, f.quat)},
            {pi / 4, arm, pi, pi},
            {steer_scale, arm_scale, turn_scale, turn_scale}};
}

const int hinge_field[4] = {frame_at_steer, frame_at_swingarm, frame_at_front_axle, frame_at_rear_axle};

// The bodies' positions, orientations and hinges, one field at a time.
void pack_bodies(const Rider *r, const BodyFields &f, double along_track, double low, const double steer_axis[3],
                 uint8_t *b) {
    const dReal *p = body_field(r->frame_body, f.pos);
    put_steps<3>(b + frame_at_x, p[0] * along_track);
    put_steps<3>(b + frame_at_y, (p[1] - low) * along_track);
    put_steps<3>(b + frame_at_z, p[2] * along_track);
    put_quat(b + frame_at_quat, body_field(r->frame_body, f.quat));

    // The four hinges' turns first and then their arctangents side by side:
    // each is a long chain of dependent steps, and the processor works on
    // the four at once.
    const HalfTurn turns[4] = {hinge_half_turn(r->fork_upper_body, r->frame_body, steer_axis),
                               hinge_half_turn(r->swingarm_body, r->frame_body, x_axis),
                               hinge_half_turn(r->fork_lower_body, r->front_wheel_body, x_axis),
                               hinge_half_turn(r->swingarm_body, r->rear_wheel_body, x_axis)};
    double theta[4];
    for (int i = 0; i < 4; i++) theta[i] = 2 * atan2_near(turns[i].sine, turns[i].cosine);
    const PackHinges h = pack_hinges(r, f);
    for (int i = 0; i < 4; i++) put_angle(b + hinge_field[i], turns[i], theta[i], h.offset[i], h.scale[i]);

    const dReal *t = body_field(r->torso_body, f.pos);
    constexpr double torso_scale = 65535 / (2 * torso_reach_ft);
    for (int k = 0; k < 3; k++)
        put_steps<2>(b + frame_at_torso_offset + 2 * k, (t[k] - p[k] + torso_reach_ft) * torso_scale);
    put_quat(b + frame_at_torso_quat, body_field(r->torso_body, f.quat));
}

#ifdef KS_WIDE_TURNS
// pack_bodies with the four hinges in the four lanes of a vector, and each
// position and orientation as one vector: the same operations in the same
// order, each lane rounding as the single value would (no fused
// multiply-adds), the branches taken as masks. A hinge angle close to a step
// edge falls back, in its own lane, to the library's arctangent as
// put_angle does, so the bytes are the same.
#define LANES4 __attribute__((target("avx2"), always_inline)) inline

// Four quaternions (or positions) as rows in, their components as lanes out.
LANES4 void lanes_transpose(__m256d &a, __m256d &b, __m256d &c, __m256d &d) {
    __m256d ab_even = _mm256_unpacklo_pd(a, b), ab_odd = _mm256_unpackhi_pd(a, b);
    __m256d cd_even = _mm256_unpacklo_pd(c, d), cd_odd = _mm256_unpackhi_pd(c, d);
    a = _mm256_permute2f128_pd(ab_even, cd_even, 0x20);
    b = _mm256_permute2f128_pd(ab_odd, cd_odd, 0x20);
    c = _mm256_permute2f128_pd(ab_even, cd_even, 0x31);
    d = _mm256_permute2f128_pd(ab_odd, cd_odd, 0x31);
}

// put_steps' clamp and floor of four values: the maximum gives its second
// operand for a NaN, as !(steps > 0) does.
LANES4 __m128i lanes_steps(__m256d steps, double top) {
    steps = _mm256_add_pd(steps, _mm256_set1_pd(step_allowance));
    steps = _mm256_max_pd(steps, _mm256_setzero_pd());
    steps = _mm256_min_pd(steps, _mm256_set1_pd(top));
    return _mm256_cvttpd_epi32(steps);
}

LANES4 __m256d mul(__m256d u, __m256d v) { return _mm256_mul_pd(u, v); }
LANES4 __m256d add(__m256d u, __m256d v) { return _mm256_add_pd(u, v); }
LANES4 __m256d sub(__m256d u, __m256d v) { return _mm256_sub_pd(u, v); }

LANES4 __m256d lanes_one_if(__m256d mask) { return _mm256_and_pd(mask, _mm256_set1_pd(1.0)); }

// atan2_near, lane by lane.
LANES4 __m256d lanes_atan2_near(__m256d y, __m256d x) {
    const __m256d tan_eighth = _mm256_set1_pd(0.41421356237309503), one = _mm256_set1_pd(1.0);
    __m256d ax = _mm256_andnot_pd(_mm256_set1_pd(-0.0), x);
    __m256d y_less = _mm256_cmp_pd(y, ax, _CMP_LT_OQ);
    __m256d small = _mm256_blendv_pd(ax, y, y_less), large = _mm256_blendv_pd(y, ax, y_less);
    __m256d past_eighth = lanes_one_if(_mm256_cmp_pd(small, _mm256_mul_pd(tan_eighth, large), _CMP_GT_OQ));
    __m256d u = _mm256_div_pd(_mm256_sub_pd(small, _mm256_mul_pd(past_eighth, large)),
                              _mm256_add_pd(large, _mm256_mul_pd(past_eighth, small)));
    __m256d u2 = _mm256_mul_pd(u, u);
    __m256d p = _mm256_set1_pd(1.0 / 13);
    p = _mm256_sub_pd(_mm256_mul_pd(p, u2), _mm256_set1_pd(1.0 / 11));
    p = _mm256_add_pd(_mm256_mul_pd(p, u2), _mm256_set1_pd(1.0 / 9));
    p = _mm256_sub_pd(_mm256_mul_pd(p, u2), _mm256_set1_pd(1.0 / 7));
    p = _mm256_add_pd(_mm256_mul_pd(p, u2), _mm256_set1_pd(1.0 / 5));
    p = _mm256_sub_pd(_mm256_mul_pd(p, u2), _mm256_set1_pd(1.0 / 3));
    p = _mm256_add_pd(_mm256_mul_pd(p, u2), one);
    __m256d a = _mm256_add_pd(_mm256_mul_pd(past_eighth, _mm256_set1_pd(pi / 4)), _mm256_mul_pd(u, p));
    __m256d steep = lanes_one_if(_mm256_cmp_pd(y, ax, _CMP_GT_OQ));
    __m256d behind = lanes_one_if(_mm256_cmp_pd(x, _mm256_setzero_pd(), _CMP_LT_OQ));
    const __m256d two = _mm256_set1_pd(2.0);
    a = _mm256_add_pd(_mm256_mul_pd(steep, _mm256_set1_pd(pi / 2)),
                      _mm256_mul_pd(_mm256_sub_pd(one, _mm256_mul_pd(two, steep)), a));
    return _mm256_add_pd(_mm256_mul_pd(behind, _mm256_set1_pd(pi)),
                         _mm256_mul_pd(_mm256_sub_pd(one, _mm256_mul_pd(two, behind)), a));
}

__attribute__((target("avx2"))) void pack_bodies_wide(const Rider *r, const BodyFields &f, double along_track,
                                                      double low, const double steer_axis[3], uint8_t *b) {
    // Each field's little-endian bytes are written as a whole 32- or 64-bit
    // store, in byte order: a store running past its field lands on the next
    // one, which is written after it.
    const __m256d p = _mm256_loadu_pd(body_field(r->frame_body, f.pos));  // the fourth is the vector's padding
    const __m256d to_track = _mm256_mul_pd(_mm256_sub_pd(p, _mm256_setr_pd(0, low, 0, 0)), _mm256_set1_pd(along_track));
    alignas(16) uint32_t at[4];
    _mm_store_si128(reinterpret_cast<__m128i *>(at), lanes_steps(to_track, 0xffffff));
    for (int k = 0; k < 3; k++) std::memcpy(b + frame_at_x + 3 * k, &at[k], 4);
    const __m256d quat_scale = _mm256_set1_pd(65535.0 / 2), one = _mm256_set1_pd(1.0);
    __m128i q = lanes_steps(
        _mm256_mul_pd(_mm256_add_pd(_mm256_loadu_pd(body_field(r->frame_body, f.quat)), one), quat_scale), 65535);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(b + frame_at_quat), _mm_packus_epi32(q, q));

    const __m256d t = _mm256_loadu_pd(body_field(r->torso_body, f.pos));
    const __m256d torso = _mm256_mul_pd(_mm256_add_pd(_mm256_sub_pd(t, p), _mm256_set1_pd(torso_reach_ft)),
                                        _mm256_set1_pd(65535 / (2 * torso_reach_ft)));
    q = lanes_steps(torso, 65535);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(b + frame_at_torso_offset), _mm_packus_epi32(q, q));
    q = lanes_steps(
        _mm256_mul_pd(_mm256_add_pd(_mm256_loadu_pd(body_field(r->torso_body, f.quat)), one), quat_scale), 65535);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(b + frame_at_torso_quat), _mm_packus_epi32(q, q));

    // hinge_half_turn of the four hinges: component k of each hinge's
    // quaternions in a[k] and c[k].
    const PackHinges h = pack_hinges(r, f);
    __m256d a[4], c[4];
    for (int i = 0; i < 4; i++) {
        a[i] = _mm256_loadu_pd(h.first[i]);
        c[i] = _mm256_loadu_pd(h.second[i]);
    }
    lanes_transpose(a[0], a[1], a[2], a[3]);
    lanes_transpose(c[0], c[1], c[2], c[3]);
    __m256d w = add(add(add(mul(a[0], c[0]), mul(a[1], c[1])), mul(a[2], c[2])), mul(a[3], c[3]));
    __m256d x = add(sub(sub(mul(a[0], c[1]), mul(c[0], a[1])), mul(a[2], c[3])), mul(a[3], c[2]));
    __m256d y = add(sub(sub(mul(a[0], c[2]), mul(c[0], a[2])), mul(a[3], c[1])), mul(a[1], c[3]));
    __m256d z = add(sub(sub(mul(a[0], c[3]), mul(c[0], a[3])), mul(a[1], c[2])), mul(a[2], c[1]));
    __m256d sin_half = _mm256_sqrt_pd(add(add(mul(x, x), mul(y, y)), mul(z, z)));
    // The steering turns about its own axis, the others about x.
    __m256d along = add(add(mul(x, _mm256_setr_pd(steer_axis[0], x_axis[0], x_axis[0], x_axis[0])),
                            mul(y, _mm256_setr_pd(steer_axis[1], x_axis[1], x_axis[1], x_axis[1]))),
                        mul(z, _mm256_setr_pd(steer_axis[2], x_axis[2], x_axis[2], x_axis[2])));
    __m256d signed_w = _mm256_blendv_pd(_mm256_xor_pd(w, _mm256_set1_pd(-0.0)), w,
                                        _mm256_cmp_pd(along, _mm256_setzero_pd(), _CMP_GE_OQ));
    const __m128 sine = _mm256_cvtpd_ps(sin_half), cosine = _mm256_cvtpd_ps(signed_w);
    const __m256d sine_d = _mm256_cvtps_pd(sine);
    __m256d theta = mul(_mm256_set1_pd(2.0), lanes_atan2_near(sine_d, _mm256_cvtps_pd(cosine)));

    // put_angle's quick step and whether it may stand.
    const __m256d pi_lanes = _mm256_set1_pd(pi), guard = _mm256_set1_pd(near_angle_guard);
    const __m256d offset = _mm256_loadu_pd(h.offset), scale = _mm256_loadu_pd(h.scale);
    __m256d clear = _mm256_and_pd(
        _mm256_cmp_pd(sine_d, _mm256_setzero_pd(), _CMP_GT_OQ),
        _mm256_cmp_pd(_mm256_andnot_pd(_mm256_set1_pd(-0.0), sub(theta, pi_lanes)), guard, _CMP_GT_OQ));
    theta = _mm256_blendv_pd(theta, sub(theta, _mm256_set1_pd(2 * pi)), _mm256_cmp_pd(theta, pi_lanes, _CMP_GT_OQ));
    __m256d steps = add(mul(sub(offset, theta), scale), _mm256_set1_pd(step_allowance));
    clear = _mm256_and_pd(clear, _mm256_and_pd(_mm256_cmp_pd(steps, _mm256_setzero_pd(), _CMP_GE_OQ),
                                               _mm256_cmp_pd(steps, _mm256_set1_pd(256), _CMP_LT_OQ)));
    __m128i step = _mm256_cvttpd_epi32(steps);
    __m256d past_edge = sub(steps, _mm256_cvtepi32_pd(step)), margin = mul(guard, scale);
    clear = _mm256_and_pd(clear, _mm256_and_pd(_mm256_cmp_pd(past_edge, margin, _CMP_GT_OQ),
                                               _mm256_cmp_pd(past_edge, sub(one, margin), _CMP_LT_OQ)));
    int quick = _mm256_movemask_pd(clear);
    alignas(16) int32_t steps_at[4];
    alignas(16) float sines[4], cosines[4];
    _mm_store_si128(reinterpret_cast<__m128i *>(steps_at), step);
    _mm_store_ps(sines, sine);
    _mm_store_ps(cosines, cosine);
    for (int i = 0; i < 4; i++) {
        if (quick >> i & 1) b[hinge_field[i]] = uint8_t(steps_at[i]);
        else put_steps<1>(b + hinge_field[i], (hinge_angle({sines[i], cosines[i]}) + h.offset[i]) * h.scale[i]);
    }
}
#undef LANES4
#endif

}  // namespace

void rider_pack_frame(const Rider *r, PackedRiderFrame *out) {
    uint8_t *b = out->bytes;
    double size, low;
    track_range(&size, &low);
    const double along_track = double(0xffffff) / size;
    const BodyFields &f = body_fields(r->frame_body);
    const BikeModel &m = r->model;
    double steer_axis[3];
    steering_axis(m, steer_axis);
#ifdef KS_WIDE_TURNS
    if (rider_frame_wide_pack) pack_bodies_wide(r, f, along_track, low, steer_axis, b);
    else pack_bodies(r, f, along_track, low, steer_axis, b);
#else
    pack_bodies(r, f, along_track, low, steer_axis, b);
#endif
    if (!(m.swingarm_travel > 0)) put_steps<1>(b + frame_at_swingarm, 0);
    const double fork = m.fork_travel;
    put_steps<1>(b + frame_at_fork, fork > 0 ? (slider_position(r, steer_axis) + fork) * (255 / fork) : 0);

    uint8_t driving;
    if (r->crash_timer >= 1) {
        int high = int((double(r->crash_timer) * 15 - 15) / 127);
        driving = uint8_t(7 | (high < 15 ? high : 15) << 4);
    } else {
        int gear = r->gear < 0 ? 0 : r->gear > 6 ? 6 : r->gear;
        int throttle = int(double(r->throttle) * 15 + step_allowance);
        throttle = throttle < 0 ? 0 : throttle > 15 ? 15 : throttle;
        driving = uint8_t(gear | (r->dab_blend > 0 ? 8 : 0) | throttle << 4);
    }
    b[frame_at_driving] = driving;
    constexpr double rpm_scale = 65535 / rpm_range * 60 / (2 * pi);
    put_steps<2>(b + frame_at_rpm, double(r->engine_speed) * rpm_scale);
}

static void unpack_placed(Rider *r, const PackedRiderFrame *frame, int version, int n, const RiderFrameTurns &decoded);

// The unit quaternions of many frames' fields, eight at a time where the
// processor has the lanes for it.
static void unit_quats_decode(const uint8_t *const src[], int count, double (*out)[4]) {
#ifdef KS_WIDE_TURNS
    if (rider_frame_wide_turns) {
        unit_quats_wide(src, count, out);
        return;
    }
#endif
    for (int i = 0; i < count; i++) read_unit_quat(src[i], out[i]);
}

#ifdef KS_WIDE_TURNS
static_assert(frame_posed_bodies == rider_body_count, "a pose for every body");
static_assert(sizeof(PoseLanes) % sizeof(double[8]) == 0, "rows of eight lanes");

// The poses of every frame with a rider, eight riders at a time.
static void frames_pose(const PackedRiderFrame *const frames[], int count, RiderFrameTurns out[],
                        const Rider *const riders[]) {
    double size, low;
    track_range(&size, &low);
    const WheelSpins &spins = wheel_spins();
    PoseLanes in;
    double (*rows)[8] = reinterpret_cast<double (*)[8]>(&in);
    const int row_count = int(sizeof in / sizeof rows[0]);
    RiderFrameTurns *batch[8];
    int lanes = 0;
    for (int i = 0; i < count; i++) {
        if (!riders[i]) continue;
        const uint8_t *b = frames[i]->bytes;
        const BikeModel &m = riders[i]->model;
        const ModelTurns &t = *model_turns_for(m);
        const int j = lanes;
        const double frame_p[3] = {read_range(b + frame_at_x, 3, 0, size),
                                   read_range(b + frame_at_y, 3, low, low + size),
                                   read_range(b + frame_at_z, 3, 0, size)};
        for (int k = 0; k < 4; k++) {
            in.frame_q[k][j] = out[i].frame[k];
            in.torso_q[k][j] = out[i].torso[k];
            in.steer[k][j] = t.steer[b[frame_at_steer]][k];
            in.arm[k][j] = t.arm[b[frame_at_swingarm]][k];
            in.rear_spin[k][j] = spins.q[b[frame_at_rear_axle]][k];
            in.front_spin[k][j] = spins.q[b[frame_at_front_axle]][k];
        }
        for (int k = 0; k < 3; k++) {
            in.frame_p[k][j] = frame_p[k];
            in.arm_at[k][j] = t.arm_at[b[frame_at_swingarm]][k];
            in.fork_at[k][j] = t.fork_at[b[frame_at_fork]][k];
            // The model's offsets as the one-by-one placing passes them.
            in.upper_off[k][j] = dReal(m.fork_upper_pos[k] - m.frame_pos[k]);
            in.rear_off[k][j] = dReal(m.rear_wheel_pos[k] - m.swingarm_pos[k]);
            in.front_off[k][j] = dReal(m.front_wheel_pos[k] - m.fork_lower_pos[k]);
            out[i].pos[rider_torso][k] =
                frame_p[k] + read_range(b + frame_at_torso_offset + 2 * k, 2, -torso_reach_ft, torso_reach_ft);
        }
        batch[lanes++] = &out[i];
        if (lanes == 8) {
            frame_poses_wide(in, lanes, batch);
            lanes = 0;
        }
    }
    if (lanes > 0) {
        // Spare lanes work the first frame again.
        for (int r = 0; r < row_count; r++)
            for (int k = lanes; k < 8; k++) rows[r][k] = rows[r][0];
        frame_poses_wide(in, lanes, batch);
    }
}
#endif

void rider_frames_decode_turns(const PackedRiderFrame *const frames[], int count, RiderFrameTurns out[],
                               const Rider *const riders[]) {
    // Batches of 16 quaternions, the bike's and the torso's of 8 frames.
    for (int base = 0; base < count; base += 8) {
        int n = count - base < 8 ? count - base : 8;
        const uint8_t *src[16];
        double q[16][4];
        for (int j = 0; j < n; j++) {
            src[2 * j] = frames[base + j]->bytes + frame_at_quat;
            src[2 * j + 1] = frames[base + j]->bytes + frame_at_torso_quat;
        }
        unit_quats_decode(src, 2 * n, q);
        for (int j = 0; j < n; j++) {
            std::memcpy(out[base + j].frame, q[2 * j], sizeof q[0]);
            std::memcpy(out[base + j].torso, q[2 * j + 1], sizeof q[0]);
            out[base + j].posed = false;
        }
    }
#ifdef KS_WIDE_TURNS
    if (riders && rider_frame_wide_turns) frames_pose(frames, count, out, riders);
#endif
}

void rider_unpack_frame(Rider *r, const PackedRiderFrame *frame, int version, int n) {
    if (version != 4 && version != 5) return;
    RiderFrameTurns turns;
    if (version == 5) {
        const Rider *const riders[1] = {r};
        rider_frames_decode_turns(&frame, 1, &turns, riders);
    } else {
        const uint8_t *src = frame->bytes + frame_at_quat;
        unit_quats_decode(&src, 1, &turns.frame);
        turns.posed = false;
    }
    unpack_placed(r, frame, version, n, turns);
}

void rider_unpack_frame_decoded(Rider *r, const PackedRiderFrame *frame, const RiderFrameTurns *turns, int n) {
    unpack_placed(r, frame, 5, n, *turns);
}

static void unpack_placed(Rider *r, const PackedRiderFrame *frame, int version, int n, const RiderFrameTurns &decoded) {
    const uint8_t *b = frame->bytes;
    const BikeModel &m = r->model;
    bool moving = race_tick > 0;

    // Pointers into the bodies, which the setters below write through.
    const dReal *body_pos[rider_body_count], *body_rot[rider_body_count];
    const BodyFields &fields = body_fields(r->bodies[0]);
    for (int i = 0; i < rider_body_count; i++) {
        body_pos[i] = body_field(r->bodies[i], fields.pos);
        body_rot[i] = body_field(r->bodies[i], fields.rot);
    }
    dVector3 old_pos[rider_body_count];
    dMatrix3 old_rot[rider_body_count];
    // Element 4k + i of every body's old rotation, for the turns worked out
    // all at once: row 3i + k, body j in column j, the eighth the seventh's.
    alignas(64) double old_lanes[9][8];
    if (moving) {
        for (int i = 0; i < rider_body_count; i++)
            for (int k = 0; k < 3; k++) old_pos[i][k] = body_pos[i][k];
        if (rider_frame_wide_turns) {
            for (int i = 0; i < 3; i++)
                for (int k = 0; k < 3; k++) {
                    double *row = old_lanes[3 * i + k];
                    for (int j = 0; j < rider_body_count; j++) row[j] = body_rot[j][4 * k + i];
                    row[7] = row[6];
                }
        } else {
            for (int i = 0; i < rider_body_count; i++) std::memcpy(old_rot[i], body_rot[i], sizeof(dMatrix3));
        }
    }

    int tail = version == 5 ? frame_at_front_axle : frame_v4_at_travel + 1;
    const uint8_t *wheels = b + tail;
    if (decoded.posed) {
        for (int i = 0; i < rider_body_count; i++)
            put_pose(r->bodies[i], fields, decoded.pos[i], decoded.quat[i], decoded.rot[i]);
    } else {
        // Frame body. Each body's pose is kept as placed, for the bodies
        // placed from it.
        double size, low;
        track_range(&size, &low);
        const double frame_p[3] = {read_range(b + frame_at_x, 3, 0, size),
                                   read_range(b + frame_at_y, 3, low, low + size),
                                   read_range(b + frame_at_z, 3, 0, size)};
        double frame_q[4], frame_r[12];
        place_held(r->frame_body, fields, frame_p, decoded.frame, frame_q, frame_r);

        const ModelTurns &turns = *model_turns_for(m);

        // Upper fork, turned about the steering axis.
        dQuaternion turned;
        quat_multiply(turned, frame_q, turns.steer[b[frame_at_steer]]);
        dVector3 upper_p;
        double upper_q[4], upper_r[12];
        body_rel_point_pos(frame_r, frame_p, m.fork_upper_pos[0] - m.frame_pos[0], m.fork_upper_pos[1] - m.frame_pos[1],
                           m.fork_upper_pos[2] - m.frame_pos[2], upper_p);
        place_held(r->fork_upper_body, fields, upper_p, turned, upper_q, upper_r);

        // Swingarm, turned about x through its pivot.
        const double *arm_at = turns.arm_at[b[frame_at_swingarm]];
        dVector3 arm_p;
        double arm_q[4], arm_r[12];
        body_rel_point_pos(frame_r, frame_p, arm_at[0], arm_at[1], arm_at[2], arm_p);
        quat_multiply(turned, frame_q, turns.arm[b[frame_at_swingarm]]);
        place_held(r->swingarm_body, fields, arm_p, turned, arm_q, arm_r);

        // Lower fork, slid along the fork axis.
        const double *fork_at = turns.fork_at[b[frame_at_fork]];
        dVector3 lower_p;
        double lower_q[4], lower_r[12];
        body_rel_point_pos(upper_r, upper_p, fork_at[0], fork_at[1], fork_at[2], lower_p);
        place_held(r->fork_lower_body, fields, lower_p, upper_q, lower_q, lower_r);

        // Wheels, turned about -x on their swingarm and fork: the rear first,
        // whose swingarm stood in place before the lower fork did.
        const WheelSpins &spins = wheel_spins();
        double wheel_q[4], wheel_r[12];
        dVector3 at;
        quat_multiply(turned, arm_q, spins.q[wheels[1]]);
        body_rel_point_pos(arm_r, arm_p, m.rear_wheel_pos[0] - m.swingarm_pos[0],
                           m.rear_wheel_pos[1] - m.swingarm_pos[1], m.rear_wheel_pos[2] - m.swingarm_pos[2], at);
        place_held(r->rear_wheel_body, fields, at, turned, wheel_q, wheel_r);
        quat_multiply(turned, lower_q, spins.q[wheels[0]]);
        body_rel_point_pos(lower_r, lower_p, m.front_wheel_pos[0] - m.fork_lower_pos[0],
                           m.front_wheel_pos[1] - m.fork_lower_pos[1], m.front_wheel_pos[2] - m.fork_lower_pos[2], at);
        place_held(r->front_wheel_body, fields, at, turned, wheel_q, wheel_r);

        // Torso.
        if (version == 5) {
            dVector3 torso;
            for (int k = 0; k < 3; k++)
                torso[k] = frame_p[k] +
                           read_range(b + frame_at_torso_offset + 2 * k, 2, -torso_reach_ft, torso_reach_ft);
            place_held(r->torso_body, fields, torso, decoded.torso, wheel_q, wheel_r);
        } else {
            double travel = m.old_rider_travel_min +
                            fraction_of(b + frame_v4_at_travel, 1) * (m.old_rider_travel_max - m.old_rider_travel_min);
            const float *dir = m.old_rider_travel_dir;
            double length = std::sqrt(double(dir[0]) * dir[0] + double(dir[1]) * dir[1] + double(dir[2]) * dir[2]);
            double s = length > 0 ? travel / length : 0;
            body_rel_point_pos(frame_r, frame_p, m.rider_rest_pos[0] + dir[0] * s - m.frame_pos[0],
                               m.rider_rest_pos[1] + dir[1] * s - m.frame_pos[1],
                               m.rider_rest_pos[2] + dir[2] * s - m.frame_pos[2], at);
            place_held(r->torso_body, fields, at, frame_q, wheel_q, wheel_r);
        }
    }

    // Driving state.
    uint8_t driving = wheels[2];
    bool dab;
    if ((driving & 7) == 7) {
        if (r->crash_timer == 0) {
            rider_pose_legs(r, r->limb_a_pos, nullptr, r->limb_b_pos, nullptr);
            body_point_velocity(r->torso_body, r->limb_a_pos, r->limb_a_vel);
            body_point_velocity(r->torso_body, r->limb_b_pos, r->limb_b_vel);
        }
        dJointAttach(r->rider_joint, nullptr, nullptr);
        r->throttle = 0;
        r->crash_timer = (driving >> 4) * 127 / 15 + 1;
        dab = true;
    } else {
        if (r->crash_timer != 0) reattach_torso(r);
        r->crash_timer = 0;
        int gear = driving & 7;
        if (gear > 5) gear = 5;
        while (gear > 0 && !(m.gear_ratios[gear] > 0)) gear--;
        r->gear = gear;
        r->throttle = float(driving >> 4) / 15.0f;
        if (r->throttle > 1) r->throttle = 1;
        dab = (driving & 8) != 0;
    }
    rider_limbs_simulate(r);
    if (dab) r->dab_blend = std::fmin(1.0f, r->dab_blend + 8.0f / 128.0f);
    // The engine speed is held in single precision: of the two floats
    // around the stored speed, the one that packs back to its step.
    double speed = fraction_of(wheels + 3, 2) * rpm_range * 0.10471975511965977;
    r->engine_speed = float(speed);
    if (double(r->engine_speed) < speed) r->engine_speed = std::nextafter(r->engine_speed, 1e30f);

    if (n > 0 && moving) {
        double w[rider_body_count][3];
#ifdef KS_WIDE_TURNS
        if (rider_frame_wide_turns) turn_velocities_wide(old_lanes, body_rot, n, w);
#endif
        for (int i = 0; i < rider_body_count; i++) {
            const dReal *p = body_pos[i];
            body_set_field(r->bodies[i], fields.linear_vel, per_tick(p[0] - old_pos[i][0], n),
                           per_tick(p[1] - old_pos[i][1], n), per_tick(p[2] - old_pos[i][2], n));
            if (!rider_frame_wide_turns) {
                // The lower fork mostly turns exactly as the upper one (and
                // an older frame's torso as the bike): the same rotations
                // give the same answer, so it is taken rather than worked
                // out again.
                int same = i == rider_fork_lower ? rider_fork_upper : i == rider_torso && version == 4 ? rider_frame : -1;
                if (same >= 0 && std::memcmp(body_rot[i], body_rot[same], sizeof(dMatrix3)) == 0 &&
                    std::memcmp(old_rot[i], old_rot[same], sizeof(dMatrix3)) == 0)
                    std::memcpy(w[i], w[same], sizeof w[i]);
                else
                    turn_velocity(old_rot[i], body_rot[i], n, w[i]);
            }
            body_set_field(r->bodies[i], fields.angular_vel, w[i][0], w[i][1], w[i][2]);
        }
    }
    for (int i = 0; i < rider_body_count; i++)
        for (int k = 0; k < 3; k++) r->placed_positions[i][k] = float(body_pos[i][k]);
}

void packed_frame_lerp(PackedRiderFrame *out, const PackedRiderFrame *fa, const PackedRiderFrame *fb, float t) {
    const uint8_t *a = fa->bytes, *b = fb->bytes;
    uint8_t *o = out->bytes;
    auto plain = [&](int at, int bytes) {
        double x = fraction_of(a + at, bytes), y = fraction_of(b + at, bytes);
        write_fraction(o + at, bytes, x + t * (y - x));
    };
    auto quat = [&](int at) {
        dQuaternion x, y;
        read_quat(a + at, x);
        read_quat(b + at, y);
        double d = x[0] * y[0] + x[1] * y[1] + x[2] * y[2] + x[3] * y[3];
        double r[4], length = 0;
        for (int i = 0; i < 4; i++) {
            double yi = d < 0 ? -y[i] : y[i];
            r[i] = x[i] + t * (yi - x[i]);
            length += r[i] * r[i];
        }
        length = std::sqrt(length);
        for (int i = 0; i < 4; i++) write_range(o + at + 2 * i, 2, length > 0 ? r[i] / length : 0, -1, 1);
    };
    auto axle = [&](int at) {
        double x = fraction_of(a + at, 1), y = fraction_of(b + at, 1);
        if (y < x - 0.125) x -= 1;
        if (y > x + 0.875) y -= 1;
        double f = x + t * (y - x);
        if (f < 0) f += 1;
        write_fraction(o + at, 1, f);
    };
    plain(frame_at_x, 3);
    plain(frame_at_y, 3);
    plain(frame_at_z, 3);
    quat(frame_at_quat);
    plain(frame_at_steer, 1);
    plain(frame_at_swingarm, 1);
    plain(frame_at_fork, 1);
    for (int k = 0; k < 3; k++) plain(frame_at_torso_offset + 2 * k, 2);
    quat(frame_at_torso_quat);
    axle(frame_at_front_axle);
    axle(frame_at_rear_axle);
    int la = a[frame_at_driving] & 15, lb = b[frame_at_driving] & 15;
    int low = int(la + t * float(lb - la));
    o[frame_at_driving] = uint8_t((a[frame_at_driving] & 0xf0) | (low & 15));
    plain(frame_at_rpm, 2);
}

void rider_frame_ring_clear(int slot) {
    if (slot < 0 || slot >= rider_slot_count) return;
    RiderFrameRing &ring = rider_frame_rings[slot];
    ring.newest = 0;
    for (int32_t &stamp : ring.ticks) stamp = -1;
}

void rider_frame_rings_clear() {
    for (int slot = 0; slot < rider_slot_count; slot++) rider_frame_ring_clear(slot);
}

// The rings start empty, not full of frames stamped tick 0.
static const bool rings_start_empty = (rider_frame_rings_clear(), true);

int rider_frame_ring_store(int slot, const PackedRiderFrame *frame, int32_t tick) {
    if (slot < 0 || slot >= rider_slot_count) return 0;
    RiderFrameRing &ring = rider_frame_rings[slot];
    int newest = ring.newest & (frame_ring_size - 1);
    if (ring.ticks[newest] == tick) return 0;
    newest = (newest + 1) & (frame_ring_size - 1);
    ring.newest = newest;
    ring.frames[newest] = *frame;
    ring.ticks[newest] = tick;
    return 1;
}

void rider_frame_at_tick(int slot, PackedRiderFrame *out, int32_t tick) {
    if (slot < 0 || slot >= rider_slot_count) {
        std::memset(out, 0, sizeof *out);
        return;
    }
    const RiderFrameRing &ring = rider_frame_rings[slot];
    int b = ring.newest & (frame_ring_size - 1);
    int steps = 0;
    while (steps < frame_ring_size && ring.ticks[b] >= tick) {
        b = (b + frame_ring_size - 1) & (frame_ring_size - 1);
        steps++;
    }
    int c = (b + 1) & (frame_ring_size - 1);
    int32_t d = ring.ticks[b], e = ring.ticks[c];
    if (steps == frame_ring_size || (d < 0 && e < 0)) {
        if (rider_slots[slot]) rider_pack_frame(rider_slots[slot], out);
        else std::memset(out, 0, sizeof *out);
        return;
    }
    // Entry c is the next newer one only when its stamp is above b's: after
    // the newest entry it is the oldest (or an empty one), and a rider silent
    // since then is shown at its newest frame rather than its oldest.
    if (d < 0) *out = ring.frames[c];
    else if (e <= d) *out = ring.frames[b];
    else if (tick >= e) *out = ring.frames[c];
    else if (tick <= d) *out = ring.frames[b];
    else packed_frame_lerp(out, &ring.frames[b], &ring.frames[c], float(double(tick - d) / double(e - d)));
}
