// Riding scenarios in the real physics world at the real tick: a bike settles,
// accelerates, brakes, turns and leans, survives random riding and odd poses.
// Plus the suspension and steering formulas the rider step is built from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core.h"
#include "engine/datafile.h"
#include "engine/gl_caps.h"
#include "sim/collision_shape.h"
#include "engine/shared_state.h"
#include "sim/contact.h"
#include "sim/drivetrain.h"
#include "sim/rider_draw.h"
#include "sim/rider_limbs.h"
#include "sim/physics.h"
#include "sim/rider.h"
#include "sim/rider_step.h"
#include "sim/suspension.h"
#include "world/terrain.h"
#include "world/roost.h"
#include "world/terrain_query.h"
#include "support/gl_fixture.h"
#include "support/test_env.h"

namespace {

const float pi_f = 3.14159265f;

// One tick of a lone rider in the race step's order.
void ride_tick(Rider *rider) {
    rider_collide_terrain(rider);
    rider_update_wheels(rider, 1);
    ASSERT_NE(physics_world_step(sim_tick_seconds), 0);
    physics_contact_group_empty();
    rider_step(rider, 1);
    race_tick++;
}

// A square field of the given depth, 2-ft cells, with heights from a function
// and one dirt tile everywhere.
struct Field {
    Terrain terrain;
    std::vector<float> heights;
    std::vector<uint8_t> tiles;

    template <typename F> void build(int depth, F height) {
        memset(&terrain, 0, sizeof terrain);
        terrain.depth = depth;
        terrain.side = 2 * (1 << depth) + 1;
        terrain.cell_size = 2;
        terrain.track_size = float(2 * (1 << depth)) * terrain.cell_size;
        heights.assign(size_t(terrain.side) * terrain.side, 0);
        for (int k = 0; k < terrain.side; k++)
            for (int i = 0; i < terrain.side; i++)
                heights[size_t(i) + size_t(terrain.side) * k] = height(i * terrain.cell_size, k * terrain.cell_size);
        tiles.assign(size_t(1) << (2 * depth), 0);
        terrain.heights = heights.data();
        terrain.tilemap = tiles.data();
        set_tile(0, 1.05f, 0.95f, 0.85f, 5, 15, 8, 20);
    }
    // A dirt-like curve: grip falling with sliding speed.
    void set_tile(int tile, float mu0, float mu40, float mu80, float r0, float r1, float r0_fast, float r1_fast) {
        for (int i = 0; i < tile_curve_points; i++) {
            terrain.friction_speed[tile][i] = 0;
            terrain.friction_coefficient[tile][i] = 1;
            terrain.rolling_speed[tile][i] = 0;
            terrain.rolling_coefficient[tile][i][0] = 5;
            terrain.rolling_coefficient[tile][i][1] = 15;
        }
        const float fs[3] = {1, 40, 80}, fc[3] = {mu0, mu40, mu80};
        for (int i = 0; i < 3; i++) {
            terrain.friction_speed[tile][i] = fs[i];
            terrain.friction_coefficient[tile][i] = fc[i];
        }
        terrain.rolling_speed[tile][0] = 1;
        terrain.rolling_coefficient[tile][0][0] = r0;
        terrain.rolling_coefficient[tile][0][1] = r1;
        terrain.rolling_speed[tile][1] = 60;
        terrain.rolling_coefficient[tile][1][0] = r0_fast;
        terrain.rolling_coefficient[tile][1][1] = r1_fast;
    }
};

// The part shapes of the default data, given to a rider that has none yet
// (and taken back before it is destroyed).
struct StagedShapes {
    CollisionShape **slots[7];
    bool attached[7] = {};
    void attach(Rider *r) {
        std::string saved = getenv("KS_HOME") ? getenv("KS_HOME") : "";
        setenv("KS_HOME", test_stage_dir(), 1);
        datafile_reset();
        CollisionShape **s[7] = {&r->frame_shape,      &r->fork_upper_shape, &r->fork_lower_shape,
                                 &r->swingarm_shape,   &r->front_wheel_shape, &r->rear_wheel_shape,
                                 &r->rider_shape};
        const char *names[7] = {r->model.frame_shape_name,      r->model.fork_upper_shape_name,
                                r->model.fork_lower_shape_name, r->model.swingarm_shape_name,
                                r->model.front_wheel_shape_name, r->model.rear_wheel_shape_name,
                                r->model.rider_shape_name};
        for (int i = 0; i < 7; i++) {
            slots[i] = s[i];
            if (*s[i]) continue;
            *s[i] = shape_instance_create(names[i]);
            attached[i] = *s[i] != nullptr;
        }
        setenv("KS_HOME", saved.c_str(), 1);
        datafile_reset();
    }
    void detach() {
        for (int i = 0; i < 7; i++) {
            if (!attached[i]) continue;
            free(*slots[i]);
            *slots[i] = nullptr;
            attached[i] = false;
        }
    }
};

class Riding : public testing::Test {
protected:
    Field field;
    Rider *rider = nullptr;
    StagedShapes shapes;

