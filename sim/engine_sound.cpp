#include "sim/engine_sound.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ENGINE_SOUND_WIDE 1
#endif

#include "engine/core.h"
#include "engine/datafile.h"
#include "engine/stream.h"
#include "platform/platform.h"
#include "sim/drivetrain.h"
#include "sim/physics.h"
#include "sim/rider.h"
#include "world/view.h"

EngineSound engine_sounds[rider_slot_count];
SoundTable *sound_table_cache = nullptr;

static const int ring_mask = engine_sound_ring_size - 1;
static const int phase_one = 1 << 24;
// Taps spread over at most this many samples (with the stretch made) are
// summed from a straight copy of the ring.
static const int pipe_window_max = 16384;
// A cycle rate beyond one cycle every two samples means nothing, and keeps
// the phase increment and the voice steps inside an int.
static const float cycle_rate_max = engine_sound_rate / 2.0f;

// ---------------------------------------------------------------------------
// Built-in sounds and set-ups
// ---------------------------------------------------------------------------

static const int builtin_wave_samples = 1024;
static float four_stroke_wave[2][builtin_wave_samples];
static float two_stroke_wave[2][builtin_wave_samples];
static SoundCell four_stroke_cells[2];
static SoundCell two_stroke_cells[2];
static SoundTable default_four_stroke;
static SoundTable default_two_stroke;
static EngineSoundSetup setup_four_stroke, setup_125, setup_50;
static bool builtins_made = false;

static void builtin_table(SoundTable *table, const char *name, SoundCell cells[2], float wave[2][builtin_wave_samples]) {
    for (int column = 0; column < 2; column++) {
        SoundCell &cell = cells[column];
        cell.samples = wave[column];
        cell.sample_count = builtin_wave_samples;
        cell.period = 1;
        cell.remap = nullptr;
        cell.remap_count = 0;
        cell.rpm_key = 0;
        cell.load_key = float(column);
        double sum = 0;
        for (int k = 0; k < builtin_wave_samples; k++) sum += wave[column][k];
        cell.mean = float(sum / builtin_wave_samples);
    }
    table->next = nullptr;
    table->name = name;
    table->cells = cells;
    table->row_count = 1;
    table->column_count = 2;
}

static void builtin_setup(EngineSoundSetup *setup, const SoundTable *table, float cycles, float low, float high,
                          float length, float spread, float gain) {
    memset(setup, 0, sizeof *setup);
    setup->table = table;
    setup->cycles_per_revolution = cycles;
    setup->torque_low = low;
    setup->torque_high = high;
    setup->min_rpm = 1000;
    setup->bias[0] = 0;
    setup->scale[0] = 1;
    setup->bias_count = setup->scale_count = 1;
    engine_sound_set_pipe(setup, length, spread, gain, 0, 15);
}

static void builtins_make() {
    if (builtins_made) return;
    const double pi = 3.14159265358979323846;
    for (int k = 0; k < builtin_wave_samples; k++) {
        double x = k / 1023.0;
        double burst = x < 0.25 ? (1 - 4 * x) : 0;
        float four = float(0.5 * (std::fabs(std::sin(3 * pi * x + 0.5246)) - 0.5) + std::sin(16 * pi * x) * burst);
        float two = float(std::sin(8 * pi * x) * burst);
        four_stroke_wave[0][k] = four * 0.25f;
        four_stroke_wave[1][k] = four;
        two_stroke_wave[0][k] = two * 0.25f;
        two_stroke_wave[1][k] = two;
    }
    builtin_table(&default_four_stroke, "default_four_stroke", four_stroke_cells, four_stroke_wave);
    builtin_table(&default_two_stroke, "default_two_stroke", two_stroke_cells, two_stroke_wave);
    builtin_setup(&setup_four_stroke, &default_four_stroke, 0.5f, -2.5f, 2.5f, 5.0f, 0.9182071685791016f, -0.85f);
    builtin_setup(&setup_125, &default_two_stroke, 1, -3.5f, 3.5f, 1.75f, 0.3f, -0.75f);
    builtin_setup(&setup_50, &default_two_stroke, 1, -3.5f, 1.5f, 1.75f, 0.3f, -0.75f);
    builtins_made = true;
}

const EngineSoundSetup *engine_sound_class_setup(const char *model_class) {
    builtins_make();
    if (model_class && strcmp(model_class, "50") == 0) return &setup_50;
    if (model_class && strcmp(model_class, "125") == 0) return &setup_125;
    return &setup_four_stroke;
}

// ---------------------------------------------------------------------------
// The exhaust pipe
// ---------------------------------------------------------------------------

