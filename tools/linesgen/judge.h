// The judging pass of the lines tool: robots race on the freshly ridden
// lines, the database's own crediting counts each piece's passes and
// failures, and the pieces robots fail on are ridden again slower, or
// dropped where their section keeps enough others.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/linesgen/linesgen.h"

// Notes that the pieces which came into the database since the piece
// counter stood at counter_before were laid by ride number `ride`. Call it
// after the ride, before the next race reset.
void judge_note_ride(int ride, int32_t counter_before);

// Credits every piece not credited yet as tested five times at its own
// times, so that the robots' plans take it from the first race on; pieces
// of the first section get the wait before the gate drop added, which the
// rides leave out.
void judge_credit_new_pieces(int32_t start_wait_ticks);

struct JudgeSummary {
    int rounds;          // races run
    int reridden, dropped;
    int failing_left;    // pieces still failing in the last race
    std::string log;     // a line a round, for the build's output
};

// Up to `rounds` rounds of a robot race over three laps, each at its own
// seed, then a fresh ride of every failing piece's ride at a slower pace
// through that section (or its drop). Leaves the judged lines in the
// database, credited as new; learning must be on.
JudgeSummary judge_lines(int skill, std::vector<LinesRide> *rides, int rounds, int32_t start_wait_ticks);
