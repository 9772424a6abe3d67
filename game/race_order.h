// The running order: every rider of the race ranked by the gates passed. It
// also fixes the halfway and final laps of a timed race, decides when the race
// is over and then, once, applies the cut-track penalties and builds the final
// order and the results.
#pragma once

#include <cstdint>

#include "game/race_state.h"

// Entries of race_final_order once the race is over.
extern int32_t race_final_order_count;

// heap_sort order of RaceOrderEntry: more gates first, then the earlier
// last-gate tick, then the lower slot.
int race_order_compare(const void *a, const void *b);
void race_update_order();
// The field's usual time in ticks between two gate indexes (from may be -1,
// the race's tick 0); 7680 when nobody gives one.
int32_t race_field_average_split(int32_t from, int32_t to);
// The cut-track penalty of one final-order entry: lowers its gates passed by
// whole laps while the penalty exceeds its best lap, adds the rest to its tick.
void race_apply_penalty(RaceOrderEntry *entry);
// The best lap of a rider for the results (0 with one lap or fewer; lap 1,
// which holds the start, never counts).
int race_best_lap(const Rider *rider);
