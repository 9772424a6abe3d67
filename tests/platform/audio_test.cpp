// Audio: the readback driver mixing known sounds into exact samples, the
// mixer's levels, channel limit and click-free level changes, the ring write,
// the option ranges, the front end's driver choice, and the real-time drivers
// (SDL's dummy output, OpenAL's null device) opened, played and closed again
// and again.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/audio_private.h"
#include "platform/platform.h"

namespace {

struct Options {
    explicit Options(const char *text) {
        setenv("QELT_OPTIONS", text, 1);
        options_reset();
    }
    ~Options() {
        unsetenv("QELT_OPTIONS");
        options_reset();
    }
};

std::vector<unsigned char> filled(int count, unsigned char value) { return std::vector<unsigned char>(size_t(count), value); }

Sound *make(AudioDevice *device, const std::vector<unsigned char> &bytes, int rate = 0) {
    return sound_create(device, int(bytes.size()), bytes.data(), rate);
}

int table(int level, int sample) { return mix_volume_tables[level][sample]; }

}  // namespace

TEST(AudioMixer, VolumeTablesAndLevels) {
    mix_tables_build();
    EXPECT_EQ(table(31, 0), -123);
    EXPECT_EQ(table(31, 255), 122);
    EXPECT_EQ(table(15, 200), 33);
    EXPECT_EQ(table(7, 128), 0);
    struct Case {
        int volume, pan, left, right;
    };
    const Case cases[] = {{0x7FFF, 0, 15, 15}, {0x7FFF, -0x8000, 31, 0}, {0x7FFF, 0x7FFF, 0, 31}, {0x3FFF, 0, 7, 7}, {0, 0, 0, 0}};
    for (const Case &c : cases) {
        int l, r;
        mix_levels_for(c.volume, c.pan, &l, &r);
        EXPECT_EQ(l, c.left) << c.volume << " " << c.pan;
        EXPECT_EQ(r, c.right) << c.volume << " " << c.pan;
    }
}

TEST(AudioReadback, MixesKnownSoundsIntoExactSamples) {
    const int frames = 690;
    AudioDevice *device = audio_open_readback(nullptr, 88320, frames);
    ASSERT_NE(device, nullptr);
    // What each sound is, how it plays, and what it adds to each channel in
    // each frame of the first two blocks.
    struct Case {
        const char *what;
        unsigned char value;
        int length;
        int volume, pan, rate;  // rate 0: the device's
        bool loop;
        int left, right;     // added while it sounds
        int frames_heard;    // from the start; -1 for all of both blocks
    };
    const Case cases[] = {
        {"centre, once", 200, 100, 0x7FFF, 0, 0, false, 33, 33, 100},
        {"hard left, looping", 60, 50, 0x7FFF, -0x8000, 0, true, -64, 0, -1},
        {"half volume right, twice as fast", 150, 40, 0x4000, 0x7FFF, 2 * 88320, false, 0, 9, 20},
        {"silent", 255, 30, 0, 0, 0, true, 0, 0, -1},
        {"beyond full right, half as fast", 20, 400, 0x7FFF, 0x12345, 44160, false, 0, -103, 800},
    };
    std::vector<Sound *> sounds;
    std::vector<int> expect_left(2 * frames, 0), expect_right(2 * frames, 0);
    for (const Case &c : cases) {
        Sound *s = make(device, filled(c.length, c.value));
        ASSERT_NE(s, nullptr) << c.what;
        sound_set_volume(s, c.volume);
        sound_set_pan(s, c.pan);
        if (c.rate) sound_set_rate(s, c.rate);
        sound_set_loop(s, c.loop);
        sound_play(s);
        sounds.push_back(s);
        int heard = c.frames_heard < 0 ? 2 * frames : c.frames_heard;
        for (int i = 0; i < heard; i++) {
            expect_left[size_t(i)] += c.left;
            expect_right[size_t(i)] += c.right;
        }
    }
    std::vector<unsigned char> mixed;
    for (int block = 0; block < 2; block++) {
        const unsigned char *out = audio_mix_block(device);
        ASSERT_NE(out, nullptr);
        mixed.insert(mixed.end(), out, out + 2 * frames);
    }
    int wrong = 0;
    for (int i = 0; i < 2 * frames; i++) {
        auto clamp = [](int v) { return v < -128 ? -128 : v > 127 ? 127 : v; };
        int l = clamp(expect_left[size_t(i)]) + 128, r = clamp(expect_right[size_t(i)]) + 128;
        if (mixed[size_t(2 * i)] != l || mixed[size_t(2 * i + 1)] != r) {
            if (wrong++ < 5) ADD_FAILURE() << "frame " << i << ": " << int(mixed[size_t(2 * i)]) << "," << int(mixed[size_t(2 * i + 1)]) << " wanted " << l << "," << r;
        }
    }
    EXPECT_EQ(wrong, 0);
    // The sounds that ran out answer position 0; the looping one goes on.
    EXPECT_EQ(sound_get_position(sounds[0]), 0);
    EXPECT_EQ(sound_get_position(sounds[1]), 2 * frames % 50);
    EXPECT_EQ(sound_get_position(sounds[2]), 0);
    for (Sound *s : sounds) sound_free(s);
    audio_close(device);
}

