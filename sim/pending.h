// Simulation calls of the main loop and the shutdown that are not built yet;
// each has the least body in sim/pending.cpp. Whoever builds one moves its
// declaration to its own header and deletes the stub.
#pragma once

#include "engine/shared_state.h"
#include "sim/rider.h"
#include "sim/rider_draw.h"
#include "sim/rider_limbs.h"

struct EngineSound;
extern EngineSound *engine_sounds[rider_slot_count];
void engine_sound_synthesize(Rider *rider, EngineSound *sound, float gain);
void engine_sound_free(EngineSound *sound);
// Sets the exhaust-pipe comb filter of a sound's set-up: two lengths, gain,
// first and last tap.
void engine_sound_set_pipe(EngineSound *sound, float length, float spread, float gain, int first_tap, int last_tap);
void engine_sound_tables_free();
void engine_sound_load(EngineSound *record, Rider *rider, const char *skin_name);

