// Robot calls of the shutdown that are not built yet; each has the least body
// in robots/pending.cpp. Whoever builds one moves its declaration to its own
// header and deletes the stub.
#pragma once

extern int lines_loaded_skill;  // -1 when no lines file is loaded
int lines_file_save(const char *file_name);
void lines_database_clear();  // frees and resets every line piece

// The race reset and the race step.
struct Rider;
// Reads the lines file of that name in the track folder into the database.
void lines_load(const char *file_name);
void lines_prune_section(int section);  // a first-lap section, at load
void lines_picks_reset();               // every piece may be picked at once
void robot_plan_all();
void robot_update(Rider *rider);  // sets a robot's controls for the tick
// The timing update's steps (see sim/timing.h).
void lines_record_sample(Rider *rider);
void lines_stall_check(Rider *rider);
void lines_gate_crossed(Rider *rider, int gate_index, int offset, int stored);
void robot_finish_rollout(Rider *rider);

// The built-in robots a race may field (null texts: the model's defaults).
struct RobotRosterEntry {
    const char *number;
    const char *personality;
    const char *model;
    const char *gear_texture, *helmet_texture, *bike_texture, *wheel_texture;
};
const int robot_roster_count = 80;
extern const RobotRosterEntry robot_roster[robot_roster_count];
