#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <tuple>
#include <vector>

#include "game/main_loop.h"
#include "game/race_fixture.h"
#include "robots/drive.h"
#include "robots/lines.h"
#include "robots/route.h"
#include "sim/physics.h"
#include "support/offscreen_frame.h"
#include "support/robot_race_figures.h"
#include "support/test_controller.h"
#include "support/test_env.h"
#include "world/terrain_mesh.h"
#include "world/view.h"

namespace {

// The generated start track with its ridden lines; what the robots learn in
// a test is not written back.
struct RobotTrack : GeneratedTrack {
    void SetUp() override {
        GeneratedTrack::SetUp();
        lines_learning_enabled = 0;
    }
    void TearDown() override {
        lines_learning_enabled = 1;
        GeneratedTrack::TearDown();
    }
};

}  // namespace

// Alone on the start track, a robot of each skill launches at the gate drop
// and rides its laps with nobody's help, getting up again after a fall; the
// better the skill, the faster its later laps, by 3% and more, whatever the
// seed of the race's random numbers.
TEST_F(RobotTrack, OneRobotOfEachSkillRidesItsLapsFasterWithSkill) {
    const int laps = 4;
    for (int32_t seed : {0, 7001}) {
        float medians[3];
        for (int skill = 0; skill < 3; skill++) {
            LineupCode codes[rider_slot_count] = {lineup_robot};
            race_tick = seed;
            race_reset(codes, 0, 0, 0, laps, skill);
            ASSERT_STREQ(track_dir, "rabbithill");
            Rider *r = rider_slots[0];
            ASSERT_TRUE(r);
            int last_gates = 0, last_gate_tick = race_tick;
            while (!results_final && race_tick - last_gate_tick < 128 * 60) {
                race_step();
                for (float c : {r->throttle, r->steer, r->clutch}) ASSERT_TRUE(std::isfinite(c));
                int g = rider_get_gates_passed(r);
                if (g != last_gates) last_gates = g, last_gate_tick = race_tick;
            }
            ASSERT_EQ(results_final, 1) << "skill " << skill << " stuck after " << last_gates << " gates";
            ASSERT_EQ(rider_get_laps_completed(r), laps);
            EXPECT_GT(rider_get_gate_time(r, 0), race_start_tick) << "left before the gate dropped";
            std::vector<float> times;
            for (int lap = 2; lap <= laps; lap++) times.push_back(rider_get_lap_time(r, lap));
            std::sort(times.begin(), times.end());
            medians[skill] = times[times.size() / 2];
            std::printf("seed %d skill %d: first lap %.1f s, later laps median %.1f s (%.1f .. %.1f)\n", seed, skill,
                        rider_get_lap_time(r, 1), medians[skill], times.front(), times.back());
        }
        EXPECT_LT(medians[2], 0.97f * medians[1]) << "experts ride faster than amateurs, seed " << seed;
        EXPECT_LT(medians[1], 0.97f * medians[0]) << "amateurs ride faster than novices, seed " << seed;
    }
}

// A robot carried off the course mid-lap, far out on the grass and facing
// away, finds the course again: it rides for the gate its lap goes through
// next, and from there on its lines, and finishes with every gate timed.
TEST_F(RobotTrack, ARobotCarriedFarOffTheCourseFindsItAgainAndFinishes) {
    LineupCode codes[rider_slot_count] = {lineup_robot};
    race_reset(codes, 0, 0, 0, 1, 1);
    Rider *r = rider_slots[0];
    ASSERT_TRUE(r);
    while (rider_get_gates_passed(r) < 3 && race_tick < 128 * 200) race_step();
    ASSERT_EQ(rider_get_gates_passed(r), 3);
    // Set down 300 ft from the track's next stretch, heading north, away
    // from the gate it needs (south-west of it).
    int gates = r->gates_passed, personality = r->personality_index;
    size_t times = r->gate_times.count;
    float launch = r->robot_launch_time;
    race_place_rider(r, 450, 300, 0);
    r->gates_passed = gates, r->gate_times.count = times;
    r->personality_index = personality, r->robot_launch_time = launch;
    int carried_at = race_tick;
    bool sought = false;
    while (!results_final && race_tick - carried_at < 128 * 400) {
        race_step();
        sought |= r->robot_seek_gate >= 0;
    }
    ASSERT_EQ(results_final, 1) << "still lost after 400 s, " << rider_get_gates_passed(r) << " gates";
    EXPECT_TRUE(sought) << "it should have ridden for its gate";
    EXPECT_EQ(rider_get_laps_completed(r), 1);
    for (int k = 0; k < rider_get_gates_passed(r); k++) EXPECT_GT(rider_get_gate_time(r, k), 0) << "gate " << k;
    std::printf("back on the course and home %.0f s after it was carried off\n", (race_tick - carried_at) * sim_tick_seconds);
}

