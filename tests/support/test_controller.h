// A test rider controller that stands in for the robots: it rides towards
// the gate a rider must pass next at about a chosen speed, and stands a
// fallen or stuck bike back up where it is (nobody picks a bike up until
// crashes are built).
#pragma once

#include "engine/shared_state.h"
#include "sim/rider.h"

// Ticks each slot's bike has lain on its side or stood stuck (a fallen tick
// counts twice); at test_pick_up_ticks (256 unless set: a second on its
// side, two stuck) the controller stands it up.
extern int test_fallen_ticks[rider_slot_count];
extern int test_pick_up_ticks;

// Forgets every slot's fallen and stuck time (at the start of a race).
void test_controller_reset();

// Stands the bike up, facing its next gate, once it has lain on its side or
// stood stuck long enough; the race's progress is kept.
void test_pick_up(Rider *r);

// Picks the bike up when needed, then sets the controls to ride at about
// speed ft/s towards the next gate (brakes on until the gate drops).
void test_controller(Rider *r, float speed);

// Whether the bike is up and moving: its frame upright enough to ride and
// its speed over the ground above walking pace.
bool test_rider_riding(const Rider *r);
