// Sphere and tyre penetrations against single triangles.
#include "sim/contact_geometry.h"

#include <cfloat>

#include "sim/sim_math.h"

// The helpers below run several times for every triangle a tyre measures:
// inlined, their arguments stay in registers.
#define KS_INLINE __attribute__((always_inline)) inline

namespace {

const float tiny_distance = 9.536743e-07f;  // 2^-20 ft
const float newton_flat_slope = 9.313226e-10f;  // 2^-30

KS_INLINE Vec3f unit_or(Vec3f v, Vec3f fallback) {
    float l2 = vec3f_length_sq(v);
    if (!(l2 > 0) || !std::isfinite(l2)) return fallback;
    return v * (1.0f / sqrt_f(l2));
}

// The part of v at right angles to the axis a (a of zero length: v itself).
KS_INLINE Vec3f off_axis(Vec3f v, Vec3f a) {
    float aa = vec3f_length_sq(a);
    if (!(aa > 0)) return v;
    return v - a * (vec3f_dot(a, v) / aa);
}

// Outward in-plane normal of edge j for the face normal n.
KS_INLINE bool outside_edge(const Vec3f tri[3], int j, Vec3f n, Vec3f p) {
    Vec3f e = tri[(j + 1) % 3] - tri[j];
    return vec3f_dot(p - tri[j], vec3f_cross(e, n)) > 0;
}

KS_INLINE bool inside_edges(const Vec3f tri[3], Vec3f n, Vec3f p) {
    for (int j = 0; j < 3; j++)
        if (outside_edge(tri, j, n, p)) return false;
    return true;
}

// Seen from above: the edges' outward normals taken as E x (0, 1, 0).
bool inside_from_above(const Vec3f tri[3], Vec3f p) { return inside_edges(tri, vec3f(0, 1, 0), p); }

// A unit vector at right angles to the axis a, taken from the same trial
// vectors as the circle's closest point.
Vec3f any_off_axis(Vec3f a, float big_r) {
    const float k = big_r > 0 ? big_r : 1.0f;
    const Vec3f trials[7] = {{k, 0, 0}, {0, k, 0}, {k, k, 0}, {0, 0, k}, {k, 0, k}, {0, k, k}, {k, k, k}};
    Vec3f best = off_axis(trials[0], a);
    for (const Vec3f &t : trials) {
        Vec3f r = off_axis(t, a);
        if (vec3f_length_sq(r) > vec3f_length_sq(best)) best = r;
        if (vec3f_length_sq(r) >= k * 1e-6f) return unit_or(r, vec3f(1, 0, 0));
    }
    return unit_or(best, vec3f(1, 0, 0));
}

// The stationary points of the squared distance from a point on an edge to the
// circle are the roots of a quartic in the edge parameter; evaluated here from
// its linear and quadratic factors, which is the same polynomial.
struct EdgeQuartic {
    Vec3f a;     // edge start minus circle centre
    Vec3f e;     // edge vector
    Vec3f axis;  // circle axis
    float inv_aa, r2, ee, ea;
};

KS_INLINE void quartic_eval(const EdgeQuartic &q, float t, float *f, float *df) {
    Vec3f w = q.a + q.e * t;
    float g = vec3f_dot(w, q.e);
    float h = vec3f_dot(w, q.axis);
    float rho2 = vec3f_dot(w, w) - h * h * q.inv_aa;
    float rho2p = 2 * g - 2 * h * q.ea * q.inv_aa;
    float m = g - h * q.ea * q.inv_aa;
    float mp = q.ee - q.ea * q.ea * q.inv_aa;
    *f = q.r2 * m * m - g * g * rho2;
    *df = 2 * q.r2 * m * mp - 2 * g * q.ee * rho2 - g * g * rho2p;
}

KS_INLINE float quartic_newton(const EdgeQuartic &q, float t) {
    float f, df;
    quartic_eval(q, t, &f, &df);
    for (int i = 0; i < 4; i++) {
        if (!(std::fabs(df) >= newton_flat_slope)) break;
        float tn = t - f / df;
        // Settled: every further step would land on the same parameter.
        if (tn == t) break;
        float fn, dfn;
        quartic_eval(q, tn, &fn, &dfn);
        if (!(std::fabs(fn) <= std::fabs(f))) break;
        t = tn;
        f = fn;
        df = dfn;
    }
    return t;
}


}  // namespace

