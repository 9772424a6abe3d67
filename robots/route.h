// A robot's route: line pieces of the lines database appended section by
// section, the start at the gate, and recovery when it stops progressing.
#pragma once

#include "sim/rider.h"

// Every tick for every robot, before the rider step.
void robot_update(Rider *rider);
// The launch after the gate drop, t seconds in: returns the clutch engagement.
float robot_launch_controls(Rider *rider, float t);
// After the finish: the rest of the route slows to a quarter of its speed.
void robot_finish_rollout(Rider *rider);
