#include <gtest/gtest.h>

#include "tools/linesgen/judge_verdict.h"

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