    void SetUp() override {
        physics_init();
        physics_world_create();
        physics_contact_group_create();
        race_tick = 0;
        random_seed(1);
        roost_frequency = 250;
    }
    void TearDown() override {
        shapes.detach();
        if (rider) rider_destroy(rider);
        track_terrain = nullptr;
        physics_contact_group_destroy();
        physics_world_destroy();
        physics_close();
    }
    // A bike of the model standing at (x, z) on the field, facing -z.
    void build(const char *model, float x, float z, float lift = 0.05f) {
        track_terrain = &field.terrain;
        rider = rider_create(model, 0, "7", nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(rider, nullptr);
        rider_reset_pose(rider);
        rider_translate(rider, x, terrain_height_at(&field.terrain, x, z) + lift, z);
        rider_step(rider, 1);
    }
    // One tick in the race step's order.
    void tick() { ride_tick(rider); }
    void ride(int ticks) {
        for (int i = 0; i < ticks; i++) tick();
    }
    const dReal *frame_pos() { return dBodyGetPosition(rider->frame_body); }
    float speed() {
        const dReal *v = dBodyGetLinearVel(rider->frame_body);
        return float(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
    }
    // Heading of the bike's forward axis (-z of the frame) in the ground
    // plane, radians, counter-clockwise seen from above (a left turn raises it).
    float heading() {
        dVector3 f;
        dBodyVectorToWorld(rider->frame_body, 0, 0, -1, f);
        return float(std::atan2(-f[0], -f[2]));
    }
    bool all_finite() {
        for (dBodyID b : rider->bodies) {
            const dReal *p = dBodyGetPosition(b);
            const dReal *v = dBodyGetLinearVel(b);
            const dReal *w = dBodyGetAngularVel(b);
            for (int i = 0; i < 3; i++)
                if (!std::isfinite(p[i]) || !std::isfinite(v[i]) || !std::isfinite(w[i])) return false;
        }
        return std::isfinite(rider->engine_speed) && std::isfinite(rider->drive_angle);
    }
    float up_y() {
        dVector3 u;
        dBodyVectorToWorld(rider->frame_body, 0, 1, 0, u);
        return float(u[1]);
    }
};

float unwrap(float a) {
    while (a > pi_f) a -= 2 * pi_f;
    while (a < -pi_f) a += 2 * pi_f;
    return a;
}

const char *const scenario_models[] = {"crf250(2009)", "cr125", "rs50cr"};

// A bike just placed at rest the way a race start places it (suspension
// topped out, nothing moving), lift feet over the ground, with the foot held
// down from its first step for two seconds. What the bike did meanwhile.
struct FootDownRun {
    float lowest_clearance = 1e9f;  // frame centre above the ground under it
    bool ok = true;                 // every step ran, every position finite
    bool wheels_down = false;  // both tyres on the ground at the end
    float up_y = 0;            // the frame's up axis, y component, at the end
};

FootDownRun hold_foot_down_from_rest(Rider *r, const Terrain *t, float x, float z, float heading, float lift,
                                     int arcade, int dab_when_stopped) {
    FootDownRun run;
    rider_reset_pose(r);
    rider_rotate(r, 0, 1, 0, heading);
    rider_translate(r, x, terrain_height_at(t, x, z) + lift, z);
    rider_set_arcade_physics(r, arcade);
    rider_set_dab_when_stopped(r, dab_when_stopped);
    rider_set_sit_dab(r, 1);
    rider_step(r, 1);
    for (int i = 0; i < 256; i++) {
        rider_set_sit_dab(r, 1);
        rider_collide_terrain(r);
        rider_update_wheels(r, 1);
        if (!physics_world_step(sim_tick_seconds)) run.ok = false;
        physics_contact_group_empty();
        rider_step(r, 1);
        race_tick++;
        const dReal *p = dBodyGetPosition(r->frame_body);
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) {
            run.ok = false;
            return run;
        }
        float clearance = float(p[1]) - terrain_height_at(t, float(p[0]), float(p[2]));
        run.lowest_clearance = std::fmin(run.lowest_clearance, clearance);
    }
    run.wheels_down = r->front_wheel.depth > 0 && r->rear_wheel.depth > 0;
    dVector3 u;
    dBodyVectorToWorld(r->frame_body, 0, 1, 0, u);
    run.up_y = float(u[1]);
    return run;
}

void expect_stood_on_the_ground(const FootDownRun &run) {
    ASSERT_TRUE(run.ok);
    // Standing, the frame centre rides about 1.7 ft over the ground.
    EXPECT_GT(run.lowest_clearance, 1.0f) << "the frame sank";
    EXPECT_TRUE(run.wheels_down);
    EXPECT_GT(run.up_y, 0.9f);
}

}  // namespace

TEST_F(Riding, ReleasedUprightSettlesOnItsWheelsWithSagInRange) {
    for (const char *model : scenario_models) {
        SCOPED_TRACE(model);
        field.build(6, [](float, float) { return 0.0f; });
        build(model, 128, 128, 0.1f);
        shapes.attach(rider);
        ride(256);
        ASSERT_TRUE(all_finite());
        EXPECT_GT(rider->front_wheel.depth, 0);
        EXPECT_GT(rider->rear_wheel.depth, 0);
        EXPECT_EQ(rider->incident_state, 0);  // only the tyres touch
        const dReal *v = dBodyGetLinearVel(rider->frame_body);
        EXPECT_LT(std::fabs(v[1]), 0.5);
        float fork = float(dJointGetSliderPosition(rider->fork_joint));
        float shock = float(dJointGetHingeAngle(rider->swingarm_joint));
        EXPECT_LT(fork, -0.05f * rider->model.fork_travel);
        EXPECT_GT(fork, -0.9f * rider->model.fork_travel);
        EXPECT_LT(shock, -0.05f * rider->model.swingarm_travel);
        EXPECT_GT(shock, -0.9f * rider->model.swingarm_travel);
        shapes.detach();
        rider_destroy(rider);
        rider = nullptr;
    }
}

TEST_F(Riding, FullThrottleRunsThroughTheGearsAndBrakesStopIt) {
    struct Case {
        const char *model;
        float min_mph, max_mph;
    };
    const Case cases[] = {{"crf250(2009)", 45, 85}, {"cr125", 40, 80}, {"rs50cr", 15, 50}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        field.build(9, [](float, float) { return 0.0f; });
        build(c.model, 512, 1000);
        rider_set_automatic_shifting(rider, 1);
        ride(128);
        rider_set_clutch(rider, 1);
        rider_set_throttle(rider, 1);
        int top_gear = 0;
        for (int i = 0; i < 128 * 12; i++) {
            tick();
            if (rider->gear > top_gear) top_gear = rider->gear;
        }
        ASSERT_TRUE(all_finite());
        float mph = speed() * 15.0f / 22.0f;
        EXPECT_GT(mph, c.min_mph);
        EXPECT_LT(mph, c.max_mph);
        EXPECT_GE(top_gear, 2);
        EXPECT_GT(up_y(), 0.9f) << "fell over while accelerating";

        // Brake from speed.
        rider_set_throttle(rider, 0);
        rider_set_front_brake(rider, 1);
        rider_set_rear_brake(rider, 1);
        const dReal *p = frame_pos();
        float x0 = float(p[0]), z0 = float(p[2]);
        float v0 = speed();
        int ticks = 0;
        while (speed() > 1 && ticks < 128 * 10) {
            tick();
            ticks++;
        }
        p = frame_pos();
        float distance = std::hypot(float(p[0]) - x0, float(p[2]) - z0);
        EXPECT_LT(speed(), 1.5f);
        // At most about a 0.25 g stop, at least what tyres on dirt could do.
        EXPECT_LT(distance, v0 * v0 / (2 * 8.0f)) << "from " << v0 << " ft/s";
        EXPECT_GT(distance, v0 * v0 / (2 * 40.0f)) << "from " << v0 << " ft/s";
        rider_destroy(rider);
        rider = nullptr;
    }
}

TEST_F(Riding, SteeringLeftTurnsLeftAndLeansLeft) {
    // A negative steer asks for a left turn in every mode: with direct
    // steering it turns the bars right first, which leans the bike left
    // (counter-steering); the roll-rate command and arcade physics ask for a
    // left lean outright. The game's default "Reversed Steering" maps the
    // left key to it. Without arcade physics the steer is a lean command, so
    // a light touch turns.
    struct Case {
        const char *what;
        float left_steer;
        float direct;
        int arcade;
    };
    const Case cases[] = {
        {"direct steering", -0.1f, 1, 0},
        {"lean command", -0.1f, 0, 0},
        {"arcade", -0.5f, 1, 1},
    };
    for (const Case &c : cases) {
        for (int side = 0; side < 2; side++) {
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(side ? "right" : "left");
            field.build(9, [](float, float) { return 0.0f; });
            build("crf250(2009)", 512, 900);
            rider_set_direct_steering(rider, c.direct);
            rider_set_arcade_physics(rider, c.arcade);
            rider_set_clutch(rider, 1);
            rider_set_throttle(rider, 0.6f);
            ride(128 * 4);
            ASSERT_GT(speed(), 25) << "too slow to steer";
            float h0 = heading();
            rider_set_steer(rider, side ? -c.left_steer : c.left_steer);
            float lean_sum = 0;
            for (int i = 0; i < 128 * 2; i++) {
                tick();
                lean_sum += body_roll_angle(rider->frame_body);
            }
            ASSERT_TRUE(all_finite());
            float left = side ? -1.0f : 1.0f;
            float turned = unwrap(heading() - h0);
            // A left turn raises the heading and leans the bike left (positive roll).
            EXPECT_GT(left * turned, 0.1f) << "turned " << turned;
            EXPECT_GT(left * lean_sum / 256, 0.05f) << "mean lean " << lean_sum / 256;
            EXPECT_GT(up_y(), 0.3f) << "fell over";
            rider_destroy(rider);
            rider = nullptr;
        }
    }
}

TEST_F(Riding, TableTopJumpLeavesTheGroundAndLands) {
    // A table-top across the way: an 18-ft face up to 4.5 ft, a 30-ft top and
    // a 25-ft landing, taken at about 30 mph.
    field.build(9, [](float, float z) {
        float s = 700 - z;
        if (s < 0 || s > 73) return 0.0f;
        if (s < 18) return 4.5f * s / 18;
        if (s < 48) return 4.5f;
        return 4.5f * (1 - (s - 48) / 25);
    });
    build("crf250(2009)", 512, 900);
    rider_set_automatic_shifting(rider, 1);
    rider_set_clutch(rider, 1);
    int airborne = 0, longest = 0;
    bool landed = false;
    for (int i = 0; i < 128 * 12 && frame_pos()[2] > 500; i++) {
        rider_set_throttle(rider, speed() < 44 ? 1.0f : 0.1f);
        tick();
        ASSERT_TRUE(all_finite());
        bool flying = rider->front_wheel.depth <= 0 && rider->rear_wheel.depth <= 0;
        if (flying) {
            airborne++;
            if (airborne > longest) longest = airborne;
        } else {
            if (longest > 16 && rider->front_wheel.depth > 0 && rider->rear_wheel.depth > 0) landed = true;
            airborne = 0;
        }
    }
    EXPECT_GT(longest, 16) << "both wheels off the ground for " << longest << " ticks";
    EXPECT_TRUE(landed);
    ride(128);
    EXPECT_GT(up_y(), 0.8f) << "still upright after the landing";
    EXPECT_GT(speed(), 15) << "rides on";
}

TEST_F(Riding, DirtGripsMoreThanGrassAndGrassMoreThanMud) {
    // Full throttle from rest spins the rear tyre: how fast the bike gets
    // going shows how well each surface of the default track grips.
    struct Surface {
        const char *what;
        float mu0, mu1, mu2, roll0, roll1;
    };
    const Surface surfaces[] = {
        {"dirt", 1.05f, 0.95f, 0.85f, 5, 15}, {"grass", 0.75f, 0.65f, 0.65f, 7, 18}, {"mud", 0.55f, 0.45f, 0.45f, 25, 60}};
    float previous = 1e9f;
    for (const Surface &surface : surfaces) {
        SCOPED_TRACE(surface.what);
        field.build(9, [](float, float) { return 0.0f; });
        field.set_tile(0, surface.mu0, surface.mu1, surface.mu2, surface.roll0, surface.roll1, surface.roll0,
                       surface.roll1);
        build("crf250(2009)", 512, 1000);
        rider_set_clutch(rider, 1);
        rider_set_throttle(rider, 1);
        ride(256);
        EXPECT_LT(speed(), previous);
        EXPECT_GT(speed(), 3);
        previous = speed();
        rider_destroy(rider);
        rider = nullptr;
    }
}

// Full throttle from rest on dirt spins the rear wheel and throws roost; each
// wheel throws at most roost_frequency / 100 (rounded up) particles a tick, a
// bike standing still throws none, and all of it lands.
// Dirt that a spinning wheel throws: more grains than any frequency limit,
// so that the frequency rule decides how many.
static void spinning_dirt(RoostType *dirt) {
    *dirt = RoostType{};
    dirt->kind = 1;
    dirt->count = 40;
    dirt->dig = 1;
    dirt->slip_threshold = 4;
    dirt->slow_angle = pi_f / 2;
    dirt->fast_angle = pi_f / 16;
    dirt->fast_speed = 64;
    dirt->size = 0.25f;
    dirt->drag = 0.5f;
    dirt->vscale = 1;
    dirt->randomize = 15;
}

TEST_F(Riding, WheelspinOnDirtThrowsRoostWithinTheFrequencyRule) {
    struct Case {
        int frequency;
        int per_wheel_max;
    };
    const Case cases[] = {{0, 0}, {100, 1}, {250, 3}, {1000, 10}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.frequency);
        field.build(9, [](float, float) { return 0.0f; });
        spinning_dirt(&field.terrain.roost_types[0][0]);
        roost_frequency = c.frequency;
        roost_reset();
        build("crf250(2009)", 512, 1000);
        auto step = [&](int *thrown_max, int *thrown_total) {
            rider_collide_terrain(rider);
            int before = roost_active_count();
            rider_update_wheels(rider, 1);
            int thrown = roost_active_count() - before;
            *thrown_max = std::max(*thrown_max, thrown);
            *thrown_total += thrown;
            ASSERT_NE(physics_world_step(sim_tick_seconds), 0);
            physics_contact_group_empty();
            rider_step(rider, 1);
            race_tick++;
            roost_update();
        };
        int rest_max = 0, rest_total = 0;
        for (int i = 0; i < 256; i++) step(&rest_max, &rest_total);
        EXPECT_EQ(rest_total, 0) << "a bike at rest throws no dirt";
        rider_set_clutch(rider, 1);
        rider_set_throttle(rider, 1);
        int run_max = 0, run_total = 0;
        for (int i = 0; i < 128; i++) step(&run_max, &run_total);
        EXPECT_LE(run_max, 2 * c.per_wheel_max);
        if (c.frequency) {
            EXPECT_GT(run_total, 10) << "full throttle on dirt spins the wheel";
        } else {
            EXPECT_EQ(run_total, 0);
        }
        rider_set_throttle(rider, 0);
        for (int i = 0; i < 512 && roost_active_count(); i++) roost_update();
        EXPECT_EQ(roost_active_count(), 0) << "thrown dirt lands";
        rider_destroy(rider);
        rider = nullptr;
        roost_reset();
    }
}

