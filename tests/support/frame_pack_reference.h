// The packed frame of a rider worked out the plain way, from the format's
// own definition, for tests and benchmarks that hold the game's packing to
// it byte for byte: every body read through the physics library's getters,
// every hinge angle through the single-precision arctangent of its half
// turn, every field clamped, floored and written on its own.
#pragma once

struct Rider;
struct PackedRiderFrame;

void reference_pack_frame(const Rider *rider, PackedRiderFrame *out);
