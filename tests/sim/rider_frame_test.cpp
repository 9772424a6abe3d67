// Packed rider frames: unpacking and packing again keeps every byte, the
// ranges clamp, the driving state follows crashes and gears, velocities come
// from successive frames, interpolation goes the short way round, and a
// slot's ring is sampled around a tick.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/shared_state.h"
#include "sim/physics.h"
#include "sim/rider.h"
#include "sim/rider_frame.h"
#include "support/frame_pack_reference.h"
#include "world/terrain.h"

namespace {

const double pi = 3.14159265358979323846;

// Field writers of the tests' own, straight from the byte layout.
void put(PackedRiderFrame &f, int at, int bytes, uint32_t v) {
    for (int i = 0; i < bytes; i++) f.bytes[at + i] = uint8_t(v >> (8 * i));
}
uint32_t get(const PackedRiderFrame &f, int at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; i--) v = (v << 8) | f.bytes[at + i];
    return v;
}
void put_quat(PackedRiderFrame &f, int at, double ax, double ay, double az, double angle) {
    double length = std::sqrt(ax * ax + ay * ay + az * az);
    double s = std::sin(angle / 2) / length;
    double q[4] = {std::cos(angle / 2), ax * s, ay * s, az * s};
    for (int i = 0; i < 4; i++) put(f, at + 2 * i, 2, uint32_t(std::floor((q[i] + 1) / 2 * 65535)));
}
uint16_t offset_field(double feet) { return uint16_t(std::floor((feet + 16) / 32 * 65535)); }

std::string hex(const PackedRiderFrame &f, int size = packed_frame_bytes) {
    std::string out;
    char two[4];
    for (int i = 0; i < size; i++) {
        std::snprintf(two, sizeof two, "%02x", f.bytes[i]);
        out += two;
        if (i == 8 || i == 16 || i == 19 || i == 25 || i == 33) out += ' ';
    }
    return out;
}

// Runs a check with the frame packed one value at a time and, where the
// processor can, in vector lanes; the program's own choice is put back
// afterwards.
template <class Check> void on_each_pack_path(Check check) {
    const bool wide_here = rider_frame_wide_pack;
    for (bool wide : {false, true}) {
        if (wide && !wide_here) continue;
        rider_frame_wide_pack = wide;
        SCOPED_TRACE(wide ? "packed in lanes" : "packed one value at a time");
        check();
    }
    rider_frame_wide_pack = wide_here;
}

class RiderFrame : public testing::Test {
protected:
    Terrain terrain{};
    Rider *rider = nullptr;