void engine_sound_set_pipe(EngineSoundSetup *setup, float length, float spread, float gain, int first_tap,
                           int last_tap) {
    int first = first_tap < 0 ? 0 : first_tap > 15 ? 15 : first_tap;
    int last = last_tap < first ? first : last_tap > 15 ? 15 : last_tap;
    int n = last - first + 1, d = last - first;
    float m = length < spread ? length : spread;
    for (int i = first; i <= last; i++) {
        int k = i - first;
        float pipe = d > 0 ? length - m * (k + float(k * k) / float(d * d)) / n : length;
        // A pipe longer than the ring (or a damaged length) would take a
        // delay no int holds; the ring's length is the furthest back a tap reads.
        float delay = 2 * pipe * engine_sound_rate / speed_of_sound_fps;
        if (!(delay >= 0)) delay = 0;
        if (delay > ring_mask) delay = float(ring_mask);
        setup->tap_delay[i] = int(delay);
        setup->tap_gain[i] = std::isfinite(gain) ? gain / n : 0.0f;
    }
}

// ---------------------------------------------------------------------------
// Sound tables and raw samples
// ---------------------------------------------------------------------------

struct RawSamples {
    const char *name;  // interned
    float *samples;
    int count;
    float mean;
};
static GrowArray raw_sample_cache;
static bool raw_cache_ready = false;

// The samples of a raw file, read once per run; none when it cannot be read,
// is empty or is longer than a cell may be.
static const RawSamples *raw_samples_get(const char *name) {
    if (!raw_cache_ready) {
        grow_array_init(&raw_sample_cache, sizeof(RawSamples));
        raw_cache_ready = true;
    }
    for (size_t i = 0; i < raw_sample_cache.count; i++) {
        const RawSamples *raw = grow_array_at<RawSamples>(&raw_sample_cache, i);
        if (strcmp(raw->name, name) == 0) return raw;
    }
    Stream *stream = stream_new(name, "rb");
    if (!stream) return nullptr;
    size_t capacity = 1024, count = 0;
    float *samples = static_cast<float *>(malloc(capacity * sizeof(float)));
    unsigned char pair[2048];
    bool too_long = false;
    while (samples) {
        size_t got = stream_read(stream, pair, sizeof pair) / 2;
        if (got == 0) break;
        if (count + got > size_t(engine_sound_raw_max)) {
            too_long = true;
            break;
        }
        if (count + got > capacity) {
            while (capacity < count + got) capacity += 1024;
            float *grown = static_cast<float *>(realloc(samples, capacity * sizeof(float)));
            if (!grown) {
                free(samples);
                samples = nullptr;
                break;
            }
            samples = grown;
        }
        for (size_t i = 0; i < got; i++) {
            int16_t v = int16_t(uint16_t(pair[2 * i] | (pair[2 * i + 1] << 8)));
            samples[count++] = v / 32768.0f;
        }
    }
    stream_delete(stream);
    if (!samples || count == 0 || too_long) {
        free(samples);
        return nullptr;
    }
    float *trimmed = static_cast<float *>(realloc(samples, count * sizeof(float)));
    if (trimmed) samples = trimmed;
    double sum = 0;
    for (size_t i = 0; i < count; i++) sum += samples[i];
    RawSamples entry{intern_string(name), samples, int(count), float(sum / double(count))};
    return static_cast<const RawSamples *>(grow_array_append(&raw_sample_cache, &entry));
}

static void table_free(SoundTable *table) {
    if (!table) return;
    for (int i = 0; i < table->row_count * table->column_count; i++) free(table->cells[i].remap);
    free(table);
}

static const int remap_count_max = 65536;

// Reads one cell: remap entries ended by -1, the period and the raw file.
static bool cell_read(Stream *stream, const char *table_name, SoundCell *cell, int row, int column) {
    GrowArray remap;
    grow_array_init(&remap, sizeof(int));
    for (;;) {
        int entry;
        if (stream_scanf(stream, " %d", &entry) != 1 || remap.count >= size_t(remap_count_max)) {
            console_messagef("(%d, %d) Bad remap entry", row, column);
            grow_array_free(&remap);
            return false;
        }
        if (entry == -1) break;
        grow_array_append(&remap, &entry);
    }
    float period = 0;
    char file[1024] = "";
    const RawSamples *raw = nullptr;
    // Names from a file stay inside the data folders, as every loader's do.
    if (stream_scanf(stream, " %f %1023s", &period, file) == 2 && datafile_check_name(file, table_name))
        raw = raw_samples_get(file);
    // A period below 1 cuts no segment, and a recording shorter than its
    // period has segments of less than a sample: neither can be played.
    if (!raw || !(period >= 1) || period > float(raw->count)) {
        console_messagef("(%d, %d) Error reading '%.512s'", row, column, file);
        grow_array_free(&remap);
        return false;
    }
    cell->samples = raw->samples;
    cell->sample_count = raw->count;
    cell->mean = raw->mean;
    cell->period = int(period);
    cell->remap_count = int(remap.count);
    cell->remap = nullptr;
    if (remap.count > 0) {
        cell->remap = static_cast<int *>(xmalloc(remap.count * sizeof(int)));
        for (size_t i = 0; i < remap.count; i++)
            cell->remap[i] = int(uint32_t(*grow_array_at<int>(&remap, i)) % uint32_t(cell->period));
    }
    grow_array_free(&remap);
    return true;
}