namespace {

KS_INLINE void closest_on_circle(Vec3f *out, Vec3f o, Vec3f a, float big_r, Vec3f p) {
    Vec3f rho = off_axis(p - o, a);
    const float small = big_r * 1e-6f;
    if (vec3f_length_sq(rho) < small) {
        const float k = big_r;
        const Vec3f trials[7] = {{k, 0, 0}, {0, k, 0}, {k, k, 0}, {0, 0, k}, {k, 0, k}, {0, k, k}, {k, k, k}};
        for (const Vec3f &t : trials) {
            rho = off_axis(t, a);
            if (!(vec3f_length_sq(rho) < small)) break;
        }
    }
    float l = vec3f_length(rho);
    if (!(l > 0)) {
        *out = o;
        return;
    }
    *out = o + rho * (big_r / l);
}

// A lower bound of the distance between the wheel's disk (centre o, axle a
// with aa = |a|^2, radius big_r) and the triangle, from a plane between
// them: for any unit m, no point of the disk lies lower along m than
// m.o - big_r |m off the axle|, and no point of the triangle higher than its
// highest corner. The plane's direction is found by projecting from start
// onto the triangle, onto the circle and onto the triangle again, which for
// the tyre against a nearby face comes close to the pair of nearest points.
// (One projection less left a third of the triangles that it now rules out;
// one more ruled out too few more to pay.)
KS_INLINE float disk_triangle_gap(Vec3f o, Vec3f a, float aa, float big_r, const Vec3f tri[3], Vec3f start) {
    Vec3f q = triangle_closest_point(tri, start);
    Vec3f c;
    closest_on_circle(&c, o, a, big_r, q);
    q = triangle_closest_point(tri, c);
    Vec3f m = c - q;
    float ml2 = vec3f_length_sq(m);
    if (!(ml2 > 0)) return -FLT_MAX;  // touching: no plane between them
    m = m * (1.0f / sqrt_f(ml2));
    // Corners taken from the wheel centre: their differences are exact, as
    // world coordinates far out on a track would not be.
    float t0 = vec3f_dot(m, tri[0] - o), t1 = vec3f_dot(m, tri[1] - o), t2 = vec3f_dot(m, tri[2] - o);
    // A corner or an axle that is not a number (or infinite) must not be
    // passed over by the maximum or the clamp: the bound is then NaN.
    if (std::isnan(t0 + t1 + t2)) return NAN;
    float top = t0 > t1 ? t0 : t1;
    if (t2 > top) top = t2;
    // m's part across the axle, taken as a vector: 1 - (m.a)^2 / aa would
    // lose all its digits when m runs nearly along the axle (a corner
    // beside the rim), and its root would magnify the loss.
    Vec3f across = m - a * (vec3f_dot(m, a) / aa);
    return -top - big_r * vec3f_length(across);
}

}  // namespace

void circle_closest_point(Vec3f *out, Vec3f o, Vec3f a, float big_r, Vec3f p) { closest_on_circle(out, o, a, big_r, p); }

int line_plane_intersect(Vec3f *out, Vec3f p, Vec3f d, Vec3f q, Vec3f n) {
    float k = vec3f_dot(d, n);
    if (k == 0) {
        *out = p;
        return 0;
    }
    *out = p + d * (vec3f_dot(q - p, n) / k);
    return 1;
}

float sphere_triangle_contact(Vec3f *point, Vec3f *normal, Vec3f c, float r, const Vec3f tri[3]) {
    Vec3f n = vec3f_cross(tri[1] - tri[0], tri[2] - tri[0]);
    return sphere_triangle_contact_faced(point, normal, c, r, tri, n, vec3f_length(n));
}

