// The software mixer: any number of sounds into blocks of output samples.
// Volume is quantised to 32 levels applied through tables, only the loudest
// sub-voices are heard, and a level change waits for the waveform to cross
// the midpoint, so nothing clicks.
#include <cstdlib>
#include <cstring>

#include "platform/audio_private.h"

int8_t mix_volume_tables[mix_levels][256];
static bool tables_built = false;

void mix_tables_build() {
    if (tables_built) return;
    for (int level = 0; level < mix_levels; level++) {
        for (int s = 0; s < 256; s++) {
            int d = s - 128;
            int magnitude = d < 0 ? -d : d;
            int value = d == 0 || level == 0 ? 0 : (magnitude - 1) * level / 32;
            mix_volume_tables[level][s] = int8_t(d < 0 ? -value : value);
        }
    }
    tables_built = true;
}

void mix_target_init(MixTarget *target, int rate, int frames, int stereo, int audible_voices) {
    target->rate = rate;
    target->frames = frames;
    target->stereo = stereo ? 1 : 0;
    target->audible_voices = audible_voices;
    target->output_16bit = 0;
    target->limit_gain = mix_limit_unity;
    // Back to full gain over about half a second once the crowd thins.
    long long release = (long long)mix_limit_unity * frames * 2 / (rate > 0 ? rate : 1);
    target->limit_release = int(release < 1 ? 1 : release > mix_limit_unity ? mix_limit_unity : release);
    memset(target->lists, 0, sizeof target->lists);
}

void mix_levels_for(int volume, int pan, int *left, int *right) {
    uint32_t v = uint32_t(volume);
    *left = int((uint32_t(0x7FFF - pan) * v) >> 26);
    *right = int((uint32_t(pan + 0x8000) * v) >> 26);
}

// ---------------------------------------------------------------------------
// Level lists
// ---------------------------------------------------------------------------

static void mix_list_insert(MixLevelList *list, MixSubVoice *sub) {
    sub->next = nullptr;
    sub->previous = list->tail;
    if (list->tail)
        list->tail->next = sub;
    else
        list->head = sub;
    list->tail = sub;
}

static void mix_list_remove(MixLevelList *list, MixSubVoice *sub) {
    if (sub->previous)
        sub->previous->next = sub->next;
    else
        list->head = sub->next;
    if (sub->next)
        sub->next->previous = sub->previous;
    else
        list->tail = sub->previous;
    sub->next = sub->previous = nullptr;
}

static void mix_voice_link(MixerVoice *voice) {
    MixTarget *target = voice->target;
    mix_list_insert(&target->lists[0][voice->sub[0].level], &voice->sub[0]);
    if (voice->flags & mix_flag_stereo) mix_list_insert(&target->lists[1][voice->sub[1].level], &voice->sub[1]);
}

static void mix_voice_unlink(MixerVoice *voice) {
    MixTarget *target = voice->target;
    mix_list_remove(&target->lists[0][voice->sub[0].level], &voice->sub[0]);
    if (voice->flags & mix_flag_stereo) mix_list_remove(&target->lists[1][voice->sub[1].level], &voice->sub[1]);
}

static void voice_apply_levels(MixerVoice *voice) {
    bool linked = (voice->flags & mix_flag_playing) != 0;
    if (linked) mix_voice_unlink(voice);
    mix_levels_for(voice->volume, voice->pan, &voice->sub[0].level, &voice->sub[1].level);
    if (linked) mix_voice_link(voice);
}

// ---------------------------------------------------------------------------
// Sound operations
// ---------------------------------------------------------------------------

// Largest data a voice may hold: rates far apart can stretch a sound, and no
// block may outgrow what an int offset can index.
static const long long mix_data_max = 1 << 28;

MixerVoice *mix_sound_create(MixTarget *target, int count, const unsigned char *samples, int rate) {
    mix_tables_build();
    if (!target || !samples || count <= 0) return nullptr;
    long long length = count;
    if (rate != 0) {
        if (rate < audio_sound_rate_min) rate = audio_sound_rate_min;
        if (rate > audio_sound_rate_max) rate = audio_sound_rate_max;
        length = (long long)count * target->rate / rate;
        if (length < 1) length = 1;
    }
    if (length > mix_data_max) return nullptr;
    SampleBlock *block = sample_block_new(int(length));
    MixerVoice *voice = static_cast<MixerVoice *>(calloc(1, sizeof(MixerVoice)));
    if (!block || !voice) {
        sample_block_release(block);
        free(voice);
        return nullptr;
    }
    for (long long k = 0; k < length; k++) block->bytes[k] = samples[k * count / length];
    voice->block = block;
    voice->target = target;
    voice->sub[0].owner = voice->sub[1].owner = voice;
    voice->mixer_rate = voice->voice_rate = target->rate;
    voice->flags = target->stereo ? mix_flag_stereo : 0;
    voice->volume = 0x7FFF;
    voice->pan = target->stereo ? 0 : -0x8000;
    mix_levels_for(voice->volume, voice->pan, &voice->sub[0].level, &voice->sub[1].level);
    return voice;
}