static SoundTable *table_read(const char *name) {
    Stream *stream = stream_new(name, "rb");
    if (!stream) return nullptr;
    int rows = 0, columns = 0;
    if (stream_scanf(stream, " SOUNDTABLE %d %d", &rows, &columns) != 2 || rows < 1 || columns < 1 ||
        rows > sound_table_side_max || columns > sound_table_side_max) {
        stream_delete(stream);
        return nullptr;
    }
    float row_keys[sound_table_side_max], column_keys[sound_table_side_max];
    bool keys = true;
    for (int i = 0; i < rows && keys; i++) keys = stream_scanf(stream, " %f", &row_keys[i]) == 1;
    for (int j = 0; j < columns && keys; j++) keys = stream_scanf(stream, " %f", &column_keys[j]) == 1;
    if (!keys) {
        stream_delete(stream);
        return nullptr;
    }
    size_t cells = size_t(rows) * size_t(columns);
    size_t name_bytes = strlen(name) + 1;
    SoundTable *table = static_cast<SoundTable *>(xcalloc(1, sizeof(SoundTable) + cells * sizeof(SoundCell) + name_bytes));
    table->cells = reinterpret_cast<SoundCell *>(table + 1);
    char *name_copy = reinterpret_cast<char *>(table->cells + cells);
    memcpy(name_copy, name, name_bytes);
    table->name = name_copy;
    table->row_count = rows;
    table->column_count = columns;
    for (int i = 0; i < rows; i++) {
        for (int j = 0; j < columns; j++) {
            SoundCell *cell = &table->cells[i * columns + j];
            if (!cell_read(stream, name, cell, i, j)) {
                stream_delete(stream);
                table_free(table);
                return nullptr;
            }
            cell->rpm_key = row_keys[i];
            cell->load_key = column_keys[j];
        }
    }
    stream_delete(stream);
    return table;
}

const SoundTable *sound_table_get(const char *name) {
    for (SoundTable *table = sound_table_cache; table; table = table->next) {
        if (strcmp(table->name, name) == 0) return table;
    }
    SoundTable *table = table_read(name);
    if (!table) {
        console_messagef("Error reading '%.512s'", name);
        return nullptr;
    }
    table->next = sound_table_cache;
    sound_table_cache = table;
    return table;
}

void engine_sound_tables_free() {
    while (sound_table_cache) {
        SoundTable *next = sound_table_cache->next;
        table_free(sound_table_cache);
        sound_table_cache = next;
    }
}

// ---------------------------------------------------------------------------
// ".braap" set-up files
// ---------------------------------------------------------------------------

// One decimal real at p (after blanks); finite values only.
static bool read_real(const char *&p, float *value) {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '\v' || *p == '\f') p++;
    if (!((*p >= '0' && *p <= '9') || *p == '-' || *p == '+' || *p == '.')) return false;
    char *end = nullptr;
    float v = strtof(p, &end);
    if (end == p || !std::isfinite(v)) return false;
    *value = v;
    p = end;
    return true;
}

static bool read_integer(const char *&p, int *value) {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '\v' || *p == '\f') p++;
    char *end = nullptr;
    long v = strtol(p, &end, 10);
    if (end == p) return false;
    *value = v < -1000000 ? -1000000 : v > 1000000 ? 1000000 : int(v);
    p = end;
    return true;
}

static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The keyword after leading blanks, followed by a blank or the end; answers
// the text after it.
static const char *keyword(const char *line, const char *word) {
    while (is_blank(*line)) line++;
    size_t n = strlen(word);
    if (strncmp(line, word, n) != 0) return nullptr;
    if (line[n] != 0 && !is_blank(line[n])) return nullptr;
    return line + n;
}

static int read_list(const char *p, float list[engine_sound_list_max]) {
    int count = 0;
    float value;
    while (count < engine_sound_list_max && read_real(p, &value)) list[count++] = value;
    return count;
}