// A full pool drops the grains a spinning wheel throws, but draws every
// random number their throws draw: whatever is drawn next (the robots, the
// next rider's dirt) must not depend on whether the pool had room.
TEST_F(Riding, AFullPoolDrawsTheSameRandomNumbersAsOneWithRoom) {
    field.build(9, [](float, float) { return 0.0f; });
    RoostType &dirt = field.terrain.roost_types[0][0];
    spinning_dirt(&dirt);
    roost_frequency = 1000;
    roost_reset();
    build("crf250(2009)", 512, 1000);
    for (int i = 0; i < 256; i++) ride_tick(rider);
    rider_set_clutch(rider, 1);
    rider_set_throttle(rider, 1);
    int compared = 0;
    for (int tick = 0; tick < 96; tick++) {
        rider_collide_terrain(rider);
        // With room: the grains are thrown.
        roost_reset();
        random_seed(uint32_t(7000 + tick));
        rider_update_wheels(rider, 1);
        int thrown = roost_active_count();
        uint32_t after_room = random_next();
        // Full: every one is dropped.
        const float high[3] = {0, 500, 0}, still[3] = {0, 0, 0};
        while (!roost_full()) ASSERT_EQ(roost_spawn(high, still, 0, &dirt), 1);
        random_seed(uint32_t(7000 + tick));
        rider_update_wheels(rider, 1);
        EXPECT_EQ(roost_active_count(), roost_particle_count);
        EXPECT_EQ(random_next(), after_room) << "tick " << tick << ", " << thrown << " thrown with room";
        if (thrown > 0) compared++;
        roost_reset();
        ASSERT_NE(physics_world_step(sim_tick_seconds), 0);
        physics_contact_group_empty();
        rider_step(rider, 1);
        race_tick++;
    }
    EXPECT_GT(compared, 20) << "the spinning wheel threw dirt on most ticks";
    rider_set_throttle(rider, 0);
}