float sphere_triangle_contact_faced(Vec3f *point, Vec3f *normal, Vec3f c, float r, const Vec3f tri[3], Vec3f n,
                                    float nl) {
    if (!(nl > 0)) {  // a triangle without area touches nothing
        *normal = vec3f(0, 1, 0);
        *point = c;
        return 0;
    }
    Vec3f nh = n * (1.0f / nl);

    if (!inside_edges(tri, n, c)) {
        // Edge or corner region: the nearest point of the triangle's rim. (Taking
        // the first edge whose foot lies on it, rather than the nearest, misses
        // spheres just beyond the long edge.)
        Vec3f best_q = tri[0];
        float best_d2 = FLT_MAX;
        for (int k = 0; k < 3; k++) {
            Vec3f e = tri[(k + 1) % 3] - tri[k];
            float ee = vec3f_length_sq(e);
            float t = ee > 0 ? sim_clamp(vec3f_dot(c - tri[k], e) / ee, 0, 1) : 0;
            Vec3f q = tri[k] + e * t;
            float d2 = vec3f_length_sq(c - q);
            if (d2 < best_d2) {
                best_d2 = d2;
                best_q = q;
            }
        }
        float l = sqrt_f(best_d2);
        *normal = unit_or(c - best_q, nh);
        *point = c - *normal * r;
        return r - l;
    }

    float h = vec3f_dot(c - tri[0], nh);
    if (h >= -r) {
        *normal = nh;
        *point = c - nh * r;
        return r - h;
    }
    // Sunk deeper than its radius: push straight up, if it lies under the face.
    if (!inside_from_above(tri, c)) {
        *normal = nh;
        *point = c - nh * r;
        return 0;
    }
    *normal = vec3f(0, 1, 0);
    *point = c - vec3f(0, r, 0);
    return r - h;
}

