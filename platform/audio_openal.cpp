// The per-sound driver: every Sound is a source of its own and the system
// mixes them. A source cannot have its buffer rewritten while it plays, yet
// the engine sound rewrites its looping ring just ahead of the play position,
// so each sound streams its ring through a queue of small buffers, refilled
// from the sound's own copy of the data at every frame and write.
//
// The queue is refilled once a frame, so it must hold a whole frame's sound
// and a little more, however long frames grow: its depth follows the longest
// recent frame. What it holds must also have been written: where the queue
// reaches further ahead than the writer keeps its lead, the position answered
// is moved on by the difference, so the writer's lead starts past what is
// already queued (the bytes a write could no longer change). At a steady
// frame rate the note is thus queued a frame and a margin ahead of what
// plays, or the writer's own lead ahead where that is longer. Volume and pan
// follow the decibel law of a hardware buffer: the pan attenuates the far
// side.
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/audio_private.h"

static const int al_queue_buffers = 64;
static const int al_chunk_bytes = 512;  // ring bytes per queued buffer
static const int al_default_rate = 22050;
// Frames are guessed this long until some have been seen: the slowest rate
// the queue is made for.
static const double al_frame_first_guess = 0.1;
// The longest frame the queue grows for, and how fast the guess comes back
// down once frames shorten (halving every so many seconds).
static const double al_frame_longest = 0.25;
static const double al_frame_half_life = 2.0;

struct AlSound;

struct AlDevice {
    ALCdevice *device;
    ALCcontext *context;
    AlSound *sounds;  // every live sound, for the refill at each update
    // The loopback device mixes only when asked: its clock is what it mixed.
    int loopback_rate;
    long long loopback_frames;
    double last_update;      // device clock of the last update, < 0 before the first
    double frame_guess;      // the longest recent time between updates, seconds
    double mix_period;       // how much the system mixes at a time, seconds
    int16_t chunk[al_chunk_bytes * 2];
};

struct AlSound {
    AlDevice *owner;
    AlSound *next;
    AlSound *previous;
    ALuint source;
    ALuint buffers[al_queue_buffers];
    SampleBlock *block;
    int volume;  // 0..0x7FFF
    int pan;     // -0x7FFF..0x7FFF
    unsigned flags;  // bit 0 loop
    int base_rate;   // the rate the data is stored at
    int rate;        // the rate it plays at
    bool playing;    // started and not yet run out or stopped
    bool data_done;  // a non-looping sound has queued its last byte
    int feed;        // ring offset of the next byte to queue
    // Bytes since play, never wrapped: queued, played out of the queue, and
    // the last position answered.
    long long fed, played, answered;
    int writer_lead;  // bytes the last write reached past the position answered
    float gain_left, gain_right;
    // The queue, oldest first: ring offset and byte count of each buffer.
    int queued_offset[al_queue_buffers];
    int queued_count[al_queue_buffers];
    ALuint queued_buffer[al_queue_buffers];
    int queue_head, queue_size;
    ALuint idle[al_queue_buffers];
    int idle_count;
};

// ---------------------------------------------------------------------------
// The volume law, in hundredths of a decibel
// ---------------------------------------------------------------------------

static int16_t decibel_table[1025];
static bool decibel_table_built = false;

static void decibel_table_build() {
    if (decibel_table_built) return;
    decibel_table[0] = -10000;
    for (int i = 1; i <= 1023; i++) decibel_table[i] = int16_t(std::trunc(2000.0 * std::log10(i / 1024.0)));
    decibel_table[1024] = 0;
    decibel_table_built = true;
}

int ds_volume_from_linear(int x) {
    decibel_table_build();
    if (x < 0) return -10000;
    if (x > 0x7FFF) return 0;
    int i = x >> 5;
    return decibel_table[i] + (((decibel_table[i + 1] - decibel_table[i]) * (x & 31)) >> 5);
}

