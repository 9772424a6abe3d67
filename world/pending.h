// World calls of the start-up, the main loop and the shutdown that are not
// built yet; each has the least body in world/pending.cpp. Whoever builds one
// moves its declaration to its own header and deletes the stub.
#pragma once

#include <ode/ode.h>

#include "engine/core.h"
#include "world/roost.h"
#include "world/terrain.h"

#include "world/timing_gates.h"
#include "world/track.h"
#include "world/track_objects.h"

// One rider's contacts with the terrain and the statues for this tick.
struct Rider;
void statue_collide_rider(Rider *rider);
// Faster rider first, for heap_sort over Rider pointers.
int rider_compare_speed(const void *a, const void *b);

// Moves the start board, changes the laps board and waves the flaggers.
void track_objects_animate();
