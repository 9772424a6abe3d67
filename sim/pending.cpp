// Least bodies for simulation functions whose real form comes later.
#include "sim/rider.h"

// Engine sound and terrain contact, for the main loop and the shutdown.
#include "sim/pending.h"

EngineSound *engine_sounds[rider_slot_count];
void engine_sound_synthesize(Rider *, EngineSound *, float) {}
void engine_sound_free(EngineSound *) {}
void engine_sound_tables_free() {}

// Nobody comes off the bike until crashes are built: no throw-off test, no
// crashed phase, no low-speed help, no free feet.
void rider_detect_ejection(Rider *) {}
void rider_crashed_step(Rider *) {}
void rider_low_speed_assist(Rider *) {}
void rider_limbs_simulate(Rider *) {}
void rider_throw_off(Rider *) {}