void ds_volume_pan(int volume, int pan, int *buffer_volume, int *buffer_pan) {
    int magnitude = pan < 0 ? -pan : pan;
    *buffer_volume = ds_volume_from_linear(int(((long long)(magnitude / 2 + 0x4000) * volume) / 0x8000));
    int attenuation = ds_volume_from_linear(0x7FFF - magnitude);
    *buffer_pan = pan < 0 ? attenuation : -attenuation;
}

static float gain_of(int hundredths_db) { return float(std::pow(10.0, hundredths_db / 2000.0)); }

static void ds_apply_volume_pan(AlSound *sound) {
    int volume, pan;
    ds_volume_pan(sound->volume, sound->pan, &volume, &pan);
    alSourcef(sound->source, AL_GAIN, volume <= -10000 ? 0.0f : gain_of(volume));
    // A negative pan turns the right side down, a positive one the left.
    sound->gain_left = pan > 0 ? gain_of(-pan) : 1.0f;
    sound->gain_right = pan < 0 ? gain_of(pan) : 1.0f;
}

// ---------------------------------------------------------------------------
// The streamed queue
// ---------------------------------------------------------------------------

static void queue_clear(AlSound *sound) {
    alSourceStop(sound->source);
    alSourcei(sound->source, AL_BUFFER, 0);
    sound->queue_head = sound->queue_size = 0;
    sound->idle_count = al_queue_buffers;
    for (int i = 0; i < al_queue_buffers; i++) sound->idle[i] = sound->buffers[i];
}

static void queue_take_processed(AlSound *sound) {
    ALint processed = 0;
    alGetSourcei(sound->source, AL_BUFFERS_PROCESSED, &processed);
    while (processed-- > 0 && sound->queue_size > 0) {
        ALuint buffer;
        alSourceUnqueueBuffers(sound->source, 1, &buffer);
        sound->idle[sound->idle_count++] = buffer;
        int head = sound->queue_head;
        sound->played += sound->queued_count[head];
        sound->queue_head = (head + 1) % al_queue_buffers;
        sound->queue_size--;
    }
}

// Bytes since play up to where the source plays now.
static long long play_point(AlSound *sound) {
    queue_take_processed(sound);
    if (sound->queue_size == 0) return sound->played;
    ALint offset = 0;
    alGetSourcei(sound->source, AL_SAMPLE_OFFSET, &offset);
    if (offset < 0) offset = 0;
    if (offset > sound->queued_count[sound->queue_head]) offset = sound->queued_count[sound->queue_head];
    return sound->played + offset;
}

// How far ahead of what plays the queue is kept, in bytes: the longest
// recent frame and a margin, the system's own mixing step among it.
static long long queue_depth(const AlSound *sound) {
    const AlDevice *al = sound->owner;
    double seconds = al->frame_guess * 1.25 + al->mix_period;
    long long bytes = (long long)(seconds * sound->rate) + 1;
    long long most = sound->block->length / 2;
    if (most > (long long)(al_queue_buffers - 2) * al_chunk_bytes) most = (long long)(al_queue_buffers - 2) * al_chunk_bytes;
    return bytes < al_chunk_bytes ? al_chunk_bytes : bytes > most ? most : bytes;
}

static void ds_refill(AlSound *sound) {
    if (!sound->playing) return;
    const long long until = play_point(sound) + queue_depth(sound);
    const int length = sound->block->length;
    int16_t *chunk = sound->owner->chunk;
    while (sound->idle_count > 0 && !sound->data_done && sound->fed < until) {
        int count = length - sound->feed < al_chunk_bytes ? length - sound->feed : al_chunk_bytes;
        // The queue ends where it should, not a chunk past what was written.
        if (count > until - sound->fed) count = int(until - sound->fed);
        const unsigned char *bytes = sound->block->bytes + sound->feed;
        for (int i = 0; i < count; i++) {
            float v = float((int(bytes[i]) - 128) * 256);
            chunk[2 * i] = int16_t(v * sound->gain_left);
            chunk[2 * i + 1] = int16_t(v * sound->gain_right);
        }
        ALuint buffer = sound->idle[--sound->idle_count];
        alBufferData(buffer, AL_FORMAT_STEREO16, chunk, count * 4, sound->base_rate);
        alSourceQueueBuffers(sound->source, 1, &buffer);
        int slot = (sound->queue_head + sound->queue_size) % al_queue_buffers;
        sound->queued_offset[slot] = sound->feed;
        sound->queued_count[slot] = count;
        sound->queued_buffer[slot] = buffer;
        sound->queue_size++;
        sound->fed += count;
        sound->feed += count;
        if (sound->feed >= length) {
            sound->feed = 0;
            if (!(sound->flags & 1)) sound->data_done = true;
        }
    }
    if (sound->queue_size == 0) {
        sound->playing = false;
        return;
    }
    ALint state = 0;
    alGetSourcei(sound->source, AL_SOURCE_STATE, &state);
    // Also after an underrun, when the source ran dry and stopped by itself.
    if (state != AL_PLAYING) alSourcePlay(sound->source);
}

