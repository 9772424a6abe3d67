// Crashes in the real physics on the generated start track, ridden through
// the real race step: a bike ridden into a hay bale throws its rider, who
// lies crashed, gets up and rides on; bad landings crash and good ones do
// not; the low-speed help keeps a stopped bike up.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "game/race_fixture.h"
#include "sim/contact.h"
#include "sim/crash.h"
#include "sim/rider.h"
#include "world/terrain.h"
#include "world/terrain_query.h"
#include "world/timing_gates.h"
#include "world/track.h"
#include "world/track_objects.h"

namespace {

const float pi_f = 3.14159265f;

struct CrashTrack : RaceWorld {
    Terrain terrain;
    const char *folders[1] = {"rabbithill"};
    Rider *r = nullptr;

    void SetUp() override {
        RaceWorld::SetUp();
        terrain_reset(&terrain);
        track_terrain = &terrain;
        track_list_use(folders, folders);
        track_dir[0] = 0;
        LineupCode codes[rider_slot_count] = {lineup_human};
        race_reset(codes, 0, 0, 0, 3, 0);
        ASSERT_STREQ(track_dir, "rabbithill");
        r = rider_slots[0];
        ASSERT_TRUE(r);
        // The gate dropped long ago: its plates lie flat on the pad.
        race_start_tick = race_tick - 4000;
        r->option_bits = rider_option_dab_when_stopped | rider_option_automatic_shifting;
    }
    void track_release() override { track_unload(); }

    // Stands the bike at (x, z) facing angle, lifted by lift feet, turned by
    // pitch (nose down when positive) and roll, every body moving at v.
    // The bike faces its -z: turning about its +x by a negative angle dips
    // the nose.
    void place(float x, float z, float angle, float lift, float pitch, float roll, const float v[3]) {
        race_place_rider(r, x, z, angle);
        const dReal *f = dBodyGetPosition(r->frame_body);
        float cx = float(f[0]), cy = float(f[1]), cz = float(f[2]);
        // Turn every body about the frame's centre: pitch about the bike's own
        // x axis, roll about its z axis.
        dMatrix3 turn, rp, rr;
        dVector3 ax, az;
        dBodyVectorToWorld(r->frame_body, 1, 0, 0, ax);
        dBodyVectorToWorld(r->frame_body, 0, 0, 1, az);
        dRFromAxisAndAngle(rp, ax[0], ax[1], ax[2], -pitch);
        dRFromAxisAndAngle(rr, az[0], az[1], az[2], roll);
        dMultiply0(turn, rp, rr, 3, 3, 3);
        for (dBodyID b : r->bodies) {
            const dReal *p = dBodyGetPosition(b);
            dVector3 d = {p[0] - cx, p[1] - cy, p[2] - cz, 0}, q;
            dMultiply0(q, turn, d, 3, 3, 1);
            dBodySetPosition(b, cx + q[0], cy + q[1] + lift, cz + q[2]);
            dMatrix3 m;
            dMultiply0(m, turn, dBodyGetRotation(b), 3, 3, 3);
            dBodySetRotation(b, m);
            dBodySetLinearVel(b, v[0], v[1], v[2]);
            dBodySetAngularVel(b, 0, 0, 0);
        }
        // Re-attach after placing: the joints take their rest from the pose.
        for (dJointID j : r->joints) {
            dBodyID b1 = dJointGetBody(j, 0), b2 = dJointGetBody(j, 1);
            if (b1 || b2) dJointAttach(j, b1, b2);
        }
        // The bike has been moving like this for a while: no jolt from rest.
        for (auto &h : r->torso_velocity_history)
            for (int k = 0; k < 3; k++) h[k] = v[k];
        physics_contact_group_empty();
    }

    void tick() {
        race_step();
        for (dBodyID b : r->bodies) {
            const dReal *p = dBodyGetPosition(b);
            ASSERT_TRUE(std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2])) << "tick " << race_tick;
        }
    }

    float roll() const { return body_roll_angle(r->frame_body); }
    bool torso_attached() const { return dJointGetBody(r->rider_joint, 0) == r->torso_body; }
};

