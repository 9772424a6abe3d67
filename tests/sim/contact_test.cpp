// Tyre and sphere contacts against the terrain, sphere pairs, tethers and
// rider-against-rider contacts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/shared_state.h"
#include "sim/collision_shape.h"
#include "sim/contact.h"
#include "sim/contact_geometry.h"
#include "sim/physics.h"
#include "sim/rider.h"
#include "support/test_env.h"
#include "world/terrain.h"

namespace {

// A 2-ft-cell field of depth 6 whose height is a x + b z, one tile.
struct Plane {
    Terrain t;
    std::vector<float> heights;
    std::vector<uint8_t> tiles;
    Plane(float a = 0, float b = 0) {
        memset(&t, 0, sizeof t);
        t.depth = 6;
        t.side = 129;
        t.cell_size = 2;
        heights.resize(size_t(t.side) * t.side);
        for (int k = 0; k < t.side; k++)
            for (int i = 0; i < t.side; i++) heights[size_t(i) + size_t(t.side) * k] = a * i * 2 + b * k * 2;
        tiles.assign(64 * 64, 0);
        t.heights = heights.data();
        t.tilemap = tiles.data();
    }
};

class ContactWorld : public testing::Test {
protected:
    void SetUp() override {
        physics_init();
        physics_world_create();
        physics_contact_group_create();
        race_tick = 0;
    }
    void TearDown() override {
        physics_contact_group_destroy();
        physics_world_destroy();
        physics_close();
    }
    void step() {
        ASSERT_NE(physics_world_step(sim_tick_seconds), 0);
        physics_contact_group_empty();
    }
};

}  // namespace

// A bare front tyre of the usual size on a body of its own, with the axle
// along x; with mass when the test steps it.
static WheelState test_wheel(bool with_mass) {
    WheelState w;
    memset(&w, 0, sizeof w);
    w.body = physics_body_create();
    w.axle[0] = 1;
    w.radius = 0.8333f;
    w.tube_radius = 0.3333f;
    if (with_mass) {
        dMass m;
        physics_mass_sphere(&m, 0.5, 0.8);
        physics_body_set_mass(w.body, &m);
    }
    return w;
}

TEST(TileCurves, FrictionInSpeedSquaredRollingInSpeed) {
    static Plane p;
    Terrain &t = p.t;
    // Friction 1.0 at 10 ft/s, 0.5 at 20 ft/s, then the curve ends.
    t.friction_speed[3][0] = 10;
    t.friction_coefficient[3][0] = 1.0f;
    t.friction_speed[3][1] = 20;
    t.friction_coefficient[3][1] = 0.5f;
    struct Case {
        float s2, mu;
    };
    const Case cases[] = {
        {0, 1.0f},       // below the first point: the first coefficient
        {100, 1.0f},     // at it
        {250, 0.75f},    // halfway in speed squared (100 .. 400)
        {400, 0.5f},
        {10000, 0.5f},   // past the last point: the last coefficient
    };
    for (const Case &c : cases) EXPECT_NEAR(tile_friction_at(&t, 3, c.s2), c.mu, 1e-6) << c.s2;
    // A full curve of eight points takes the last beyond it.
    for (int i = 0; i < 8; i++) {
        t.friction_speed[4][i] = float(i + 1);
        t.friction_coefficient[4][i] = float(i);
    }
    EXPECT_NEAR(tile_friction_at(&t, 4, 1000), 7, 1e-6);
    EXPECT_NEAR(tile_friction_at(&t, 4, 6.25f), 1.45f, 1e-6);  // 2.5 ft/s: (6.25 - 4) / (9 - 4) from 1 to 2

    // Rolling resistance interpolates by speed itself: 5/15 at 1, 8/20 at 61.
    t.rolling_speed[3][0] = 1;
    t.rolling_coefficient[3][0][0] = 5;
    t.rolling_coefficient[3][0][1] = 15;
    t.rolling_speed[3][1] = 61;
    t.rolling_coefficient[3][1][0] = 8;
    t.rolling_coefficient[3][1][1] = 20;
    float f0, f1;
    tile_rolling_at(&t, 3, 31, &f0, &f1);
    EXPECT_NEAR(f0, 6.5f, 1e-5);
    EXPECT_NEAR(f1, 17.5f, 1e-5);
    tile_rolling_at(&t, 3, 0.5f, &f0, &f1);
    EXPECT_NEAR(f0, 5, 1e-6);
    tile_rolling_at(&t, 3, 100, &f0, &f1);
    EXPECT_NEAR(f1, 20, 1e-6);
}

