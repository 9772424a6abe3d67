// The wave-output driver: our own audio thread mixes 1/64-second fragments
// with the software mixer and queues them on SDL's audio device, keeping the
// mix-ahead's worth queued. Every sound operation takes the mixer lock, so
// voices, lists and samples change only between fragments.
#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/audio_private.h"

// Plays sound in real time from a thread that runs beside the game's. wave_open prepares SDL, the
// buffers and the mixer target, then starts wave_thread_main, which alone advances the fragment
// count and ring index. Sound operations change voices on the target, and the next fragment mixed
// picks the change up. The device's lock guards the target between the two sides, and an atomic
// flag carries the stop request. wave_state names the one open device and is how the sound
// operations find that lock, so it is set only once opening has succeeded.
static const int wave_fragment_count = 64;

struct WaveDevice {
    SDL_AudioDeviceID device;
    MixTarget target;
    int channels;
    int fragment_bytes;
    int mixahead;  // fragments
    // Fragments mixed since the device opened. Only the audio thread touches it, so it needs no
    // lock.
    long long written;
    unsigned char *fragments;  // wave_fragment_count fragments
    int32_t *accumulators;
    // Held while a fragment is mixed but not while the thread sleeps or queues, so a sound call
    // waits for mixing and not for the device.
    std::mutex lock;
    std::thread thread;
    std::atomic<bool> stop{false};
    std::atomic<bool> error{false};
    bool running = false;
};

static WaveDevice *wave_state = nullptr;

