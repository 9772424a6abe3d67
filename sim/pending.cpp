// Least bodies for simulation functions whose real form comes later.
#include "sim/rider.h"

// No timing sections until the track's gates exist.
int course_count_sections(int) { return 0; }

// Engine sound and terrain contact, for the main loop and the shutdown.
#include "sim/pending.h"

EngineSound *engine_sounds[rider_slot_count];
void engine_sound_synthesize(Rider *, EngineSound *, float) {}
void engine_sound_free(EngineSound *) {}
void engine_sound_tables_free() {}
int rider_collide_terrain(Rider *) { return 0; }
