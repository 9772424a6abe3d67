// Small numeric helpers shared by the simulation's files, kept once so that
// they cannot drift apart.
#pragma once

#include <cmath>

// v held inside lo..hi. A NaN reads as 0 first (and is then held inside the
// range), so a bad value never reaches the physics and never slams a control
// or a force to one end of its range.
inline float sim_clamp(float v, float lo, float hi) {
    if (std::isnan(v)) v = 0;
    return v < lo ? lo : v > hi ? hi : v;
}