TEST(AudioReadback, LevelChangeWaitsForTheMidpoint) {
    AudioDevice *device = audio_open_readback(nullptr, 22050, 5);
    ASSERT_NE(device, nullptr);
    std::vector<unsigned char> wave = filled(10, 200);
    wave.resize(20, 60);
    Sound *s = make(device, wave);
    sound_set_loop(s, 1);
    sound_play(s);
    std::vector<int> left;
    for (int block = 0; block < 4; block++) {
        if (block == 1) sound_set_volume(s, 0x3FFF);
        const unsigned char *out = audio_mix_block(device);
        for (int i = 0; i < 5; i++) left.push_back(out[2 * i] - 128);
    }
    // Full level 15 while the samples stay above the midpoint, then level 7.
    const std::vector<int> expected = {33, 33, 33, 33, 33, 33, 33, 33, 33, 33,
                                       table(7, 60), table(7, 60), table(7, 60), table(7, 60), table(7, 60),
                                       table(7, 60), table(7, 60), table(7, 60), table(7, 60), table(7, 60)};
    EXPECT_EQ(left, expected);
    sound_free(s);
    audio_close(device);
}

TEST(AudioReadback, OnlyTheLoudestChannelsAreHeard) {
    AudioDevice *device = audio_open_readback(nullptr, 22050, 8);
    ASSERT_NE(device, nullptr);
    std::vector<Sound *> sounds;
    for (int i = 0; i < 20; i++) {
        // Hard left: level 31 on the left, nothing on the right; each adds 1.
        Sound *s = make(device, filled(64, 131));
        sound_set_pan(s, -0x8000);
        sound_set_loop(s, 1);
        sound_play(s);
        sounds.push_back(s);
    }
    const unsigned char *out = audio_mix_block(device);
    EXPECT_EQ(out[0], 128 + 16);
    EXPECT_EQ(out[1], 128);
    // The four not heard still advance.
    for (Sound *s : sounds) EXPECT_EQ(sound_get_position(s), 8);
    for (Sound *s : sounds) sound_free(s);
    audio_close(device);
}

TEST(AudioMixer, MonoTargetPlaysEveryPanFullLeft) {
    MixTarget target;
    mix_target_init(&target, 22050, 4, 0, 16);
    std::vector<int32_t> accumulator(4);
    std::vector<unsigned char> output(4);
    target.left = accumulator.data();
    target.right = nullptr;
    target.output = output.data();
    std::vector<unsigned char> bytes = filled(16, 200);
    MixerVoice *voice = mix_sound_create(&target, 16, bytes.data(), 0);
    ASSERT_NE(voice, nullptr);
    mix_sound_set_pan(voice, 0x7FFF);
    mix_sound_play(voice);
    mix_render(&target);
    EXPECT_EQ(voice->sub[0].level, 31);
    EXPECT_EQ(output[0], 128 + table(31, 200));
    mix_sound_free(voice);
}

