// The rider's limbs: two-bone solving, and a pose that keeps hands on the
// grips and feet on the pegs as the bike leans and steers, puts a foot down
// when dabbing, frees the feet in a crash and turns the head where the bike
// goes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/core.h"
#include "sim/physics.h"
#include "sim/rider.h"
#include "sim/rider_draw.h"
#include "sim/rider_limbs.h"
#include "world/terrain.h"

namespace {

struct P3 {
    float x, y, z;
};
P3 p3(const float *p) { return {p[0], p[1], p[2]}; }
float dist(P3 a, P3 b) { return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z)); }

TEST(RiderIk, LimbsReachTheirTargetOrStopBentShortOfIt) {
    struct Case {
        const char *what;
        float target[3];
        bool reached;
    };
    const float a = 0.9f, b = 1.1f;
    const Case cases[] = {
        {"near", {1.2f, 0, 0}, true},
        {"at an angle", {0.7f, 0.9f, 0.4f}, true},
        {"exactly 95 percent", {1.9f, 0, 0}, true},
        {"out of reach", {5, 0, 0}, false},
        {"at the root", {0, 0, 0}, false},
    };
    const float root[3] = {0, 0, 0}, pole[3] = {0, -3, 0};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        float m[3];
        ik_two_bone_solve(root, a, c.target, b, pole, m);
        for (float v : m) ASSERT_TRUE(std::isfinite(v));
        EXPECT_NEAR(dist(p3(m), p3(root)), a, 1e-4f);
        float to_target = dist(p3(m), p3(c.target));
        if (c.reached) {
            EXPECT_NEAR(to_target, b, 1e-3f);
            EXPECT_LT(m[1], 0) << "bends toward the pole";
        } else if (c.target[0] > 0) {
            // The limb stops at 95 % of its length, still bent.
            P3 end = {0.95f * (a + b), 0, 0};
            EXPECT_NEAR(dist(p3(m), end), b, 1e-3f);
            EXPECT_LT(m[1], -0.2f);
        }
    }
}