float circle_triangle_edge_distance(Vec3f *point, Vec3f *normal, Vec3f o, Vec3f a, float big_r, float r,
                                    const Vec3f tri[3], Vec3f reference, float within) {
    float aa = vec3f_length_sq(a);
    float inv_aa = aa > 0 ? 1.0f / aa : 0.0f;
    Vec3f ref_unit = unit_or(reference, vec3f(0, 1, 0));

    float best_d = FLT_MAX;
    int best = -1;  // 0..2 edges, 3..5 vertices
    Vec3f best_q = tri[0], best_k = o;

    // The corners first: the nearest of them bounds which edges can win.
    float corner_d[3], corner_min = FLT_MAX;
    Vec3f corner_disk[3];
    for (int i = 0; i < 3; i++) {
        Vec3f rho = off_axis(tri[i] - o, a);
        float rl = vec3f_length(rho);
        if (rl > big_r) rho = rho * (big_r / rl);
        corner_disk[i] = o + rho;
        corner_d[i] = vec3f_length(tri[i] - corner_disk[i]);
        if (corner_d[i] < corner_min) corner_min = corner_d[i];
    }
    const float scale = std::fabs(o.x) + std::fabs(o.y) + std::fabs(o.z) + big_r;
    const float root_inv_aa = sqrt_f(inv_aa);

    for (int k = 0; k < 3; k++) {
        Vec3f e = tri[(k + 1) % 3] - tri[k];
        float ee = vec3f_length_sq(e);
        if (!(ee > 0)) continue;  // a collapsed edge is left to its vertices
        if (big_r > 0) {
            // No point of the edge comes nearer the circle than its distance
            // from the centre less the radius, nor than its distance from the
            // wheel's plane. An edge that by that bound (with room for float
            // rounding) stays farther than the nearest corner, or than an
            // earlier edge's point, cannot win.
            Vec3f w0 = tri[k] - o;
            float u = sim_clamp(-vec3f_dot(w0, e) / ee, 0, 1);
            float ring = vec3f_length(w0 + e * u) - big_r;
            float h0 = vec3f_dot(w0, a), h1 = vec3f_dot(w0 + e, a);
            float plane = (h0 > 0) != (h1 > 0) ? 0 : fmin_f(std::fabs(h0), std::fabs(h1)) * root_inv_aa;
            float bound = ring > plane ? ring : plane;
            float slack = 1e-3f + 1e-5f * (scale + sqrt_f(ee));
            if (bound - slack > corner_min || bound - slack > within || bound - slack > best_d) continue;
        }
        EdgeQuartic q{tri[k] - o, e, a, inv_aa, big_r * big_r, ee, vec3f_dot(e, a)};
        float tc = vec3f_dot(o - tri[k], e) / ee;
        Vec3f w = vec3f_cross(vec3f_cross(e, a), a);
        float ww = vec3f_length_sq(w);
        float delta;
        if (ww >= big_r * 1e-6f)
            delta = std::fabs(vec3f_dot(w * (big_r / sqrt_f(ww)), e)) / ee;
        else
            delta = big_r * 0.001f;
        float starts[2] = {tc - delta, tc + delta};
        float last_t = -1;  // never a clamped parameter
        for (float s : starts) {
            float t = sim_clamp(quartic_newton(q, s), 0, 1);
            // Both starts often settle on the same point (or the same end of
            // the edge): measuring it again could not beat the first.
            if (t == last_t) continue;
            last_t = t;
            Vec3f p = tri[k] + e * t;
            Vec3f kp;
            closest_on_circle(&kp, o, a, big_r, p);
            float d = vec3f_length(p - kp);
            if (d < best_d) {
                best_d = d;
                best = k;
                best_q = p;
                best_k = kp;
            }
        }
    }
    for (int i = 0; i < 3; i++) {
        if (corner_d[i] < best_d) {
            best_d = corner_d[i];
            best = 3 + i;
            best_q = tri[i];
            best_k = corner_disk[i];
        }
    }

    if (best < 0) {  // nothing finite: a triangle of NaNs
        *point = o;
        *normal = ref_unit;
        return FLT_MAX;
    }
    if (best < 3) {
        if (best_d > tiny_distance) {
            *point = best_q;
            *normal = unit_or(best_k - best_q, ref_unit);
        } else {
            // The edge runs through the centre circle: push across the edge.
            Vec3f e = tri[(best + 1) % 3] - tri[best];
            Vec3f w = vec3f_cross(best_q - o, a);
            if (vec3f_dot(w, reference) < 0) w = -w;
            Vec3f nn = vec3f_cross(e, w);
            *normal = vec3f_length_sq(nn) < tiny_distance ? ref_unit : unit_or(nn, ref_unit);
            *point = best_k - *normal * r;
        }
        return best_d;
    }
    Vec3f v = tri[best - 3];
    *point = v;
    if (vec3f_length(off_axis(v - o, a)) > big_r) {
        // A corner beyond the rim (under the tyre): push the tyre off it along
        // the line to its nearest circle point, not sideways along the axle.
        *normal = unit_or(best_k - v, ref_unit);
    } else {
        // A corner poking through the wheel disk: push the wheel off along the
        // axle, away from the corner's side.
        Vec3f au = unit_or(a, ref_unit);
        *normal = vec3f_dot(v - o, a) > 0 ? -au : au;
    }
    return best_d;
}

float torus_triangle_contact(Vec3f *point, Vec3f *normal, Vec3f o, Vec3f a, float big_r, float r,
                             const Vec3f tri[3], float deeper_than) {
    Vec3f n = vec3f_cross(tri[1] - tri[0], tri[2] - tri[0]);
    return torus_triangle_contact_faced(point, normal, o, a, big_r, r, tri, n, vec3f_length(n), deeper_than);
}