TEST_F(Riding, BackingUpWalksTheBikeBackAndTurnsIt) {
    field.build(6, [](float, float) { return 0.0f; });
    build("crf250(2009)", 128, 128);
    ride(128);
    float z0 = float(frame_pos()[2]);
    float h0 = heading();
    rider_set_back_up(rider, 1);
    rider_set_steer(rider, -1);
    ride(128 * 3);
    ASSERT_TRUE(all_finite());
    float moved = float(frame_pos()[2]) - z0;
    EXPECT_GT(moved, 1.0f) << "walked " << moved << " ft toward the rear";
    EXPECT_LT(speed(), 5);
    EXPECT_GT(unwrap(heading() - h0), 0.3f) << "turned on the spot";
    EXPECT_EQ(rider->sit_dab, 0);  // the foot goes down for this tick only
}

TEST_F(Riding, DabWhenStoppedHoldsTheBikeStill) {
    field.build(6, [](float, float) { return 0.0f; });
    build("crf250(2009)", 128, 128);
    rider_set_dab_when_stopped(rider, 1);
    dBodySetLinearVel(rider->frame_body, 0, 0, -3);
    ride(256);
    EXPECT_LT(speed(), 0.5f);
    EXPECT_EQ(rider->front_brake_lever, 0);  // the hold's brakes last one step
}

TEST_F(Riding, RidingIntoAStatueStopsTheBike) {
    // A hay bale of two spheres standing across the way: the front tyre and
    // then the bike's part shapes hit it and the bike does not pass through.
    std::string dir = test_make_dir("statue");
    ASSERT_TRUE(test_write_file(dir + "/bale.shp", "2\n-1 1 0 1.0 0.5 5000 500\n1 1 0 1.0 0.5 5000 500\n"));
    CollisionShape *bale = shape_instance_create((dir + "/bale.shp").c_str());
    ASSERT_NE(bale, nullptr);
    field.build(6, [](float, float) { return 0.0f; });
    build("crf250(2009)", 128, 160);
    shapes.attach(rider);
    const float bale_pos[3] = {128, 0, 130};
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    rider_set_clutch(rider, 1);
    int mask = 0;
    float closest = 1e9f;
    for (int i = 0; i < 128 * 4; i++) {
        rider_set_throttle(rider, speed() < 15 ? 0.6f : 0.0f);
        rider_collide_terrain(rider);
        mask |= rider_hit_object(rider, bale, nullptr, bale_pos, identity);
        rider_update_wheels(rider, 1);
        ASSERT_NE(physics_world_step(sim_tick_seconds), 0);
        physics_contact_group_empty();
        rider_step(rider, 1);
        race_tick++;
        ASSERT_TRUE(all_finite());
        float front_z = float(dBodyGetPosition(rider->front_wheel_body)[2]);
        if (front_z < closest) closest = front_z;
    }
    EXPECT_TRUE(mask & rider_part_front_wheel);
    // The tyre (1.17 ft to the outside of its tube) stops short of the bale's
    // spheres (z 129 to 131); unstopped it would have ridden 30 ft past them.
    EXPECT_GT(closest, 131.5f);
    free(bale);
}

TEST_F(Riding, LeanInputMovesTheRiderForeAndAft) {
    field.build(6, [](float, float) { return 0.0f; });
    build("crf250(2009)", 128, 128);
    rider_set_dab_when_stopped(rider, 1);
    ride(128);
    auto torso_z = [&]() {
        const dReal *t = dBodyGetPosition(rider->torso_body);
        dVector3 local;
        dBodyGetPosRelPoint(rider->frame_body, t[0], t[1], t[2], local);
        return float(local[2]);
    };
    float rest = torso_z();
    rider_set_lean(rider, 1);
    ride(128);
    float back = torso_z();
    rider_set_lean(rider, -1);
    ride(128);
    float forward = torso_z();
    EXPECT_GT(back - rest, 0.2f);   // backward is toward +z, the rear
    EXPECT_LT(forward - rest, -0.2f);
}

TEST_F(Riding, ArcadeLevellingLeansTowardItsTarget) {
    // With arcade physics the levelling motor drives the roll toward
    // -steer x pi/4: steering right leans right (negative roll).
    for (float steer : {1.0f, -1.0f}) {
        SCOPED_TRACE(steer);
        field.build(9, [](float, float) { return 0.0f; });
        build("crf250(2009)", 512, 900);
        rider_set_arcade_physics(rider, 1);
        rider_set_clutch(rider, 1);
        rider_set_throttle(rider, 0.5f);
        ride(128 * 3);
        rider_set_steer(rider, steer);
        ride(64);
        float roll = body_roll_angle(rider->frame_body);
        EXPECT_GT(-steer * roll, 0.15f) << "roll " << roll;
        rider_destroy(rider);
        rider = nullptr;
    }
}