namespace {

// Holds a rider fast wherever it was last put (a bike caught in a fence):
// every tick its bodies go back where they were, at rest.
struct Hold {
    dVector3 pos[rider_body_count];
    dQuaternion rot[rider_body_count];
    void take(const Rider *r) {
        for (int i = 0; i < rider_body_count; i++) {
            const dReal *p = dBodyGetPosition(r->bodies[i]), *q = dBodyGetQuaternion(r->bodies[i]);
            std::copy(p, p + 3, pos[i]);
            std::copy(q, q + 4, rot[i]);
        }
    }
    void keep(Rider *r) const {
        for (int i = 0; i < rider_body_count; i++) {
            dBodySetPosition(r->bodies[i], pos[i][0], pos[i][1], pos[i][2]);
            dBodySetQuaternion(r->bodies[i], rot[i]);
            dBodySetLinearVel(r->bodies[i], 0, 0, 0);
            dBodySetAngularVel(r->bodies[i], 0, 0, 0);
        }
    }
};

}  // namespace

namespace {

// The farthest a rider's frame body went in one race step, in x/z: a bike
// at 100 ft/s goes under a foot; a rider set down elsewhere goes far.
struct Steps {
    double longest = 0;
    void step(const Rider *r) {
        const dReal *p = dBodyGetPosition(r->frame_body);
        double x = p[0], z = p[2];
        race_step();
        p = dBodyGetPosition(r->frame_body);
        longest = std::max(longest, std::hypot(p[0] - x, p[2] - z));
    }
};

const double step_feet_max = 3;

// The rider turned about the vertical through its frame body, at rest.
void turn_round(Rider *r, double angle) {
    const dReal *c = dBodyGetPosition(r->frame_body);
    double cx = c[0], cz = c[2];
    dQuaternion turn = {std::cos(angle / 2), 0, std::sin(angle / 2), 0};
    double cs = std::cos(angle), sn = std::sin(angle);
    for (int i = 0; i < rider_body_count; i++) {
        dBodyID b = r->bodies[i];
        const dReal *p = dBodyGetPosition(b);
        double x = p[0] - cx, z = p[2] - cz;
        dBodySetPosition(b, cx + cs * x + sn * z, p[1], cz - sn * x + cs * z);
        dQuaternion q, out;
        std::copy(dBodyGetQuaternion(b), dBodyGetQuaternion(b) + 4, q);
        dQMultiply0(out, turn, q);
        dBodySetQuaternion(b, out);
        dBodySetLinearVel(b, 0, 0, 0);
        dBodySetAngularVel(b, 0, 0, 0);
    }
}

// Rides one robot alone until it has passed `gates` gates and rides on at
// speed along its lines.
Rider *ride_until(int gates) {
    LineupCode codes[rider_slot_count] = {lineup_robot};
    race_reset(codes, 0, 0, 0, 1, 1);
    Rider *r = rider_slots[0];
    if (!r) return nullptr;
    while (race_tick < race_start_tick + 128 * 200) {
        race_step();
        const dReal *v = dBodyGetLinearVel(r->frame_body);
        if (r->gates_passed >= gates && r->robot_recover_count == 0 && r->robot_seek_gate < 0 &&
            std::hypot(v[0], v[2]) > 20 && race_tick > race_start_tick + 128 * 3)
            return r;
    }
    return nullptr;
}

}  // namespace