TEST(AudioMixer, HighestRatesKeepTheirArithmetic) {
    // The fastest sound on the fastest device, and a silent one skipped over
    // a block far longer than a fragment: positions as 64-bit sums give them.
    const int rate = audio_device_rate_max, frames = 1 << 20;
    AudioDevice *device = audio_open_readback(nullptr, rate, frames);
    ASSERT_NE(device, nullptr);
    std::vector<unsigned char> bytes = filled(32768, 129);
    Sound *fast = make(device, bytes);
    Sound *silent = make(device, bytes);
    sound_set_loop(fast, 1);
    sound_set_loop(silent, 1);
    sound_set_rate(fast, 5000000);  // kept at 1 MHz
    sound_set_rate(silent, 1000000);
    sound_set_volume(silent, 0);
    sound_play(fast);
    sound_play(silent);
    audio_mix_block(device);
    long long travelled = (long long)frames * 1000000 / rate;
    EXPECT_EQ(sound_get_position(silent), int(travelled % 32768));
    int fast_position = sound_get_position(fast);
    EXPECT_NEAR(fast_position, int(travelled % 32768), 2);
    sound_free(fast);
    sound_free(silent);
    audio_close(device);
    // A sound at the lowest rate on that device is stretched, within bounds.
    device = audio_open_readback(nullptr, rate, 64);
    Sound *slow = make(device, filled(1000, 129), 100);
    ASSERT_NE(slow, nullptr);
    sound_free(slow);
    audio_close(device);
    EXPECT_EQ(audio_open_readback(nullptr, 1000000000, 64), nullptr);
    EXPECT_EQ(audio_open_readback(nullptr, 44100, 0), nullptr);
}

TEST(AudioSamples, RingWrite) {
    SampleBlock *block = sample_block_new(32768);
    ASSERT_NE(block, nullptr);
    std::vector<unsigned char> source(40000);
    for (size_t i = 0; i < source.size(); i++) source[i] = (unsigned char)(i * 7 + i / 256);
    int stored;
    int start = sample_block_write(block, 40000, source.data(), 0, &stored);
    EXPECT_EQ(start, 7232);
    EXPECT_EQ(stored, 32768);
    for (int k = 0; k < 32768; k++) {
        ASSERT_EQ(block->bytes[(7232 + k) % 32768], source[size_t(40000 - 32768 + k)]) << k;
    }
    // A short write wraps at the end; a negative offset counts from the end.
    unsigned char three[3] = {1, 2, 3};
    sample_block_write(block, 3, three, 32767, &stored);
    EXPECT_EQ(block->bytes[32767], 1);
    EXPECT_EQ(block->bytes[0], 2);
    EXPECT_EQ(block->bytes[1], 3);
    EXPECT_EQ(sample_block_write(block, 3, three, -1, &stored), 32767);
    sample_block_release(block);
}

TEST(AudioOptions, RangesAndMixAhead) {
    EXPECT_EQ(audio_mixahead_fragments(125), 8);
    EXPECT_EQ(audio_mixahead_fragments(0), 1);
    EXPECT_EQ(audio_mixahead_fragments(1000), 32);
    {
        Options o("[sound-rate:99999999999][sound-channels:-4][sound-mixahead:-20]");
        EXPECT_EQ(audio_option_rate(), audio_device_rate_max);
        EXPECT_EQ(audio_option_channels(), 0);
        EXPECT_EQ(audio_mixahead_fragments(audio_option_mixahead_ms()), 1);
    }
    {
        Options o("[sound-rate:10]");
        EXPECT_EQ(audio_option_rate(), audio_device_rate_min);
    }
    EXPECT_EQ(audio_option_rate(), 22050);
    EXPECT_EQ(audio_option_channels(), 16);
}

TEST(AudioDsound, VolumeLaw) {
    EXPECT_EQ(ds_volume_from_linear(-1), -10000);
    EXPECT_EQ(ds_volume_from_linear(0x8000), 0);
    EXPECT_NEAR(ds_volume_from_linear(0x3FFF), -602, 2);
    int volume, pan;
    ds_volume_pan(0x7FFF, 0, &volume, &pan);
    EXPECT_EQ(volume, ds_volume_from_linear(0x3FFF));
    ds_volume_pan(0x7FFF, 0x7FFF, &volume, &pan);
    EXPECT_EQ(volume, ds_volume_from_linear(0x7FFE));
    EXPECT_EQ(pan, 10000);
    ds_volume_pan(0x7FFF, -0x7FFF, &volume, &pan);
    EXPECT_EQ(pan, -10000);
}