static double device_clock(const AlDevice *al) {
    if (al->loopback_rate > 0) return double(al->loopback_frames) / al->loopback_rate;
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

static void device_timing_init(AlDevice *al) {
    al->last_update = -1;
    al->frame_guess = al_frame_first_guess;
    ALCint refresh = 0;
    alcGetIntegerv(al->device, ALC_REFRESH, 1, &refresh);
    al->mix_period = refresh > 0 ? 1.0 / refresh : 0.025;
    if (al->mix_period < 0.005) al->mix_period = 0.005;
    if (al->mix_period > 0.1) al->mix_period = 0.1;
}

// ---------------------------------------------------------------------------
// Driver operations
// ---------------------------------------------------------------------------

static AudioDevice *ds_open(Window *) {
    AlDevice *al = static_cast<AlDevice *>(calloc(1, sizeof(AlDevice)));
    if (!al) return nullptr;
    al->device = alcOpenDevice(nullptr);
    if (al->device) al->context = alcCreateContext(al->device, nullptr);
    if (!al->context || !alcMakeContextCurrent(al->context)) {
        if (al->context) alcDestroyContext(al->context);
        if (al->device) alcCloseDevice(al->device);
        free(al);
        return nullptr;
    }
    const ALCchar *name = alcGetString(al->device, ALC_DEVICE_SPECIFIER);
    log_printf("OpenAL device: %s\n", name ? name : "(unnamed)");
    device_timing_init(al);
    decibel_table_build();
    return reinterpret_cast<AudioDevice *>(al);
}

static AudioDevice *ds_open_readback_unsupported(Window *, int, int) { return nullptr; }

AudioDevice *ds_open_loopback(int rate) {
    auto open = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
    if (!open) return nullptr;
    AlDevice *al = static_cast<AlDevice *>(calloc(1, sizeof(AlDevice)));
    if (!al) return nullptr;
    al->device = open(nullptr);
    const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                                 ALC_FREQUENCY, rate, 0};
    if (al->device) al->context = alcCreateContext(al->device, attributes);
    if (!al->context || !alcMakeContextCurrent(al->context)) {
        if (al->context) alcDestroyContext(al->context);
        if (al->device) alcCloseDevice(al->device);
        free(al);
        return nullptr;
    }
    al->loopback_rate = rate;
    device_timing_init(al);
    decibel_table_build();
    return reinterpret_cast<AudioDevice *>(al);
}

void ds_loopback_render(AudioDevice *device, float *stereo, int frames) {
    auto render = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
    AlDevice *al = reinterpret_cast<AlDevice *>(device);
    if (render) render(al->device, stereo, frames);
    al->loopback_frames += frames;
}

static void ds_sound_free(Sound *handle);

static void ds_close(AudioDevice *device) {
    AlDevice *al = reinterpret_cast<AlDevice *>(device);
    while (al->sounds) ds_sound_free(reinterpret_cast<Sound *>(al->sounds));
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(al->context);
    alcCloseDevice(al->device);
    free(al);
}

