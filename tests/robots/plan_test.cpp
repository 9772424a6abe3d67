#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/shared_state.h"
#include "robots/plan.h"
#include "robots/lines_fixture.h"

using lines_fixture::arc_piece;
using lines_fixture::Database;

namespace {

const float two_pi = 6.28318530f;

// Credits a piece as if robots had ridden it `tested` times in `mean` ticks.
void credit(LinePiece *p, int tested, int mean, int failures = 0) {
    p->tested = tested;
    p->sum_a = tested * mean;
    p->sum_b = tested * mean * 2;
    p->failures = failures;
}

// Section s of a lap of n sections covers the arc from s/n to (s+1)/n turns.
void lane_piece(int section, int slot, int sections, float radius, int tested, int mean) {
    LinePiece *p = &lines_section(section)[slot];
    float a0 = two_pi * float(section) / float(sections), a1 = two_pi * float(section + 1) / float(sections);
    arc_piece(p, radius, a0, a1, 8, 40);
    credit(p, tested, mean);
}

int plan_of(int type, int section) { return robot_plans[type * (sections_first_lap + sections_per_lap) + section]; }

}  // namespace

TEST(LinePieceJoin, FollowsTheArcAndTheSpeed) {
    Database db(0, 2);
    LinePiece *a = &lines_section(0)[0], *b = &lines_section(1)[0];
    struct Case {
        float radius_b;
        float speed_b;
        bool joins;
    } cases[] = {
        {100, 40, true},    // the same arc
        {102, 40, true},    // within 2.5 ft of it
        {104, 40, false},   // beyond
        {100, 25, true},    // 15 ft/s slower is still allowed
        {100, 24, false},   // much slower at the join
    };
    for (const Case &c : cases) {
        arc_piece(a, 100, 0, 1, 6, 40);
        arc_piece(b, c.radius_b, 1, 2, 6, c.speed_b);
        EXPECT_EQ(line_pieces_join(*a, *b), c.joins) << c.radius_b << " " << c.speed_b;
    }
    // Too few samples never join.
    arc_piece(a, 100, 0, 1, 2, 40);
    arc_piece(b, 100, 1, 2, 6, 40);
    EXPECT_FALSE(line_pieces_join(*a, *b));
}

TEST(LinePieceJoin, StraightPieceContinuesAlongItsLine) {
    Database db(0, 2);
    LinePiece *a = &lines_section(0)[0], *b = &lines_section(1)[0];
    auto straight = [](LinePiece *p, float x0, float z, float dz_per_sample) {
        arc_piece(p, 1, 0, 1, 4, 40);
        for (int i = 0; i < 4; i++) p->samples[i] = LineSample{x0 + 10 * i, 0, z + dz_per_sample * i, 40, 0};
    };
    straight(a, 0, 0, 0);
    straight(b, 40, 1, 0);  // 1 ft to the side, heading along
    EXPECT_TRUE(line_pieces_join(*a, *b));
    straight(b, 40, 4, 0);  // 4 ft to the side
    EXPECT_FALSE(line_pieces_join(*a, *b));
    straight(b, 40, 0, 5);  // on the line but heading away from it
    EXPECT_FALSE(line_pieces_join(*a, *b));

    float c[3];
    lines_circle_centre_xz(c, a->samples[0], a->samples[1], a->samples[2]);
    EXPECT_GT(std::fabs(c[2]), 1e6f);
}

TEST(LinePieceCost, ByPlanType) {
    struct Case {
        int tested, failures, mean, type, cost;
    } cases[] = {
        {4, 0, 500, 0, 1000000},          // too few passes
        {5, 0, 500, 0, 500},              //
        {5, 5, 500, 0, 500 + 320},        // half the passes failed: half of 5 s
        {6, 1, 700, 1, 700 + 104},        // 1/7 x 8/7 of 640
        {0, 0, 0, 2, 1000000},            // never tested
        {3, 1, 400, 2, 400 + 640},        // 4 x 1/4 clamps to the whole 5 s
        {0, 0, 0, 3, 0},                  // untried costs nothing when exploring
        {1, 1, 0, 3, (3 + 4) * 1000},     // 1 + 4 = 5 has three bits
        {1, 5, 0, 3, 100000},             // failing heavily is avoided
    };
    Database db(0, 1);
    LinePiece *p = &lines_section(0)[0];
    for (const Case &c : cases) {
        arc_piece(p, 100, 0, 1, 4, 40);
        credit(p, c.tested, c.mean, c.failures);
        EXPECT_EQ(line_piece_cost(p, c.type), c.cost) << c.tested << " " << c.failures << " type " << c.type;
    }
}

