/*
 * Checks the physics wrapper against numbers worked out by hand: falling, mass building, soft
 * contacts, joints and motors. Most tests run on a fixture that sets up one world and one contact
 * group through global state, so bodies and joints are created with no world argument. A typical
 * test builds a mass, sets it on a body, places the body, steps the world by the fixed tick and
 * reads the result back through the physics library's own getters. Contacts must be created before
 * the step they act in, and the group emptied after it.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "sim/physics.h"

namespace {

struct PhysicsWorld : testing::Test {
    // The library starts first, then the world, then the group; TearDown undoes them in the
    // reverse order.
    void SetUp() override {
        physics_init();
        physics_world_create();
        physics_contact_group_create();
    }
    void TearDown() override {
        physics_contact_group_destroy();
        physics_world_destroy();
        physics_close();
    }
};

TEST_F(PhysicsWorld, BodiesFallAtThirtyTwoFeetPerSecondSquared) {
    dBodyID body = physics_body_create();
    dMass m;
    physics_mass_sphere(&m, 1, 0.5);
    physics_body_set_mass(body, &m);
    physics_body_place(body, 0, 100, 0);
    // The 128 ticks add up to one second, so the speed ends at 32 ft/s. Position is advanced with
    // the already updated speed, so the fall is 32 * (128 * 129 / 2) / 128² = 16.125 ft rather
    // than 16, which the 0.2 tolerance below allows for.
    for (int i = 0; i < 128; i++) ASSERT_EQ(physics_world_step(sim_tick_seconds), 1);
    EXPECT_NEAR(dBodyGetLinearVel(body)[1], -32.0, 1e-6);
    EXPECT_NEAR(dBodyGetPosition(body)[1], 100 - 16.0, 0.2);
}

// The ring of rim spheres sums to a centre a rounding error off the origin;
// setting it must not abort and must keep the whole mass, with the largest
// inertia about the axle.
TEST_F(PhysicsWorld, WheelMassSetsWithCentreOffOrigin) {
    dMass m;
    physics_mass_wheel(&m, 0.8333333, 0.3333333, 0.40625, 0.5, 0.15625);
    EXPECT_NEAR(m.mass, 0.40625 + 0.15625, 1e-9);
    dBodyID body = physics_body_create();
    physics_body_set_mass(body, &m);
    EXPECT_NEAR(physics_body_get_mass(body), 0.5625, 1e-9);
    dMass set;
    dBodyGetMass(body, &set);
    // Compared exactly, not nearly: the body's position is its centre of mass, so no rounding
    // remainder may survive in the stored mass.
    EXPECT_EQ(set.c[0], 0);
    EXPECT_EQ(set.c[1], 0);
    EXPECT_EQ(set.c[2], 0);
    // A ring about x: the axle inertia is the largest, the other two equal.
    EXPECT_GT(set.I[0], set.I[5]);
    // The inertia matrix is stored as rows of four, so its diagonal is at indices 0, 5 and 10.
    EXPECT_NEAR(set.I[5], set.I[10], 1e-9);
}

TEST_F(PhysicsWorld, MassesTranslatedSymmetricallyAndTurned) {
    // A fork: two tubes side by side, tilted; the centre stays on the origin.
    dMass a, b;
    physics_mass_cylinder(&a, 0.35, 2, 0.1, 2.0);
    physics_mass_cylinder(&b, 0.35, 2, 0.1, 2.0);
    // Equal masses moved by +0.4 and -0.4 cancel once added, (0.35 * 0.4 - 0.35 * 0.4) / 0.7 = 0,
    // and turning about the origin leaves that centre in place.
    physics_mass_translate(&a, 0.4, 0, 0);
    physics_mass_translate(&b, -0.4, 0, 0);
    physics_mass_add(&a, &b);
    physics_mass_rotate(&a, 1, 0, 0, 0.45);
    EXPECT_NEAR(a.mass, 0.7, 1e-12);
    EXPECT_NEAR(a.c[0], 0, 1e-12);
    dBodyID body = physics_body_create();
    physics_body_set_mass(body, &a);
    EXPECT_NEAR(physics_body_get_mass(body), 0.7, 1e-12);
}

TEST(PhysicsSoftness, Table) {
    // With a tick h of 1/128, erp = h·kp / (h·kp + kd) and cfm = 1 / (h·kp + kd). For kp 2500 and
    // kd 250, h·kp is 19.53, giving about 0.0725 and 0.00371.
    struct Case { double kp, kd, erp, cfm; };
    const Case cases[] = {
        {2500, 250, (2500.0 / 128) / (2500.0 / 128 + 250), 1 / (2500.0 / 128 + 250)},
        {5000, 500, (5000.0 / 128) / (5000.0 / 128 + 500), 1 / (5000.0 / 128 + 500)},
        {128, 0, 1.0, 1.0},
        {0, 5, 0.0, 0.2},
        {0, 0, 0.0, 1e9},  // no rates: no NaN, no infinity
    };
    for (const Case &c : cases) {
        // No expected value is negative, so an output left unwritten fails the comparison.
        double erp = -1, cfm = -1;
        physics_soft_erp_cfm(c.kp, c.kd, &erp, &cfm);
        EXPECT_NEAR(erp, c.erp, 1e-12) << c.kp << " " << c.kd;
        EXPECT_NEAR(cfm, c.cfm, 1e-12) << c.kp << " " << c.kd;
        EXPECT_TRUE(std::isfinite(erp) && std::isfinite(cfm));
    }
}

TEST(PhysicsModes, MatchTheLibraryBits) {
    EXPECT_EQ(physics_contact_soft, 24);
    // Each mode keeps the bits of the one before: 12312 is 24 + 12288, then 2 and 1 are added in
    // turn.
    EXPECT_EQ(physics_contact_friction, 12312);
    EXPECT_EQ(physics_contact_friction_dir, 12314);
    EXPECT_EQ(physics_contact_friction_dir_mu2, 12315);
}

TEST_F(PhysicsWorld, ContactHoldsABodyAndGoesWithTheGroup) {
    dBodyID body = physics_body_create();
    dMass m;
    physics_mass_sphere(&m, 1, 0.5);
    physics_body_set_mass(body, &m);
    physics_body_place(body, 0, 0.5, 0);
    // Declared outside the loop because the step fills it in after the contact is created, and the
    // last contact's forces are read once the loop ends.
    dJointFeedback feedback{};
    for (int i = 0; i < 256; i++) {
        PhysicsContact c{};
        c.mode = physics_contact_friction;
        c.pos[1] = 0;
        c.normal[1] = 1;
        c.depth = 0.5 - dBodyGetPosition(body)[1];
        c.mu = 1;
        c.kp = 2500;
        c.kd = 250;
        // On the first pass the sphere just touches, 0.5 - 0.5 = 0, so no contact is made and it
        // starts to fall.
        if (c.depth > 0) {
            ASSERT_NE(physics_contact_create(&c, body, nullptr, &feedback), nullptr);
        }
        ASSERT_EQ(physics_world_step(sim_tick_seconds), 1);
        // Without this, old contacts would pile up and keep pushing in later steps with stale
        // depths.
        physics_contact_group_empty();
    }
    // Settled a little into the ground, at rest, the contact carrying the weight.
    EXPECT_NEAR(dBodyGetPosition(body)[1], 0.5 - 32.0 / 2500, 0.005);
    EXPECT_NEAR(dBodyGetLinearVel(body)[1], 0, 0.05);
    EXPECT_NEAR(feedback.f1[1], 32.0, 1.0);
    EXPECT_EQ(physics_joint_count(), 0);  // contacts are not the bike's own joints
}

TEST_F(PhysicsWorld, JointsRefuseDegenerateAxesAndCountLiveOnes) {
    dBodyID a = physics_body_create();
    dBodyID b = physics_body_create();
    dMass m;
    physics_mass_sphere(&m, 1, 0.5);
    physics_body_set_mass(a, &m);
    physics_body_set_mass(b, &m);
    physics_body_place(a, 0, 0, 0);
    physics_body_place(b, 0, 1, 0);
    const double zero[3] = {0, 0, 0}, x[3] = {1, 0, 0}, twice_x[3] = {2, 0, 0}, nan_axis[3] = {NAN, 0, 0};
    const double anchor[3] = {0, 0.5, 0};
    EXPECT_EQ(physics_hinge_create(a, b, anchor, zero), nullptr);
    EXPECT_EQ(physics_hinge_create(a, b, anchor, nan_axis), nullptr);
    EXPECT_EQ(physics_slider_create(a, b, zero), nullptr);
    // The two axes differ in length but are parallel, so they span no plane for the joint to work
    // in.
    EXPECT_EQ(physics_hinge2_create(a, b, anchor, x, twice_x), nullptr);
    EXPECT_EQ(physics_angular_motor_create(a, nullptr, zero, 1, 1), nullptr);
    EXPECT_EQ(physics_joint_count(), 0);

    dJointID hinge = physics_hinge_create(a, b, anchor, x);
    // Not of unit length, yet accepted: an axis only has to be finite, nonzero and not parallel to
    // the other.
    const double y1z1[3] = {0, 1, 1};
    dJointID hinge2 = physics_hinge2_create(a, b, anchor, y1z1, x);
    ASSERT_NE(hinge, nullptr);
    ASSERT_NE(hinge2, nullptr);
    EXPECT_EQ(physics_joint_count(), 2);
    EXPECT_EQ(physics_body_count(), 2);
    physics_joint_destroy(hinge);
    physics_joint_destroy(hinge2);
    physics_body_destroy(a);
    physics_body_destroy(b);
    EXPECT_EQ(physics_joint_count(), 0);
    EXPECT_EQ(physics_body_count(), 0);
}

TEST_F(PhysicsWorld, ParametersByNameAndForceMotors) {
    dBodyID a = physics_body_create();
    dBodyID b = physics_body_create();
    dMass m;
    physics_mass_sphere(&m, 1, 0.5);
    physics_body_set_mass(a, &m);
    physics_body_set_mass(b, &m);
    physics_body_place(a, 0, 0, 0);
    physics_body_place(b, 0, 1, 0);
    const double x[3] = {1, 0, 0}, y[3] = {0, 1, 0}, anchor[3] = {0, 0.5, 0};
    dJointID slider = physics_slider_create(a, b, y);
    dJointID hinge2 = physics_hinge2_create(a, b, anchor, y, x);
    physics_joint_set_param(slider, dParamLoStop, -1);
    physics_joint_set_param(slider, dParamHiStop, 0);
    EXPECT_EQ(physics_joint_get_param(slider, dParamLoStop), -1);
    EXPECT_EQ(physics_joint_get_param(slider, dParamHiStop), 0);
    physics_joint_set_param(hinge2, dParamSuspensionERP, 0);
    physics_joint_set_param(hinge2, dParamSuspensionCFM, 0.2);
    EXPECT_EQ(physics_joint_get_param(hinge2, dParamSuspensionCFM), 0.2);
    // A signed force becomes a motor chasing a speed of 1000 in the force's direction, with the
    // force's size as its limit. As that speed is out of reach in practice, the motor pushes with
    // its full limit.
    physics_joint_set_force(slider, -35);
    EXPECT_EQ(physics_joint_get_param(slider, dParamVel), -1000);
    EXPECT_EQ(physics_joint_get_param(slider, dParamFMax), 35);
    physics_joint_set_force(slider, 12);
    EXPECT_EQ(physics_joint_get_param(slider, dParamVel), 1000);
    EXPECT_EQ(physics_joint_get_param(slider, dParamFMax), 12);
    // A brake is the same motor with a target speed of zero, so it can only resist motion, by at
    // most 250.
    physics_joint_set_brake(slider, 250);
    EXPECT_EQ(physics_joint_get_param(slider, dParamVel), 0);
    EXPECT_EQ(physics_joint_get_param(slider, dParamFMax), 250);
}

TEST_F(PhysicsWorld, OneStepMotorSpinsABodyThenVanishes) {
    dBodyID body = physics_body_create();
    dMass m;
    physics_mass_sphere(&m, 1, 0.5);
    physics_body_set_mass(body, &m);
    physics_body_place(body, 0, 0, 0);
    dBodySetGravityMode(body, 0);
    const double up[3] = {0, 1, 0};
    // The limit of 1000 is ample to reach 2 rad/s in one tick: a solid sphere of mass 1 and radius
    // 0.5 has inertia 0.1, needing a torque of 0.1 * 2 * 128 = 25.6.
    ASSERT_NE(physics_angular_motor_create(body, nullptr, up, 2.0, 1000), nullptr);
    physics_world_step(sim_tick_seconds);
    // The motor belongs to the contact group, so emptying the group removes it before the second
    // step.
    physics_contact_group_empty();
    EXPECT_NEAR(dBodyGetAngularVel(body)[1], 2.0, 1e-6);
    // Nothing left to stop it: it keeps spinning freely.
    physics_world_step(sim_tick_seconds);
    EXPECT_NEAR(dBodyGetAngularVel(body)[1], 2.0, 1e-6);
}

}  // namespace
