// Least bodies for the calls declared in robots/pending.h.
#include "robots/pending.h"

#include "sim/rider.h"

// Robots stand still until they drive.
void robot_update(Rider *) {}
void robot_finish_rollout(Rider *) {}
int robot_route_progress(const Rider *rider) { return rider->robot_route_pos; }
