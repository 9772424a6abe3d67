// Engine torque, gearbox, clutch and brakes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/shared_state.h"
#include "sim/bike_model.h"
#include "sim/crash.h"
#include "sim/drivetrain.h"
#include "sim/physics.h"
#include "sim/rider.h"

namespace {

const float pi_f = 3.14159265f;

BikeModel ramp_model() {
    BikeModel m;
    memset(&m, 0, sizeof m);
    for (int k = 0; k < bike_torque_points; k++) {
        m.torque_closed[k] = -float(k);
        m.torque_full[k] = float(k) * 2;
    }
    const float gears[6] = {2.0f, 1.5f, 1.2f, 1.0f, 0.9f, -1};
    for (int i = 0; i < 6; i++) m.gear_ratios[i] = gears[i];
    m.primary_ratio = 3;
    m.shift_down_rpm = 8000;
    m.shift_up_rpm = 12500;
    return m;
}

}  // namespace

TEST(Drivetrain, CurveTorqueTable) {
    BikeModel m = ramp_model();
    struct Case {
        float rpm, throttle, torque;
    };
    const Case cases[] = {
        {0, 1, 0},          // point 0
        {-3000, 1, 0},      // below 0 rpm still point 0
        {750, 1, 3},        // halfway between points 1 and 2: 2 .. 4
        {8000, 0.5f, 8},    // point 16: mean of -16 and 32
        {24500, 1, 98},     // point 49 alone
        {40000, 1, 98},     // and beyond it
        {24250, 1, 97},     // between 48 and 49
        {8000, 0, -16},
    };
    for (const Case &c : cases) EXPECT_NEAR(engine_curve_torque(&m, c.rpm, c.throttle), c.torque, 1e-4) << c.rpm;
    EXPECT_TRUE(std::isfinite(engine_curve_torque(&m, NAN, 1)));
}

TEST(Drivetrain, AutomaticShiftSteps) {
    BikeModel m = ramp_model();
    EXPECT_EQ(drivetrain_auto_shift_gear(&m, 2, 13000), 3);
    EXPECT_EQ(drivetrain_auto_shift_gear(&m, 2, 7000), 1);
    EXPECT_EQ(drivetrain_auto_shift_gear(&m, 2, 10000), 2);
    EXPECT_EQ(drivetrain_auto_shift_gear(&m, 0, 100), 0);     // first gear stays
    EXPECT_EQ(drivetrain_auto_shift_gear(&m, 4, 13000), 4);   // no sixth gear: back on the top one
    EXPECT_EQ(drivetrain_auto_shift_gear(&m, 5, 13000), 4);
}

TEST(Drivetrain, ClutchCarry) {
    // Automatic clutch from 5000 rpm, fully in above 7000.
    EXPECT_FLOAT_EQ(drivetrain_clutch_carry(1, 6000, 5000), 0.5f);
    EXPECT_FLOAT_EQ(drivetrain_clutch_carry(1, 7001, 5000), 1);
    EXPECT_FLOAT_EQ(drivetrain_clutch_carry(1, 4000, 5000), 0);
    EXPECT_FLOAT_EQ(drivetrain_clutch_carry(0.25f, 6000, 5000), 0.25f);  // the lever caps it
    EXPECT_FLOAT_EQ(drivetrain_clutch_carry(0.25f, 9000, 5000), 0.25f);
    EXPECT_FLOAT_EQ(drivetrain_clutch_carry(1, 3000, 0), 1);
}

TEST(Drivetrain, WrapAngle) {
    EXPECT_NEAR(drivetrain_wrap_angle(3 * pi_f), pi_f, 1e-4);
    EXPECT_NEAR(std::fabs(drivetrain_wrap_angle(1001 * pi_f)), pi_f, 1e-2);
    EXPECT_NEAR(drivetrain_wrap_angle(-0.5f), -0.5f, 1e-7);
    float big = drivetrain_wrap_angle(1e30f);
    EXPECT_TRUE(big >= -pi_f && big <= pi_f);
    EXPECT_EQ(drivetrain_wrap_angle(NAN), 0);
    EXPECT_EQ(drivetrain_wrap_angle(INFINITY), 0);
}

class DrivetrainBike : public testing::Test {
protected:
    Rider *rider = nullptr;
    void SetUp() override {
        physics_init();
        physics_world_create();
        physics_contact_group_create();
        race_tick = 0;
        rider = rider_create("crf250(2009)", 0, "1", nullptr, nullptr, nullptr, nullptr);
        rider_reset_pose(rider);
    }
    void TearDown() override {
        rider_destroy(rider);
        physics_contact_group_destroy();
        physics_world_destroy();
        physics_close();
    }
};

