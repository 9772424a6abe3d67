// Engine sound: the pipe, ".braap" and "SOUNDTABLE" files, the grain voices,
// the positional update, and what a player hears through the game's own
// path (synthesis into a looping sound, mixed by the readback driver one tick
// at a time): an engine revving from idle to the limiter and back, and a
// bike passing at 60 mph.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core.h"
#include "engine/datafile.h"
#include "engine/shared_state.h"
#include "engine/stream.h"
#include "platform/platform.h"
#include "sim/engine_sound.h"
#include "support/test_env.h"
#include "support/wav_artefact.h"
#include "world/view.h"

namespace {

// The spread expected when a "pipe" line gives only a length. With length 4 it puts the last tap
// at 3.08, so the taps fan out between 309 and 238 samples of delay.
const float default_spread = 0.9182071685791016f;

// Points the data folder at a folder of the test's own, or the stage.
struct DataFolder {
    std::string saved;
    // The reset follows the change of KS_HOME, here and in the destructor, so that file lookups
    // start over under the new folder. KS_HOME belongs to the whole process, so two of these must
    // nest, never overlap.
    explicit DataFolder(const std::string &folder) {
        const char *home = getenv("KS_HOME");
        saved = home ? home : "";
        setenv("KS_HOME", folder.c_str(), 1);
        datafile_reset();
    }
    ~DataFolder() {
        setenv("KS_HOME", saved.c_str(), 1);
        datafile_reset();
    }
};

// Counts lines that hold the text, not occurrences within a line. Old messages stay in the ring,
// so call clear_messages first when an exact count matters.
int message_count_with(const char *text) {
    int found = 0;
    for (const auto &line : message_ring.lines)
        if (strstr(line, text)) found++;
    return found;
}

// Zeroed lines are empty strings, which no search text used here can match.
void clear_messages() { memset(message_ring.lines, 0, sizeof message_ring.lines); }

// Applies the text on top of a copy of the "250f" set-up, so whatever the text leaves alone shows
// that class's own value. It calls the reader directly rather than engine_sound_load_class, so
// lists emptied by the text are still empty when the caller looks at them.
EngineSoundSetup setup_from(const std::string &folder, const char *text) {
    test_write_file(folder + "/x.braap", text);
    EngineSoundSetup setup = *engine_sound_class_setup("250f");
    DataFolder data(folder);
    Stream *stream = stream_new("@x.braap", "rb");
    // An ASSERT cannot be used in a function that returns a value, so the failure is recorded here
    // and the test below keeps a null stream from being read.
    EXPECT_NE(stream, nullptr);
    if (stream) {
        engine_sound_setup_read(&setup, stream, "@x.braap");
        stream_delete(stream);
    }
    return setup;
}

// Writes 16-bit samples low byte first: 1000 becomes E8 03 and -3000 becomes 48 F4. The cast to
// unsigned keeps the shift from dragging the sign bit into the high byte.
std::string raw_of(const std::vector<int16_t> &samples) {
    std::string bytes;
    for (int16_t s : samples) {
        bytes.push_back(char(uint16_t(s) & 0xff));
        bytes.push_back(char(uint16_t(s) >> 8));
    }
    return bytes;
}

}  // namespace

TEST(EnginePipe, TapsFromLengthSpreadAndGain) {
    EngineSoundSetup s{};
    engine_sound_set_pipe(&s, 4, default_spread, -0.85f, 0, 15);
    // A delay is the time down the pipe and back at 1140.63 feet per second, cut to whole samples
    // at 44100 a second: 2 * 4 * 44100 / 1140.63 = 309.3, so 309. The last tap's pipe is shorter
    // by the spread and gives 238.
    EXPECT_EQ(s.tap_delay[0], int(2 * 4.0f * 44100 / 1140.63f));
    EXPECT_EQ(s.tap_delay[15], int(2 * (4 - default_spread) * 44100 / 1140.63f));
    // The gain is shared among the taps in use, here sixteen, so each gets -0.053125 and their sum
    // stays at -0.85.
    for (int i = 0; i < 16; i++) EXPECT_FLOAT_EQ(s.tap_gain[i], -0.85f / 16) << i;
    for (int i = 1; i < 16; i++) EXPECT_LE(s.tap_delay[i], s.tap_delay[i - 1]) << i;

    // First tap 20 and last 3 change tap 15 alone, from the length itself.
    EngineSoundSetup t{};
    engine_sound_set_pipe(&t, 5, 0.5f, -0.6f, 20, 3);
    for (int i = 0; i < 15; i++) EXPECT_EQ(t.tap_gain[i], 0) << i;
    // With a single tap in use the spread of 0.5 has no effect: 2 * 5 * 44100 / 1140.63 = 386.6,
    // so 386, and the tap takes the whole gain.
    EXPECT_EQ(t.tap_delay[15], int(2 * 5.0f * 44100 / 1140.63f));
    EXPECT_FLOAT_EQ(t.tap_gain[15], -0.6f);

    // A damaged length keeps every delay inside the ring.
    engine_sound_set_pipe(&t, 1e30f, 1, 0.5f, 0, 15);
    // Delays are subtracted from the write position to index the ring, so they have to stay below
    // its size whatever a file says.
    for (int d : t.tap_delay) EXPECT_TRUE(d >= 0 && d < engine_sound_ring_size);
    engine_sound_set_pipe(&t, -50, 1, NAN, 0, 15);
    // A negative length is held at 0 and a gain that is not a number becomes 0. The taps feed the
    // output back into itself, so a single NaN there would spread to the samples after it.
    for (int i = 0; i < 16; i++) EXPECT_TRUE(t.tap_delay[i] == 0 && t.tap_gain[i] == 0) << i;
}