TEST(RobotPlan, PicksTheCheaperLaneOverTheWholeLap) {
    // Two lanes that cannot cross; the inner one is slower in one section but
    // cheaper over the lap.
    Database db(0, 4);
    for (int s = 0; s < 4; s++) {
        lane_piece(s, 0, 4, 100, 5, s == 2 ? 300 : 100);  // inner: 100 + 100 + 300 + 100
        lane_piece(s, 1, 4, 110, 5, 160);                  // outer: 4 x 160
    }
    robot_plan_all();
    for (int s = 0; s < 4; s++) {
        EXPECT_EQ(plan_of(0, s), lines_section(s)[0].piece_id) << s;
        EXPECT_EQ(plan_of(2, s), lines_section(s)[0].piece_id) << s;
    }
    // Make the inner lane's slow section slower still: the outer lane wins.
    credit(&lines_section(2)[0], 5, 500);
    robot_plan_all();
    for (int s = 0; s < 4; s++) EXPECT_EQ(plan_of(0, s), lines_section(s)[1].piece_id) << s;
}

TEST(RobotPlan, TiesGoToTheFirstSlotAndUntestedPiecesPlanNothing) {
    Database db(0, 3);
    for (int s = 0; s < 3; s++) {
        lane_piece(s, 0, 3, 100, 5, 200);
        lane_piece(s, 1, 3, 100, 5, 200);  // the same lane and cost
    }
    lane_piece(1, 2, 3, 100, 4, 10);  // very fast, but only four passes
    robot_plan_all();
    for (int s = 0; s < 3; s++) EXPECT_EQ(plan_of(0, s), lines_section(s)[0].piece_id) << s;
    // Type 2 rides the fast piece, but a plan entry names only a piece with
    // five credited passes.
    EXPECT_EQ(plan_of(2, 1), 0);
    EXPECT_EQ(plan_of(2, 0), lines_section(0)[0].piece_id);

    for (int s = 0; s < 3; s++)
        for (int j = 0; j < 3; j++) lines_section(s)[j].tested = 4;
    robot_plan_all();
    for (int type = 0; type < 2; type++)
        for (int s = 0; s < 3; s++) EXPECT_EQ(plan_of(type, s), 0) << type << " " << s;
}

TEST(RobotPlan, FirstLapLeadsIntoTheRepeatedLap) {
    // The first lap rides two sections around the outer lane and must end on
    // the lane the repeated lap uses: the inner one, which is cheaper.
    Database db(2, 2);
    for (int s = 0; s < 2; s++) {
        lane_piece(s, 0, 2, 110, 5, 100);  // first lap, outer lane only
        lane_piece(s, 1, 2, 100, 5, 400);  // first lap, inner lane
    }
    for (int s = 0; s < 2; s++) {
        LinePiece *inner = &lines_section(2 + s)[0];
        arc_piece(inner, 100, two_pi * s / 2, two_pi * (s + 1) / 2, 8, 40);
        credit(inner, 5, 100);
        LinePiece *outer = &lines_section(2 + s)[1];
        arc_piece(outer, 110, two_pi * s / 2, two_pi * (s + 1) / 2, 8, 40);
        credit(outer, 5, 150);
    }
    robot_plan_all();
    EXPECT_EQ(plan_of(0, 2), lines_section(2)[0].piece_id);
    EXPECT_EQ(plan_of(0, 3), lines_section(3)[0].piece_id);
    // Only the inner first-lap lane reaches the inner repeated lap.
    EXPECT_EQ(plan_of(0, 0), lines_section(0)[1].piece_id);
    EXPECT_EQ(plan_of(0, 1), lines_section(1)[1].piece_id);
}

TEST(RobotPlan, SingleSectionLapAndSectionsWithoutPieces) {
    {
        Database db(0, 1);
        LinePiece *whole = &lines_section(0)[1];
        arc_piece(whole, 100, 0, two_pi, 24, 40);  // closes on itself
        credit(whole, 5, 900);
        LinePiece *open = &lines_section(0)[0];
        arc_piece(open, 100, 0, 3, 12, 40);
        for (int i = 0; i < 2; i++) open->samples[i].x *= 2, open->samples[i].z *= 2;  // starts off its own arc
        credit(open, 5, 100);
        robot_plan_all();
        EXPECT_EQ(plan_of(0, 0), whole->piece_id);
    }
    {
        // No lap closes: the back-track must stop at the broken chain.
        Database db(2, 3);
        for (int s = 0; s < 5; s++)
            if (s != 3) lane_piece(s, 0, 5, 100, 5, 100);
        robot_plan_all();
        for (int type = 0; type < 3; type++) {
            EXPECT_EQ(plan_of(type, 3), 0);
            EXPECT_EQ(plan_of(type, 4), 0);
        }
    }
    {
        Database db(2, 0);  // no repeated lap: nothing is planned
        lane_piece(0, 0, 2, 100, 5, 100);
        robot_plan_all();
        EXPECT_EQ(plan_of(0, 0), 0);
    }
}