TEST_F(DrivetrainBike, ClutchTorqueNeverPassesItsLimit) {
    // An engine screaming against a held rear wheel: the driveline winds up
    // until the clutch slips, and the torque it passes stays within
    // 1000 c^2 lbf ft.
    rider->engine_speed = 1400;  // about 13,400 rpm
    rider->throttle = 1;
    for (float lever : {1.0f, 0.5f}) {
        rider->clutch = lever;
        rider->drive_angle = 2.5f;  // far wound up
        rider->auto_clutch_rpm = 0;
        dBodySetTorque(rider->rear_wheel_body, 0, 0, 0);
        drivetrain_step(rider);
        const dReal *t = dBodyGetTorque(rider->rear_wheel_body);
        float applied = float(std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]));
        EXPECT_LE(applied, 1000 * lever * lever + 1e-3f) << lever;
        EXPECT_GT(applied, 0) << lever;
        // The slipping clutch holds the wind-up at c pi/4 before the engine
        // turns on by one tick.
        float wind = drivetrain_wrap_angle(rider->drive_angle - float(dJointGetHingeAngle(rider->rear_axle_joint)));
        float tick_turn = float(sim_tick_seconds) * rider->engine_speed / drivetrain_gearing(rider, rider->gear);
        EXPECT_NEAR(wind, lever * pi_f / 4 + tick_turn, 1e-3) << lever;
    }
}

TEST_F(DrivetrainBike, BrakesAndTheirAids) {
    struct Case {
        const char *what;
        uint8_t options;
        float front_depth, rear_depth;
        float slide;  // contact-point speed of both tyres
        float front, rear;  // expected brake torques
    };
    const uint8_t abs_both = rider_option_front_antilock | rider_option_rear_antilock;
    const Case cases[] = {
        {"plain", 0, 0.1f, 0.1f, 0, 250, 250},
        {"locked and sliding, antilock on", abs_both, 0.1f, 0.1f, 3, 0, 0},
        {"locked and sliding, antilock off", 0, 0.1f, 0.1f, 3, 250, 250},
        {"sliding slowly", abs_both, 0.1f, 0.1f, 1.9f, 250, 250},
        {"sliding in the air", abs_both, 0, 0, 3, 250, 250},
        {"stoppie guard", rider_option_stop_wheelies_brake, 0.1f, 0, 0, 0, 250},
    };
    for (const Case &c : cases) {
        rider->option_bits = c.options;
        rider->front_brake_lever = 1;
        rider->rear_brake_pedal = 1;
        rider->front_braking_torque = 250;
        rider->rear_braking_torque = 250;
        rider->front_wheel.depth = c.front_depth;
        rider->rear_wheel.depth = c.rear_depth;
        rider->front_wheel.contact_velocity[0] = rider->rear_wheel.contact_velocity[0] = c.slide;
        drivetrain_step(rider);
        EXPECT_FLOAT_EQ(physics_joint_get_param(rider->front_axle_joint, dParamFMax), c.front) << c.what;
        EXPECT_FLOAT_EQ(physics_joint_get_param(rider->rear_axle_joint, dParamFMax), c.rear) << c.what;
        EXPECT_EQ(physics_joint_get_param(rider->front_axle_joint, dParamVel), 0) << c.what;
    }
    // A released brake leaves no holding torque.
    rider->option_bits = 0;
    rider->front_brake_lever = 0;
    drivetrain_step(rider);
    EXPECT_EQ(physics_joint_get_param(rider->front_axle_joint, dParamFMax), 0);
}

TEST_F(DrivetrainBike, WheelieCutAndAutomaticShiftGates) {
    // Front up, rear down, not pitching down: a positive torque is cut.
    rider->option_bits = rider_option_stop_wheelies_engine;
    rider->throttle = 1;
    rider->engine_speed = 8500 / radians_per_second_to_rpm;
    rider->front_wheel.depth = 0;
    rider->rear_wheel.depth = 0.1f;
    EXPECT_EQ(engine_torque(rider), 0);
    rider->front_wheel.depth = 0.1f;
    EXPECT_GT(engine_torque(rider), 15);
    // Engine braking is never cut.
    rider->front_wheel.depth = 0;
    rider->throttle = 0;
    EXPECT_LT(engine_torque(rider), 0);

    // Shifting waits for every 32nd tick and a loaded rear shock; at rest the
    // shock is topped out, so nothing changes even at a shift tick.
    rider->option_bits = rider_option_automatic_shifting;
    rider->gear = 3;
    race_tick = 32;
    drivetrain_step(rider);
    EXPECT_EQ(rider->gear, 3);
}