TEST(EngineBraap, Lines) {
    std::string folder = test_make_dir("braap");
    std::string many = "bias";
    // The values run from 0 to 149, fifty more than the list is expected to keep.
    for (int i = 0; i < 150; i++) many += " " + std::to_string(i);
    struct Case {
        const char *what;
        std::string text;
        float min_rpm;
        int bias_count;
        float bias0;
        float tap_gain0;
        int scale_count;
    };
    const float four = -0.85f / 16;
    // A case lists the whole expected result. Where its text sets nothing, the "250f" values show
    // through: 1000 rpm, one bias of 0, no pipe gain and one scale. In the last case the NaN ends
    // the bias list before its first value, so the 4 after it is not taken either.
    const Case cases[] = {
        {"minrpm only", "minrpm 1500\n", 1500, 1, 0, 0, 1},
        {"pipe with one value", "pipe 4\n", 1000, 1, 0, four, 1},
        {"pipe must start the line", " pipe 4\n", 1000, 1, 0, 0, 1},
        {"comment", "minrpm 1200 # minrpm 9000\n# pipe 4\n", 1200, 1, 0, 0, 1},
        {"bias keeps 100", many + "\n", 1000, 100, 0, 0, 1},
        {"bias alone empties", "bias\n", 1000, 0, 0, 0, 1},
        {"bias stops at a word", "  bias 5 -7 x 9\n", 1000, 2, 5, 0, 1},
        {"biased is no keyword", "biased 5\n", 1000, 1, 0, 0, 1},
        {"scale", "scale 1 1.01 0.99\n", 1000, 1, 0, 0, 3},
        {"no nan", "minrpm nan\nbias nan 4\n", 1000, 0, 0, 0, 1},
    };
    for (const Case &c : cases) {
        EngineSoundSetup s = setup_from(folder, c.text.c_str());
        EXPECT_FLOAT_EQ(s.min_rpm, c.min_rpm) << c.what;
        EXPECT_EQ(s.bias_count, c.bias_count) << c.what;
        // An emptied list has no first value worth comparing.
        if (c.bias_count > 0) {
            EXPECT_FLOAT_EQ(s.bias[0], c.bias0) << c.what;
        }
        EXPECT_FLOAT_EQ(s.tap_gain[0], c.tap_gain0) << c.what;
        EXPECT_EQ(s.scale_count, c.scale_count) << c.what;
    }
    EngineSoundSetup s = setup_from(folder, "pipe 4\n");
    EXPECT_EQ(s.tap_delay[15], int(2 * (4 - default_spread) * 44100 / 1140.63f));
}

TEST(EngineBraap, EmptyListsAfterLoadingBecomeDefaults) {
    std::string folder = test_make_dir("braap_load");
    test_write_file(folder + "/bike-red-x.braap", "bias\nscale\nminrpm 1300\n");
    DataFolder data(folder);
    // Static storage keeps the record, which contains its whole output ring, off the stack.
    static EngineSound record;
    // "@bike-red-x-y.png" tries bike-red-x-y.braap, then bike-red-x.braap.
    engine_sound_load_class(&record, "125", "@bike-red-x-y.png");
    EXPECT_FLOAT_EQ(record.setup.min_rpm, 1300);
    // Unlike a direct read, loading refills an emptied list with one neutral value: a bias of 0
    // and a scale of 1. Synthesis picks entries by cycle count modulo list length, so a length of
    // 0 would divide by zero.
    EXPECT_EQ(record.setup.bias_count, 1);
    EXPECT_EQ(record.setup.bias[0], 0);
    EXPECT_EQ(record.setup.scale_count, 1);
    EXPECT_EQ(record.setup.scale[0], 1);
    // The file sets no such value, so this one comes from the "125" class.
    EXPECT_FLOAT_EQ(record.setup.cycles_per_revolution, 1);
    EXPECT_EQ(record.sound, nullptr);  // no audio device
    // The first sample is to be written a quarter of a second into the ring at 44100 samples a
    // second. WritesAheadOfThePlayPosition depends on this start.
    EXPECT_EQ(record.write_position, 11025);
    // No file: the class's set-up unchanged, pipe included.
    engine_sound_load_class(&record, "50", "@nothing-here.png");
    EXPECT_FLOAT_EQ(record.setup.torque_high, 1.5f);
    EXPECT_FLOAT_EQ(record.setup.tap_gain[3], -0.75f / 16);
}

TEST(EngineSoundTable, DamagedFilesAreRefused) {
    std::string folder = test_make_dir("tables");
    std::vector<int16_t> eight(64, 1000);
    test_write_file(folder + "/a.raw", raw_of(eight));
    test_write_file(folder + "/short.raw", raw_of(std::vector<int16_t>(3, 5)));
    test_write_file(folder + "/empty.raw", "");
    // The length is given because the text contains a zero byte that would otherwise end it. The
    // first two bytes make the sample 16 and the third is left over.
    test_write_file(folder + "/odd.raw", std::string("\x10\x00\x20", 3));
    struct Case {
        const char *what;
        const char *text;
        bool loads;
        const char *message;
    };
    // After the header come the row keys, the column keys and then one entry for each cell: a
    // remap list ended by -1, the period and the file. A bare -1 therefore means no remap. The
    // pair in a message is row and column, so (0, 1) is the second cell of the first row.
    const Case cases[] = {
        {"minimal", "SOUNDTABLE 1 2\n0\n0 1\n-1 8 @a.raw\n-1 8 @a.raw\n", true, nullptr},
        {"odd byte ignored", "SOUNDTABLE 1 1\n0\n0\n-1 1 @odd.raw\n", true, nullptr},
        {"no header", "SOUNDTAB 1 1\n0\n0\n-1 1 @a.raw\n", false, "Error reading '@t.table'"},
        {"no rows", "SOUNDTABLE 0 1\n0\n-1 1 @a.raw\n", false, "Error reading '@t.table'"},
        {"huge", "SOUNDTABLE 100000 100000\n", false, "Error reading '@t.table'"},
        {"missing key", "SOUNDTABLE 2 1\n0\n", false, "Error reading '@t.table'"},
        {"bad remap", "SOUNDTABLE 1 1\n0\n0\n3 x -1 8 @a.raw\n", false, "(0, 0) Bad remap entry"},
        {"period below 1", "SOUNDTABLE 1 1\n0\n0\n-1 0.5 @a.raw\n", false, "(0, 0) Error reading '@a.raw'"},
        {"shorter than its period", "SOUNDTABLE 1 1\n0\n0\n-1 8 @short.raw\n", false,
         "(0, 0) Error reading '@short.raw'"},
        {"empty raw", "SOUNDTABLE 1 1\n0\n0\n-1 1 @empty.raw\n", false, "(0, 0) Error reading '@empty.raw'"},
        {"missing raw", "SOUNDTABLE 1 2\n0\n0 1\n-1 1 @a.raw\n-1 1 @gone.raw\n", false,
         "(0, 1) Error reading '@gone.raw'"},
        {"no file name", "SOUNDTABLE 1 1\n0\n0\n-1 4\n", false, "(0, 0) Error reading ''"},
        {"outside the data", "SOUNDTABLE 1 1\n0\n0\n-1 1 /etc/passwd\n", false, "Refusing file name '/etc/passwd'"},
    };
    DataFolder data(folder);
    for (const Case &c : cases) {
        // The cases reuse one table name, so the loaded tables and the data file state are both
        // dropped before the next lookup. Otherwise a case could be answered with the table of the
        // case before it.
        engine_sound_tables_free();
        test_write_file(folder + "/t.table", c.text);
        datafile_reset();
        clear_messages();
        const SoundTable *table = sound_table_get("@t.table");
        EXPECT_EQ(table != nullptr, c.loads) << c.what;
        if (c.message) {
            EXPECT_EQ(message_count_with(c.message), 1) << c.what;
        }
        // A bad cell is reported twice, once for the cell and once for the table as a whole, while
        // a bad header gives the table's line alone. Either way that line appears exactly once.
        if (!c.loads) {
            EXPECT_EQ(message_count_with("Error reading '@t.table'"), 1) << c.what;
        }
    }
    // A set-up naming a damaged table keeps the table it had.
    test_write_file(folder + "/t.table", "SOUNDTABLE 1 1\n0\n0\n-1 0 @a.raw\n");
    test_write_file(folder + "/y.braap", "soundtable @t.table\n");
    datafile_reset();
    engine_sound_tables_free();
    EngineSoundSetup s = *engine_sound_class_setup("125");
    Stream *stream = stream_new("@y.braap", "rb");
    ASSERT_NE(stream, nullptr);
    engine_sound_setup_read(&s, stream, "@y.braap");
    stream_delete(stream);
    // The period of 0 makes the table unusable, so the set-up still points at the very table it
    // was copied with.
    EXPECT_EQ(s.table, engine_sound_class_setup("125")->table);
    engine_sound_tables_free();
}