TEST(AudioFrontEnd, DriverChoice) {
    {
        Options o("[dsnd:no]");
        AudioDevice *device = audio_open(nullptr);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(audio_driver, &waveout_driver);
        EXPECT_EQ(audio_open(nullptr), nullptr);  // one device at a time
        EXPECT_EQ(audio_open_readback(nullptr, 88320, 690), nullptr);
        audio_close(device);
        EXPECT_EQ(audio_driver, nullptr);
    }
    {
        AudioDevice *device = audio_open(nullptr);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(audio_driver, &dsound_driver);
        EXPECT_EQ(audio_mix_block(device), nullptr);
        audio_close(device);
    }
    {
        // No output at all: the game plays silently.
        Options o("[dsnd:no][waveout:no]");
        EXPECT_EQ(audio_open(nullptr), nullptr);
        EXPECT_EQ(audio_driver, nullptr);
        EXPECT_EQ(sound_create(nullptr, 4, reinterpret_cast<const unsigned char *>("abcd"), 0), nullptr);
    }
}

// Opens, plays and closes each real-time driver twenty times; a looping
// sound's play position moves while it plays.
TEST(AudioRealTime, OpenPlayCloseTwentyTimes) {
    for (const char *options : {"[dsnd:yes]", "[dsnd:no]"}) {
        Options o(options);
        auto started = std::chrono::steady_clock::now();
        int moved = 0;
        for (int round = 0; round < 20; round++) {
            AudioDevice *device = audio_open(nullptr);
            ASSERT_NE(device, nullptr) << options << " round " << round;
            std::vector<unsigned char> ring(32768);
            for (size_t i = 0; i < ring.size(); i++) ring[i] = (unsigned char)(128 + 60 * ((i / 50) % 2 ? 1 : -1));
            Sound *s = make(device, ring);
            ASSERT_NE(s, nullptr);
            Sound *twin = sound_clone(s);
            EXPECT_NE(twin, nullptr);
            sound_set_loop(s, 1);
            sound_set_rate(s, 44100);
            sound_set_volume(s, 0x4000);
            sound_set_pan(s, -0x2000);
            sound_play(s);
            int first = sound_get_position(s);
            for (int k = 0; k < 6; k++) {
                std::this_thread::sleep_for(std::chrono::milliseconds(15));
                sound_write(s, 4410, ring.data(), sound_get_position(s) + 4410);
                audio_update(device);
            }
            if (sound_get_position(s) != first) moved++;
            sound_stop(s);
            sound_free(twin);
            sound_free(s);
            audio_close(device);
        }
        EXPECT_GE(moved, 15) << options;
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        EXPECT_LT(seconds, 30) << options;
    }
}

// The game's recording settings: every block is one 1/128 s tick, 690 stereo
// frames of two bytes (1380 bytes), and 128 of them make one second.
TEST(AudioReadback, GameBlocksAreOneTick) {
    AudioDevice *device = audio_open_readback(nullptr, 88320, 690);
    ASSERT_NE(device, nullptr);
    std::vector<unsigned char> ramp(88320 * 2);
    for (size_t i = 0; i < ramp.size(); i++) ramp[i] = (unsigned char)(i % 251);
    Sound *s = make(device, ramp);
    sound_set_loop(s, 1);
    sound_set_pan(s, -0x8000);
    sound_play(s);
    std::vector<unsigned char> recorded;
    for (int tick = 0; tick < 128; tick++) {
        const unsigned char *block = audio_mix_block(device);
        ASSERT_NE(block, nullptr);
        recorded.insert(recorded.end(), block, block + 1380);
        EXPECT_EQ(sound_get_position(s), 690 * (tick + 1));
    }
    // The left channel runs through the samples one per frame, the right is silent.
    for (size_t f = 0; f < recorded.size() / 2; f++) {
        ASSERT_EQ(recorded[2 * f], 128 + table(31, ramp[f])) << f;
        ASSERT_EQ(recorded[2 * f + 1], 128) << f;
    }
    sound_free(s);
    audio_close(device);
}

