// Least bodies for simulation functions whose real form comes later.
#include "sim/rider.h"

// Parts stay undrawn and without shapes until meshes, skins and shapes load.
void rider_load_parts(Rider *, const char *, const char *, const char *, const char *) {}
void rider_free_parts(Rider *) {}
const char *rider_get_gear_skin_name(const Rider *) { return nullptr; }
const char *rider_get_helmet_skin_name(const Rider *) { return nullptr; }
const char *rider_get_bike_skin_name(const Rider *) { return nullptr; }
const char *rider_get_wheel_skin_name(const Rider *) { return nullptr; }
// No timing sections until the track's gates exist.
int course_count_sections(int) { return 0; }

// Engine sound and terrain contact, for the main loop and the shutdown.
#include "sim/pending.h"

EngineSound *engine_sounds[rider_slot_count];
void engine_sound_synthesize(Rider *, EngineSound *, float) {}
void engine_sound_free(EngineSound *) {}
void engine_sound_tables_free() {}
int rider_collide_terrain(Rider *) { return 0; }
