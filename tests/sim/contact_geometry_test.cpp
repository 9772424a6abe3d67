// Sphere and tyre penetrations checked against brute force: the triangle's
// exact nearest point to each of many sampled points of the tyre's centre
// circle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "sim/contact_geometry.h"

namespace {

const float pi_f = 3.14159265f;

// Nearest point of a triangle to p; *inside says whether p projects onto the
// face (then the signed height is meaningful).
Vec3f nearest_on_triangle(const Vec3f t[3], Vec3f p, bool *inside) {
    Vec3f n = vec3f_cross(t[1] - t[0], t[2] - t[0]);
    Vec3f nh = n * (1.0f / vec3f_length(n));
    Vec3f proj = p - nh * vec3f_dot(p - t[0], nh);
    bool in = true;
    for (int j = 0; j < 3; j++) {
        Vec3f e = t[(j + 1) % 3] - t[j];
        if (vec3f_dot(proj - t[j], vec3f_cross(e, n)) > 0) in = false;
    }
    *inside = in;
    if (in) return proj;
    Vec3f best = t[0];
    float bd = 1e30f;
    for (int j = 0; j < 3; j++) {
        Vec3f e = t[(j + 1) % 3] - t[j];
        float s = vec3f_dot(p - t[j], e) / vec3f_length_sq(e);
        s = s < 0 ? 0 : s > 1 ? 1 : s;
        Vec3f q = t[j] + e * s;
        if (vec3f_length_sq(p - q) < bd) {
            bd = vec3f_length_sq(p - q);
            best = q;
        }
    }
    return best;
}

// Signed clearance of p over the triangle: height over the face where p lies
// over it, else the distance to the rim.
float clearance(const Vec3f t[3], Vec3f p, Vec3f *nearest) {
    bool inside;
    Vec3f q = nearest_on_triangle(t, p, &inside);
    *nearest = q;
    if (inside) {
        Vec3f n = vec3f_cross(t[1] - t[0], t[2] - t[0]);
        return vec3f_dot(p - t[0], n) / vec3f_length(n);
    }
    return vec3f_length(p - q);
}

struct BruteResult {
    float distance;  // from the centre circle (or, for corners, the disk) to the triangle
    Vec3f normal;    // from the triangle toward the tyre
};

BruteResult brute_force_tyre(const Vec3f t[3], Vec3f o, Vec3f a, float big_r) {
    Vec3f au = a * (1.0f / vec3f_length(a));
    Vec3f u = std::fabs(au.y) < 0.9f ? vec3f_cross(au, vec3f(0, 1, 0)) : vec3f_cross(au, vec3f(1, 0, 0));
    u = u * (1.0f / vec3f_length(u));
    Vec3f v = vec3f_cross(au, u);
    auto circle = [&](double th) { return o + u * (big_r * (float)std::cos(th)) + v * (big_r * (float)std::sin(th)); };
    const int samples = 4096;
    double best_th = 0;
    float best = 1e30f;
    for (int i = 0; i < samples; i++) {
        double th = 2 * M_PI * i / samples;
        Vec3f q;
        float c = clearance(t, circle(th), &q);
        if (c < best) {
            best = c;
            best_th = th;
        }
    }
    // Refine around the best sample.
    double span = 2 * M_PI / samples;
    for (int round = 0; round < 30; round++) {
        double lo = best_th - span, hi = best_th + span;
        for (int i = 0; i <= 16; i++) {
            double th = lo + (hi - lo) * i / 16;
            Vec3f q;
            float c = clearance(t, circle(th), &q);
            if (c < best) {
                best = c;
                best_th = th;
            }
        }
        span *= 0.25;
    }
    Vec3f q;
    Vec3f p = circle(best_th);
    clearance(t, p, &q);
    BruteResult r{best, vec3f(0, 0, 0)};
    Vec3f d = p - q;
    if (vec3f_length(d) > 1e-6f) r.normal = d * (1.0f / vec3f_length(d));
    if (best < 0) r.normal = -r.normal;  // below the face: the way out is up through it
    // Corners measure to the solid wheel disk.
    for (int i = 0; i < 3; i++) {
        Vec3f w = t[i] - o;
        Vec3f rho = w - au * vec3f_dot(w, au);
        float rl = vec3f_length(rho);
        if (rl > big_r) rho = rho * (big_r / rl);
        float dd = vec3f_length(t[i] - (o + rho));
        if (dd < r.distance) {
            r.distance = dd;
            Vec3f dir = (o + rho) - t[i];
            r.normal = dir * (1.0f / vec3f_length(dir));
        }
    }
    return r;
}

struct Lcg {
    uint32_t s;
    float next() {  // 0..1
        s = s * 1664525u + 1013904223u;
        return (s >> 8) * (1.0f / 16777216.0f);
    }
    float range(float lo, float hi) { return lo + (hi - lo) * next(); }
};

Vec3f axle_for(float heading, float lean) {
    // Upright axle along x turned by heading about y, then tipped by lean.
    return vec3f(std::cos(heading) * std::cos(lean), std::sin(lean), -std::sin(heading) * std::cos(lean));
}

}  // namespace

