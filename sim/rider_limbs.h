// The rider's free feet while crashed, and the decay of the dab blend.
#pragma once

#include "sim/rider.h"

// Every simulated tick: dab_blend decays; while crashed both foot points fall,
// stop 0.25 ft above the ground, stay within thigh + shin of their hips and
// above a plane 1 ft below the left hip.
void rider_limbs_simulate(Rider *rider);
// Keeps a foot within reach of the anchor: on the sphere, with its velocity
// along the reach taken from the body's at the anchor.
void limb_constrain_reach(dBodyID body, const float anchor[3], float reach, float foot[3], float velocity[3]);
// Keeps a foot on the normal's side of the plane, with its velocity along the
// normal taken from the body's there.
void limb_constrain_bend(dBodyID body, const float point[3], const float normal[3], float foot[3], float velocity[3]);
