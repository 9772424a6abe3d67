#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "game/race_fixture.h"
#include "robots/drive.h"
#include "robots/lines.h"
#include "robots/lines_fixture.h"
#include "robots/route.h"
#include "sim/crash.h"

namespace {

// One robot on the flat fixture field, standing in gate 0 facing -z.
struct RobotField : RaceField {
    Rider *r = nullptr;
    void SetUp() override {
        RaceField::SetUp();
        LineupCode codes[rider_slot_count] = {lineup_robot};
        race_reset(codes, 0, 0, 0, 3, 1);
        r = rider_slots[0];
        ASSERT_TRUE(r);
    }
    // Two robots at the gate in place of one; (x, z) is where the first stands.
    void two_robots(Rider **a, Rider **b, float *x, float *z) {
        LineupCode codes[rider_slot_count] = {lineup_robot, lineup_robot};
        race_reset(codes, 0, 0, 0, 3, 1);
        *a = rider_slots[0], *b = rider_slots[1];
        ASSERT_TRUE(*a && *b);
        const dReal *p = dBodyGetPosition((*a)->frame_body);
        *x = float(p[0]), *z = float(p[2]);
    }
    // Two robots standing 10 s into the race, both facing -z, with b
    // `side` ft across from a and `ahead` ft ahead of it.
    void two_robots_standing(Rider **a, Rider **b, float side, float ahead) {
        float x = 0, z = 0;
        two_robots(a, b, &x, &z);
        if (HasFatalFailure()) return;
        race_place_rider(*a, x, z, 0);
        race_place_rider(*b, x + side, z - ahead, 0);
        (*a)->personality_index = (*b)->personality_index = 1;
        race_tick = int32_t(race_start_tick + 128 * 10);
    }
    // A straight route along -z from the bike, a sample every 10 ft.
    void straight_route(int count, float speed) {
        r->robot_route.count = 0;
        const dReal *p = dBodyGetPosition(r->frame_body);
        for (int i = 0; i < count; i++) {
            LineSample s{float(p[0]), float(p[1]), float(p[2] - 10.0 * i), speed, 0};
            grow_array_append(&r->robot_route, &s);
        }
    }
};

}  // namespace

TEST_F(RobotField, SteerTargetTurnsTowardThePoint) {
    RobotHeading h = robot_heading(r);  // standing still: back is +z, right +x
    const dReal *p = dBodyGetPosition(r->frame_body);
    struct Case {
        double dx, dz;
        int sign;  // of the radius: positive to the right
        bool ten;  // exactly 10 ft
    } cases[] = {
        {5, 10, 1, true},     // behind, to the right
        {-5, 10, -1, true},   // behind, to the left
        {20, -40, 1, false},  // ahead to the right
        {-20, -40, -1, false},
    };
    for (const Case &c : cases) {
        double x[3] = {p[0] + c.dx, p[1], p[2] + c.dz};
        double rt = robot_steer_target(r, 1e9, h, x);
        EXPECT_EQ(rt > 0 ? 1 : -1, c.sign) << c.dx << " " << c.dz;
        if (c.ten) EXPECT_EQ(std::fabs(rt), 10);
        else EXPECT_TRUE(std::isfinite(rt) && std::fabs(rt) > 10);
    }
    // Straight ahead: a very large but finite radius, never a division by zero.
    double ahead[3] = {p[0], p[1], p[2] - 50};
    double rt = robot_steer_target(r, 1e9, h, ahead);
    EXPECT_TRUE(std::isfinite(rt));
    EXPECT_GT(std::fabs(rt), 1e5);
}

TEST_F(RobotField, PedalsFollowTheTargetSpeed) {
    r->rear_wheel.depth = 0.1f;
    r->gear = 2;
    struct Case {
        float v, target, throttle, brake;
    } cases[] = {
        {10, 20, 1, 0},
        {19.5f, 20, 0.5f, 0},
        {20.25f, 20, 0, 0.25f},
        {30, 20, 0, 1},
    };
    for (const Case &c : cases) {
        robot_throttle_brake_clutch(r, c.v, c.target);
        EXPECT_FLOAT_EQ(r->throttle, c.throttle) << c.v;
        EXPECT_FLOAT_EQ(r->front_brake_lever, c.brake) << c.v;
        EXPECT_FLOAT_EQ(r->rear_brake_pedal, c.brake) << c.v;
        EXPECT_FLOAT_EQ(r->clutch, 1);
    }
    // In first gear the clutch slips in as the engine passes 1000 rpm below
    // the shift speed.
    r->gear = 0;
    float shift = r->model.shift_up_rpm;
    r->engine_speed = float((shift - 500) / 9.549296);
    robot_throttle_brake_clutch(r, 10, 20);
    EXPECT_NEAR(r->clutch, 0.5f, 0.01f);
    // A crashed rider gets no throttle.
    r->crash_timer = 100;
    robot_throttle_brake_clutch(r, 10, 20);
    EXPECT_EQ(r->throttle, 0);
    r->crash_timer = 0;
}

