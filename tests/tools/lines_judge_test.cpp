#include <gtest/gtest.h>

#include <cstdio>

#include "robots/lines.h"
#include "robots/plan.h"
#include "tools/linesgen/judge_chains.h"
#include "tools/linesgen/judge_verdict.h"
#include "world/timing_gates.h"
#include "world/track.h"
#include "world/world_fixture.h"

// What the lines tool does with a piece after a robot race: the start is
// never judged, a failing piece where riders fell is ridden again slower a
// bounded number of times or dropped where its section keeps good pieces,
// and a section never loses its last ones.
TEST(LinesJudge, FailingPiecesAreRiddenAgainOrDroppedButNoSectionIsLeftBare) {
    struct Case {
        JudgedPiece piece;
        JudgeVerdict verdict;
        const char *why;
    } cases[] = {
        {{3, 10, 1, 0, 0, 1}, judge_keep, "one failure is a pack's push"},
        {{3, 10, 2, 0, 0, 1}, judge_keep, "two failures in twelve trials are under a quarter"},
        {{3, 6, 2, 0, 0, 1}, judge_ride_again, "two failures in eight trials"},
        {{3, 0, 12, 0, 2, 1}, judge_ride_again, "few good ones beside it: ridden again"},
        {{3, 0, 12, 1, 2, 1}, judge_ride_again, "ridden again once: once more"},
        {{3, 0, 12, 2, 2, 1}, judge_drop, "ridden again twice: dropped where others stay"},
        {{3, 0, 12, 2, 0, 1}, judge_keep, "the section's last piece stays"},
        {{3, 0, 12, -1, 0, 1}, judge_keep, "no ride known and nothing else there"},
        {{3, 0, 12, -1, 1, 1}, judge_drop, "no ride known, another piece stays"},
        {{3, 4, 4, 0, 3, 1}, judge_drop, "a section with enough good pieces drops it at once"},
        {{0, 0, 30, 0, 30, 1}, judge_keep, "start pieces are not judged"},
        {{12, 1, 3, 0, 0, 1}, judge_ride_again, "the laps' sections are judged like the first lap's"},
        {{5, 0, 15, 0, 2, 0}, judge_keep, "charged for pace or line where nobody fell: kept"},
        {{5, 0, 15, 0, 3, 0}, judge_drop, "...unless its section keeps enough good ones"},
    };
    for (const Case &c : cases) EXPECT_EQ(judge_verdict(c.piece), c.verdict) << c.why;
}

// The judging pass takes a failing piece out only while the robots can
// still plan their laps: on the start track's generated lines, pieces of the
// laps' sections go one after another until what is left carries every
// plan's chain; the piece refused is back as it was, and clearing it
// outright would have left the robots without a planned lap.
TEST(LinesJudge, APieceGoesOnlyWhileTheRobotsStillPlanTheirLaps) {
    world_fixture::fresh_folders(true);
    lines_hooks_install();
    world_fixture::GateLists lists;
    timing_gates_load("@rabbithill/timing_gates");
    ASSERT_TRUE(lines_database);
    std::snprintf(track_dir, track_dir_size, "%s", "rabbithill");
    lines_load(lines_file_names[2]);
    ASSERT_TRUE(judge_plans_whole());
    int taken = 0, refused = 0;
    LinePiece *last_refused = nullptr;
    for (int d = sections_first_lap; d < lines_database_sections; d++) {
        LinePiece *section = lines_section(d);
        for (int j = 0; j < line_pieces_per_section; j++) {
            LinePiece &p = section[j];
            if (p.sample_count < 1) continue;
            int32_t id = p.piece_id, count = p.sample_count;
            float x = p.samples[0].x;
            if (judge_take_out_keeping_chains(&p)) {
                taken++;
                EXPECT_EQ(p.sample_count, 0);
                EXPECT_EQ(lines_find_piece(d, id), nullptr);
            } else {
                refused++;
                last_refused = &p;
                ASSERT_EQ(lines_find_piece(d, id), &p) << "section " << d;
                EXPECT_EQ(p.sample_count, count);
                EXPECT_EQ(p.samples[0].x, x);
            }
            ASSERT_TRUE(judge_plans_whole()) << "section " << d << " piece " << j;
        }
    }
    EXPECT_GT(taken, 0);
    ASSERT_GT(refused, 0);
    for (int d = sections_first_lap; d < lines_database_sections; d++) {
        int used = 0;
        for (int j = 0; j < line_pieces_per_section; j++) used += lines_section(d)[j].sample_count >= 1;
        EXPECT_GE(used, 1) << "section " << d;
    }
    line_piece_clear(last_refused);
    EXPECT_FALSE(judge_plans_whole()) << "the refused piece carried a chain";
    lines_database_clear();
    track_dir[0] = 0;
    timing_gates_free();
}