TEST(TileCurves, TyreRatesAndTiles) {
    struct Case {
        float depth, tube, kp, kd;
    };
    const Case cases[] = {
        {0, 0.3333f, 1000, 200},
        {0.3333f, 0.3333f, 25000, 2500},
        {1.0f, 0.3333f, 25000, 2500},
        {0.16665f, 0.3333f, 1000 + 24000 * 0.125f, 200 + 2300 * 0.125f},
        {0.1f, 0, 25000, 2500},  // no tube: fully compressed, never a division by zero
    };
    for (const Case &c : cases) {
        float kp, kd;
        tyre_contact_rates(c.depth, c.tube, &kp, &kd);
        EXPECT_NEAR(kp, c.kp, 0.5f) << c.depth;
        EXPECT_NEAR(kd, c.kd, 0.05f) << c.depth;
    }
    static Plane p;
    p.tiles[5 + 64 * 7] = 9;
    EXPECT_EQ(terrain_tile_at(&p.t, 5 * 4 + 1, 7 * 4 + 3), 9);
    EXPECT_EQ(terrain_tile_at(&p.t, -1000, -1000), p.tiles[0]);
    EXPECT_EQ(terrain_tile_at(&p.t, 1e9f, 1e9f), p.tiles[64 * 64 - 1]);
    EXPECT_EQ(terrain_tile_at(&p.t, NAN, 3), p.tiles[0]);
}

TEST(SphereTerrain, Table) {
    static Plane flat;
    static Plane slope(0.5f, 0);
    struct Case {
        const char *what;
        const Terrain *t;
        float c[3], r;
        int touches;
        float depth;
        float normal[3];
    };
    const float n = 1 / std::sqrt(1.25f);
    const Case cases[] = {
        {"resting", &flat.t, {20, 0.3f, 20}, 0.5f, 1, 0.2f, {0, 1, 0}},
        {"clear", &flat.t, {20, 0.6f, 20}, 0.5f, 0, 0, {0, 0, 0}},
        {"on a cell corner", &flat.t, {20, 0.3f, 22}, 0.5f, 1, 0.2f, {0, 1, 0}},
        {"on the slope", &slope.t, {20, 10.0f, 20}, 0.5f, 1, 0.5f - (10 - 10) * n, {-0.5f * n, n, 0}},
        {"beyond the field's edge", &flat.t, {-30, 0.3f, 40}, 0.5f, 1, 0.2f, {0, 1, 0}},
        {"radius 0", &flat.t, {20, -0.1f, 20}, 0, 0, 0, {0, 0, 0}},
        {"far away", &flat.t, {1e12f, 0, 1e12f}, 0.5f, 0, 0, {0, 0, 0}},
        {"not a number", &flat.t, {NAN, 0, 20}, 0.5f, 0, 0, {0, 0, 0}},
    };
    for (const Case &c : cases) {
        float point[3], normal[3], depth;
        int hit = sphere_terrain_contact(c.t, c.c, c.r, point, normal, &depth);
        EXPECT_EQ(hit, c.touches) << c.what;
        if (!hit || !c.touches) continue;
        EXPECT_NEAR(depth, c.depth, 1e-4) << c.what;
        for (int i = 0; i < 3; i++) EXPECT_NEAR(normal[i], c.normal[i], 1e-4) << c.what;
    }
    // A huge sphere costs bounded work and stays finite.
    float point[3], normal[3], depth;
    const float c[3] = {50, 0, 50};
    EXPECT_EQ(sphere_terrain_contact(&flat.t, c, 1e6f, point, normal, &depth), 1);
    EXPECT_TRUE(std::isfinite(depth));
    EXPECT_EQ(sphere_terrain_contact(nullptr, c, 1, point, normal, &depth), 0);
}

TEST_F(ContactWorld, TyreOnTheGround) {
    static Plane flat;
    for (int i = 0; i < tile_curve_points; i++) {
        flat.t.friction_coefficient[0][i] = 1;
        flat.t.rolling_coefficient[0][i][0] = 5;
        flat.t.rolling_coefficient[0][i][1] = 15;
    }
    flat.t.friction_speed[0][0] = 1;
    flat.t.rolling_speed[0][0] = 1;
    WheelState w = test_wheel(true);
    physics_body_place(w.body, 20, w.radius + 0.2f, 20);  // 0.1333 into the ground
    dBodySetLinearVel(w.body, 0, 0, -0.5);
    ASSERT_EQ(wheel_terrain_contact_joint(&flat.t, &w, 1), 1);
    EXPECT_NEAR(w.depth, 0.1333f, 1e-4);
    EXPECT_NEAR(w.contact_normal[1], 1, 1e-6);
    EXPECT_NEAR(w.contact_point[1], -0.1333f, 1e-4);
    // Rolling resistance below 1 ft/s scales with the speed itself.
    const dReal *f = dBodyGetForce(w.body);
    float c = 0.1333f / 0.3333f;
    EXPECT_NEAR(f[2], 0.5f * (5 + 10 * c), 1e-2);
    // The contact holds the wheel up.
    for (int i = 0; i < 256; i++) {
        wheel_terrain_contact_joint(&flat.t, &w, 1);
        step();
    }
    const dReal *p = dBodyGetPosition(w.body);
    EXPECT_GT(p[1], w.radius);
    EXPECT_LT(p[1], w.radius + w.tube_radius);
    // Clear of the ground: depth 0 and no contact.
    physics_body_place(w.body, 20, 5, 20);
    EXPECT_EQ(wheel_terrain_contact_joint(&flat.t, &w, 1), 0);
    EXPECT_EQ(w.depth, 0);
    physics_body_destroy(w.body);
}

