// Simulation calls of the main loop and the shutdown that are not built yet;
// each has the least body in sim/pending.cpp. Whoever builds one moves its
// declaration to its own header and deletes the stub.
#pragma once

#include "engine/shared_state.h"
#include "sim/rider.h"
#include "sim/rider_draw.h"
#include "sim/rider_limbs.h"

// Packed rider frames of remote riders.
struct PackedRiderFrame;
// The frame of a slot's ring at a tick, or none.
const PackedRiderFrame *rider_frame_at_tick(int slot, int32_t tick);
void rider_unpack_frame(Rider *rider, const PackedRiderFrame *frame, int version, int ticks);