    void SetUp() override {
        physics_init();
        physics_world_create();
        physics_contact_group_create();
        terrain.track_size = 1024;
        terrain.min_height = -20;
        track_terrain = &terrain;
        race_tick = 0;
        build("crf250(2009)");
    }
    void TearDown() override {
        if (rider) rider_destroy(rider);
        rider_slots[0] = nullptr;
        track_terrain = nullptr;
        rider_frame_rings_clear();
        physics_contact_group_destroy();
        physics_world_destroy();
        physics_close();
    }
    void build(const char *model) {
        if (rider) rider_destroy(rider);
        rider = rider_create(model, 0, "7", nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(rider, nullptr);
        rider_reset_pose(rider);
        rider_translate(rider, 300, 10, 400);
    }
    PackedRiderFrame pack() {
        PackedRiderFrame f;
        rider_pack_frame(rider, &f);
        return f;
    }
    void packing_clamps_and_quantises();
    void hinge_angles_on_the_step_edges();
};

// A riding frame at a spot of the track with everything in mid range.
PackedRiderFrame base_frame() {
    PackedRiderFrame f{};
    put(f, frame_at_x, 3, 0x4b1234);
    put(f, frame_at_y, 3, 0x0a8765);
    put(f, frame_at_z, 3, 0x6f00ab);
    put_quat(f, frame_at_quat, 0, 1, 0, 0.7);
    f.bytes[frame_at_steer] = 128;
    f.bytes[frame_at_swingarm] = 200;
    f.bytes[frame_at_fork] = 90;
    put(f, frame_at_torso_offset, 2, offset_field(0.1));
    put(f, frame_at_torso_offset + 2, 2, offset_field(1.9));
    put(f, frame_at_torso_offset + 4, 2, offset_field(-0.4));
    put_quat(f, frame_at_torso_quat, 0.1, 1, 0.05, 0.75);
    f.bytes[frame_at_front_axle] = 20;
    f.bytes[frame_at_rear_axle] = 230;
    f.bytes[frame_at_driving] = 2 | 9 << 4;  // third gear, throttle 9/15
    put(f, frame_at_rpm, 2, 18000);
    return f;
}

TEST_F(RiderFrame, UnpackThenPackKeepsTheBytes) {
    struct Case {
        const char *name;
        void (*change)(PackedRiderFrame &);
    };
    const Case cases[] = {
        {"riding", [](PackedRiderFrame &) {}},
        {"steered left, arm and fork extended",
         [](PackedRiderFrame &f) {
             f.bytes[frame_at_steer] = 12;
             f.bytes[frame_at_swingarm] = 254;
             f.bytes[frame_at_fork] = 250;
         }},
        {"steered right, arm and fork compressed",
         [](PackedRiderFrame &f) {
             f.bytes[frame_at_steer] = 243;
             f.bytes[frame_at_swingarm] = 3;
             f.bytes[frame_at_fork] = 1;
         }},
        {"full lock right", [](PackedRiderFrame &f) { f.bytes[frame_at_steer] = 255; }},
        {"wheels turned back and forward",
         [](PackedRiderFrame &f) {
             f.bytes[frame_at_front_axle] = 250;
             f.bytes[frame_at_rear_axle] = 4;
         }},
        {"airborne, nose up and rolled",
         [](PackedRiderFrame &f) {
             put(f, frame_at_y, 3, 0x3f0000);
             put_quat(f, frame_at_quat, 0.9, 0.3, -0.4, -0.9);
             put_quat(f, frame_at_torso_quat, 0.8, 0.35, -0.4, -1.1);
             put(f, frame_at_torso_offset + 2, 2, offset_field(2.6));
             f.bytes[frame_at_fork] = 255;
             f.bytes[frame_at_swingarm] = 255;
         }},
        {"facing the other way", [](PackedRiderFrame &f) { put_quat(f, frame_at_quat, 0, 1, 0, 3.0); }},
        {"upside down", [](PackedRiderFrame &f) { put_quat(f, frame_at_quat, 1, 0, 0.2, 3.1); }},
        {"crashed, torso off the bike",
         [](PackedRiderFrame &f) {
             f.bytes[frame_at_driving] = 7 | 15 << 4;
             put(f, frame_at_torso_offset, 2, offset_field(-6.5));
             put(f, frame_at_torso_offset + 2, 2, offset_field(-1.2));
             put(f, frame_at_torso_offset + 4, 2, offset_field(9.0));
             put_quat(f, frame_at_torso_quat, 1, 0, 0.3, 2.2);
             put(f, frame_at_rpm, 2, 3000);
         }},
        {"stopped with a foot down", [](PackedRiderFrame &f) { f.bytes[frame_at_driving] = 0 | 8 | 0 << 4; }},
        {"top gear, full throttle", [](PackedRiderFrame &f) { f.bytes[frame_at_driving] = 4 | 15 << 4; }},
        {"rev limit", [](PackedRiderFrame &f) { put(f, frame_at_rpm, 2, 65535); }},
    };
    for (const Case &c : cases) {
        build("crf250(2009)");
        PackedRiderFrame f = base_frame();
        c.change(f);
        rider_unpack_frame(rider, &f, 5, 0);
        EXPECT_EQ(hex(pack()), hex(f)) << c.name;
    }
}

// Frames packed from riders turned every way unpack into the same bytes.
TEST_F(RiderFrame, PackedStatesRoundTripInAnyOrientation) {
    Rider *copy = rider_create("crf250(2009)", 1, "8", nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(copy, nullptr);
    rider_reset_pose(copy);
    uint32_t seed = 12345;
    auto next = [&seed]() {
        seed = seed * 1664525u + 1013904223u;
        return double(seed >> 8) / double(1u << 24) * 2 - 1;
    };
    int differing = 0;
    for (int i = 0; i < 20000; i++) {
        dQuaternion q = {next(), next(), next(), next()}, t = {next(), next(), next(), next()};
        dBodySetQuaternion(rider->frame_body, q);
        dBodySetQuaternion(rider->torso_body, t);
        PackedRiderFrame f = pack(), again;
        rider_unpack_frame(copy, &f, 5, 0);
        rider_pack_frame(copy, &again);
        differing += std::memcmp(f.bytes, again.bytes, packed_frame_bytes) != 0;
        if (differing == 1 && std::memcmp(f.bytes, again.bytes, packed_frame_bytes) != 0)
            ADD_FAILURE() << hex(f) << "\n" << hex(again);
    }
    EXPECT_EQ(differing, 0);
    rider_destroy(copy);
}

// The older form: its travel byte puts the torso on the frame's rotation, and
// its wheels, driving state and rpm sit five bytes earlier.
TEST_F(RiderFrame, VersionFourFrameUnpacksIntoTheSameFields) {
    PackedRiderFrame v5 = base_frame(), v4{};
    std::memcpy(v4.bytes, v5.bytes, 20);
    v4.bytes[frame_v4_at_travel] = 170;
    std::memcpy(v4.bytes + 21, v5.bytes + frame_at_front_axle, 5);
    rider_unpack_frame(rider, &v4, 4, 0);
    PackedRiderFrame out = pack();
    EXPECT_EQ(0, std::memcmp(out.bytes, v4.bytes, 20)) << hex(out);
    EXPECT_EQ(0, std::memcmp(out.bytes + frame_at_front_axle, v4.bytes + 21, 5)) << hex(out);
    EXPECT_EQ(0, std::memcmp(out.bytes + frame_at_torso_quat, out.bytes + frame_at_quat, 8)) << hex(out);
    // The torso sits along the old travel line from its rest place.
    const BikeModel &m = rider->model;
    double travel = m.old_rider_travel_min + 170.0 / 255 * (m.old_rider_travel_max - m.old_rider_travel_min);
    const float *d = m.old_rider_travel_dir;
    double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    dVector3 expected;
    dBodyGetRelPointPos(rider->frame_body, m.rider_rest_pos[0] + d[0] * travel / length - m.frame_pos[0],
                        m.rider_rest_pos[1] + d[1] * travel / length - m.frame_pos[1],
                        m.rider_rest_pos[2] + d[2] * travel / length - m.frame_pos[2], expected);
    const dReal *t = dBodyGetPosition(rider->torso_body);
    for (int k = 0; k < 3; k++) EXPECT_NEAR(t[k], expected[k], 1e-6);
    EXPECT_EQ(packed_frame_size(4), 26);
    EXPECT_EQ(packed_frame_size(5), 39);
    EXPECT_EQ(packed_frame_size(3), 0);
}

// Each packed value lands where its range says, clamped at the edges.
TEST_F(RiderFrame, PackingClampsAndQuantises) {
    on_each_pack_path([this] { packing_clamps_and_quantises(); });
}

void RiderFrame::packing_clamps_and_quantises() {
    struct Case {
        const char *name;
        float x, z;
        float throttle;
        int gear;
        int crash_timer;
        int64_t x_field, z_field;  // -1: not checked
        int driving;
    };
    const Case cases[] = {
        {"inside", 512, 256, 0.5f, 3, 0, 0x7fffff, 0x3fffff, 3 | 7 << 4},
        {"outside the square", -5, 1100, 0.99f, 1, 0, 0, 0xffffff, 1 | 14 << 4},
        {"throttle a hair under full", 512, 256, 14.995f / 15, 2, 0, -1, -1, 2 | 14 << 4},
        {"crashed at the start", 10, 10, 1, 2, rider_crash_ticks, -1, -1, 7 | 15 << 4},
        {"crashed, nearly up", 10, 10, 0, 2, 40, -1, -1, 7 | 4 << 4},
    };
    for (const Case &c : cases) {
        build("crf250(2009)");
        const dReal *p = dBodyGetPosition(rider->frame_body);
        rider_translate(rider, float(c.x - p[0]), 0, float(c.z - p[2]));
        rider->throttle = c.throttle;
        rider->gear = c.gear;
        rider->crash_timer = c.crash_timer;
        PackedRiderFrame f = pack();
        if (c.x_field >= 0) {
            EXPECT_EQ(get(f, frame_at_x, 3), uint32_t(c.x_field)) << c.name;
        }
        if (c.z_field >= 0) {
            EXPECT_EQ(get(f, frame_at_z, 3), uint32_t(c.z_field)) << c.name;
        }
        EXPECT_EQ(f.bytes[frame_at_driving], c.driving) << c.name;
    }

    // Every field takes the floor of its steps: a value half a percent of a
    // step under the next one stores its own step, and only what lies within
    // the arithmetic's own error of the next goes up to it.
    struct Under {
        double steps_over;  // the value, in steps over 1000
        uint32_t stored;
    };
    const Under unders[] = {{0.5, 1000}, {0.995, 1000}, {0.99995, 1001}, {1.0, 1001}};
    for (const Under &u : unders) {
        build("crf250(2009)");
        const dReal *p = dBodyGetPosition(rider->frame_body);
        double size = track_terrain->track_size;
        dBodySetPosition(rider->frame_body, (1000 + u.steps_over) * size / 0xffffff, p[1], p[2]);
        rider->engine_speed = float((1000 + u.steps_over) / 65535 * 32768 * 0.10471975511965977);
        PackedRiderFrame f = pack();
        EXPECT_EQ(get(f, frame_at_x, 3), u.stored) << u.steps_over;
        EXPECT_EQ(get(f, frame_at_rpm, 2), u.stored) << u.steps_over;
    }

    // A torso more than 16 ft from the frame is kept at the edge of its range.
    build("crf250(2009)");
    const dReal *t = dBodyGetPosition(rider->torso_body);
    dBodySetPosition(rider->torso_body, t[0] + 40, t[1] - 40, t[2]);
    PackedRiderFrame f = pack();
    EXPECT_EQ(get(f, frame_at_torso_offset, 2), 0xffffu);
    EXPECT_EQ(get(f, frame_at_torso_offset + 2, 2), 0u);

    // A rider at rest packs its hinges at zero angle: the steering half way,
    // the swingarm and fork at the top of their ranges.
    build("crf250(2009)");
    f = pack();
    EXPECT_EQ(f.bytes[frame_at_steer], 127);
    EXPECT_EQ(f.bytes[frame_at_swingarm], 255);
    EXPECT_EQ(f.bytes[frame_at_fork], 255);
}

// Each hinge turned onto every step edge of its field, a hair either side
// of it and clear of it, with the bike tilted any which way: the packed
// bytes are those the format defines, to the last one.
TEST_F(RiderFrame, HingeAnglesOnTheStepEdgesPackAsTheFormatDefines) {
    on_each_pack_path([this] { hinge_angles_on_the_step_edges(); });
}

void RiderFrame::hinge_angles_on_the_step_edges() {
    const BikeModel &m = rider->model;
    double steer[3] = {m.fork_upper_pos[0] - m.fork_lower_pos[0], m.fork_upper_pos[1] - m.fork_lower_pos[1],
                       m.fork_upper_pos[2] - m.fork_lower_pos[2]};
    double length = std::sqrt(steer[0] * steer[0] + steer[1] * steer[1] + steer[2] * steer[2]);
    for (double &a : steer) a /= length;
    const double arm = m.swingarm_travel;
    ASSERT_GT(arm, 0);
    // The hinge turns the second body against the first one about the axis;
    // an edge of the field lies at the angle (edge - offset) / scale either way round.
    struct Hinge {
        const char *name;
        dBodyID first, second;
        const double *axis;
        double offset, scale;
    };
    const double x_axis[3] = {1, 0, 0};
    const Hinge hinges[] = {
        {"steering", rider->fork_upper_body, rider->frame_body, steer, pi / 4, 255 / (pi / 2)},
        {"swingarm", rider->swingarm_body, rider->frame_body, x_axis, arm, 255 / arm},
        {"front axle", rider->fork_lower_body, rider->front_wheel_body, x_axis, pi, 255 / (2 * pi)},
        {"rear axle", rider->swingarm_body, rider->rear_wheel_body, x_axis, pi, 255 / (2 * pi)},
    };
    const double nudges[] = {0, 1e-12, -1e-12, 1e-9, -1e-9, 1e-7, -1e-7, 1e-6, -1e-6, 4e-6, -4e-6, 2e-5, -2e-5, 1e-3};
    dQuaternion tilt;
    dQFromAxisAndAngle(tilt, 0.3, 1, 0.2, 0.9);
    const dBodyID bodies[] = {rider->frame_body,      rider->fork_upper_body, rider->fork_lower_body,
                              rider->swingarm_body,   rider->front_wheel_body, rider->rear_wheel_body,
                              rider->torso_body};
    int checked = 0, differ = 0;
    std::string first;
    for (const Hinge &h : hinges) {
        for (dBodyID b : bodies) dBodySetQuaternion(b, tilt);
        for (int edge = 0; edge <= 256; edge++)
            for (double nudge : nudges)
                for (double way : {1.0, -1.0}) {
                    double angle = way * ((edge - 1e-4) / h.scale - h.offset + nudge);
                    dQuaternion turn, q;
                    dQFromAxisAndAngle(turn, h.axis[0], h.axis[1], h.axis[2], angle);
                    dQMultiply0(q, dBodyGetQuaternion(h.first), turn);
                    dBodySetQuaternion(h.second, q);
                    PackedRiderFrame want;
                    reference_pack_frame(rider, &want);
                    PackedRiderFrame got = pack();
                    checked++;
                    if (std::memcmp(got.bytes, want.bytes, packed_frame_bytes) != 0 && differ++ == 0)
                        first = std::string(h.name) + " at " + std::to_string(angle) + ": " + hex(got) + " vs " + hex(want);
                }
    }
    EXPECT_EQ(differ, 0) << "of " << checked << ", first " << first;
}

TEST_F(RiderFrame, UnpackedValuesAndGears) {
    PackedRiderFrame f = base_frame();
    f.bytes[frame_at_steer] = 255;
    f.bytes[frame_at_driving] = 3 | 15 << 4;
    rider_unpack_frame(rider, &f, 5, 0);
    EXPECT_NEAR(dJointGetHingeAngle(rider->steering_joint), pi / 4, 1e-6);
    // Every angle field is the physics library's own hinge angle.
    EXPECT_NEAR(dJointGetHingeAngle(rider->swingarm_joint), 200.0 / 255 * rider->model.swingarm_travel - rider->model.swingarm_travel, 1e-6);
    EXPECT_NEAR(dJointGetHingeAngle(rider->front_axle_joint), 20.0 / 255 * 2 * pi - pi, 1e-6);
    EXPECT_NEAR(dJointGetHingeAngle(rider->rear_axle_joint), 230.0 / 255 * 2 * pi - pi, 1e-6);
    EXPECT_NEAR(dJointGetSliderPosition(rider->fork_joint), 90.0 / 255 * rider->model.fork_travel - rider->model.fork_travel, 1e-6);
    EXPECT_EQ(rider->throttle, 1.0f);
    EXPECT_EQ(rider->gear, 3);
    EXPECT_NEAR(rider->engine_speed, 18000.0 / 65535 * 32768 * pi / 30, 1e-2);
    const dReal *p = dBodyGetPosition(rider->frame_body);
    EXPECT_NEAR(p[0], double(0x4b1234) / 0xffffff * 1024, 1e-6);
    EXPECT_NEAR(p[1], -20 + double(0x0a8765) / 0xffffff * 1024, 1e-6);

    // The fifth-gear index on a model with five gears, and the sixth on one
    // without it, come down to the highest real gear.
    struct Case {
        const char *model;
        int bits, gear;
    };
    const Case cases[] = {{"crf250(2009)", 5, 4}, {"crf250(2009)", 6, 4}, {"kx125", 6, 5}, {"kx125", 5, 5}};
    for (const Case &c : cases) {
        build(c.model);
        f.bytes[frame_at_driving] = uint8_t(c.bits);
        rider_unpack_frame(rider, &f, 5, 0);
        EXPECT_EQ(rider->gear, c.gear) << c.model << " bits " << c.bits;
    }
}

// A crashed frame takes the torso off the bike; a riding one puts it back.
TEST_F(RiderFrame, CrashedFramesDetachAndRidingFramesReattach) {
    PackedRiderFrame riding = base_frame(), crashed = base_frame();
    crashed.bytes[frame_at_driving] = 7 | 15 << 4;
    rider->throttle = 0.8f;
    rider_unpack_frame(rider, &crashed, 5, 0);
    EXPECT_EQ(dJointGetBody(rider->rider_joint, 0), nullptr);
    EXPECT_EQ(rider->crash_timer, 128);
    EXPECT_EQ(rider->throttle, 0);
    float seeded[3];
    std::memcpy(seeded, rider->limb_a_pos, sizeof seeded);
    // The feet start near the bike, where the legs were.
    const dReal *p = dBodyGetPosition(rider->frame_body);
    double dx = seeded[0] - p[0], dy = seeded[1] - p[1], dz = seeded[2] - p[2];
    EXPECT_LT(std::sqrt(dx * dx + dy * dy + dz * dz), 5.0);

    crashed.bytes[frame_at_driving] = 7 | 3 << 4;
    rider_unpack_frame(rider, &crashed, 5, 0);
    EXPECT_EQ(rider->crash_timer, 3 * 127 / 15 + 1);
    EXPECT_EQ(dJointGetBody(rider->rider_joint, 0), nullptr);

    rider_unpack_frame(rider, &riding, 5, 0);
    EXPECT_EQ(rider->crash_timer, 0);
    EXPECT_EQ(dJointGetBody(rider->rider_joint, 0), rider->torso_body);
    EXPECT_EQ(dJointGetBody(rider->rider_joint, 1), rider->frame_body);
    // The torso stays where the frame put it, not in its riding place.
    PackedRiderFrame out = pack();
    EXPECT_EQ(0, std::memcmp(out.bytes + frame_at_torso_offset, riding.bytes + frame_at_torso_offset, 14));
}

// Two frames a tick apart give the bodies the velocity between them.
TEST_F(RiderFrame, SuccessiveFramesSetVelocities) {
    race_tick = 100;
    PackedRiderFrame a = base_frame(), b = base_frame();
    put(b, frame_at_x, 3, get(a, frame_at_x, 3) + 2000);  // 2000 steps of 1024 / (2^24 - 1) ft
    put_quat(a, frame_at_quat, 0, 1, 0, 0.70);
    put_quat(b, frame_at_quat, 0, 1, 0, 0.72);
    rider_unpack_frame(rider, &a, 5, 0);
    rider_unpack_frame(rider, &b, 5, 2);
    const dReal *v = dBodyGetLinearVel(rider->frame_body);
    EXPECT_NEAR(v[0], 2000.0 * 1024 / 0xffffff * 64, 1e-3);
    EXPECT_NEAR(v[1], 0, 1e-6);
    const dReal *w = dBodyGetAngularVel(rider->frame_body);
    EXPECT_NEAR(w[1], 0.02 * 64, 0.01);
    EXPECT_NEAR(w[0], 0, 0.01);
    EXPECT_NEAR(w[2], 0, 0.01);
    for (int k = 0; k < 3; k++) EXPECT_NEAR(rider->placed_positions[rider_frame][k], dBodyGetPosition(rider->frame_body)[k], 1e-4);

    // Before the first tick no velocity is taken.
    race_tick = 0;
    dBodySetLinearVel(rider->frame_body, 0, 0, 0);
    rider_unpack_frame(rider, &a, 5, 1);
    EXPECT_EQ(dBodyGetLinearVel(rider->frame_body)[0], 0);
}

TEST(PackedFrameLerp, BlendsEachFieldItsOwnWay) {
    PackedRiderFrame a = base_frame(), b = base_frame(), out;
    packed_frame_lerp(&out, &a, &b, 0);
    EXPECT_EQ(hex(out), hex(a));

    put(b, frame_at_x, 3, get(a, frame_at_x, 3) + 1000);
    a.bytes[frame_at_steer] = 100;
    b.bytes[frame_at_steer] = 200;
    // Axles go forward through the wrap, not back through the middle.
    a.bytes[frame_at_front_axle] = 250;
    b.bytes[frame_at_front_axle] = 5;
    a.bytes[frame_at_rear_axle] = 5;
    b.bytes[frame_at_rear_axle] = 250;
    a.bytes[frame_at_driving] = 1 | 4 << 4;
    b.bytes[frame_at_driving] = 7 | 15 << 4;
    // The same orientation written with the opposite sign blends to itself.
    for (int i = 0; i < 4; i++) put(b, frame_at_quat + 2 * i, 2, 65535 - get(a, frame_at_quat + 2 * i, 2));
    packed_frame_lerp(&out, &a, &b, 0.5f);
    EXPECT_NEAR(double(get(out, frame_at_x, 3)), double(get(a, frame_at_x, 3)) + 500, 1);
    EXPECT_NEAR(out.bytes[frame_at_steer], 150, 1);
    EXPECT_TRUE(out.bytes[frame_at_front_axle] <= 1 || out.bytes[frame_at_front_axle] == 255)
        << int(out.bytes[frame_at_front_axle]);
    EXPECT_TRUE(out.bytes[frame_at_rear_axle] <= 1 || out.bytes[frame_at_rear_axle] == 255)
        << int(out.bytes[frame_at_rear_axle]);
    EXPECT_EQ(out.bytes[frame_at_driving], 4 | 4 << 4);  // low nibbles 1 and 7 blend as numbers
    for (int i = 0; i < 4; i++)
        EXPECT_NEAR(double(get(out, frame_at_quat + 2 * i, 2)), double(get(a, frame_at_quat + 2 * i, 2)), 2) << i;
}

// Ring states and the frame each tick is answered with.
TEST_F(RiderFrame, RingSamplingTable) {
    PackedRiderFrame live = pack();
    auto marked = [](int mark) {
        PackedRiderFrame f = base_frame();
        put(f, frame_at_x, 3, uint32_t(mark) * 1000);
        return f;
    };
    auto fill = [&](int slot, int from, int count, int step) {
        rider_frame_ring_clear(slot);
        for (int k = 0; k < count; k++) {
            PackedRiderFrame f = marked(from + k * step);
            EXPECT_EQ(rider_frame_ring_store(slot, &f, from + k * step), 1);
        }
    };
    struct Case {
        const char *name;
        int from, count, step;  // stamps from, from + step, ... (count 0: empty)
        int32_t tick;
        int expect;  // a stamp whose frame comes back, -1 the live rider, -2 zeros, -3 a blend
    };
    const Case cases[] = {
        {"between two frames", 1000, 20, 4, 1010, -3},
        {"on a frame", 1000, 20, 4, 1012, 1012},
        {"before the oldest", 1000, 20, 4, 900, 1000},
        {"silent since its newest frame", 1000, 20, 4, 1300, 1076},
        {"silent, the ring full and wrapped", 1000, 200, 1, 1500, 1199},
        {"all frames newer, the ring full", 1000, 128, 1, 999, -1},
        {"empty ring", 0, 0, 1, 50, -1},
        {"just past the newest", 1000, 20, 4, 1077, 1076},
    };
    for (const Case &c : cases) {
        fill(0, c.from, c.count, c.step);
        rider_slots[0] = rider;
        PackedRiderFrame out;
        rider_frame_at_tick(0, &out, c.tick);
        if (c.expect >= 0) {
            EXPECT_EQ(hex(out), hex(marked(c.expect))) << c.name;
        }
        if (c.expect == -1) {
            EXPECT_EQ(hex(out), hex(live)) << c.name;
        }
        if (c.expect == -3) {
            EXPECT_EQ(get(out, frame_at_x, 3), 1010000u) << c.name;
        }
    }
    // An empty slot without a rider answers zeros.
    rider_slots[0] = nullptr;
    rider_frame_ring_clear(0);
    PackedRiderFrame out, zero{};
    std::memset(&out, 0x55, sizeof out);
    rider_frame_at_tick(0, &out, 5);
    EXPECT_EQ(hex(out), hex(zero));
    rider_frame_at_tick(40, &out, 5);
    EXPECT_EQ(hex(out), hex(zero));

    // The same tick is stored once.
    PackedRiderFrame f = marked(7);
    EXPECT_EQ(rider_frame_ring_store(3, &f, 7), 1);
    EXPECT_EQ(rider_frame_ring_store(3, &f, 7), 0);
    EXPECT_EQ(rider_frame_rings[3].newest, 1);
    EXPECT_EQ(rider_frame_ring_store(40, &f, 8), 0);
    EXPECT_EQ(rider_frame_ring_store(-1, &f, 8), 0);
}

}  // namespace

namespace {

// The decoding and turn arithmetic as demos were recorded with, written out
// plainly: the unpacker may compute them more cheaply, but never to other bits.
void reference_unit_quat(const uint8_t *p, dQuaternion out) {
    const double unit = 2.0 / 65535.0, allowance = 1e-4, inside = allowance / 2;
    double lo[4], hi[4], x[4];
    bool held[4] = {false, false, false, false};
    for (int i = 0; i < 4; i++) {
        double q = double(uint32_t(p[2 * i]) | uint32_t(p[2 * i + 1]) << 8);
        lo[i] = std::fmin(1.0, -1 + (q - allowance + inside) * unit);
        hi[i] = std::fmin(1.0, -1 + (q + 1 - allowance - inside) * unit);
        x[i] = std::fmin(1.0, -1 + (q + 0.5 - allowance) * unit);
    }
    for (int round = 0; round < 4; round++) {
        double fixed = 0, free = 0;
        for (int i = 0; i < 4; i++) (held[i] ? fixed : free) += x[i] * x[i];
        if (!(free > 0)) break;
        double scale = std::sqrt(std::fmax(0.0, 1 - fixed) / free);
        bool moved = false;
        for (int i = 0; i < 4; i++) {
            if (held[i]) continue;
            x[i] *= scale;
            if (x[i] < lo[i] || x[i] > hi[i]) {
                x[i] = x[i] < lo[i] ? lo[i] : hi[i];
                held[i] = moved = true;
            }
        }
        if (!moved) break;
    }
    double length = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2] + x[3] * x[3]);
    for (int i = 0; i < 4; i++) out[i] = x[i] / length;
}