// A robot held fast where it stands (a bike caught in a fence) for longer
// than it takes to count as lost is never set down elsewhere: let go, it
// rides to its gate and on along its lines, and no race step moves it more
// than a few feet. Held at the start and mid-lap.
TEST_F(RobotTrack, ARobotHeldFastRidesOnWhenLetGoWithoutBeingSetDownElsewhere) {
    for (int gates : {0, 2}) {
        LineupCode codes[rider_slot_count] = {lineup_robot};
        race_reset(codes, 0, 0, 0, 1, 1);
        Rider *r = rider_slots[0];
        ASSERT_TRUE(r);
        while (r->gates_passed < gates && race_tick < race_start_tick + 128 * 120) race_step();
        while (race_tick < race_start_tick + 128 * 3) race_step();
        ASSERT_EQ(r->gates_passed, gates);
        Hold hold;
        hold.take(r);
        Steps steps;
        int held_at = race_tick;
        bool lost = false;
        while (race_tick - held_at < 128 * 70) {
            hold.keep(r);
            steps.step(r);
            lost |= r->robot_seek_gate >= 0;
        }
        EXPECT_TRUE(lost) << "held at " << gates << " gates, it never counted as lost";
        int let_go = race_tick;
        while (r->gates_passed < gates + 3 && race_tick - let_go < 128 * 90) steps.step(r);
        EXPECT_GE(r->gates_passed, gates + 3) << "held at " << gates << " gates, it did not ride on when let go: "
                                             << test_rider_whereabouts(r);
        EXPECT_LT(r->robot_seek_gate, 0);
        EXPECT_LE(steps.longest, step_feet_max) << "held at " << gates << " gates, moved across the ground";
        std::printf("held at %d gates: %d gates on %.0f s after it was let go, at most %.2f ft in a step\n", gates,
                    r->gates_passed - gates, (race_tick - let_go) * sim_tick_seconds, steps.longest);
    }
}

// Robots that lose the course together ride for their gate together and
// all ride over it, none of them moved across the ground.
TEST_F(RobotTrack, RobotsLostTogetherAllRideOverTheirGate) {
    const int n = 6;
    LineupCode codes[rider_slot_count] = {};
    for (int i = 0; i < n; i++) codes[i] = lineup_robot;
    race_reset(codes, 0, 0, 0, 1, 1);
    while (race_tick < race_start_tick + 128 * 6) race_step();
    for (int i = 0; i < n; i++) {
        Rider *r = rider_slots[i];
        ASSERT_EQ(r->gates_passed, 0);
        r->robot_seek_gate = 0;
        r->robot_seek_best = 1e30f;
        r->robot_seek_tick = race_tick;
        r->robot_last_progress_tick = race_tick;
    }
    int lost_at = race_tick;
    double longest = 0;
    bool all_over = false;
    while (!all_over && race_tick - lost_at < 128 * 60) {
        double before[n][2];
        for (int i = 0; i < n; i++) {
            const dReal *p = dBodyGetPosition(rider_slots[i]->frame_body);
            before[i][0] = p[0], before[i][1] = p[2];
        }
        race_step();
        all_over = true;
        for (int i = 0; i < n; i++) {
            all_over &= rider_slots[i]->gates_passed >= 1;
            const dReal *p = dBodyGetPosition(rider_slots[i]->frame_body);
            longest = std::max(longest, std::hypot(p[0] - before[i][0], p[2] - before[i][1]));
        }
    }
    EXPECT_TRUE(all_over) << "not every robot rode over its gate";
    EXPECT_LE(longest, step_feet_max);
}