// A cr125 with its rider built in the physics world, posed by hand.
class RiderPoseTest : public testing::Test {
protected:
    Rider *rider = nullptr;
    Terrain flat{};
    std::vector<float> heights;
    void SetUp() override {
        physics_init();
        physics_world_create();
        rider = rider_create("cr125", 0, "7", nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(rider, nullptr);
        flat.side = 65;
        flat.cell_size = 2;
        heights.assign(65 * 65, 0.0f);
        flat.heights = heights.data();
        track_terrain = &flat;
    }
    void TearDown() override {
        track_terrain = nullptr;
        if (rider) rider_destroy(rider);
        physics_world_destroy();
        physics_close();
    }
    // The rest pose rolled by lean (radians, toward +x when negative) with the
    // bars turned by steer (radians about the steering axis), at (20, h, 20).
    void place(float lean, float steer) {
        rider_reset_pose(rider);
        rider_rotate(rider, 0, 0, 1, lean);
        if (steer != 0) {
            const float *up = rider->model.fork_upper_pos, *lo = rider->model.fork_lower_pos;
            dVector3 axis = {up[0] - lo[0], up[1] - lo[1], up[2] - lo[2]};
            dVector3 axis_w, pivot;
            dBodyVectorToWorld(rider->frame_body, axis[0], axis[1], axis[2], axis_w);
            const dReal *fp = dBodyGetPosition(rider->fork_upper_body);
            for (int i = 0; i < 3; i++) pivot[i] = fp[i];
            dMatrix3 turn, r;
            dRFromAxisAndAngle(turn, axis_w[0], axis_w[1], axis_w[2], steer);
            dMultiply0(r, turn, dBodyGetRotation(rider->fork_upper_body), 3, 3, 3);
            dBodySetRotation(rider->fork_upper_body, r);
            (void)pivot;
        }
        rider_translate(rider, 20, 3, 20);
    }
    P3 world(dBodyID body, const float *p) {
        dVector3 w;
        dBodyGetRelPointPos(body, p[0], p[1], p[2], w);
        return {float(w[0]), float(w[1]), float(w[2])};
    }
    static void expect_orthonormal(const float *r) {
        for (int i = 0; i < 3; i++) {
            for (int j = 0; j < 3; j++) {
                float d = r[i * 3] * r[j * 3] + r[i * 3 + 1] * r[j * 3 + 1] + r[i * 3 + 2] * r[j * 3 + 2];
                EXPECT_NEAR(d, i == j ? 1.0f : 0.0f, 1e-4f) << "axes " << i << " " << j;
            }
        }
    }
};

TEST_F(RiderPoseTest, HandsAndFeetFollowLeanAndSteering) {
    struct Case {
        float lean, steer;
    };
    const Case cases[] = {{0, 0}, {-0.6f, 0}, {0.6f, 0}, {0, 0.4f}, {0, -0.4f}, {-0.5f, -0.3f}};
    const BikeModel &m = rider->model;
    float upright_elbow_dx = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "lean " << c.lean << " steer " << c.steer);
        place(c.lean, c.steer);
        TorsoFrame torso = rider_body_torso(rider);
        RiderPose pose;
        rider_pose(rider, torso, &pose);
        for (auto &r : pose.rotations) expect_orthonormal(r);
        const float *grips[2] = {m.grip_left, m.grip_right};
        const float *pegs[2] = {m.peg_left, m.peg_right};
        for (int side = 0; side < 2; side++) {
            P3 grip = world(rider->fork_upper_body, grips[side]);
            P3 shoulder = p3(pose.positions[bone_upper_arm_left + side]);
            P3 elbow = p3(pose.positions[bone_forearm_left + side]);
            EXPECT_NEAR(dist(shoulder, elbow), m.upper_arm_length, 1e-3f);
            // The hand holds the grip: the forearm's bone axis runs from the
            // elbow to it (a points back to the elbow on the left, on to the
            // grip on the right).
            const float *a = pose.rotations[bone_forearm_left + side];
            float sign = side == 0 ? -1.0f : 1.0f;
            P3 hand = {elbow.x + sign * a[0] * dist(elbow, grip), elbow.y + sign * a[1] * dist(elbow, grip),
                       elbow.z + sign * a[2] * dist(elbow, grip)};
            EXPECT_LT(dist(hand, grip), 1e-3f);
            EXPECT_NEAR(dist(elbow, grip), m.forearm_length, 0.02f) << "the grip is in reach";
            P3 peg = world(rider->frame_body, pegs[side]);
            P3 hip = p3(pose.positions[bone_thigh_left + side]);
            P3 knee = p3(pose.positions[bone_shin_left + side]);
            EXPECT_NEAR(dist(hip, knee), m.thigh_length, 1e-3f);
            EXPECT_NEAR(dist(knee, peg), m.shin_length, 0.02f) << "the foot is on its peg";
            // Knees point forward of the hips (the bike faces -z).
            dVector3 kn;
            dBodyGetPosRelPoint(rider->frame_body, knee.x, knee.y, knee.z, kn);
            dVector3 hp;
            dBodyGetPosRelPoint(rider->frame_body, hip.x, hip.y, hip.z, hp);
            EXPECT_LT(kn[2], hp[2]);
        }
        // The pelvis leans with the bike.
        dVector3 x;
        dBodyVectorToWorld(rider->torso_body, 1, 0, 0, x);
        EXPECT_NEAR(pose.rotations[bone_pelvis][1], float(x[1]), 1e-4f);
        if (c.lean == 0 && c.steer == 0) upright_elbow_dx = pose.positions[bone_forearm_left][2];
        // Turning the bars to the left (positive about the rising axis) brings
        // the left grip back, and its elbow with it.
        if (c.lean == 0 && c.steer > 0) {
            EXPECT_GT(pose.positions[bone_forearm_left][2], upright_elbow_dx);
        }
        if (c.lean == 0 && c.steer < 0) {
            EXPECT_LT(pose.positions[bone_forearm_left][2], upright_elbow_dx);
        }
    }
}