void reference_turn(const dReal *a, const dReal *b, int n, double out[3]) {
    out[0] = out[1] = out[2] = 0;
    double c[3][3], col_a[3][3];
    for (int i = 0; i < 3; i++)
        for (int k = 0; k < 3; k++) {
            col_a[i][k] = a[4 * k + i];
            c[i][k] = b[4 * k + i] - a[4 * k + i];
        }
    auto cross = [](const double *u, const double *v, double *w) {
        w[0] = u[1] * v[2] - u[2] * v[1];
        w[1] = u[2] * v[0] - u[0] * v[2];
        w[2] = u[0] * v[1] - u[1] * v[0];
    };
    auto dot = [](const double *u, const double *v) { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; };
    double p01[3], p12[3], p20[3];
    cross(c[0], c[1], p01);
    cross(c[1], c[2], p12);
    cross(c[2], c[0], p20);
    double n01 = dot(p01, p01), n12 = dot(p12, p12), n20 = dot(p20, p20);
    if (n01 == 0 && n12 == 0 && n20 == 0) return;
    const double *axis_src;
    int column;
    if (n01 >= n12 && n01 >= n20) {
        axis_src = p01;
        column = 0;
    } else if (n01 > n12 || n12 < n20) {
        axis_src = p20;
        column = 2;
    } else {
        axis_src = p12;
        column = 1;
    }
    double axis[3] = {axis_src[0], axis_src[1], axis_src[2]};
    double v[3] = {col_a[column][0], col_a[column][1], col_a[column][2]};
    const double *d = c[column];
    double aa = dot(axis, axis);
    if (!(aa > 0)) return;
    double along = dot(axis, v) / aa;
    for (int k = 0; k < 3; k++) v[k] -= axis[k] * along;
    double length = std::sqrt(aa);
    for (double &k : axis) k /= length;
    double w[3] = {v[0] + d[0], v[1] + d[1], v[2] + d[2]};
    double turn[3];
    cross(v, w, turn);
    if (dot(turn, axis) < 0)
        for (double &k : axis) k = -k;
    double lv = std::sqrt(dot(v, v)), lw = std::sqrt(dot(w, w));
    if (!(lv > 0) || !(lw > 0)) return;
    double cosine = dot(v, w) / (lv * lw);
    if (cosine > 1) cosine = 1;
    if (cosine < -1) cosine = -1;
    double angle = std::acos(cosine) * 128.0 / n;
    for (int k = 0; k < 3; k++) out[k] = axis[k] * angle;
}

