// The race reset: ends whatever ran before and starts a new race, free ride,
// time trial, demo playback or network race on the game thread.
#pragma once

#include <cstdint>

#include "game/race_state.h"

struct Rider;

extern int32_t time_trial_best_ticks;  // 0 while no best lap is known
extern int32_t time_trial_last_ticks;
// The local rider's place behind the gate, and the ticks it is still held
// for a false start.
extern float false_start_origin[3];
extern int32_t false_start_hold_ticks;
// One per starting-gate slot: 1 raised, 0 down.
extern float starting_gate_tilts[rider_slot_count];
// The robot roster in this race's shuffled order, and how many are placed.
const int robot_identity_count = 80;
extern int robot_identity_order[robot_identity_count];
extern int robot_identity_next;

// lineup: 40 gate codes, or none for a time trial (net_lineup makes it a
// network race). A track that cannot be loaded leaves no riders.
void race_reset(const LineupCode *lineup, int playback, int record, int32_t time_limit_ticks, int laps, int skill);
// Starts the next attempt of a time trial without a full reset.
void time_trial_start_attempt();

// Points the timing update at the running order and the racing lines.
void race_hooks_install();
// Frees a slot's engine sound and rider and leaves the slot empty (driven by
// frames, which an empty slot never has).
void race_slot_free(int slot);
// Start position of gate g behind the starting gate (or in a row across the
// middle of a track without one).
void race_start_position(int g, float *x, float *z, float *angle);
// Rest pose, turned and moved to (x, z), raised in quarter feet from the
// ground vertex below until it touches nothing.
void race_place_rider(Rider *rider, float x, float z, float angle);