// Sets every control at random, as a wild rider would, from a small
// generator of the test's own so the ride is the same every run.
static void set_random_controls(Rider *rider, uint32_t *seed) {
    auto next = [seed]() {
        *seed = *seed * 1664525u + 1013904223u;
        return float(*seed >> 8) / 16777216.0f;
    };
    rider_set_throttle(rider, next());
    rider_set_clutch(rider, next() < 0.1f ? 0.0f : 1.0f);
    rider_set_steer(rider, next() * 2 - 1);
    rider_set_lean(rider, next() * 2 - 1);
    rider_set_front_brake(rider, next() < 0.2f ? next() : 0.0f);
    rider_set_rear_brake(rider, next() < 0.2f ? next() : 0.0f);
    rider_set_sit_dab(rider, next() < 0.3f ? next() : 0.0f);
    rider_set_back_up(rider, next() < 0.05f ? 1.0f : 0.0f);
    rider_shift(rider, int(next() * 3) - 1);
}

TEST_F(Riding, RandomControlsNeverBreakTheWorld) {
    // Rolling ground with bumps and a ridge, 20,000 ticks of random controls,
    // with and without arcade physics.
    for (int arcade = 0; arcade < 2; arcade++) {
    SCOPED_TRACE(arcade ? "arcade" : "normal");
    // A steep rim round the field keeps riders in, as on a real track.
    field.build(8, [](float x, float z) {
        float edge = std::fmin(std::fmin(x, z), std::fmin(1024 - x, 1024 - z));
        float rim = edge < 40 ? (40 - edge) * 1.2f : 0.0f;
        return 2.0f * std::sin(x * 0.05f) * std::cos(z * 0.04f) + 0.5f * std::sin(x * 0.7f + z * 0.3f) +
               (std::fabs(z - 300) < 10 ? 3.0f - std::fabs(z - 300) * 0.3f : 0.0f) + rim;
    });
    build("crf250(2009)", 512, 700);
    shapes.attach(rider);
    ASSERT_NE(rider->frame_shape, nullptr);
    rider_set_automatic_shifting(rider, 1);
    rider_set_arcade_physics(rider, arcade);
    uint32_t s = 99;
    bool fell = false;
    for (int i = 0; i < 20000; i++) {
        if (i % 32 == 0) {
            set_random_controls(rider, &s);
        }
        tick();
        ASSERT_TRUE(all_finite()) << "tick " << i;
        if (up_y() < 0.3f) fell = true;
        const dReal *p = frame_pos();
        if (!fell) {
            ASSERT_GT(p[0], 0);
            ASSERT_LT(p[0], field.terrain.track_size);
            ASSERT_GT(p[2], 0);
            ASSERT_LT(p[2], field.terrain.track_size);
        }
        ASSERT_GT(p[1], terrain_height_at(&field.terrain, float(p[0]), float(p[2])) - 3) << "sank at tick " << i;
    }
    shapes.detach();
    rider_destroy(rider);
    rider = nullptr;
    }
}