void engine_sound_setup_read(EngineSoundSetup *setup, Stream *stream, const char *file_name) {
    engine_sound_set_pipe(setup, 1.0f, 1.0f, 0.0f, 0, 15);
    char line[1024];
    while (stream_gets(stream, line, sizeof line)) {
        if (char *hash = strchr(line, '#')) *hash = 0;
        const char *rest;
        if (strncmp(line, "pipe", 4) == 0) {
            float values[3] = {5.0f, 0.9182071685791016f, -0.85f};
            int taps[2] = {0, 15};
            const char *p = line + 4;
            if (read_real(p, &values[0])) {
                bool more = read_real(p, &values[1]);
                more = more && read_real(p, &values[2]);
                more = more && read_integer(p, &taps[0]);
                more = more && read_integer(p, &taps[1]);
                engine_sound_set_pipe(setup, values[0], values[1], values[2], taps[0], taps[1]);
                continue;
            }
        }
        if (strncmp(line, "minrpm", 6) == 0) {
            const char *p = line + 6;
            float value;
            if (read_real(p, &value)) {
                setup->min_rpm = value;
                continue;
            }
        }
        if ((rest = keyword(line, "bias"))) {
            setup->bias_count = read_list(rest, setup->bias);
        } else if ((rest = keyword(line, "scale"))) {
            setup->scale_count = read_list(rest, setup->scale);
        } else if ((rest = keyword(line, "soundtable"))) {
            while (is_blank(*rest)) rest++;
            std::string name(rest);
            while (!name.empty() && is_blank(name.back())) name.pop_back();
            if (!datafile_check_name(name.c_str(), file_name)) {
                console_messagef("Error reading '%.512s'", name.c_str());
            } else if (const SoundTable *table = sound_table_get(name.c_str())) {
                setup->table = table;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Loading
// ---------------------------------------------------------------------------

// Tries name with its ending from the last "." on replaced by ".braap", then
// cut back at each "-" in turn: a/x-y-z.png tries a/x-y-z.braap, a/x-y.braap
// and a/x.braap.
static Stream *braap_open(const char *skin, std::string *opened) {
    std::string name(skin);
    size_t slash = name.rfind('/');
    size_t base = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot < base) return nullptr;
    name.resize(dot);
    for (;;) {
        std::string tried = name + ".braap";
        if (Stream *stream = stream_new(tried.c_str(), "rb")) {
            *opened = tried;
            return stream;
        }
        size_t dash = name.rfind('-');
        if (dash == std::string::npos || dash < base) return nullptr;
        name.resize(dash);
    }
}

void engine_sound_load_class(EngineSound *record, const char *model_class, const char *skin_name) {
    builtins_make();
    record->sound = nullptr;
    if (audio_device) {
        static unsigned char silence[engine_sound_ring_size];
        memset(silence, 128, sizeof silence);
        record->sound = sound_create(audio_device, engine_sound_ring_size, silence, 0);
        if (record->sound) {
            sound_set_loop(record->sound, 1);
            sound_set_volume(record->sound, 0);
            sound_play(record->sound);
        }
    }
    memset(record->output_ring, 0, sizeof record->output_ring);
    record->cycle_rate = 10;
    record->gain_factor = 1;
    record->write_position = 11025;
    record->cycle_phase = 0;
    record->cycle_count = 0;
    record->setup = *engine_sound_class_setup(model_class);

    std::string file;
    Stream *stream = skin_name ? braap_open(skin_name, &file) : nullptr;
    if (!stream && model_class) {
        if (strcmp(model_class, "50") == 0) file = "@default50.braap";
        else if (strcmp(model_class, "125") == 0) file = "@default125.braap";
        else if (strcmp(model_class, "250f") == 0) file = "@default250f.braap";
        if (!file.empty()) stream = stream_new(file.c_str(), "rb");
    }
    if (stream) {
        engine_sound_setup_read(&record->setup, stream, file.c_str());
        stream_delete(stream);
    }
    EngineSoundSetup &setup = record->setup;
    if (setup.scale_count == 0) {
        setup.scale[0] = 1;
        setup.scale_count = 1;
    }
    if (setup.bias_count == 0) {
        setup.bias[0] = 0;
        setup.bias_count = 1;
    }
    const SoundCell &first = setup.table->cells[0];
    for (GrainVoice &voice : record->voices) {
        voice.samples = first.samples;
        voice.sample_count = first.sample_count;
        voice.mean = first.mean;
        voice.gain = 0;
        voice.read_position = 0;
        voice.step = 0;
    }
}

void engine_sound_load(EngineSound *record, Rider *rider, const char *skin_name) {
    const char *skin = skin_name ? skin_name : rider_get_bike_skin_name(rider);
    engine_sound_load_class(record, rider_get_model_class(rider), skin);
}

void engine_sound_free(EngineSound *record) {
    if (!record) return;
    if (record->sound) sound_free(record->sound);
    record->sound = nullptr;
}

// ---------------------------------------------------------------------------
// Synthesis
// ---------------------------------------------------------------------------

static float clamp01(float v) { return v > 0 ? (v < 1 ? v : 1) : 0; }

// Rows (or columns) around a key: the count of leading keys not above it,
// and the cells below and above.
static void bracket(const SoundCell *cells, int count, int stride, bool rows, float key, int *low, int *high) {
    int i = 0;
    while (i < count && (rows ? cells[i * stride].rpm_key : cells[i * stride].load_key) <= key) i++;
    *low = i - 1 < 0 ? 0 : i - 1 > count - 1 ? count - 1 : i - 1;
    *high = i < count - 1 ? i : count - 1;
}

static int cycle_begin(EngineSound *record, float rpm, float load) {
    const EngineSoundSetup &setup = record->setup;
    const SoundTable *table = setup.table;
    uint32_t c = record->cycle_count;
    float speed = setup.scale[c % uint32_t(setup.scale_count)] * (setup.bias[c % uint32_t(setup.bias_count)] + rpm);
    if (!(speed >= setup.min_rpm)) speed = setup.min_rpm;
    int lo, hi, lc, hc;
    bracket(table->cells, table->row_count, table->column_count, true, speed, &lo, &hi);
    bracket(table->cells, table->column_count, 1, false, load, &lc, &hc);
    record->cycle_phase -= phase_one;
    record->cycle_count++;
    float rate = speed * setup.cycles_per_revolution / 60;
    if (!(rate >= 5)) rate = 5;
    if (rate > cycle_rate_max) rate = cycle_rate_max;
    record->cycle_rate = rate;
    const SoundCell *cells = table->cells;
    const int columns = table->column_count;
    float o = 1, w = 1;
    if (lo != hi) {
        float k0 = cells[lo * columns].rpm_key, k1 = cells[hi * columns].rpm_key;
        o = clamp01((speed - k0) / (k1 - k0));
    }
    if (lc != hc) w = clamp01((load - cells[lc].load_key) / (cells[hc].load_key - cells[lc].load_key));
    const SoundCell *chosen[4] = {&cells[lo * columns + lc], &cells[hi * columns + lc], &cells[lo * columns + hc],
                                  &cells[hi * columns + hc]};
    const float gains[4] = {(1 - o) * (1 - w), o * (1 - w), (1 - o) * w, o * w};
    for (int v = 0; v < 4; v++) {
        GrainVoice &voice = record->voices[v];
        const SoundCell &cell = *chosen[v];
        uint32_t k = record->cycle_count;
        if (cell.remap) k = uint32_t(cell.remap[k % uint32_t(cell.remap_count)]);
        float segment = float(cell.sample_count) / float(cell.period);
        voice.read_position = int(std::trunc(segment * float(k % uint32_t(cell.period)))) * 1024;
        voice.step = int(std::trunc(rate / engine_sound_rate * segment * 1024));
        voice.samples = cell.samples;
        voice.sample_count = cell.sample_count;
        voice.mean = cell.mean;
        voice.gain = gains[v];
    }
    return int(std::rint(rate / engine_sound_rate * phase_one));
}

// Adds run samples of a voice to out from its read position on. Reads that
// would pass the last sample hold it.
static void voice_add(const GrainVoice *voice, float *out, int run) {
    const float g = voice->gain;
    const float *samples = voice->samples;
    const long long start = voice->read_position, step = voice->step;
    const long long end = (long long)voice->sample_count << 10;
    int safe = run;
    if (start + step * (run - 1) >= end) {
        long long inside = step > 0 ? (end - start + step - 1) / step : (start < end ? run : 0);
        safe = inside < 0 ? 0 : inside < run ? int(inside) : run;
    }
    int position = voice->read_position;
    for (int j = 0; j < safe; j++, position += voice->step) out[j] += g * samples[position >> 10];
    const float last = samples[voice->sample_count - 1];
    for (int j = safe; j < run; j++) out[j] += g * last;
}

// What the four voices add on average, taken off every sample: a recording
// whose samples lean to one side would otherwise carry that lean into the
// note as a steady offset, which many engines heard together add up into a
// mix pushed against one end of its range.
static float voices_mean(const GrainVoice voices[4]) {
    return voices[0].gain * voices[0].mean + voices[1].gain * voices[1].mean + voices[2].gain * voices[2].mean +
           voices[3].gain * voices[3].mean;
}

#ifdef ENGINE_SOUND_WIDE
// Processors with eight-lane registers take the note's long sums eight
// samples at a time. Each lane still takes its additions one by one in the
// order the sample by sample sum takes them, with no fused multiply-add, so
// the sums are the same on every processor.
static bool wide_lanes() {
    static const bool wide = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") != 0);
    return wide;
}

// The sounding voices over whole eights of a run, as voices_add_all below;
// answers the samples done and moves the read positions on past them. A
// voice that reads fewer than two recorded samples per sample made reaches
// no more than sixteen samples on in an eight, so two straight loads and a
// shuffle fetch them; a faster one, or one near its recording's end, is
// gathered sample by sample.
__attribute__((target("avx2"))) static int voices_add_wide(const float *const s[4], const float g[4], int p[4],
                                                          const int d[4], const int n[4], int count, float *out,
                                                          int run, float dc) {
    __m256i steps[4];
    bool near[4];
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), seven = _mm256_set1_epi32(7);
    for (int v = 0; v < count; v++) {
        steps[v] = _mm256_mullo_epi32(lane, _mm256_set1_epi32(d[v]));
        near[v] = d[v] <= 2048;
    }
    const __m256 dcl = _mm256_set1_ps(dc);
    int j = 0;
    for (; j + 8 <= run; j += 8) {
        __m256 y = _mm256_loadu_ps(out + j);
        for (int v = 0; v < count; v++) {
            const float *sv = s[v];
            const int first = p[v] >> 10;
            const __m256i at = _mm256_srai_epi32(_mm256_add_epi32(_mm256_set1_epi32(p[v]), steps[v]), 10);
            __m256 x;
            if (near[v] && first + 16 <= n[v]) {
                const __m256i offset = _mm256_sub_epi32(at, _mm256_set1_epi32(first));
                const __m256 low = _mm256_permutevar8x32_ps(_mm256_loadu_ps(sv + first), offset);
                const __m256 high = _mm256_permutevar8x32_ps(_mm256_loadu_ps(sv + first + 8), offset);
                x = _mm256_blendv_ps(low, high, _mm256_castsi256_ps(_mm256_cmpgt_epi32(offset, seven)));
            } else {
                x = _mm256_i32gather_ps(sv, at, 4);
            }
            y = _mm256_add_ps(y, _mm256_mul_ps(_mm256_set1_ps(g[v]), x));
            p[v] += 8 * d[v];
        }
        _mm256_storeu_ps(out + j, _mm256_sub_ps(y, dcl));
    }
    return j;
}

// The pipe's taps over whole sixty-fours of a stretch, as the loop in
// engine_sound_render: eight sums of eight in flight.
__attribute__((target("avx"))) static int pipe_add_wide(const float *const src[], const float gains[], int taps,
                                                       float *out, int length) {
    int i = 0;
    for (; i + 64 <= length; i += 64) {
        __m256 acc[8];
        for (__m256 &a : acc) a = _mm256_setzero_ps();
        for (int t = 0; t < taps; t++) {
            const __m256 g = _mm256_set1_ps(gains[t]);
            const float *p = src[t] + i;
            for (int k = 0; k < 8; k++) acc[k] = _mm256_add_ps(acc[k], _mm256_mul_ps(g, _mm256_loadu_ps(p + 8 * k)));
        }
        for (int k = 0; k < 8; k++) _mm256_storeu_ps(out + i + 8 * k, acc[k]);
    }
    return i;
}
#endif

// The voices that sound, all at once, adding to each sample in voice order,
// when none reaches its last sample within the run; false otherwise. A voice
// of no gain is left out, as the voice by voice sum leaves it out.
static bool voices_add_all(const GrainVoice voices[4], float *out, int run, float dc) {
    float g[4];
    const float *s[4];
    int p[4], d[4], n[4], count = 0;
    for (int v = 0; v < 4; v++) {
        const GrainVoice &voice = voices[v];
        if (voice.gain == 0) continue;
        if ((long long)voice.read_position + (long long)voice.step * (run - 1) >= (long long)voice.sample_count << 10)
            return false;
        g[count] = voice.gain;
        s[count] = voice.samples;
        p[count] = voice.read_position;
        n[count] = voice.sample_count;
        d[count++] = voice.step;
    }
    // Four samples at a time: each lane takes the additions the sample by
    // sample sum takes, in the same order, so the sums are the same.
    typedef float Lanes __attribute__((vector_size(16)));
    const Lanes dcl = {dc, dc, dc, dc};
    int j = 0;
#ifdef ENGINE_SOUND_WIDE
    if (count > 0 && wide_lanes()) j = voices_add_wide(s, g, p, d, n, count, out, run, dc);
#endif
    for (; j + 4 <= run; j += 4) {
        Lanes y;
        memcpy(&y, out + j, sizeof y);
        for (int v = 0; v < count; v++) {
            const float *sv = s[v];
            const int q = p[v], dv = d[v];
            const Lanes x = {sv[q >> 10], sv[(q + dv) >> 10], sv[(q + 2 * dv) >> 10], sv[(q + 3 * dv) >> 10]};
            const Lanes gv = {g[v], g[v], g[v], g[v]};
            y += gv * x;
            p[v] = q + 4 * dv;
        }
        y -= dcl;
        memcpy(out + j, &y, sizeof y);
    }
    for (; j < run; j++) {
        float y = out[j];
        for (int v = 0; v < count; v++) {
            y += g[v] * s[v][p[v] >> 10];
            p[v] += d[v];
        }
        out[j] = y - dc;
    }
    return true;
}

int engine_sound_render(EngineSound *record, int play_position, float rpm, float torque) {
    int need = (play_position - record->write_position + engine_sound_lead) & ring_mask;
    if (need > engine_sound_write_max) need = engine_sound_write_max;
    if (need == 0) return 0;
    EngineSoundSetup &setup = record->setup;
    float load = clamp01((torque - setup.torque_low) / (setup.torque_high - setup.torque_low));
    int increment = int(std::rint(record->cycle_rate / engine_sound_rate * phase_one));
    float *ring = record->output_ring;
    const int first = record->write_position;
    unsigned char bytes[engine_sound_write_max];
    float pipe[engine_sound_write_max];

    // The taps that sound. A tap reads the ring that many samples back, so a
    // stretch no longer than the shortest delay reads only samples finished
    // before it: the pipe's share of a whole stretch is summed tap by tap
    // over contiguous runs, in the same order the per-sample sum takes.
    int taps = 0, delays[engine_sound_tap_count], shortest = need;
    float gains[engine_sound_tap_count];
    for (int k = 0; k < engine_sound_tap_count; k++) {
        if (setup.tap_gain[k] == 0) continue;
        delays[taps] = setup.tap_delay[k];
        gains[taps++] = setup.tap_gain[k];
        if (setup.tap_delay[k] > 0 && setup.tap_delay[k] < shortest) shortest = setup.tap_delay[k];
    }
    int longest = 0;
    for (int t = 0; t < taps; t++) longest = delays[t] > longest ? delays[t] : longest;
    for (int done = 0; done < need;) {
        const int u0 = record->write_position;
        int length = need - done < shortest ? need - done : shortest;
        // A stretch stops at the ring's end, so that where the taps reach no
        // further back than the ring's start they read it in place.
        if (length > engine_sound_ring_size - u0) length = engine_sound_ring_size - u0;
        float *out = pipe + done;
        if (taps > 0 && longest + length <= pipe_window_max) {
            const float *base = ring + (u0 - longest);
            if (u0 < longest) {
                // The taps' stretch of ring wraps: lay it out straight.
                static float window[pipe_window_max];
                const int from = (u0 - longest) & ring_mask, span = longest + length;
                const int head = span < engine_sound_ring_size - from ? span : engine_sound_ring_size - from;
                memcpy(window, ring + from, sizeof(float) * size_t(head));
                if (span > head) memcpy(window + head, ring, sizeof(float) * size_t(span - head));
                base = window;
            }
            const float *src[engine_sound_tap_count];
            for (int t = 0; t < taps; t++) src[t] = base + (longest - delays[t]);
            // Thirty-two samples at a time, each tap added in turn as the
            // per-sample sum adds them: eight sums in flight hide the time
            // each addition waits for the one before.
            typedef float Lanes __attribute__((vector_size(16)));
            int i = 0;
#ifdef ENGINE_SOUND_WIDE
            if (wide_lanes()) i = pipe_add_wide(src, gains, taps, out, length);
#endif
            for (; i + 32 <= length; i += 32) {
                Lanes acc[8] = {};
                for (int t = 0; t < taps; t++) {
                    const Lanes g = {gains[t], gains[t], gains[t], gains[t]};
                    const float *p = src[t] + i;
                    for (int k = 0; k < 8; k++) {
                        Lanes x;
                        memcpy(&x, p + 4 * k, sizeof x);
                        acc[k] += g * x;
                    }
                }
                memcpy(out + i, acc, sizeof acc);
            }
            for (; i + 8 <= length; i += 8) {
                Lanes a = {0, 0, 0, 0}, b = {0, 0, 0, 0};
                for (int t = 0; t < taps; t++) {
                    Lanes g = {gains[t], gains[t], gains[t], gains[t]}, x, y;
                    memcpy(&x, src[t] + i, sizeof x);
                    memcpy(&y, src[t] + i + 4, sizeof y);
                    a += g * x;
                    b += g * y;
                }
                memcpy(out + i, &a, sizeof a);
                memcpy(out + i + 4, &b, sizeof b);
            }
            for (; i < length; i++) {
                float acc = 0;
                for (int t = 0; t < taps; t++) acc += gains[t] * src[t][i];
                out[i] = acc;
            }
        } else {
            for (int i = 0; i < length; i++) out[i] = 0;
            for (int t = 0; t < taps; t++) {
                const float g = gains[t];
                const int from = (u0 - delays[t]) & ring_mask;
                const int run = length < engine_sound_ring_size - from ? length : engine_sound_ring_size - from;
                const float *src = ring + from;
                for (int i = 0; i < run; i++) out[i] += g * src[i];
                for (int i = run; i < length; i++) out[i] += g * ring[i - run];
            }
        }
        // The voices between cycle starts: each run keeps its four voices,
        // and a cycle begins after the sample whose phase step reaches one.
        for (int i = 0; i < length;) {
            int phase = record->cycle_phase;
            long long until = phase >= phase_one ? 1 : (phase_one - (long long)phase + increment - 1) / increment;
            const int run = until < length - i ? int(until) : length - i;
            const float dc = voices_mean(record->voices);
            if (!voices_add_all(record->voices, out + i, run, dc)) {
                for (GrainVoice &voice : record->voices) {
                    if (voice.gain != 0) voice_add(&voice, out + i, run);
                }
                for (int j = 0; j < run; j++) out[i + j] -= dc;
            }
            for (GrainVoice &voice : record->voices) voice.read_position += voice.step * run;
            record->cycle_phase = int(phase + (long long)increment * run);
            i += run;
            if (record->cycle_phase >= phase_one) increment = cycle_begin(record, rpm, load);
        }
        // The stretch ends at the ring's end at the latest, so it is stored
        // in place. A sample of 0 is the byte 128, the silence of every
        // driver. Bytes round to nearest, ties to even, as rint does: the
        // values stay far inside the range where adding 1.5 x 2^23 leaves no
        // fraction.
        int i = 0;
#ifdef __SSE2__
        // The clamps as min and max take the same operand order as the
        // comparisons in the loop below, so a NaN comes out the same; the
        // byte range is left to the saturating packs, which narrow in the
        // register (taking the lanes out one by one cost more than the rest
        // of the conversion).
        const __m128 low = _mm_set1_ps(-16), high = _mm_set1_ps(16), half_range = _mm_set1_ps(127),
                     centre = _mm_set1_ps(128), magic = _mm_set1_ps(12582912.0f);
        for (; i + 4 <= length; i += 4) {
            const __m128 y = _mm_min_ps(high, _mm_max_ps(low, _mm_loadu_ps(out + i)));
            _mm_storeu_ps(ring + u0 + i, y);
            const __m128 byte = _mm_sub_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(half_range, y), centre), magic), magic);
            const __m128i wide = _mm_cvttps_epi32(byte);
            const __m128i narrow = _mm_packus_epi16(_mm_packs_epi32(wide, wide), _mm_setzero_si128());
            const int four = _mm_cvtsi128_si32(narrow);
            memcpy(bytes + done + i, &four, sizeof four);
        }
#endif
        for (; i < length; i++) {
            float y = out[i];
            y = y < -16 ? -16 : y > 16 ? 16 : y;
            ring[u0 + i] = y;
            float byte = (127 * y + 128 + 12582912.0f) - 12582912.0f;
            bytes[done + i] = (unsigned char)(byte < 0 ? 0 : byte > 255 ? 255 : byte);
        }
        record->write_position = (u0 + length) & ring_mask;
        done += length;
    }
    if (record->sound) sound_write(record->sound, need, bytes, first);
    return need;
}