TEST(ContactGeometry, CircleClosestPointIncludingOnAxis) {
    Vec3f out;
    circle_closest_point(&out, vec3f(0, 0, 0), vec3f(1, 0, 0), 2, vec3f(5, 0, 3));
    EXPECT_NEAR(out.x, 0, 1e-6);
    EXPECT_NEAR(out.z, 2, 1e-6);
    // A point on the axis takes the first trial vector that leaves the axis:
    // (R, 0, 0) lies along it, (0, R, 0) does not.
    circle_closest_point(&out, vec3f(0, 0, 0), vec3f(1, 0, 0), 2, vec3f(3, 0, 0));
    EXPECT_NEAR(out.x, 0, 1e-6);
    EXPECT_NEAR(out.y, 2, 1e-6);
    EXPECT_NEAR(out.z, 0, 1e-6);
    // Radius 0 collapses to the centre without dividing by zero.
    circle_closest_point(&out, vec3f(1, 2, 3), vec3f(0, 0, 1), 0, vec3f(1, 2, 3));
    EXPECT_TRUE(std::isfinite(out.x) && std::isfinite(out.y) && std::isfinite(out.z));
}

TEST(ContactGeometry, LinePlane) {
    Vec3f out;
    EXPECT_EQ(line_plane_intersect(&out, vec3f(0, 5, 0), vec3f(0, -2, 0), vec3f(0, 1, 0), vec3f(0, 1, 0)), 1);
    EXPECT_NEAR(out.y, 1, 1e-6);
    EXPECT_EQ(line_plane_intersect(&out, vec3f(0, 5, 0), vec3f(1, 0, 0), vec3f(0, 1, 0), vec3f(0, 1, 0)), 0);
    EXPECT_EQ(out.y, 5);
}

TEST(ContactGeometry, SphereTable) {
    // A level triangle, normal up: (0,0,0), (0,0,4), (4,0,0) gives
    // (0,0,4) x (4,0,0) = (0,16,0).
    const Vec3f tri[3] = {{0, 0, 0}, {0, 0, 4}, {4, 0, 0}};
    struct Case {
        const char *what;
        Vec3f c;
        float r, depth;
        Vec3f normal;
    };
    const float s = 0.5f / std::sqrt(2.0f);
    const Case cases[] = {
        {"over the face", {1, 0.3f, 1}, 0.5f, 0.2f, {0, 1, 0}},
        {"clear of the face", {1, 0.7f, 1}, 0.5f, -0.2f, {0, 1, 0}},
        {"half sunk", {1, -0.2f, 1}, 0.5f, 0.7f, {0, 1, 0}},
        {"sunk below its radius", {1, -2, 1}, 0.5f, 2.5f, {0, 1, 0}},
        // A corner region: 0.5 from vertex (0,0,0) diagonally outside.
        {"corner", {-s, 0, -s}, 0.4f, -0.1f, {-0.70710678f, 0, -0.70710678f}},
        {"beside edge 0", {-0.3f, 0, 2}, 0.5f, 0.2f, {-1, 0, 0}},
        // Just beyond the long edge: the first edge whose foot lies on it
        // (edge 0, x = 0) is far away; the nearest is the long edge.
        {"beyond the long edge", {2.1f, 0, 2.1f}, 0.3f, 0.3f - 0.1f * std::sqrt(2.0f), {0.70710678f, 0, 0.70710678f}},
    };
    for (const Case &c : cases) {
        Vec3f p, n;
        float d = sphere_triangle_contact(&p, &n, c.c, c.r, tri);
        EXPECT_NEAR(d, c.depth, 1e-5) << c.what;
        EXPECT_NEAR(n.x, c.normal.x, 1e-5) << c.what;
        EXPECT_NEAR(n.y, c.normal.y, 1e-5) << c.what;
        EXPECT_NEAR(n.z, c.normal.z, 1e-5) << c.what;
        if (d > 0) {
            Vec3f expect = c.c - c.normal * c.r;
            EXPECT_NEAR(p.x, expect.x, 1e-5) << c.what;
            EXPECT_NEAR(p.y, expect.y, 1e-5) << c.what;
        }
    }
    // Sunk far below but outside the face seen from above: no contact.
    Vec3f p, n;
    EXPECT_LE(sphere_triangle_contact(&p, &n, vec3f(3.5f, -3, 3.5f), 0.5f, tri), 0.0f);
}