// A recovering robot rides back onto its course heading along it: turned
// round where it rode, or stopped past the sample it was heading for (as
// after a slide), it turns to the course's direction without riding
// against the riders behind it, and rides on.
TEST_F(RobotTrack, ARecoveringRobotTurnsToTheCoursesDirection) {
    struct Case {
        const char *what;
        double turn;  // radians about the vertical
        int back;     // samples the target is set back along the route
    } cases[] = {
        {"turned round", 3.14159265358979, 0},
        {"turned across", 1.5707963267949, 0},
        {"past its target", 0, 4},
    };
    for (const Case &c : cases) {
        Rider *r = ride_until(2);
        ASSERT_TRUE(r) << c.what;
        turn_round(r, c.turn);
        r->robot_route_pos = std::max(r->robot_route_pos - c.back, 1);
        r->robot_recover_count = 3;
        r->robot_last_progress_tick = race_tick - 128 * 4;
        int gates = r->gates_passed, from = race_tick;
        double wrong = 0, along = 0;
        Steps steps;
        while (race_tick - from < 128 * 20 && r->gates_passed < gates + 2) {
            steps.step(r);
            double dir[2];
            if (!robot_race_course_direction(r, dir)) continue;
            const dReal *v = dBodyGetLinearVel(r->frame_body);
            along = v[0] * dir[0] + v[2] * dir[1];
            if (along < -8) wrong += sim_tick_seconds;
        }
        EXPECT_LE(wrong, 1.0) << c.what << ": seconds ridden against the course";
        EXPECT_GE(r->gates_passed, gates + 1) << c.what << ": it did not ride on, " << test_rider_whereabouts(r);
        EXPECT_LE(steps.longest, step_feet_max) << c.what;
        std::printf("%s: %.2f s against the course, %d gates on in %.0f s\n", c.what, wrong, r->gates_passed - gates,
                    (race_tick - from) * sim_tick_seconds);
    }
}

// A robot that comes upon a rider stopped on its line (held fast here, as
// one fallen in its way) slows and rides round it, and goes on: it does
// not wait behind it, nor ride into it.
TEST_F(RobotTrack, ARobotRidesRoundARiderStoppedOnItsLine) {
    for (int gates : {2, 5}) {
        LineupCode codes[rider_slot_count] = {lineup_robot, lineup_robot};
        race_reset(codes, 0, 0, 0, 1, 1);
        Rider *r = rider_slots[0], *down = rider_slots[1];
        ASSERT_TRUE(r && down);
        // The other robot sits out: it stays at the gate until wanted.
        down->personality_index = 0;
        while (race_tick < race_start_tick + 128 * 200) {
            race_step();
            const dReal *v = dBodyGetLinearVel(r->frame_body);
            if (r->gates_passed >= gates && r->robot_recover_count == 0 && r->robot_seek_gate < 0 &&
                std::hypot(v[0], v[2]) > 25 && int(r->robot_route.count) > r->robot_route_pos + 8)
                break;
        }
        ASSERT_GE(r->gates_passed, gates);
        // Stopped on the line some 2 s ahead, across it, like a fallen bike.
        const LineSample &at = robot_route_at(r, r->robot_route_pos + 6), &next = robot_route_at(r, r->robot_route_pos + 7);
        race_place_rider(down, at.x, at.z, float(std::atan2(-(next.z - at.z), next.x - at.x)));
        Hold hold;
        hold.take(down);
        int from = race_tick;
        double near_seconds = 0, speed_near = 0, nearest = 1e9, stopped = 0;
        bool passed = false, fell = false;
        Steps steps;
        while (race_tick - from < 128 * 25 && !passed) {
            hold.keep(down);
            steps.step(r);
            const dReal *p = dBodyGetPosition(r->frame_body), *q = dBodyGetPosition(down->frame_body);
            const dReal *v = dBodyGetLinearVel(r->frame_body);
            double d = std::hypot(p[0] - q[0], p[2] - q[2]);
            nearest = std::min(nearest, d);
            if (d < 6) near_seconds += sim_tick_seconds;
            bool coming = (q[0] - p[0]) * v[0] + (q[2] - p[2]) * v[2] > 0;
            if (d < 10 && coming) speed_near = std::max(speed_near, std::hypot(v[0], v[2]));
            if (std::hypot(v[0], v[2]) < 5) stopped += sim_tick_seconds;
            fell |= rider_is_crashed(r);
            // Past it: well beyond, going away from it.
            passed = d > 25 && nearest < 25 && (p[0] - q[0]) * v[0] + (p[2] - q[2]) * v[2] > 0;
        }
        EXPECT_TRUE(passed) << gates << " gates: it did not get past, " << test_rider_whereabouts(r) << ", nearest "
                            << nearest << " ft";
        EXPECT_FALSE(fell) << gates << " gates";
        EXPECT_LE(near_seconds, 3.0) << gates << " gates: seconds within 6 ft of the stopped rider";
        EXPECT_LE(stopped, 0.5) << gates << " gates: seconds it waited behind the stopped rider";
        EXPECT_LE(speed_near, 20.0) << gates << " gates: ft/s coming within 10 ft of the stopped rider";
        EXPECT_LE(steps.longest, step_feet_max);
        std::printf("%d gates: past in %.1f s, nearest %.1f ft, %.1f s within 6 ft, at most %.0f ft/s coming near it, "
                    "%.1f s below 5 ft/s\n",
                    gates, (race_tick - from) * sim_tick_seconds, nearest, near_seconds, speed_near, stopped);
    }
}