// The per-sound driver on OpenAL's loopback device: a looping ring written
// ahead of its play position frame after frame, as the engine sound writes
// it, is heard sample for sample through the streamed queue, at the volume
// and on the sides its law gives.
TEST(AudioDsound, StreamedRingPlaysWhatIsWrittenAheadOfIt) {
    AudioDevice *device = ds_open_loopback(22050);
    if (!device) GTEST_SKIP() << "no loopback device";
    audio_driver = &dsound_driver;
    Sound *s = make(device, filled(32768, 128));
    ASSERT_NE(s, nullptr);
    sound_set_loop(s, 1);
    sound_play(s);
    auto wave = [](int k) { return (unsigned char)(128 + std::lround(90 * std::sin(6.283185307 * k / 50.0))); };
    std::vector<float> heard;
    int write = 0;
    const int frames = 735, rounds = 60;
    for (int round = 0; round < rounds; round++) {
        if (round == rounds / 2) sound_set_pan(s, 0x7FFF);
        int p = sound_get_position(s);
        int need = std::min((p - write + 4410) & 32767, 8820);
        std::vector<unsigned char> bytes(static_cast<size_t>(need));
        for (int i = 0; i < need; i++) bytes[size_t(i)] = wave((write + i) & 32767);
        if (need > 0) sound_write(s, need, bytes.data(), write);
        write = (write + need) & 32767;
        audio_update(device);
        std::vector<float> block(static_cast<size_t>(2 * frames));
        ds_loopback_render(device, block.data(), frames);
        heard.insert(heard.end(), block.begin(), block.end());
    }
    // The first queue, deep enough for slow frames until frames have been
    // seen, was filled with the silence the sound began with; from then on
    // every frame is the wave, centred at half volume, then after the pan
    // has reached the queue, on the right alone at full volume.
    const int switched = rounds / 2 * frames;
    int checked = 0;
    for (int f = 4096; f < rounds * frames; f++) {
        if (f >= switched - 512 && f < switched + 4096) continue;
        double v = (wave(f & 32767) - 128) / 128.0;
        double left = f < switched ? 0.5 * v : 0, right = f < switched ? 0.5 * v : v;
        ASSERT_NEAR(heard[size_t(2 * f)], left, 0.02) << f;
        ASSERT_NEAR(heard[size_t(2 * f + 1)], right, 0.02) << f;
        checked++;
    }
    EXPECT_GT(checked, 33000);
    sound_free(s);
    audio_close(device);
}

// Forty loud voices in step sum far past what 8-bit output holds: the mix is
// turned down instead of clipped, stays loud, and once the crowd is gone a
// single voice plays sample for sample as summed again.
TEST(AudioMixer, CrowdIsTurnedDownNotClippedAndSoloComesBack) {
    Options all_heard("[sound-channels:80]");
    AudioDevice *device = audio_open_readback(nullptr, 88320, 690);
    ASSERT_NE(device, nullptr);
    std::vector<unsigned char> wave(8192);
    for (size_t i = 0; i < wave.size(); i++)
        wave[i] = (unsigned char)(128 + std::lround(120 * std::sin(6.283185307 * double(i) / 256.0)));
    std::vector<Sound *> crowd;
    for (int i = 0; i < 40; i++) {
        Sound *s = make(device, wave);
        sound_set_loop(s, 1);
        sound_play(s);
        crowd.push_back(s);
    }
    size_t clipped = 0, total = 0;
    int loudest = 0;
    for (int block = 0; block < 128; block++) {
        const unsigned char *out = audio_mix_block(device);
        for (int i = 0; i < 1380; i++) {
            clipped += out[i] == 0 || out[i] == 255;
            loudest = std::max(loudest, std::abs(out[i] - 128));
        }
        total += 1380;
    }
    EXPECT_LT(double(clipped), 0.001 * double(total));
    EXPECT_GE(loudest, 110);
    for (int i = 1; i < 40; i++) sound_free(crowd[size_t(i)]);
    for (int block = 0; block < 128; block++) audio_mix_block(device);
    int position = sound_get_position(crowd[0]);
    const unsigned char *out = audio_mix_block(device);
    for (int f = 0; f < 690; f++) {
        unsigned char s = wave[size_t((position + f) % 8192)];
        ASSERT_EQ(out[2 * f], 128 + table(15, s)) << f;
        ASSERT_EQ(out[2 * f + 1], 128 + table(15, s)) << f;
    }
    sound_free(crowd[0]);
    audio_close(device);
}