// Where a riding version-5 frame puts the seven bodies, placed as demos were
// recorded: every turn made from its angle by the library, every point taken
// through a body's frame by the library, every quaternion set on a body of
// the tests' own so that the library normalises it as it does the rider's.
void reference_place(const BikeModel &m, const PackedRiderFrame &f, double size, double low, dBodyID scratch[]) {
    auto fraction = [&](int at, int bytes) { return double(get(f, at, bytes)) / double((1u << (8 * bytes)) - 1); };
    auto set = [&](int body, const dVector3 at, const dQuaternion q) {
        dBodySetPosition(scratch[body], at[0], at[1], at[2]);
        dBodySetQuaternion(scratch[body], q);
    };
    dVector3 at = {0 + fraction(frame_at_x, 3) * (size - 0), low + fraction(frame_at_y, 3) * ((low + size) - low),
                   0 + fraction(frame_at_z, 3) * (size - 0), 0};
    dQuaternion q;
    reference_unit_quat(f.bytes + frame_at_quat, q);
    set(rider_frame, at, q);
    const dReal *frame_q = dBodyGetQuaternion(scratch[rider_frame]);

    dQuaternion turn, turned;
    dQFromAxisAndAngle(turn, m.fork_upper_pos[0] - m.fork_lower_pos[0], m.fork_upper_pos[1] - m.fork_lower_pos[1],
                       m.fork_upper_pos[2] - m.fork_lower_pos[2], fraction(frame_at_steer, 1) * pi / 2 - pi / 4);
    dQMultiply0(turned, frame_q, turn);
    dBodyGetRelPointPos(scratch[rider_frame], m.fork_upper_pos[0] - m.frame_pos[0], m.fork_upper_pos[1] - m.frame_pos[1],
                        m.fork_upper_pos[2] - m.frame_pos[2], at);
    set(rider_fork_upper, at, turned);

    dQFromAxisAndAngle(turn, 1, 0, 0, fraction(frame_at_swingarm, 1) * m.swingarm_travel - m.swingarm_travel);
    dMatrix3 rx;
    dRfromQ(rx, turn);
    dVector3 arm = {m.swingarm_pos[0] - m.swingarm_pivot[0], m.swingarm_pos[1] - m.swingarm_pivot[1],
                    m.swingarm_pos[2] - m.swingarm_pivot[2], 0};
    dVector3 arm_turned;
    dMultiply0_331(arm_turned, rx, arm);
    dBodyGetRelPointPos(scratch[rider_frame], m.swingarm_pivot[0] + arm_turned[0] - m.frame_pos[0],
                        m.swingarm_pivot[1] + arm_turned[1] - m.frame_pos[1],
                        m.swingarm_pivot[2] + arm_turned[2] - m.frame_pos[2], at);
    dQMultiply0(turned, frame_q, turn);
    set(rider_swingarm, at, turned);

    double slide = fraction(frame_at_fork, 1) * m.fork_travel - m.fork_travel;
    double fork[3] = {m.fork_lower_pos[0] - m.fork_upper_pos[0], m.fork_lower_pos[1] - m.fork_upper_pos[1],
                      m.fork_lower_pos[2] - m.fork_upper_pos[2]};
    double unit = slide / std::sqrt(fork[0] * fork[0] + fork[1] * fork[1] + fork[2] * fork[2]);
    dBodyGetRelPointPos(scratch[rider_fork_upper], fork[0] + fork[0] * unit, fork[1] + fork[1] * unit,
                        fork[2] + fork[2] * unit, at);
    std::memcpy(turned, dBodyGetQuaternion(scratch[rider_fork_upper]), sizeof turned);
    set(rider_fork_lower, at, turned);

    for (int k = 0; k < 3; k++)
        at[k] = dBodyGetPosition(scratch[rider_frame])[k] + (-16 + fraction(frame_at_torso_offset + 2 * k, 2) * (16 - -16));
    reference_unit_quat(f.bytes + frame_at_torso_quat, q);
    set(rider_torso, at, q);

    const int axle_at[2] = {frame_at_front_axle, frame_at_rear_axle};
    const int wheel[2] = {rider_front_wheel, rider_rear_wheel}, carrier[2] = {rider_fork_lower, rider_swingarm};
    const float *wheel_pos[2] = {m.front_wheel_pos, m.rear_wheel_pos};
    const float *carrier_pos[2] = {m.fork_lower_pos, m.swingarm_pos};
    for (int j = 0; j < 2; j++) {
        dQFromAxisAndAngle(turn, -1, 0, 0, fraction(axle_at[j], 1) * 2 * pi - pi);
        dQMultiply0(turned, dBodyGetQuaternion(scratch[carrier[j]]), turn);
        dBodyGetRelPointPos(scratch[carrier[j]], wheel_pos[j][0] - carrier_pos[j][0],
                            wheel_pos[j][1] - carrier_pos[j][1], wheel_pos[j][2] - carrier_pos[j][2], at);
        set(wheel[j], at, turned);
    }
}