TEST_F(RobotField, LaunchLetsTheClutchOutInAQuarterSecond) {
    struct Case {
        float t, clutch, sit;
    } cases[] = {{0, 0, 1}, {0.125f, 0.5f, 0.5f}, {0.25f, 1, 0}, {1, 1, 0}};
    for (const Case &c : cases) {
        float x = robot_launch_controls(r, c.t);
        EXPECT_FLOAT_EQ(x, c.clutch);
        EXPECT_FLOAT_EQ(r->clutch, c.clutch);
        EXPECT_FLOAT_EQ(r->sit_dab, c.sit);
        EXPECT_FLOAT_EQ(r->throttle, 1);
        EXPECT_EQ(r->front_brake_lever, 0);
    }
}

TEST_F(RobotField, RouteAdvancesOnlyWithinReach) {
    straight_route(20, 30);
    // The route's sample 1 is 10 ft ahead; from 70 ft away nothing is reached.
    const dReal *p = dBodyGetPosition(r->frame_body);
    physics_body_place(r->frame_body, p[0] + 70, p[1], p[2]);
    r->robot_route_pos = 1;
    race_tick = int32_t(race_start_tick + 128 * 10);  // past the start
    robot_update(r);
    EXPECT_EQ(r->robot_route_pos, 1);
    // Back on the route: one sample a tick.
    physics_body_place(r->frame_body, p[0] - 70, p[1], p[2]);
    for (int k = 0; k < 3; k++) {
        robot_update(r);
        EXPECT_EQ(r->robot_route_pos, 2 + k);
        EXPECT_EQ(r->robot_last_progress_tick, race_tick);
    }
    // Progress is measured along the bike's heading: its integer part is the
    // first sample ahead (sample 2, 20 ft on), its fraction how far the bike
    // is past the sample behind (halfway from sample 1).
    physics_body_place(r->frame_body, p[0], p[1], p[2] - 15);
    EXPECT_NEAR(robot_route_progress(r), 2.5, 0.01);
}

TEST_F(RobotField, NoRouteMeansBrakesAndAFootDown) {
    r->robot_route.count = 0;
    r->robot_route_pos = 0;
    race_tick = int32_t(race_start_tick + 128 * 10);
    robot_update(r);
    EXPECT_EQ(r->throttle, 0);
    EXPECT_EQ(r->front_brake_lever, 1);
    EXPECT_EQ(r->rear_brake_pedal, 1);
    EXPECT_EQ(r->sit_dab, 1);
}

TEST_F(RobotField, DrivingNeverFeedsNaNIntoTheControls) {
    // Standing still, upright, on a route whose samples all sit on the bike:
    // every radius and look-ahead meets a zero.
    straight_route(20, 0);
    LineSample *s = grow_array_at<LineSample>(&r->robot_route, 0);
    for (size_t i = 0; i < r->robot_route.count; i++) s[i] = s[0];
    r->robot_route_pos = 3;
    r->robot_last_progress_tick = race_tick = int32_t(race_start_tick + 128 * 10);
    r->gates_passed = 1;
    for (int tick = 0; tick < 8; tick++) {
        robot_drive(r);
        for (float c : {r->throttle, r->clutch, r->steer, r->front_brake_lever, r->rear_brake_pedal, r->sit_dab})
            ASSERT_TRUE(std::isfinite(c));
    }
}

