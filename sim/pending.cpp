// Least bodies for simulation functions whose real form comes later.
#include "sim/rider.h"

#include "sim/pending.h"

// No frames are received or stored yet.
const PackedRiderFrame *rider_frame_at_tick(int, int32_t) { return nullptr; }
void rider_unpack_frame(Rider *, const PackedRiderFrame *, int, int) {}

