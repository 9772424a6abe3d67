// The rider step's own copies of the library's body-frame products give the
// library's answers to the bit, sign of zero included.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "sim/body_math.h"
#include "sim/physics.h"

namespace {

// Compares the raw bytes of x, y and z, so 0.0 and -0.0 count as different although == calls them
// equal. The fourth element of a dVector3 is padding and is left out.
bool same_bits(const dReal *a, const dReal *b) { return std::memcmp(a, b, 3 * sizeof(dReal)) == 0; }

class BodyMath : public testing::Test {
protected:
    dBodyID body = nullptr;
    void SetUp() override {
        physics_init();
        physics_world_create();
        body = physics_body_create();
    }
    // Undoes SetUp in reverse: the body goes before the world, and the world before the library is
    // closed.
    void TearDown() override {
        physics_body_destroy(body);
        physics_world_destroy();
        physics_close();
    }
};

}  // namespace

TEST_F(BodyMath, FrameProductsMatchTheLibrary) {
    // Quarter and half turns give exact zeros of either sign in the matrix;
    // the others give every entry some value.
    const dReal quaternions[][4] = {
        {1, 0, 0, 0},           {0, 1, 0, 0},          {0, 0, 0, 1},
        {0.70710678118654752, 0, 0.70710678118654752, 0},  {0.5, -0.5, 0.5, -0.5},
        {0.9238795325, 0.2209424, -0.2209424, 0.2209424},  {1, 1e-9, -3e-10, 2e-9},
        {0.1, 0.7, -0.3, 0.6},  {-0.6, 0.2, 0.7, -0.3},
    };
    const dReal vectors[][3] = {
        {0, 1, 0}, {0, 0, 1}, {1, 0, 0}, {-0.0, 0, -0.0}, {0.25, -3.5, 12.125}, {-1e-12, 7e5, -0.3},
        {1.1, 2.2, -3.3},
    };
    const dReal positions[][3] = {{0, 0, 0}, {-0.0, 2.5, -0.0}, {512.75, 31.5, -840.125}};
    const dReal velocities[][2][3] = {
        {{0, 0, 0}, {0, 0, 0}},
        {{-0.0, 0, 3}, {0, -0.0, 0}},
        {{40.5, -2.25, -18}, {1.5, -60.25, 0.125}},
    };
    for (const auto &q : quaternions) {
        // Several rows are not of unit length (the squares of 0.1, 0.7, -0.3, 0.6 add up to 0.95),
        // so each is scaled before it serves as a rotation.
        dQuaternion unit = {q[0], q[1], q[2], q[3]};
        dNormalize4(unit);
        dBodySetQuaternion(body, unit);
        for (const auto &at : positions)
            for (const auto &vel : velocities) {
                dBodySetPosition(body, at[0], at[1], at[2]);
                dBodySetLinearVel(body, vel[0][0], vel[0][1], vel[0][2]);
                dBodySetAngularVel(body, vel[1][0], vel[1][1], vel[1][2]);
                // These point into the body's own state, so the copies start from the very numbers
                // the library uses, including whatever rounding went into the matrix.
                const dReal *R = dBodyGetRotation(body), *p = dBodyGetPosition(body);
                const dReal *lv = dBodyGetLinearVel(body), *av = dBodyGetAngularVel(body);
                for (const auto &v : vectors) {
                    SCOPED_TRACE(testing::Message() << "q " << q[0] << " " << q[1] << " " << q[2] << " " << q[3]
                                                    << " v " << v[0] << " " << v[1] << " " << v[2] << " at "
                                                    << at[0] << " vel " << vel[0][0] << " " << vel[1][1]);
                    dVector3 want, got;
                    dBodyVectorToWorld(body, v[0], v[1], v[2], want);
                    body_vector_to_world(R, v[0], v[1], v[2], got);
                    EXPECT_TRUE(same_bits(want, got)) << "to world";
                    dBodyVectorFromWorld(body, v[0], v[1], v[2], want);
                    body_vector_from_world(R, v[0], v[1], v[2], got);
                    EXPECT_TRUE(same_bits(want, got)) << "from world";
                    dBodyGetRelPointPos(body, v[0], v[1], v[2], want);
                    // Here v is an offset in the body's frame, so it is turned by R before p is
                    // added.
                    body_rel_point_pos(R, p, v[0], v[1], v[2], got);
                    EXPECT_TRUE(same_bits(want, got)) << "point position";
                    dBodyGetPointVel(body, v[0], v[1], v[2], want);
                    // Here v is a point in the world, so no R is needed: the result is lv + av x
                    // (v - p). With p at the origin, v (1, 0, 0) and the last velocity pair, the
                    // cross product is (0, 0.125, 60.25) and the sum (40.5, -2.125, 42.25).
                    body_point_vel(p, lv, av, v[0], v[1], v[2], got);
                    EXPECT_TRUE(same_bits(want, got)) << "point velocity";
                }
            }
    }
}