// The three plans are made beside each other unless the log is on: both ways
// give the same plans, each of its own kind.
TEST(RobotPlan, PlansMadeBesideEachOtherAreThoseMadeInTurn) {
    Database db(2, 4);
    for (int s = 0; s < 6; s++) {
        int lap = s < 2 ? 2 : 4;
        lane_piece(s, 0, lap, 100, 5, s == 3 ? 300 : 100);
        lane_piece(s, 1, lap, 100, 7, 120);
        lane_piece(s, 2, lap, 100, 2, 60);  // ridden too few times for the careful kinds
    }
    int total = sections_first_lap + sections_per_lap;
    int saved = verbosity;
    verbosity = 1;
    robot_plan_all();
    std::vector<int> in_turn(robot_plans, robot_plans + 3 * total);
    verbosity = 0;
    for (int k = 0; k < 3 * total; k++) robot_plans[k] = -1;
    robot_plan_all();
    verbosity = saved;
    EXPECT_EQ(std::vector<int>(robot_plans, robot_plans + 3 * total), in_turn);
    EXPECT_NE(std::vector<int>(robot_plans, robot_plans + total),
              std::vector<int>(robot_plans + 2 * total, robot_plans + 3 * total))
        << "the kinds differ, so a plan written into another kind's place shows";
}

// A crowded section set: twelve lanes side by side, close enough that most
// neighbours join, with equal costs here and there so that ties must keep the
// first slot. The search is checked against the plain one over every pair.
TEST(RobotPlan, SearchOverManyJoiningLanesMatchesThePlainSearch) {
    const int first = 2, per_lap = 5, total = first + per_lap;
    Database db(first, per_lap);
    for (int s = 0; s < total; s++) {
        int lap = s < first ? first : per_lap;
        for (int lane = 0; lane < 12; lane++) {
            int slot = (lane * 7 + s) % line_pieces_per_section;  // lanes scattered over the slots
            int mean = 100 + ((lane * 13 + s * 5) % 4) * 10;       // four costs only: many ties
            lane_piece(s, slot, lap, 100 + 1.25f * float(lane), 5 + lane % 3, mean);
            if (lane % 5 == 4) lines_section(s)[slot].failures = 3;
        }
    }
    const int P = line_pieces_per_section;
    for (int type = 0; type < 3; type++) {
        for (int start : {0, first}) {
            int n = start == 0 ? first : per_lap;
            // The plain search: every predecessor of every piece, in slot order.
            std::vector<int32_t> want(P * P);
            std::vector<uint8_t> want_back(size_t(n) * P * P, uint8_t(P));
            for (int N = start; N < start + n; N++) {
                const LinePiece *from = lines_section(lines_section_slot(N));
                const LinePiece *to = lines_section(lines_section_slot(N + 1));
                std::vector<int32_t> next(P * P);
                for (int j = 0; j < P; j++)
                    for (int i = 0; i < P; i++) {
                        if (N == start) {
                            next[j * P + i] =
                                line_pieces_join(from[j], to[i]) ? line_piece_cost(&from[j], type) : plan_no_chain;
                            continue;
                        }
                        int32_t best = plan_no_chain;
                        for (int p = 0; p < P; p++) {
                            if (!line_pieces_join(from[p], to[i]) || want[j * P + p] >= plan_no_chain) continue;
                            int64_t sum = int64_t(line_piece_cost(&from[p], type)) + want[j * P + p];
                            if (sum < best) {
                                best = int32_t(sum);
                                want_back[(size_t(N - start - 1) * P + j) * P + i] = uint8_t(p);
                            }
                        }
                        next[j * P + i] = best;
                    }
                want = next;
            }
            uint8_t(*tables)[P][P] = static_cast<uint8_t(*)[P][P]>(xcalloc(size_t(n), sizeof(uint8_t[P][P])));
            PlanBackPointers back{tables, n};
            int32_t got[P][P];
            robot_plan_chain_costs(&back, got, start, n, type);
            int chains = 0;
            for (int j = 0; j < P; j++)
                for (int i = 0; i < P; i++) {
                    ASSERT_EQ(got[j][i], want[j * P + i]) << type << " " << start << " " << j << " " << i;
                    chains += got[j][i] < plan_no_chain;
                }
            for (int step = 0; step + 1 < n; step++)
                for (int j = 0; j < P; j++)
                    for (int i = 0; i < P; i++)
                        ASSERT_EQ(tables[step][j][i], want_back[(size_t(step) * P + j) * P + i]) << step;
            EXPECT_GT(chains, 12) << "the lanes must cross into each other for the test to mean anything";
            std::free(tables);
        }
    }
    // Planned from joins worked out once for all kinds, the plans are those
    // each kind makes alone.
    std::vector<int> alone(3 * total);
    for (int type = 0; type < 3; type++) robot_plan_laps(alone.data() + type * total, type);
    for (int k = 0; k < 3 * total; k++) robot_plans[k] = -1;
    robot_plan_all();
    EXPECT_EQ(std::vector<int>(robot_plans, robot_plans + 3 * total), alone);
    EXPECT_NE(alone[first], 0);
}
