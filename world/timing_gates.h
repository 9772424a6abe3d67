// Timing gates and lap lists: where the riders start and how a lap runs.
// A track's "timing_gates" file holds up to 40 starting-gate slots, up to 256
// checkpoints, and the gate numbers of the first lap and of every later lap.
#pragma once

#include <cstdint>

// One checkpoint: a rider passes it within radius (horizontally) of the
// centre, on the side the direction points to.
struct TimingGate {
    float x, y, z;
    float dx, dy, dz;  // the direction riders pass it in
    float radius;      // feet, horizontal
    int warning;       // a rider in trouble must pass it next (set every frame)
};

const int starting_gate_slot_max = 40;
const int timing_gate_max = 256;
const int lap_list_max = 256;

extern TimingGate *timing_gate_table;  // timing_gate_count long; null without gates
extern int timing_gate_count;
// First-lap entries, then the normal-lap entries. An entry g names gate g and
// starts a timing section there; 100000 + g names gate g, which must be passed
// in its turn but starts no section.
extern int *lap_gate_list;
extern int first_lap_gate_count;
extern int lap_gate_count;
extern int sections_first_lap;
extern int sections_per_lap;
extern float starting_gate_slots[starting_gate_slot_max][3];
extern float starting_gate_angles[starting_gate_slot_max];  // -pi..pi
extern int starting_gate_statues[starting_gate_slot_max];   // index in statue_list
extern int starting_gate_count;
// Three plans of (sections_first_lap + sections_per_lap) ints, one per robot skill.
extern int *robot_plans;

// The robots' racing-lines database is sized from the lap lists. The robots
// set these; the loader calls the first with the section count after it has
// published the lists, and unload calls the second.
extern void (*lines_database_create_hook)(int sections);
extern void (*lines_database_free_hook)();

// Fills the globals from a data name; a missing or unreadable file leaves the
// track without gates.
void timing_gates_load(const char *name);
// Writes "@" + track_dir + "/timing_gates"; 0 after "Can't open 'timing_gates'".
int timing_gates_save();
// Frees the gate table, the lap list, the plans and the lines database.
void timing_gates_free();