TEST_F(RiderPoseTest, FeetGoDownWhenDabbingAndFlyFreeInACrash) {
    struct Case {
        const char *what;
        float lean, dab;
        int crash;
        float left_weight, right_weight;
    };
    const Case cases[] = {
        {"riding", 0, 0, 0, 0, 0},
        {"dab upright", 0, 1, 0, 1, 1},
        {"dab leaning left", 0.4f, 1, 0, 1, 0},
        {"dab leaning right", -0.4f, 1, 0, 0, 1},
        {"half a dab leaning left", 0.4f, 0.5f, 0, 0.5f, 0},
        {"crashed", 0, 0, 100, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        place(c.lean, 0);
        rider->dab_blend = c.dab;
        rider->crash_timer = c.crash;
        for (int i = 0; i < 3; i++) rider->limb_a_pos[i] = rider->limb_b_pos[i] = 5;
        float left[3], right[3], wl, wr;
        rider_pose_legs(rider, left, &wl, right, &wr);
        EXPECT_NEAR(wl, c.left_weight, 1e-4f);
        EXPECT_NEAR(wr, c.right_weight, 1e-4f);
        P3 peg_l = world(rider->frame_body, rider->model.peg_left);
        if (c.crash) {
            // Halfway from the raised pegs to the free foot points.
            float k = float(2 * c.crash - 128) / 128;
            EXPECT_GT(dist(p3(left), peg_l), 1);
            EXPECT_NEAR(left[1], 5 * k + (1 - k) * (world(rider->frame_body, rider->model.peg_left).y + 1.75f) , 0.6f);
        } else if (c.left_weight == 1) {
            EXPECT_NEAR(left[1], 0.125f, 1e-3f) << "the foot stands on the ground";
        } else if (c.left_weight == 0) {
            EXPECT_LT(dist(p3(left), peg_l), 1e-4f);
        } else {
            EXPECT_GT(left[1], 0.125f);
            EXPECT_LT(left[1], peg_l.y);
        }
    }
    rider->crash_timer = 0;
}

TEST_F(RiderPoseTest, FreeFeetStayAboveTheGroundAndWithinReach) {
    place(0, 0);
    rider->dab_blend = 1;
    rider_limbs_simulate(rider);
    EXPECT_NEAR(rider->dab_blend, 1 - 4.0f / 128, 1e-6f) << "the dab decays while riding";
    float a[3], b[3];
    rider_pose_legs(rider, a, nullptr, b, nullptr);
    rider->crash_timer = 400;
    struct Case {
        const char *what;
        float offset[3], velocity[3];
    };
    const Case cases[] = {
        {"flung far out", {30, 5, 0}, {40, 10, -20}},
        {"driven into the ground", {0, -6, 0}, {0, -50, 0}},
        {"kicked up over the torso", {0, 8, 0}, {0, 30, 0}},
    };
    const float reach = rider->model.thigh_length + rider->model.shin_length;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (int i = 0; i < 3; i++) {
            rider->limb_a_pos[i] = a[i] + c.offset[i];
            rider->limb_b_pos[i] = b[i] + c.offset[i];
            rider->limb_a_vel[i] = rider->limb_b_vel[i] = c.velocity[i];
        }
        for (int tick = 0; tick < 64; tick++) {
            rider_limbs_simulate(rider);
            const float *feet[2] = {rider->limb_a_pos, rider->limb_b_pos};
            const float *hips[2] = {rider->model.hip_left, rider->model.hip_right};
            for (int f = 0; f < 2; f++) {
                for (int i = 0; i < 3; i++) ASSERT_TRUE(std::isfinite(feet[f][i]));
                EXPECT_GE(feet[f][1], 0.25f - 1e-4f) << "tick " << tick;
                // The plane below the torso is applied after the reach, so a
                // foot flung wide may sit a little out of reach for a tick or
                // two before it settles.
                if (tick >= 8) {
                    EXPECT_LE(dist(p3(feet[f]), world(rider->torso_body, hips[f])), reach + 1e-3f) << "tick " << tick;
                }
            }
        }
    }
    EXPECT_EQ(rider->dab_blend, 0);
    rider->crash_timer = 0;
}

