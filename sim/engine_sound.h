// Engine sound: every rider slot's engine note, made by a small granular
// synthesiser. Each engine cycle starts four grain voices, one segment each of
// the four recordings of a sound table nearest to the engine's speed and load,
// blended bilinearly; the sum runs through a 16-tap feedback comb filter (the
// exhaust pipe) and is written into a looping 8-bit sound a little ahead of
// its play position, once per drawn frame. Pitch (Doppler), volume (distance)
// and pan (side of the camera) are set on the sound every frame.
//
// A bike sounds as its class's built-in set-up says, changed by an optional
// ".braap" text file found beside its skin, which may name a "SOUNDTABLE"
// file of recorded grains (raw signed 16-bit little-endian mono).
#pragma once

#include <cstdint>

#include "engine/shared_state.h"

struct Rider;
struct Sound;
struct Stream;

const int engine_sound_rate = 44100;        // synthesis rate, samples per second
const int engine_sound_ring_size = 32768;   // samples of the ring and bytes of the sound
const float speed_of_sound_fps = 1140.63f;  // feet per second
const int engine_sound_tap_count = 16;
const int engine_sound_list_max = 100;  // bias and scale entries
const int engine_sound_lead = 4410;     // samples written ahead of the play position
const int engine_sound_write_max = 8820;
// The longest raw recording a cell may use, in samples: read positions carry
// ten fraction bits in an int.
const int engine_sound_raw_max = 1 << 20;
const int sound_table_side_max = 64;  // rows or columns

struct SoundCell {
    const float *samples;  // -1..1, shared with the raw-sample cache
    int sample_count;
    int period;  // segments the recording is cut into, one per engine cycle; at least 1
    int *remap;  // or none
    int remap_count;
    float rpm_key;
    float load_key;
    float mean;  // of the samples: the voices play the cell without it
};

struct SoundTable {
    SoundTable *next;  // in sound_table_cache
    const char *name;
    SoundCell *cells;  // row by row
    int row_count;
    int column_count;
};

struct GrainVoice {
    const float *samples;  // a cell's, shared
    float gain;
    int read_position;  // sample index x 1024
    int step;           // per output sample, same units
    int sample_count;   // of samples: reads hold the last one
    float mean;         // the cell's, taken off what the voice adds
};

struct EngineSoundSetup {
    const SoundTable *table;
    float cycles_per_revolution;
    float torque_low;  // engine torque (lbf ft) of load 0
    float torque_high;  // and of load 1
    float min_rpm;
    int tap_delay[engine_sound_tap_count];  // samples
    float tap_gain[engine_sound_tap_count];
    float bias[engine_sound_list_max];
    float scale[engine_sound_list_max];
    int bias_count;
    int scale_count;
};

struct EngineSound {
    Sound *sound;  // none without an audio device
    EngineSoundSetup setup;
    float output_ring[engine_sound_ring_size];
    float cycle_rate;   // engine cycles per second of the cycle playing
    float gain_factor;  // 0 silences a replayed rider whose frames ran out
    int write_position;
    int cycle_phase;  // 2^-24 of a cycle
    uint32_t cycle_count;
    GrainVoice voices[4];
};

extern EngineSound engine_sounds[rider_slot_count];
// Tables read from files, newest first; freed by engine_sound_tables_free.
extern SoundTable *sound_table_cache;

// Fills taps first..last of the exhaust-pipe comb filter from the pipe's
// length and spread (feet) and the gain shared among the taps.
void engine_sound_set_pipe(EngineSoundSetup *setup, float length, float spread, float gain, int first_tap,
                           int last_tap);
// Sets the record up for a rider: its class's set-up, changed by a ".braap"
// file beside the skin (or the rider's own bike skin when none is given) or
// by the class's default file, and a fresh looping sound when audio is open.
// The caller frees the record's previous sound first.
void engine_sound_load(EngineSound *record, Rider *rider, const char *skin_name);
// The same for a bike class and a skin name (either may be none).
void engine_sound_load_class(EngineSound *record, const char *model_class, const char *skin_name);
// Once per drawn frame for a record with a sound.
void engine_sound_synthesize(Rider *rider, EngineSound *record, float gain);
// Frees the record's sound (none is fine) and leaves it without one.
void engine_sound_free(EngineSound *record);
// Frees every table read from a file (shutdown).
void engine_sound_tables_free();

// The frame's work for an engine at rpm and torque whose bike is at position
// with velocity, heard from the camera of the view just drawn.
void engine_sound_update(EngineSound *record, float rpm, float torque, const float position[3],
                         const float velocity[3], float gain);
// The parts of the synthesis, for the frame call above, tests and benchmarks.
// Synthesises up to the lead ahead of play position p into the ring and
// answers the samples made (written to the sound when there is one).
int engine_sound_render(EngineSound *record, int play_position, float rpm, float torque);
// The Doppler factor, volume (0..32767) and pan (-32767..32767) for a bike at
// position with velocity, heard from the camera moving at listener velocity.
void engine_sound_place(const float camera[3], const float camera_right[3], const float listener[3],
                        const float position[3], const float velocity[3], float gain, float *doppler, int *volume,
                        int *pan);
// The built-in set-up of a class ("50", "125", anything else a four-stroke).
const EngineSoundSetup *engine_sound_class_setup(const char *model_class);
// Reads a ".braap" file into the set-up.
void engine_sound_setup_read(EngineSoundSetup *setup, Stream *stream, const char *file_name);
// A table by name, from the cache or read from its file; none on failure
// (with its message posted).
const SoundTable *sound_table_get(const char *name);
