// The readback driver: the software mixer on the game thread, one block on
// request, so that a recording stays in step with the simulation however fast
// frames come. Always stereo and 8-bit.
#include <cstdlib>

#include "platform/audio_private.h"

// Serves sound on demand to a caller that pulls it block by block. Opening allocates a device
// around one mixer target and its buffers; sounds created on it attach to that target, and each
// mix request renders the next block into the same output buffer. The opaque AudioDevice and Sound
// handles are this struct and the mixer's voices seen through casts, so the sound calls simply
// forward to the mixer. Nothing here takes a lock, so the calls must not overlap.
struct ReadbackDevice {
    MixTarget target;
    void *memory;  // the accumulators and the output block in one allocation
};

// Caps a block at 1,048,576 frames, which at ten bytes a frame is a 10 MiB allocation.
static const int readback_frames_max = 1 << 20;

static AudioDevice *rb_open_playback_unsupported(Window *) { return nullptr; }

static AudioDevice *rb_open(Window *, int rate, int frames) {
    log_printf("Opening readback audio...\n");
    if (rate < audio_device_rate_min || rate > audio_device_rate_max || frames <= 0 || frames > readback_frames_max) {
        log_printf("Readback rate %d or block of %d frames out of range\n", rate, frames);
        return nullptr;
    }
    ReadbackDevice *device = static_cast<ReadbackDevice *>(calloc(1, sizeof(ReadbackDevice)));
    // Ten bytes a frame: four for each of the two accumulators and one for each of the two output
    // channels. A block of 735 frames takes 7350 bytes.
    void *memory = malloc(size_t(frames) * 10);
    // Either allocation may have failed alone; free ignores null, so both can be handed back
    // without asking which.
    if (!device || !memory) {
        free(device);
        free(memory);
        log_printf("Malloc failed\n");
        return nullptr;
    }
    mix_tables_build();
    mix_target_init(&device->target, rate, frames, 1, audio_option_channels());
    device->memory = memory;
    // The accumulators come first because malloc's result is aligned for int32_t, while the output
    // bytes can start anywhere. With 735 frames, right begins at byte 2940 and output at byte
    // 5880.
    device->target.left = static_cast<int32_t *>(memory);
    device->target.right = device->target.left + frames;
    device->target.output = reinterpret_cast<unsigned char *>(device->target.right + frames);
    log_printf("Audio opened!\n");
    return reinterpret_cast<AudioDevice *>(device);
}

// Releases only the device's own two allocations; voices created on it are not freed here.
static void rb_close(AudioDevice *device) {
    ReadbackDevice *rb = reinterpret_cast<ReadbackDevice *>(device);
    free(rb->memory);
    free(rb);
}

static int rb_update(AudioDevice *) { return 1; }

// The answer points into the device's own memory: the next call overwrites it and rb_close frees
// it, so a caller that keeps a block must copy it.
static const unsigned char *rb_mix_block(AudioDevice *device) {
    ReadbackDevice *rb = reinterpret_cast<ReadbackDevice *>(device);
    mix_render(&rb->target);
    return rb->target.output;
}

static MixerVoice *voice_of(Sound *sound) { return reinterpret_cast<MixerVoice *>(sound); }

static Sound *rb_sound_create(AudioDevice *device, int count, const unsigned char *samples, int rate) {
    return reinterpret_cast<Sound *>(
        mix_sound_create(&reinterpret_cast<ReadbackDevice *>(device)->target, count, samples, rate));
}
static Sound *rb_sound_clone(Sound *sound) { return reinterpret_cast<Sound *>(mix_sound_clone(voice_of(sound))); }
static void rb_sound_free(Sound *sound) { mix_sound_free(voice_of(sound)); }
static int rb_sound_play(Sound *sound) { return mix_sound_play(voice_of(sound)); }
static int rb_sound_stop(Sound *sound) { return mix_sound_stop(voice_of(sound)); }
static int rb_sound_set_rate(Sound *sound, int rate) { return mix_sound_set_rate(voice_of(sound), rate); }
static int rb_sound_set_volume(Sound *sound, int volume) { return mix_sound_set_volume(voice_of(sound), volume); }
static int rb_sound_set_pan(Sound *sound, int pan) { return mix_sound_set_pan(voice_of(sound), pan); }
static int rb_sound_set_loop(Sound *sound, int on) { return mix_sound_set_loop(voice_of(sound), on); }
static int rb_sound_get_position(Sound *sound) { return mix_sound_get_position(voice_of(sound)); }
static int rb_sound_write(Sound *sound, int count, const unsigned char *bytes, int offset) {
    return mix_sound_write(voice_of(sound), count, bytes, offset);
}

// The initialisers are positional and must follow the field order of AudioDriver. Several slots
// share a signature, so swapping two of them, such as play and stop, would still compile.
const AudioDriver readback_driver = {
    rb_open_playback_unsupported, rb_open,           rb_close,
    rb_update,                    rb_mix_block,      rb_sound_create,
    rb_sound_clone,               rb_sound_free,     rb_sound_play,
    rb_sound_stop,                rb_sound_set_rate, rb_sound_set_volume,
    rb_sound_set_pan,             rb_sound_set_loop, rb_sound_get_position,
    rb_sound_write,
};
