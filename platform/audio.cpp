// The audio front end: one device at a time, reached through the current
// driver's table. The per-sound hardware-style driver is tried first, then the
// wave-output driver with its own mixer; with neither the game runs silent.
#include <cstdlib>
#include <cstring>

#include "platform/audio_private.h"

// Passes each device and sound call on to the table that audio_driver points to. A successful open
// sets that pointer and audio_close clears it; while it is null, calls return 0 or null and do
// nothing, so callers need no check of their own for a silent game. The rest serves the drivers:
// reference-counted sample blocks written as rings, and sound options forced into their ranges.
const AudioDriver *audio_driver = nullptr;

AudioDevice *audio_open(Window *window) {
    // A second open gets null, not the device already open; audio_close has to come first.
    if (audio_driver) return nullptr;
    if (option_bool("dsnd", 1)) {
        if (AudioDevice *device = dsound_driver.open(window)) {
            audio_driver = &dsound_driver;
            return device;
        }
    }
    if (option_bool("waveout", 1)) {
        if (AudioDevice *device = waveout_driver.open(window)) {
            audio_driver = &waveout_driver;
            return device;
        }
    }
    log_printf("No sound: no audio output could be opened\n");
    return nullptr;
}

AudioDevice *audio_open_readback(Window *window, int rate, int frames_per_block) {
    if (audio_driver) return nullptr;
    AudioDevice *device = readback_driver.open_readback(window, rate, frames_per_block);
    // Set only on success, so after a failure another open can still be tried.
    if (device) audio_driver = &readback_driver;
    return device;
}

void audio_close(AudioDevice *device) {
    if (!audio_driver || !device) return;
    audio_driver->close(device);
    // From here on sound_free does nothing either, so sounds have to be freed before the device is
    // closed.
    audio_driver = nullptr;
}

int audio_update(AudioDevice *device) { return audio_driver && device ? audio_driver->update(device) : 0; }

const unsigned char *audio_mix_block(AudioDevice *device) {
    return audio_driver && device ? audio_driver->mix_block(device) : nullptr;
}

Sound *sound_create(AudioDevice *device, int count, const unsigned char *samples, int rate) {
    if (!audio_driver || !device || count <= 0 || !samples) return nullptr;
    return audio_driver->sound_create(device, count, samples, rate);
}

Sound *sound_clone(Sound *sound) { return audio_driver && sound ? audio_driver->sound_clone(sound) : nullptr; }

void sound_free(Sound *sound) {
    if (audio_driver && sound) audio_driver->sound_free(sound);
}

int sound_play(Sound *sound) { return audio_driver && sound ? audio_driver->sound_play(sound) : 0; }
int sound_stop(Sound *sound) { return audio_driver && sound ? audio_driver->sound_stop(sound) : 0; }
int sound_set_rate(Sound *sound, int rate) { return audio_driver && sound ? audio_driver->sound_set_rate(sound, rate) : 0; }

int sound_set_volume(Sound *sound, int volume) {
    return audio_driver && sound ? audio_driver->sound_set_volume(sound, volume) : 0;
}

int sound_set_pan(Sound *sound, int pan) { return audio_driver && sound ? audio_driver->sound_set_pan(sound, pan) : 0; }
int sound_set_loop(Sound *sound, int on) { return audio_driver && sound ? audio_driver->sound_set_loop(sound, on) : 0; }
int sound_get_position(Sound *sound) { return audio_driver && sound ? audio_driver->sound_get_position(sound) : 0; }

int sound_write(Sound *sound, int count, const unsigned char *bytes, int offset) {
    if (!audio_driver || !sound || !bytes || count <= 0) return 0;
    return audio_driver->sound_write(sound, count, bytes, offset);
}

// ---------------------------------------------------------------------------
// Sample blocks
// ---------------------------------------------------------------------------

SampleBlock *sample_block_new(int length) {
    if (length <= 0) return nullptr;
    // The sample bytes are left unset for the caller to fill. The 3 extra bytes are not counted in
    // length and hold 128, the midpoint of unsigned 8-bit samples, which is silence.
    SampleBlock *block = static_cast<SampleBlock *>(malloc(sizeof(SampleBlock) + size_t(length) + 3));
    if (!block) return nullptr;
    block->references = 1;
    block->length = length;
    memset(block->bytes + length, 128, 3);
    return block;
}

void sample_block_release(SampleBlock *block) {
    // Clones share one block, so only the last release frees it. Null is accepted, which
    // mix_sound_create relies on when its allocation failed.
    if (block && --block->references <= 0) free(block);
}

// Writes into the block as a ring and returns the index where the data starts. Since 0 is also a
// valid index, a refused write shows only in stored being 0.
int sample_block_write(SampleBlock *block, int count, const unsigned char *bytes, int offset, int *stored) {
    *stored = 0;
    if (!block || !bytes || count <= 0) return 0;
    int length = block->length;
    long long start = offset;
    // Only the newest length bytes can survive. With length 100, count 250 and offset 10, 150
    // bytes are skipped and start becomes 160, which wraps to 60: 40 bytes go to 60..99 and 60 to
    // 0..59.
    if (count > length) {
        bytes += count - length;
        start += count - length;
        count = length;
    }
    start %= length;
    // The remainder keeps the sign of a negative offset: -30 in a block of 100 becomes 70.
    if (start < 0) start += length;
    int first = int(start);
    int head = count < length - first ? count : length - first;
    memcpy(block->bytes + first, bytes, size_t(head));
    if (count > head) memcpy(block->bytes, bytes + head, size_t(count - head));
    *stored = count;
    return first;
}

// ---------------------------------------------------------------------------
// Options
// ---------------------------------------------------------------------------

static int option_in_range(const char *name, int default_value, int low, int high) {
    int value = option_int(name, default_value);
    if (value < low || value > high) {
        int mended = value < low ? low : high;
        log_printf("%s %d is outside %d..%d; using %d\n", name, value, low, high, mended);
        value = mended;
    }
    return value;
}

int audio_option_rate() { return option_in_range("sound-rate", 22050, audio_device_rate_min, audio_device_rate_max); }
int audio_option_channels() { return option_in_range("sound-channels", 16, 0, audio_channels_max); }
int audio_option_mixahead_ms() { return option_in_range("sound-mixahead", 125, 0, 10000); }

int audio_mixahead_fragments(int milliseconds) {
    // Counts 64 fragments to the second, rounded down: the default 125 ms gives 8. Under 16 ms
    // would give none, so 1 is the least; 500 ms and more give 32.
    int fragments = int((long long)milliseconds * 64 / 1000);
    if (fragments < 1) fragments = 1;
    if (fragments > 32) fragments = 32;
    return fragments;
}