bool same_bits(const dReal *a, const dReal *b, int n) { return std::memcmp(a, b, sizeof(dReal) * size_t(n)) == 0; }

// Runs a check with the turns decoded one at a time and, where the processor
// can, eight at once; the program's own choice is put back afterwards.
template <class Check> void on_each_turn_path(Check check) {
    const bool wide_here = rider_frame_wide_turns;
    for (bool wide : {false, true}) {
        if (wide && !wide_here) continue;
        rider_frame_wide_turns = wide;
        SCOPED_TRACE(wide ? "eight at once" : "one at a time");
        check(wide);
    }
    rider_frame_wide_turns = wide_here;
}

}  // namespace

TEST_F(RiderFrame, UnpackedStateMatchesTheRecordedArithmeticToTheBit) {
    struct Case {
        const char *what;
        double turn, torso_turn;
        int steer, arm, fork, front, rear, driving, ticks;
    };
    const Case cases[] = {
        {"riding, small turns", 0.012, 0.008, 131, 196, 95, 40, 210, 2 | 9 << 4, 2},
        {"one tick", 0.003, -0.002, 128, 200, 90, 21, 229, 3 | 15 << 4, 1},
        {"hard turn, wheels wrap", 1.1, 0.6, 255, 0, 255, 250, 3, 1, 5},
        {"moved without turning", 0, 0, 128, 200, 90, 20, 230, 2 | 9 << 4, 2},
        {"upside down", 3.0, -2.9, 0, 255, 0, 128, 128, 4 | 8, 3},
        {"crashed", 0.4, 1.2, 60, 100, 10, 90, 170, 7 | 9 << 4, 2},
    };
    dBodyID scratch = dBodyCreate(physics_world);
    dBodyID placed[rider_body_count];
    for (dBodyID &body : placed) body = dBodyCreate(physics_world);
    // The bodies' turns one at a time and, where the processor can, all at
    // once; a bike of another geometry between two of the first: each is
    // placed with its own.
    on_each_turn_path([&](bool) {
    for (int reshaped : {0, 1, 0})
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (reshaped ? "reshaped, " : "") << c.what);
        build("crf250(2009)");
        if (reshaped) {
            BikeModel &m = rider->model;
            m.swingarm_travel *= 1.25f;
            m.fork_travel *= 0.8f;
            m.fork_lower_pos[2] += 0.2f;
            m.swingarm_pivot[1] += 0.1f;
        }
        race_tick = 100;
        PackedRiderFrame a = base_frame(), b = base_frame();
        put(b, frame_at_x, 3, get(a, frame_at_x, 3) + 777);
        put(b, frame_at_z, 3, get(a, frame_at_z, 3) - 123);
        if (c.turn != 0) put_quat(b, frame_at_quat, 0.2, 1, -0.1, 0.7 + c.turn);
        if (c.torso_turn != 0) put_quat(b, frame_at_torso_quat, 0.1, 1, 0.05, 0.75 + c.torso_turn);
        b.bytes[frame_at_steer] = uint8_t(c.steer);
        b.bytes[frame_at_swingarm] = uint8_t(c.arm);
        b.bytes[frame_at_fork] = uint8_t(c.fork);
        b.bytes[frame_at_front_axle] = uint8_t(c.front);
        b.bytes[frame_at_rear_axle] = uint8_t(c.rear);
        b.bytes[frame_at_driving] = uint8_t(c.driving);
        rider_unpack_frame(rider, &a, 5, 0);
        dVector3 old_pos[rider_body_count];
        dMatrix3 old_rot[rider_body_count];
        for (int i = 0; i < rider_body_count; i++) {
            std::memcpy(old_pos[i], dBodyGetPosition(rider->bodies[i]), sizeof(dVector3));
            std::memcpy(old_rot[i], dBodyGetRotation(rider->bodies[i]), sizeof(dMatrix3));
        }
        rider_unpack_frame(rider, &b, 5, c.ticks);

        reference_place(rider->model, b, terrain.track_size, terrain.min_height, placed);
        for (int i = 0; i < rider_body_count; i++) {
            SCOPED_TRACE(i);
            EXPECT_TRUE(same_bits(dBodyGetPosition(rider->bodies[i]), dBodyGetPosition(placed[i]), 3));
            EXPECT_TRUE(same_bits(dBodyGetQuaternion(rider->bodies[i]), dBodyGetQuaternion(placed[i]), 4));
            // The placing writes the bodies' fields itself: the matrix is
            // the one the library's setter makes, and no geom is left unmoved.
            EXPECT_TRUE(same_bits(dBodyGetRotation(rider->bodies[i]), dBodyGetRotation(placed[i]), 12));
            EXPECT_EQ(dBodyGetFirstGeom(rider->bodies[i]), nullptr);
        }

        const dBodyID placed_from_bytes[2] = {rider->frame_body, rider->torso_body};
        const int quat_at[2] = {frame_at_quat, frame_at_torso_quat};
        for (int j = 0; j < 2; j++) {
            dQuaternion q;
            reference_unit_quat(b.bytes + quat_at[j], q);
            dBodySetQuaternion(scratch, q);
            for (int k = 0; k < 4; k++) EXPECT_EQ(dBodyGetQuaternion(placed_from_bytes[j])[k], dBodyGetQuaternion(scratch)[k]);
        }
        double step = c.ticks / 128.0;
        for (int i = 0; i < rider_body_count; i++) {
            SCOPED_TRACE(i);
            const dReal *p = dBodyGetPosition(rider->bodies[i]);
            const dReal *v = dBodyGetLinearVel(rider->bodies[i]);
            for (int k = 0; k < 3; k++) EXPECT_EQ(v[k], (p[k] - old_pos[i][k]) / step);
            double w[3];
            reference_turn(old_rot[i], dBodyGetRotation(rider->bodies[i]), c.ticks, w);
            const dReal *got = dBodyGetAngularVel(rider->bodies[i]);
            for (int k = 0; k < 3; k++) EXPECT_EQ(got[k], w[k]);
        }
    }
    });
    for (dBodyID body : placed) dBodyDestroy(body);
    dBodyDestroy(scratch);
}