// The hay bales of the grid's east side, standing end to end along z.
const Statue *east_bale() {
    const Statue *best = nullptr;
    for (size_t i = size_t(first_track_statue); i < statue_list.count; i++) {
        const Statue *s = grow_array_at<Statue>(&statue_list, i);
        if (!s->shape || !s->shape_name || !strstr(s->shape_name, "haybale")) continue;
        if (!best || s->x > best->x + 1 || (std::fabs(s->x - best->x) <= 1 && s->z < best->z)) best = s;
    }
    return best;
}

}  // namespace

TEST_F(CrashTrack, HayBaleAtThirtyMilesAnHourThrowsTheRiderWhoGetsUpAndRidesOn) {
    const Statue *bale = east_bale();
    ASSERT_TRUE(bale);
    // 30 mph (44 ft/s) due east, 40 ft short of a bale in the middle of the row.
    float z = bale->z + 9, x = bale->x - 40;
    const float v[3] = {44, 0, 0};
    place(x, z, -pi_f / 2, 0.2f, 0, 0, v);
    int thrown_at = -1;
    for (int t = 0; t < 3 * 128 && thrown_at < 0; t++) {
        rider_set_throttle(r, 0.6f);
        rider_set_clutch(r, 1);
        tick();
        if (r->crash_timer > 0) thrown_at = t;
    }
    ASSERT_GE(thrown_at, 0) << "the rider stayed on";
    bool bale_hit = false;
    for (size_t i = size_t(first_track_statue); i < statue_list.count; i++)
        bale_hit |= grow_array_at<Statue>(&statue_list, i)->last_hit_tick > 0;
    EXPECT_TRUE(bale_hit);
    EXPECT_FALSE(torso_attached());
    EXPECT_EQ(r->crash_timer, rider_crash_ticks);
    const dReal *f = dBodyGetPosition(r->frame_body);
    EXPECT_LT(f[0], bale->x + 6) << "the bike went through the bale";

    // He lies crashed (controls held off) until the count-down ends.
    int crashed_ticks = 0;
    while (r->crash_timer > 0 && crashed_ticks < 30 * 128) {
        rider_set_throttle(r, 1);
        EXPECT_EQ(r->throttle, 0.0f);
        tick();
        crashed_ticks++;
    }
    ASSERT_EQ(r->crash_timer, 0) << "still down after 30 s";
    EXPECT_GE(crashed_ticks, rider_crash_ticks - 1);
    EXPECT_TRUE(torso_attached());

    // Back on: ride on.
    const dReal *p0 = dBodyGetPosition(r->frame_body);
    float start[3] = {float(p0[0]), float(p0[1]), float(p0[2])};
    // The bike may lie on its side: a foot down stands it up, then he rides.
    for (int t = 0; t < 4 * 128 && std::fabs(roll()) > 0.2f; t++) {
        rider_set_sit_dab(r, 1);
        tick();
    }
    EXPECT_LT(std::fabs(roll()), 0.2f);
    for (int t = 0; t < 3 * 128; t++) {
        rider_set_sit_dab(r, 0);
        rider_set_throttle(r, 0.5f);
        rider_set_clutch(r, 1);
        tick();
    }
    const dReal *p1 = dBodyGetPosition(r->frame_body);
    EXPECT_EQ(r->crash_timer, 0);
    double dx = p1[0] - start[0], dz = p1[2] - start[2];
    EXPECT_GT(std::sqrt(dx * dx + dz * dz), 20) << "did not ride on";
}