TEST_F(RobotField, StartHoldsRevsAndLaunchesAfterTheDrop) {
    straight_route(40, 30);
    r->robot_route_pos = 1;
    r->robot_launch_time = 0;
    race_ready_tick = 640;
    race_start_tick = 640 + 256;
    bool blipped = false, revved = false;
    for (race_tick = 0; race_tick < race_start_tick; race_tick++) {
        robot_update(r);
        EXPECT_EQ(r->clutch, 0);
        EXPECT_EQ(r->front_brake_lever, 1);
        if (race_tick < race_ready_tick && r->throttle == 1) blipped = true;
        if (race_tick > race_ready_tick + 64) revved |= r->throttle == 1;
    }
    EXPECT_TRUE(blipped) << "revs in blips before the ready signal";
    EXPECT_TRUE(revved) << "full throttle against the brakes before the drop";
    // Launched within the personality's reaction time plus the clutch's quarter second.
    int launched = -1;
    for (; race_tick < race_start_tick + 128; race_tick++) {
        robot_update(r);
        if (launched < 0 && r->clutch >= 1) launched = race_tick - race_start_tick;
    }
    EXPECT_GE(launched, 0);
    EXPECT_LE(launched, int((0.4 + 0.25) * 128) + 2);
}

TEST_F(RobotField, PicksFromTheDatabaseAndAppendsToTheRoute) {
    sections_first_lap = 1;
    sections_per_lap = 1;
    lines_database_create(2);
    int *plans = static_cast<int *>(xcalloc(6, sizeof(int)));
    robot_plans = plans;
    // Piece 0 empty; piece 3 starts at the bike.
    const dReal *p = dBodyGetPosition(r->frame_body);
    LinePiece *piece = &lines_section(0)[3];
    lines_fixture::arc_piece(piece, 1, 0, 1, 12, 30);
    for (int i = 0; i < 12; i++) piece->samples[i] = LineSample{float(p[0]), float(p[1]), float(p[2] - 10.0 * i), 30, 0};
    r->robot_route.count = 0;
    r->robot_route_pos = 0;
    r->robot_next_section = 0;
    race_tick = 0;
    robot_update(r);
    EXPECT_EQ(r->robot_next_section, 1);
    EXPECT_EQ(r->recent_piece_ids[0], piece->piece_id);
    EXPECT_EQ(r->robot_route.count, size_t(5 + 12));
    EXPECT_EQ(piece->last_picked_tick, 0);
    EXPECT_EQ(r->robot_last_progress_tick, 3840);
    EXPECT_GE(r->robot_route_pos, 1);

    // Every score at or below 0 leaves piece 0, which is empty: nothing is
    // appended and the section is tried again.
    for (int j = 0; j < line_pieces_per_section; j++) lines_section(1)[j].last_picked_tick = race_tick;
    lines_fixture::arc_piece(&lines_section(1)[7], 1, 0, 1, 2, 30);
    for (int i = 0; i < 2; i++) lines_section(1)[7].samples[i] = LineSample{1000, 0, 1000.0f + i, 30, 0};
    lines_section(1)[7].last_picked_tick = race_tick;
    r->robot_route_pos = int(r->robot_route.count) - 2;
    size_t before = r->robot_route.count;
    robot_update(r);
    EXPECT_EQ(r->robot_next_section, 1);
    EXPECT_EQ(r->robot_route.count, before);

    lines_database_free();
    robot_plans = nullptr;
    std::free(plans);
    sections_first_lap = sections_per_lap = 0;
}