// Also cleans up after a partly finished open, so it copes with a zero device and null buffers.
// The thread must have been joined or never started, because destroying a joinable std::thread
// terminates the program.
static void wave_release(WaveDevice *wave) {
    if (wave->device) SDL_CloseAudioDevice(wave->device);
    free(wave->fragments);
    free(wave->accumulators);
    delete wave;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

static void wave_thread_main(WaveDevice *wave) {
    using clock = std::chrono::steady_clock;
    log_printf("Audio thread begin\n");
    const Uint32 fragment_bytes = Uint32(wave->fragment_bytes);
    // The most that may be queued before another fragment is added, so that the addition just
    // fills the mix-ahead. With a mix-ahead of 8 and fragments of 688 bytes this is 4816, and the
    // next fragment brings the queue to 5504.
    const Uint32 queued_most = Uint32(wave->mixahead - 1) * fragment_bytes;
    const double fragment_seconds = double(wave->target.frames) / wave->target.rate;
    // Also paced by the clock, a few mix-aheads in front of it, for an output
    // that swallows fragments faster than it plays them (SDL's dummy driver).
    const long long clock_lead_most = 4LL * wave->mixahead;
    clock::time_point anchor = clock::now();
    long long anchor_written = 0;
    int index = 0;
    while (!wave->stop.load()) {
        // The first mix-ahead's worth of fragments skips the wait, so the queue fills at once
        // after the start.
        if (wave->written >= wave->mixahead) {
            int waited_ms = 0;
            bool waited_on_device = false;
            while (!wave->stop.load()) {
                double elapsed = std::chrono::duration<double>(clock::now() - anchor).count();
                // Fragments written since the anchor, less those the clock says have played since.
                // At 344 frames and 22050 Hz a fragment lasts about 15.6 ms, so 40 written in 0.25
                // s gives 40 - 16 = 24, which is under the limit of 32 for a mix-ahead of 8.
                long long lead = wave->written - anchor_written - (long long)(elapsed / fragment_seconds);
                // The clock has overtaken the writing, as after a stall. A fresh anchor forgets
                // the shortfall; otherwise the clock would let that many extra fragments through
                // in a burst.
                if (lead < 0) {
                    anchor = clock::now();
                    anchor_written = wave->written;
                    lead = 0;
                }
                bool device_full = SDL_GetQueuedAudioSize(wave->device) > queued_most;
                if (!device_full && lead < clock_lead_most) break;
                waited_on_device = waited_on_device || device_full;
                std::this_thread::sleep_for(std::chrono::milliseconds(15));
                waited_ms += 15;
                // Counts nominal sleep, so it trips on the 67th one, at 1005 ms. Emptying the
                // queue makes the fullness test pass again when the device has stopped draining,
                // and the thread can go on.
                if (waited_ms >= 1000) {
                    SDL_ClearQueuedAudio(wave->device);
                    log_printf("Audio thread: Timeout on fragment %d\n", int(wave->written));
                    waited_ms = 0;
                }
            }
            // The wait also ends on a stop request, and then no further fragment should be mixed.
            if (wave->stop.load()) break;
            if (waited_on_device) {
                // The device sets the pace: keep the clock one mix-ahead behind us.
                anchor = clock::now();
                anchor_written = wave->written - wave->mixahead;
            }
        }
        wave->written++;
        // The fragments form a ring. SDL_QueueAudio copies the bytes it is given, so a slot may be
        // reused once the call returns.
        unsigned char *fragment = wave->fragments + size_t(index) * fragment_bytes;
        {
            std::lock_guard<std::mutex> hold(wave->lock);
            wave->target.output = fragment;
            mix_render(&wave->target);
        }
        // A failed write is not retried: that fragment is lost and the loop carries on. exchange
        // returns the old value, so only the first failure is logged.
        if (SDL_QueueAudio(wave->device, fragment, fragment_bytes) != 0) {
            if (!wave->error.exchange(true)) log_printf("Audio thread: Write error\n");
        }
        index = (index + 1) % wave_fragment_count;
    }
    log_printf("Audio thread end\n");
}

static AudioDevice *wave_open(Window *) {
    log_printf("Opening waveOut audio...\n");
    if (wave_state) {
        log_printf("Audio already open\n");
        return nullptr;
    }
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        log_printf("No audio device\n");
        return nullptr;
    }
    const char *name = nullptr;
    SDL_AudioSpec preferred;
    int channels = 2;
    char *default_name = nullptr;
    if (SDL_GetDefaultAudioInfo(&default_name, &preferred, 0) == 0) {
        // The mixer has two sides at most, so a surround output is fed stereo and a mono one a
        // single channel. If the query fails, the default of two stands.
        channels = preferred.channels >= 2 ? 2 : 1;
        name = default_name;
    }
    if (!name && SDL_GetNumAudioDevices(0) > 0) name = SDL_GetAudioDeviceName(0, 0);
    if (!name) name = SDL_GetCurrentAudioDriver();
    log_printf("Found a %s\n", name ? name : "sound output");
    // Freed only after the log line, because name may point at this string.
    SDL_free(default_name);

    // The parentheses matter: they zero the plain members, which wave_release reads if a later
    // step fails.
    WaveDevice *wave = new WaveDevice();
    wave->channels = channels;
    int rate = audio_option_rate();
    // The division drops the remainder: 22050 / 64 gives 344 frames, slightly less than 1/64
    // second. The thread's pacing therefore works from frames and rate rather than from 1/64.
    int frames = rate / 64;
    wave->mixahead = audio_mixahead_fragments(audio_option_mixahead_ms());
    wave->fragment_bytes = frames * channels;
    log_printf("Waveout rate: %d\n", rate);
    int audible = audio_option_channels();
    log_printf("Waveout channels: %d\n", audible);
    // Converts the fragment count back to milliseconds, so the log shows the rounded value in use:
    // 8 fragments print as 125.
    log_printf("Waveout mixahead: %d\n", wave->mixahead * 1000 / 64);

    SDL_AudioSpec want{};
    want.freq = rate;
    want.format = AUDIO_U8;
    want.channels = Uint8(channels);
    want.samples = 512;
    // Without a callback SDL runs the device from its queue, which SDL_QueueAudio requires.
    want.callback = nullptr;
    SDL_AudioSpec have;
    // The final 0 allows no format changes, so SDL converts to whatever the hardware takes and the
    // sizes computed from rate and channels stay right.
    wave->device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (!wave->device) {
        log_printf("Can't open waveOut\n");
        wave_release(wave);
        return nullptr;
    }
    wave->fragments = static_cast<unsigned char *>(malloc(size_t(wave_fragment_count) * size_t(wave->fragment_bytes)));
    if (!wave->fragments) {
        log_printf("GlobalAlloc() failed\n");
        wave_release(wave);
        return nullptr;
    }
    // Sized for both sides even in mono, so the right pointer set below stays inside the
    // allocation.
    wave->accumulators = static_cast<int32_t *>(malloc(sizeof(int32_t) * 2 * size_t(frames)));
    if (!wave->accumulators) {
        log_printf("malloc() failed\n");
        wave_release(wave);
        return nullptr;
    }
    mix_tables_build();
    mix_target_init(&wave->target, rate, frames, channels == 2, audible);
    wave->target.left = wave->accumulators;
    wave->target.right = wave->accumulators + frames;
    wave->target.output = wave->fragments;
    // SDL opens a device paused; without this the queue would never drain.
    SDL_PauseAudioDevice(wave->device, 0);
    // std::thread reports failure by throwing, which is turned here into the null answer of the
    // other failures.
    try {
        wave->thread = std::thread(wave_thread_main, wave);
    } catch (...) {
        log_printf("Can't create thread\n");
        wave_release(wave);
        return nullptr;
    }
    wave->running = true;
    wave_state = wave;
    log_printf("Audio opened!\n");
    return reinterpret_cast<AudioDevice *>(wave);
}

