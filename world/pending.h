// World calls of the start-up, the main loop and the shutdown that are not
// built yet; each has the least body in world/pending.cpp. Whoever builds one
// moves its declaration to its own header and deletes the stub.
#pragma once

#include <ode/ode.h>

#include "engine/core.h"
#include "world/terrain.h"

#include "world/timing_gates.h"
#include "world/track.h"
#include "world/track_objects.h"

void roost_update();
void roost_reset();  // every particle back to the free list, billboards hidden


// Throws one roost particle; 0 when none was free.
int roost_spawn(const float position[3], const float velocity[3], float amount, const RoostType *type);