// A table of rows keyed 1000 and 5000 and one column; each cell period 4
// over 64 samples whose value tells the cell and the segment.
TEST(EngineGrains, RowWeightsAndRemapSegments) {
    std::string folder = test_make_dir("grains");
    std::vector<int16_t> low(64), high(64);
    for (int i = 0; i < 64; i++) {
        low[size_t(i)] = int16_t(1000 * (i / 16 + 1));
        high[size_t(i)] = int16_t(-1000 * (i / 16 + 1));
    }
    test_write_file(folder + "/low.raw", raw_of(low));
    test_write_file(folder + "/high.raw", raw_of(high));
    test_write_file(folder + "/g.table", "SOUNDTABLE 2 1\n1000 5000\n0\n3 1 -1 4 @low.raw\n-1 4 @high.raw\n");
    // The low minimum lets the 500 rpm case through. At the usual 1000 it would be raised to the
    // first row's key and give that case the weights of the 1000 rpm one.
    test_write_file(folder + "/g.braap", "soundtable @g.table\nminrpm 100\n");
    DataFolder data(folder);
    engine_sound_tables_free();
    static EngineSound record;
    engine_sound_load_class(&record, "125", "@g.png");
    ASSERT_EQ(record.setup.table->row_count, 2);
    struct Case {
        float rpm;
        float gain_low, gain_high;
    };
    // At 3000 rpm, halfway between the keys, both rows get 0.5. Outside the keys, low and high are
    // the same row and its whole weight goes to the high voice. So 500 rpm also expects 0 and 1,
    // though what voice 3 then plays is the 1000 rpm cell.
    const Case cases[] = {{3000, 0.5f, 0.5f}, {500, 0, 1}, {1000, 1, 0}, {9000, 0, 1}};
    for (const Case &c : cases) {
        engine_sound_load_class(&record, "125", "@g.png");
        record.cycle_phase = (1 << 24) - 1;  // the next sample begins a cycle
        // The play position is chosen so that exactly one sample is due: the amount made is the
        // play position plus the lead, less the write position. That one sample completes the
        // cycle and sets up the voices.
        engine_sound_render(&record, record.write_position - engine_sound_lead + 1, c.rpm, 0);
        // Voices 0 and 2 take the lower row and voices 1 and 3 the upper one, each pair covering
        // two columns. Adding a pair removes the column weight and leaves the row's.
        EXPECT_FLOAT_EQ(record.voices[0].gain + record.voices[2].gain, c.gain_low) << c.rpm;
        EXPECT_FLOAT_EQ(record.voices[1].gain + record.voices[3].gain, c.gain_high) << c.rpm;
    }
    // The remap list 3 1 plays segments 1, 3, 1, 3 on cycles 1, 2, 3, 4; the
    // other cell plays them in order.
    engine_sound_load_class(&record, "125", "@g.png");
    for (int cycle = 1; cycle <= 4; cycle++) {
        record.cycle_phase = (1 << 24) - 1;
        engine_sound_render(&record, record.write_position - engine_sound_lead + 1, 3000, 0);
        EXPECT_EQ(record.cycle_count, uint32_t(cycle));
        // Read positions carry 10 fraction bits, so the shift gives a sample index, and 16 samples
        // make a segment. The cycle starts after the sample is written, so the voices still stand
        // at the start of their segments.
        int segment_low = (record.voices[0].read_position >> 10) / 16;
        int segment_high = (record.voices[1].read_position >> 10) / 16;
        // The remap index is the cycle count after it has gone up, so cycle 1 takes entry 1 % 2,
        // which is segment 1, and cycle 2 takes entry 0, which is segment 3.
        EXPECT_EQ(segment_low, cycle % 2 == 1 ? 1 : 3) << cycle;
        EXPECT_EQ(segment_high, cycle % 4) << cycle;
    }
    engine_sound_tables_free();
}

