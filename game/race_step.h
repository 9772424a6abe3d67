// One fixed tick of the race: outside-driven riders placed, contacts made,
// the physics world stepped, every rider's controller, physics and timing
// run, the starting gate animated, the tick counted, the demo fed.
#pragma once

#include <cstddef>
#include <cstdint>

const int32_t false_start_penalty_ticks = 15 * 128;
// Gate pieces stand at tilt 1 and lie flat at 0; raised is this many radians.
const float starting_gate_raised_radians = 0.5890486f;

void race_step();
// The robots' controller that the race step runs for every robot; the
// benchmark times it through this.
extern void (*race_robot_update)(struct Rider *rider);

// Offline, every rider not driven from outside gets its contacts with the
// terrain and the statues, in slot order; list receives them (room for
// every slot) and the count is returned.
size_t race_collide_world_offline(struct Rider **list);

// Sorts the listed riders by speed and gives every pair within reach of each
// other its rider-against-rider contacts, as offline races make them.
void race_collide_riders_offline(struct Rider **list, size_t n);

// The starting gate's part of the tick: drops every piece after the gate
// drop, for ten seconds.
void race_step_starting_gate();
// Online: holds a rider that left the gate early, or starts its penalty.
void race_false_start_check(struct Rider *rider);
// Whether the local rider's bike is held on its brakes this tick: offline,
// waiting behind the gate before the drop, its player on neither the
// throttle nor a brake.
bool race_gate_holds(const struct Rider *rider);
