// A test rider controller that stands in for a player: it rides round the
// course along the robots' own lines (the timing gates in order, with the
// ridden samples between them), at about a chosen speed and no faster than
// the robots rode each stretch, and stands a fallen or stuck bike back up.
// On a track without lines it rides straight for each gate.
#pragma once

#include <string>

#include "engine/shared_state.h"
#include "sim/rider.h"

// Ticks each slot's bike has lain on its side or stood stuck (a fallen tick
// counts twice); at test_pick_up_ticks (256 unless set: a second on its
// side, two stuck) the controller stands it up.
extern int test_fallen_ticks[rider_slot_count];
extern int test_pick_up_ticks;

// Forgets every slot's fallen and stuck time and its route (at the start of
// a race, or after the test moved riders or their gates).
void test_controller_reset();

// Stands the bike up, facing along its way to the next gate, once it has
// lain on its side or stood stuck long enough, or sets it down before its
// gate when it went past it without crossing it or made no way for a long
// time; the race's progress is kept.
void test_pick_up(Rider *r);

// Picks the bike up when needed, then sets the controls to ride at about
// speed ft/s along the course to the next gate (brakes on until the gate
// drops).
void test_controller(Rider *r, float speed);

// Whether the bike is up and moving: its frame upright enough to ride and
// its speed over the ground above walking pace.
bool test_rider_riding(const Rider *r);

// Where a rider stands and what it waits for, for a failing test's message:
// its position, gates passed, the gate it needs next and how far off that
// is, and how often the controller had to set it down.
std::string test_rider_whereabouts(const Rider *r);