// Once a frame: the time since the last frame raises the guess of how long
// frames take at once, and lets it sink back slowly.
static int ds_update(AudioDevice *device) {
    AlDevice *al = reinterpret_cast<AlDevice *>(device);
    double now = device_clock(al);
    if (al->last_update >= 0) {
        double frame = now - al->last_update;
        if (frame < 0) frame = 0;
        double sunk = al->frame_guess * std::pow(0.5, frame / al_frame_half_life);
        al->frame_guess = frame > sunk ? frame : sunk;
        if (al->frame_guess > al_frame_longest) al->frame_guess = al_frame_longest;
    }
    al->last_update = now;
    for (AlSound *sound = al->sounds; sound; sound = sound->next) ds_refill(sound);
    return 1;
}

static const unsigned char *ds_mix_block_unsupported(AudioDevice *) { return nullptr; }

static AlSound *sound_new(AlDevice *al, SampleBlock *block) {
    AlSound *sound = static_cast<AlSound *>(calloc(1, sizeof(AlSound)));
    if (!sound) return nullptr;
    alGetError();
    alGenSources(1, &sound->source);
    if (alGetError() != AL_NO_ERROR) {
        free(sound);
        return nullptr;
    }
    alGenBuffers(al_queue_buffers, sound->buffers);
    if (alGetError() != AL_NO_ERROR) {
        alDeleteSources(1, &sound->source);
        free(sound);
        return nullptr;
    }
    alSourcei(sound->source, AL_SOURCE_RELATIVE, AL_TRUE);
    // The buffers carry the sound already panned: each channel to its side.
    if (alIsExtensionPresent("AL_SOFT_direct_channels")) alSourcei(sound->source, AL_DIRECT_CHANNELS_SOFT, AL_TRUE);
    alSource3f(sound->source, AL_POSITION, 0, 0, 0);
    alSourcef(sound->source, AL_ROLLOFF_FACTOR, 0);
    sound->owner = al;
    sound->block = block;
    block->references++;
    queue_clear(sound);
    sound->next = al->sounds;
    if (al->sounds) al->sounds->previous = sound;
    al->sounds = sound;
    return sound;
}

static Sound *ds_sound_create(AudioDevice *device, int count, const unsigned char *samples, int rate) {
    AlDevice *al = reinterpret_cast<AlDevice *>(device);
    SampleBlock *block = sample_block_new(count);
    if (!block) return nullptr;
    memcpy(block->bytes, samples, size_t(count));
    AlSound *sound = sound_new(al, block);
    sample_block_release(block);
    if (!sound) return nullptr;
    sound->base_rate = rate == 0 ? al_default_rate : rate;
    if (sound->base_rate < audio_sound_rate_min) sound->base_rate = audio_sound_rate_min;
    if (sound->base_rate > audio_device_rate_max) sound->base_rate = audio_device_rate_max;
    sound->rate = sound->base_rate;
    sound->volume = 0x7FFF;
    sound->pan = 0;
    ds_apply_volume_pan(sound);
    return reinterpret_cast<Sound *>(sound);
}

static Sound *ds_sound_clone(Sound *handle) {
    AlSound *original = reinterpret_cast<AlSound *>(handle);
    AlSound *sound = sound_new(original->owner, original->block);
    if (!sound) return nullptr;
    sound->base_rate = original->base_rate;
    sound->rate = original->rate;
    sound->flags = original->flags;
    sound->volume = original->volume;
    sound->pan = original->pan;
    ALfloat pitch = 1;
    alGetSourcef(original->source, AL_PITCH, &pitch);
    alSourcef(sound->source, AL_PITCH, pitch);
    ds_apply_volume_pan(sound);
    return reinterpret_cast<Sound *>(sound);
}

static void ds_sound_free(Sound *handle) {
    AlSound *sound = reinterpret_cast<AlSound *>(handle);
    queue_clear(sound);
    alDeleteSources(1, &sound->source);
    alDeleteBuffers(al_queue_buffers, sound->buffers);
    if (sound->previous)
        sound->previous->next = sound->next;
    else
        sound->owner->sounds = sound->next;
    if (sound->next) sound->next->previous = sound->previous;
    sample_block_release(sound->block);
    free(sound);
}