void engine_sound_place(const float camera[3], const float camera_right[3], const float listener[3],
                        const float position[3], const float velocity[3], float gain, float *doppler, int *volume,
                        int *pan) {
    float d[3] = {camera[0] - position[0], camera[1] - position[1], camera[2] - position[2]};
    float r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    float r = std::sqrt(r2);
    float f = 1, s = 0;
    if (r2 >= 1.0f / 1024) {
        float n[3] = {d[0] / r, d[1] / r, d[2] / r};
        float a = 1 - (velocity[0] * n[0] + velocity[1] * n[1] + velocity[2] * n[2]) / speed_of_sound_fps;
        float h = 1 - (listener[0] * n[0] + listener[1] * n[1] + listener[2] * n[2]) / speed_of_sound_fps;
        f = 8 * a >= h ? h / a : 0.125f;
        s = -(n[0] * camera_right[0] + n[1] * camera_right[1] + n[2] * camera_right[2]);
    }
    float falloff = (r - 1) / 48 + 1;
    float v = gain * 32767 / (falloff > 1 ? falloff : 1);
    *doppler = f;
    *volume = v > 0 ? (v < 32767 ? int(v) : 32767) : 0;
    s = s < -1 ? -1 : s > 1 ? 1 : s;
    *pan = int(32767 * s);
}