TEST_F(CrashTrack, LandingsCrashOnlyWhenTheyShould) {
    // On the level grid pad, well ahead of the slots: (x, z) heading north.
    struct Case {
        const char *what;
        float lift, pitch, forward, down;
        bool crash;
    };
    const Case cases[] = {
        {"nose first from 20 ft", 20, 1.2f, 30, 0, true},
        {"nose first from 16 ft, steep and slow", 16, 1.4f, 10, 0, true},
        {"gentle, level from 1 ft", 1, 0, 20, 0, false},
        // Casing the table-top at its design speed: 40 ft/s on, down from
        // the 4.5-ft top plus the arc, some 18 ft/s at touch-down.
        {"hard and flat at the table-top's speed", 1, 0, 40, 18, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const float v[3] = {0, -c.down, -c.forward};
        place(850, 800, 0, c.lift, c.pitch, 0, v);
        bool crashed = false;
        for (int t = 0; t < 3 * 128 && !crashed; t++) {
            rider_set_throttle(r, 0.3f);
            rider_set_clutch(r, 1);
            tick();
            crashed = r->crash_timer > 0;
        }
        EXPECT_EQ(crashed, c.crash);
    }
}

TEST_F(CrashTrack, TorsoStrikingTheGroundUpsideDownEjectsAboveFiveFeetPerSecond) {
    const float speeds[] = {4, 6};
    for (float speed : speeds) {
        SCOPED_TRACE(speed);
        const float still[3] = {0, 0, 0};
        // Upside down with the torso's top just in the ground.
        place(850, 790, 0, 0, 0, pi_f, still);
        float top = 0;
        const dReal *tp = dBodyGetPosition(r->torso_body);
        top = float(tp[1]) - terrain_height_at(track_terrain, float(tp[0]), float(tp[2]));
        for (dBodyID b : r->bodies) {
            const dReal *p = dBodyGetPosition(b);
            dBodySetPosition(b, p[0], p[1] - top + 0.6, p[2]);
        }
        dBodySetLinearVel(r->torso_body, speed, 0, 0);
        rider_collide_terrain(r);
        physics_contact_group_empty();
        EXPECT_EQ(r->crash_timer, speed > 5 ? rider_crash_ticks : 0);
    }
}

TEST_F(CrashTrack, FiftyCrashCyclesStayFinite) {
    uint32_t seed = 12345;
    auto next = [&]() {
        seed = seed * 1664525u + 1013904223u;
        return float(seed >> 8) / float(1 << 24);
    };
    for (int cycle = 0; cycle < 50; cycle++) {
        SCOPED_TRACE(cycle);
        const float v[3] = {(next() - 0.5f) * 30, next() * 10, -10 - next() * 30};
        place(850 + (next() - 0.5f) * 40, 790, 0, 0.5f, 0, 0, v);
        // A kick to the torso and off he goes.
        dBodySetLinearVel(r->torso_body, (next() - 0.5f) * 60, next() * 30, (next() - 0.5f) * 60);
        dBodySetAngularVel(r->torso_body, (next() - 0.5f) * 20, (next() - 0.5f) * 20, (next() - 0.5f) * 20);
        rider_throw_off(r);
        int ticks = 0;
        while (r->crash_timer > 0 && ticks < 20 * 128) {
            tick();
            ticks++;
            if (HasFatalFailure()) return;
            // The feet stay out of the ground and within a leg of the hips.
            const float *feet[2] = {r->limb_a_pos, r->limb_b_pos};
            const float *hips[2] = {r->model.hip_left, r->model.hip_right};
            for (int i = 0; i < 2 && r->crash_timer > 0; i++) {
                const float *foot = feet[i];
                ASSERT_GE(foot[1], terrain_height_at(track_terrain, foot[0], foot[2]) + 0.25f - 0.01f);
                dVector3 hip;
                dBodyGetRelPointPos(r->torso_body, hips[i][0], hips[i][1], hips[i][2], hip);
                float dx = foot[0] - float(hip[0]), dy = foot[1] - float(hip[1]), dz = foot[2] - float(hip[2]);
                // Moved with the torso since the constraint ran: a tick of slack.
                ASSERT_LE(std::sqrt(dx * dx + dy * dy + dz * dz),
                          r->model.thigh_length + r->model.shin_length + 1.0f);
            }
        }
        EXPECT_EQ(r->crash_timer, 0);
        EXPECT_TRUE(torso_attached());
        for (const float *foot : {r->limb_a_pos, r->limb_b_pos})
            EXPECT_TRUE(std::isfinite(foot[0]) && std::isfinite(foot[1]) && std::isfinite(foot[2]));
    }
}

TEST_F(CrashTrack, LowSpeedHelpKeepsAStoppedBikeUpAndStandsAFallenOneUp) {
    const float still[3] = {0, 0, 0};
    // Standing, sit/dab held: the help keeps it up; without it, it falls.
    for (int held = 0; held <= 1; held++) {
        SCOPED_TRACE(held);
        r->option_bits = held ? rider_option_dab_when_stopped : 0;
        place(850, 790, 0, 0.05f, 0, 0.1f, still);
        for (int t = 0; t < 6 * 128; t++) {
            rider_set_sit_dab(r, float(held));
            tick();
        }
        if (held)
            EXPECT_LT(std::fabs(roll()), 0.25f);
        else
            EXPECT_GT(std::fabs(roll()), 0.6f);
    }
    // Fallen over, sit/dab held: brought back up.
    r->option_bits = 0;
    place(850, 790, 0, 0.05f, 0, 1.2f, still);
    for (int t = 0; t < 3 * 128; t++) tick();  // settle on its side
    r->option_bits = rider_option_dab_when_stopped;
    float lying = std::fabs(roll());
    for (int t = 0; t < 8 * 128; t++) {
        rider_set_sit_dab(r, 1);
        tick();
    }
    EXPECT_GT(lying, 0.8f);
    EXPECT_LT(std::fabs(roll()), 0.35f) << "from " << lying;
}

TEST_F(CrashTrack, StoppedLeaningBikeIsTurnedTowardTheCourse) {
    // Stopped at the grid, facing south (away from the spur), leaning 40
    // degrees with a foot down, one gate already passed.
    const float still[3] = {0, 0, 0};
    place(850, 800, pi_f, 0.05f, 0, 0.7f, still);
    r->gates_passed = 1;
    float target[3];
    ASSERT_EQ(rider_find_course_point(r, target, 0), 1);
    auto off_course = [&]() {
        const dReal *p = dBodyGetPosition(r->frame_body);
        const dReal *rot = dBodyGetRotation(r->frame_body);
        double fx = -rot[2], fz = -rot[10];  // facing
        double tx = target[0] - p[0], tz = target[2] - p[2];
        return std::fabs(std::atan2(fx * tz - fz * tx, fx * tx + fz * tz));
    };
    double before = off_course();
    ASSERT_GT(before, 1.5);
    double least = before;
    for (int t = 0; t < 4 * 128; t++) {
        rider_set_sit_dab(r, 1);
        tick();
        least = std::fmin(least, off_course());
    }
    EXPECT_LT(least, before - 0.5) << "from " << before;
}

TEST_F(CrashTrack, ReseatIgnoresTheRiderJointsForceReportFromBeforeTheCrash) {
    const float still[3] = {0, 0, 0};
    place(850, 800, 0, 0.05f, 0, 0, still);
    for (int t = 0; t < 128; t++) tick();  // settled, standing
    rider_throw_off(r);
    // The detached joint's last report is left over from riding; make it loud.
    dJointFeedback &stale = r->joint_feedback[&r->rider_joint - r->joints];
    stale.f1[0] = 1e6;
    stale.t1[1] = 1e6;
    dBodySetLinearVel(r->torso_body, 0, 0, 0);
    r->crash_timer = 1;  // the last tick of the count-down
    tick();
    EXPECT_EQ(r->crash_timer, 0);
    EXPECT_TRUE(torso_attached());
    tick();
    EXPECT_LT(std::sqrt(rider_frame_speed_sq(r)), 2.0f);
    const dReal *w = dBodyGetAngularVel(r->frame_body);
    EXPECT_LT(std::fabs(w[1]), 1.0);
}

TEST_F(CrashTrack, ThrowOffTestsOfEveryTick) {
    struct Case {
        const char *what;
        float torso_extra;  // ft/s along x on the torso alone
        float jolt;         // ft/s gained by every body over the last 4 ticks
        int crash_timer;
        float contact_timer;
        bool thrown;
    };
    const Case cases[] = {
        {"torso 30 ft/s off the frame", 30, 0, 0, 0, false},
        {"torso 32 ft/s off the frame", 32, 0, 0, 0, true},
        {"already crashed", 32, 0, 100, 0, false},
        {"after a front-end hit", 32, 0, 0, -3, false},
        {"42 ft/s in 4 ticks together", 0, 42, 0, 0, false},
        {"44 ft/s in 4 ticks together: over 1376 ft/s2", 0, 44, 0, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const float v[3] = {0, 0, -20};
        place(850, 800, 0, 0.05f, 0, 0, v);
        for (auto &h : r->torso_velocity_history) h[0] -= c.jolt;
        const dReal *tv = dBodyGetLinearVel(r->torso_body);
        dBodySetLinearVel(r->torso_body, tv[0] + c.torso_extra, tv[1], tv[2]);
        r->crash_timer = c.crash_timer;
        r->contact_timer = c.contact_timer;
        rider_detect_ejection(r);
        EXPECT_EQ(r->crash_timer, c.thrown ? rider_crash_ticks : c.crash_timer);
        EXPECT_EQ(torso_attached(), !c.thrown);
        r->crash_timer = 0;
        r->contact_timer = 0;
    }
}
