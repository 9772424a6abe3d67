/*
 * Drives the game console the way a player would, by feeding key codes to the menu's key handler,
 * and reads the outcome back from globals: the message ring, the entry line, the history and the
 * settings. The fixture binds the menu keys to codes no typed byte can have, so text and control
 * keys share one entry point. A test usually types a line, presses enter, then checks the newest
 * message and whether the line was cleared or kept. Because this state is global, the fixture
 * resets it before a test, and loops clear what a refused line leaves behind.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/core.h"
#include "engine/datafile.h"
#include "engine/shared_state.h"
#include "game/cmdline.h"
#include "game/console.h"
#include "game/demo.h"
#include "game/main_loop.h"
#include "game/menu.h"
#include "game/race_reset.h"
#include "game/race_step.h"
#include "platform/platform.h"
#include "game/race_state.h"
#include "game/settings.h"
#include "net/client.h"
#include "sim/engine_sound.h"
#include "sim/physics.h"
#include "sim/rider.h"
#include "support/child_limits.h"
#include "support/test_env.h"
#include "world/track.h"

// The values run on from 0x1101 to 0x110c in the order of the menu_keys slots, since SetUp fills
// slot i with c_up + i. Reordering names here would bind them to other actions. They lie above
// 255, so no typed character can be taken for one.
enum : InputCode { c_up = 0x1101, c_down, c_left, c_right, c_enter, c_keypad_enter, c_esc, c_pause, c_click,
                   c_right_click, c_page_up, c_page_down };

class Console : public testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < menu_key_count; i++) menu_keys[i] = c_up + InputCode(i);
        settings_reset();
        console_reset();
        memset(&message_ring, 0, sizeof message_ring);
        clock_now = 100;
        net_socket = -1;
        demo_record_file = nullptr;
        demo_save_name[0] = 0;
        time_trial_active = 0;
        menu_screen = menu_console;
        menu_screen_changed = 0;
    }
    void TearDown() override {
        memset(menu_keys, 0, sizeof menu_keys);
        demo_record_file = nullptr;
        draw_render_stats = 0;  // switched on here, it would show in a later test's frames
    }
    static void type(const char *text) {
        // Going through unsigned char keeps bytes above 127 from turning negative where char is
        // signed.
        for (const char *p = text; *p; p++) menu_handle_key(InputCode((unsigned char)*p));
    }
    static void enter() { menu_handle_key(c_enter); }
    static std::string last_message() {
        // The ring's next is the slot to be written next, so the newest message is one before it;
        // at next 0 that is the last slot, hence the wrap. On a zeroed ring this gives an empty
        // string, which the tests read as no message.
        return message_ring.lines[menu_wrap(message_ring.next - 1, message_ring_lines)];
    }
    static std::string line() { return console_entry.text; }
};

TEST_F(Console, ChatIsHeldForTwoSecondsAndNeedsAServer) {
    type("hello");
    enter();
    EXPECT_EQ(last_message(), "Not connected to server");
    EXPECT_EQ(line(), "");
    EXPECT_STREQ(console_history[1], "hello");
    // 1.5 s after the accepted line is still held. The retry at 102.1 passes because the wait
    // counts from 100; had the refusal restarted it, only 0.6 s would have gone by.
    clock_now = 101.5;
    type("again");
    enter();
    EXPECT_EQ(last_message(), "No one likes a spammer");
    EXPECT_EQ(line(), "again");  // kept for another try
    clock_now = 102.1;
    enter();
    EXPECT_EQ(last_message(), "Not connected to server");
    EXPECT_EQ(line(), "");
}

// "/savetrackinfo" says the file was saved only when it was: on a full disk
// the old file stays and the player hears that it could not be written.
TEST_F(Console, SaveTrackInfoOnAFullDiskSaysItCannotWrite) {
    std::string disk = test_make_dir("trackinfo_full_disk") + "/home";
    // The body's return value is the only result checked afterwards, so each failing step has its
    // own code, 10 to 15, and 0 means success.
    int status = run_with_small_disk(disk, 64 * 1024, [&] {
        setenv("XDG_DATA_HOME", disk.c_str(), 1);
        datafile_reset();
        snprintf(track_dir, sizeof track_dir, "%s", "infotrack");
        std::string path = disk + "/Kestrune/infotrack.trackinfo";
        // Written before the disk is filled, while there is still room for it.
        if (!test_write_file(path, "old text\n")) return 10;
        FILE *filler = fopen((disk + "/filler").c_str(), "wb");
        if (!filler) return 11;
        std::string block(1024, 'f');
        // Flushing after each block makes a full disk show at once instead of staying hidden in
        // the stream's buffer.
        while (fwrite(block.data(), 1, block.size(), filler) == block.size() && fflush(filler) == 0) {
        }
        fclose(filler);
        type("/savetrackinfo");
        enter();
        if (last_message() != "Can't write 'infotrack.trackinfo'") return 12;
        if (test_read_file(path) != "old text\n") return 13;
        unlink((disk + "/filler").c_str());
        type("/savetrackinfo");
        enter();
        if (last_message() != "Track info saved to infotrack.trackinfo") return 14;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test and the rest of the file is free to vary.
        if (test_read_file(path).rfind("dir=infotrack\nlongname=infotrack\n", 0) != 0) return 15;
        return 0;
    });
    if (status == child_limit_unavailable) GTEST_SKIP() << "no private tmpfs here";
    EXPECT_EQ(status, 0);
}

TEST_F(Console, CommandsTable) {
    struct Case {
        const char *line;
        const char *message;  // "" for none
        bool finished;
    };
    // The rows run in order and share state: the bare "/bbopt" reports the 12 set just before it,
    // and the second spy command turns off what the first turned on.
    const Case cases[] = {
        {"/fov 90", "fov set", true},
        {"/fov", "Usage: fov <degrees>", true},  // nothing after the word is read
        {"/fov x", "Usage: fov <degrees>", true},
        {"/bbopt 12", "Billboard optimization window is now 12", true},
        {"/bbopt", "Billboard optimization window is now 12", true},
        {"\\togglespy", "Spy mode ON", true},
        {"/togglespy", "Spy mode OFF", true},
        {"/togglespyx", "", false},  // an exact command takes nothing after it
        {"/nosuchthing", "", false},
        {"/fpshist", "128=3 64=0 32=0 16=0 8=0 4=0 2=0 1=7 ", true},
        {"/namedemo x", "Not currently recording a demo", true},
        {"/pipe 1 2", "", false},  // no rider followed: the line stays
    };
    frame_histogram[0] = 3;
    frame_histogram[7] = 7;
    followed_slot = 0;
    rider_slots[0] = nullptr;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        console_entry.text[0] = 0;
        // A row that is not finished leaves its text in the entry, and the next row would be typed
        // onto the end of it.
        memset(console_entry.text, 0, console_line_max + 1);
        console_entry.cursor = 0;
        memset(&message_ring, 0, sizeof message_ring);
        type(c.line);
        enter();
        EXPECT_EQ(last_message(), c.message);
        EXPECT_EQ(line(), c.finished ? "" : c.line);
    }
    // Still 90 although two malformed "/fov" lines followed: a usage error leaves the setting
    // alone.
    EXPECT_EQ(settings.fov.value, 90);
    EXPECT_EQ(settings.billboard_optimize_lookahead, 12);
    // Showing the histogram also clears it, so the 7 put in above is gone.
    EXPECT_EQ(frame_histogram[7], 0u);
}

TEST_F(Console, RenderstatsOnlySwitchesOn) {
    draw_render_stats = 0;
    type("/renderstats");
    enter();
    EXPECT_EQ(draw_render_stats, 1);
    type("/renderstats");
    enter();
    EXPECT_EQ(draw_render_stats, 1);
}

TEST_F(Console, NamedemoTakesOnePlainFileName) {
    static char recording;
    // Only a non-null pointer is needed to look like a recording. There is no real stream behind
    // it, so nothing may read or write through it.
    demo_record_file = reinterpret_cast<Stream *>(&recording);
    struct Case {
        const char *line;
        const char *message;
        const char *name;  // demo_save_name afterwards
    };
    // Refused names leave the earlier one in place, which is why the last four rows still expect
    // "lap.ksdemo". The extension is added only when it is absent.
    const Case cases[] = {
        {"/namedemo   first second", "Demo name updated", "first.ksdemo"},
        {"/namedemo lap.ksdemo", "Demo name updated", "lap.ksdemo"},
        {"/namedemo ../escape", "Demo name must be a plain file name", "lap.ksdemo"},
        {"/namedemo sub/dir", "Demo name must be a plain file name", "lap.ksdemo"},
        {"/namedemo back\\slash", "Demo name must be a plain file name", "lap.ksdemo"},
        {"/namedemo", "Demo name must be a plain file name", "lap.ksdemo"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        type(c.line);
        enter();
        EXPECT_EQ(last_message(), c.message);
        EXPECT_STREQ(demo_save_name, c.name);
        EXPECT_EQ(line(), "");
    }
    // The record file is still set here, so the time trial alone brings the refusal.
    time_trial_active = 1;
    type("/namedemo other");
    enter();
    EXPECT_EQ(last_message(), "Not currently recording a demo");
}

TEST_F(Console, HistoryBrowsesOlderLinesAndKeepsTheEditedOne) {
    clock_now = 0;
    type("/nosuch");  // a fresh console: up keeps the line
    menu_handle_key(c_up);
    EXPECT_EQ(line(), "/nosuch");
    console_reset();
    const char *lines[3] = {"one", "two", "three"};
    for (const char *l : lines) {
        // Ten seconds apart clears the two-second chat hold; a held line would stay in the entry
        // and run into the next one.
        clock_now += 10;
        type(l);
        enter();
    }
    type("draft");
    menu_handle_key(c_up);
    EXPECT_EQ(line(), "three");
    menu_handle_key(c_up);
    menu_handle_key(c_up);
    EXPECT_EQ(line(), "one");
    EXPECT_EQ(console_entry.cursor, 3);
    menu_handle_key(c_up);  // no older line
    EXPECT_EQ(line(), "one");
    // Three steps down undo the three that moved. Had the extra press at the oldest line counted,
    // this would stop at "three" instead of the draft.
    for (int i = 0; i < 3; i++) menu_handle_key(c_down);
    EXPECT_EQ(line(), "draft");
}

TEST_F(Console, LongLinesAreCutAndScrollingStaysInRange) {
    std::string longer(300, 'a');
    type(longer.c_str());
    EXPECT_EQ(line().size(), size_t(console_line_max));
    clock_now = 1000;
    enter();
    EXPECT_EQ(strlen(console_history[1]), size_t(console_line_max));
    for (int i = 0; i < 1000; i++) menu_handle_key(c_page_up);
    EXPECT_EQ(console_scroll, console_scroll_max);
    for (int i = 0; i < 1000; i++) menu_handle_key(c_page_down);
    EXPECT_EQ(console_scroll, 0);
}

TEST_F(Console, HistoryHoldsAtMostAHundredLines) {
    for (int i = 0; i < 150; i++) {
        clock_now += 10;
        char text[16];
        snprintf(text, sizeof text, "l%d", i);
        type(text);
        enter();
    }
    EXPECT_EQ(console_history_count, console_history_entries);
    EXPECT_STREQ(console_history[1], "l149");
    // Slot 1 is the newest line, so slot n holds l(150 - n): slot 99 holds l51, and older lines
    // have dropped out.
    EXPECT_STREQ(console_history[99], "l51");
}

// "pipe" sets the followed rider's exhaust pipe, from its class's defaults
// for the values not given.
TEST_F(Console, PipeSetsTheFollowedEnginesPipe) {
    physics_init();
    physics_world_create();
    physics_contact_group_create();
    struct Case {
        const char *model, *line;
        float length, spread, gain;
        int first, last;
    };
    // Arguments come as length, spread, gain, first tap, last tap. "/pipe 4" replaces only the
    // length, and the bare "/pipe" takes all five from the defaults.
    const Case cases[] = {
        {"crf250(2009)", "/pipe 4", 4, 0.9182071685791016f, -0.85f, 0, 15},
        {"crf250(2009)", "/pipe 3 1 -0.4 2 5", 3, 1, -0.4f, 2, 5},
        {"cr125", "/pipe", 1.75f, 0.3f, -0.75f, 0, 15},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        Rider *rider = rider_create(c.model, 0, "1", nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(rider, nullptr);
        rider_slots[0] = rider;
        followed_slot = 0;
        engine_sound_load(&engine_sounds[0], rider, nullptr);
        // A cleared pipe, so that every tap the command sets shows.
        memset(engine_sounds[0].setup.tap_delay, 0, sizeof engine_sounds[0].setup.tap_delay);
        memset(engine_sounds[0].setup.tap_gain, 0, sizeof engine_sounds[0].setup.tap_gain);
        // Copied after the clearing, so taps outside first to last are zero on both sides and the
        // byte comparison below also catches a command that writes too many.
        EngineSoundSetup expected = engine_sounds[0].setup;
        engine_sound_set_pipe(&expected, c.length, c.spread, c.gain, c.first, c.last);
        memset(console_entry.text, 0, console_line_max + 1);
        console_entry.cursor = 0;
        type(c.line);
        enter();
        EXPECT_EQ(last_message(), "Pipe updated");
        EXPECT_EQ(memcmp(engine_sounds[0].setup.tap_delay, expected.tap_delay, sizeof expected.tap_delay), 0);
        EXPECT_EQ(memcmp(engine_sounds[0].setup.tap_gain, expected.tap_gain, sizeof expected.tap_gain), 0);
        // Guards against two all-zero arrays comparing equal, and shows that the last tap is
        // included in the range.
        EXPECT_NE(engine_sounds[0].setup.tap_gain[c.last], 0);
        engine_sound_free(&engine_sounds[0]);
        rider_destroy(rider);
        // The rider is gone, so the global slot must not keep pointing at it.
        rider_slots[0] = nullptr;
    }
    engine_sound_tables_free();
    // Torn down in the reverse of the order they were set up.
    physics_contact_group_destroy();
    physics_world_destroy();
    physics_close();
}