// The plain search: every triangle of the cells around (x, z), split like
// the terrain's checkerboard, faces turned up, measured in full; the answer
// is the first of the greatest depth in the tyre query's scan order (rows of
// cells, then cells, then the cell's two triangles). For fields of 2-ft cells.
struct PlainAnswer {
    float depth;
    Vec3f point, normal;
};

static PlainAnswer plain_tyre_search(const Plane &field, Vec3f o, Vec3f axle, float big_r, float r) {
    auto vertex = [&](int i, int k) {
        return vec3f(i * 2.0f, field.heights[size_t(i) + size_t(field.t.side) * k], k * 2.0f);
    };
    PlainAnswer best{0, {}, {}};
    int ci = int(o.x / 2), ck = int(o.z / 2);
    for (int k = ck - 3; k <= ck + 3; k++)
        for (int i = ci - 3; i <= ci + 3; i++) {
            Vec3f q[4] = {vertex(i, k), vertex(i + 1, k), vertex(i + 1, k + 1), vertex(i, k + 1)};
            Vec3f tris[2][3];
            if (((i + k) & 1) == 0) {
                Vec3f a[3] = {q[1], q[0], q[2]}, b[3] = {q[3], q[2], q[0]};
                std::copy(a, a + 3, tris[0]);
                std::copy(b, b + 3, tris[1]);
            } else {
                Vec3f a[3] = {q[0], q[1], q[3]}, b[3] = {q[2], q[3], q[1]};
                std::copy(a, a + 3, tris[0]);
                std::copy(b, b + 3, tris[1]);
            }
            for (auto &tri : tris) {
                if (vec3f_cross(tri[1] - tri[0], tri[2] - tri[0]).y < 0) std::swap(tri[1], tri[2]);
                Vec3f p, n;
                float d = torus_triangle_contact(&p, &n, o, axle, big_r, r, tri);
                if (d > best.depth) best = PlainAnswer{d, p, n};
            }
        }
    return best;
}

// The lowest or highest corner of the 2-ft cell under x, z.
static float cell_corner_height(const Plane &ground, float x, float z, bool highest) {
    int i = int(x / 2), k = int(z / 2);
    float h = highest ? -1e9f : 1e9f;
    for (int dk = 0; dk <= 1; dk++)
        for (int di = 0; di <= 1; di++) {
            float c = ground.heights[size_t(i + di) + size_t(ground.t.side) * size_t(k + dk)];
            h = highest ? std::max(h, c) : std::min(h, c);
        }
    return h;
}

// A wheel turned to heading about the vertical and leaned by lean about its
// heading. The product keeps the rotation's rows four apart, as the physics
// library stores them: only the fourth entries are left to fill.
static void heading_lean_rotation(float heading, float lean, dMatrix3 rot) {
    dMatrix3 yaw, tilt;
    dRFromAxisAndAngle(yaw, 0, 1, 0, heading);
    dRFromAxisAndAngle(tilt, 0, 0, 1, lean);
    dMultiply0(rot, yaw, tilt, 3, 3, 3);
    for (int row = 0; row < 3; row++) rot[row * 4 + 3] = 0;
}

// Places the wheel, asks the tyre query and the plain search, and checks
// that they give the very same answer, not only the same depth. 1 when the
// tyre touched.
static int expect_tyre_as_plain(const Plane &field, WheelState &w, float x, float y, float z, const dMatrix3 rot,
                                int pose) {
    physics_body_place(w.body, x, y, z);
    dBodySetRotation(w.body, rot);
    float point[3], normal[3], depth;
    int hit = wheel_terrain_contact(&field.t, &w, point, normal, &depth);
    // The axle as the tyre query takes it: the world point one foot along
    // it, less the centre.
    dVector3 tip;
    dBodyGetRelPointPos(w.body, 1, 0, 0, tip);
    const dReal *c = dBodyGetPosition(w.body);
    Vec3f o = vec3f(float(c[0]), float(c[1]), float(c[2]));
    PlainAnswer want =
        plain_tyre_search(field, o, vec3f(float(tip[0]), float(tip[1]), float(tip[2])) - o, w.radius, w.tube_radius);
    EXPECT_EQ(hit, want.depth > 0 ? 1 : 0) << "pose " << pose;
    if (hit && want.depth > 0) {
        // To the bit: a zero of the other sign is another answer too.
        const float got[7] = {depth, point[0], point[1], point[2], normal[0], normal[1], normal[2]};
        const float plain[7] = {want.depth, want.point.x, want.point.y, want.point.z,
                                want.normal.x, want.normal.y, want.normal.z};
        for (int c = 0; c < 7; c++)
            EXPECT_EQ(std::memcmp(&got[c], &plain[c], sizeof got[c]), 0)
                << "pose " << pose << ", value " << c << ": " << got[c] << " against " << plain[c];
    }
    return hit;
}