TEST(EngineGrains, VoicesNeverReadPastTheirSamples) {
    // One sample per segment played at the slowest cycle rate stretches each
    // read across thousands of output samples; the sanitizer build watches
    // every read.
    std::string folder = test_make_dir("tiny");
    test_write_file(folder + "/one.raw", raw_of({3000, -3000, 2000}));
    test_write_file(folder + "/one.table", "SOUNDTABLE 1 1\n0\n0\n-1 3 @one.raw\n");
    // The scales drive the cycle rate to both its limits. At 4000 rpm a scale of 900 is held at
    // 22050 cycles a second, two output samples each, and 0.001 is held at 5 a second, which lasts
    // 8820 samples.
    test_write_file(folder + "/one.braap", "soundtable @one.table\nminrpm 1\nscale 1 900 0.001\n");
    DataFolder data(folder);
    engine_sound_tables_free();
    static EngineSound record;
    engine_sound_load_class(&record, "250f", "@one.png");
    int made = 0;
    // Asking for a play position 300 past the write position makes 300 + 4410 = 4710 samples a
    // call, so the ring is written round many times.
    for (int frame = 0; frame < 200; frame++)
        made += engine_sound_render(&record, (record.write_position + 300) & 32767, 4000, 1);
    EXPECT_GT(made, 100000);
    for (const GrainVoice &v : record.voices) EXPECT_EQ(v.sample_count, 3);
    engine_sound_tables_free();
}

TEST(EngineSynthesis, WritesAheadOfThePlayPosition) {
    static EngineSound record;
    engine_sound_load_class(&record, "250f", nullptr);
    // Right after loading: 8820 at a time until at most 4410 ahead of play position 0.
    std::vector<int> made;
    for (int i = 0; i < 8; i++) made.push_back(engine_sound_render(&record, 0, 3000, 0));
    // Writing starts at 11025 in a ring of 32768, and the goal is 4410, so 26153 samples are due
    // going round the end. The limit of 8820 a call splits them into 8820, 8820 and 8513, and then
    // nothing is due.
    const std::vector<int> expected = {8820, 8820, 8513, 0, 0, 0, 0, 0};
    EXPECT_EQ(made, expected);
    EXPECT_EQ(record.write_position, 4410);
    // From then on each call tops up to 4410 ahead.
    EXPECT_EQ(engine_sound_render(&record, 700, 3000, 0), 700);
    EXPECT_EQ(record.write_position, 5110);
    // Output is held within 16 either way as it goes into the ring, which bounds what the pipe's
    // taps can feed back.
    for (float y : record.output_ring) ASSERT_TRUE(y >= -16 && y <= 16);
}

TEST(EnginePlace, DistancePanAndDoppler) {
    const float camera[3] = {0, 0, 0}, right[3] = {1, 0, 0}, still[3] = {0, 0, 0};
    struct Case {
        const char *what;
        float position[3];
        float velocity[3];
        float doppler;
        int volume;
        int pan;
    };
    const float v60 = 88;  // 60 mph in feet per second
    // The volumes fit 32767 * 48 / (47 + distance), full within a foot: 49 feet gives one half and
    // 100 feet gives 48 / 147. At 1/64 foot there is no usable direction, so the pan is centred
    // and the 50 feet per second cause no shift. Coming at 60 mph raises the pitch by 1.0836. At
    // 2000 feet per second the divisor turns negative, and the factor expected is the limit of
    // 0.125.
    const Case cases[] = {
        {"within a foot", {0.5f, 0, 0}, {0, 0, 0}, 1, 32767, 32767},
        {"49 feet, left", {-49, 0, 0}, {0, 0, 0}, 1, 16383, -32767},
        {"1/64 foot", {1.0f / 64, 0, 0}, {50, 0, 0}, 1, 32767, 0},
        {"coming at 60 mph", {0, 0, -100}, {0, 0, v60}, 1 / (1 - v60 / 1140.63f), 32767 * 48 / 147, 0},
        {"going at 60 mph", {0, 0, -100}, {0, 0, -v60}, 1 / (1 + v60 / 1140.63f), 32767 * 48 / 147, 0},
        {"faster than sound", {0, 0, -100}, {0, 0, 2000}, 0.125f, 32767 * 48 / 147, 0},
    };
    for (const Case &c : cases) {
        float f;
        int volume, pan;
        engine_sound_place(camera, right, still, c.position, c.velocity, 1, &f, &volume, &pan);
        EXPECT_NEAR(f, c.doppler, 1e-5) << c.what;
        // One step of slack allows for rounding the volume to a whole number. The pan must match
        // exactly.
        EXPECT_NEAR(volume, c.volume, 1) << c.what;
        EXPECT_EQ(pan, c.pan) << c.what;
    }
}

// ---------------------------------------------------------------------------
// Listening through the game's own path
// ---------------------------------------------------------------------------