// The per-sound driver fed as the engine sound feeds it, once a frame at
// frame rates from 60 down to 10 a second: a 32768-byte looping ring at
// 44100 Hz, topped up each frame to 4410 bytes ahead of the position it
// answers (at most 8820 at once). What the system mixes never falls silent,
// every sample heard is the one written for that moment (none left over
// from the ring's last lap), and what a frame writes is heard within a
// fifth of a second.
TEST(AudioDsound, FramesDownToTenASecondKeepTheRingPlaying) {
    const int rate = 44100, lead = 4410;
    auto wave = [](long long k) { return (unsigned char)(128 + std::lround(100 * std::sin(6.283185307 * double(k) / 97.0))); };
    for (int fps : {60, 30, 20, 15, 10}) {
        AudioDevice *device = ds_open_loopback(rate);
        if (!device) GTEST_SKIP() << "no loopback device";
        audio_driver = &dsound_driver;
        Sound *s = make(device, filled(32768, 128));
        ASSERT_NE(s, nullptr);
        sound_set_loop(s, 1);
        sound_play(s);
        sound_set_rate(s, rate);
        const int frame = rate / fps, rounds = 8 * fps;
        long long written = 0;  // bytes since play, never wrapped
        std::vector<float> heard;
        double delay = 0;
        for (int round = 0; round < rounds; round++) {
            int p = sound_get_position(s);
            int need = std::min((p - int(written & 32767) + lead) & 32767, 8820);
            std::vector<unsigned char> bytes(size_t(need) + 1);
            for (int i = 0; i < need; i++) bytes[size_t(i)] = wave(written + i);
            if (need > 0) sound_write(s, need, bytes.data(), int(written & 32767));
            written += need;
            if (round >= fps) delay = std::max(delay, double(written - (long long)round * frame) / rate);
            audio_update(device);
            std::vector<float> block(size_t(2 * frame));
            ds_loopback_render(device, block.data(), frame);
            heard.insert(heard.end(), block.begin(), block.end());
        }
        // From the second second on: silent stretches (a millisecond or more
        // of nothing) and samples that are not the wave written for them.
        size_t silent = 0, run = 0, wrong = 0, total = 0;
        for (size_t f = size_t(rate); f < heard.size() / 2; f++, total++) {
            float left = heard[2 * f];
            run = std::fabs(left) < 1e-3f ? run + 1 : 0;
            if (run == 44) silent += 44;
            else if (run > 44) silent++;
            double v = 0.5 * (wave((long long)f) - 128) / 128.0;
            wrong += std::fabs(left - v) > 0.02;
        }
        double silent_share = 100.0 * double(silent) / double(total);
        printf("%d fps: %.2f%% silent, %.2f%% not as written, written up to %.0f ms ahead of what plays\n", fps,
               silent_share, 100.0 * double(wrong) / double(total), 1000 * delay);
        EXPECT_EQ(silent, 0u) << fps << " fps";
        EXPECT_EQ(wrong, 0u) << fps << " fps";
        EXPECT_LT(delay, 0.2) << fps << " fps";
        sound_free(s);
        audio_close(device);
    }
}

// ---------------------------------------------------------------------------
// The mixer against a plain sample-by-sample reading of its rules
// ---------------------------------------------------------------------------