// The tyre query skips triangles out of the tyre's reach; it must still find
// the depth that trying every triangle of every nearby cell gives, on bumpy
// ground, at cell edges, leaning, and sunk far under the surface.
TEST_F(ContactWorld, TyreFindsTheDeepestOfAllNearbyTriangles) {
    static Plane bumps;  // flat first, then bumpy
    for (int k = 0; k < bumps.t.side; k++)
        for (int i = 0; i < bumps.t.side; i++)
            bumps.heights[size_t(i) + size_t(bumps.t.side) * k] =
                i < 45 ? 0.5f : float(std::sin(i * 0.9) * 0.6 + std::cos(k * 1.3) * 0.5 + 0.3 * (i % 3));
    auto vertex = [](int i, int k) {
        return vec3f(i * 2.0f, bumps.heights[size_t(i) + size_t(bumps.t.side) * k], k * 2.0f);
    };
    WheelState w = test_wheel(false);
    int touching = 0;
    for (int n = 0; n < 400; n++) {
        float x = 40 + 0.37f * n, z = 60 + 0.23f * (n % 37);
        int i = int(x / 2), k = int(z / 2);
        float ground = std::max(std::max(vertex(i, k).y, vertex(i + 1, k).y),
                                std::max(vertex(i, k + 1).y, vertex(i + 1, k + 1).y));
        // From clear above down to sunk under the ground, upright and leaning.
        float y = ground + 1.3f - 0.1f * float(n % 9) - (n % 23 == 0 ? 4.0f : 0.0f);
        if (n % 5 == 0) y = ground + 0.2f + 0.025f * float(n / 5 % 7);
        dMatrix3 rot;
        // Every fifth wheel nearly lies on its side, touching with the tyre wall.
        dRFromAxisAndAngle(rot, 0, 0, 1, n % 5 == 0 ? 1.45 + 0.02 * (n % 6) : 0.1 * (n % 8) - 0.35);
        touching += expect_tyre_as_plain(bumps, w, x, y, z, rot, n);
    }
    EXPECT_GT(touching, 100);  // the poses do test touching tyres
    physics_body_destroy(w.body);
}

// The query passes over the cells beyond the tyre's width across its axle:
// at every heading and lean, with the tyre wall a hair's breadth across a
// cell edge, on bumps and against steep faces, it must still give the plain
// search's answer.
TEST_F(ContactWorld, TyreFindsTheDeepestAtEveryHeadingAndOnSteepFaces) {
    static Plane ground;
    // Bumps, with a wall 20 ft high every eighth column and a ridge 12 ft
    // high every seventh row: steep faces along both axes.
    for (int k = 0; k < ground.t.side; k++)
        for (int i = 0; i < ground.t.side; i++)
            ground.heights[size_t(i) + size_t(ground.t.side) * k] =
                float(std::sin(i * 1.7) * 0.05 + std::cos(k * 0.8) * 0.04 + (i % 8 >= 4 ? 20 : 0) +
                      (k % 7 == 3 ? 12 : 0));
    const double headings[] = {0, 0.3, 0.785398, 1.5707963, 2.2, 3.1415926};
    const double leans[] = {0, -0.5, 0.35, 1.4};
    // Offsets of the wheel centre from the foot of a wall (along x) and of a
    // ridge (along z): the tube (1/3 ft) reaches across the nearest ones.
    const float offsets[] = {0.01f, 0.2f, 0.25f, 0.3f, 0.34f, 0.6f, 1.2f, -0.2f};
    // How far the tyre's lowest point is sunk under the lowest corner of the
    // cell it is over.
    const float sinks[] = {0.05f, -0.05f, 0.3f, 1.5f, -0.02f};
    WheelState w = test_wheel(false);
    int pose = 0, touching = 0;
    for (double heading : headings)
        for (double lean : leans)
            for (float offset : offsets)
                for (float sink : sinks)
                    for (int wall = 0; wall < 2; wall++) {
                        // The walls rise from x = 70 + 16 m, the ridges from
                        // z = 60 + 14 m: a wheel before a wall stands midway
                        // between two ridges, one before a ridge midway
                        // between two walls.
                        float x = wall ? 70 + 16 * float(pose % 3) - offset : 83 + 16 * float(pose % 3);
                        float z = wall ? 53 + 28 * float(pose % 2) : 60 + 14 * float(pose % 4) - offset;
                        float y = cell_corner_height(ground, x, z, false) + w.radius + w.tube_radius - sink;
                        dMatrix3 rot;
                        heading_lean_rotation(heading, lean, rot);
                        touching += expect_tyre_as_plain(ground, w, x, y, z, rot, pose);
                        pose++;
                    }
    EXPECT_GT(touching, pose / 3);  // the poses do test touching tyres
    // Ground falling along z only: the normals' x is a zero, whose sign
    // the query must give as the plain search does, over cells of either
    // checkerboard parity.
    static Plane falling(0, -0.2f);
    dMatrix3 upright;
    dRSetIdentity(upright);
    for (int n = 0; n < 8; n++) {
        float x = 41 + 2 * float(n), z = 61 + 0.5f * float(n);
        float y = -0.2f * z + w.radius + w.tube_radius - 0.1f;
        EXPECT_EQ(expect_tyre_as_plain(falling, w, x, y, z, upright, pose + n), 1);
    }
    physics_body_destroy(w.body);
}