TEST_F(Riding, DegeneratePosesStayFinite) {
    struct Case {
        const char *what;
        float axis[3];
        float angle;
        float lift;
        bool lies_over;
    };
    const Case cases[] = {
        {"flat on its side", {0, 0, 1}, pi_f / 2, 1.0f, true},
        {"upside down", {0, 0, 1}, pi_f, 5.0f, true},
        {"standing on its tail", {1, 0, 0}, pi_f / 2, 2.0f, true},
        {"dropped into the ground", {0, 1, 0}, 0, -0.8f, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        field.build(6, [](float, float) { return 0.0f; });
        track_terrain = &field.terrain;
        rider = rider_create("crf250(2009)", 0, "7", nullptr, nullptr, nullptr, nullptr);
        shapes.attach(rider);
        rider_reset_pose(rider);
        rider_rotate(rider, c.axis[0], c.axis[1], c.axis[2], c.angle);
        rider_translate(rider, 128, 2 + c.lift, 128);
        rider_set_clutch(rider, 1);
        rider_set_throttle(rider, 1);
        rider_step(rider, 1);
        for (int i = 0; i < 512; i++) {
            tick();
            ASSERT_TRUE(all_finite()) << "tick " << i;
        }
        // A part on the ground marks an incident (the lines statistics skip it).
        if (c.lies_over) {
            EXPECT_EQ(rider->incident_state, 1);
        }
        // Part shapes keep the bike out of the ground whichever way it lies.
        for (dBodyID b : rider->bodies) {
            const dReal *p = dBodyGetPosition(b);
            EXPECT_GT(p[1], -0.5) << "a body sank into the ground";
        }
        shapes.detach();
        rider_destroy(rider);
        rider = nullptr;
    }
}

TEST_F(Riding, FrameDrivenRiderOnlyLosesItsForces) {
    field.build(6, [](float, float) { return 0.0f; });
    build("crf250(2009)", 128, 128);
    rider->contact_timer = 100;
    dBodyAddForce(rider->frame_body, 10, 20, 30);
    double cfm_before = physics_joint_get_param(rider->rider_joint, dParamSuspensionCFM);
    rider_set_rider_dampers(rider, 0.5f, 0.9f);
    rider_step(rider, 0);
    EXPECT_EQ(rider->contact_timer, 100);
    const dReal *f = dBodyGetForce(rider->frame_body);
    EXPECT_EQ(f[0], 0);
    EXPECT_EQ(f[1], 0);
    EXPECT_EQ(physics_joint_get_param(rider->rider_joint, dParamSuspensionCFM), cfm_before);
    rider_step(rider, 1);
    EXPECT_EQ(rider->contact_timer, 99);
    EXPECT_NEAR(physics_joint_get_param(rider->rider_joint, dParamSuspensionCFM), 1.0 / (0.9 * 30 + 5), 1e-9);
}

// Two bikes standing on the same spot, each colliding only with the ground,
// ride the same inputs; before each of its steps the second forgets what it
// wrote to its joints, so it writes every motor and seat parameter afresh as
// the step once did on every tick. The inputs sit on the edges of the
// written-once rules: a value held for several ticks, the next float above
// it, a fork and shock pushing one way then the other. The two bikes must
// stay the same bit for bit.
TEST_F(Riding, JointParametersWrittenOnChangeRideLikeWritingThemEveryTick) {
    field.build(6, [](float, float) { return 0.0f; });
    build("crf250(2009)", 64, 64);
    Rider *full = rider_create("crf250(2009)", 1, "8", nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(full, nullptr);
    rider_reset_pose(full);
    rider_translate(full, 64, terrain_height_at(&field.terrain, 64, 64) + 0.05f, 64);
    full->joint_params_written = 0;
    rider_step(full, 1);
    Rider *both[2] = {rider, full};

    const float half_up = std::nextafter(0.5f, 1.0f);
    struct Input {
        int ticks;
        float front, rear;      // brake lever and pedal
        float forward_damping;  // the seat's fore-aft damping
        float preload;          // fork and shock preload, 0..1 of their ranges
        float fork_spring_scale;  // below 0 the fork pulls: its motor turns round
    };
    const Input inputs[] = {
        {24, 0, 0, 0.5f, 0.5f, 1},
        {8, 0.5f, 0.5f, 0.5f, 0.5f, 1},
        {4, half_up, 0.5f, half_up, 0.5f, 1},
        {4, half_up, half_up, half_up, 0, 1},
        {8, 1, 0, 0.9f, 1, -1},
        {8, 1, 1, 0.9f, 1, 1},
        {8, 0, 1, 0, 0.5f, -1},
        {16, 0, 0, 0, 0.5f, 1},
    };
    const dJointID *motor_joints[2][4] = {
        {&rider->fork_joint, &rider->swingarm_joint, &rider->front_axle_joint, &rider->rear_axle_joint},
        {&full->fork_joint, &full->swingarm_joint, &full->front_axle_joint, &full->rear_axle_joint}};
    float spring = rider->fork_spring;
    int tick_count = 0;
    bool fork_pushed = false, fork_pulled = false, braked = false, released = false;
    for (const Input &in : inputs) {
        for (int t = 0; t < in.ticks; t++, tick_count++) {
            for (Rider *r : both) {
                r->front_brake_lever = in.front;
                r->rear_brake_pedal = in.rear;
                rider_set_rider_dampers(r, 0.5f, in.forward_damping);
                rider_set_fork_setup(r, 1, 1, 0.5f, in.preload, 0.5f);
                rider_set_shock_setup(r, 1, 1, 0.5f, in.preload);
                r->fork_spring = spring * in.fork_spring_scale;
                rider_collide_terrain(r);
                rider_update_wheels(r, 1);
            }
            ASSERT_NE(physics_world_step(sim_tick_seconds), 0);
            physics_contact_group_empty();
            rider_step(rider, 1);
            full->joint_params_written = 0;
            rider_step(full, 1);
            race_tick++;

            struct State {
                const char *what;
                const dReal *(*read)(dBodyID);
                size_t count;
            };
            static const State states[] = {{"position", dBodyGetPosition, 3},    {"orientation", dBodyGetQuaternion, 4},
                                           {"velocity", dBodyGetLinearVel, 3},   {"spin", dBodyGetAngularVel, 3},
                                           {"force", dBodyGetForce, 3},          {"torque", dBodyGetTorque, 3}};
            for (int b = 0; b < rider_body_count; b++)
                for (const State &st : states)
                    ASSERT_EQ(memcmp(st.read(rider->bodies[b]), st.read(full->bodies[b]), st.count * sizeof(dReal)), 0)
                        << st.what << " of body " << b << " at tick " << tick_count;
            for (int j = 0; j < 4; j++)
                for (int param : {int(dParamVel), int(dParamFMax)})
                    ASSERT_EQ(physics_joint_get_param(*motor_joints[0][j], param),
                              physics_joint_get_param(*motor_joints[1][j], param))
                        << "joint " << j << " parameter " << param << " at tick " << tick_count;
            for (int param : {int(dParamSuspensionERP), int(dParamSuspensionCFM)})
                ASSERT_EQ(physics_joint_get_param(rider->rider_joint, param),
                          physics_joint_get_param(full->rider_joint, param))
                    << "seat parameter " << param << " at tick " << tick_count;
            double fork_velocity = physics_joint_get_param(rider->fork_joint, dParamVel);
            fork_pushed |= fork_velocity > 0;
            fork_pulled |= fork_velocity < 0;
            double brake = physics_joint_get_param(rider->front_axle_joint, dParamFMax);
            braked |= brake > 0;
            released |= brake == 0;
        }
    }
    // Both rules were crossed both ways.
    EXPECT_TRUE(fork_pushed && fork_pulled);
    EXPECT_TRUE(braked && released);
    rider_destroy(full);
}

TEST(RiderStepParts, SeatContacts) {
    static Rider r;
    memset(&r, 0, sizeof r);
    r.rider_forward_spring = 0.5f;
    r.rider_vertical_spring = 0.5f;
    r.rider_vertical_damping = 0.5f;
    // At the rest point: the vertical target is 0.125 ft above it.
    RiderSeatContacts s = rider_seat_contacts(&r, 0, 0);
    EXPECT_FLOAT_EQ(s.vertical_depth, 0.125f);
    EXPECT_FLOAT_EQ(s.fore_aft_depth, 0);
    EXPECT_FLOAT_EQ(s.fore_aft_kp, 300);
    EXPECT_FLOAT_EQ(s.vertical_kp, 200);
    EXPECT_FLOAT_EQ(s.vertical_kd, 50);
    // Sitting drops the target 0.375 below the rest point; leaning back
    // moves it rearward.
    r.sit_dab = 1;
    r.lean = 0.5f;
    s = rider_seat_contacts(&r, 0, 0);
    EXPECT_FLOAT_EQ(s.vertical_depth, -0.375f);
    EXPECT_FLOAT_EQ(s.fore_aft_depth, 0.5f);
    // Errors of exactly 0.75 (fore-aft) and 0.5 (vertical) keep the setup
    // springs; beyond them the stiff rates take over.
    s = rider_seat_contacts(&r, 0.5f, 0.75f);
    EXPECT_LT(s.fore_aft_kp, 2500);
    EXPECT_EQ(s.vertical_kp, 200);
    s = rider_seat_contacts(&r, 0.51f, 0.76f);
    EXPECT_EQ(s.fore_aft_kp, 2500);
    EXPECT_EQ(s.vertical_kp, 2500);
    // Springs at 0 make no fore-aft contact at the target (never an
    // infinitely soft one).
    r.rider_forward_spring = 0;
    r.sit_dab = 0;
    r.lean = 0;
    s = rider_seat_contacts(&r, 0, 0);
    EXPECT_EQ(s.fore_aft_kp, 0);
}

TEST(RiderStepParts, SplashAtRestThrowsNothingAndNeverNaN) {
    const float up[3] = {0, 1, 0};
    float d[2][3];
    const float still[3] = {0, 0, 0};
    roost_splash_directions(still, up, d);
    for (auto &dir : d)
        for (float v : dir) EXPECT_EQ(v, 0);
    // Straight down into the ground: still no sideways motion.
    const float down[3] = {0, -3, 0};
    roost_splash_directions(down, up, d);
    for (auto &dir : d)
        for (float v : dir) EXPECT_EQ(v, 0);
    // Rolling forward at 10 ft/s: two sheets up and to either side, each as
    // fast as the tyre.
    const float forward[3] = {0, 0, -10};
    roost_splash_directions(forward, up, d);
    for (auto &dir : d) {
        EXPECT_NEAR(std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]), 10, 1e-4);
        EXPECT_GT(dir[1], 0);
        EXPECT_NEAR(dir[2], 0, 1e-5);
    }
    EXPECT_NEAR(d[0][0], -d[1][0], 1e-5);
}

