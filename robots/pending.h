// Robot calls that are not built yet; each has the least body in
// robots/pending.cpp. Whoever builds one moves its declaration to its own
// header and deletes the stub.
#pragma once

struct Rider;
void robot_update(Rider *rider);  // sets a robot's controls for the tick
void robot_finish_rollout(Rider *rider);
// The robot's position along its route (an index into robot_route).
int robot_route_progress(const Rider *rider);
