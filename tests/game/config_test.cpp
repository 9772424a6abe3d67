/*
 * Checks that settings and key bindings survive being written as "key=value" text and read back,
 * and that damaged text changes nothing it shouldn't. Most tests put the shared globals to their
 * defaults, feed text to the reader, then compare fields or the whole formatted text, since equal
 * text shows that every written setting is equal. Others go through the real file in the data
 * folder, including saves that must fail. The bike graphics on offer depend on the files present
 * and on the chosen bike, so tests that add files must reset the data file state before the
 * settings.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include "engine/core.h"
#include "engine/datafile.h"
#include "game/bindings.h"
#include "game/config.h"
#include "game/settings.h"
#include "support/child_limits.h"
#include "support/test_env.h"

namespace {

std::string home_data_folder() { return std::string(getenv("XDG_DATA_HOME")) + "/Kestrune/"; }

// Puts settings and bindings to their defaults. The skin lists are built last, because the bike
// graphics they offer depend on the bike that is chosen by then.
void reset_all() {
    settings_reset();
    bindings_reset();
    settings_build_skin_lists();
}

// Passes the length along with the text, so NUL bytes inside a test string reach the reader.
void read_text(const std::string &text) { config_read_text(text.data(), text.size()); }

// The file as key -> value.
std::map<std::string, std::string> lines_of(const std::string &text) {
    std::map<std::string, std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Splits at the first equals sign, so a value may contain more of them, as "Ann = Rider"
        // does. Lines with none are left out, and a repeated key keeps its last value.
        size_t eq = line.find('=');
        if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

// A key that isn't in the file gives an empty string here, the same as a key with an empty value.
// Where the difference matters, a test has to count the key instead.
std::string value_of(const std::string &key) { return lines_of(config_format())[key]; }

// Starts each test with default settings and no saved file, and puts the globals back afterwards.
// Files other than the configuration are left to the test that made them.
class Config : public testing::Test {
  protected:
    void SetUp() override {
        remove((home_data_folder() + "config").c_str());
        // Comes before reset_all, which builds the skin lists, so that they are built from the
        // fresh data file state.
        datafile_reset();
        reset_all();
    }
    void TearDown() override { reset_all(); }
};

}  // namespace

// Saves changed settings, resets everything, loads and saves again. The two files must be the
// same, and the second is then checked key by key, because two files could agree and both be
// wrong.
TEST_F(Config, WriteReadWriteGivesTheSameFile) {
    std::string defaults = config_format();
    // Something of every kind away from its default.
    Settings &s = settings;
    s.xres = 1280;
    s.draw_fps = -3;
    s.skill.index = 2;
    s.laps.value = 12;
    // As a float, 0.41 is slightly off, about 0.40999999642, but six decimals write it as
    // 0.410000. The file stays the same over a second save even though the number in memory
    // changes a little.
    s.rider_mass_distribution.value = double(float(0.41));
    s.land_damping_falloff.value = 0.4375;
    ui_text_set_from_string(&s.name, "Ann = Rider");
    ui_text_set_from_string(&s.server_name, "race.example:19801");
    // An index is written as the option's text: 4 becomes "Robot (4 stroke)" and 0 becomes
    // "Empty".
    gate_slot_choices[0].index = 4;
    gate_slot_choices[20].index = 0;
    strcpy(server_name_history[3], "old.example");
    s.video_mode.index = 1;
    s.playback_mode.index = 1;
    s.billboard_optimize_lookahead = 3;
    // The three bindings cover a range on a joystick axis, a key given without its prefix, which
    // is written back as "(k)F12", and an empty text, which unbinds the control. Both range
    // numbers are exact in binary and in six decimals.
    config_parse_binding(&control_bindings[binding_throttle], "(0.0625,0.9375)Joystick1.axis[0]");
    config_parse_binding(&control_bindings[binding_screenshot], "F12");
    config_parse_binding(&control_bindings[binding_clutch], "");

    config_write();
    std::string first = test_read_file(home_data_folder() + "config");
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first, config_format());
    // Makes sure that the changes reached the text; otherwise the comparisons below would hold for
    // untouched defaults.
    EXPECT_NE(first, defaults);

    // Wipes the values from memory, so whatever is found after the read must have come from the
    // file.
    reset_all();
    EXPECT_EQ(config_format(), defaults);
    config_read();
    config_write();
    std::string second = test_read_file(home_data_folder() + "config");
    EXPECT_EQ(second, first);

    auto v = lines_of(second);
    EXPECT_EQ(v["xres"], "1280");
    EXPECT_EQ(v["skill"], "Expert");
    EXPECT_EQ(v["laps"], "12.000000");
    EXPECT_EQ(v["rider_mass_distribution"], "0.410000");
    EXPECT_EQ(v["name"], "Ann = Rider");
    EXPECT_EQ(v["slot00"], "Robot (4 stroke)");
    EXPECT_EQ(v["slot20"], "Empty");
    EXPECT_EQ(v["server_name_hist03"], "old.example");
    EXPECT_EQ(v["server_name_hist15"], "");
    EXPECT_EQ(v["video_mode"], "Windowed");
    EXPECT_EQ(v["throttle_key"], "(0.062500,0.937500)Joystick1.axis[0]");
    EXPECT_EQ(v["screenshot_key"], "(k)F12");
    // An unbound control stays unbound.
    ASSERT_EQ(v.count("clutch_key"), 1u);
    EXPECT_EQ(v["clutch_key"], "");
    // The password is no setting: it never reaches the file.
    EXPECT_EQ(second.find("password"), std::string::npos);
}

// Fixes the order of the lines at the start, at the joins between groups and at the end, along
// with the default values there.
TEST_F(Config, FileOrderStartsAndEndsAsWritten) {
    std::string text = config_format();
    // Searching backwards from position 0 can only match at the very start, which makes this a
    // prefix test.
    EXPECT_EQ(text.rfind("xres=640\nyres=480\ndraw_fps=0\ndraw_time=0\ndraw_ping=1\nspy=0\nrecord=No\n", 0), 0u);
    EXPECT_NE(text.find("laps=5.000000\nslot00=Empty\n"), std::string::npos);
    EXPECT_NE(text.find("slot39=Empty\nghost_fade_distance=10.000000\n"), std::string::npos);
    EXPECT_NE(text.find("server_name=localhost\nserver_name_hist00=\n"), std::string::npos);
    EXPECT_NE(text.find("server_name_hist15=\nground_detail=50.000000\n"), std::string::npos);
    EXPECT_NE(text.find("playback_mode=Playback Only\nbillboard_optimize_lookahead=8\nthrottle_key=(k)x\n"),
              std::string::npos);
    // The distance from the last match to the end equals the line's own 20 characters only if
    // nothing follows it.
    EXPECT_EQ(text.size() - text.rfind("screenshot_key=(k)s\n"), strlen("screenshot_key=(k)s\n"));
}

TEST_F(Config, MissingFileChangesNothing) {
    std::string defaults = config_format();
    // Seven isn't the default, so a read that fell back to defaults would show. It is set back to
    // 5 afterwards to compare all the other settings at once.
    settings.laps.value = 7;
    config_read();
    EXPECT_EQ(settings.laps.value, 7);
    settings.laps.value = 5;
    EXPECT_EQ(config_format(), defaults);
}

// Sets each slider far below and far above its range and expects the nearest limit:
// front_sprocket_adjustment=-99999 must give -2, and 99999 must give 2.
TEST_F(Config, EverySliderIsClampedToItsRange) {
    struct Case { const char *key; const char *low, *high; };
    const Case cases[] = {
        {"minutes", "0", "60"}, {"laps", "0", "50"}, {"ghost_fade_distance", "0", "40"},
        {"stability", "0", "100"}, {"leveling", "0", "100"}, {"roll_damping", "0", "100"},
        {"roll_limit_angle", "0", "180"}, {"roll_limit_factor", "0", "64"}, {"steering_damping", "0", "100"},
        {"steering_strength", "0", "100"}, {"max_steering_force", "0", "1000"}, {"direct_steering", "0", "1"},
        {"slow_damping_speed", "0", "100"}, {"slow_damping_factor", "1", "10"},
        {"land_damping_falloff", "0", "0.5"}, {"land_damping_factor", "1", "3"},
        {"auto_clutch_rpms", "0", "5000"}, {"brake_torque", "0", "500"}, {"rear_brake_torque", "0", "500"},
        {"max_dab_speed", "10", "20"}, {"front_sprocket_adjustment", "-2", "2"},
        {"rear_sprocket_adjustment", "-2", "2"}, {"fork_compression_adjustment", "0", "100"},
        {"fork_rebound_adjustment", "0", "100"}, {"fork_spring_rate_adjustment", "0", "100"},
        {"fork_preload_adjustment", "0", "100"}, {"fork_oil_level_adjustment", "0", "100"},
        {"shock_compression_adjustment", "0", "100"}, {"shock_rebound_adjustment", "0", "100"},
        {"shock_spring_rate_adjustment", "0", "100"}, {"shock_preload_adjustment", "0", "100"},
        {"rider_yspring", "0", "100"}, {"rider_ydamping", "0", "100"}, {"rider_zspring", "0", "100"},
        {"rider_zdamping", "0", "100"}, {"rider_mass_distribution", "0.33", "0.5"},
        {"ground_detail", "0", "100"}, {"ground_texture_detail", "0", "10"}, {"roost_density", "0", "1000"},
        {"model_detail", "0", "100"}, {"model_texture_detail", "0", "10"}, {"fov", "10", "170"},
        {"first_person_height", "0", "1"}, {"first_person_angle", "0", "40"}, {"volume", "0", "10"},
    };
    size_t sliders = 0;
    // Finds the sliders by their decimal point, since the other numbers are written whole.
    // Bindings are left out because they can hold decimals too. This works on the default text,
    // where no name or server address contains a point.
    for (const auto &kv : lines_of(config_format()))
        if (kv.second.find('.') != std::string::npos && kv.first.find("_key") == std::string::npos) sliders++;
    // A slider added to the file without a row in the table makes the two counts differ.
    EXPECT_EQ(sliders, sizeof cases / sizeof cases[0]) << "a slider of the file has no case here";
    for (const Case &c : cases) {
        for (int high = 0; high < 2; high++) {
            // The reset is needed for each line because a change of stability also moves other
            // sliders.
            reset_all();
            std::string line = std::string(c.key) + (high ? "=99999" : "=-99999");
            config_apply_line(line.c_str());
            double expect = atof(high ? c.high : c.low);
            // The value has been through text with six decimals, which sets the tolerance.
            EXPECT_NEAR(atof(value_of(c.key).c_str()), expect, 1e-6) << line;
        }
    }
    // A value in range stays.
    reset_all();
    config_apply_line("laps=99");
    EXPECT_EQ(settings.laps.value, 50);
    config_apply_line("laps=17.5");
    EXPECT_EQ(settings.laps.value, 17.5);
}

// Each line must be ignored as a whole, which is shown by the full text still matching the
// defaults.
TEST_F(Config, DamagedLinesKeepTheirDefaults) {
    std::string defaults = config_format();
    std::string hidden = std::string(1100, 'a') + "laps=7";  // past the line limit: not a line of its own
    // Keys must match exactly, including case, blanks and the two digits of a slot, which end at
    // 39. Choices must be one of the offered texts, so "Expert" with a trailing blank fails. A
    // history entry of 128 characters is refused, not cut, and 127 is the longest accepted. The
    // string with a NUL needs its length of 7, or it would end after "laps" and repeat the first
    // case.
    const std::string cases[] = {
        "laps",
        "laps=",
        "laps=abc",
        "laps=nan",
        "Laps=7",
        " laps=7",
        "xres=",
        "xres=wide",
        "skill=expert",
        "skill=Expert ",
        "record=yes",
        "bike_texture=no such skin",
        "video_mode=123x456",
        "slot40=Robot",
        "slot5=Robot",
        "slot-1=Robot",
        "slot00=Nobody",
        "slot000=Robot",
        "server_name_hist16=x",
        "server_name_hist00=" + std::string(128, 'h'),
        "stability=abc",
        "ground_texture_distance=5",
        "=5",
        "=",
        "unknown_key=1",
        std::string("\x01\x02\xff=\x80\x90"),
        std::string("laps\0=7", 7),
        hidden,
        "throttle_key_extra=(k)q",
    };
    for (const std::string &c : cases) {
        reset_all();
        read_text(c + "\n");
        EXPECT_EQ(config_format(), defaults) << c.substr(0, 60);
        reset_all();
        read_text(c);  // the last line of a file needs no line feed
        EXPECT_EQ(config_format(), defaults) << c.substr(0, 60);
    }
}

// Mixes lines that must be taken with ones that must be skipped, to show that a bad line doesn't
// spoil the one after it. The key "server_name=" has 12 characters, so 1011 more make a line of
// 1023. Texts too long for their entry are cut: 200 characters to 63 for the name, 1011 to 127 for
// the server.
TEST_F(Config, GoodLinesAmongDamagedOnes) {
    std::string text = "record=Yes\r\n";
    text += std::string(3000, '=') + "\n";
    text += "minutes=12\r\r\n";
    text += std::string("\0\0\0\n", 4);
    text += "server_name_hist00=" + std::string(127, 'h') + "\n";
    text += "server_name=" + std::string(1023 - 12, 's') + "\n";  // exactly the longest line
    text += "laps=9\nlaps=3\n";                        // the later line wins
    text += "slot07=Robot (2 stroke)\n";
    text += "name=" + std::string(200, 'N') + "\n";
    text += "xres=1024abc";
    read_text(text);
    EXPECT_EQ(settings.record.index, 1);
    EXPECT_EQ(settings.minutes.value, 12);
    EXPECT_EQ(strlen(server_name_history[0]), 127u);
    EXPECT_EQ(settings.laps.value, 3);
    EXPECT_EQ(gate_slot_choices[7].index, 3);
    EXPECT_EQ(std::string(settings.name.text), std::string(63, 'N'));
    // The number is read from the start of "1024abc", and the last line counts without a line
    // feed.
    EXPECT_EQ(settings.xres, 1024);
    EXPECT_EQ(std::string(settings.server_name.text), std::string(127, 's'));
}

// Feeds 200000 steps of generated bytes to the reader. The start value is fixed, so every run sees
// the same text and a failure can be repeated.
TEST_F(Config, JunkNeverCrashes) {
    uint32_t x = 12345;
    std::string junk;
    for (int i = 0; i < 200000; i++) {
        x = x * 1103515245u + 12345u;
        // Uses the upper bits, because the low bits of such a generator repeat after a short
        // period.
        char c = char(x >> 23);
        // Plenty of separators and names so that keys are hit now and then.
        if ((x >> 8) % 17 == 0) c = '=';
        // Comes after the equals sign test, so a line feed wins when both apply.
        if ((x >> 8) % 23 == 0) c = '\n';
        junk += c;
        if ((x >> 8) % 101 == 0) junk += "laps=";
        if ((x >> 8) % 103 == 0) junk += "throttle_key=(";
        if ((x >> 8) % 107 == 0) junk += "bike=";
    }
    read_text(junk);
    // Whatever numbers the text happened to set, the value must still be inside the slider's
    // range.
    EXPECT_GE(settings.laps.value, 0);
    EXPECT_LE(settings.laps.value, 50);
    std::string out = config_format();
    EXPECT_EQ(lines_of(out).count("server_name_hist15"), 1u);
}

// The 58 is the length of the whole text, 15 + 10 + 3 + 30 over its four lines. Without it the
// string would end at the first NUL, and the number and server name would never be read.
TEST_F(Config, ValuesLoseTheirLineEndsBeforeANulByte) {
    // The line's text ends at the NUL; the CR or LF before it is no part of the value.
    read_text(std::string("name=Ann\r\0junk\nnumber=42\n\r\0\nserver_name=race.example\r\r\0x\r\n", 58));
    EXPECT_STREQ(settings.name.text, "Ann");
    EXPECT_STREQ(settings.number.text, "42");
    EXPECT_STREQ(settings.server_name.text, "race.example");
    // And so the file reads back to itself.
    std::string first = config_format();
    reset_all();
    read_text(first);
    EXPECT_EQ(config_format(), first);
}

TEST_F(Config, EveryStabilityPresetReadsBackToItself) {
    // The aid sliders between two presets take in-between values such as
    // 23.2, which the file must carry through any number of saves.
    for (int stability = 0; stability <= 100; stability++) {
        reset_all();
        settings.stability.value = stability;
        setup_apply_assist_level(stability);
        // Reading this text back meets the stability line as well as the aids' own lines, so the
        // saved aids must come out as they were and not be replaced by different preset values.
        std::string first = config_format();
        reset_all();
        read_text(first);
        std::string second = config_format();
        ASSERT_EQ(second, first) << "stability " << stability;
    }
}

// The body returns a different code for each step that can fail, and 0 when all is well, so the
// status tells which step went wrong.
TEST_F(Config, ASaveOnAFullDiskKeepsTheOldFile) {
    std::string disk = test_make_dir("config_full_disk") + "/home";
    int status = run_with_small_disk(disk, 64 * 1024, [&] {
        // Moves the data folder onto the small disk. The data file state is reset after that, not
        // before, so that it can pick up the new place.
        setenv("XDG_DATA_HOME", disk.c_str(), 1);
        datafile_reset();
        std::string path = disk + "/Kestrune/config";
        std::string old_text = "laps=17\nname=Old Save\n";
        if (!test_write_file(path, old_text)) return 10;
        FILE *filler = fopen((disk + "/filler").c_str(), "wb");
        if (!filler) return 11;
        std::string block(1024, 'f');
        // Writes until the disk is full. Each block is flushed, because a buffered write can
        // succeed and the error would only show up later.
        while (fwrite(block.data(), 1, block.size(), filler) == block.size() && fflush(filler) == 0) {
        }
        fclose(filler);
        settings.laps.value = 3;
        // Empties the messages, so that one found afterwards must come from this save.
        memset(&message_ring, 0, sizeof message_ring);
        config_write();
        if (test_read_file(path) != old_text) return 12;
        bool told = false;
        for (const auto &line : message_ring.lines) told |= strcmp(line, "Can't write 'config'") == 0;
        if (!told) return 14;  // the failed save is reported
        // Frees the space again: the next save must succeed and hold the whole text, so one
        // failure doesn't block later saves.
        unlink((disk + "/filler").c_str());
        config_write();
        if (test_read_file(path) != config_format()) return 13;
        return 0;
    });
    if (status == child_limit_unavailable) GTEST_SKIP() << "no private tmpfs here";
    EXPECT_EQ(status, 0);
}

// Stability 60 alone sets the aids to its preset, such as a roll damping of 70. Lines for single
// aids after it win, so 12 stays 12, while the limit factor, which has no line, keeps the preset's
// 32.
TEST_F(Config, StabilityPresetThenSavedAids) {
    read_text("stability=60\n");
    EXPECT_EQ(settings.stability.value, 60);
    EXPECT_EQ(settings.roll_damping.value, 70);
    EXPECT_EQ(settings.roll_limit_angle.value, 40);
    reset_all();
    read_text("stability=60\nroll_damping=12\nroll_limit_angle=100\n");
    EXPECT_EQ(settings.roll_damping.value, 12);
    EXPECT_EQ(settings.roll_limit_angle.value, 100);
    EXPECT_EQ(settings.roll_limit_factor.value, 32);  // from the preset
}

// The part of a file name before the dash ties a picture to a bike, so the list changes with the
// bike. The file ending in "_norm" is not offered as a choice, which is why the count stays at 2.
TEST_F(Config, OldBikeNamesAndTheBikeGraphicsList) {
    std::string home = home_data_folder();
    ASSERT_TRUE(test_write_file(home + "kx250f-red.png", "x"));
    ASSERT_TRUE(test_write_file(home + "crf250-blue.png", "x"));
    ASSERT_TRUE(test_write_file(home + "kx250f-red_norm.png", "x"));
    datafile_reset();
    reset_all();
    EXPECT_EQ(settings.bike_texture.option_count, 2);  // default, blue

    // The bike line has to come first: "red" is on the list only once the kx250f is chosen. The
    // old name without a year finds the entry "kx250f(2008)".
    read_text("bike=kx250f\nbike_texture=red\n");
    EXPECT_STREQ(settings.bike.options[settings.bike.index], "kx250f(2008)");
    ASSERT_EQ(settings.bike_texture.option_count, 2);
    EXPECT_STREQ(settings.bike_texture.options[settings.bike_texture.index], "red");
    EXPECT_STREQ(settings_skin_path(skin_bike_graphics), "@kx250f-red.png");

    // A new bike starts its graphics at "default", whatever came before.
    read_text("bike=crf250(2009)\n");
    EXPECT_EQ(settings.bike_texture.index, 0);
    EXPECT_EQ(settings_skin_path(skin_bike_graphics), nullptr);
    // There is no red picture for this bike, so the line is ignored and the default stays; "blue"
    // exists and is taken.
    read_text("bike_texture=red\n");
    EXPECT_EQ(settings.bike_texture.index, 0);
    read_text("bike_texture=blue\n");
    EXPECT_EQ(settings.bike_texture.index, 1);

    // The fixture removes only the configuration, so these pictures would otherwise show up in the
    // lists of later tests.
    remove((home + "kx250f-red.png").c_str());
    remove((home + "crf250-blue.png").c_str());
    remove((home + "kx250f-red_norm.png").c_str());
    datafile_reset();
}

TEST_F(Config, LineEndsAreDroppedFromValues) {
    struct Case {
        std::string line;
        std::string name;
    };
    // Strings that hold a NUL carry their full length: the first is 13 characters of text, then
    // CR, NUL, "junk" and a line feed, 20 in all. In the last row the cut to 63 leaves 62 letters
    // and a CR, so line ends must be dropped after the cut as well.
    const Case cases[] = {
        {std::string("name=Joe Moto\r\0junk\n", 20), "Joe Moto"},
        {std::string("name=Joe Moto\r\r\0\r\n", 18), "Joe Moto"},
        {std::string("name=Joe\rMoto\0\n", 15), "Joe\rMoto"},  // a CR inside the value stays
        // Cut to the entry's 63 characters, the value would end in a CR.
        {"name=" + std::string(62, 'N') + "\r\r\rX\n", std::string(62, 'N')},
    };
    for (const Case &c : cases) {
        reset_all();
        read_text(c.line);
        EXPECT_EQ(std::string(settings.name.text), c.name);
        // What is written reads back to itself.
        std::string written = config_format();
        reset_all();
        read_text(written);
        // A CR left at the end of a value would be written before the line feed and lost on the
        // next read, so the two texts would differ.
        EXPECT_EQ(config_format(), written);
    }
}


TEST_F(Config, AConfigThatCannotBeWrittenIsReported) {
    // A folder where the file should be: nothing can be renamed over it.
    std::string path = home_data_folder() + "config";
    // Writing a file below the path turns "config" itself into a folder that isn't empty.
    ASSERT_TRUE(test_write_file(path + "/inside", "x"));
    memset(&message_ring, 0, sizeof message_ring);
    config_write();
    bool told = false;
    // Looks through all the stored lines, so the test doesn't depend on where in the ring the
    // message lands.
    for (const auto &line : message_ring.lines) told |= strcmp(line, "Can't write 'config'") == 0;
    EXPECT_TRUE(told);
}