static int ds_sound_play(Sound *handle) {
    AlSound *sound = reinterpret_cast<AlSound *>(handle);
    queue_clear(sound);
    sound->feed = 0;
    sound->fed = sound->played = sound->answered = 0;
    sound->writer_lead = 0;
    sound->data_done = false;
    sound->playing = true;
    ds_refill(sound);
    return sound->playing ? 1 : 0;
}

static int ds_sound_stop(Sound *handle) {
    AlSound *sound = reinterpret_cast<AlSound *>(handle);
    queue_clear(sound);
    sound->playing = false;
    return 1;
}

static int ds_sound_set_rate(Sound *handle, int rate) {
    AlSound *sound = reinterpret_cast<AlSound *>(handle);
    if (rate < audio_sound_rate_min) rate = audio_sound_rate_min;
    if (rate > audio_sound_rate_max) rate = audio_sound_rate_max;
    sound->rate = rate;
    alSourcef(sound->source, AL_PITCH, float(rate) / float(sound->base_rate));
    return 1;
}

static int ds_sound_set_volume(Sound *handle, int volume) {
    AlSound *sound = reinterpret_cast<AlSound *>(handle);
    sound->volume = volume < 0 ? 0 : volume > 0x7FFF ? 0x7FFF : volume;
    ds_apply_volume_pan(sound);
    return 1;
}

static int ds_sound_set_pan(Sound *handle, int pan) {
    AlSound *sound = reinterpret_cast<AlSound *>(handle);
    sound->pan = pan < -0x7FFF ? -0x7FFF : pan > 0x7FFF ? 0x7FFF : pan;
    ds_apply_volume_pan(sound);
    return 1;
}

static int ds_sound_set_loop(Sound *handle, int on) {
    AlSound *sound = reinterpret_cast<AlSound *>(handle);
    sound->flags = on ? sound->flags | 1 : sound->flags & ~1u;
    return 1;
}

// No refill here: the engine sound asks for the position before it writes
// the frame's new samples, and what is queued must have been written. The
// answer is where the source plays, moved on past the part of the queue
// that reaches beyond the writer's last lead, so that its next lead covers
// the queue; it never moves back.
static int ds_sound_get_position(Sound *handle) {
    AlSound *sound = reinterpret_cast<AlSound *>(handle);
    if (!sound->playing) return 0;
    long long at = play_point(sound);
    // With a little to spare: the queue may deepen a little by the update
    // that follows the writes. Until the writer has shown its lead there is
    // nothing to move on by.
    long long depth = queue_depth(sound);
    long long beyond = depth + depth / 16 - sound->writer_lead;
    if (sound->writer_lead > 0 && beyond > 0) at += beyond;
    if (at > sound->answered) sound->answered = at;
    return int(sound->answered % sound->block->length);
}

static int ds_sound_write(Sound *handle, int count, const unsigned char *bytes, int offset) {
    AlSound *sound = reinterpret_cast<AlSound *>(handle);
    int stored;
    int from = sample_block_write(sound->block, count, bytes, offset, &stored);
    if (stored > 0 && sound->playing) {
        const int length = sound->block->length;
        int reach = int(((long long)from + stored - sound->answered % length) % length);
        if (reach < 0) reach += length;
        // A write far beyond the position (the first laps of a fresh ring)
        // says nothing of the lead the writer keeps.
        if (reach <= length / 2) sound->writer_lead = reach;
    }
    ds_refill(sound);
    return stored > 0 ? 1 : 0;
}

const AudioDriver dsound_driver = {
    ds_open,           ds_open_readback_unsupported,
    ds_close,          ds_update,
    ds_mix_block_unsupported, ds_sound_create,
    ds_sound_clone,    ds_sound_free,
    ds_sound_play,     ds_sound_stop,
    ds_sound_set_rate, ds_sound_set_volume,
    ds_sound_set_pan,  ds_sound_set_loop,
    ds_sound_get_position, ds_sound_write,
};