TEST(ContactGeometry, SphereAgreesWithBruteForce) {
    Lcg rng{12345};
    for (int i = 0; i < 400; i++) {
        Vec3f tri[3] = {{rng.range(-2, 2), rng.range(-1, 1), rng.range(-2, 2)},
                        {rng.range(-2, 2), rng.range(-1, 1), rng.range(-2, 2)},
                        {rng.range(-2, 2), rng.range(-1, 1), rng.range(-2, 2)}};
        Vec3f n = vec3f_cross(tri[1] - tri[0], tri[2] - tri[0]);
        if (vec3f_length(n) < 0.5f) continue;
        if (n.y < 0) std::swap(tri[1], tri[2]);
        Vec3f c{rng.range(-3, 3), rng.range(-0.5f, 2), rng.range(-3, 3)};
        float r = rng.range(0.1f, 1.0f);
        Vec3f q;
        float clear = clearance(tri, c, &q);
        if (clear < -r) continue;  // the sunk case has its own rule
        Vec3f p, nn;
        float d = sphere_triangle_contact(&p, &nn, c, r, tri);
        EXPECT_NEAR(d, r - clear, 1e-4) << "pose " << i;
        EXPECT_NEAR(vec3f_length(nn), 1, 1e-4);
    }
}

TEST(ContactGeometry, TyreFixedAnswers) {
    const Vec3f level[3] = {{-10, 0, -10}, {-10, 0, 10}, {10, 0, -10}};
    const float big_r = 0.8333333f, r = 0.3333333f;
    Vec3f p, n;
    // Lowest point of the centre circle 0.1 ft above the ground.
    float d = torus_triangle_contact(&p, &n, vec3f(-2, big_r + 0.1f, -2), vec3f(1, 0, 0), big_r, r, level);
    EXPECT_NEAR(d, r - 0.1f, 1e-5);
    EXPECT_NEAR(n.y, 1, 1e-6);
    EXPECT_NEAR(p.x, -2, 1e-5);
    EXPECT_NEAR(p.y, 0.1f - r, 1e-5);
    EXPECT_NEAR(p.z, -2, 1e-5);

    // Centre circle crossing the ground by 0.1: depth 0.1 + r.
    d = torus_triangle_contact(&p, &n, vec3f(-2, big_r - 0.1f, -2), vec3f(1, 0, 0), big_r, r, level);
    EXPECT_NEAR(d, 0.1f + r, 1e-5);
    EXPECT_NEAR(n.y, 1, 1e-6);

    // The whole centre circle under the face: depth 2R, straight up.
    d = torus_triangle_contact(&p, &n, vec3f(-2, -big_r - 0.5f, -2), vec3f(1, 0, 0), big_r, r, level);
    EXPECT_NEAR(d, 2 * big_r, 1e-6);
    EXPECT_NEAR(n.y, 1, 1e-6);

    // An edge piercing the wheel disk (the wheel plane is x = 0; the edge at
    // z = 0.3 crosses it inside the rim while the wheel's own lowest point is
    // beyond the face): a fixed depth just under the tube radius, whatever the
    // penetration.
    const Vec3f ledge[3] = {{-1, 0.5f, 0.3f}, {0, 0.5f, 3}, {1, 0.5f, 0.3f}};
    for (float y : {1.0f, 0.9f, 1.1f}) {
        d = torus_triangle_contact(&p, &n, vec3f(0, y, 0), vec3f(1, 0, 0), big_r, r, ledge);
        EXPECT_NEAR(d, r - 9.536743e-07f, 1e-7) << y;
        EXPECT_NEAR(vec3f_length(n), 1, 1e-4) << y;
    }
}