// A datagram's riders posed together, eight to a vector where the processor
// can: bikes of two geometries side by side, a frame without a rider between
// them and a part-filled last batch; each rider's bodies end where the
// one-by-one arithmetic puts them, to the bit, whichever way it was posed.
TEST_F(RiderFrame, RidersPosedTogetherArePlacedAsTheRecordedArithmetic) {
    const int count = 11, riderless = 4;
    Rider *riders[count];
    PackedRiderFrame frames[count];
    const PackedRiderFrame *listed[count];
    const Rider *placing[count];
    race_tick = 100;
    for (int j = 0; j < count; j++) {
        riders[j] = rider_create("crf250(2009)", j + 1, "7", nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(riders[j], nullptr);
        rider_reset_pose(riders[j]);
        if (j % 3 == 1) {
            BikeModel &m = riders[j]->model;
            m.swingarm_travel *= 1.25f;
            m.fork_travel *= 0.8f;
            m.fork_lower_pos[2] += 0.2f;
            m.swingarm_pivot[1] += 0.1f;
        }
        frames[j] = base_frame();
        put(frames[j], frame_at_x, 3, get(frames[j], frame_at_x, 3) + 977 * uint32_t(j));
        put_quat(frames[j], frame_at_quat, 0.2 * j, 1, -0.1, 0.3 + 0.4 * j);
        put_quat(frames[j], frame_at_torso_quat, 0.1, 1, 0.05 * j, 0.75 - 0.3 * j);
        frames[j].bytes[frame_at_steer] = uint8_t(23 * j);
        frames[j].bytes[frame_at_swingarm] = uint8_t(255 - 19 * j);
        frames[j].bytes[frame_at_fork] = uint8_t(31 * j);
        frames[j].bytes[frame_at_front_axle] = uint8_t(250 + 7 * j);
        frames[j].bytes[frame_at_rear_axle] = uint8_t(3 + 41 * j);
        listed[j] = &frames[j];
        placing[j] = j == riderless ? nullptr : riders[j];
    }
    dBodyID placed[rider_body_count];
    for (dBodyID &body : placed) body = dBodyCreate(physics_world);
    on_each_turn_path([&](bool wide) {
        RiderFrameTurns turns[count];
        rider_frames_decode_turns(listed, count, turns, placing);
        for (int j = 0; j < count; j++) {
            SCOPED_TRACE(j);
            EXPECT_EQ(turns[j].posed, wide && j != riderless);
            rider_unpack_frame_decoded(riders[j], &frames[j], &turns[j], 2);
            reference_place(riders[j]->model, frames[j], terrain.track_size, terrain.min_height, placed);
            for (int i = 0; i < rider_body_count; i++) {
                SCOPED_TRACE(i);
                EXPECT_TRUE(same_bits(dBodyGetPosition(riders[j]->bodies[i]), dBodyGetPosition(placed[i]), 3));
                EXPECT_TRUE(same_bits(dBodyGetQuaternion(riders[j]->bodies[i]), dBodyGetQuaternion(placed[i]), 4));
                EXPECT_TRUE(same_bits(dBodyGetRotation(riders[j]->bodies[i]), dBodyGetRotation(placed[i]), 12));
            }
        }
    });
    for (dBodyID body : placed) dBodyDestroy(body);
    for (Rider *r : riders) rider_destroy(r);
}

// A datagram's frames decoded together, several to a vector where the
// processor can: each frame's two orientations come out as the plain
// arithmetic gives them one by one, whatever its neighbours in the batch
// (off-unit bytes that pin one, two or all components at the edge of their
// step, the ends of the range, and ordinary turns).
TEST(RiderFrameTurnsDecoded, EachFrameGetsTheRecordedArithmeticToTheBit) {
    const uint16_t raw[][4] = {
        {0, 0, 0, 0},           {65535, 65535, 65535, 65535}, {65535, 32767, 32767, 32767},
        {65535, 65535, 0, 0},   {65535, 0, 65535, 32768},     {40000, 65535, 100, 30000},
        {32767, 32768, 32767, 32768}, {1, 65534, 2, 65533},
    };
    const int raw_count = int(sizeof raw / sizeof raw[0]);
    // 2 full batches of eight frames and 3 more.
    const int count = 19;
    PackedRiderFrame frames[count];
    uint32_t seed = 12345;
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (int j = 0; j < count; j++) {
        frames[j] = base_frame();
        for (int at : {frame_at_quat, frame_at_torso_quat}) {
            int pick = int(next() % (raw_count + 3));
            if (pick < raw_count) {
                for (int i = 0; i < 4; i++) put(frames[j], at + 2 * i, 2, raw[pick][i]);
            } else if (pick == raw_count) {
                for (int i = 0; i < 4; i++) put(frames[j], at + 2 * i, 2, next() & 0xffff);
            } else {
                double axis[3] = {double(next() % 2001) - 1000, double(next() % 2001) - 1000, double(next() % 2001) + 1};
                put_quat(frames[j], at, axis[0], axis[1], axis[2], double(next() % 6283) / 1000);
            }
        }
    }
    const PackedRiderFrame *listed[count];
    for (int j = 0; j < count; j++) listed[j] = &frames[j];
    on_each_turn_path([&](bool) {
        RiderFrameTurns turns[count];
        rider_frames_decode_turns(listed, count, turns);
        for (int j = 0; j < count; j++) {
            SCOPED_TRACE(j);
            dQuaternion q, torso_q;
            reference_unit_quat(frames[j].bytes + frame_at_quat, q);
            reference_unit_quat(frames[j].bytes + frame_at_torso_quat, torso_q);
            EXPECT_TRUE(same_bits(turns[j].frame, q, 4));
            EXPECT_TRUE(same_bits(turns[j].torso, torso_q, 4));
        }
    });
}
