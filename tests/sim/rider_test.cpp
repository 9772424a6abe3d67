/*
 * Checks a motorcycle and its rider as an assembly of physics bodies and joints: building it from
 * model data, keeping it together under load, placing, resetting and extrapolating it, and
 * clamping its controls and setup values. A fixture opens a new physics world around each test
 * that uses it, and a derived one adds a rider that has to be destroyed before that world closes.
 * Tests that step the world by hand put in contacts before the step and empty them after it. The
 * last tests cover small shared routines. Globals replaced on the way, such as the terrain, the
 * gate list and the name lookup, are restored or cleared before a test ends.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "sim/physics.h"
#include "sim/rider.h"
#include "world/roost.h"
#include "world/timing_gates.h"
#include "world/track.h"
#include "world/track_objects.h"
#include "world/terrain.h"
#include "sim/rider_test_hold.h"

namespace {

// Opens the library, then the world, then the contact group, and closes them in the opposite
// order. Riders made in a test must be destroyed inside it, while their world still exists.
struct RiderWorld : testing::Test {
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

// Model data is float and body data is dReal. The two overloads can stand side by side only
// because dReal is double in this build.
double distance(const dReal *a, const float *b) {
    double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

double distance(const dReal *a, const dReal *b) {
    double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// A simulation that blows up ends in NaN or infinity, and this catches both.
bool finite3(const dReal *v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// Both sides of every joint still meet where the joint says they do.
void expect_joints_hold(const Rider *r, double tolerance, const char *what) {
    dVector3 a, b;
    // The fork is missing from the list because it is a slider, which has no anchor point to
    // compare.
    dJointID hinges[] = {r->front_axle_joint, r->rear_axle_joint, r->steering_joint, r->swingarm_joint};
    for (dJointID j : hinges) {
        // The first call gives the anchor as carried by body 1 and the second as carried by body
        // 2. They coincide while the joint holds, and the gap between them is the joint's error.
        dJointGetHingeAnchor(j, a);
        dJointGetHingeAnchor2(j, b);
        EXPECT_LT(distance(a, b), tolerance) << what;
    }
    dJointGetHinge2Anchor(r->rider_joint, a);
    dJointGetHinge2Anchor2(r->rider_joint, b);
    EXPECT_LT(distance(a, b), tolerance) << what;
}

TEST_F(RiderWorld, BikeStandsWhereItsModelPutsItsParts) {
    const char *names[] = {"crf250(2009)", "cr125", "rs50yz", "yz250f_se(2006)"};
    for (const char *name : names) {
        Rider *r = rider_create(name, 3, "12", nullptr, nullptr, nullptr, nullptr);
        const BikeModel &m = *bike_model_find(name);
        EXPECT_STREQ(rider_get_model_name(r), name);
        EXPECT_STREQ(rider_get_model_class(r), m.model_class);
        EXPECT_EQ(r->slot, 3);

        struct Place { dBodyID body; const float *pos; };
        const Place places[] = {{r->frame_body, m.frame_pos},           {r->front_wheel_body, m.front_wheel_pos},
                                {r->rear_wheel_body, m.rear_wheel_pos}, {r->fork_upper_body, m.fork_upper_pos},
                                {r->fork_lower_body, m.fork_lower_pos}, {r->swingarm_body, m.swingarm_pos},
                                {r->torso_body, m.rider_rest_pos}};
        for (const Place &p : places) {
            EXPECT_LT(distance(dBodyGetPosition(p.body), p.pos), 1e-6) << name;
            // ODE stores a rotation as three rows of four, so 0, 5 and 10 are the diagonal. All
            // three at 1 mean the body is not turned at all.
            const dReal *rot = dBodyGetRotation(p.body);
            EXPECT_EQ(rot[0], 1);
            EXPECT_EQ(rot[5], 1);
            EXPECT_EQ(rot[10], 1);
        }
        EXPECT_EQ(rider_get_frame_body(r), r->frame_body);
        EXPECT_EQ(rider_get_torso_body(r), r->torso_body);

        // Each joint: its kind, its two bodies (body 1 first) and its anchor.
        struct Link { dJointID joint; int type; dBodyID b1, b2; const float *anchor; };
        // The order of the bodies matters: exchanging them reverses the sign of a hinge's angle or
        // a slider's position, and the stops checked below lie on one side of zero.
        const Link links[] = {
            {r->front_axle_joint, dJointTypeHinge, r->fork_lower_body, r->front_wheel_body, m.front_wheel_pos},
            {r->rear_axle_joint, dJointTypeHinge, r->swingarm_body, r->rear_wheel_body, m.rear_wheel_pos},
            {r->steering_joint, dJointTypeHinge, r->fork_upper_body, r->frame_body, m.fork_upper_pos},
            {r->fork_joint, dJointTypeSlider, r->fork_upper_body, r->fork_lower_body, nullptr},
            {r->swingarm_joint, dJointTypeHinge, r->swingarm_body, r->frame_body, m.swingarm_pivot},
            {r->rider_joint, dJointTypeHinge2, r->torso_body, r->frame_body, nullptr},
        };
        for (const Link &l : links) {
            ASSERT_NE(l.joint, nullptr) << name;
            EXPECT_EQ(dJointGetType(l.joint), l.type) << name;
            EXPECT_EQ(dJointGetBody(l.joint, 0), l.b1) << name;
            EXPECT_EQ(dJointGetBody(l.joint, 1), l.b2) << name;
            // A null anchor marks the slider and the two-axis joint, for which the plain hinge
            // call is not valid.
            if (l.anchor) {
                dVector3 a;
                dJointGetHingeAnchor(l.joint, a);
                EXPECT_LT(distance(a, l.anchor), 1e-6) << name;
            }
        }
        // Axles across the bike, steering and fork along the head tube.
        dVector3 axis;
        dJointGetHingeAxis(r->front_axle_joint, axis);
        EXPECT_NEAR(axis[0], 1, 1e-9);
        // The head tube's direction runs from the lower fork to the upper one in the bike's y-z
        // plane, and is scaled to length 1 before it is compared with the joint axes.
        double sy = m.fork_upper_pos[1] - m.fork_lower_pos[1], sz = m.fork_upper_pos[2] - m.fork_lower_pos[2];
        double sl = std::sqrt(sy * sy + sz * sz);
        dJointGetHingeAxis(r->steering_joint, axis);
        EXPECT_NEAR(axis[1], sy / sl, 1e-6);
        EXPECT_NEAR(axis[2], sz / sl, 1e-6);
        dJointGetSliderAxis(r->fork_joint, axis);
        EXPECT_NEAR(axis[1], sy / sl, 1e-6);
        dVector3 anchor;
        dJointGetHinge2Anchor(r->rider_joint, anchor);
        EXPECT_NEAR(anchor[1], m.rider_rest_pos[1], 1e-6);
        // The rider's joint is anchored at torso height but 50 ahead of the bike. On so long an
        // arm, moving the torso by 1 turns it only about 0.02 radians.
        EXPECT_NEAR(anchor[2], -50, 1e-6);
        // The steering stops at 45 degrees on this side.
        EXPECT_EQ(physics_joint_get_param(r->steering_joint, dParamLoStop), -M_PI / 4);
        // Compression counts as negative: the fork runs from 0 at full extension down to minus its
        // travel, and the swingarm angle does the same.
        EXPECT_EQ(physics_joint_get_param(r->fork_joint, dParamLoStop), -m.fork_travel);
        EXPECT_FLOAT_EQ(physics_joint_get_param(r->swingarm_joint, dParamLoStop), -m.swingarm_travel);
        // Both top out at full extension, to within a hair.
        for (double top : {physics_joint_get_param(r->fork_joint, dParamHiStop),
                           physics_joint_get_param(r->swingarm_joint, dParamHiStop)}) {
            EXPECT_NEAR(top, 0, 1e-5);
        }

        // The fork and swingarm masses enter the total twice, while the rim and hub of each wheel
        // are listed separately.
        double expected_mass = m.frame_mass + m.rider_mass + m.front_rim_mass + m.front_hub_mass +
                               m.rear_rim_mass + m.rear_hub_mass + 2 * m.fork_mass + 2 * m.swingarm_mass;
        EXPECT_NEAR(r->total_mass, expected_mass, 1e-4) << name;
        // For this one class the total is also compared with a fixed number, so that a change in
        // the model data is noticed even if the sum above still agrees.
        if (std::strcmp(m.model_class, "250f") == 0) {
            EXPECT_NEAR(r->total_mass, 12.68625, 1e-4);
        }
        // By default the torso carries a third of the rider's mass; the remainder belongs to the
        // frame body, as the mass distribution test shows.
        EXPECT_NEAR(physics_body_get_mass(r->torso_body), m.rider_mass / 3, 1e-6);
        EXPECT_EQ(r->front_wheel.body, r->front_wheel_body);
        EXPECT_EQ(r->rear_wheel.radius, m.rear_wheel_radius);
        EXPECT_EQ(r->front_wheel.tube_radius, m.front_tube_radius);
        EXPECT_EQ(r->front_wheel.axle[0], 1);
        EXPECT_EQ(r->rear_wheel.depth, 0);
        rider_destroy(r);
    }
}

// The tyre's lowest point, on ground at height 0.
void ground_contacts(Rider *r) {
    WheelState *wheels[2] = {&r->front_wheel, &r->rear_wheel};
    for (WheelState *w : wheels) {
        const dReal *p = dBodyGetPosition(w->body);
        // Holds for an upright wheel, whose lowest point lies a radius plus a tube radius straight
        // below the axle. With 0.9 and 0.15, an axle at height 1.0 gives a depth of 0.05.
        double depth = (w->radius + w->tube_radius) - p[1];
        // A wheel in the air gets no contact.
        if (depth <= 0) continue;
        // Starts from zeros, so the contact height stays at the ground's 0 and the normal, once
        // its y is set to 1, points straight up.
        PhysicsContact c{};
        c.mode = physics_contact_friction;
        c.pos[0] = p[0];
        c.pos[2] = p[2];
        c.normal[1] = 1;
        c.depth = depth;
        c.mu = 1;
        c.kp = 25000;
        // The contact acts as a spring with a damper, so a tyre may sink in a little, which is why
        // wheel heights are checked with a margin.
        c.kd = 2500;
        physics_contact_create(&c, w->body, nullptr, nullptr);
    }
}

TEST_F(RiderWorld, AssemblyHoldsTogetherStandingOnItsWheels) {
    const char *names[] = {"crf250(2009)", "kx125", "rs50cr"};
    for (const char *name : names) {
        Rider *r = rider_create(name, 0, "1", nullptr, nullptr, nullptr, nullptr);
        // No rider step here: hold fork and shock where they were built.
        physics_joint_set_brake(r->fork_joint, 10000);
        physics_joint_set_brake(r->swingarm_joint, 10000);
        // Contacts last for one step: they are made from the present positions, used by the step
        // and then emptied. Leaving out the emptying would pile up old contacts from tick to tick.
        for (int tick = 0; tick < 256; tick++) {
            ground_contacts(r);
            seat_contact(r);
            ASSERT_EQ(physics_world_step(sim_tick_seconds), 1);
            physics_contact_group_empty();
        }
        for (dBodyID b : r->bodies) ASSERT_TRUE(finite3(dBodyGetPosition(b))) << name;
        // Joints are corrected over several steps and may give a little under load, so the
        // tolerance is far wider than for a bike that has only been placed.
        expect_joints_hold(r, 0.02, name);
        // Still upright on its wheels, the suspension at or inside its stops.
        const dReal *rot = dBodyGetRotation(r->frame_body);
        // rot[5] is the upward part of the frame's own up axis; 0.99 allows a tilt of about 8
        // degrees.
        EXPECT_GT(rot[5], 0.99) << name;
        // An axle at this height means the tyre just touches the ground, neither sunk in nor
        // lifted off.
        EXPECT_NEAR(dBodyGetPosition(r->front_wheel_body)[1], r->front_wheel.radius + r->front_wheel.tube_radius, 0.1);
        EXPECT_NEAR(dBodyGetPosition(r->rear_wheel_body)[1], r->rear_wheel.radius + r->rear_wheel.tube_radius, 0.1);
        EXPECT_LT(distance(dBodyGetPosition(r->frame_body), r->model.frame_pos), 0.15) << name;
        EXPECT_LT(distance(dBodyGetPosition(r->torso_body), r->model.rider_rest_pos), 0.15) << name;
        // 0 is the length as built and compression is negative, so the fork must lie between minus
        // its travel and 0, with 0.05 of give at either stop.
        double fork = dJointGetSliderPosition(r->fork_joint);
        EXPECT_GE(fork, -r->model.fork_travel - 0.05) << name;
        EXPECT_LE(fork, 0.05) << name;
        double arm = dJointGetHingeAngle(r->swingarm_joint);
        EXPECT_GE(arm, -r->model.swingarm_travel - 0.05) << name;
        EXPECT_LE(arm, 0.05) << name;
        rider_destroy(r);
    }
}

TEST_F(RiderWorld, EveryModelBuildsAndDestroyLeavesTheWorldAsItWas) {
    // Counted before any rider exists, so the last two checks can ask for exactly the same numbers
    // again.
    int bodies = physics_body_count(), joints = physics_joint_count();
    std::vector<Rider *> riders;
    // The model table ends with a null entry.
    for (int i = 0; bike_models[i]; i++) {
        Rider *r = rider_create(bike_models[i]->name, i, "7", nullptr, nullptr, nullptr, nullptr);
        // Placed 12 apart along x, so that the bikes do not stand inside one another.
        rider_translate(r, 12.0f * i, 0, 0);
        // rider_step never runs in this test, so brakes have to hold the fork and the swingarm in
        // place of their springs.
        physics_joint_set_brake(r->fork_joint, 10000);
        physics_joint_set_brake(r->swingarm_joint, 10000);
        riders.push_back(r);
    }
    EXPECT_EQ(physics_body_count(), bodies + bike_model_count * rider_body_count);
    EXPECT_EQ(physics_joint_count(), joints + bike_model_count * rider_joint_count);
    // All riders share one world, so contacts for every bike are made before the single step, and
    // the group is emptied once after it.
    for (int tick = 0; tick < 64; tick++) {
        for (Rider *r : riders) {
            ground_contacts(r);
            seat_contact(r);
        }
        ASSERT_EQ(physics_world_step(sim_tick_seconds), 1);
        physics_contact_group_empty();
    }
    for (Rider *r : riders) {
        for (dBodyID b : r->bodies) EXPECT_TRUE(finite3(dBodyGetPosition(b))) << r->model.name;
        rider_destroy(r);
    }
    // Destroying a rider has to take its own bodies and joints out of the world; a single one left
    // behind shows here.
    EXPECT_EQ(physics_body_count(), bodies);
    EXPECT_EQ(physics_joint_count(), joints);
}

TEST_F(RiderWorld, RotateThenTranslateMovesTheWholeBikeRigidly) {
    Rider *r = rider_create("crf250(2009)", 0, "1", nullptr, nullptr, nullptr, nullptr);
    // The turn is made about the world's origin, so it has to come before the move. The other way
    // round, the offset (100, 5, 50) would itself be turned into (50, 5, -100).
    rider_rotate(r, 0, 1, 0, float(M_PI / 2));
    rider_translate(r, 100, 5, 50);
    // A quarter turn about y: model (x, y, z) goes to (z, y, -x).
    const float *f = r->model.frame_pos;
    const dReal *p = dBodyGetPosition(r->frame_body);
    EXPECT_NEAR(p[0], f[2] + 100, 1e-5);
    EXPECT_NEAR(p[1], f[1] + 5, 1e-5);
    EXPECT_NEAR(p[2], -f[0] + 50, 1e-5);
    const float *w = r->model.front_wheel_pos;
    p = dBodyGetPosition(r->front_wheel_body);
    EXPECT_NEAR(p[0], w[2] + 100, 1e-5);
    EXPECT_NEAR(p[2], -w[0] + 50, 1e-5);
    for (dBodyID b : r->bodies) {
        // In rows of four, rot[2] is the x part of the body's z axis and rot[8] the z part of its
        // x axis.
        const dReal *rot = dBodyGetRotation(b);
        EXPECT_NEAR(rot[2], 1, 1e-6);  // the body's z axis now points along world +x
        EXPECT_NEAR(rot[8], -1, 1e-6);
    }
    expect_joints_hold(r, 1e-5, "turned");
    // The forward direction (-z of the bike) is world -x now: facing -x.
    rider_reset_pose(r);
    // A reset returns the bike to the model's own position at the origin, dropping both the turn
    // and the move.
    EXPECT_LT(distance(dBodyGetPosition(r->frame_body), r->model.frame_pos), 1e-6);
    expect_joints_hold(r, 1e-5, "reset");
    rider_destroy(r);
}

TEST_F(RiderWorld, ResetPoseClearsRaceStateAndPutsTheRiderBackOn) {
    Rider *r = rider_create("kx250f(2009)", 5, "1", nullptr, nullptr, nullptr, nullptr);
    rider_set_throttle(r, 1);
    rider_set_steer(r, 0.5f);
    rider_set_lean(r, -1);
    rider_shift(r, 1);
    // These fields are written directly, with values different from those a reset gives, so a
    // field it forgot would be noticed.
    r->engine_speed = 900;
    r->gates_passed = 7;
    r->personality_index = 3;
    r->finished = 1;
    r->incident_state = 2;
    r->landing_damping = 2.5f;
    r->last_contact_tick = 400;
    r->robot_curve_limit_tick = 12;
    r->aid_leveling = 150;  // setup survives a reset
    *static_cast<int32_t *>(grow_array_append(&r->gate_times, nullptr)) = 5;
    // A crash threw the rider off: detached and lying beside the bike.
    r->crash_timer = 300;
    // Attaching to two null bodies leaves the joint in existence but without effect, so the torso
    // can be moved away without pulling the bike along.
    dJointAttach(r->rider_joint, nullptr, nullptr);
    dBodySetPosition(r->torso_body, 8, 0.5, 2);
    dBodySetLinearVel(r->frame_body, 3, 0, -20);

    rider_reset_pose(r);
    EXPECT_EQ(r->gear, 0);
    EXPECT_EQ(r->last_shift, 0);
    EXPECT_EQ(r->throttle, 0);
    EXPECT_EQ(r->steer, 0);
    EXPECT_EQ(r->lean, 0);
    EXPECT_EQ(r->engine_speed, 0);
    EXPECT_EQ(r->gates_passed, 0);
    EXPECT_EQ(r->personality_index, 0);
    EXPECT_EQ(r->crash_timer, 0);
    EXPECT_EQ(r->finished, 0);
    EXPECT_EQ(r->incident_state, 0);
    EXPECT_EQ(r->gate_times.count, 0u);
    EXPECT_NE(r->gate_times.items, nullptr);  // the list keeps its block
    EXPECT_EQ(r->landing_damping, 1);
    // -1 stands for no contact yet, since 0 would be a valid tick.
    EXPECT_EQ(r->last_contact_tick, -1);
    EXPECT_EQ(r->robot_curve_limit_tick, -1000000);
    EXPECT_EQ(r->aid_leveling, 150);
    EXPECT_EQ(r->slot, 5);
    // Torso first and frame second, the same order as when the rider was built, so the joint's
    // directions keep their meaning.
    EXPECT_EQ(dJointGetBody(r->rider_joint, 0), r->torso_body);
    EXPECT_EQ(dJointGetBody(r->rider_joint, 1), r->frame_body);
    EXPECT_LT(distance(dBodyGetPosition(r->torso_body), r->model.rider_rest_pos), 1e-6);
    // The fall's speed has to go as well, or the bike would shoot off from its reset position.
    EXPECT_EQ(dBodyGetLinearVel(r->frame_body)[2], 0);
    // A reset also has to leave placed_positions equal to the real positions of the bodies.
    for (int i = 0; i < rider_body_count; i++) {
        EXPECT_LT(distance(dBodyGetPosition(r->bodies[i]), r->placed_positions[i]), 1e-6);
    }
    expect_joints_hold(r, 1e-5, "back on");
    rider_destroy(r);
}

TEST_F(RiderWorld, VelocitiesSurviveASaveAndRestoreAndBodiesDisable) {
    Rider *r = rider_create("rm125", 0, "1", nullptr, nullptr, nullptr, nullptr);
    for (int i = 0; i < rider_body_count; i++) {
        // Each body gets its own speed, so restoring values to the wrong body would fail: body 4
        // must come back with 8 in y, and with -4 for its spin.
        dBodySetLinearVel(r->bodies[i], i, 2 * i, -3);
        dBodySetAngularVel(r->bodies[i], 0.5, -i, 1);
    }
    rider_save_velocities(r);
    // Cleared in between, so that a restore that did nothing could not pass.
    for (dBodyID b : r->bodies) {
        dBodySetLinearVel(b, 0, 0, 0);
        dBodySetAngularVel(b, 0, 0, 0);
    }
    rider_restore_velocities(r);
    for (int i = 0; i < rider_body_count; i++) {
        EXPECT_EQ(dBodyGetLinearVel(r->bodies[i])[1], 2 * i);
        EXPECT_EQ(dBodyGetAngularVel(r->bodies[i])[1], -i);
    }
    rider_disable_bodies(r);
    for (dBodyID b : r->bodies) EXPECT_FALSE(dBodyIsEnabled(b));
    // No contacts are made for this step, so an enabled bike would start to fall; disabled bodies
    // are left out of the step.
    physics_world_step(sim_tick_seconds);
    EXPECT_LT(distance(dBodyGetPosition(r->frame_body), r->model.frame_pos), 1e-9);  // did not fall
    rider_enable_bodies(r);
    for (dBodyID b : r->bodies) EXPECT_TRUE(dBodyIsEnabled(b));
    rider_destroy(r);
}

TEST_F(RiderWorld, ExtrapolationMovesAheadAndLiftsOutOfTheGround) {
    // A flat field at height 2 under the whole test area.
    std::vector<float> heights(33 * 33, 2.0f);
    Terrain t{};
    t.depth = 4;
    t.side = 33;
    // 33 samples on a side make 32 cells, and 32 x 4 gives the track size of 128. The bike at (40,
    // 40) is well inside.
    t.cell_size = 4;
    t.track_size = 128;
    t.heights = heights.data();
    Terrain *saved = track_terrain;
    // Points at a local record, so the old pointer has to be put back before this test returns.
    track_terrain = &t;

    Rider *r = rider_create("crf250(2009)", 0, "1", nullptr, nullptr, nullptr, nullptr);
    rider_translate(r, 40, 0, 40);
    rider_reset_pose(r);  // placed positions at the origin again
    rider_translate(r, 40, 0, 40);
    for (int i = 0; i < rider_body_count; i++) {
        const dReal *p = dBodyGetPosition(r->bodies[i]);
        // Extrapolation starts from placed_positions and not from where the bodies stand, so these
        // are brought into line by hand after the move.
        for (int k = 0; k < 3; k++) r->placed_positions[i][k] = float(p[k]);
    }
    dBodySetLinearVel(r->frame_body, 0, 0, -12.8);
    // 12.8 ft/s over 10 ticks is 1 ft, which makes a tick 1/128 of a second.
    rider_extrapolate(r, 10);  // 1 ft ahead
    // The rear tyre's bottom was 0.29 ft up; the ground is at 2: lifted by 1.71.
    double lift = 2.0 - (r->model.rear_wheel_pos[1] - r->model.rear_wheel_radius);
    const dReal *p = dBodyGetPosition(r->frame_body);
    EXPECT_NEAR(p[0], 40 + r->model.frame_pos[0], 1e-4);
    EXPECT_NEAR(p[2], 40 + r->model.frame_pos[2] - 1.0, 1e-4);
    EXPECT_NEAR(p[1], r->model.frame_pos[1] + lift, 1e-4);
    // On the ground already: no lift, placed positions untouched.
    t.heights = heights.data();
    // Writes through to the terrain, because its heights pointer refers to this vector's storage.
    for (float &h : heights) h = -5;
    // With 0 ticks and low ground, the bike is back at its unlifted height. The earlier lift was
    // therefore applied to the bodies only and never stored.
    rider_extrapolate(r, 0);
    EXPECT_NEAR(dBodyGetPosition(r->frame_body)[1], r->model.frame_pos[1], 1e-4);
    rider_destroy(r);
    track_terrain = saved;
}

TEST_F(RiderWorld, NumberIsCutToSevenCharacters) {
    Rider *r = rider_create("crf250(2009)", 0, "123456789", nullptr, nullptr, nullptr, nullptr);
    EXPECT_STREQ(rider_get_number(r), "1234567");
    rider_destroy(r);
    // A missing number is read back as an empty string and not as null.
    r = rider_create("crf250(2009)", 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_STREQ(rider_get_number(r), "");
    rider_destroy(r);
}

// ---------------------------------------------------------------------------
// Controls, setup and aids
// ---------------------------------------------------------------------------

struct RiderControls : RiderWorld {
    // Belongs to the fixture: made after the physics world in SetUp and destroyed before that
    // world in TearDown.
    Rider *r = nullptr;
    void SetUp() override {
        RiderWorld::SetUp();
        r = rider_create("crf250(2009)", 0, "1", nullptr, nullptr, nullptr, nullptr);
    }
    void TearDown() override {
        rider_destroy(r);
        RiderWorld::TearDown();
    }
};

TEST_F(RiderControls, DefaultsFromTheModel) {
    // 0x0D is 0x01 + 0x04 + 0x08. The 0x04 is stop-wheelies choice 2, front only, and the 0x08 is
    // the front brake's antilock.
    EXPECT_EQ(r->option_bits, 0x0D);
    // The final drive is rear teeth over front teeth, 51 / 13 or about 3.92 with no adjustment.
    EXPECT_FLOAT_EQ(r->final_drive, 51.0f / 13.0f);
    EXPECT_EQ(r->fork_compression, 60);
    EXPECT_EQ(r->shock_rebound, 600);
    EXPECT_FLOAT_EQ(r->fork_oil_level, r->model.fork_oil_level_min);
    // Halfway between the two ends of the model's spring range, about 604.77.
    EXPECT_FLOAT_EQ(r->fork_spring, (510.6964f + 698.8477f) / 2);
    EXPECT_EQ(r->max_dab_speed_fps, 30);
    EXPECT_EQ(r->aid_roll_damping, 60);
    EXPECT_EQ(r->aid_max_steering_force, 400);
    EXPECT_EQ(r->auto_clutch_rpm, 5000);
    EXPECT_EQ(r->rider_forward_damping, 0.5f);
    EXPECT_EQ(r->engine_inertia, r->model.engine_inertia);
}

TEST_F(RiderControls, ControlSettersClampAndCrashedRiderIgnoresSome) {
    // Pairs a setter with the field it writes, and gives the value expected after the same call
    // while riding and after a crash.
    struct Case {
        void (*set)(Rider *, float);
        float *field;
        float value, riding, crashed;
    };
    const Case cases[] = {
        {rider_set_throttle, &r->throttle, 1.5f, 1, 0},
        {rider_set_throttle, &r->throttle, -2, 0, 0},
        {rider_set_throttle, &r->throttle, NAN, 0, 0},
        {rider_set_clutch, &r->clutch, 7, 1, 1},
        {rider_set_clutch, &r->clutch, -0.5f, 0, 0},
        {rider_set_front_brake, &r->front_brake_lever, 3, 1, 1},
        {rider_set_rear_brake, &r->rear_brake_pedal, -1, 0, 0},
        {rider_set_rear_brake, &r->rear_brake_pedal, 0.25f, 0.25f, 0.25f},
        {rider_set_steer, &r->steer, 1, 1, 1},
        {rider_set_steer, &r->steer, -9, -1, -1},
        {rider_set_steer, &r->steer, NAN, 0, 0},
        {rider_set_sit_dab, &r->sit_dab, 2, 1, 0},
        {rider_set_sit_dab, &r->sit_dab, 0.5f, 0.5f, 0},
        {rider_set_back_up, &r->back_up, 1.1f, 1, 0},
        {rider_set_lean, &r->lean, -3, -1, 0},
        {rider_set_lean, &r->lean, 0.75f, 0.75f, 0},
    };
    for (const Case &c : cases) {
        // The field is first set to 0.125, which no row expects, so a setter that left it alone
        // would fail in either state.
        r->crash_timer = 0;
        *c.field = 0.125f;
        c.set(r, c.value);
        EXPECT_EQ(*c.field, c.riding) << c.value;
        // After a crash, throttle, sit_dab, back_up and lean are forced to 0 and do not keep the
        // old 0.125. Clutch, brakes and steering still take their values.
        r->crash_timer = rider_crash_ticks;
        *c.field = 0.125f;
        c.set(r, c.value);
        EXPECT_EQ(*c.field, c.crashed) << c.value << " crashed";
    }
    r->crash_timer = 0;
    rider_set_throttle(r, 0.5f);
    rider_set_clutch(r, 0.75f);
    EXPECT_EQ(rider_get_throttle(r), 0.5f);
    EXPECT_EQ(rider_get_clutch(r), 0.75f);
}

TEST_F(RiderControls, ShiftChangesOneGearPerPress) {
    // Inputs are fed one after another and gears count from 0. A press counts only when the input
    // changes: 1, 1 moves up once, while 1, 0, 1 moves up twice.
    struct Case { const char *model; int start; std::vector<int> inputs; int gear; };
    const Case cases[] = {
        {"crf250(2009)", 0, {1, 1}, 1},            // held: one gear
        {"crf250(2009)", 0, {1, 0, 1}, 2},         // released between: two
        {"crf250(2009)", 4, {1}, 4},               // no sixth gear on a 250f
        {"kx125", 4, {1}, 5},                      // but on this 125
        {"kx125", 5, {1}, 5},                      // top stays top
        {"crf250(2009)", 0, {-1}, 0},              // no neutral below first
        {"crf250(2009)", 3, {-1, 0, -1, 0, -1}, 0},
        {"crf250(2009)", 2, {2, -5, 3}, 2},        // not a shift input
    };
    for (const Case &c : cases) {
        Rider *s = rider_create(c.model, 1, "2", nullptr, nullptr, nullptr, nullptr);
        s->gear = c.start;
        for (int d : c.inputs) rider_shift(s, d);
        EXPECT_EQ(rider_get_gear(s), c.gear) << c.model << " from " << c.start;
        s->crash_timer = 10;
        // The 0 releases the lever first, so that the next press is refused because of the crash
        // and not because it looks held.
        rider_shift(s, 0);
        // Picks a direction that would succeed for a riding rider: up from the lowest gear, down
        // from a higher one.
        rider_shift(s, c.gear == 0 ? 1 : -1);
        EXPECT_EQ(rider_get_gear(s), c.gear) << "crashed riders do not shift";
        rider_destroy(s);
    }
}

TEST_F(RiderControls, AidSettersClampToTheirRanges) {
    struct Case { void (*set)(Rider *, float); float *field; float lo, hi; };
    const Case cases[] = {
        {rider_set_leveling, &r->aid_leveling, 0, 200},
        {rider_set_roll_damping, &r->aid_roll_damping, 0, 200},
        {rider_set_roll_limit_angle, &r->aid_roll_limit_angle, 0, 3.1415927f},
        {rider_set_roll_limit_factor, &r->aid_roll_limit_factor, 0, 64},
        {rider_set_steering_damping, &r->aid_steering_damping, 0, 100},
        {rider_set_steering_strength, &r->aid_steering_strength, 0, 200},
        {rider_set_max_steering_force, &r->aid_max_steering_force, 0, 1000},
        {rider_set_direct_steering, &r->aid_direct_steering, 0, 1},
        {rider_set_slow_damping_speed, &r->aid_slow_damping_speed, 0, 100},
        {rider_set_slow_damping_factor, &r->aid_slow_damping_factor, 1, 10},
        {rider_set_landing_damping_falloff, &r->aid_landing_damping_falloff, 0, 1},
        {rider_set_landing_damping_factor, &r->aid_landing_damping_factor, 1, 3},
        {rider_set_auto_clutch_rpm, &r->auto_clutch_rpm, 0, 5000},
        {rider_set_front_braking_torque, &r->front_braking_torque, 0, 500},
        {rider_set_rear_braking_torque, &r->rear_braking_torque, 0, 500},
        {rider_set_max_dab_speed, &r->max_dab_speed_fps, 16, 30},
    };
    for (const Case &c : cases) {
        // Four inputs for each setter: below the range, above it, in the middle and NaN. For a
        // range of 0 to 200 these are -1000, 601, 100 and NaN.
        c.set(r, c.lo - 1000);
        EXPECT_EQ(*c.field, c.lo);
        c.set(r, c.hi * 3 + 1);
        EXPECT_EQ(*c.field, c.hi);
        float mid = (c.lo + c.hi) / 2;
        c.set(r, mid);
        EXPECT_EQ(*c.field, mid);
        c.set(r, NAN);
        // Either end of the range, or a value inside it, is accepted for NaN, but NaN itself must
        // not be stored, as it would spread through later arithmetic.
        EXPECT_FALSE(std::isnan(*c.field));
        EXPECT_GE(*c.field, c.lo);
        EXPECT_LE(*c.field, c.hi);
    }
    // 10 mph times 22 / 15 is about 14.67 ft/s, which lies under the lower limit and so becomes
    // 16.
    rider_set_max_dab_speed(r, float(10 * 22.0 / 15));  // the 10 mph minimum
    EXPECT_EQ(r->max_dab_speed_fps, 16);
}

TEST_F(RiderControls, OptionBitSettersTouchOnlyTheirBits) {
    struct Case { void (*set)(Rider *, int); int value; uint8_t before, after; };
    // Starting bytes of 0x00 and 0xFF show both that the right bits change and that the others
    // survive. Values are cut to the width of the field: 7 for stop wheelies counts as 3, and 2
    // for a one-bit option counts as 0, not as on.
    const Case cases[] = {
        {rider_set_stop_wheelies, 3, 0x00, 0x06},  {rider_set_stop_wheelies, 2, 0xFF, 0xFD},
        {rider_set_stop_wheelies, 0, 0xFF, 0xF9},  {rider_set_stop_wheelies, 7, 0x01, 0x07},
        {rider_set_front_brake_antilock, 1, 0x00, 0x08}, {rider_set_front_brake_antilock, 2, 0xFF, 0xF7},
        {rider_set_rear_brake_antilock, 1, 0x00, 0x10},  {rider_set_automatic_shifting, 1, 0x01, 0x21},
        {rider_set_dab_when_stopped, 0, 0xFF, 0xBF},     {rider_set_arcade_physics, 1, 0x7F, 0xFF},
        {rider_set_arcade_physics, 0, 0xFF, 0x7F},
    };
    for (const Case &c : cases) {
        r->option_bits = c.before;
        c.set(r, c.value);
        EXPECT_EQ(r->option_bits, c.after) << int(c.before) << " " << c.value;
    }
}

TEST_F(RiderControls, SetupSettersScaleModelRanges) {
    // 13 - 12 = 1 tooth, raised to the least allowed 3, gives 51 / 3 = 17.
    rider_set_sprockets(r, -12, 0);  // a countershaft of 1 tooth reads as 3
    EXPECT_FLOAT_EQ(r->final_drive, 51.0f / 3);
    // Adjustments start from the model's own teeth each time and do not add up over calls: 49 / 14
    // = 3.5, although the call before asked for -12.
    rider_set_sprockets(r, 1, -2);
    EXPECT_FLOAT_EQ(r->final_drive, 49.0f / 14);
    // The rear sprocket has the same lower limit: 51 - 60 is negative and becomes 3.
    rider_set_sprockets(r, 0, -60);
    EXPECT_FLOAT_EQ(r->final_drive, 3.0f / 13);

    // The first two values multiply the model's damping and are held between 0 and 2, so 2.5 gives
    // twice the base. The last three are positions within a range, held between 0 and 1, so -1
    // gives the minimum and 2 the maximum.
    rider_set_fork_setup(r, 2.5f, -1, -1, 2, 0.5f);
    EXPECT_EQ(r->fork_compression, 2 * r->model.fork_compression_base);
    EXPECT_EQ(r->fork_rebound, 0);
    EXPECT_EQ(r->fork_spring, r->model.fork_spring_min);
    EXPECT_EQ(r->fork_preload, r->model.fork_preload_max);
    EXPECT_FLOAT_EQ(r->fork_oil_level, (r->model.fork_oil_level_min + r->model.fork_oil_level_max) / 2);
    // The shock follows the same rules, and NaN lands at the lower end of the range.
    rider_set_shock_setup(r, 1, 0.5f, 1.5f, NAN);
    EXPECT_EQ(r->shock_compression, r->model.shock_compression_base);
    EXPECT_EQ(r->shock_rebound, r->model.shock_rebound_base * 0.5f);
    EXPECT_EQ(r->shock_spring, r->model.shock_spring_max);
    EXPECT_EQ(r->shock_preload, r->model.shock_preload_min);

    rider_set_rider_springs(r, 2, -1);
    rider_set_rider_dampers(r, 0.25f, 9);
    EXPECT_EQ(r->rider_vertical_spring, 1);
    EXPECT_EQ(r->rider_forward_spring, 0);
    EXPECT_EQ(r->rider_vertical_damping, 0.25f);
    EXPECT_EQ(r->rider_forward_damping, 1);
}

TEST_F(RiderControls, MassDistributionMovesRiderWeightAndKeepsTheTotal) {
    const BikeModel &m = r->model;
    float total = r->total_mass;
    struct Case { float share; double torso; };
    // The share is never less than 0.01, because a body without mass is not valid in the physics
    // library. Zero, negative and NaN shares all end up there.
    const Case cases[] = {{0.5f, 0.5 * m.rider_mass}, {0.33f, 0.33 * m.rider_mass}, {0, 0.01 * m.rider_mass},
                          {-4, 0.01 * m.rider_mass},  {NAN, 0.01 * m.rider_mass}};
    for (const Case &c : cases) {
        rider_set_mass_distribution(r, c.share);  // never a massless body
        EXPECT_NEAR(physics_body_get_mass(r->torso_body), c.torso, 1e-5) << c.share;
        // What the torso loses the frame gains. For a rider mass of 6, a share of 0.33 puts 1.98
        // on the torso and 4.02 on the frame.
        EXPECT_NEAR(physics_body_get_mass(r->frame_body) + physics_body_get_mass(r->torso_body),
                    m.frame_mass + m.rider_mass, 1e-5);
        EXPECT_EQ(r->total_mass, total);
    }
}

TEST_F(RiderControls, SettingsAtTheirMiddleMatchTheDefaultsAndArcadeCanBeForbidden) {
    // Every value is in the units of the settings: degrees for the roll limit, mph for the dab
    // speed, 0 to 100 for the adjustments. rider_apply_settings_from has to convert them before
    // they reach the rider.
    RiderSettings s{};
    s.leveling = 30;
    s.roll_damping = 70;
    s.roll_limit_angle = 45;
    s.roll_limit_factor = 12;
    s.steering_damping = 50;
    s.steering_strength = 80;
    s.max_steering_force = 450;
    s.arcade = 1;
    // The ban wins over the rider's own choice of arcade physics on the line above.
    s.arcade_forbidden = 1;
    s.front_brake = 1;
    s.rear_brake = 0;
    s.stop_wheelies = 2;  // Front Only
    s.auto_shift = 1;
    s.auto_dab = 0;
    s.direct_steering = 0.5;
    s.slow_damping_speed = 20;
    s.slow_damping_factor = 2;
    s.land_damping_falloff = 0.5;
    s.land_damping_factor = 2;
    s.auto_clutch_rpms = 4000;
    s.brake_torque = 300;
    s.rear_brake_torque = 200;
    s.max_dab_speed = 15;  // mph
    s.front_sprocket_adjustment = 1;
    s.rear_sprocket_adjustment = -1;
    // 50 means two things. For damping it is a factor of 1, leaving the model's base value; for
    // springs, preload and oil level it is the middle of the range.
    s.fork_compression_adjustment = s.fork_rebound_adjustment = 50;
    s.fork_spring_rate_adjustment = s.fork_preload_adjustment = s.fork_oil_level_adjustment = 50;
    s.shock_compression_adjustment = s.shock_rebound_adjustment = 50;
    s.shock_spring_rate_adjustment = s.shock_preload_adjustment = 50;
    s.rider_yspring = s.rider_zspring = s.rider_ydamping = s.rider_zdamping = 50;
    s.rider_mass_distribution = 0.4;
    rider_apply_settings_from(r, &s);

    const BikeModel &m = r->model;
    EXPECT_FLOAT_EQ(r->aid_roll_limit_angle, 0.7853982f);
    EXPECT_EQ(r->aid_max_steering_force, 450);
    EXPECT_EQ(r->option_bits & rider_option_arcade_physics, 0);  // forbidden by the server
    // The choice sits in two bits starting at 0x02, so a 2 is stored as 0x04.
    EXPECT_EQ(r->option_bits & 0x06, 0x04);
    EXPECT_NE(r->option_bits & rider_option_front_antilock, 0);
    EXPECT_NE(r->option_bits & rider_option_automatic_shifting, 0);
    // 15 mph is 15 x 22 / 15 = 22 ft/s, inside the limits of 16 and 30.
    EXPECT_FLOAT_EQ(r->max_dab_speed_fps, 22);
    // One tooth fewer at the rear and one more in front: 51 - 1 = 50 over 13 + 1 = 14.
    EXPECT_FLOAT_EQ(r->final_drive, 50.0f / 14);
    EXPECT_EQ(r->fork_compression, m.fork_compression_base);
    EXPECT_EQ(r->shock_rebound, m.shock_rebound_base);
    EXPECT_FLOAT_EQ(r->fork_spring, (m.fork_spring_min + m.fork_spring_max) / 2);
    EXPECT_FLOAT_EQ(r->fork_oil_level, (m.fork_oil_level_min + m.fork_oil_level_max) / 2);
    EXPECT_EQ(r->rider_vertical_spring, 0.5f);
    EXPECT_NEAR(physics_body_get_mass(r->torso_body), 0.4 * m.rider_mass, 1e-5);

    s.arcade_forbidden = 0;
    // Simply cut to two bits, 9 would be stored as 1. The expected 0 shows that the range is
    // checked before the value is stored.
    s.stop_wheelies = 9;  // out of the choice's range: No
    rider_apply_settings_from(r, &s);
    EXPECT_NE(r->option_bits & rider_option_arcade_physics, 0);
    EXPECT_EQ(r->option_bits & 0x06, 0);
}

TEST_F(RiderControls, PersonalityByExactNameElseOne) {
    EXPECT_EQ(r->personality_index, 0);
    rider_set_personality(r, "anyone");  // no table yet: nothing matches
    EXPECT_EQ(r->personality_index, 1);
    // The lookup is a replaceable function pointer. It returns null past the last name, which is
    // what tells a search where to stop.
    rider_personality_name = [](int index) -> const char * {
        static const char *names[] = {"empty", "steady", "fast", "wild", "pro"};
        return index >= 0 && index < 5 ? names[index] : nullptr;
    };
    struct Case { const char *name; int index; };
    // Index 1 is the answer whenever nothing matches. Names differ by case, so Fast fails, and
    // entry 0 is not accepted as a match: asking for empty also gives 1.
    const Case cases[] = {{"wild", 3}, {"pro", 4}, {"steady", 1}, {"empty", 1}, {"Fast", 1}, {nullptr, 1}};
    for (const Case &c : cases) {
        // Set to 0 before each case, so that an expected 1 cannot be left over from the one
        // before.
        r->personality_index = 0;
        rider_set_personality(r, c.name);
        EXPECT_EQ(r->personality_index, c.index) << (c.name ? c.name : "null");
    }
    std::string long_name(5000, 'x');  // logged cut short, never overrun
    rider_set_personality(r, long_name.c_str());
    EXPECT_EQ(r->personality_index, 1);
    // Cleared because the pointer is global and later tests expect no table.
    rider_personality_name = nullptr;
}

// ---------------------------------------------------------------------------
// Shared routines
// ---------------------------------------------------------------------------

TEST_F(RiderWorld, RollAngleOfATurnedBody) {
    dBodyID body = physics_body_create();
    struct Case { double ax, ay, az, angle, roll; };
    // Only a turn about the bike's long axis counts as roll. Turns about the other two axes,
    // however large, must read as 0.
    const Case cases[] = {
        {0, 0, 1, 0, 0},
        {0, 0, 1, 0.3, 0.3},     // top toward -x
        {0, 0, 1, -0.5, -0.5},   // lean toward +x is negative
        {1, 0, 0, 0.4, 0},       // pitching is not roll
        {0, 1, 0, 1.0, 0},       // nor is heading
        {1, 0, 0, M_PI / 2, 0},  // nose straight down: no heading, read as upright
    };
    for (const Case &c : cases) {
        dMatrix3 rot;
        dRFromAxisAndAngle(rot, c.ax, c.ay, c.az, c.angle);
        // Sets the rotation outright, so the cases do not add to one another.
        dBodySetRotation(body, rot);
        float roll = body_roll_angle(body);
        EXPECT_FALSE(std::isnan(roll));
        EXPECT_NEAR(roll, c.roll, 1e-5) << c.ax << c.ay << c.az << " " << c.angle;
    }
    physics_body_destroy(body);
}

TEST_F(RiderWorld, VelocityMatchPullsHorizontallyTowardTheTarget) {
    dBodyID body = physics_body_create();
    struct Case { double vx, vy, vz; double fx, fz; };
    // With a target at rest, the force simply opposes the body's own horizontal velocity.
    const float target[3] = {0, 0, 0};
    // The pull grows from nothing at 0.25 ft/s to full strength at 1.5: at 0.5 it is (0.5 - 0.25)
    // x 0.8 = 0.2 of 100, so a force of 20 toward -x.
    const Case cases[] = {
        {0.2, 0, 0, 0, 0},        // within 0.25 ft/s: nothing
        {0, 5, 0, 0, 0},          // vertical error alone pulls nothing sideways
        {1.5, 0, 0, -100, 0},     // full strength from 1.5 ft/s
        {0, 0, -10, 0, 100},
        {0.5, 0, 0, -0.5 * 0.2 * 100 / 0.5, 0},  // b = (0.5 - 0.25) x 0.8
    };
    for (const Case &c : cases) {
        dBodySetLinearVel(body, c.vx, c.vy, c.vz);
        // Forces add up on a body until a step uses them, and no step runs here, so the previous
        // case's force has to be cleared.
        dBodySetForce(body, 0, 0, 0);
        body_match_velocity_force(body, 100, target);
        const dReal *f = dBodyGetForce(body);
        EXPECT_NEAR(f[0], c.fx, 1e-4) << c.vx << " " << c.vy << " " << c.vz;
        EXPECT_EQ(f[1], 0);
        EXPECT_NEAR(f[2], c.fz, 1e-4);
    }
    physics_body_destroy(body);
}

TEST(RiderSections, CountedOverTheFirstLapThenRepeatedLaps) {
    // First lap: gates 0 1 2 (1 passes without closing), then laps of 3 4 5
    // (4 passes without closing).
    int lists[] = {0, 100001, 2, 3, 100004, 5};
    // The gate globals are swapped for local lists, so the old values are kept and put back before
    // those lists go out of scope.
    int *saved_list = lap_gate_list;
    int saved_first = first_lap_gate_count, saved_lap = lap_gate_count;
    lap_gate_list = lists;
    first_lap_gate_count = 3;
    lap_gate_count = 3;
    struct Case { int gates, sections; };
    // An entry from 100000 up is passed without ending a section. Five gates give 0 and 2 from the
    // first lap plus 3, so 3 sections; the sixth, gate 5, makes 4. For 33 gates it is 2 + 10 x 2 =
    // 22.
    const Case cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 3}, {5, 3}, {6, 4}, {7, 5}, {9, 6}, {3 + 3 * 10, 22}};
    for (const Case &c : cases) EXPECT_EQ(course_count_sections(c.gates), c.sections) << c.gates;
    // Every first-lap gate closing: n = F gives the first lap's sections.
    int all_closing[] = {0, 1, 2, 3};
    lap_gate_list = all_closing;
    first_lap_gate_count = 3;
    // The lap is now gate 3 alone, repeated: five gates are three from the first lap and two laps
    // of one, each ending a section.
    lap_gate_count = 1;
    EXPECT_EQ(course_count_sections(3), 3);
    EXPECT_EQ(course_count_sections(5), 5);
    lap_gate_list = nullptr;  // no track: no sections
    EXPECT_EQ(course_count_sections(5), 0);
    lap_gate_list = saved_list;
    first_lap_gate_count = saved_first;
    lap_gate_count = saved_lap;
}

TEST(RiderNames, ReplaceSuffix) {
    struct Case { const char *text, *tail, *with, *result; };
    // The tail must match the end of the text exactly, and a tail longer than the text never does.
    // An empty tail matches any text, so the new ending is simply added.
    const Case cases[] = {
        {"@crf250.png", ".png", "_norm.png", "@crf250_norm.png"},
        {"@crf250.png", ".ppm", "_norm.ppm", nullptr},
        {"a", "abc", "x", nullptr},
        {"abc", "abc", "", ""},
        {"x.seq", "", ".gz", "x.seq.gz"},
    };
    for (const Case &c : cases) {
        char *out = name_replace_suffix(c.text, c.tail, c.with);
        if (!c.result) {
            EXPECT_EQ(out, nullptr) << c.text;
        } else {
            ASSERT_NE(out, nullptr) << c.text;
            EXPECT_STREQ(out, c.result);
        }
        // The result is allocated for the caller, who has to free it; free accepts the null of a
        // failed match.
        free(out);
    }
}

}  // namespace
