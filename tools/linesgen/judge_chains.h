// Whether the robots can still plan their laps on the lines, and taking a
// piece out only where they can. Kept apart from the judging pass so that
// the rule can be checked on a lines file without racing.
#pragma once

#include <cstdlib>

#include "robots/lines.h"
#include "robots/plan.h"
#include "world/timing_gates.h"

// Whether every robot plan finds a chain of pieces round the laps.
inline bool judge_plans_whole() {
    robot_plan_all();
    int total = sections_first_lap + sections_per_lap;
    if (!robot_plans || total <= 0) return false;
    for (int i = 0; i < 3 * total; i++)
        if (robot_plans[i] == 0) return false;
    return true;
}

// Takes a piece out of its section unless the robots' plans then lose their
// chain round the laps; false, with the piece back as it was, if they would.
inline bool judge_take_out_keeping_chains(LinePiece *piece) {
    LinePiece held = *piece;
    piece->samples = nullptr;
    line_piece_clear(piece);
    if (judge_plans_whole()) {
        std::free(held.samples);
        return true;
    }
    *piece = held;
    return false;
}
