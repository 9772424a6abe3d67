// Lap planning: line pieces of consecutive sections chained into whole laps
// by a least-cost search over the sections.
#pragma once

#include <cstdint>

#include "robots/lines.h"

// Chain costs at or above this mean no chain.
const int32_t plan_no_chain = 100000000;

// One block of back-pointer tables, 45 x 45 bytes per section step.
struct PlanBackPointers {
    uint8_t (*tables)[line_pieces_per_section][line_pieces_per_section];
    int steps;
};

// Which piece of a running section may follow which of the section before,
// worked out ahead for sections 0 .. sections - 1 (255 where they join).
struct PlanJoins {
    uint8_t (*tables)[line_pieces_per_section][line_pieces_per_section];
    int sections;
};

void lines_circle_centre_xz(float centre[3], const LineSample &p1, const LineSample &p2, const LineSample &p3);
// Whether piece j may follow piece i of the section before it.
bool line_pieces_join(const LinePiece &i, const LinePiece &j);
int32_t line_piece_cost(const LinePiece *piece, int plan_type);
// The search from running section first over n sections; chain_costs[j][i]
// ends up as the least cost of a chain that begins with piece j of the first
// section and leads into piece i of the section after the last.
void robot_plan_chain_costs(PlanBackPointers *back, int32_t chain_costs[line_pieces_per_section][line_pieces_per_section],
                            int first, int n, int plan_type, const PlanJoins *joins = nullptr);
// Plans the first lap and the repeated lap of one type into plan.
void robot_plan_laps(int *plan, int plan_type, const PlanJoins *joins = nullptr);
void robot_plan_all();
