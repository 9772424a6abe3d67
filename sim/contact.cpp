// Tyre, shape and rider contacts.
#include "sim/contact.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/shared_state.h"
#include "sim/collision_shape.h"
#include "sim/contact_geometry.h"
#include "sim/crash.h"
#include "sim/rider_draw.h"
#include "sim/rider_limbs.h"
#include "sim/physics.h"
#include "sim/rider.h"
#include "sim/sim_math.h"
#include "world/terrain.h"

// The small helpers of the passes below run for every cell and triangle a
// wheel or sphere meets: inlined, their arguments stay in registers.
#define KS_INLINE __attribute__((always_inline)) inline

namespace {

const float pi_f = 3.14159265358979f;
// Coordinates beyond this many cells are nowhere near the field; a sphere
// wider than this many cells is a damaged shape. Both would only cost time.
const float far_cells = 1e7f;
const int span_cells_max = 64;
const float overhang_flat = 0.0009765625f;  // 2^-10

// Terrain shape-sphere rates; tyre probe values against shape spheres.
const float shape_ground_kp = 2500, shape_ground_kd = 250;
const float probe_mu = 1, probe_kp = 25000, probe_kd = 2500;
const float pair_force_max = 1000;

KS_INLINE int clampi(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

KS_INLINE Vec3f to_vec(const float v[3]) { return vec3f(v[0], v[1], v[2]); }
KS_INLINE Vec3f to_vec(const dReal *v) { return vec3f(float(v[0]), float(v[1]), float(v[2])); }
KS_INLINE void store(float out[3], Vec3f v) {
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
}

KS_INLINE bool finite3(const float v[3]) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// The two triangles of a cell, split like a checkerboard, each ordered so
// that its face normal points up, and those normals (T1 - T0) x (T2 - T0).
KS_INLINE void cell_triangles(const Vec3f q[4], int i0, int k0, Vec3f tris[2][3], Vec3f faces[2]) {
    if (((i0 + k0) & 1) == 0) {
        tris[0][0] = q[1];
        tris[0][1] = q[0];
        tris[0][2] = q[2];
        tris[1][0] = q[3];
        tris[1][1] = q[2];
        tris[1][2] = q[0];
    } else {
        tris[0][0] = q[0];
        tris[0][1] = q[1];
        tris[0][2] = q[3];
        tris[1][0] = q[2];
        tris[1][1] = q[3];
        tris[1][2] = q[1];
    }
    for (int n = 0; n < 2; n++) {
        // (T1 - T0) x (T2 - T0) from its six products: swapping T1 and T2
        // keeps every product and takes each difference the other way round,
        // which gives the swapped triangle's normal to the bit (a sign turned
        // by hand would not: +0 - +0 is +0, but -0 - +0 is -0).
        Vec3f u = tris[n][1] - tris[n][0], v = tris[n][2] - tris[n][0];
        float yz = u.y * v.z, zy = u.z * v.y, zx = u.z * v.x, xz = u.x * v.z, xy = u.x * v.y, yx = u.y * v.x;
        if (zx - xz < 0) {
            Vec3f tmp = tris[n][1];
            tris[n][1] = tris[n][2];
            tris[n][2] = tmp;
            faces[n] = vec3f(zy - yz, xz - zx, yx - xy);
        } else {
            faces[n] = vec3f(yz - zy, zx - xz, xy - yx);
        }
    }
}

// A cell's four corner heights, as read for every lookup, and the height
// span that most cells are passed over by, before its triangles are built.
struct CellCorners {
    float h[4];  // (i0, k0), (i0 + 1, k0), (i0 + 1, k0 + 1), (i0, k0 + 1)
    float top, bottom;
};

KS_INLINE void cell_corners_read(const Terrain *t, int i0, int k0, CellCorners *c) {
    const int side = t->side;
    if (i0 >= 0 && k0 >= 0 && i0 < side - 1 && k0 < side - 1) {
        const float *lo = t->heights + size_t(side) * size_t(k0) + size_t(i0);
        const float *hi = lo + side;
        c->h[0] = lo[0];
        c->h[1] = lo[1];
        c->h[2] = hi[1];
        c->h[3] = hi[0];
    } else {
        int i_lo = clampi(i0, 0, side - 1), i_hi = clampi(i0 + 1, 0, side - 1);
        int k_lo = clampi(k0, 0, side - 1), k_hi = clampi(k0 + 1, 0, side - 1);
        const float *row_lo = t->heights + size_t(side) * size_t(k_lo);
        const float *row_hi = t->heights + size_t(side) * size_t(k_hi);
        c->h[0] = row_lo[i_lo];
        c->h[1] = row_lo[i_hi];
        c->h[2] = row_hi[i_hi];
        c->h[3] = row_hi[i_lo];
    }
    float ab = c->h[0] > c->h[1] ? c->h[0] : c->h[1], cd = c->h[2] > c->h[3] ? c->h[2] : c->h[3];
    c->top = ab > cd ? ab : cd;
    ab = c->h[0] < c->h[1] ? c->h[0] : c->h[1], cd = c->h[2] < c->h[3] ? c->h[2] : c->h[3];
    c->bottom = ab < cd ? ab : cd;
}

// A terrain cell as the contact passes use it: its two triangles turned
// face up, their face normals and lengths. It is built from the corner
// heights just read, where it is needed, and kept by nobody: a height
// changed by any means (the editor's brushes, roost erosion, a test writing
// the array) is seen at once. (A table of built cells was kept once; after
// the world step its entries were no longer in the processor's caches, and
// fetching one cost more than building it again.)
struct TerrainCell {
    Vec3f tri[2][3];
    Vec3f face[2];  // (T1 - T0) x (T2 - T0)
    float face_length[2];
};

KS_INLINE void terrain_cell(const Terrain *t, int i0, int k0, const CellCorners &corners,
                                                        TerrainCell *c) {
    const float x0 = float(i0) * t->cell_size, x1 = float(i0 + 1) * t->cell_size;
    const float z0 = float(k0) * t->cell_size, z1 = float(k0 + 1) * t->cell_size;
    const Vec3f q[4] = {vec3f(x0, corners.h[0], z0), vec3f(x1, corners.h[1], z0), vec3f(x1, corners.h[2], z1),
                        vec3f(x0, corners.h[3], z1)};
    cell_triangles(q, i0, k0, c->tri, c->face);
    for (int n = 0; n < 2; n++) c->face_length[n] = vec3f_length(c->face[n]);
}

// Whether every point of the cell's triangles lies at least `limit` from p,
// seen from a point not over the cell: they lie in the box of its footprint
// and its corner heights. (Over the cell a point can be under a triangle,
// which pushes out however far away it is.)
KS_INLINE bool cell_beyond(const Terrain *t, const CellCorners &cell, int i, int k, Vec3f p,
                                                       float limit) {
    float x_lo = float(i) * t->cell_size, x_hi = float(i + 1) * t->cell_size;
    float z_lo = float(k) * t->cell_size, z_hi = float(k + 1) * t->cell_size;
    float dx = p.x < x_lo ? x_lo - p.x : p.x > x_hi ? p.x - x_hi : 0;
    float dz = p.z < z_lo ? z_lo - p.z : p.z > z_hi ? p.z - z_hi : 0;
    if (dx == 0 && dz == 0) return false;
    float dy = p.y > cell.top ? p.y - cell.top : p.y < cell.bottom ? cell.bottom - p.y : 0;
    return dx * dx + dy * dy + dz * dz >= limit * limit;
}

KS_INLINE bool terrain_usable(const Terrain *t) { return t && t->heights && t->side > 1 && t->cell_size > 0; }

// floor and ceil of a value well inside the int range, without the library
// calls: the conversion truncates toward zero.
KS_INLINE int floor_int(float v) {
    int i = int(v);
    return float(i) > v ? i - 1 : i;
}
KS_INLINE int ceil_int(float v) {
    int i = int(v);
    return float(i) < v ? i + 1 : i;
}

// The cell range under [c - reach, c + reach] along one axis; false when it
// is empty or absurd.
KS_INLINE bool cell_range(float c, float reach, float cell, int *lo, int *hi) {
    float a = (c - reach) / cell, b = (c + reach) / cell;
    if (!(std::fabs(a) < far_cells) || !(std::fabs(b) < far_cells)) return false;
    *lo = floor_int(a);
    *hi = ceil_int(b) - 1;
    if (*hi - *lo >= span_cells_max) {
        int mid = int(std::floor(c / cell));
        *lo = mid - span_cells_max / 2;
        *hi = mid + span_cells_max / 2 - 1;
    }
    return *hi >= *lo;
}

Vec3f body_point_velocity(dBodyID body, Vec3f p) {
    if (!body) return vec3f(0, 0, 0);
    dVector3 v;
    dBodyGetPointVel(body, p.x, p.y, p.z, v);
    return to_vec(v);
}

void contact_fill(PhysicsContact *c, int mode, Vec3f pos, Vec3f normal, float depth, float mu, float kp, float kd) {
    *c = PhysicsContact{};
    c->mode = mode;
    c->pos[0] = pos.x, c->pos[1] = pos.y, c->pos[2] = pos.z;
    c->normal[0] = normal.x, c->normal[1] = normal.y, c->normal[2] = normal.z;
    c->depth = depth;
    c->mu = mu;
    c->kp = kp;
    c->kd = kd;
}

}  // namespace

void body_pose(dBodyID body, float position[3], float rotation[9]) {
    const dReal *p = dBodyGetPosition(body);
    const dReal *r = dBodyGetRotation(body);
    for (int i = 0; i < 3; i++) position[i] = float(p[i]);
    for (int row = 0; row < 3; row++)
        for (int col = 0; col < 3; col++) rotation[row * 3 + col] = float(r[row * 4 + col]);
}

int terrain_tile_at(const Terrain *t, float x, float z) {
    int n = 1 << t->depth;
    float fx = x / (2 * t->cell_size), fz = z / (2 * t->cell_size);
    int ix = int(sim_clamp(fx, 0, float(n - 1)));
    int iz = int(sim_clamp(fz, 0, float(n - 1)));
    return t->tilemap ? t->tilemap[size_t(iz) * size_t(n) + size_t(ix)] : 0;
}

// A curve of up to 8 points ended by a speed of 0: the first point whose
// speed (squared, for friction) passes the query.
static int curve_point(const float *speed, float query, bool squared, float *t) {
    int i = 0;
    while (i < tile_curve_points) {
        float s = speed[i];
        if (s == 0) break;
        float key = squared ? s * s : s;
        if (key > query) break;
        i++;
    }
    *t = 0;
    if (i > 0 && i < tile_curve_points && speed[i] != 0) {
        float a = squared ? speed[i - 1] * speed[i - 1] : speed[i - 1];
        float b = squared ? speed[i] * speed[i] : speed[i];
        *t = b > a ? sim_clamp((query - a) / (b - a), 0, 1) : 0;
    }
    return i;
}

float tile_friction_at(const Terrain *t, int tile, float s2) {
    const float *speed = t->friction_speed[tile];
    const float *value = t->friction_coefficient[tile];
    float f;
    int i = curve_point(speed, s2, true, &f);
    if (i == 0) return value[0];
    if (i < tile_curve_points && speed[i] != 0) return value[i - 1] + (value[i] - value[i - 1]) * f;
    return value[i - 1];
}

void tile_rolling_at(const Terrain *t, int tile, float s, float *f0, float *f1) {
    const float *speed = t->rolling_speed[tile];
    const float(*value)[2] = t->rolling_coefficient[tile];
    float f;
    int i = curve_point(speed, s, false, &f);
    if (i == 0) {
        *f0 = value[0][0];
        *f1 = value[0][1];
    } else if (i < tile_curve_points && speed[i] != 0) {
        *f0 = value[i - 1][0] + (value[i][0] - value[i - 1][0]) * f;
        *f1 = value[i - 1][1] + (value[i][1] - value[i - 1][1]) * f;
    } else {
        *f0 = value[i - 1][0];
        *f1 = value[i - 1][1];
    }
}

void tyre_contact_rates(float depth, float tube_radius, float *kp, float *kd) {
    float c = tube_radius > 0 ? depth / tube_radius : 1;
    c = sim_clamp(c, 0, 1);
    float k = c * c * c;
    *kp = 24000 * k + 1000;
    *kd = 2300 * k + 200;
}

int sphere_terrain_contact(const Terrain *t, const float centre[3], float radius, float point[3], float normal[3],
                           float *depth) {
    *depth = 0;
    if (!terrain_usable(t) || !finite3(centre) || !(radius > 0) || !std::isfinite(radius)) return 0;
    int x0, x1, z0, z1;
    if (!cell_range(centre[0], radius, t->cell_size, &x0, &x1) || !cell_range(centre[2], radius, t->cell_size, &z0, &z1))
        return 0;
    Vec3f c = to_vec(centre);
    // A little beyond the radius, so that rounding never drops a touching cell.
    const float clear_limit = radius * 1.001f + 1e-3f;
    float best = 0;
    Vec3f best_p{}, best_n{};
    for (int k = z0; k <= z1; k++) {
        for (int i = x0; i <= x1; i++) {
            // A sphere wholly above the cell, or beside it and clear of it,
            // touches neither of its triangles.
            CellCorners corners;
            cell_corners_read(t, i, k, &corners);
            if (c.y - radius >= corners.top || cell_beyond(t, corners, i, k, c, clear_limit)) continue;
            TerrainCell cell;
            terrain_cell(t, i, k, corners, &cell);
            for (int m = 0; m < 2; m++) {
                Vec3f p, n;
                float d = sphere_triangle_contact_faced(&p, &n, c, radius, cell.tri[m], cell.face[m],
                                                        cell.face_length[m]);
                if (d > best) {
                    best = d;
                    best_p = p;
                    best_n = n;
                }
            }
        }
    }
    if (!(best > 0)) return 0;
    // Under an overhang the normal points down: push sideways, or up.
    if (best_n.y < 0) {
        float horizontal = best_n.x * best_n.x + best_n.z * best_n.z;
        best_n = horizontal >= overhang_flat ? vec3f(best_n.x, 0, best_n.z) : vec3f(0, 1, 0);
        best_n = best_n * (1.0f / vec3f_length(best_n));
    }
    store(point, best_p);
    store(normal, best_n);
    *depth = best;
    return 1;
}

// How far from the wheel's disk a triangle point must come to give a depth
// beyond best: the tube radius less best, no less than 0.
static inline float tyre_gap(float tube, float best) { return tube - (best < tube ? (best > 0 ? best : 0) : tube); }
// The distance from the wheel centre within which such a point lies, a
// little beyond, so that rounding never drops a touching triangle.
static inline float tyre_reach_limit(float big_r, float tube, float best) {
    return (big_r + tyre_gap(tube, best)) * 1.001f + 1e-3f;
}

// Whether a triangle can give the tyre a depth beyond `best` (0 or more).
// Any depth d of a triangle that o lies above comes from a point of it
// closer than r - d to the wheel's disk (the centre circle and what it
// encloses; r the tube radius): so beating best needs a point within
// big_r + r - best of o, and one within r - best of the wheel's plane (best
// taken no larger than r: only a centre circle that crosses the triangle
// goes deeper, and that needs a point in the plane within big_r of o). A
// wheel centre on or under the plane is always tried (a sunk wheel is
// pushed out from under a face however deep it is). Skipping the rest saves
// the costly edge search for the many triangles of a cell that the tyre
// does not reach, or not as deep as the deepest so far.
// n is the face normal (T1 - T0) x (T2 - T0), nl its length; al the
// length of axle, the same for every triangle of a wheel. The tests that
// need no division or root come first.
static KS_INLINE bool tyre_may_touch(Vec3f o, Vec3f axle, float al, float big_r, float tube, float best,
                                     const Vec3f tri[3], Vec3f n, float nl) {
    if (!(nl > 0)) return true;
    float h = vec3f_dot(o - tri[0], n) / nl;
    if (!(h > 0)) return true;
    float gap = tyre_gap(tube, best);
    float limit = tyre_reach_limit(big_r, tube, best);
    if (h >= limit) return false;
    if (al > 0) {
        // A triangle wholly to one side of the slab about the wheel's plane.
        float side = (gap * 1.001f + 1e-3f) * al;
        float s0 = vec3f_dot(tri[0] - o, axle), s1 = vec3f_dot(tri[1] - o, axle), s2 = vec3f_dot(tri[2] - o, axle);
        if ((s0 > side && s1 > side && s2 > side) || (s0 < -side && s1 < -side && s2 < -side)) return false;
        // With the whole centre circle above the plane, at least `low` above
        // it, no part of the triangle is deeper than tube - low: such a
        // triangle cannot beat the deepest found so far.
        float c = vec3f_dot(n, axle) / (nl * al);
        float low = h - big_r * sqrt_f(c * c < 1 ? 1 - c * c : 0);
        if (low > 0 && tube - low <= best - 1e-4f) return false;
    }
    // The triangle's nearest point, wherever o lies over its plane: the
    // limit's margin covers the rounding of either way of finding it.
    return vec3f_length_sq(o - triangle_closest_point(tri, o)) < limit * limit;
}

// The full answer of one triangle, the one under the tyre's lowest point
// when the ground is level, and the floor it puts under the scan's depths.
struct TyreFloor {
    bool found;
    int i, k, m;
    TerrainCell cell;  // the cell i, k, built once for the floor and the scan
    float depth;
    Vec3f point, normal;
    float floor;  // 0 without a positive depth
};

static TyreFloor tyre_floor(const Terrain *t, Vec3f o, Vec3f a, const WheelState *wheel, int x0, int x1, int z0,
                            int z1) {
    // Only found and floor are read of a floor not found; clearing the
    // whole record (its cell is most of it) cost more than the rest here.
    TyreFloor f;
    f.found = false;
    f.floor = 0;
    // The wheel plane's downward direction: (up x a) x a, turned down.
    const Vec3f up = vec3f(0, 1, 0);
    Vec3f down = vec3f_cross(vec3f_cross(up, a), a);
    if (down.y > 0) down = -down;
    float dl = vec3f_length(down);
    if (!(dl > 1e-6f * vec3f_length_sq(a))) return f;  // the wheel lies flat
    Vec3f low = o + down * (wheel->radius / dl);
    float u = low.x / t->cell_size, v = low.z / t->cell_size;
    if (!(std::fabs(u) < far_cells) || !(std::fabs(v) < far_cells)) return f;
    int i = floor_int(u), k = floor_int(v);
    if (i < x0 || i > x1 || k < z0 || k > z1) return f;
    CellCorners corners;
    cell_corners_read(t, i, k, &corners);
    if (o.y - (wheel->radius + wheel->tube_radius) >= corners.top) return f;
    TerrainCell &cell = f.cell;
    terrain_cell(t, i, k, corners, &cell);
    // The checkerboard's first triangle holds s + fv <= 1.
    float fu = u - float(i), fv = v - float(k);
    float s = ((i + k) & 1) ? fu : 1 - fu;
    int m = s + fv <= 1 ? 0 : 1;
    // Only a depth beyond 0 makes a floor, and only that is measured
    // exactly: a wheel in the air costs no edge search here.
    f.found = true;
    f.i = i;
    f.k = k;
    f.m = m;
    f.depth = torus_triangle_contact_faced(&f.point, &f.normal, o, a, wheel->radius, wheel->tube_radius, cell.tri[m],
                                           cell.face[m], cell.face_length[m], 0);
    f.floor = f.depth > 0 ? next_below_positive(f.depth) : 0;
    if (!(f.floor > 0)) f.floor = 0;  // NaN too
    return f;
}

// The cells lo..hi along one world axis, narrowed to those the tyre reaches
// along it: s is the cosine of that axis with the axle, centre the wheel
// centre's coordinate along it.
static KS_INLINE void tyre_cells_narrow(const Terrain *t, const WheelState *wheel, float reach, float s, float centre,
                                        int *lo, int *hi) {
    float spread = 1 - s * s;
    float half = (wheel->radius * sqrt_f(spread > 0 ? spread : 0) + wheel->tube_radius) * 1.001f + 0.01f;
    int near_lo, near_hi;
    if (!(half < reach) || !cell_range(centre, half, t->cell_size, &near_lo, &near_hi)) return;
    if (near_lo > *lo) *lo = near_lo;
    if (near_hi < *hi) *hi = near_hi;
}

// The tyre search for a wheel centred at o with the axle a (its world
// direction, not necessarily unit).
static int tyre_search(const Terrain *t, const WheelState *wheel, Vec3f o, Vec3f a, float point[3], float normal[3],
                       float *depth) {
    float reach = wheel->radius + wheel->tube_radius;
    if (!std::isfinite(o.x) || !std::isfinite(o.y) || !std::isfinite(o.z) || !(reach > 0)) return 0;
    int x0, x1, z0, z1;
    if (!cell_range(o.x, reach, t->cell_size, &x0, &x1) || !cell_range(o.z, reach, t->cell_size, &z0, &z1)) return 0;
    const float al = vec3f_length(a);
    // Every depth beyond 0 comes from a triangle point within the tube
    // radius of the wheel's disk, and the disk reaches big_r sqrt(1 - s^2)
    // along a world axis whose cosine with the axle is s: a bike heading
    // along z has its wheels one tube wide along x. The cells beyond that
    // (with room for rounding) give nothing, and are not scanned.
    if (al > 0 && std::isfinite(al) && wheel->radius > 0 && wheel->tube_radius >= 0) {
        tyre_cells_narrow(t, wheel, reach, a.x / al, o.x, &x0, &x1);
        tyre_cells_narrow(t, wheel, reach, a.z / al, o.z, &z0, &z1);
    }
    // The answer is the first triangle, in scan order, of the greatest depth.
    // The triangle under the tyre's lowest point is most often it: measured
    // first, its depth is a floor that lets the scan pass over every
    // triangle that cannot reach it (just under it, so that a triangle of
    // equal depth earlier in the scan is still measured and still wins).
    // Its own answer is taken again when the scan reaches it, being the one
    // a measurement there would give. Cells beside the tyre and wholly out
    // of reach of a depth beyond the deepest so far are passed over by their
    // corner heights alone.
    TyreFloor floor_at = tyre_floor(t, o, a, wheel, x0, x1, z0, z1);
    float best = 0;
    Vec3f best_p{}, best_n{};
    for (int k = z0; k <= z1; k++) {
        for (int i = x0; i <= x1; i++) {
            CellCorners corners;
            cell_corners_read(t, i, k, &corners);
            if (o.y - reach >= corners.top) continue;
            float beyond = best > floor_at.floor ? best : floor_at.floor;
            if (cell_beyond(t, corners, i, k, o, tyre_reach_limit(wheel->radius, wheel->tube_radius, beyond)))
                continue;
            TerrainCell built;
            const bool floor_cell = floor_at.found && i == floor_at.i && k == floor_at.k;
            if (!floor_cell) terrain_cell(t, i, k, corners, &built);
            const TerrainCell &cell = floor_cell ? floor_at.cell : built;
            for (int m = 0; m < 2; m++) {
                const Vec3f *tri = cell.tri[m];
                Vec3f n = cell.face[m];
                float nl = cell.face_length[m];
                beyond = best > floor_at.floor ? best : floor_at.floor;
                if (!tyre_may_touch(o, a, al, wheel->radius, wheel->tube_radius, beyond, tri, n, nl)) continue;
                Vec3f p, nn;
                float d;
                if (floor_at.found && i == floor_at.i && k == floor_at.k && m == floor_at.m &&
                    floor_at.depth > beyond) {
                    d = floor_at.depth;
                    p = floor_at.point;
                    nn = floor_at.normal;
                } else {
                    d = torus_triangle_contact_faced(&p, &nn, o, a, wheel->radius, wheel->tube_radius, tri, n, nl,
                                                     beyond);
                }
                if (d > best) {
                    best = d;
                    best_p = p;
                    best_n = nn;
                }
            }
        }
    }
    if (!(best > 0) || !std::isfinite(best)) return 0;
    store(point, best_p);
    store(normal, best_n);
    *depth = best;
    return 1;
}

int wheel_terrain_contact(const Terrain *t, const WheelState *wheel, float point[3], float normal[3], float *depth) {
    *depth = 0;
    if (!terrain_usable(t) || !wheel->body) return 0;
    Vec3f o = to_vec(dBodyGetPosition(wheel->body));
    dVector3 tip;
    dBodyGetRelPointPos(wheel->body, wheel->axle[0], wheel->axle[1], wheel->axle[2], tip);
    return tyre_search(t, wheel, o, to_vec(tip) - o, point, normal, depth);
}

int wheel_terrain_contact_joint(const Terrain *t, WheelState *wheel, float grip) {
    float point[3], normal[3], depth;
    if (!wheel_terrain_contact(t, wheel, point, normal, &depth)) {
        wheel->depth = 0;
        return 0;
    }
    Vec3f pv = body_point_velocity(wheel->body, to_vec(point));
    store(wheel->contact_velocity, pv);
    for (int i = 0; i < 3; i++) {
        wheel->contact_point[i] = point[i];
        wheel->contact_normal[i] = normal[i];
    }
    wheel->depth = depth;

    int tile = terrain_tile_at(t, point[0], point[2]);
    float mu = tile_friction_at(t, tile, vec3f_length_sq(pv)) * grip;
    float kp, kd;
    tyre_contact_rates(depth, wheel->tube_radius, &kp, &kd);

    // Friction direction 1 across the sliding direction; for a tyre that
    // barely slides, along the tyre.
    Vec3f n = to_vec(normal);
    Vec3f dir = vec3f_cross(n, pv);
    if (vec3f_length_sq(dir) < overhang_flat) {
        dVector3 axle;
        dBodyVectorToWorld(wheel->body, wheel->axle[0], wheel->axle[1], wheel->axle[2], axle);
        dir = vec3f_cross(n, to_vec(axle));
    }
    PhysicsContact c;
    int mode = physics_contact_friction;
    float dl2 = vec3f_length_sq(dir);
    if (dl2 > 0 && std::isfinite(dl2)) {
        mode = physics_contact_friction_dir;
        dir = dir * (1.0f / sqrt_f(dl2));
    } else {
        dir = vec3f(0, 0, 0);
    }
    contact_fill(&c, mode, to_vec(point), n, depth, mu, kp, kd);
    c.fdir1[0] = dir.x, c.fdir1[1] = dir.y, c.fdir1[2] = dir.z;
    physics_contact_create(&c, wheel->body, nullptr, &wheel->feedback);

    // Rolling resistance against the tyre's motion along the ground.
    Vec3f v = to_vec(dBodyGetLinearVel(wheel->body));
    Vec3f vt = v - n * vec3f_dot(v, n);
    float s = vec3f_length(vt);
    float f0, f1;
    tile_rolling_at(t, tile, s, &f0, &f1);
    float compression = sim_clamp(wheel->tube_radius > 0 ? depth / wheel->tube_radius : 1, 0, 1);
    float force = f0 + (f1 - f0) * compression;
    Vec3f u = s > 1 ? vt * (1.0f / s) : vt;
    // A resistance never pushes, and at most stops the wheel's motion along
    // the ground within the tick: a larger one (a tile force of thousands of
    // pounds) would throw the wheel back and forth harder every tick until
    // the physics aborted.
    if (!(force > 0)) force = 0;
    float push = force * vec3f_length(u);
    float stop = float(physics_body_get_mass(wheel->body)) * s / float(sim_tick_seconds);
    if (push > stop) force *= stop / push;
    if (std::isfinite(force) && std::isfinite(u.x) && std::isfinite(u.y) && std::isfinite(u.z))
        dBodyAddForce(wheel->body, -force * u.x, -force * u.y, -force * u.z);
    return 1;
}

// The highest corner of every cell under a shape's bounding sphere at this
// position (a little larger, for the rounding of the spheres' world
// centres), NaN when a corner is; false when there is no such range. The
// corners are read whole rows at a time, compared without a branch; the
// clamps are only needed at the field's edge.
static bool shape_ground_top(const CollisionShape *shape, const float position[3], const Terrain *t, float *reach,
                             float *top) {
    if (shape->count < 1 || !terrain_usable(t) || !finite3(position)) return false;
    *reach = shape->radius * 1.001f + 1e-3f;
    if (!(*reach > 0) || !(2 * *reach < float(span_cells_max - 2) * t->cell_size)) return false;
    int x0, x1, z0, z1;
    if (!cell_range(position[0], *reach, t->cell_size, &x0, &x1) ||
        !cell_range(position[2], *reach, t->cell_size, &z0, &z1))
        return false;
    const int side = t->side;
    const bool inside = x0 >= 0 && z0 >= 0 && x1 + 1 < side && z1 + 1 < side;
    float high = -FLT_MAX;
    bool nan = false;
    for (int k = z0; k <= z1 + 1; k++) {
        const float *row = t->heights + size_t(side) * size_t(inside ? k : clampi(k, 0, side - 1));
        for (int i = x0; i <= x1 + 1; i++) {
            float h = row[inside ? i : clampi(i, 0, side - 1)];
            high = h > high ? h : high;
            nan |= h != h;
        }
    }
    *top = nan ? NAN : high;
    return true;
}

// The placed spheres of a shape against the terrain. A sphere whose lowest
// point lies on or above top, the highest corner under the shape's bounding
// sphere, passes over all of its cells (they lie under that sphere) and is
// not looked at (NaN lets every sphere through).
static int shape_spheres_on_terrain(CollisionShape *shape, dBodyID body, const Terrain *t, float top) {
    int touched = 0;
    for (int i = 0; i < shape->count; i++) {
        const CollisionSphere &s = shape->spheres[i];
        if (s.centre[1] - s.radius >= top) continue;
        float point[3], normal[3], depth;
        if (!sphere_terrain_contact(t, s.centre, s.radius, point, normal, &depth)) continue;
        touched = 1;
        if (!body) continue;
        PhysicsContact c;
        contact_fill(&c, physics_contact_friction, to_vec(point), to_vec(normal), depth, s.mu, shape_ground_kp,
                     shape_ground_kd);
        physics_contact_create(&c, body, nullptr, nullptr);
    }
    return touched;
}

// A shape against the terrain, placed by place() (false when it cannot be).
// A shape clear of the ground (as the frame, the bars and the torso of a
// bike on its wheels are) is told from its position alone, before it is
// placed. One whose bounding sphere dips below that ground may still hold
// some or all of its spheres above it (a frame on a slope): those are told
// from their placed heights before they look at a cell.
template <typename Place>
static KS_INLINE int shape_terrain_pass(CollisionShape *shape, dBodyID body, const float position[3],
                                        const Terrain *t, Place place) {
    float reach, top;
    bool ranged = shape_ground_top(shape, position, t, &reach, &top);
    if (ranged && position[1] - reach >= top) return 0;
    if (!place()) return 0;
    return shape_spheres_on_terrain(shape, body, t, ranged ? top : INFINITY);
}

int shape_terrain_contact(CollisionShape *shape, dBodyID body, const float position[3], const float rotation[9],
                          const Terrain *t) {
    if (!shape) return 0;
    return shape_terrain_pass(shape, body, position, t, [&] { return shape_place(shape, position, rotation) != 0; });
}

// A rider part's shape against the terrain at its body's pose. A part clear
// of the ground has its rotation not read and its spheres not placed (every
// other pass places them before use). rotation receives the part's rotation
// whenever it touched.
static int part_terrain_contact(CollisionShape *shape, dBodyID body, const Terrain *t, float rotation[9]) {
    if (!shape || !body) return 0;
    const dReal *at = dBodyGetPosition(body);
    float position[3] = {float(at[0]), float(at[1]), float(at[2])};
    return shape_terrain_pass(shape, body, position, t, [&] {
        body_pose(body, position, rotation);
        return shape_place(shape, position, rotation) != 0;
    });
}

int sphere_pair_contact(const CollisionSphere *a, dBodyID body_a, const CollisionSphere *b, dBodyID body_b,
                        int force_mode, ContactRecord *record) {
    Vec3f ca = to_vec(a->centre), cb = to_vec(b->centre);
    Vec3f ab = cb - ca;
    float reach = a->radius + b->radius;
    float d2 = vec3f_length_sq(ab);
    if (!(d2 < reach * reach)) return 0;
    if (!body_a && !body_b) return 1;
    float d = sqrt_f(d2);
    float depth = reach - d;
    // Two centres in one place give no direction: push B up.
    Vec3f n = d > 1e-6f ? ab * (1.0f / d) : vec3f(0, 1, 0);
    Vec3f point = ca + n * (a->radius - depth / 2);
    if (record) {
        *record = ContactRecord{};
        store(record->point, point);
        store(record->velocity, body_point_velocity(body_a, point));
        store(record->normal, n);
        record->depth = depth;
    }
    float kp = a->kp < b->kp ? a->kp : b->kp;
    float kd = a->kd < b->kd ? a->kd : b->kd;
    float mu = a->mu < b->mu ? a->mu : b->mu;
    if (!force_mode) {
        PhysicsContact c;
        contact_fill(&c, physics_contact_friction, point, n, depth, mu, kp, kd);
        physics_contact_create(&c, body_b, body_a, nullptr);
        return 1;
    }
    Vec3f va = body_point_velocity(body_a, point), vb = body_point_velocity(body_b, point);
    float w = sim_clamp(depth * kp + vec3f_dot(va - vb, n) * kd, -pair_force_max, pair_force_max);
    if (body_b && dBodyIsEnabled(body_b)) dBodyAddForceAtPos(body_b, w * n.x, w * n.y, w * n.z, point.x, point.y, point.z);
    if (body_a && dBodyIsEnabled(body_a))
        dBodyAddForceAtPos(body_a, -w * n.x, -w * n.y, -w * n.z, point.x, point.y, point.z);
    return 1;
}

int shape_pair_contact(CollisionShape *a, dBodyID body_a, const float pa[3], const float ra[9], CollisionShape *b,
                       dBodyID body_b, const float pb[3], const float rb[9], int force_mode) {
    if (!a || !b) return 0;
    Vec3f gap = to_vec(pb) - to_vec(pa);
    float reach = a->radius + b->radius;
    if (!(vec3f_length_sq(gap) < reach * reach)) return 0;
    if (!shape_place(a, pa, ra) || !shape_place(b, pb, rb)) return 0;
    int any = 0;
    for (int i = 0; i < a->count; i++)
        for (int j = 0; j < b->count; j++)
            any |= sphere_pair_contact(&a->spheres[i], body_a, &b->spheres[j], body_b, force_mode, nullptr);
    return any;
}

// wheel_shape_contact with the wheel body's position w already read.
static int wheel_shape_contact_at(CollisionShape *shape, dBodyID shape_body, const float position[3],
                                  const float rotation[9], WheelState *wheel, Vec3f w, int force_mode) {
    float reach = wheel->tube_radius + wheel->radius + shape->radius;
    if (!(vec3f_length_sq(w - to_vec(position)) < reach * reach)) return 0;
    if (!shape_place(shape, position, rotation)) return 0;
    dVector3 axle_w;
    dBodyVectorToWorld(wheel->body, wheel->axle[0], wheel->axle[1], wheel->axle[2], axle_w);
    Vec3f axle = to_vec(axle_w);
    float aa = vec3f_length_sq(axle);
    CollisionSphere probe{{0, 0, 0}, wheel->tube_radius, probe_mu, probe_kp, probe_kd};
    const float big_r = wheel->radius;
    bool found = false;
    ContactRecord deepest{};
    for (int i = 0; i < shape->count; i++) {
        const CollisionSphere &s = shape->spheres[i];
        auto off_axle = [&](Vec3f v) { return aa > 0 ? v - axle * (vec3f_dot(v, axle) / aa) : v; };
        Vec3f r = off_axle(to_vec(s.centre) - w);
        if (vec3f_length_sq(r) < 1e-6f * big_r) {
            const Vec3f trials[7] = {{big_r, 0, 0}, {0, big_r, 0}, {big_r, big_r, 0}, {0, 0, big_r},
                                     {big_r, 0, big_r}, {0, big_r, big_r}, {big_r, big_r, big_r}};
            for (const Vec3f &t : trials) {
                r = off_axle(t);
                if (!(vec3f_length_sq(r) < 1e-6f * big_r)) break;
            }
        }
        float rl = vec3f_length(r);
        Vec3f c = rl > 0 ? w + r * (big_r / rl) : w;
        store(probe.centre, c);
        ContactRecord rec;
        if (sphere_pair_contact(&probe, wheel->body, &s, shape_body, force_mode, &rec)) {
            if (!found || rec.depth > deepest.depth) deepest = rec;
            found = true;
        }
    }
    if (found && wheel->depth == 0) {
        for (int k = 0; k < 3; k++) {
            wheel->contact_point[k] = deepest.point[k];
            wheel->contact_velocity[k] = deepest.velocity[k];
            wheel->contact_normal[k] = deepest.normal[k];
        }
        wheel->depth = deepest.depth;
        wheel->feedback = dJointFeedback{};
    }
    return found ? 1 : 0;
}

int wheel_shape_contact(CollisionShape *shape, dBodyID shape_body, const float position[3], const float rotation[9],
                        WheelState *wheel, int force_mode) {
    if (!shape || !wheel->body) return 0;
    return wheel_shape_contact_at(shape, shape_body, position, rotation, wheel, to_vec(dBodyGetPosition(wheel->body)),
                                  force_mode);
}

// A rider part shape at pp against the object, the part first.
static int part_against_at(CollisionShape *part, dBodyID part_body, const float pp[3], CollisionShape *shape,
                           dBodyID shape_body, const float position[3], const float rotation[9], int force_mode) {
    // The pair's bounding test needs only the part's position: most parts
    // of two nearby bikes fail it, and their rotations are never read.
    float reach = part->radius + shape->radius;
    if (!(vec3f_length_sq(to_vec(position) - to_vec(pp)) < reach * reach)) return 0;
    float at[3] = {pp[0], pp[1], pp[2]}, pr[9];
    body_pose(part_body, at, pr);
    return shape_pair_contact(part, part_body, at, pr, shape, shape_body, position, rotation, force_mode);
}

// Where a rider's bodies stand, each read from the physics once for all the
// tests of a pass that does not move them: a bike met by several parts of
// another is tested part against part dozens of times.
struct RiderPositions {
    Vec3f wheel[2];       // front, rear
    float part[5][3];     // frame, upper fork, lower fork, swingarm, torso
};

static void rider_positions_read(const Rider *r, RiderPositions *out) {
    const WheelState *wheels[2] = {&r->front_wheel, &r->rear_wheel};
    for (int i = 0; i < 2; i++)
        out->wheel[i] = wheels[i]->body ? to_vec(dBodyGetPosition(wheels[i]->body)) : vec3f(0, 0, 0);
    const dBodyID bodies[5] = {r->frame_body, r->fork_upper_body, r->fork_lower_body, r->swingarm_body, r->torso_body};
    for (int i = 0; i < 5; i++) {
        const dReal *at = bodies[i] ? dBodyGetPosition(bodies[i]) : nullptr;
        for (int c = 0; c < 3; c++) out->part[i][c] = at ? float(at[c]) : 0;
    }
}

static int rider_collide_object_at(Rider *rider, const RiderPositions &at, CollisionShape *shape,
                                   dBodyID shape_body, const float position[3], const float rotation[9],
                                   int force_mode, int skip_front_end) {
    if (!shape) return 0;
    int mask = 0;
    if (!skip_front_end && rider->front_wheel.body &&
        wheel_shape_contact_at(shape, shape_body, position, rotation, &rider->front_wheel, at.wheel[0], force_mode))
        mask |= rider_part_front_wheel;
    if (rider->rear_wheel.body &&
        wheel_shape_contact_at(shape, shape_body, position, rotation, &rider->rear_wheel, at.wheel[1], force_mode))
        mask |= rider_part_rear_wheel;
    struct Part {
        CollisionShape *shape;
        dBodyID body;
        bool front_end;
        int bit;
    };
    const Part parts[5] = {{rider->frame_shape, rider->frame_body, false, rider_part_frame},
                           {rider->fork_upper_shape, rider->fork_upper_body, true, rider_part_fork_upper},
                           {rider->fork_lower_shape, rider->fork_lower_body, true, rider_part_fork_lower},
                           {rider->swingarm_shape, rider->swingarm_body, false, rider_part_swingarm},
                           {rider->rider_shape, rider->torso_body, false, rider_part_torso}};
    for (int i = 0; i < 5; i++) {
        const Part &p = parts[i];
        if (!p.shape || !p.body || (p.front_end && skip_front_end)) continue;
        if (part_against_at(p.shape, p.body, at.part[i], shape, shape_body, position, rotation, force_mode))
            mask |= p.bit;
    }
    return mask;
}

int rider_collide_object(Rider *rider, CollisionShape *shape, dBodyID shape_body, const float position[3],
                         const float rotation[9], int force_mode, int skip_front_end) {
    if (!shape) return 0;
    RiderPositions at;
    rider_positions_read(rider, &at);
    return rider_collide_object_at(rider, at, shape, shape_body, position, rotation, force_mode, skip_front_end);
}

int rider_hit_object(Rider *rider, CollisionShape *shape, dBodyID shape_body, const float position[3],
                     const float rotation[9]) {
    int mask = rider_collide_object(rider, shape, shape_body, position, rotation, 0, 0);
    if ((mask & rider_part_torso) && rider->crash_timer == 0) {
        Vec3f v = to_vec(dBodyGetLinearVel(rider->torso_body));
        if (shape_body) v = v - to_vec(dBodyGetLinearVel(shape_body));
        if (vec3f_length_sq(v) > 400 && rider->crash_timer < 1 && rider->contact_timer >= 0) rider_throw_off(rider);
    }
    return mask;
}

static void raise_contact_timer(Rider *r, float to) {
    if (rider_frame_speed_sq(r) >= 25 && r->contact_timer < to) r->contact_timer = to;
}

// How far from the frame body any contact of the rider can reach: its part
// shapes as objects, and its tyres as probes. Two riders farther apart than
// the sum of their reaches have no pair of parts within the bounding tests.
RiderReach rider_contact_reach(const Rider *r) {
    RiderReach out{};
    if (!r->frame_body) {
        out.radius = NAN;
        return out;
    }
    Vec3f f = to_vec(dBodyGetPosition(r->frame_body));
    // The farthest part plus the largest radius: one root instead of nine.
    float far2 = 0, radius_max = 0;
    auto take = [&](dBodyID body, float radius) {
        if (!body) return;
        float d2 = vec3f_length_sq(to_vec(dBodyGetPosition(body)) - f);
        // A NaN reach is never ruled out.
        if (!(d2 <= far2)) far2 = d2;
        if (!(radius <= radius_max)) radius_max = radius;
    };
    const CollisionShape *shapes[] = {r->front_wheel_shape, r->rear_wheel_shape, r->frame_shape, r->fork_upper_shape,
                                      r->fork_lower_shape, r->swingarm_shape, r->rider_shape};
    const dBodyID bodies[] = {r->front_wheel_body, r->rear_wheel_body, r->frame_body, r->fork_upper_body,
                              r->fork_lower_body, r->swingarm_body, r->torso_body};
    for (int i = 0; i < 7; i++)
        if (shapes[i]) take(bodies[i], shapes[i]->radius);
    for (const WheelState *w : {&r->front_wheel, &r->rear_wheel}) take(w->body, w->radius + w->tube_radius);
    store(out.centre, f);
    out.radius = sqrt_f(far2) + radius_max;
    out.posed = true;
    return out;
}

int rider_collide_rider(Rider *a, Rider *b, int partial) {
    RiderReach reach_b = rider_contact_reach(b);
    if (riders_out_of_reach(rider_contact_reach(a), reach_b)) return 0;
    return rider_collide_rider_in_reach(a, b, reach_b, partial);
}

int rider_collide_rider_in_reach(Rider *a, Rider *b, const RiderReach &reach_b, int partial) {
    int force_mode = (a->last_contact_tick == race_tick || b->last_contact_tick == race_tick) ? 1 : 0;
    struct Part {
        CollisionShape *shape;
        dBodyID body;
        int skip;
        int bit;
    };
    const Part parts[] = {
        {a->front_wheel_shape, a->front_wheel_body, 0, rider_part_front_wheel},
        {a->rear_wheel_shape, a->rear_wheel_body, partial, rider_part_rear_wheel},
        {a->frame_shape, a->frame_body, partial, rider_part_frame},
        {a->fork_upper_shape, a->fork_upper_body, 0, rider_part_fork_upper},
        {a->fork_lower_shape, a->fork_lower_body, 0, rider_part_fork_lower},
        {a->swingarm_shape, a->swingarm_body, partial, rider_part_swingarm},
        {a->rider_shape, a->torso_body, partial, rider_part_torso},
    };
    int mask_b = 0, mask_a = 0;
    RiderPositions at_b;
    bool read_b = false;
    for (const Part &p : parts) {
        if (!p.shape || !p.body) continue;
        // A part out of B's reach meets none of B's bounding tests (a little
        // beyond it, for rounding).
        if (reach_b.posed) {
            const dReal *at = dBodyGetPosition(p.body);
            Vec3f gap = vec3f(float(at[0]), float(at[1]), float(at[2])) - to_vec(reach_b.centre);
            float reach = (p.shape->radius + reach_b.radius) * 1.001f + 1e-3f;
            if (vec3f_length_sq(gap) >= reach * reach) continue;
        }
        if (!read_b) {
            rider_positions_read(b, &at_b);
            read_b = true;
        }
        float pos[3], rot[9];
        body_pose(p.body, pos, rot);
        int m = rider_collide_object_at(b, at_b, p.shape, p.body, pos, rot, force_mode, p.skip);
        if (m) mask_a |= p.bit;
        mask_b |= m;
    }
    if (!mask_b) return 0;
    const int front_end = rider_part_front_wheel | rider_part_fork_lower;
    bool a_front = (mask_a & front_end) != 0, b_front = (mask_b & front_end) != 0;
    if (a_front && b_front) {
        raise_contact_timer(a, 192);
        raise_contact_timer(b, 192);
    } else if (a_front) {
        raise_contact_timer(a, 256);
    } else if (b_front) {
        raise_contact_timer(b, 256);
    }
    a->last_contact_tick = race_tick;
    b->last_contact_tick = race_tick;
    for (int i = 0; i < 4; i++) {
        a->recent_piece_ids[i] = 0;
        b->recent_piece_ids[i] = 0;
    }
    return mask_b;
}

void soft_tether_bodies(dBodyID body_a, const float point_a[3], dBodyID body_b, const float point_b[3],
                        float length) {
    dVector3 p, q;
    dBodyGetRelPointPos(body_a, point_a[0], point_a[1], point_a[2], p);
    dBodyGetRelPointPos(body_b, point_b[0], point_b[1], point_b[2], q);
    Vec3f d = to_vec(q) - to_vec(p);
    float dl2 = vec3f_length_sq(d);
    if (!(length * length < dl2)) return;
    PhysicsContact c;
    contact_fill(&c, physics_contact_soft, to_vec(p), d, sqrt_f(dl2) - length, 0, 5000, 500);
    physics_contact_create(&c, body_a, body_b, nullptr);
}

int rider_pair_noop(Rider *) { return 0; }

// The world step has pushed the rider's bodies and part shapes out of the
// processor's caches: asking for all of them at once, before the wheels'
// work, lets their fetches overlap instead of each part waiting in turn.
static void rider_prefetch(const Rider *rider) {
    for (dBodyID body : rider->bodies)
        if (body) {
            __builtin_prefetch(dBodyGetPosition(body));
            __builtin_prefetch(dBodyGetRotation(body));
            __builtin_prefetch(dBodyGetRotation(body) + 8);
        }
    const CollisionShape *shapes[] = {rider->frame_shape, rider->fork_upper_shape, rider->fork_lower_shape,
                                      rider->swingarm_shape, rider->rider_shape};
    for (const CollisionShape *shape : shapes)
        if (shape) __builtin_prefetch(shape);
}

// The same for the ground under the bike: the heights of every cell its
// tyres can reach, row by row, asked for before the first tyre reads them.
static void ground_prefetch(const Terrain *t, const Rider *rider) {
    if (!terrain_usable(t) || !rider->front_wheel.body || !rider->rear_wheel.body) return;
    const dReal *f = dBodyGetPosition(rider->front_wheel.body), *r = dBodyGetPosition(rider->rear_wheel.body);
    float reach = std::fmax(rider->front_wheel.radius + rider->front_wheel.tube_radius,
                            rider->rear_wheel.radius + rider->rear_wheel.tube_radius);
    float x0 = float(std::fmin(f[0], r[0])) - reach, x1 = float(std::fmax(f[0], r[0])) + reach;
    float z0 = float(std::fmin(f[2], r[2])) - reach, z1 = float(std::fmax(f[2], r[2])) + reach;
    int i0, i1, k0, k1;
    if (!cell_range(0.5f * (x0 + x1), 0.5f * (x1 - x0), t->cell_size, &i0, &i1) ||
        !cell_range(0.5f * (z0 + z1), 0.5f * (z1 - z0), t->cell_size, &k0, &k1))
        return;
    // A bike is a few cells long: anything wider is a broken pose.
    if (i1 - i0 > 8 || k1 - k0 > 8) return;
    i0 = clampi(i0, 0, t->side - 1), i1 = clampi(i1 + 1, 0, t->side - 1);
    k0 = clampi(k0, 0, t->side - 1), k1 = clampi(k1 + 1, 0, t->side - 1);
    for (int k = k0; k <= k1; k++) {
        const float *row = t->heights + size_t(t->side) * size_t(k);
        __builtin_prefetch(row + i0);
        __builtin_prefetch(row + i1);
    }
}

int rider_collide_terrain(Rider *rider) {
    const Terrain *t = track_terrain;
    rider_prefetch(rider);
    ground_prefetch(t, rider);
    float grip = 1;
    if (rider->option_bits & rider_option_arcade_physics)
        grip = 1 - 0.375f * sim_clamp(4 * std::fabs(body_roll_angle(rider->frame_body)) / pi_f, 0, 1);
    int wheels = wheel_terrain_contact_joint(t, &rider->front_wheel, grip);
    wheels |= wheel_terrain_contact_joint(t, &rider->rear_wheel, grip);

    float rot[9];
    wheels |= part_terrain_contact(rider->frame_shape, rider->frame_body, t, rot);
    struct Part {
        CollisionShape *shape;
        dBodyID body;
    };
    const Part parts[] = {{rider->fork_upper_shape, rider->fork_upper_body},
                          {rider->fork_lower_shape, rider->fork_lower_body},
                          {rider->swingarm_shape, rider->swingarm_body}};
    int part_flag = 0;
    for (const Part &p : parts) part_flag |= part_terrain_contact(p.shape, p.body, t, rot);
    if (rider->rider_shape && rider->torso_body) {
        int torso = part_terrain_contact(rider->rider_shape, rider->torso_body, t, rot);
        part_flag |= torso;
        // rot[4] is the y component of the torso's own up axis.
        const dReal *tv = dBodyGetLinearVel(rider->torso_body);
        float v2 = float(tv[0] * tv[0] + tv[1] * tv[1] + tv[2] * tv[2]);
        if (torso && rot[4] < 0 && v2 > 25 && rider->crash_timer <= 0 && rider->contact_timer >= 0)
            rider_throw_off(rider);
    }
    if (part_flag && rider->incident_state == 0) rider->incident_state = 1;
    return wheels | part_flag;
}
