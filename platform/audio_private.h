// Inside the audio layer: the driver table, the software mixer and the three
// drivers behind the front end of platform.h. Nothing outside platform/ and
// its tests includes this.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

// One table per driver, slots in this order.
struct AudioDriver {
    AudioDevice *(*open)(Window *window);
    AudioDevice *(*open_readback)(Window *window, int rate, int frames);
    void (*close)(AudioDevice *device);
    int (*update)(AudioDevice *device);
    const unsigned char *(*mix_block)(AudioDevice *device);
    Sound *(*sound_create)(AudioDevice *device, int count, const unsigned char *samples, int rate);
    Sound *(*sound_clone)(Sound *sound);
    void (*sound_free)(Sound *sound);
    int (*sound_play)(Sound *sound);
    int (*sound_stop)(Sound *sound);
    int (*sound_set_rate)(Sound *sound, int rate);
    int (*sound_set_volume)(Sound *sound, int volume);
    int (*sound_set_pan)(Sound *sound, int pan);
    int (*sound_set_loop)(Sound *sound, int on);
    int (*sound_get_position)(Sound *sound);
    int (*sound_write)(Sound *sound, int count, const unsigned char *bytes, int offset);
};

extern const AudioDriver waveout_driver;
extern const AudioDriver dsound_driver;  // per-sound buffers, over OpenAL
extern const AudioDriver readback_driver;
// The current table, null while no device is open.
extern const AudioDriver *audio_driver;

// Rates a device or a sound may take; anything outside is brought inside, so
// that no product of a rate and a length can leave 64-bit range and no
// fragment is empty.
const int audio_device_rate_min = 8000;
const int audio_device_rate_max = 192000;
const int audio_sound_rate_min = 100;
const int audio_sound_rate_max = 1000000;
const int audio_channels_max = 256;  // audible sub-voices

// ---------------------------------------------------------------------------
// Sample blocks: a sound's own copy of its samples, shared with its clones
// ---------------------------------------------------------------------------

struct SampleBlock {
    int references;
    int length;             // bytes
    unsigned char bytes[];  // length + 3 spare
};

SampleBlock *sample_block_new(int length);
void sample_block_release(SampleBlock *block);
// The ring copy every driver's sound_write does: bytes go in at offset
// (modulo the length), wrapping at the end; a source longer than the block
// keeps only its last length bytes. Answers the offset the copy began at and
// sets *stored to the bytes stored.
int sample_block_write(SampleBlock *block, int count, const unsigned char *bytes, int offset, int *stored);

// ---------------------------------------------------------------------------
// The software mixer
// ---------------------------------------------------------------------------

const int mix_levels = 32;
const unsigned mix_flag_loop = 0x1;
const unsigned mix_flag_playing = 0x2;
const unsigned mix_flag_stereo = 0x4;
const unsigned mix_flag_restart = 0x8;
const unsigned mix_flag_finished = 0x10;  // asked to stop, or its data ran out

struct MixerVoice;

struct MixSubVoice {
    MixerVoice *owner;
    MixSubVoice *next;
    MixSubVoice *previous;
    int position;       // byte offset into the block
    uint32_t fraction;  // 31 fraction bits
    int level;          // 0..31
    int level_used;     // the level of the last block
    int ended;          // a non-looping voice ran out of data in this sub-voice this block
};

struct MixLevelList {
    MixSubVoice *head;
    MixSubVoice *tail;
};

struct MixTarget {
    unsigned char *output;  // frames x channels bytes (x 2 for 16-bit output)
    int32_t *left;
    int32_t *right;      // stereo only
    int audible_voices;  // "sound-channels"
    int stereo;
    int rate;  // Hz
    int frames;
    int output_16bit;
    // The gain the mix is taken down by while it would pass the output's
    // range (65536 is none), and how much it may come back up each block.
    int limit_gain;
    int limit_release;
    // The voices linked into each channel's lists, by level. Kept with the
    // target, so a device closed with voices still playing leaves no list
    // pointing at them for the next one.
    MixLevelList lists[2][mix_levels];
};

struct MixerVoice {
    MixSubVoice sub[2];  // left, right
    MixTarget *target;
    int mixer_rate;
    int voice_rate;
    int volume;  // 0..0x7FFF
    int pan;     // -0x8000..0x7FFF
    unsigned flags;
    SampleBlock *block;
};

// The level tables: table[L][s] for levels 1..31 (row 0 unused, all zero).
extern int8_t mix_volume_tables[mix_levels][256];
void mix_tables_build();

void mix_target_init(MixTarget *target, int rate, int frames, int stereo, int audible_voices);
MixerVoice *mix_sound_create(MixTarget *target, int count, const unsigned char *samples, int rate);
MixerVoice *mix_sound_clone(MixerVoice *voice);
void mix_sound_free(MixerVoice *voice);
int mix_sound_play(MixerVoice *voice);
int mix_sound_stop(MixerVoice *voice);
int mix_sound_set_rate(MixerVoice *voice, int rate);
int mix_sound_set_volume(MixerVoice *voice, int volume);
int mix_sound_set_pan(MixerVoice *voice, int pan);
int mix_sound_set_loop(MixerVoice *voice, int on);
int mix_sound_get_position(MixerVoice *voice);
int mix_sound_write(MixerVoice *voice, int count, const unsigned char *bytes, int offset);
// Mixes one block of target->frames frames into target->output.
void mix_render(MixTarget *target);
// The loudest a mix that would clip is turned down to, of the 127 either
// side of silence: room for the few samples of a block whose gain is still
// coming down, so that a loud crowd of engines is turned down, not clipped.
const int mix_limit_peak = 120;
const int mix_limit_unity = 65536;
// The level of each side for a volume and pan (what set_volume and set_pan store).
void mix_levels_for(int volume, int pan, int *left, int *right);

// ---------------------------------------------------------------------------
// Options shared by the real-time drivers
// ---------------------------------------------------------------------------

// "sound-rate" (22050), "sound-channels" (16) and "sound-mixahead" (125 ms),
// each brought into its range with a log line when it lies outside.
int audio_option_rate();
int audio_option_channels();
int audio_option_mixahead_ms();
// Fragments queued ahead for a mix-ahead in milliseconds: 1..32.
int audio_mixahead_fragments(int milliseconds);

// The per-sound driver's volume law: a linear volume 0..0x7FFF in hundredths
// of a decibel (-10000 silence, 0 full), and the buffer volume and pan it
// sets for a sound's volume and pan.
int ds_volume_from_linear(int x);
void ds_volume_pan(int volume, int pan, int *buffer_volume, int *buffer_pan);

// The per-sound driver on OpenAL's loopback device, which mixes only when
// asked (tests): a device whose sounds are heard through ds_loopback_render,
// frames of left and right floats at the rate given.
AudioDevice *ds_open_loopback(int rate);
void ds_loopback_render(AudioDevice *device, float *stereo, int frames);