namespace {

// The three constants belong together: 88320 / 690 is 128 ticks a second, and two ticks a frame
// make 64 frames a second. The code below also writes 128 and 64 out as plain numbers, so a change
// here has to be carried there.
const int record_rate = 88320;
const int block_frames = 690;  // one tick
const int ticks_per_frame = 2;

struct Listening {
    // Unsigned bytes, left then right, with silence at 128.
    std::vector<unsigned char> stereo;  // what the readback driver mixed
    std::vector<float> mono;            // both channels summed, silence at 0
};

// Plays the default data's sound of a bike class through the readback driver
// for seconds, with rpm, torque and the bike's place and velocity given at
// each frame's time.
template <typename F> Listening listen(const char *model_class, double seconds, float gain, F state) {
    Listening out;
    // Declared first so that it is destroyed last, after the sound, the device and the tables are
    // gone.
    DataFolder data(test_stage_dir());
    // The device must be open before the class is loaded, because a record loaded without one gets
    // no sound to play into.
    audio_device = audio_open_readback(nullptr, record_rate, block_frames);
    EXPECT_NE(audio_device, nullptr);
    if (!audio_device) return out;
    static EngineSound record;
    engine_sound_load_class(&record, model_class, nullptr);
    EXPECT_NE(record.sound, nullptr);
    // The listener lives in globals that other tests may have left set. Here it is put at the
    // origin, at rest, with its right along x, so a negative x is heard on the left.
    for (float &v : camera_position) v = 0;
    for (float &v : listener_velocity) v = 0;
    const float axes[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    memcpy(camera_axes, axes, sizeof axes);
    int frames = int(seconds * 128 / ticks_per_frame);
    for (int frame = 0; frame < frames; frame++) {
        double t = frame * ticks_per_frame / 128.0;
        float rpm, torque, position[3], velocity[3];
        state(t, &rpm, &torque, position, velocity);
        // One update a frame is followed by a mix for each of the frame's ticks, 690 stereo pairs
        // at a time. The block is copied out before the next mix is asked for.
        engine_sound_update(&record, rpm, torque, position, velocity, gain);
        for (int k = 0; k < ticks_per_frame; k++) {
            const unsigned char *block = audio_mix_block(audio_device);
            out.stereo.insert(out.stereo.end(), block, block + 2 * block_frames);
        }
    }
    // The sound goes while its device is still open, and the tables go after the record that uses
    // them. The global device pointer is cleared because other tests here count on having no
    // device.
    engine_sound_free(&record);
    audio_close(audio_device);
    audio_device = nullptr;
    engine_sound_tables_free();
    // Each channel rests at 128, so taking 256 from their sum puts silence at 0.
    for (size_t i = 0; i < out.stereo.size(); i += 2) out.mono.push_back(float(out.stereo[i]) + out.stereo[i + 1] - 256);
    return out;
}

// The pitch of a window centred at t (seconds), from the signal taken down to
// a quarter of its rate.
double pitch_at(const Listening &heard, double t, double window, double low, double high) {
    const int factor = 4;
    int centre = int(t * record_rate), half = int(window * record_rate / 2);
    int begin = centre - half, end = centre + half;
    // A window that runs off either end of the recording gives 0, which the callers' comparisons
    // then count as a wrong pitch.
    if (begin < 0 || end > int(heard.mono.size())) return 0;
    std::vector<float> reduced;
    // Averaging groups of four brings 88320 samples a second down to 22080 and dampens the higher
    // frequencies that would otherwise fold back into the range searched.
    for (int i = begin; i + factor <= end; i += factor) {
        float sum = 0;
        for (int k = 0; k < factor; k++) sum += heard.mono[size_t(i + k)];
        reduced.push_back(sum / factor);
    }
    return pitch_estimate(reduced.data(), int(reduced.size()), record_rate / factor, low, high);
}

// Idle, a slow climb to the limiter under full throttle, a while there, the
// throttle shut back down to idle, and idle again.
struct Rev {
    double idle, limiter;
    float torque_low, torque_high;
    double rpm_at(double t) const {
        const double ramp = 5, hold = 1.5;
        // An exponential climb changes the speed by the same fraction in equal times: ln(12500 /
        // 1500) / 5 is about 0.42 a second. The turning points fall at 1.5, 6.5, 8 and 13 seconds.
        double k = std::log(limiter / idle) / ramp;
        if (t < hold) return idle;
        if (t < hold + ramp) return idle * std::exp(k * (t - hold));
        if (t < 2 * hold + ramp) return limiter;
        if (t < 2 * hold + 2 * ramp) return limiter * std::exp(-k * (t - 2 * hold - ramp));
        return idle;
    }
    float torque_at(double t) const {
        // These times are the turning points of rpm_at: the climb starts at 1.5, the throttle
        // shuts at 8 as the limiter ends, and idle returns at 13. Changing ramp or hold there
        // means changing them here.
        if (t < 1.5 || t >= 13) return 0;
        return t < 8 ? torque_high : torque_low;
    }
};

void rev_and_check(const char *model_class, double cycles_per_revolution, const char *wav, float torque_low,
                   float torque_high) {
    Rev rev{1500, 12500, torque_low, torque_high};
    const double seconds = 14.5;
    Listening heard = listen(model_class, seconds, 1, [&](double t, float *rpm, float *torque, float *p, float *v) {
        *rpm = float(rev.rpm_at(t));
        *torque = rev.torque_at(t);
        // A foot away, straight ahead and at rest gives full volume, a centred pan and no Doppler
        // shift, so the pitch heard is the engine's own.
        p[0] = 0, p[1] = 0, p[2] = -1;
        v[0] = v[1] = v[2] = 0;
    });
    ASSERT_EQ(heard.stereo.size(), size_t(seconds * 64) * ticks_per_frame * block_frames * 2);
    EXPECT_FALSE(artefact_write_wav(wav, heard.stereo, 2, record_rate).empty());
    std::string picture = std::string(wav) + ".spectrum.png";
    artefact_write_spectrogram(picture.c_str(), heard.mono, record_rate, 1500);
    int checked = 0, good = 0;
    std::string misses;
    // What plays at t was synthesised a lead earlier.
    const double lead = double(engine_sound_lead) / engine_sound_rate;
    for (double t = 0.75; t < seconds - 0.3; t += 0.05) {
        double rpm = rev.rpm_at(t - lead);
        // A four-stroke at 0.5 cycles a turn runs from 12.5 a second at idle to 104 at the
        // limiter, and a two-stroke at 1 from 25 to 208.
        double firing = rpm * cycles_per_revolution / 60;
        double window = 6 / firing;
        // Only where the engine's speed holds within 2% across the window.
        double a = rev.rpm_at(t - lead - window / 2), b = rev.rpm_at(t - lead + window / 2);
        // On the ramps the speed changes by about 0.42 times the window's length, so 3% allows
        // windows up to about 0.07 seconds. Six four-stroke cycles fit in that from roughly 10,200
        // rpm up, so most of the checks fall on the steady stretches.
        if (std::fabs(a - b) / rpm > 0.03) continue;
        checked++;
        // The range takes in twice the true pitch but not half of it, so an estimate an octave too
        // high turns up as a miss in the list.
        double heard_pitch = pitch_at(heard, t, window, firing / 1.6, firing * 2.4);
        if (std::fabs(heard_pitch - firing) <= 0.05 * firing)
            good++;
        else
            misses += " t=" + std::to_string(t) + ":" + std::to_string(firing) + "->" + std::to_string(heard_pitch);
    }
    // Guards against passing because nearly all windows were skipped.
    EXPECT_GT(checked, 60);
    EXPECT_EQ(good, checked) << model_class << misses;
    // Loud enough to hear, and not clipped.
    int loud = 0, clipped = 0;
    for (size_t i = 0; i < heard.stereo.size(); i++) {
        // More than a twentieth of the samples must stand over 10 steps from silence, and fewer
        // than one in a thousand may sit at either end of the byte's range.
        loud += std::abs(heard.stereo[i] - 128) > 10;
        clipped += heard.stereo[i] == 0 || heard.stereo[i] == 255;
    }
    EXPECT_GT(loud, int(heard.stereo.size() / 20));
    EXPECT_LT(clipped, int(heard.stereo.size() / 1000));
}

}  // namespace

TEST(EngineListen, FourStrokeRevFollowsTheRpm) {
    // A four-stroke fires once in two turns of the crank, hence 0.5. The two-stroke below fires on
    // every turn.
    rev_and_check("250f", 0.5, "engine_rev_four_stroke.wav", -2.5f, 2.5f);
}

TEST(EngineListen, TwoStrokeRevFollowsTheRpm) { rev_and_check("125", 1, "engine_rev_two_stroke.wav", -3.5f, 3.5f); }

TEST(EngineListen, PassByAt60MphDropsByTheDopplerFactor) {
    const float speed = 88, side = 30;
    const double seconds = 12, pass_at = 6;
    const float rpm = 6000;
    Listening heard = listen("250f", seconds, 4, [&](double t, float *r, float *torque, float *p, float *v) {
        *r = rpm;
        *torque = 1;
        // The path runs along x, 30 feet in front of the listener. It starts 528 feet to the left,
        // passes at 6 seconds and ends as far to the right.
        p[0] = float(speed * (t - pass_at));
        p[1] = 0;
        p[2] = -side;
        v[0] = speed, v[1] = 0, v[2] = 0;
    });
    EXPECT_FALSE(artefact_write_wav("engine_pass_by_60mph.wav", heard.stereo, 2, record_rate).empty());
    artefact_write_spectrogram("engine_pass_by_60mph.wav.spectrum.png", heard.mono, record_rate, 800);
    double firing = rpm * 0.5 / 60;
    // Far before and far after the pass the bike comes straight at the
    // listener and straight away.
    double coming = 0, going = 0;
    int n = 0;
    // Seven windows on either side, with those for going mirrored in time about the pass. Even at
    // 3 seconds the bike is 264 feet along and 30 to the side, so over 99% of its speed still
    // points at the listener.
    for (double t = 1.5; t <= 3; t += 0.25, n++) {
        // The search range is widened by 1.2 on the side the shift moves the pitch: upwards here,
        // downwards for going.
        coming += pitch_at(heard, t, 0.12, firing / 1.6, firing * 2.4 * 1.2);
        going += pitch_at(heard, seconds - t, 0.12, firing / 1.6 / 1.2, firing * 2.4);
    }
    coming /= n;
    going /= n;
    const double c = 1140.63;
    // The ratio does not depend on the engine's true pitch: 1.0772 / 0.9228 is about 1.167. The
    // two checks after it fix the pitches themselves, near 54.2 and 46.4 for a note of 50.
    EXPECT_NEAR(coming / going, (1 + speed / c) / (1 - speed / c), 0.015);
    EXPECT_NEAR(coming, firing / (1 - speed / c), 0.02 * firing);
    EXPECT_NEAR(going, firing / (1 + speed / c), 0.02 * firing);
    // It pans from the left to the right as it goes by.
    double left_early = 0, right_early = 0, left_late = 0, right_late = 0;
    // The quarter, 3 seconds, is rounded down to an even count so that index i stays on the left
    // channel, also when counted back from the end.
    size_t quarter = heard.stereo.size() / 4 & ~size_t(1);
    for (size_t i = 0; i < quarter; i += 2) {
        left_early += std::fabs(heard.stereo[i] - 128.0);
        right_early += std::fabs(heard.stereo[i + 1] - 128.0);
        left_late += std::fabs(heard.stereo[heard.stereo.size() - quarter + i] - 128.0);
        right_late += std::fabs(heard.stereo[heard.stereo.size() - quarter + i + 1] - 128.0);
    }
    EXPECT_GT(left_early, 1.5 * right_early);
    EXPECT_GT(right_late, 1.5 * left_late);
}

// The default data's engines as the mixer plays them a foot from the camera,
// held at each speed of their tables: louder as the engine revs, quieter off
// the throttle but still clearly heard at idle, and never clipped.
TEST(EngineListen, DefaultDataGetsLouderWithSpeedAndLoad) {
    struct Heard {
        int low, high;
        double rms;
    };
    auto hear = [](const char *model_class, float rpm, float torque) {
        Listening heard = listen(model_class, 1.0, 1, [&](double, float *r, float *t, float *p, float *v) {
            *r = rpm, *t = torque;
            p[0] = 0, p[1] = 0, p[2] = -1;
            v[0] = v[1] = v[2] = 0;
        });
        // The second half, once the pipe's echoes have settled; left channel.
        Heard h{255, 0, 0};
        size_t n = 0;
        for (size_t i = heard.stereo.size() / 2 & ~size_t(1); i < heard.stereo.size(); i += 2, n++) {
            int b = heard.stereo[i];
            h.low = std::min(h.low, b), h.high = std::max(h.high, b);
            h.rms += (b - 128.0) * (b - 128.0);
        }
        h.rms = std::sqrt(h.rms / double(n));
        return h;
    };
    const float rows[] = {1500, 3000, 5000, 7000, 9000, 11000, 13000};
    for (const char *model_class : {"250f", "125"}) {
        double previous = 0, first = 0;
        for (float rpm : rows) {
            // Load is held between 0 and 1, so a torque beyond the class's range acts as full or
            // shut throttle and no more.
            Heard open = hear(model_class, rpm, 10), shut = hear(model_class, rpm, -10);
            std::string at = std::string(model_class) + " at " + std::to_string(int(rpm)) + " rpm: rms " +
                             std::to_string(open.rms) + " open, " + std::to_string(shut.rms) + " shut";
            if (first == 0) first = open.rms;
            // A step up the rows may lose at most 5%, which allows small dips between neighbours.
            // The first row passes against 0, and the final check below demands the overall rise.
            EXPECT_GT(open.rms, 0.95 * previous) << at << ", " << previous << " below it";
            EXPECT_GT(shut.rms, 0.4 * open.rms) << at;
            EXPECT_LT(shut.rms, 0.8 * open.rms) << at;
            EXPECT_GT(open.low, 0) << at;
            EXPECT_LT(open.high, 255) << at;
            if (rpm == rows[0]) {
                // Idle off the throttle: heard, not a whisper.
                EXPECT_GE(shut.high - shut.low, 40) << at;
                EXPECT_GT(shut.rms, 5) << at;
            }
            previous = open.rms;
        }
        EXPECT_GT(previous, 1.6 * first) << model_class << ": the limiter against idle, both on full throttle";
    }
}

// Every engine's note swings evenly about silence, held at any speed and
// load, from the default data's tables and from the built-in waves alike: a
// note that leans to one side adds up, over a full gate of engines, into a
// mix pushed against one end of its range.
TEST(EngineListen, NoteIsCentredOnSilence) {
    struct Case {
        const char *model_class;  // "open": no file, the built-in four-stroke
        float rpm, torque;
    };
    const Case cases[] = {{"250f", 1500, -10}, {"250f", 9000, 10}, {"125", 3000, -10}, {"125", 11000, 10},
                          {"50", 7000, 10},    {"open", 1500, -10}, {"open", 8000, 10}};
    for (const Case &c : cases) {
        // Five seconds, so that dropping the first still leaves four to average, about 50 cycles
        // of the slowest four-stroke case.
        Listening heard = listen(c.model_class, 5.0, 1, [&](double, float *r, float *t, float *p, float *v) {
            *r = c.rpm, *t = c.torque;
            p[0] = 0, p[1] = 0, p[2] = -1;
            v[0] = v[1] = v[2] = 0;
        });
        // From the second second on, once the pipe's echoes have settled:
        // many turns of the recordings' cycles, however slow the engine.
        double sum = 0, swing = 0;
        size_t n = 0;
        for (size_t i = heard.stereo.size() / 5 & ~size_t(1); i < heard.stereo.size(); i++, n++) {
            sum += heard.stereo[i];
            swing += std::fabs(heard.stereo[i] - 128.0);
        }
        ASSERT_GT(n, 0u);
        std::string at = std::string(c.model_class) + " at " + std::to_string(int(c.rpm)) + " rpm, torque " +
                         std::to_string(int(c.torque));
        // Pure silence would be perfectly centred, so the note must also be shown to swing.
        EXPECT_GT(swing / double(n), 3) << at << ": heard";
        EXPECT_NEAR(sum / double(n), 128, 0.5) << at;
    }
}

TEST(EngineListen, DefaultDataTablesForEachClass) {
    DataFolder data(test_stage_dir());
    engine_sound_tables_free();
    static EngineSound record;
    struct Case {
        const char *model_class, *table;
        float cycles;
    };
    const Case cases[] = {{"250f", "@sound/four_stroke.table", 0.5f},
                          {"125", "@sound/two_stroke.table", 1},
                          {"50", "@sound/two_stroke.table", 1}};
    for (const Case &c : cases) {
        engine_sound_load_class(&record, c.model_class, "@kx125-alt1.png");
        EXPECT_STREQ(record.setup.table->name, c.table) << c.model_class;
        EXPECT_EQ(record.setup.table->row_count, 7) << c.model_class;
        EXPECT_EQ(record.setup.table->column_count, 2) << c.model_class;
        EXPECT_FLOAT_EQ(record.setup.cycles_per_revolution, c.cycles) << c.model_class;
        // The "250f" set-up has no pipe gain of its own, so for that class a value here shows that
        // one was read from the data.
        EXPECT_NE(record.setup.tap_gain[0], 0) << c.model_class;
    }
    engine_sound_tables_free();
}

// ---------------------------------------------------------------------------
// The synthesis against a plain sample-by-sample reading of its rules
// ---------------------------------------------------------------------------

namespace {

void reference_cycle(EngineSound *r, float rpm, float load, int *increment) {
    const EngineSoundSetup &s = r->setup;
    const SoundTable *table = s.table;
    uint32_t c = r->cycle_count;
    // Scale and bias are picked by the count before it goes up, while the remap below uses the
    // count after. With bias 0 300 -200 and scale 1 4 0.5, count 1 at 2000 rpm gives 4 * (300 +
    // 2000) = 9200.
    float a = s.scale[c % uint32_t(s.scale_count)] * (s.bias[c % uint32_t(s.bias_count)] + rpm);
    // Written as a negated comparison so that a value that is not a number also becomes the
    // minimum.
    if (!(a >= s.min_rpm)) a = s.min_rpm;
    int rows = table->row_count, columns = table->column_count;
    int i = 0;
    while (i < rows && table->cells[i * columns].rpm_key <= a) i++;
    // i is the number of row keys at or below the speed. For keys 2000 and 6000, a speed of 3000
    // gives rows 0 and 1, while 1000 gives row 0 twice and 9000 row 1 twice. Columns work the same
    // way with the load.
    int lo = std::min(std::max(i - 1, 0), rows - 1), hi = std::min(i, rows - 1);
    int j = 0;
    while (j < columns && table->cells[j].load_key <= load) j++;
    int lc = std::min(std::max(j - 1, 0), columns - 1), hc = std::min(j, columns - 1);
    // Subtracting one cycle rather than clearing the phase keeps the overshoot, so cycles average
    // the right length though each ends on a whole sample.
    r->cycle_phase -= 1 << 24;
    r->cycle_count++;
    float rate = std::min(std::max(a * s.cycles_per_revolution / 60, 5.0f), 22050.0f);
    r->cycle_rate = rate;
    auto clamp01 = [](float v) { return v > 0 ? (v < 1 ? v : 1) : 0; };
    // With both rows the same the division would be 0 by 0, so the weight is set to 1 and falls on
    // the high voice.
    float o = lo == hi ? 1
                       : clamp01((a - table->cells[lo * columns].rpm_key) /
                                 (table->cells[hi * columns].rpm_key - table->cells[lo * columns].rpm_key));
    float w = lc == hc ? 1 : clamp01((load - table->cells[lc].load_key) / (table->cells[hc].load_key - table->cells[lc].load_key));
    const SoundCell *cells[4] = {&table->cells[lo * columns + lc], &table->cells[hi * columns + lc],
                                 &table->cells[lo * columns + hc], &table->cells[hi * columns + hc]};
    // The order matches cells: low and high row at the low column, then both at the high column.
    // The four weights sum to 1.
    const float gains[4] = {(1 - o) * (1 - w), o * (1 - w), (1 - o) * w, o * w};
    for (int v = 0; v < 4; v++) {
        const SoundCell &cell = *cells[v];
        uint32_t k = r->cycle_count;
        if (cell.remap) k = uint32_t(cell.remap[k % uint32_t(cell.remap_count)]);
        // Samples in one cycle of the recording: five samples with a period of 5 give 1, and with
        // a period of 1 give 5.
        float seg = float(cell.sample_count) / float(cell.period);
        r->voices[v].read_position = int(std::trunc(seg * float(k % uint32_t(cell.period)))) * 1024;
        // The step is cut, not rounded, to 1/1024 of a sample. At 76.67 cycles a second and 5
        // samples a cycle it is 8.9, so 8; very slow or short segments can get 0 and hold one
        // sample.
        r->voices[v].step = int(std::trunc(rate / 44100 * seg * 1024));
        r->voices[v].samples = cell.samples;
        r->voices[v].sample_count = cell.sample_count;
        r->voices[v].mean = cell.mean;
        r->voices[v].gain = gains[v];
    }
    *increment = int(std::rint(rate / 44100 * (1 << 24)));
}

int reference_render(EngineSound *r, int p, float rpm, float torque) {
    // The mask makes the distance come out right when the play or write position has wrapped round
    // the ring.
    int need = (p - r->write_position + 4410) & 32767;
    need = std::min(need, 8820);
    if (need == 0) return 0;
    const EngineSoundSetup &s = r->setup;
    float load = std::min(std::max((torque - s.torque_low) / (s.torque_high - s.torque_low), 0.0f), 1.0f);
    int increment = int(std::rint(r->cycle_rate / 44100 * (1 << 24)));
    for (int n = 0; n < need; n++) {
        int u = r->write_position;
        float y = 0;
        // The sum is taken before the slot at u is overwritten, so a tap with delay 0 reads what
        // was written there a whole lap earlier.
        for (int k = 0; k < 16; k++) y += s.tap_gain[k] * r->output_ring[(u - s.tap_delay[k]) & 32767];
        const GrainVoice *g = r->voices;
        // The weighted mean of the four recordings, taken off so the note stays centred on
        // silence. It is subtracted after the voices are added, and that order matters because the
        // results are compared bit for bit.
        const float dc = g[0].gain * g[0].mean + g[1].gain * g[1].mean + g[2].gain * g[2].mean + g[3].gain * g[3].mean;
        for (GrainVoice &v : r->voices) {
            // A voice that reaches the end of its recording holds the last sample instead of
            // reading beyond it.
            int index = std::min(v.read_position >> 10, v.sample_count - 1);
            y += v.gain * v.samples[index];
            v.read_position += v.step;
        }
        y -= dc;
        r->output_ring[u] = std::min(std::max(y, -16.0f), 16.0f);
        r->cycle_phase += increment;
        // The new cycle is set up after the current sample is stored, so its voices and increment
        // take effect from the next sample.
        if (r->cycle_phase >= 1 << 24) reference_cycle(r, rpm, load, &increment);
        r->write_position = (u + 1) & 32767;
    }
    return need;
}

}  // namespace

TEST(EngineSynthesis, MatchesTheSampleBySampleRules) {
    std::string folder = test_make_dir("reference");
    test_write_file(folder + "/one.raw", raw_of({3000, -3000, 2000, 100, -9000}));
    test_write_file(folder + "/r.table",
                    "SOUNDTABLE 2 2\n2000 6000\n0 1\n2 0 -1 5 @one.raw\n-1 1 @one.raw\n-1 5 @one.raw\n4 -1 5 @one.raw\n");
    test_write_file(folder + "/r.braap", "soundtable @r.table\npipe 0.2 0.1 -0.6 3 9\nbias 0 300 -200\nscale 1 4 0.5\n");
    // A pipe so short that some taps read the very sample being made.
    test_write_file(folder + "/z.braap", "soundtable @r.table\npipe 0.01 0.009 -0.9 0 15\n");
    static EngineSound fast, slow;
    for (const char *skin : {"@r.png", "@z.png", "@nothing.png"}) {
        DataFolder data(std::string(skin) == "@nothing.png" ? std::string(test_stage_dir()) : folder);
        engine_sound_tables_free();
        engine_sound_load_class(&fast, "250f", skin);
        // The copy gives both renderers the same ring, phase and voices, and sample pointers into
        // the same tables, so any later difference comes from the rendering itself.
        slow = fast;
        uint32_t random = 12345;
        int play = 0;
        for (int frame = 0; frame < 400; frame++) {
            random = random * 1664525u + 1013904223u;
            // Speeds run from 500 to 16883 rpm, torques from -7 to 8 and play steps up to 2047
            // samples, from a fixed seed so that a failure repeats.
            float rpm = 500 + float(random >> 8 & 16383);
            float torque = float(int(random >> 20 & 15) - 7);
            play = (play + int(random >> 4 & 2047)) & 32767;
            int made = engine_sound_render(&fast, play, rpm, torque);
            ASSERT_EQ(made, reference_render(&slow, play, rpm, torque)) << skin << " frame " << frame;
            ASSERT_EQ(fast.write_position, slow.write_position);
            ASSERT_EQ(fast.cycle_count, slow.cycle_count);
            ASSERT_EQ(fast.cycle_phase, slow.cycle_phase);
            // Compared as bytes, so even the last bit or the sign of a zero counts. A faster way
            // of adding the same terms in another order would fail here.
            ASSERT_EQ(memcmp(fast.output_ring, slow.output_ring, sizeof fast.output_ring), 0)
                << skin << " frame " << frame;
            for (int v = 0; v < 4; v++) ASSERT_EQ(fast.voices[v].read_position, slow.voices[v].read_position);
        }
        engine_sound_tables_free();
    }
}