TEST(ContactGeometry, TyreLyingFlatIsFinite) {
    // A bike flat on its side: the axle is parallel to the face normal, so the
    // wheel plane has no direction toward the ground. Every circle point is
    // equally deep; the answer must still be the tube's clearance.
    const Vec3f level[3] = {{-10, 0, -10}, {-10, 0, 10}, {10, 0, -10}};
    const float big_r = 0.75f, r = 0.3333333f;
    for (float sign : {1.0f, -1.0f}) {
        for (float h : {0.5f, 0.2f, 0.0f, -0.1f}) {
            Vec3f p, n;
            float d = torus_triangle_contact(&p, &n, vec3f(-3, h, -3), vec3f(0, sign, 0), big_r, r, level);
            ASSERT_TRUE(std::isfinite(d)) << h;
            ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << h;
            EXPECT_NEAR(vec3f_length(n), 1, 1e-4) << h;
            if (h > 0) {
                EXPECT_NEAR(d, r - h, 1e-5) << h;
                EXPECT_NEAR(n.y, 1, 1e-5) << h;
            } else {
                EXPECT_GT(d, r - 1e-5f) << h;
            }
        }
    }
    // Zero-length axle and zero-area triangle: no contact, nothing non-finite.
    Vec3f p, n;
    EXPECT_EQ(torus_triangle_contact(&p, &n, vec3f(0, 0, 0), vec3f(0, 0, 0), big_r, r, level), 0.0f);
    const Vec3f flat[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    EXPECT_EQ(torus_triangle_contact(&p, &n, vec3f(0, 0.5f, 0), vec3f(1, 0, 0), big_r, r, flat), 0.0f);
}

TEST(ContactGeometry, TyreAgreesWithBruteForce) {
    const float big_r = 0.8333333f, r = 0.3333333f;
    struct Pose {
        const char *what;
        Vec3f tri[3];
        Vec3f o;
        float heading, lean;
    };
    const Pose poses[] = {
        {"upright over a level face", {{-5, 0, -5}, {-5, 0, 5}, {5, 0, -5}}, {-1, 1.0f, -1}, 0, 0},
        {"leaning over a level face", {{-5, 0, -5}, {-5, 0, 5}, {5, 0, -5}}, {-1, 0.9f, -1}, 0.3f, 0.5f},
        {"uphill face", {{-5, -1.5f, -5}, {-5, 1.5f, 5}, {5, -1.5f, -5}}, {-1, 1.1f, -1}, 0, 0},
        {"side slope, turned", {{-5, -2, -5}, {-5, -2, 5}, {5, 2, -5}}, {-1, 0.8f, -1}, 1.0f, -0.2f},
        {"past the long edge", {{0, 0, 0}, {0, 0, 2}, {2, 0, 0}}, {1.9f, 0.95f, 1.9f}, 0.78f, 0},
        {"over the edge, axle along it", {{0, 0, 0}, {0, 0, 4}, {4, 0, 0}}, {-0.35f, 0.9f, 2}, 1.5708f, 0},
        {"beside a corner", {{0, 0, 0}, {0, 0, 4}, {4, 0, 0}}, {-0.6f, 0.7f, -0.6f}, 0.7f, 0.1f},
        {"step face (steep)", {{0, 0, 0}, {0, 3, 0.6f}, {3, 0, 0}}, {1.5f, 1.2f, -0.8f}, 0, 0},
    };
    for (const Pose &pose : poses) {
        Vec3f a = axle_for(pose.heading, pose.lean);
        Vec3f p, n;
        float d = torus_triangle_contact(&p, &n, pose.o, a, big_r, r, pose.tri);
        BruteResult b = brute_force_tyre(pose.tri, pose.o, a, big_r);
        EXPECT_NEAR(d, r - b.distance, 2e-3) << pose.what;
        if (std::fabs(b.distance) > 0.01f) {
            EXPECT_GT(vec3f_dot(n, b.normal), 0.99f) << pose.what;
        }
    }

    // Random poses: triangles of terrain-like slope, wheels above them at all
    // headings and leans, the centre circle clear of the triangle's plane;
    // near the origin and far out on a big track, where float rounding of
    // the coordinates is coarsest.
    for (Vec3f shift : {vec3f(0, 0, 0), vec3f(1900, 60, 1700)}) {
        Lcg rng{777};
        int checked = 0;
        for (int i = 0; i < 3000 && checked < 300; i++) {
            Vec3f tri[3] = {{rng.range(-2, 2), rng.range(-0.6f, 0.6f), rng.range(-2, 2)},
                            {rng.range(-2, 2), rng.range(-0.6f, 0.6f), rng.range(-2, 2)},
                            {rng.range(-2, 2), rng.range(-0.6f, 0.6f), rng.range(-2, 2)}};
            Vec3f nn = vec3f_cross(tri[1] - tri[0], tri[2] - tri[0]);
            if (vec3f_length(nn) < 1.0f) continue;
            if (nn.y < 0) std::swap(tri[1], tri[2]);
            Vec3f o{rng.range(-3, 3), rng.range(0.5f, 2.0f), rng.range(-3, 3)};
            for (Vec3f &v : tri) v = v + shift;
            o = o + shift;
            Vec3f a = axle_for(rng.range(0, 2 * pi_f), rng.range(-1.2f, 1.2f));
            BruteResult b = brute_force_tyre(tri, o, a, big_r);
            if (b.distance < 0.02f || b.distance > 1.5f) continue;
            // Keep the centre circle on the free side of the plane.
            nn = vec3f_cross(tri[1] - tri[0], tri[2] - tri[0]);
            Vec3f nh = nn * (1.0f / vec3f_length(nn));
            Vec3f ax = a * (1.0f / vec3f_length(a));
            float lowest = vec3f_dot(o - tri[0], nh) - big_r * std::sqrt(std::fmax(0.0f, 1 - vec3f_dot(ax, nh) * vec3f_dot(ax, nh)));
            if (lowest < 0.02f) continue;
            Vec3f p, n;
            float d = torus_triangle_contact(&p, &n, o, a, big_r, r, tri);
            // Four Newton steps per start leave the edge distance a few thousandths
            // of a foot long at worst.
            EXPECT_NEAR(d, r - b.distance, 5e-3) << "random pose " << i;
            EXPECT_GT(vec3f_dot(n, b.normal), 0.98f) << "random pose " << i;
            checked++;
        }
        EXPECT_GT(checked, 100);
    }
}

// A caller that only wants depths beyond a threshold gets exactly the plain
// answer whenever that is beyond it, and otherwise nothing beyond it: the
// edges it skips could not have mattered. Poses near and far from the origin,
// tyres touching edges and corners from every side.
TEST(ContactGeometry, TyreDeeperThanKeepsEveryDeeperAnswer) {
    const float big_r = 0.8333333f, r = 0.3333333f;
    Lcg rng{4242};
    int deeper = 0, cut = 0;
    for (int i = 0; i < 20000; i++) {
        float shift = i % 2 ? 1900.0f : 0.0f;
        Vec3f tri[3];
        for (Vec3f &v : tri) v = vec3f(rng.range(-2, 2) + shift, rng.range(-0.6f, 0.6f), rng.range(-2, 2) + shift);
        Vec3f nn = vec3f_cross(tri[1] - tri[0], tri[2] - tri[0]);
        if (nn.y < 0) std::swap(tri[1], tri[2]);
        Vec3f o{rng.range(-3, 3) + shift, rng.range(-0.5f, 1.6f), rng.range(-3, 3) + shift};
        Vec3f a = axle_for(rng.range(0, 2 * pi_f), rng.range(-1.2f, 1.2f));
        float threshold = rng.range(0, r);
        Vec3f p0, n0, p1, n1;
        float d0 = torus_triangle_contact(&p0, &n0, o, a, big_r, r, tri);
        float d1 = torus_triangle_contact(&p1, &n1, o, a, big_r, r, tri, threshold);
        if (d0 > threshold) {
            deeper++;
            ASSERT_EQ(d1, d0) << "pose " << i;
            ASSERT_EQ(p1.x, p0.x) << "pose " << i;
            ASSERT_EQ(p1.y, p0.y) << "pose " << i;
            ASSERT_EQ(p1.z, p0.z) << "pose " << i;
            ASSERT_EQ(n1.x, n0.x) << "pose " << i;
            ASSERT_EQ(n1.y, n0.y) << "pose " << i;
            ASSERT_EQ(n1.z, n0.z) << "pose " << i;
        } else {
            ASSERT_FALSE(d1 > threshold) << "pose " << i;
            if (d1 != d0) cut++;
        }
    }
    // Both sides of the threshold were seen, and some searches were cut short.
    EXPECT_GT(deeper, 500);
    EXPECT_GT(cut, 100);
}

// A tyre search that cannot beat its threshold may stop early, on a bound
// that holds the wheel's disk apart from the triangle by a plane. Here that
// bound is as tight as it gets: the triangle's nearest feature (a corner,
// or an edge running along the tyre) sits a small gap straight out from a
// point of the rim (or beside it, along the axle), and the rest of the
// triangle lies beyond the plane at right angles to that gap. Far out on a big track the coordinates round
// to a ten-thousandth of a foot, as much as the gap can differ between the
// bound and the measurement itself: thresholds a hair under the plain
// answer must still give it, to the bit.
TEST(ContactGeometry, TyreDeeperThanHoldsWhereTheTriangleBarelyClearsTheRim) {
    const float big_r = 0.8333333f, r = 0.3333333f;
    struct Place {
        Vec3f centre;
        float spread;  // of the poses about it
    };
    const Place places[] = {{{0.5f, 0.9f, -0.3f}, 3}, {{1900, 60, 1700}, 40}, {{-1500, 12, 900}, 40}};
    int checked = 0, cut = 0;
    for (const Place &place : places) {
        Lcg rng{99};
        for (int i = 0; i < 3000; i++) {
            Vec3f o = place.centre + vec3f(rng.range(-place.spread, place.spread), rng.range(-1, 1),
                                           rng.range(-place.spread, place.spread));
            Vec3f a = axle_for(rng.range(0, 2 * pi_f), rng.range(-1.2f, 1.2f));
            Vec3f ah = a * (1.0f / vec3f_length(a));
            // u: from the centre to the rim point; m: from there out to the
            // triangle, in the plane of u and the axle, so that the rim
            // point is the disk's nearest.
            Vec3f side = vec3f_cross(ah, vec3f(rng.range(-1, 1), rng.range(-1, 1), rng.range(-1, 1)));
            if (vec3f_length(side) < 0.1f) continue;
            Vec3f u = side * (1.0f / vec3f_length(side));
            // Every third pose has the gap run (nearly) along the axle: a
            // corner beside the rim, just beyond it or just inside it.
            float beta = i % 3 ? rng.range(-1.2f, 1.2f) : (i % 2 ? 1 : -1) * (1.5707963f - rng.range(0, 2e-3f));
            Vec3f m = u * std::cos(beta) + ah * std::sin(beta);
            Vec3f along = vec3f_cross(ah, u);  // the rim's direction at that point
            Vec3f across = vec3f_cross(m, along);
            float gap = r * rng.range(0.05f, 1.2f);
            Vec3f v = o + u * (big_r + (i % 3 ? 0 : rng.range(-2e-3f, 2e-3f))) + m * gap;
            Vec3f tri[3];
            if (i % 2) {  // a corner: both other corners beyond the plane
                tri[0] = v;
                tri[1] = v + m * rng.range(0.05f, 1) + along * rng.range(0.5f, 2) + across * rng.range(-1, 1);
                tri[2] = v + m * rng.range(0.05f, 1) - along * rng.range(0.5f, 2) + across * rng.range(-1, 1);
            } else {  // an edge along the rim, its third corner beyond
                tri[0] = v - along * rng.range(0.3f, 2);
                tri[1] = v + along * rng.range(0.3f, 2);
                tri[2] = v + m * rng.range(0.3f, 1.5f) + across * rng.range(-2, 2);
            }
            // Face the free side toward the wheel.
            if (vec3f_dot(vec3f_cross(tri[1] - tri[0], tri[2] - tri[0]), o - v) < 0) std::swap(tri[1], tri[2]);
            Vec3f p0, n0;
            float d0 = torus_triangle_contact(&p0, &n0, o, a, big_r, r, tri);
            if (!(d0 > 0)) continue;
            const float thresholds[] = {std::nextafter(d0, -FLT_MAX), d0 - 1e-5f, d0 - 1e-4f, d0, d0 + 1e-4f, d0 + 0.01f};
            for (float t : thresholds) {
                if (!(t >= 0)) continue;
                Vec3f p1, n1;
                float d1 = torus_triangle_contact(&p1, &n1, o, a, big_r, r, tri, t);
                if (d0 > t) {
                    const float got[7] = {d1, p1.x, p1.y, p1.z, n1.x, n1.y, n1.z};
                    const float want[7] = {d0, p0.x, p0.y, p0.z, n0.x, n0.y, n0.z};
                    for (int c = 0; c < 7; c++)
                        ASSERT_EQ(std::memcmp(&got[c], &want[c], sizeof got[c]), 0)
                            << "pose " << i << " near " << place.centre.x << ", threshold " << t << ", value " << c;
                    checked++;
                } else {
                    ASSERT_FALSE(d1 > t) << "pose " << i << ", threshold " << t;
                    if (std::memcmp(&d1, &d0, sizeof d0) != 0) cut++;
                }
            }
        }
    }
    EXPECT_GT(checked, 5000);
    EXPECT_GT(cut, 1000);  // the bound did stop searches
}

// A broken pose (an axle or a corner that is infinite or not a number) gets
// from a search with a threshold what it gets without one, whenever that
// is beyond the threshold: no bound may read such a pose as far away.
TEST(ContactGeometry, TyreDeeperThanKeepsBrokenPosesAsTheyWere) {
    const float big_r = 0.8333333f, r = 0.3333333f;
    const float inf = INFINITY, nan = NAN;
    const Vec3f level[3] = {{100, 0, 100}, {100, 0, 102}, {102, 0, 100}};
    struct Pose {
        const char *what;
        Vec3f o, a;
        Vec3f tri[3];
    };
    const Pose poses[] = {
        {"axle infinite upward", {101.5f, 1.0f, 101.5f}, {1, inf, 0}, {level[0], level[1], level[2]}},
        {"axle infinite downward", {101.5f, 1.0f, 101.5f}, {1, -inf, 0}, {level[0], level[1], level[2]}},
        {"axle infinite along", {101.5f, 1.0f, 101.5f}, {inf, 0, 0}, {level[0], level[1], level[2]}},
        {"axle not a number", {101.5f, 1.0f, 101.5f}, {1, nan, 0}, {level[0], level[1], level[2]}},
        {"beside, axle infinite", {99.2f, 1.0f, 99.3f}, {1, inf, 0}, {level[0], level[1], level[2]}},
        {"corner not a number", {99.2f, 1.0f, 99.3f}, {1, 0, 0}, {level[0], {100, nan, 102}, level[2]}},
        {"corner infinite", {99.2f, 1.0f, 99.3f}, {1, 0, 0}, {level[0], level[1], {inf, 0, 100}}},
        {"corner far below", {99.2f, 1.0f, 99.3f}, {1, 0.2f, 0}, {level[0], level[1], {102, -inf, 100}}},
    };
    for (const Pose &pose : poses)
        for (float t : {0.0f, 0.05f, 0.2f}) {
            Vec3f p0, n0, p1, n1;
            float d0 = torus_triangle_contact(&p0, &n0, pose.o, pose.a, big_r, r, pose.tri);
            float d1 = torus_triangle_contact(&p1, &n1, pose.o, pose.a, big_r, r, pose.tri, t);
            if (d0 > t) {
                EXPECT_EQ(std::memcmp(&d1, &d0, sizeof d0), 0) << pose.what << ", threshold " << t << ": " << d1
                                                               << " against " << d0;
            } else {
                EXPECT_FALSE(d1 > t) << pose.what << ", threshold " << t;
            }
        }
}

// The contact code's own square root, minimum and next float below give
// the library's values to the bit, over the awkward inputs too.
TEST(ContactGeometry, OwnRootMinimumAndNextBelowAreTheLibrarys) {
    auto same = [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    const float values[] = {0.0f, 1.4e-45f, 1.1754942e-38f, 1e-30f, 0.3333333f, 1, 2, 1900.25f, 3e38f, FLT_MAX, INFINITY};
    for (float v : values) {
        EXPECT_TRUE(same(sqrt_f(v), std::sqrt(v))) << v;
        if (v > 0) {
            EXPECT_TRUE(same(next_below_positive(v), std::nextafter(v, -FLT_MAX))) << v;
        }
        for (float w : values) EXPECT_TRUE(same(fmin_f(v, w), std::fmin(v, w))) << v << ", " << w;
        EXPECT_TRUE(same(fmin_f(v, NAN), v)) << v;
        EXPECT_TRUE(same(fmin_f(NAN, v), v)) << v;
    }
    EXPECT_TRUE(std::isnan(sqrt_f(-1)));
    EXPECT_TRUE(std::isnan(sqrt_f(NAN)));
}
