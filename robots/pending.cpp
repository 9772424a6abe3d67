// Least bodies for the calls declared in robots/pending.h.
#include "robots/pending.h"

int lines_loaded_skill = -1;
int lines_file_save(const char *) { return 0; }
void lines_database_clear() {}

// Robots learn and plan nothing yet, and stand still.
void lines_load(const char *) {}
void lines_prune_section(int) {}
void lines_picks_reset() {}
void robot_plan_all() {}
void robot_update(Rider *) {}
void lines_record_sample(Rider *) {}
void lines_stall_check(Rider *) {}
void lines_gate_crossed(Rider *, int, int, int) {}
void robot_finish_rollout(Rider *) {}
// No identities yet: robots ride the fallback bike without a number.
const RobotRosterEntry robot_roster[robot_roster_count] = {};