TEST_F(RiderPoseTest, HeadLooksWhereTheBikeGoes) {
    struct Case {
        float vx;  // sideways speed of the torso, ft/s, while riding forward at 30
        int turns;  // +1 looks to +x, -1 to -x, 0 straight ahead
    };
    const Case cases[] = {{0, 0}, {12, 1}, {-12, -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.vx);
        place(0, 0);
        dBodySetLinearVel(rider->torso_body, c.vx, 0, -30);
        float p[3], r[9];
        rider_pose_head(rider, rider_body_torso(rider), p, r);
        expect_orthonormal(r);
        P3 head = world(rider->torso_body, rider->model.head_point);
        EXPECT_LT(dist(p3(p), head), 1e-4f);
        // The head's z axis points to its rear: it looks along minus it.
        float look_x = -r[2], look_z = -r[8];
        EXPECT_LT(look_z, -0.5f);
        if (c.turns == 0) {
            EXPECT_NEAR(look_x, 0, 1e-4f);
        }
        if (c.turns > 0) {
            EXPECT_GT(look_x, 0.05f);
        }
        if (c.turns < 0) {
            EXPECT_LT(look_x, -0.05f);
        }
        // The neck is limited: even sliding sideways it never looks over its shoulder.
        EXPECT_LT(std::fabs(look_x), 0.8f);
    }
}

TEST_F(RiderPoseTest, ShouldersNearTheGripsLeanTheDrawnTorsoBackOnly) {
    place(0, 0);
    TorsoFrame body = rider_body_torso(rider);
    TorsoFrame drawn = rider_draw_torso(rider);
    // At rest the shoulders sit near 1.25 ft from the grips: a slight lean at most.
    float rest_tip = drawn.rotation[7] - body.rotation[7];
    EXPECT_GE(rest_tip, 0);
    EXPECT_LT(rest_tip, 0.05f);
    // Move the torso forward to the bars.
    const dReal *tp = dBodyGetPosition(rider->torso_body);
    P3 s = world(rider->torso_body, rider->model.shoulder_left);
    P3 g = world(rider->fork_upper_body, rider->model.grip_left);
    dBodySetPosition(rider->torso_body, tp[0], tp[1] + (g.y - s.y), tp[2] + (g.z - s.z) + 0.5f);
    body = rider_body_torso(rider);
    drawn = rider_draw_torso(rider);
    // Leaned back: the drawn y axis tips toward +z, the hip stays put.
    EXPECT_GT(drawn.rotation[7] - body.rotation[7], rest_tip + 0.2f);
    auto to_world = [](const TorsoFrame &f, const float *p) {
        return P3{f.position[0] + f.rotation[0] * p[0] + f.rotation[1] * p[1] + f.rotation[2] * p[2],
                  f.position[1] + f.rotation[3] * p[0] + f.rotation[4] * p[1] + f.rotation[5] * p[2],
                  f.position[2] + f.rotation[6] * p[0] + f.rotation[7] * p[1] + f.rotation[8] * p[2]};
    };
    EXPECT_LT(dist(to_world(drawn, rider->model.hip_left), to_world(body, rider->model.hip_left)), 1e-4f);
    expect_orthonormal(drawn.rotation);
    // The physics body itself is untouched.
    TorsoFrame again = rider_body_torso(rider);
    EXPECT_EQ(memcmp(&again, &body, sizeof body), 0);
}

}  // namespace