MixerVoice *mix_sound_clone(MixerVoice *voice) {
    if (!voice) return nullptr;
    MixerVoice *copy = static_cast<MixerVoice *>(malloc(sizeof(MixerVoice)));
    if (!copy) return nullptr;
    *copy = *voice;
    copy->flags &= ~(mix_flag_playing | mix_flag_restart | mix_flag_finished);
    for (MixSubVoice &sub : copy->sub) {
        sub.owner = copy;
        sub.next = sub.previous = nullptr;
        sub.ended = 0;
    }
    copy->block->references++;
    return copy;
}

void mix_sound_free(MixerVoice *voice) {
    if (!voice) return;
    if (voice->flags & mix_flag_playing) mix_voice_unlink(voice);
    sample_block_release(voice->block);
    free(voice);
}

int mix_sound_play(MixerVoice *voice) {
    voice->flags &= ~mix_flag_finished;
    voice->flags |= mix_flag_restart;
    if (!(voice->flags & mix_flag_playing)) {
        voice->flags |= mix_flag_playing;
        mix_voice_link(voice);
    }
    return 1;
}

int mix_sound_stop(MixerVoice *voice) {
    if (voice->flags & mix_flag_playing) voice->flags |= mix_flag_finished;
    return 1;
}

int mix_sound_set_rate(MixerVoice *voice, int rate) {
    if (rate < audio_sound_rate_min) rate = audio_sound_rate_min;
    if (rate > audio_sound_rate_max) rate = audio_sound_rate_max;
    voice->voice_rate = rate;
    return 1;
}

int mix_sound_set_volume(MixerVoice *voice, int volume) {
    voice->volume = volume < 0 ? 0 : volume > 0x7FFF ? 0x7FFF : volume;
    voice_apply_levels(voice);
    return 1;
}

int mix_sound_set_pan(MixerVoice *voice, int pan) {
    if (pan < -0x8000 || !voice->target->stereo) pan = -0x8000;
    if (pan > 0x7FFF) pan = 0x7FFF;
    voice->pan = pan;
    voice_apply_levels(voice);
    return 1;
}

int mix_sound_set_loop(MixerVoice *voice, int on) {
    if (on)
        voice->flags |= mix_flag_loop;
    else
        voice->flags &= ~mix_flag_loop;
    return 1;
}

int mix_sound_get_position(MixerVoice *voice) {
    if ((voice->flags & mix_flag_playing) && !(voice->flags & mix_flag_restart)) return voice->sub[0].position;
    return 0;
}

