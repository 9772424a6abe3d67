// What the judging pass does with one piece after a robot race, from what
// the race's crediting counted for it. Kept apart from the pass so that the
// rule can be checked without racing.
#pragma once

struct JudgedPiece {
    int section;      // lines database section; 0 is the start, not judged
    int passes;       // credited in the race
    int failures;     // charged in the race
    int rerides;      // how often its stretch was ridden again; -1: no ride known
    int good_others;  // pieces of its section that did not fail in the race
    int falls;        // riders thrown off in its section in the race
};

enum JudgeVerdict { judge_keep, judge_ride_again, judge_drop };

// A piece robots fail on: charged at least twice, and on a quarter of its
// trials or more (a pack pushes a robot off its line now and then).
const int judge_failures_least = 2;
const double judge_failure_share = 0.25;
// Where a section keeps this many good pieces a failing one is dropped at
// once; otherwise its stretch is ridden again, at most this often.
const int judge_good_pieces_kept = 3;
const int judge_rerides_most = 2;

inline bool judge_failing(const JudgedPiece &p) {
    return p.failures >= judge_failures_least && p.failures >= judge_failure_share * (p.passes + p.failures);
}

inline JudgeVerdict judge_verdict(const JudgedPiece &p) {
    if (p.section <= 0 || !judge_failing(p)) return judge_keep;
    if (p.good_others >= judge_good_pieces_kept) return judge_drop;
    // Charged only for leaving its line or its pace where nobody fell: a
    // slower ride would not mend that (robots that run wide of a slow line
    // are charged for their pace all the more).
    if (p.falls == 0) return judge_keep;
    if (p.rerides >= 0 && p.rerides < judge_rerides_most) return judge_ride_again;
    // A section never loses its last pieces: a robot needs a line there.
    return p.good_others >= 1 ? judge_drop : judge_keep;
}