// Over a crest the faces beyond the edge under the tyre fall away from it:
// their planes pass under the wheel nearer than the face it stands on, yet
// none of their points comes as near, and the query passes over them by a
// plane held between the wheel and each of them. Crests along the cell
// edges both ways and along the diagonals, ridges sharp and gentle, with the
// tyre's lowest point just short of the crest, on it and just past it, at
// every heading: the answers must stay the plain search's.
TEST_F(ContactWorld, TyreOverCrestsGivesThePlainAnswer) {
    static Plane ground;
    // Ridges every sixth column (x 0..128 ft) and every sixth row beyond
    // that (x 128 ft on) and, for z beyond 128 ft, along the diagonals; the
    // slope grows from one ridge to the next.
    for (int k = 0; k < ground.t.side; k++)
        for (int i = 0; i < ground.t.side; i++) {
            int along = i < 64 ? i : k;
            if (k >= 64) along = i + k;
            float slope = 0.05f + 0.12f * float(along / 6 % 4);
            ground.heights[size_t(i) + size_t(ground.t.side) * k] = -slope * 2 * float(std::abs(along % 6 - 3));
        }
    const double headings[] = {0, 0.4, 0.785398, 1.5707963, 2.5};
    const double leans[] = {0, -0.3, 0.6};
    // Where the tyre's lowest point stands from the crest, in feet.
    const float offsets[] = {-0.6f, -0.15f, -0.03f, 0, 0.02f, 0.1f, 0.4f};
    const float sinks[] = {0.02f, 0.08f, 0.2f};
    WheelState w = test_wheel(false);
    int pose = 0, touching = 0;
    for (int region = 0; region < 3; region++)
        for (double heading : headings)
            for (double lean : leans)
                for (float offset : offsets)
                    for (float sink : sinks) {
                        // A crest column (x = 2i with i % 6 == 3), row or
                        // diagonal (i + k = 6 n + 3) near the middle of
                        // the region.
                        float x, z;
                        if (region == 0) {
                            x = 2 * float(9 + 6 * (pose % 8)) + offset;
                            z = 40 + 3.7f * float(pose % 19);
                        } else if (region == 1) {
                            x = 140 + 3.1f * float(pose % 29);
                            z = 2 * float(9 + 6 * (pose % 8)) + offset;
                        } else {
                            float c = 2 * float(93 + 6 * (pose % 8));  // 2 (i + k) on a crest
                            float t = 70 + 2.3f * float(pose % 23);
                            x = t + offset * 0.7071f;
                            z = c - t + offset * 0.7071f;
                        }
                        float y = cell_corner_height(ground, x, z, true) + w.radius + w.tube_radius - sink;
                        dMatrix3 rot;
                        heading_lean_rotation(heading, lean, rot);
                        touching += expect_tyre_as_plain(ground, w, x, y, z, rot, pose);
                        pose++;
                    }
    EXPECT_GT(touching, pose / 3);  // the poses do test touching tyres
    physics_body_destroy(w.body);
}

