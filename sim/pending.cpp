// Least bodies for simulation functions whose real form comes later.
#include "sim/rider.h"

// Engine sound and terrain contact, for the main loop and the shutdown.
#include "sim/pending.h"

EngineSound *engine_sounds[rider_slot_count];
void engine_sound_synthesize(Rider *, EngineSound *, float) {}
void engine_sound_free(EngineSound *) {}
void engine_sound_set_pipe(EngineSound *, float, float, float, int, int) {}
void engine_sound_tables_free() {}
void engine_sound_load(EngineSound *, Rider *, const char *) {}