TEST(SuspensionParts, ForkAndShock) {
    static Rider r;
    memset(&r, 0, sizeof r);
    r.model.fork_travel = 1;
    r.fork_oil_level = 0.25f;
    r.fork_spring = 600;
    r.fork_preload = 0.05f;
    r.fork_compression = 60;
    r.fork_rebound = 30;
    // Full extension: no force whatever the preload.
    EXPECT_EQ(suspension_fork_force(&r, 0, 0), 0);
    // From 1/32 of the travel the full force.
    float full = (0.05f + 1.0f / 32) * 600 + 82.46169f * (1.25f / (1.25f - 1.0f / 32) - 1);
    EXPECT_NEAR(suspension_fork_force(&r, -1.0f / 32, 0), full, 1e-3);
    EXPECT_NEAR(suspension_fork_force(&r, -1.0f / 64, 0), 0.5f * ((0.05f + 1.0f / 64) * 600 + 82.46169f * (1.25f / (1.25f - 1.0f / 64) - 1)), 1e-3);
    // Damping: rebound when extending, compression when compressing.
    EXPECT_NEAR(suspension_fork_force(&r, -0.5f, 1) - suspension_fork_force(&r, -0.5f, 0), -30, 1e-3);
    EXPECT_NEAR(suspension_fork_force(&r, -0.5f, -1) - suspension_fork_force(&r, -0.5f, 0), 60, 1e-3);
    // Bottomed out with no air gap: large but finite.
    r.fork_oil_level = 0;
    EXPECT_TRUE(std::isfinite(suspension_fork_force(&r, -1, 0)));
    EXPECT_TRUE(std::isfinite(suspension_fork_force(&r, -5, 0)));
    // A fork without travel pushes nothing.
    r.model.fork_travel = 0;
    EXPECT_EQ(suspension_fork_force(&r, -0.1f, 0), 0);

    r.model.swingarm_travel = 0.55f;
    r.model.shock_ratio_extended = r.model.shock_ratio_compressed = 0.6153846f;
    r.shock_spring = 3000;
    r.shock_preload = 0.01f;
    r.shock_compression = 800;
    r.shock_rebound = 600;
    EXPECT_EQ(suspension_shock_torque(&r, 0, -1), 0);
    float a = -0.275f, f = 0.5f, ratio = 0.6153846f;
    EXPECT_NEAR(suspension_shock_torque(&r, a, 0), ratio * (ratio * f + 0.01f) * 3000, 1e-2);
    EXPECT_NEAR(suspension_shock_torque(&r, a, -1) - suspension_shock_torque(&r, a, 0), ratio * ratio * 800, 1e-2);
}

TEST(SteeringParts, ServoLeanScaleAndModifiers) {
    // The servo ignores errors within 1/32 rad and caps its command.
    EXPECT_EQ(steer_servo_command(0, 0, 0.03f), 0);
    EXPECT_NEAR(steer_servo_command(0, 0, 0.1f), 0.5f * (8 * (0.1f - 0.03125f) - 0.00041666667f), 1e-6);
    EXPECT_NEAR(steer_servo_command(0, 0, 2), 2.0f / 3, 1e-6);
    EXPECT_NEAR(steer_servo_command(0, 0, -2), -2.0f / 3, 1e-6);
    EXPECT_EQ(steer_servo_command(0, 0, NAN), 0);  // a NaN target steers nowhere, not to full lock

    const float lr = pi_f / 4;
    EXPECT_EQ(steering_lean_scale(0, lr, 30), 0);
    EXPECT_NEAR(steering_lean_scale(900, lr, 30), 2 * pi_f, 1e-6);
    float u = 16.0f / 900;
    EXPECT_NEAR(steering_lean_scale(16, lr, 30), (1 - std::pow(1 - u, 4)) * lr, 1e-6);
    EXPECT_NEAR(steering_lean_scale(225 + (900 - 225) / 2.0f, lr, 30), lr + (2 * pi_f - lr) * 0.5f, 1e-5);

    EXPECT_FLOAT_EQ(steering_contact_modifier(80, 256), -80);
    EXPECT_FLOAT_EQ(steering_contact_modifier(80, 224), -40);
    EXPECT_FLOAT_EQ(steering_contact_modifier(150, 96), 100);
    EXPECT_FLOAT_EQ(steering_contact_modifier(-150, 96), -100);
    EXPECT_FLOAT_EQ(steering_contact_modifier(150, 0), 150);

    // Levelling: toward a larger roll the motor spins positive (about the
    // frame's rear-pointing axis, which raises the roll).
    EXPECT_GT(steering_arcade_level_velocity(0, 0.5f, 60), 0);
    EXPECT_LT(steering_arcade_level_velocity(0, -0.5f, 60), 0);
    EXPECT_NEAR(steering_arcade_level_velocity(0, 0.5f, 60), (1.5f - 0.25f) * 0.0625f * 16, 1e-6);
    EXPECT_NEAR(steering_arcade_level_velocity(0, 0.01f, 0), 1.5f * 0.01f * 16, 1e-6);
}


namespace {

// The generated start track, loaded from the staged default data (its
// ground textures need the shared GL context).
class TrackRiding : public GlTest {
protected:
    static Terrain track;
    Rider *rider = nullptr;
    std::string saved_home, saved_xdg;