// When the ground changes under a wheel or a sphere (an editor brush raising
// a hill, roost digging single vertices, an undo putting the old heights
// back) the contact passes must answer exactly as a computation that has
// never seen the old heights: a field holding the same heights in an array
// of its own. Nothing they kept from an earlier call may show.
TEST_F(ContactWorld, ContactsFollowTheGroundWhenItsHeightsChange) {
    static Plane ground, fresh;  // fresh: only its grid and tiles, heights from the copies below
    auto bumpy = [](int i, int k) { return float(std::sin(i * 0.7) * 0.4 + std::cos(k * 1.1) * 0.3); };
    for (int k = 0; k < ground.t.side; k++)
        for (int i = 0; i < ground.t.side; i++) ground.heights[size_t(i) + size_t(ground.t.side) * k] = bumpy(i, k);
    const std::vector<float> before = ground.heights;

    struct Answer {
        int hit;
        float depth, point[3], normal[3];
    };
    auto same = [](const Answer &a, const Answer &b) {
        if (a.hit != b.hit) return false;
        if (!a.hit) return true;
        return a.depth == b.depth && std::memcmp(a.point, b.point, sizeof a.point) == 0 &&
               std::memcmp(a.normal, b.normal, sizeof a.normal) == 0;
    };
    WheelState w = test_wheel(false);
    const int wheel_poses = 150, sphere_poses = 60;
    // Every pose over the patch the changes below reach, low enough to touch
    // the ground before it rises.
    auto ask = [&](const Plane &p, int n) {
        Answer a{};
        float x = 60 + 0.31f * float(n % 50), z = 60 + 0.53f * float(n / 50 % 20);
        if (n < wheel_poses) {
            dMatrix3 rot;
            dRFromAxisAndAngle(rot, 0, 0, 1, 0.15 * (n % 7) - 0.45);
            physics_body_place(w.body, x, w.radius + 0.1f * float(n % 5) - 0.2f, z);
            dBodySetRotation(w.body, rot);
            a.hit = wheel_terrain_contact(&p.t, &w, a.point, a.normal, &a.depth);
        } else {
            const float c[3] = {z - 2, 0.2f * float(n % 4), x + 3};
            a.hit = sphere_terrain_contact(&p.t, c, 0.5f, a.point, a.normal, &a.depth);
        }
        return a;
    };
    const int poses = wheel_poses + sphere_poses;
    std::vector<Answer> first(poses);
    for (int n = 0; n < poses; n++) first[n] = ask(ground, n);

    struct Change {
        const char *what;
        void (*apply)(std::vector<float> &heights, int side, const std::vector<float> &before);
    };
    const Change changes[] = {
        {"a hill raised by a brush",
         [](std::vector<float> &h, int side, const std::vector<float> &) {
             for (int k = 25; k < 40; k++)
                 for (int i = 25; i < 40; i++) {
                     float d2 = float((i - 32) * (i - 32) + (k - 32) * (k - 32));
                     h[size_t(i) + size_t(side) * k] += 0.6f * std::exp(-d2 / 20);
                 }
         }},
        {"single vertices dug out",
         [](std::vector<float> &h, int side, const std::vector<float> &) {
             for (int n = 0; n < 40; n++) h[size_t(28 + n % 9) + size_t(side) * size_t(29 + n % 7)] -= 0.25f;
         }},
        {"the old heights put back",
         [](std::vector<float> &h, int, const std::vector<float> &old) { h = old; }},
    };
    // Each recomputation reads an array the passes have never seen (all kept
    // alive, so that none shares an address with an earlier one).
    std::vector<std::vector<float>> copies;
    copies.reserve(3);
    for (const Change &c : changes) {
        SCOPED_TRACE(c.what);
        c.apply(ground.heights, ground.t.side, before);
        ASSERT_EQ(ground.t.heights, ground.heights.data());  // changed in place
        copies.push_back(ground.heights);
        fresh.t.heights = copies.back().data();
        int moved = 0, touching = 0;
        for (int n = 0; n < poses; n++) {
            Answer kept = ask(ground, n), recomputed = ask(fresh, n);
            ASSERT_TRUE(same(kept, recomputed)) << "pose " << n << ": depth " << kept.depth << " against "
                                                << recomputed.depth;
            moved += same(kept, first[n]) ? 0 : 1;
            touching += kept.hit;
        }
        EXPECT_GT(touching, poses / 4);
        // The changes do reach the poses (and the undo brings every answer back).
        if (ground.heights == before) {
            EXPECT_EQ(moved, 0);
        } else {
            EXPECT_GT(moved, 20);
        }
    }
    physics_body_destroy(w.body);
}