namespace {

// One voice as the rules keep it: each sub-voice's position (31 fraction
// bits, as one number), the level it used last block and whether its data
// ran out this block, and the voice's flags.
struct ReferenceVoice {
    MixerVoice *voice;
    long long at[2];
    int used[2];
    bool ended[2];
    unsigned flags;
};

void reference_sub_render(ReferenceVoice *r, int c, int *acc, int frames, bool audible, int mixer_rate) {
    const MixerVoice *v = r->voice;
    const unsigned char *bytes = v->block->bytes;
    const long long length = v->block->length;
    const long long ratio = ((long long)v->voice_rate << 31) / mixer_rate;
    const bool loop = r->flags & mix_flag_loop, finished = r->flags & mix_flag_finished,
               restart = r->flags & mix_flag_restart;
    long long &at = r->at[c];
    bool stopped = false;
    r->ended[c] = false;
    // One sample at level: added, then a step on; false once a voice that
    // does not loop has run out.
    auto play = [&](int level, int *n) {
        acc[(*n)++] += mix_volume_tables[level][bytes[at >> 31]];
        at += ratio;
        if ((at >> 31) < length) return true;
        if (loop) {
            at = (((at >> 31) % length) << 31) | (at & 0x7fffffff);
            return true;
        }
        at = 0;
        stopped = r->ended[c] = true;
        return false;
    };
    const int a = audible && !finished ? v->sub[c].level : 0, b = r->used[c];
    int n = 0;
    if (b > 0 && (a != b || restart) && (at >> 31) < length) {
        const int top = bytes[at >> 31] & 0x80;
        while (n < frames && (bytes[at >> 31] & 0x80) == top && play(b, &n)) {
        }
    }
    r->used[c] = a;
    if (restart) {
        at = 0;
        stopped = r->ended[c] = false;
    }
    if (finished || stopped || n == frames) return;
    if (a > 0) {
        while (n < frames && play(a, &n)) {
        }
        return;
    }
    long long reached = (at >> 31) + (long long)(frames - n) * v->voice_rate / mixer_rate;
    if (reached < length) {
        at = reached << 31;
    } else if (loop) {
        at = (reached % length) << 31;
    } else {
        at = 0;
        r->ended[c] = true;
    }
}

ReferenceVoice *reference_of(std::vector<ReferenceVoice> &refs, const MixSubVoice *sub) {
    for (ReferenceVoice &r : refs)
        if (r.voice == sub->owner) return &r;
    return nullptr;
}

// One block by the rules, loudest level first, each level's left and right
// lists taken in turn; the walk order is the target's lists as they stand.
void reference_render(const MixTarget *target, std::vector<ReferenceVoice> &refs, std::vector<int> *left,
                      std::vector<int> *right) {
    const int frames = target->frames;
    left->assign(size_t(frames), 0);
    right->assign(size_t(frames), 0);
    int audible = target->audible_voices;
    for (int level = mix_levels - 1; level >= 0; level--) {
        const MixSubVoice *l = target->lists[0][level].head;
        const MixSubVoice *r = target->stereo ? target->lists[1][level].head : nullptr;
        while (l || r) {
            for (int c = 0; c < 2; c++) {
                const MixSubVoice *&sub = c == 0 ? l : r;
                if (!sub) continue;
                bool heard = audible > 0 && level > 0;
                reference_sub_render(reference_of(refs, sub), c, (c == 0 ? left : right)->data(), frames, heard,
                                     target->rate);
                audible -= heard;
                sub = sub->next;
            }
        }
    }
    for (ReferenceVoice &r : refs) {
        if (!(r.flags & mix_flag_playing)) continue;
        r.flags &= ~mix_flag_restart;
        r.at[1] = r.at[0];
        if ((r.flags & mix_flag_finished) || r.ended[0]) r.flags &= ~(mix_flag_finished | mix_flag_playing);
    }
}

bool linked(const MixTarget *target, const MixerVoice *voice) {
    for (const MixLevelList &list : target->lists[0])
        for (const MixSubVoice *sub = list.head; sub; sub = sub->next)
            if (sub->owner == voice) return true;
    return false;
}

}  // namespace

