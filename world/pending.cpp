// Least bodies for the calls declared in world/pending.h.
#include "world/pending.h"

void roost_update() {}
void roost_reset() {}

// No particles fly until the roost particles are built.
int roost_spawn(const float *, const float *, float, const RoostType *) { return 0; }