static AudioDevice *wave_open_readback_unsupported(Window *, int, int) { return nullptr; }

// The thread is joined before anything is released, since it uses the device, the buffers and the
// lock up to its last pass. Clearing the queue cuts off sound already mixed instead of letting it
// play out.
static void wave_close(AudioDevice *device) {
    WaveDevice *wave = reinterpret_cast<WaveDevice *>(device);
    if (!wave || wave != wave_state) {
        log_printf("Can't close audio, not open\n");
        return;
    }
    log_printf("Closing audio\n");
    if (wave->running) {
        // The thread looks at the flag at least every 15 ms, and nothing it
        // waits on is unbounded, so this returns.
        wave->stop.store(true);
        wave->thread.join();
        wave->running = false;
    }
    SDL_ClearQueuedAudio(wave->device);
    wave_release(wave);
    wave_state = nullptr;
}

static int wave_update(AudioDevice *) { return 1; }
static const unsigned char *wave_mix_block_unsupported(AudioDevice *) { return nullptr; }

static MixerVoice *voice_of(Sound *sound) { return reinterpret_cast<MixerVoice *>(sound); }

// Each sound operation under the mixer lock of the one open device.
template <typename F> static auto locked(F f) -> decltype(f()) {
    // wave_state is not checked, so sounds may be used only while the device is open. The guard is
    // released after f has produced its result.
    std::lock_guard<std::mutex> hold(wave_state->lock);
    return f();
}

static Sound *wave_sound_create(AudioDevice *device, int count, const unsigned char *samples, int rate) {
    WaveDevice *wave = reinterpret_cast<WaveDevice *>(device);
    return locked([&] { return reinterpret_cast<Sound *>(mix_sound_create(&wave->target, count, samples, rate)); });
}
static Sound *wave_sound_clone(Sound *sound) {
    return locked([&] { return reinterpret_cast<Sound *>(mix_sound_clone(voice_of(sound))); });
}
static void wave_sound_free(Sound *sound) {
    locked([&] { mix_sound_free(voice_of(sound)); });
}
static int wave_sound_play(Sound *sound) {
    return locked([&] { return mix_sound_play(voice_of(sound)); });
}
static int wave_sound_stop(Sound *sound) {
    return locked([&] { return mix_sound_stop(voice_of(sound)); });
}
static int wave_sound_set_rate(Sound *sound, int rate) {
    return locked([&] { return mix_sound_set_rate(voice_of(sound), rate); });
}
static int wave_sound_set_volume(Sound *sound, int volume) {
    return locked([&] { return mix_sound_set_volume(voice_of(sound), volume); });
}
static int wave_sound_set_pan(Sound *sound, int pan) {
    return locked([&] { return mix_sound_set_pan(voice_of(sound), pan); });
}
static int wave_sound_set_loop(Sound *sound, int on) {
    return locked([&] { return mix_sound_set_loop(voice_of(sound), on); });
}
static int wave_sound_get_position(Sound *sound) {
    return locked([&] { return mix_sound_get_position(voice_of(sound)); });
}
// Under the lock the new bytes cannot land in the block while a fragment is being mixed from it.
static int wave_sound_write(Sound *sound, int count, const unsigned char *bytes, int offset) {
    return locked([&] { return mix_sound_write(voice_of(sound), count, bytes, offset); });
}

// Filled by position, two slots to a row, so the order must match AudioDriver's fields read left
// to right.
const AudioDriver waveout_driver = {
    wave_open,           wave_open_readback_unsupported,
    wave_close,          wave_update,
    wave_mix_block_unsupported, wave_sound_create,
    wave_sound_clone,    wave_sound_free,
    wave_sound_play,     wave_sound_stop,
    wave_sound_set_rate, wave_sound_set_volume,
    wave_sound_set_pan,  wave_sound_set_loop,
    wave_sound_get_position, wave_sound_write,
};