// A full gate of robots of one skill races a lap: the race ends, and every
// robot is classified with its finish, whatever the seed. (Three laps of
// every skill at three seeds are measured by the benchmark.)
struct FullGate : RobotTrack, ::testing::WithParamInterface<std::tuple<int, int32_t>> {};

TEST_P(FullGate, FortyRobotsFinishTheirRace) {
    auto [skill, seed] = GetParam();
    RobotRaceFigures f = robot_race_run(skill, rider_slot_count, 1, seed, 600);
    std::printf("skill %d seed %d: %d of %d finished in %.0f s, %d falls, %d before gate 1, %d lost the course\n",
                skill, seed, f.finished, f.riders, f.race_seconds, f.falls, f.falls_before_gate1, f.lost);
    EXPECT_TRUE(f.ended) << "the race did not end";
    EXPECT_EQ(race_final_order_count, rider_slot_count);
    EXPECT_EQ(f.finished, rider_slot_count) << "still out:" << f.still_out << "; the longest held pair: " << f.pair_where;
    EXPECT_GE(f.full_laps, 33) << "robots that came home without their lap";
}

INSTANTIATE_TEST_SUITE_P(EverySkillThreeSeeds, FullGate,
                         ::testing::Combine(::testing::Values(0, 1, 2), ::testing::Values(0, 4099, 9011)));

// A full gate: 39 robots and one rider that the test rides round the
// course, from the middle of the gate and from its outside end, each with
// its own seed. The robots launch and race their lap, the test's rider
// finishes its lap, everyone is classified, the results are written.
struct RiderInAFullGate : RobotTrack, ::testing::WithParamInterface<std::tuple<int, int32_t>> {};