void engine_sound_synthesize(Rider *rider, EngineSound *record, float gain) {
    if (!record->sound) return;
    dBodyID frame = rider_get_frame_body(rider);
    const dReal *position = dBodyGetPosition(frame);
    const dReal *velocity = dBodyGetLinearVel(frame);
    float where[3], moving[3];
    for (int i = 0; i < 3; i++) {
        where[i] = float(position[i]);
        moving[i] = float(velocity[i]);
    }
    engine_sound_update(record, rider_get_rpm(rider), engine_torque(rider), where, moving, gain);
}

void engine_sound_update(EngineSound *record, float rpm, float torque, const float position[3],
                         const float velocity[3], float gain) {
    if (!record->sound) return;
    engine_sound_render(record, sound_get_position(record->sound), rpm, torque);
    float right[3] = {camera_axes[0], camera_axes[3], camera_axes[6]};
    float f;
    int volume, pan;
    engine_sound_place(camera_position, right, listener_velocity, position, velocity, gain * record->gain_factor, &f,
                       &volume, &pan);
    float rate = engine_sound_rate * f;
    if (!(rate >= 100)) rate = 100;
    if (rate > 1000000) rate = 1000000;
    sound_set_rate(record->sound, int(rate));
    sound_set_volume(record->sound, volume);
    sound_set_pan(record->sound, pan);
}