int mix_sound_write(MixerVoice *voice, int count, const unsigned char *bytes, int offset) {
    int stored;
    sample_block_write(voice->block, count, bytes, offset, &stored);
    return stored > 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Rendering
// ---------------------------------------------------------------------------

// One sub-voice into its channel's accumulator for frames frames.
static void mix_voice_render(MixSubVoice *sub, int32_t *accumulator, int frames, bool audible) {
    MixerVoice *voice = sub->owner;
    const unsigned char *bytes = voice->block->bytes;
    const int length = voice->block->length;
    const bool loop = (voice->flags & mix_flag_loop) != 0;
    // Rates are kept within 100 Hz..1 MHz, so the ratio fits 64 bits with 31 fraction bits.
    const uint64_t ratio = (uint64_t(voice->voice_rate) << 31) / uint64_t(voice->mixer_rate);
    const int step_whole = int(ratio >> 31);
    const uint32_t step_fraction = uint32_t(ratio & 0x7fffffff);
    int position = sub->position;
    uint32_t fraction = sub->fraction;
    bool stopped = false;
    int n = 0;
    sub->ended = 0;

    // Past the end: a looping voice wraps, another stops here.
    auto at_end = [&]() {
        if (position < length) return false;
        if (loop) {
            position %= length;
            return false;
        }
        position = 0;
        fraction = 0;
        stopped = true;
        sub->ended = 1;
        return true;
    };
    auto advance = [&]() {
        fraction += step_fraction;
        position += step_whole + int(fraction >> 31);
        fraction &= 0x7fffffff;
    };

    int target_level = audible && !(voice->flags & mix_flag_finished) ? sub->level : 0;
    int last_level = sub->level_used;
    bool restart = (voice->flags & mix_flag_restart) != 0;
    if (last_level > 0 && (target_level != last_level || restart) && position < length) {
        const int8_t *table = mix_volume_tables[last_level];
        const unsigned char top = bytes[position] & 0x80;
        while (n < frames && (bytes[position] & 0x80) == top) {
            accumulator[n++] += table[bytes[position]];
            advance();
            if (at_end()) break;
        }
    }
    sub->level_used = target_level;
    if (restart) {
        position = 0;
        fraction = 0;
        stopped = false;
        sub->ended = 0;
    }
    if (!(voice->flags & mix_flag_finished) && !stopped && n < frames) {
        if (target_level > 0) {
            const int8_t *table = mix_volume_tables[target_level];
            if (step_whole == 1 && step_fraction == 0) {
                while (n < frames) {
                    int run = frames - n < length - position ? frames - n : length - position;
                    for (int i = 0; i < run; i++) accumulator[n + i] += table[bytes[position + i]];
                    n += run;
                    position += run;
                    if (at_end()) break;
                }
            } else {
                while (n < frames) {
                    // The stretch that cannot reach the data's end runs on a
                    // single 64-bit position, with no test of the end per sample.
                    uint64_t at = (uint64_t(position) << 31) | fraction;
                    const uint64_t end = uint64_t(length) << 31;
                    uint64_t room = (end - at - 1) / ratio + 1;  // samples before the end is reached
                    int run = room < uint64_t(frames - n) ? int(room) : frames - n;
                    int32_t *out = accumulator + n;
                    for (int i = 0; i < run; i++) {
                        out[i] += table[bytes[at >> 31]];
                        at += ratio;
                    }
                    n += run;
                    position = int(at >> 31);
                    fraction = uint32_t(at & 0x7fffffff);
                    if (at_end()) break;
                }
            }
        } else {
            long long skip = (long long)(frames - n) * voice->voice_rate / voice->mixer_rate;
            long long reached = position + skip;
            fraction = 0;
            if (reached < length) {
                position = int(reached);
            } else if (loop) {
                position = int(reached % length);
            } else {
                position = 0;
                sub->ended = 1;
            }
        }
    }
    sub->position = position;
    sub->fraction = fraction;
}

// Many engines close together sum past what the output holds, and cutting
// the sum off at its ends both distorts it and, where the sum leans to one
// side, pushes the whole mix into a buzz. So a block whose loudest sample
// would clip is turned down to a little inside the range: at once, over its first few
// frames, when the mix grows louder, and slowly back up when it grows
// quieter. A mix that stays inside the limit is left exactly as summed.
static void mix_limit(MixTarget *target) {
    const int frames = target->frames;
    int32_t peak = 0;
    for (int c = 0; c < (target->stereo ? 2 : 1); c++) {
        const int32_t *acc = c == 0 ? target->left : target->right;
        int32_t high = 0, low = 0;
        for (int i = 0; i < frames; i++) {
            high = acc[i] > high ? acc[i] : high;
            low = acc[i] < low ? acc[i] : low;
        }
        peak = high > peak ? high : peak;
        peak = -low > peak ? -low : peak;
    }
    const int before = target->limit_gain;
    // Only a block that would clip at the gain it has is turned down; a gain
    // coming back up rises no further than keeps this block inside the limit.
    int after;
    if ((long long)peak * before > 127LL * mix_limit_unity) {
        after = int((long long)mix_limit_peak * mix_limit_unity / peak);
    } else {
        after = before + target->limit_release;
        after = after > mix_limit_unity ? mix_limit_unity : after;
        long long keep = peak > 0 ? (long long)mix_limit_peak * mix_limit_unity / peak : mix_limit_unity;
        if (after > before && after > keep) after = keep > before ? int(keep) : before;
    }
    target->limit_gain = after;
    if (before == mix_limit_unity && after == mix_limit_unity) return;
    // A gain coming down reaches its new value within the block's first
    // frames; one going back up moves across the whole block.
    const int ramp = after < before ? (frames < 32 ? frames : 32) : frames;
    for (int c = 0; c < (target->stereo ? 2 : 1); c++) {
        int32_t *acc = c == 0 ? target->left : target->right;
        for (int i = 0; i < frames; i++) {
            long long gain = i < ramp ? before + (long long)(after - before) * (i + 1) / ramp : after;
            long long v = acc[i] * gain;
            acc[i] = int32_t((v + (v >= 0 ? mix_limit_unity / 2 : -mix_limit_unity / 2)) / mix_limit_unity);
        }
    }
}

// Both sides of a stereo voice heard, at the levels they used last block,
// with nothing pending: they read the same bytes at the same rate from the
// same place, so one pass can serve them both.
static bool mix_pair_ready(const MixerVoice *voice, bool left_heard, bool right_heard) {
    const MixSubVoice &left = voice->sub[0], &right = voice->sub[1];
    return left_heard && right_heard && !(voice->flags & (mix_flag_finished | mix_flag_restart)) &&
           left.level_used == left.level && right.level_used == right.level && left.position == right.position &&
           left.fraction == right.fraction && left.position < voice->block->length;
}

// Both sides of a pair-ready voice, each sample's two table values added at
// once into one 64-bit sum per frame: the left value plus the right one times
// 2^32. The left sum stays far inside an int32, so the low half gives it
// back exactly and the rest is the right sum.
static inline uint64_t mix_pair_of(int left, int right) {
    return uint64_t(int64_t(left)) + (uint64_t(int64_t(right)) << 32);
}

static void mix_pair_render(MixerVoice *voice, uint64_t *sums, int frames) {
    MixSubVoice &left = voice->sub[0], &right = voice->sub[1];
    const unsigned char *bytes = voice->block->bytes;
    const int length = voice->block->length;
    const int8_t *left_table = mix_volume_tables[left.level], *right_table = mix_volume_tables[right.level];
    const uint64_t ratio = (uint64_t(voice->voice_rate) << 31) / uint64_t(voice->mixer_rate);
    int position = left.position;
    uint32_t fraction = left.fraction;
    int ended = 0;
    int n = 0;
    // As each side alone runs: a looping voice wraps at the data's end,
    // another stops there.
    auto at_end = [&]() {
        if (position < length) return false;
        if (voice->flags & mix_flag_loop) {
            position %= length;
            return false;
        }
        position = 0;
        fraction = 0;
        ended = 1;
        return true;
    };
    if (ratio == uint64_t(1) << 31) {
        while (n < frames) {
            int run = frames - n < length - position ? frames - n : length - position;
            const unsigned char *from = bytes + position;
            uint64_t *out = sums + n;
            for (int i = 0; i < run; i++) out[i] += mix_pair_of(left_table[from[i]], right_table[from[i]]);
            n += run;
            position += run;
            if (at_end()) break;
        }
    } else {
        while (n < frames) {
            uint64_t at = (uint64_t(position) << 31) | fraction;
            const uint64_t end = uint64_t(length) << 31;
            uint64_t room = (end - at - 1) / ratio + 1;
            int run = room < uint64_t(frames - n) ? int(room) : frames - n;
            uint64_t *out = sums + n;
            for (int i = 0; i < run; i++) {
                const unsigned char b = bytes[at >> 31];
                out[i] += mix_pair_of(left_table[b], right_table[b]);
                at += ratio;
            }
            n += run;
            position = int(at >> 31);
            fraction = uint32_t(at & 0x7fffffff);
            if (at_end()) break;
        }
    }
    left.position = right.position = position;
    left.fraction = right.fraction = fraction;
    left.ended = right.ended = ended;
}

static int mix_list_length(const MixLevelList *list) {
    int count = 0;
    for (const MixSubVoice *sub = list->head; sub; sub = sub->next) count++;
    return count;
}

// The longest block whose pairs are summed on the stack; a longer one mixes
// each side on its own, to the same samples.
static const int mix_pair_frames_max = 2048;

void mix_render(MixTarget *target) {
    const int frames = target->frames;
    memset(target->left, 0, sizeof(int32_t) * size_t(frames));
    if (target->stereo) memset(target->right, 0, sizeof(int32_t) * size_t(frames));
    // Who is heard: the loudest first, level by level, each level's left and
    // right lists taken in turn, while the audible count lasts. So every
    // sub-voice above the level where the count runs out is heard and none
    // below it; only at that level do the turns decide, and its sub-voices
    // are mixed last, in turn.
    int audible = target->audible_voices;
    int partial = 0, partial_audible = 0;
    for (int level = mix_levels - 1; level > 0; level--) {
        int count = mix_list_length(&target->lists[0][level]);
        if (target->stereo) count += mix_list_length(&target->lists[1][level]);
        if (count > audible) {
            partial = level;
            partial_audible = audible;
            break;
        }
        audible -= count;
    }
    auto heard = [partial](int level) { return level > partial; };
    uint64_t sums[mix_pair_frames_max];
    const bool pairs = target->stereo && frames <= mix_pair_frames_max;
    if (pairs) memset(sums, 0, sizeof(uint64_t) * size_t(frames));
    // A left sum could only leave the int32 range with millions of voices;
    // the pairs are taken out of the sums well before that.
    const int pairs_max = 1 << 20;
    int pair_count = 0;
    auto pairs_flush = [&]() {
        for (int i = 0; i < frames; i++) {
            const uint64_t sum = sums[i];
            const int32_t left = int32_t(uint32_t(sum));
            target->left[i] += left;
            target->right[i] += int32_t(uint32_t((sum - uint64_t(int64_t(left))) >> 32));
        }
        memset(sums, 0, sizeof(uint64_t) * size_t(frames));
        pair_count = 0;
    };
    // Every playing voice has its left sub-voice in the left lists.
    for (int level = mix_levels - 1; level >= 0; level--) {
        for (MixSubVoice *sub = target->lists[0][level].head; sub; sub = sub->next) {
            MixerVoice *voice = sub->owner;
            MixSubVoice *right = (voice->flags & mix_flag_stereo) ? &voice->sub[1] : nullptr;
            const bool left_later = partial > 0 && sub->level == partial;
            const bool right_later = right && partial > 0 && right->level == partial;
            if (pairs && right && !left_later && !right_later &&
                mix_pair_ready(voice, heard(sub->level), heard(right->level))) {
                mix_pair_render(voice, sums, frames);
                if (++pair_count == pairs_max) pairs_flush();
                continue;
            }
            if (!left_later) mix_voice_render(sub, target->left, frames, heard(sub->level));
            if (right && !right_later) mix_voice_render(right, target->right, frames, heard(right->level));
        }
    }
    if (pairs && pair_count > 0) pairs_flush();
    if (partial > 0) {
        MixSubVoice *left = target->lists[0][partial].head;
        MixSubVoice *right = target->stereo ? target->lists[1][partial].head : nullptr;
        while (left || right) {
            if (left) {
                mix_voice_render(left, target->left, frames, partial_audible > 0);
                partial_audible--;
                left = left->next;
            }
            if (right) {
                mix_voice_render(right, target->right, frames, partial_audible > 0);
                partial_audible--;
                right = right->next;
            }
        }
    }
    for (int level = 0; level < mix_levels; level++) {
        for (MixSubVoice *sub = target->lists[0][level].head; sub;) {
            MixSubVoice *next = sub->next;
            MixerVoice *voice = sub->owner;
            voice->flags &= ~mix_flag_restart;
            if (voice->flags & mix_flag_stereo) {
                voice->sub[1].position = sub->position;
                voice->sub[1].fraction = sub->fraction;
            }
            if ((voice->flags & mix_flag_finished) || sub->ended) {
                mix_voice_unlink(voice);
                voice->flags &= ~(mix_flag_finished | mix_flag_playing);
                sub->ended = voice->sub[1].ended = 0;
            }
            sub = next;
        }
    }
    mix_limit(target);
    const int channels = target->stereo ? 2 : 1;
    if (target->output_16bit) {
        int16_t *out = reinterpret_cast<int16_t *>(target->output);
        for (int i = 0; i < frames; i++) {
            for (int c = 0; c < channels; c++) {
                int32_t v = (c == 0 ? target->left : target->right)[i];
                v = v < -127 ? -127 : v > 127 ? 127 : v;
                out[i * channels + c] = int16_t(v * 256);
            }
        }
    } else {
        unsigned char *out = target->output;
        for (int i = 0; i < frames; i++) {
            for (int c = 0; c < channels; c++) {
                int32_t v = (c == 0 ? target->left : target->right)[i];
                v = v < -128 ? -128 : v > 127 ? 127 : v;
                out[i * channels + c] = (unsigned char)(v + 128);
            }
        }
    }
}