TEST_F(DrivetrainBike, MissingGearOrInertiaStaysFinite) {
    rider->gear = 5;  // the 250s have no sixth gear
    rider->engine_inertia = 0;
    rider->throttle = 1;
    rider->clutch = 1;
    for (int i = 0; i < 64; i++) drivetrain_step(rider);
    EXPECT_TRUE(std::isfinite(rider->engine_speed));
    EXPECT_TRUE(std::isfinite(rider->drive_angle));
}

// The reactions of the bike's own joints, cancelled on the frame: the force
// and torque added are, to the bit, the sums taken joint by joint and axis by
// axis about the frame's centre; a report that is not a number cancels nothing.
TEST_F(DrivetrainBike, JointReactionsCancelledAsThePlainSums) {
    race_tick = 2;
    rider_translate(rider, 3.25f, 1.5f, -7.75f);
    uint32_t state = 12345;
    auto value = [&state] {
        state = state * 1664525u + 1013904223u;
        return (double(state >> 8 & 0xffff) - 32768) / 97.0;
    };
    for (int round = 0; round < 8; round++) {
        for (dJointFeedback &fb : rider->joint_feedback) {
            for (int k = 0; k < 3; k++) {
                fb.f1[k] = value();
                fb.f2[k] = round == 1 ? -fb.f1[k] : value();  // equal and opposite: the sums come to zero
                fb.t1[k] = value();
                fb.t2[k] = round == 2 ? -0.0 : value();
            }
        }
        const dReal *p = dBodyGetPosition(rider->frame_body);
        double force[3] = {0, 0, 0}, torque[3] = {0, 0, 0};
        for (int i = 0; i < rider_joint_count; i++) {
            const dJointFeedback &fb = rider->joint_feedback[i];
            const dReal *x1 = dBodyGetPosition(dJointGetBody(rider->joints[i], 0));
            const dReal *x2 = dBodyGetPosition(dJointGetBody(rider->joints[i], 1));
            double r1[3], r2[3];
            for (int k = 0; k < 3; k++) r1[k] = x1[k] - p[k], r2[k] = x2[k] - p[k];
            for (int k = 0; k < 3; k++) {
                int a = (k + 1) % 3, b = (k + 2) % 3;
                force[k] += fb.f1[k] + fb.f2[k];
                torque[k] += fb.t1[k] + fb.t2[k] + (r1[a] * fb.f1[b] - r1[b] * fb.f1[a]) +
                             (r2[a] * fb.f2[b] - r2[b] * fb.f2[a]);
            }
        }
        dBodySetForce(rider->frame_body, 0, 0, 0);
        dBodySetTorque(rider->frame_body, 0, 0, 0);
        bike_joint_reaction_cancel(rider);
        const dReal *f = dBodyGetForce(rider->frame_body), *t = dBodyGetTorque(rider->frame_body);
        for (int k = 0; k < 3; k++) {
            double want_f = 0 - force[k], want_t = 0 - torque[k];
            EXPECT_EQ(memcmp(&f[k], &want_f, sizeof want_f), 0) << "round " << round << " force " << k;
            EXPECT_EQ(memcmp(&t[k], &want_t, sizeof want_t), 0) << "round " << round << " torque " << k;
        }
    }
    rider->joint_feedback[3].t2[1] = NAN;
    dBodySetForce(rider->frame_body, 0, 0, 0);
    dBodySetTorque(rider->frame_body, 0, 0, 0);
    bike_joint_reaction_cancel(rider);
    EXPECT_EQ(dBodyGetTorque(rider->frame_body)[1], 0);
    EXPECT_EQ(dBodyGetForce(rider->frame_body)[0], 0);
}

// The reaction cancel takes each joint's bodies from the rider's own table
// rather than asking the library: the table must name what the library holds,
// on a new bike and again once a crashed rider has been put back on it.
TEST_F(DrivetrainBike, JointBodyTableMatchesTheLibrary) {
    auto expect_table = [this](const char *when) {
        for (int i = 0; i < rider_joint_count; i++)
            for (int k = 0; k < 2; k++)
                EXPECT_EQ(dJointGetBody(rider->joints[i], k), rider->bodies[rider_joint_bodies[i][k]])
                    << when << ": joint " << i << " body " << k;
    };
    expect_table("new");
    rider_throw_off(rider);
    EXPECT_EQ(dJointGetBody(rider->rider_joint, 0), nullptr);
    rider->crash_timer = 1;
    dBodySetLinearVel(rider->torso_body, 0, 0, 0);
    rider_crashed_step(rider);  // counts down to 0 and re-seats
    ASSERT_EQ(rider->crash_timer, 0);
    expect_table("re-seated");
    rider_reset_pose(rider);
    expect_table("reset");
}