float torus_triangle_contact_faced(Vec3f *point, Vec3f *normal, Vec3f o, Vec3f a, float big_r, float r,
                                   const Vec3f tri[3], Vec3f n, float nl, float deeper_than) {
    float aa = vec3f_length_sq(a);
    if (!(nl > 0) || !(aa > 0)) {
        *normal = vec3f(0, 1, 0);
        *point = o;
        return 0;
    }
    Vec3f nh = n * (1.0f / nl);

    // D: the wheel's in-plane direction toward the triangle's back side.
    Vec3f d = vec3f_cross(vec3f_cross(n, a), a);
    if (vec3f_dot(d, n) > 0) d = -d;
    Vec3f dh;
    float limit = 1e-6f * aa * nl;
    if (vec3f_length_sq(d) > limit * limit) {
        dh = d * (1.0f / vec3f_length(d));
    } else {
        // Wheel lying flat on the triangle's plane: every point of the centre
        // circle is equally deep, so any direction in the wheel plane will do.
        dh = any_off_axis(a, big_r);
        d = dh;
    }
    Vec3f p_low = o + dh * big_r;
    Vec3f p_high = o - dh * big_r;
    float low_h = vec3f_dot(p_low - tri[0], nh);
    float high_h = vec3f_dot(p_high - tri[0], nh);

    if (low_h <= 0) {
        if (high_h > 0) {
            Vec3f x;
            line_plane_intersect(&x, o, d, tri[0], n);
            if (inside_edges(tri, n, x)) {
                *normal = nh;
                *point = p_low - nh * r;
                return -low_h + r;
            }
            for (int j = 0; j < 3; j++) {
                if (!outside_edge(tri, j, n, x)) continue;
                Vec3f t0 = tri[j], t1 = tri[(j + 1) % 3];
                bool s0 = vec3f_dot(t0 - o, a) > 0, s1 = vec3f_dot(t1 - o, a) > 0;
                if (s0 == s1) continue;
                Vec3f e = t1 - t0;
                Vec3f y;
                line_plane_intersect(&y, t0, e, o, a);
                if (vec3f_length(y - o) < big_r) {
                    // The edge pierces the wheel disk.
                    Vec3f w = vec3f_cross(y - o, a);
                    if (vec3f_dot(w, n) < 0) w = -w;
                    *normal = unit_or(vec3f_cross(e, w), nh);
                    Vec3f k;
                    closest_on_circle(&k, o, a, big_r, y);
                    *point = k - *normal * r;
                    return r - tiny_distance;
                }
                break;
            }
        } else if (inside_from_above(tri, o)) {
            // The whole centre circle is under the face.
            *point = p_low;
            *normal = vec3f(0, 1, 0);
            return 2 * big_r;
        }
    } else if (inside_edges(tri, n, p_low)) {
        Vec3f f = p_low - nh * low_h;
        Vec3f k;
        closest_on_circle(&k, o, a, big_r, f);
        *normal = nh;
        *point = k - nh * r;
        return r - vec3f_length(f - p_low);
    }
    // Every depth the edge search can give is the tube radius less the
    // distance between a point of the triangle and a point of the wheel's
    // disk. When a plane puts the two so far apart that no depth beyond
    // deeper_than is left, the search is not made: most faces beside the
    // one under the tyre end here. (The search's distances carry the
    // rounding of world coordinates, a few ten-millionths of them, hence
    // the slack; a bound within half the wheel's radius leaves out the
    // points near the axle, whose nearest circle point is the least exact.)
    if (deeper_than >= 0 && r - deeper_than <= 0.5f * big_r) {
        float gap = disk_triangle_gap(o, a, aa, big_r, tri, p_low);
        const float slack = 1e-5f + 5e-7f * (std::fabs(o.x) + std::fabs(o.y) + std::fabs(o.z) + big_r);
        if (gap - slack >= r - deeper_than) {
            *point = p_low;
            *normal = nh;
            return std::fmin(deeper_than, r - (gap - slack));
        }
    }
    float dist = circle_triangle_edge_distance(point, normal, o, a, big_r, r, tri, n, r - deeper_than);
    return r - dist;
}
