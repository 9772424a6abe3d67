// One rider's visible state at one tick, quantised into a few bytes: demos
// store one per recorded rider per tick, the network client sends and
// receives them, and frame-driven riders are placed from them. Each rider
// slot keeps a ring of the last 128 frames received or recorded for it.
//
// The bytes are the file and wire format: every multi-byte field is unsigned
// little-endian, and an n-bit field holding q stands for q / (2^n - 1) of its
// range.
#pragma once

#include <cstdint>

#include "engine/shared_state.h"

struct Rider;

const int packed_frame_bytes = 39;     // the present form
const int packed_frame_v4_bytes = 26;  // older demos: no torso orientation

// Byte offsets of the present form.
const int frame_at_x = 0, frame_at_y = 3, frame_at_z = 6;  // 24 bits each
const int frame_at_quat = 9;                                // 4 x 16 bits, w x y z
const int frame_at_steer = 17, frame_at_swingarm = 18, frame_at_fork = 19;
const int frame_at_torso_offset = 20;  // 3 x 16 bits over -16..16 ft
const int frame_at_torso_quat = 26;
const int frame_at_front_axle = 34, frame_at_rear_axle = 35;
const int frame_at_driving = 36;  // gear, dab and throttle, or the crash state
const int frame_at_rpm = 37;      // 16 bits over 0..32768 rpm
// The older form's own place along the model's old travel line; its wheels,
// driving state and rpm follow at 21.
const int frame_v4_at_travel = 20;

struct PackedRiderFrame {
    uint8_t bytes[packed_frame_bytes];  // an older frame uses the first 26
};

const int frame_ring_size = 128;

struct RiderFrameRing {
    PackedRiderFrame frames[frame_ring_size];
    int32_t ticks[frame_ring_size];  // -1: empty
    int32_t newest;                  // index of the newest entry
};

extern RiderFrameRing rider_frame_rings[rider_slot_count];
// Set when the processor works out all seven bodies' turns of an unpacked
// frame at once (eight-lane vectors), else one body at a time: the bits are
// the same either way.
extern bool rider_frame_wide_turns;
// Set when a frame's hinges, positions and orientations are packed in
// four-lane vectors, else one value at a time: the bytes are the same.
extern bool rider_frame_wide_pack;

// 26 for version 4, 39 for version 5, 0 for any other.
int packed_frame_size(int version);

// The rider's present state as a version-5 frame. Values outside a field's
// range are stored at its edge. Needs the loaded track for the position range.
void rider_pack_frame(const Rider *rider, PackedRiderFrame *out);
// Places the rider's seven bodies and sets its driving state from a version-4
// or version-5 frame; ticks > 0 is the number of ticks since the rider's
// previous frame, from which the bodies' velocities are set.
void rider_unpack_frame(Rider *rider, const PackedRiderFrame *frame, int version, int ticks);
// A version-5 frame's two orientations, the bike's and the torso's, as the
// unit quaternions its bodies are placed with: they hang on the frame's bytes
// alone, so a whole datagram's riders are decoded in one pass, several
// frames at once, before any is placed. Given the rider a frame will place
// (riders, or a null one, for each frame), the pass also works out the pose
// every body of it is placed in, where the processor does several frames at
// once: what hangs on the bytes and the rider's model alone.
const int frame_posed_bodies = 7;  // a rider's bodies, in its body order
struct RiderFrameTurns {
    double frame[4], torso[4];
    // Set when the poses below were worked out: each body's position, its
    // quaternion and rotation matrix as the body holds them once placed.
    bool posed;
    double pos[frame_posed_bodies][3];
    double quat[frame_posed_bodies][4];
    double rot[frame_posed_bodies][12];
};
void rider_frames_decode_turns(const PackedRiderFrame *const frames[], int count, RiderFrameTurns out[],
                               const Rider *const riders[] = nullptr);
// rider_unpack_frame of a version-5 frame with its turns decoded already
// (for this rider, when posed).
void rider_unpack_frame_decoded(Rider *rider, const PackedRiderFrame *frame, const RiderFrameTurns *turns, int ticks);
// The version-5 frame between a (t = 0) and b (t = 1).
void packed_frame_lerp(PackedRiderFrame *out, const PackedRiderFrame *a, const PackedRiderFrame *b, float t);

// Empties a slot's ring: newest index 0, every stamp -1.
void rider_frame_ring_clear(int slot);
void rider_frame_rings_clear();
// Appends a frame stamped with its tick to the slot's ring, unless the
// newest entry already holds that tick. 1 when stored.
int rider_frame_ring_store(int slot, const PackedRiderFrame *frame, int32_t tick);
// The slot's state at a tick from its ring: the frames around it blended,
// the nearest frame at the ring's ends, the newest frame of a rider that has
// been silent since, and the live rider (or zeros) when the ring is empty.
void rider_frame_at_tick(int slot, PackedRiderFrame *out, int32_t tick);