TEST_F(ContactWorld, HugeRollingResistanceOnlyStopsTheWheel) {
    // A tile force of a million pounds would fling the wheel back and forth
    // until the physics aborted; it stops the wheel instead.
    static Plane flat;
    for (int i = 0; i < tile_curve_points; i++) {
        flat.t.friction_coefficient[0][i] = 1;
        flat.t.rolling_coefficient[0][i][0] = 1e6f;
        flat.t.rolling_coefficient[0][i][1] = 1e6f;
    }
    flat.t.friction_speed[0][0] = 1;
    flat.t.rolling_speed[0][0] = 1;
    WheelState w = test_wheel(true);
    for (float speed : {0.5f, 10.0f}) {
        SCOPED_TRACE(speed);
        physics_body_place(w.body, 20, w.radius + 0.2f, 20);
        dBodySetLinearVel(w.body, 0, 0, -speed);
        ASSERT_EQ(wheel_terrain_contact_joint(&flat.t, &w, 1), 1);
        const dReal *f = dBodyGetForce(w.body);
        EXPECT_GT(f[2], 0);  // against the motion
        EXPECT_LE(f[2], 0.5 * speed * 128 * 1.0001);
        physics_contact_group_empty();
    }
    // A resistance below 0 never pushes the wheel along.
    for (int i = 0; i < tile_curve_points; i++) flat.t.rolling_coefficient[0][i][0] = -1e6f;
    physics_body_place(w.body, 20, w.radius + 0.2f, 20);
    dBodySetLinearVel(w.body, 0, 0, -10);
    ASSERT_EQ(wheel_terrain_contact_joint(&flat.t, &w, 1), 1);
    EXPECT_GE(dBodyGetForce(w.body)[2], 0);
    physics_contact_group_empty();
    for (int i = 0; i < tile_curve_points; i++) flat.t.rolling_coefficient[0][i][0] = 1e6f;

    dBodySetLinearVel(w.body, 3, 0, -20);
    for (int i = 0; i < 256; i++) {
        wheel_terrain_contact_joint(&flat.t, &w, 1);
        step();
    }
    const dReal *p = dBodyGetPosition(w.body);
    const dReal *v = dBodyGetLinearVel(w.body);
    for (int k = 0; k < 3; k++) EXPECT_TRUE(std::isfinite(p[k]) && std::isfinite(v[k]));
    EXPECT_LT(std::hypot(v[0], v[2]), 1.0);  // held where it stands
    physics_body_destroy(w.body);
}

TEST_F(ContactWorld, SpherePairs) {
    dBodyID a = physics_body_create(), b = physics_body_create();
    dMass m;
    physics_mass_sphere(&m, 1, 0.5);
    physics_body_set_mass(a, &m);
    physics_body_set_mass(b, &m);
    dWorldSetGravity(physics_world, 0, 0, 0);
    CollisionSphere sa{{0, 0, 0}, 0.5f, 0.5f, 5000, 500}, sb{{0.8f, 0, 0}, 0.5f, 0.5f, 5000, 500};
    // Apart, and overlapping without bodies.
    CollisionSphere far{{2, 0, 0}, 0.5f, 0.5f, 5000, 500};
    EXPECT_EQ(sphere_pair_contact(&sa, a, &far, b, 0, nullptr), 0);
    EXPECT_EQ(sphere_pair_contact(&sa, nullptr, &sb, nullptr, 0, nullptr), 1);

    ContactRecord rec;
    ASSERT_EQ(sphere_pair_contact(&sa, a, &sb, b, 0, &rec), 1);
    EXPECT_NEAR(rec.depth, 0.2f, 1e-6);
    EXPECT_NEAR(rec.normal[0], 1, 1e-6);
    EXPECT_NEAR(rec.point[0], 0.4f, 1e-6);
    physics_body_place(a, 0, 0, 0);
    physics_body_place(b, 0.8, 0, 0);
    step();
    EXPECT_LT(dBodyGetLinearVel(a)[0], 0);  // A pushed along -n
    EXPECT_GT(dBodyGetLinearVel(b)[0], 0);  // B along +n

    // Two centres in one place: a finite push.
    CollisionSphere same = sa;
    ASSERT_EQ(sphere_pair_contact(&sa, a, &same, b, 0, &rec), 1);
    for (float v : rec.normal) EXPECT_TRUE(std::isfinite(v));
    EXPECT_NEAR(rec.normal[0] * rec.normal[0] + rec.normal[1] * rec.normal[1] + rec.normal[2] * rec.normal[2], 1, 1e-6);
    physics_contact_group_empty();

    // Force mode: springs clamped to 1000 lbf; a disabled body is left alone.
    physics_body_place(a, 0, 0, 0);
    physics_body_place(b, 0.8, 0, 0);
    CollisionSphere deep_a{{0, 0, 0}, 1, 0.5f, 25000, 2500}, deep_b{{0.1f, 0, 0}, 1, 0.5f, 25000, 2500};
    dBodyDisable(a);
    ASSERT_EQ(sphere_pair_contact(&deep_a, a, &deep_b, b, 1, nullptr), 1);
    EXPECT_NEAR(dBodyGetForce(b)[0], 1000, 1e-6);
    EXPECT_EQ(dBodyGetForce(a)[0], 0);
    physics_body_destroy(a);
    physics_body_destroy(b);
}