// Voices of every kind at once, changed between blocks as a game changes
// them: rates from a crawl to several times the output's (and exactly the
// output's), short sounds that run out or loop within a block, levels that
// change mid-waveform, restarts, stops and rewritten data, with too few
// channels for all, enough for all, and none. Every output byte and every
// position must be what the sample-by-sample rules give. The volumes stay
// low enough that no block needs turning down.
TEST(AudioMixer, MatchesTheSampleBySampleRules) {
    struct Case {
        int stereo, frames, audible;
    };
    const Case cases[] = {{1, 690, 7}, {1, 690, 80}, {1, 97, 3}, {0, 344, 5}, {1, 1, 4}, {1, 300, 0}};
    const int rates[] = {0, 44100, 30011, 150144, 1000, 88321, 2 * 88320};
    for (const Case &c : cases) {
        MixTarget target;
        mix_target_init(&target, 88320, c.frames, c.stereo, c.audible);
        std::vector<int32_t> accumulators(size_t(2 * c.frames));
        std::vector<unsigned char> output(size_t(2 * c.frames));
        target.left = accumulators.data();
        target.right = c.stereo ? accumulators.data() + c.frames : nullptr;
        target.output = output.data();
        uint32_t random = 2024u + unsigned(c.frames);
        auto next = [&random](uint32_t n) {
            random = random * 1664525u + 1013904223u;
            return (random >> 8) % n;
        };
        std::vector<ReferenceVoice> refs;
        for (int i = 0; i < 10; i++) {
            std::vector<unsigned char> bytes(size_t(i < 3 ? 40 + 70 * i : 3000 + 500 * i));
            for (size_t k = 0; k < bytes.size(); k++)
                bytes[k] = (unsigned char)(128 + std::lround(100 * std::sin(double(k) * (0.05 + 0.03 * i))));
            MixerVoice *voice = mix_sound_create(&target, int(bytes.size()), bytes.data(), 0);
            ASSERT_NE(voice, nullptr);
            mix_sound_set_loop(voice, i % 2);
            mix_sound_set_volume(voice, 0x400 * i);
            mix_sound_play(voice);
            refs.push_back({voice, {0, 0}, {0, 0}, {false, false}, voice->flags});
        }
        std::vector<int> left, right;
        for (int block = 0; block < 300; block++) {
            for (int change = 0; change < 4; change++) {
                ReferenceVoice &r = refs[next(uint32_t(refs.size()))];
                MixerVoice *v = r.voice;
                switch (next(8)) {
                case 0:
                case 1:
                    mix_sound_set_volume(v, int(next(0x1000)));
                    break;
                case 2:
                    mix_sound_set_pan(v, int(next(0x10000)) - 0x8000);
                    break;
                case 3: {
                    int rate = rates[next(sizeof rates / sizeof rates[0])];
                    mix_sound_set_rate(v, rate ? rate : target.rate);
                    break;
                }
                case 4:
                    mix_sound_set_loop(v, int(next(4)) != 0);
                    break;
                case 5:
                    mix_sound_play(v);
                    r.flags = (r.flags & ~mix_flag_finished) | mix_flag_restart | mix_flag_playing;
                    break;
                case 6:
                    mix_sound_stop(v);
                    if (r.flags & mix_flag_playing) r.flags |= mix_flag_finished;
                    break;
                default: {
                    std::vector<unsigned char> bytes(size_t(1 + next(200)));
                    for (unsigned char &b : bytes) b = (unsigned char)next(256);
                    mix_sound_write(v, int(bytes.size()), bytes.data(), int(next(uint32_t(v->block->length))));
                    break;
                }
                }
                r.flags = (r.flags & ~mix_flag_loop) | (v->flags & mix_flag_loop);
            }
            for (ReferenceVoice &r : refs)
                ASSERT_EQ(linked(&target, r.voice), (r.flags & mix_flag_playing) != 0) << "block " << block;
            reference_render(&target, refs, &left, &right);
            mix_render(&target);
            ASSERT_EQ(target.limit_gain, mix_limit_unity);
            const int channels = c.stereo ? 2 : 1;
            for (int f = 0; f < c.frames; f++) {
                for (int ch = 0; ch < channels; ch++) {
                    int v = (ch == 0 ? left : right)[size_t(f)];
                    ASSERT_EQ(output[size_t(f * channels + ch)], std::min(std::max(v, -128), 127) + 128)
                        << "stereo " << c.stereo << " frames " << c.frames << " block " << block << " frame " << f
                        << " channel " << ch;
                }
            }
            for (ReferenceVoice &r : refs) {
                bool playing = (r.flags & mix_flag_playing) && !(r.flags & mix_flag_restart);
                ASSERT_EQ(mix_sound_get_position(r.voice), playing ? int(r.at[0] >> 31) : 0) << "block " << block;
            }
        }
        for (ReferenceVoice &r : refs) mix_sound_free(r.voice);
    }
}