    void SetUp() override {
        GlTest::SetUp();
        saved_home = getenv("KS_HOME") ? getenv("KS_HOME") : "";
        saved_xdg = getenv("XDG_DATA_HOME") ? getenv("XDG_DATA_HOME") : "";
        setenv("KS_HOME", test_stage_dir(), 1);
        setenv("XDG_DATA_HOME", test_make_dir("track_xdg").c_str(), 1);
        datafile_reset();
        gl_has_framebuffer_object = 1;
        ASSERT_EQ(terrain_load(&track, "@rabbithill"), 1);
        track_terrain = &track;
        physics_init();
        physics_world_create();
        physics_contact_group_create();
        race_tick = 0;
        random_seed(7);
    }
    void TearDown() override {
        if (rider) rider_destroy(rider);
        track_terrain = nullptr;
        terrain_free(&track);
        physics_contact_group_destroy();
        physics_world_destroy();
        physics_close();
        setenv("KS_HOME", saved_home.c_str(), 1);
        setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1);
        datafile_reset();
    }
    // A bike at (x, z) heading along (dx, dz).
    void build(float x, float z, float dx, float dz) {
        rider = rider_create("crf250(2009)", 0, "7", nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(rider, nullptr);
        rider_reset_pose(rider);
        rider_rotate(rider, 0, 1, 0, std::atan2(-dx, -dz));
        rider_translate(rider, x, terrain_height_at(&track, x, z) + 0.3f, z);
        rider_step(rider, 1);
    }
    // One tick in the race step's order.
    void tick() { ride_tick(rider); }
    float speed() {
        const dReal *v = dBodyGetLinearVel(rider->frame_body);
        return float(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
    }
    float up_y() {
        dVector3 u;
        dBodyVectorToWorld(rider->frame_body, 0, 1, 0, u);
        return float(u[1]);
    }
    float heading() {
        dVector3 f;
        dBodyVectorToWorld(rider->frame_body, 0, 0, -1, f);
        return float(std::atan2(-f[0], -f[2]));
    }
    bool all_finite() {
        for (dBodyID b : rider->bodies) {
            const dReal *p = dBodyGetPosition(b);
            const dReal *v = dBodyGetLinearVel(b);
            for (int i = 0; i < 3; i++)
                if (!std::isfinite(p[i]) || !std::isfinite(v[i])) return false;
        }
        return std::isfinite(rider->engine_speed);
    }
};

Terrain TrackRiding::track;

}  // namespace

TEST_F(TrackRiding, OverTheTableTopBothWheelsFlyAndItLands) {
    // The table-top after the first turn, ridden from the flat right-hander
    // back over it: up its landing ramp, across the top, off its face.
    const float from[2] = {505, 695}, to[2] = {556, 532};
    build(from[0], from[1], to[0] - from[0], to[1] - from[1]);
    rider_set_arcade_physics(rider, 1);
    rider_set_automatic_shifting(rider, 1);
    rider_set_clutch(rider, 1);
    int airborne = 0, longest = 0;
    bool landed = false;
    int after_landing = 0;
    for (int i = 0; i < 128 * 8 && after_landing < 128; i++) {
        // Hold the line: steer toward the far point (negative steer turns left).
        const dReal *p = dBodyGetPosition(rider->frame_body);
        float dx = to[0] - float(p[0]), dz = to[1] - float(p[2]);
        float err = unwrap(std::atan2(-dx, -dz) - heading());
        if (dx * dx + dz * dz < 20 * 20) err = 0;  // past the aim: ride straight on
        rider_set_steer(rider, std::fmax(-1.0f, std::fmin(1.0f, -2 * err)));
        rider_set_throttle(rider, landed ? 0.0f : speed() < 48 ? 1.0f : 0.2f);
        tick();
        ASSERT_TRUE(all_finite()) << "tick " << i;
        bool flying = rider->front_wheel.depth <= 0 && rider->rear_wheel.depth <= 0;
        if (flying) {
            airborne++;
            if (airborne > longest) longest = airborne;
        } else {
            if (longest > 12 && rider->front_wheel.depth > 0 && rider->rear_wheel.depth > 0) landed = true;
            airborne = 0;
        }
        if (landed) after_landing++;
    }
    EXPECT_GT(longest, 12) << "both wheels off the ground for " << longest << " ticks";
    EXPECT_TRUE(landed);
    EXPECT_GT(up_y(), 0.7f) << "upright after the landing";
}

TEST_F(TrackRiding, RandomRidingStaysOnTheFieldOrFalls) {
    build(850, 830, 0, -1);  // on the starting grid
    rider_set_automatic_shifting(rider, 1);
    uint32_t s = 4242;
    bool fell = false;
    for (int i = 0; i < 20000; i++) {
        if (i % 32 == 0) {
            rider_set_arcade_physics(rider, (i / 4096) & 1);
            set_random_controls(rider, &s);
        }
        tick();
        ASSERT_TRUE(all_finite()) << "tick " << i;
        if (up_y() < 0.3f) fell = true;
        const dReal *p = dBodyGetPosition(rider->frame_body);
        if (!fell) {
            ASSERT_GT(p[0], 0) << "tick " << i;
            ASSERT_LT(p[0], track.track_size) << "tick " << i;
            ASSERT_GT(p[2], 0) << "tick " << i;
            ASSERT_LT(p[2], track.track_size) << "tick " << i;
        }
        ASSERT_GT(p[1], terrain_height_at(&track, float(p[0]), float(p[2])) - 3) << "sank at tick " << i;
    }
}


TEST_F(Riding, FootDownFromRestStandsOnTheGround) {
    // On a raised field as on one at zero, set down as a race start does or
    // dropped from 3 ft, with and without arcade physics and the automatic
    // dab.
    for (float ground : {0.0f, 10.0f}) {
        field.build(6, [ground](float, float) { return ground; });
        track_terrain = &field.terrain;
        for (float lift : {0.05f, 3.0f}) {
            for (const char *model : scenario_models) {
                for (int arcade = 0; arcade < 2; arcade++) {
                    for (int dab = 0; dab < 2; dab++) {
                        SCOPED_TRACE(std::string(model) + (arcade ? ", arcade" : ", normal") +
                                     (dab ? ", dab when stopped" : "") + ", ground at " + std::to_string(ground) +
                                     ", lift " + std::to_string(lift));
                        rider = rider_create(model, 0, "7", nullptr, nullptr, nullptr, nullptr);
                        ASSERT_NE(rider, nullptr);
                        shapes.attach(rider);
                        expect_stood_on_the_ground(
                            hold_foot_down_from_rest(rider, &field.terrain, 128, 128, 0, lift, arcade, dab));
                        shapes.detach();
                        rider_destroy(rider);
                        rider = nullptr;
                    }
                }
            }
        }
    }
}

TEST_F(TrackRiding, FootDownFromRestStandsOnTheGround) {
    // On the starting grid, and on the face of the table-top after the first
    // turn (about 17 degrees), facing up it.
    struct Place {
        float x, z, heading;
    };
    const Place places[] = {{850, 830, 0}, {543, 573, 0}};
    for (const Place &at : places) {
        for (const char *model : {"crf250(2009)", "cr125", "rs50cr"}) {
            for (int arcade = 0; arcade < 2; arcade++) {
                SCOPED_TRACE(std::string(model) + (arcade ? ", arcade" : ", normal") + " at " +
                             std::to_string(at.x) + ", " + std::to_string(at.z));
                rider = rider_create(model, 0, "7", nullptr, nullptr, nullptr, nullptr);
                ASSERT_NE(rider, nullptr);
                expect_stood_on_the_ground(hold_foot_down_from_rest(rider, &track, at.x, at.z, at.heading, 0.05f, arcade, 1));
                rider_destroy(rider);
                rider = nullptr;
            }
        }
    }
}