TEST_F(ContactWorld, TetherPullsOnlyWhenStretched) {
    dBodyID a = physics_body_create(), b = physics_body_create();
    dMass m;
    physics_mass_sphere(&m, 1, 0.5);
    physics_body_set_mass(a, &m);
    physics_body_set_mass(b, &m);
    dWorldSetGravity(physics_world, 0, 0, 0);
    physics_body_place(a, 0, 0, 0);
    physics_body_place(b, 3, 0, 0);
    const float origin[3] = {0, 0, 0};
    soft_tether_bodies(a, origin, b, origin, 4);  // slack
    step();
    EXPECT_EQ(dBodyGetLinearVel(a)[0], 0);
    soft_tether_bodies(a, origin, b, origin, 2);  // stretched by 1
    step();
    EXPECT_GT(dBodyGetLinearVel(a)[0], 0);  // A pulled toward B
    EXPECT_LT(dBodyGetLinearVel(b)[0], 0);
    physics_body_destroy(a);
    physics_body_destroy(b);
}

TEST_F(ContactWorld, RidersTouchingTwiceInATickUseForces) {
    std::string dir = test_make_dir("rider_shapes");
    ASSERT_TRUE(test_write_file(dir + "/box.shp", "1\n0 0 0 1.0 0.5 5000 500\n"));
    std::string box = dir + "/box.shp";
    Rider *a = rider_create("crf250(2009)", 0, "1", nullptr, nullptr, nullptr, nullptr);
    Rider *b = rider_create("crf250(2009)", 1, "2", nullptr, nullptr, nullptr, nullptr);
    rider_reset_pose(a);
    rider_reset_pose(b);
    rider_translate(b, 1.0f, 0, 0);  // side by side, frames overlapping
    // Only the frames have shapes here: one sphere each.
    for (Rider *r : {a, b}) {
        CollisionShape **own[] = {&r->frame_shape,       &r->fork_upper_shape, &r->fork_lower_shape, &r->swingarm_shape,
                                  &r->front_wheel_shape, &r->rear_wheel_shape, &r->rider_shape};
        for (CollisionShape **s : own) {
            free(*s);
            *s = nullptr;
        }
    }
    a->frame_shape = shape_instance_create(box.c_str());
    b->frame_shape = shape_instance_create(box.c_str());
    ASSERT_NE(a->frame_shape, nullptr);
    race_tick = 10;

    int mask = rider_collide_rider(a, b, 0);
    EXPECT_EQ(mask, rider_part_frame);
    EXPECT_EQ(a->last_contact_tick, 10);
    EXPECT_EQ(b->last_contact_tick, 10);
    EXPECT_EQ(dBodyGetForce(b->frame_body)[0], 0);  // joints, not forces
    EXPECT_EQ(a->contact_timer, 0);  // neither front end touched

    // A second contact in the same tick pushes with forces, B away from A.
    mask = rider_collide_rider(a, b, 0);
    EXPECT_EQ(mask, rider_part_frame);
    EXPECT_GT(dBodyGetForce(b->frame_body)[0], 0);
    EXPECT_LT(dBodyGetForce(a->frame_body)[0], 0);

    // Apart: nothing, and the contact tick stays.
    rider_translate(b, 20, 0, 0);
    race_tick = 11;
    EXPECT_EQ(rider_collide_rider(a, b, 0), 0);
    EXPECT_EQ(b->last_contact_tick, 10);

    // A's front wheel into B's frame at speed: A's rider-contact timer goes
    // to 256 (its self-steering reverses for a while); B's stays.
    rider_translate(b, -21, 0, -2.5f);  // B's frame just ahead of A's front tyre
    a->front_wheel_shape = shape_instance_create(box.c_str());
    dBodySetLinearVel(a->frame_body, 0, 0, -10);
    race_tick = 12;
    a->contact_timer = b->contact_timer = 0;
    mask = rider_collide_rider(a, b, 0);
    EXPECT_TRUE(mask & rider_part_frame);
    EXPECT_FALSE(mask & (rider_part_front_wheel | rider_part_fork_lower));
    EXPECT_EQ(a->contact_timer, 256);
    EXPECT_EQ(b->contact_timer, 0);
    // Slower than 5 ft/s no timer is raised.
    dBodySetLinearVel(a->frame_body, 0, 0, -4);
    a->contact_timer = 0;
    race_tick = 13;
    rider_collide_rider(a, b, 0);
    EXPECT_EQ(a->contact_timer, 0);

    // A rider thrown 8 ft off its bike still meets what its torso lands on,
    // though the two bikes are well apart.
    rider_reset_pose(b);
    rider_translate(b, 12, 0, 0);
    a->rider_shape = shape_instance_create(box.c_str());
    const dReal *fb = dBodyGetPosition(b->frame_body);
    dBodySetPosition(a->torso_body, fb[0], fb[1] + 1, fb[2]);
    race_tick = 14;
    EXPECT_EQ(rider_collide_rider(a, b, 0), rider_part_frame);
    EXPECT_EQ(a->last_contact_tick, 14);

    rider_destroy(a);
    rider_destroy(b);
}
