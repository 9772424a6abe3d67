// Least bodies for simulation functions whose real form comes later.
#include "sim/rider.h"

// Engine sound and terrain contact, for the main loop and the shutdown.
#include "sim/pending.h"

EngineSound *engine_sounds[rider_slot_count];
void engine_sound_synthesize(Rider *, EngineSound *, float) {}
void engine_sound_free(EngineSound *) {}
void engine_sound_tables_free() {}
void engine_sound_load(EngineSound *, Rider *, const char *) {}

// The world's contact pass for one rider: until the track's statues collide,
// only the terrain is touched. It sits here, beside the terrain pass it calls.
#include "sim/contact.h"
#include "world/pending.h"
void statue_collide_rider(Rider *rider) { rider_collide_terrain(rider); }
// No frames are received or stored yet.
const PackedRiderFrame *rider_frame_at_tick(int, int32_t) { return nullptr; }
void rider_unpack_frame(Rider *, const PackedRiderFrame *, int, int) {}

// Nobody comes off the bike until crashes are built: no throw-off test, no
// crashed phase, no low-speed help, no free feet.
void rider_detect_ejection(Rider *) {}
void rider_crashed_step(Rider *) {}
void rider_low_speed_assist(Rider *) {}
void rider_throw_off(Rider *) {}