// A robot slows for a rider ahead in its path: one whose box (its width and
// the ground it covers in a second) meets the robot's own, and which is
// ahead, whether it rides a little across the robot's line or straight along
// it (robots rode 5 ft behind each other at 40 ft/s and fell over the one
// ahead when it slowed). Beside the path, behind, or beyond a second's ride
// it keeps its speed.
TEST_F(RobotField, SlowsOnlyForARiderAheadInItsPath) {
    LineupCode codes[rider_slot_count] = {lineup_robot, lineup_robot};
    race_reset(codes, 0, 0, 0, 3, 1);
    r = rider_slots[0];
    Rider *other = rider_slots[1];
    ASSERT_TRUE(r && other);
    const dReal *p = dBodyGetPosition(r->frame_body);
    const double px = p[0], pz = p[2];
    ASSERT_NEAR(dBodyGetRotation(r->frame_body)[10], 1, 1e-3) << "the robot faces -z";
    struct Case {
        const char *what;
        double side, ahead;  // feet: +x, and along -z
        float turn;          // radians the other is turned from -z
        bool slows;
    };
    const Case cases[] = {
        {"ahead in the path, a little across", 0.5, 15, 0.3f, true},
        {"straight ahead on the same line", 0, 15, 0, true},
        {"ahead on the same heading, 2 ft aside", 2, 20, 0, true},
        {"ahead, beside the path", 10, 15, 0.3f, false},
        {"ahead on the same heading, beside the path", 6, 15, 0, false},
        {"behind, the boxes crossing", 0.5, -15, 0.3f, false},
        {"behind on the same line", 0, -15, 0, false},
        {"beyond a second's ride", 0.5, 60, 0.3f, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        race_tick++;  // the riders' boxes are made once a tick
        race_place_rider(other, float(px + c.side), float(pz - c.ahead), c.turn);
        const dReal *R = dBodyGetRotation(other->frame_body);
        const double forward[3] = {-R[2], -R[6], -R[10]};
        ASSERT_LT(forward[2], -0.9) << "the other rides along -z";
        for (dBodyID b : r->bodies)
            if (b) dBodySetLinearVel(b, 0, 0, -30);
        for (dBodyID b : other->bodies)
            if (b) dBodySetLinearVel(b, 10 * forward[0], 10 * forward[1], 10 * forward[2]);
        straight_route(20, 40);
        r->robot_route_pos = 1;
        r->robot_last_progress_tick = race_tick;
        r->rear_wheel.depth = 0.1f;
        r->gear = 2;
        robot_drive(r);
        if (c.slows) {
            EXPECT_GT(r->front_brake_lever, 0.5f);
        } else {
            EXPECT_EQ(r->front_brake_lever, 0);
        }
    }
}

// Held to a standstill on its line (a rider stopped ahead, a target speed
// of 0), a robot puts a foot down and stays up instead of toppling: in a
// full field one fall stopped a whole file, which then fell in a heap.
TEST_F(RobotField, HeldStillOnItsLineItPutsAFootDownAndStaysUp) {
    race_tick = int32_t(race_start_tick + 128 * 10);
    straight_route(40, 0);
    r->robot_route_pos = 1;
    r->robot_last_progress_tick = race_tick;
    r->gates_passed = 1;
    double most_roll = 0;
    for (int tick = 0; tick < 128 * 5 / 2; tick++) {
        race_step();
        most_roll = std::max(most_roll, std::fabs(double(body_roll_angle(r->frame_body))));
    }
    EXPECT_EQ(r->robot_recover_count, 0) << "still driving, not recovering";
    EXPECT_GT(r->sit_dab, 0);
    EXPECT_LT(most_roll, 0.3);
}

// Of two riders close together exactly one goes first, whichever is asked
// about: two that each gave way to the other stood together for minutes.
// The one ahead along the way they go goes first; a rider riding up to one
// stopped and turned round goes second; level, or facing apart and still,
// the lower slot goes first.
TEST_F(RobotField, OfTwoRidersCloseTogetherExactlyOneGoesFirst) {
    Rider *a = nullptr, *b = nullptr;
    float x = 0, z = 0;
    ASSERT_NO_FATAL_FAILURE(two_robots(&a, &b, &x, &z));
    const float pi = 3.14159265f;
    struct Case {
        const char *what;
        float b_side, b_ahead;  // feet from a: +x, and along -z
        float a_turn, b_turn;   // radians each is turned from facing -z
        float a_speed, b_speed; // ft/s along where each faces
        int first;              // 0: a, 1: b
    };
    const Case cases[] = {
        {"b a little ahead, both crawling", 2, 1.5f, 0, 0, 5, 4, 1},
        {"b a little behind, both crawling", -2, -1.5f, 0, 0.3f, 4, 5, 0},
        {"level, both crawling", 3, 0, 0, 0, 5, 5, 0},
        {"b ahead, both still", 1, 3, 0, 0, 0, 0, 1},
        {"b ahead, facing apart, both still", 1, 3, 0, pi, 0, 0, 0},
        {"a stopped turned round, b riding up from behind it", 0.5f, -4, pi, 0, 0, 20, 0},
        {"b stopped across, a riding up to it", 0, 5, 0, pi / 2, 25, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        race_place_rider(a, x, z, c.a_turn);
        race_place_rider(b, x + c.b_side, z - c.b_ahead, c.b_turn);
        for (Rider *r : {a, b}) {
            const dReal *R = dBodyGetRotation(r->frame_body);
            float s = r == a ? c.a_speed : c.b_speed;
            for (dBodyID body : r->bodies)
                if (body) dBodySetLinearVel(body, -R[2] * s, 0, -R[10] * s);
        }
        bool a_first = robot_goes_first(a, b), b_first = robot_goes_first(b, a);
        EXPECT_NE(a_first, b_first) << "one, and only one, goes first";
        EXPECT_EQ(b_first, c.first == 1);
    }
}

// Two bikes caught in each other, both standing: the one behind walks its
// bike back out of the tangle and the one ahead does not, so that it can
// ride free; neither waits on the other for good.
TEST_F(RobotField, OfTwoBikesCaughtTogetherTheOneBehindWalksBack) {
    Rider *a = nullptr, *b = nullptr;
    ASSERT_NO_FATAL_FAILURE(two_robots_standing(&a, &b, 1.2f, 3));
    ASSERT_NEAR(dBodyGetRotation(a->frame_body)[10], 1, 1e-3) << "a faces -z, b stands ahead of it";
    int a_backed = 0, b_backed = 0;
    for (int tick = 0; tick < 128 * 4; tick++, race_tick++) {
        robot_update(a);
        robot_update(b);
        a_backed += a->back_up > 0;
        b_backed += b->back_up > 0;
    }
    EXPECT_GT(a_backed, 0) << "the one behind stayed caught";
    EXPECT_LE(a_backed, 128 * 2 + 1) << "it walks back a little, not for good";
    EXPECT_EQ(b_backed, 0) << "the one ahead walked back too";
}

// Riding up fast behind a slower rider on its own line, a robot slows and
// follows instead of running into it; riding up on one fallen on its line,
// it brakes or steers round and does not hit it. Robots rode a few feet
// behind each other at full speed and fell in heaps when one ahead slowed
// or fell.
TEST_F(RobotField, RidingUpOnASlowerOrFallenRiderOnItsLineItDoesNotHitIt) {
    struct Case {
        const char *what;
        bool fallen;
        float speed;  // ft/s of the one ahead, along -z
        double keeps;  // feet the robot's frame keeps from the other's frame and body
    };
    // Following, it keeps a gap; passing one fallen, clear of the bike and body.
    const Case cases[] = {
        {"a slower rider ahead on the line", false, 12, 10},
        {"a rider fallen on the line", true, 0, 3.5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Rider *a = nullptr, *b = nullptr;
        float x = 0, z = 0;
        ASSERT_NO_FATAL_FAILURE(two_robots(&a, &b, &x, &z));
        race_tick = int32_t(race_start_tick + 128 * 10);
        const float gap = 70;
        race_place_rider(a, x, z, 0);
        race_place_rider(b, x, z - gap, 0);
        // Both routes run straight along -z through where the other rides.
        for (Rider *r : {a, b}) {
            const dReal *p = dBodyGetPosition(r->frame_body);
            float speed = r == a ? 40 : c.speed;
            r->robot_route.count = 0;
            for (int i = 0; i < 40; i++) {
                LineSample s{float(p[0]), float(p[1]), float(p[2] - 10.0 * i), speed, 0};
                grow_array_append(&r->robot_route, &s);
            }
            r->robot_route_pos = 1;
            r->robot_last_progress_tick = race_tick;
            r->gates_passed = 1;
            r->personality_index = 1;
            r->gear = 2;
            for (dBodyID body : r->bodies)
                if (body) dBodySetLinearVel(body, 0, 0, -speed);
        }
        if (c.fallen) {
            b->personality_index = 0;
            rider_throw_off(b);
        }
        double nearest = 1e9;
        bool fell = false;
        for (int tick = 0; tick < 128 * 5; tick++) {
            race_step();
            const dReal *pa = dBodyGetPosition(a->frame_body);
            for (dBodyID body : {b->frame_body, b->torso_body}) {
                const dReal *q = dBodyGetPosition(body);
                nearest = std::min(nearest, std::hypot(q[0] - pa[0], q[2] - pa[2]));
            }
            fell |= rider_is_crashed(a);
        }
        EXPECT_FALSE(fell) << "the robot fell";
        EXPECT_GT(nearest, c.keeps) << "it rode into the one ahead";
        // Not timid: it closed on the one ahead, or rode past it.
        const dReal *pa = dBodyGetPosition(a->frame_body);
        EXPECT_LT(pa[2], z - gap + 40);
    }
}

// Caught together, one walks back and the other does not ride on: pushing
// on, the other dragged it along for minutes. Both lift their bikes away
// from each other, as bikes hooked together part only so. Then the one
// that walked back waits for the other to ride off, or the two ride into
// each other again. One that has finished is the one to walk back, ahead
// or not; a rider fallen with its bike caught on a robot's cannot, and the
// robot walks back from it.
TEST_F(RobotField, OfTwoCaughtTogetherOneWalksBackAndTheOtherWaits) {
    struct Case {
        const char *what;
        bool b_finished, b_fallen;
        int backs;  // 0: a, 1: b
    };
    const Case cases[] = {
        {"b a little ahead", false, false, 0},
        {"b a little ahead, finished", true, false, 1},
        {"b fallen just ahead", false, true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Rider *a = nullptr, *b = nullptr;
        ASSERT_NO_FATAL_FAILURE(two_robots_standing(&a, &b, 0.5f, 2));
        b->finished = c.b_finished;
        if (c.b_fallen) rider_throw_off(b);
        // Each has its line on ahead, to ride on along if it does not wait,
        // and is getting back to it after the tangle.
        for (Rider *rider : {a, b}) {
            r = rider;
            straight_route(20, 20);
            r->robot_route_pos = 1;
            r->robot_recover_count = 3;
            r->robot_last_progress_tick = race_tick;
        }
        Rider *backer = c.backs == 0 ? a : b, *other = c.backs == 0 ? b : a;
        int backed = 0, other_backed = 0, other_pushed = 0, rode_back_in = 0, walked_away = 0;
        for (int tick = 0; tick < 128 * 6; tick++, race_tick++) {
            robot_update(a);
            robot_update(b);
            backed += backer->back_up > 0;
            other_backed += other->back_up > 0;
            // Hooked bikes part only when one is lifted and walked away
            // from the other (the world is not stepped: forces add up).
            if (backer->back_up > 0) {
                auto lifted_away = [](const Rider *from, const Rider *to) {
                    const dReal *F = dBodyGetForce(from->frame_body), *p = dBodyGetPosition(from->frame_body),
                                *q = dBodyGetPosition(to->frame_body);
                    return F[1] > 0 && F[0] * (p[0] - q[0]) + F[2] * (p[2] - q[2]) > 0;
                };
                walked_away += lifted_away(backer, other) && (rider_is_crashed(other) || lifted_away(other, backer));
            }
            if (backer->back_up > 0 && !rider_is_crashed(other))
                other_pushed += other->throttle > 0 || other->back_up > 0;
            // Out, it waits while the other, held here, is still close.
            if (backed > 0 && backer->back_up == 0) rode_back_in += backer->throttle > 0;
        }
        EXPECT_GT(backed, 0) << "it never walked back";
        EXPECT_LE(backed, 128 * 2 + 1) << "it walks back a little, not for good";
        EXPECT_EQ(walked_away, backed) << "ticks the two were not both lifted away from each other";
        EXPECT_EQ(other_backed, 0) << "both walked back";
        EXPECT_EQ(other_pushed, 0) << "ticks the other rode on while it walked back";
        EXPECT_EQ(rode_back_in, 0) << "ticks it rode back into the other";
    }
}

// Two riding their lines in a slow queue, one close behind the other, are
// not caught: the one behind follows. Walking back there stopped the queue
// at every hairpin, the one ahead with it.
TEST_F(RobotField, TwoRidingTheirLinesCloseTogetherDoNotWalkBack) {
    Rider *a = nullptr, *b = nullptr;
    ASSERT_NO_FATAL_FAILURE(two_robots_standing(&a, &b, 0.5f, 3));
    for (Rider *rider : {a, b}) {
        r = rider;
        straight_route(20, 5);
        r->robot_route_pos = 1;
        r->robot_last_progress_tick = race_tick;
    }
    int backed = 0;
    for (int tick = 0; tick < 128 * 5 / 2; tick++, race_tick++) {
        robot_update(a);
        robot_update(b);
        backed += a->back_up > 0 || b->back_up > 0;
    }
    EXPECT_EQ(a->robot_recover_count + b->robot_recover_count, 0) << "both still ride their lines";
    EXPECT_EQ(backed, 0) << "ticks one walked back";
}