TEST_P(RiderInAFullGate, ThirtyNineRobotsAndOneRiderFinishARace) {
    auto [human, seed] = GetParam();
    LineupCode codes[rider_slot_count];
    for (LineupCode &c : codes) c = lineup_robot;
    codes[human] = lineup_human;
    race_tick = seed;
    race_reset(codes, 0, 0, 0, 1, 1);
    ASSERT_STREQ(track_dir, "rabbithill");
    for (int i = 0; i < rider_slot_count; i++) ASSERT_TRUE(rider_slots[i]) << i;
    const Rider *rider = rider_slots[human];
    test_controller_reset();
    int guard = 128 * 400;
    while (!results_final && guard-- > 0) {
        test_controller(rider_slots[human], 30);
        race_step();
    }
    ASSERT_TRUE(rider->finished) << "the test's rider is still out: " << test_rider_whereabouts(rider);
    EXPECT_EQ(rider_get_laps_completed(rider), 1) << test_rider_whereabouts(rider);
    std::printf("the test's rider over its last gate %.0f s after the drop, the race over after %.0f s: %s\n",
                (rider_get_gate_time(rider, rider_get_gates_passed(rider) - 1) - race_start_tick) * sim_tick_seconds,
                (race_tick - race_start_tick) * sim_tick_seconds, test_rider_whereabouts(rider).c_str());
    std::string out;
    for (int i = 0; i < rider_slot_count && !results_final; i++)
        if (!rider_slots[i]->finished)
            out += "\n  robot " + test_rider_whereabouts(rider_slots[i]) +
                   (rider_slots[i]->robot_seek_gate >= 0 ? ", riding for its gate" : "");
    ASSERT_EQ(results_final, 1) << "the race did not end; still out:" << out;
    ASSERT_EQ(race_final_order_count, rider_slot_count);
    // Every rider is classified; a robot caught in a pile-up at the start may
    // come home after the winner without its lap, but the field races it.
    int robots_with_the_lap = 0;
    for (int i = 0; i < race_final_order_count; i++) {
        const Rider *r = rider_slots[race_final_order[i].slot];
        EXPECT_TRUE(r->finished) << "slot " << race_final_order[i].slot;
        if (race_final_order[i].slot != human && rider_get_laps_completed(r) == 1) robots_with_the_lap++;
    }
    EXPECT_GE(robots_with_the_lap, 33) << "of 39";
    std::string results = test_read_file(std::string(getenv("XDG_DATA_HOME")) + "/Kestrune/results.txt");
    EXPECT_FALSE(results.empty()) << "results.txt was not written";
}

INSTANTIATE_TEST_SUITE_P(MiddleAndOutsideOfTheGate, RiderInAFullGate,
                         ::testing::Values(std::make_tuple(19, 0), std::make_tuple(39, 4099)));

namespace {

struct RecoveryView : RobotTrack {
    OffscreenFrame frame;
    void TearDown() override {
        offscreen_frame_end(&frame);
        view_mode = view_bike;
        RobotTrack::TearDown();
    }
    // The chase view as the main loop draws it, with the robot's route laid
    // on the ground (its target sample white), after `frames` frames for the
    // ground textures about the camera.
    std::vector<unsigned char> draw(int frames) {
        int saved = verbosity;
        verbosity = 2;
        for (int i = 0; i < frames; i++) {
            terrain_background_step(track_terrain);
            offscreen_frame_bind(&frame);
            view_set_projection(view_width, view_height);
            main_loop_draw_view();
        }
        verbosity = saved;
        offscreen_frame_bind(&frame);
        return offscreen_frame_read(&frame);
    }
};

}  // namespace

// What a player sees of a recovering robot: turned round where it rode, it
// turns back to its course and rides off along it, seen from behind by the
// chase camera in a sequence of pictures (robot-recovery-N.png).
TEST_F(RecoveryView, ARobotTurnedRoundTurnsBackToItsCourseInTheChaseView) {
    Rider *r = ride_until(2);
    ASSERT_TRUE(r);
    turn_round(r, 3.14159265358979);
    r->robot_recover_count = 3;
    r->robot_last_progress_tick = race_tick - 128 * 4;
    followed_slot = 0;
    view_mode = view_chase;
    ASSERT_TRUE(offscreen_frame_begin(&frame, 640, 360));
    view_width = 640, view_height = 360;
    double along = 0;
    for (int shot = 0; shot < 8; shot++) {
        auto rgb = draw(shot == 0 ? 60 : 1);
        char name[64];
        std::snprintf(name, sizeof name, "robot-recovery-%d.png", shot);
        EXPECT_FALSE(artefact_write_png(name, rgb, frame.width, frame.height).empty());
        // Between the pictures the game runs as at 8 frames a second, so
        // the chase camera follows the bike as it does in play.
        for (int t = 1; t <= 96; t++) {
            race_step();
            if (t % 16 == 0 && t < 96) draw(1);
        }
        double dir[2];
        const dReal *v = dBodyGetLinearVel(r->frame_body);
        if (robot_race_course_direction(r, dir)) along = v[0] * dir[0] + v[2] * dir[1];
    }
    EXPECT_GT(along, 8) << "ft/s along the course at the end";
}
