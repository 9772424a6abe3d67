/*
 * Writes timing gate files, loads them with timing_gates_load and checks the slots, gates and lap
 * lists that end up in globals, along with what the console says of a damaged file. The generated
 * rabbithill track is then checked for a sensible layout and saved back, which must give the same
 * bytes. Because the results are globals, a test declares a GateLists before it loads, and the
 * line hook and track_dir are put back after use. The last part runs the saver on a disk filled
 * beforehand and expects it to report the failure.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <unistd.h>

#include "engine/stream.h"
#include "world/roost.h"
#include "world/timing_gates.h"
#include "world/track.h"
#include "world/track_objects.h"
#include "world/timing_gates.h"
#include "world/track.h"
#include "world/track_objects.h"
#include "support/child_limits.h"
#include "world_fixture.h"

using namespace world_fixture;

namespace {

// Starts from new folders on each call, so a case cannot read the file of the case before it.
void load_text(const std::string &text) {
    Folders f = fresh_folders(false);
    test_write_file(f.home + "gates/timing_gates", text);
    timing_gates_load("@gates/timing_gates");
}

// -1 stands for a hook that was not called, which 0 could not tell apart from a call with no
// sections.
int lines_created = -1;
void note_lines(int sections) { lines_created = sections; }

}  // namespace

// The text holds an angle past pi, lap entries of 100000 and up, and lap entries beyond the last
// gate. Radii 20 to 24 and heights 1 to 5 differ from gate to gate, so a gate stored in the wrong
// place shows.
TEST(TimingGates, ListsFromAFixture) {
    GateLists lists;
    lines_created = -1;
    lines_database_create_hook = note_lines;
    load_text(
        "startinggate:\n[10 0 20] 0\n[14.25 0.5 20] 4.0\n[18.5 0 20] -1\n"
        "checkpoints:\n"
        "20 [100 1 100] [0 0 -1]\n21 [200 2 100] [1 0 0]\n22 [300 3 100] [0 0 1]\n"
        "23 [300 4 300] [-1 0 0]\n24 [100 5 300] [0 0 -1]\n"
        "firstlap:\n0 100001 2\n"
        "normallap:\n1 2 3 4 7 100009 -3\n");
    lines_database_create_hook = nullptr;
    EXPECT_EQ(starting_gate_count, 3);
    EXPECT_FLOAT_EQ(starting_gate_slots[1][0], 14.25f);
    EXPECT_FLOAT_EQ(starting_gate_slots[1][1], 0.5f);
    // Angles are brought back by a whole turn: 4.0 is past pi, so 4.0 - 6.2832 = -2.2832 is kept,
    // while the -1 below stays as it is.
    EXPECT_NEAR(starting_gate_angles[1], 4.0f - 2 * 3.14159265f, 1e-5);
    EXPECT_FLOAT_EQ(starting_gate_angles[2], -1);
    // Each slot's gate statue stands 3 ft ahead of it.
    ASSERT_EQ(statue_list.count, 3u);
    const Statue *gate = grow_array_at<Statue>(&statue_list, size_t(starting_gate_statues[2]));
    // Angle 0 looks along -z, so ahead is minus the sine in x and minus the cosine in z. For angle
    // -1 the statue of the slot at (18.5, 20) lands near (21.02, 18.38).
    EXPECT_FLOAT_EQ(gate->x, 18.5f - 3 * std::sin(-1.0f));
    EXPECT_FLOAT_EQ(gate->z, 20 - 3 * std::cos(-1.0f));
    EXPECT_STREQ(gate->shape_name, "@startgate.shp");
    ASSERT_EQ(timing_gate_count, 5);
    EXPECT_FLOAT_EQ(timing_gate_table[3].radius, 23);
    EXPECT_FLOAT_EQ(timing_gate_table[3].y, 4);
    EXPECT_FLOAT_EQ(timing_gate_table[1].dx, 1);
    ASSERT_EQ(first_lap_gate_count, 3);
    ASSERT_EQ(lap_gate_count, 7);
    // Entries of 100000 and up take a place in the list but are not counted as sections: 0 100001
    // 2 has three entries and two sections, and the seven entries of the normal lap have six.
    EXPECT_EQ(sections_first_lap, 2);
    EXPECT_EQ(sections_per_lap, 6);
    // Both laps lie in one array, the first lap's three entries and then the normal lap's seven.
    // Entries are limited to gates 0 to 4: 7 becomes 4, -3 becomes 0, and 100009 becomes 100004,
    // with its 100000 kept.
    const int want[] = {0, 100001, 2, 1, 2, 3, 4, 4, 100004, 0};
    for (int i = 0; i < 10; i++) EXPECT_EQ(lap_gate_list[i], want[i]) << i;
    // The hook gets the sections of both laps together, 2 + 6 = 8.
    EXPECT_EQ(lines_created, 8);
    ASSERT_NE(robot_plans, nullptr);
    EXPECT_EQ(robot_plans[3 * 8 - 1], 0);
}

TEST(TimingGates, DamagedFiles) {
    struct Case {
        const char *name;
        std::string text;
        int slots, gates, first, normal;
        const char *said;  // on the console, or null for a file read whole
    };
    std::string slots41 = "startinggate:\n";
    for (int i = 0; i < 41; i++) slots41 += "[" + std::to_string(i * 4) + " 0 10] 0\n";
    const std::string lap = "firstlap:\n1 0\nnormallap:\n1 0\n";
    const std::string two_gates = "checkpoints:\n20 [1 0 1] [0 0 1]\n20 [9 0 9] [0 0 1]\n";
    // Two rules decide the counts. Gates stay only when both lap lists have a section, so a lost
    // list empties the gates as well. After a damaged line the load goes on only if a section word
    // comes next: a bad angle ends its line and the checkpoints still load, while a bad position
    // leaves the rest of its line in the way.
    const Case cases[] = {
        {"complete", "startinggate:\n[1 0 2] 0\n" + two_gates + lap, 1, 2, 2, 2, nullptr},
        {"41 slots keep 40 and lose the rest", slots41 + two_gates + lap, 40, 0, 0, 0,
         "line 42: the word where a section"},
        {"no normal lap", "startinggate:\n[1 0 2] 0\n" + two_gates + "firstlap:\n1 0\n", 1, 0, 0, 0,
         "2 timing gates but no complete lap lists"},
        {"no checkpoints", "startinggate:\n[1 0 2] 0\n" + lap, 1, 0, 0, 0, nullptr},
        {"laps without a section", two_gates + "firstlap:\n100001 100000\nnormallap:\n1 0\n", 0, 0, 0, 0,
         "no complete lap lists"},
        // A section can never come after one listed below it: the rest is skipped.
        {"sections out of order", two_gates + "startinggate:\n[1 0 2] 0\n" + lap, 0, 0, 0, 0, "line 4:"},
        {"broken checkpoint ends the list", "checkpoints:\n20 [1 0 1] [0 0 1]\n20 [9 0\n" + lap, 0, 1, 2, 2,
         "'gates/timing_gates' line 3: a timing gate does not read"},
        // A number past a float ends its section like a damaged line.
        {"1e39 as an angle", "startinggate:\n[1 0 2] 0\n[5 0 2] 1e39\n" + two_gates + lap, 1, 2, 2, 2, "line 3:"},
        {"1e39 as a slot position", "startinggate:\n[1 0 2] 0\n[5 0 1e39] 0\n" + two_gates + lap, 1, 0, 0, 0,
         "line 3:"},
        {"1e39 as a direction", "checkpoints:\n20 [1 0 1] [0 0 1]\n20 [9 0 9] [0 0 -1e39]\n" + lap, 0, 0, 0, 0,
         "line 3:"},
        {"1e39 as a radius", "checkpoints:\n20 [1 0 1] [0 0 1]\n1e39 [9 0 9] [0 0 1]\n" + lap, 0, 0, 0, 0,
         "line 3:"},
        {"NaN as a position", "checkpoints:\n20 [1 0 1] [0 0 1]\n20 [nan 0 9] [0 0 1]\n" + lap, 0, 0, 0, 0,
         "line 3:"},
        {"unknown keyword", "startinggate:\n[1 0 2] 0\nfinish:\n" + two_gates + lap, 1, 0, 0, 0, "line 3:"},
        {"words of any length", std::string(5000, 'x') + "\n" + two_gates + lap, 0, 0, 0, 0, "line 1:"},
        {"garbage", std::string("\x01\x02[[[ 9 9 9 9 ]]]\xff"), 0, 0, 0, 0, "line 1:"},
        {"cut inside the last lap list", "startinggate:\n[1 0 2] 0\n" + two_gates + "firstlap:\n1 0\nnormallap:\n1 x",
         1, 2, 2, 1, "line 9: a lap entry does not read"},
        {"cut after the checkpoints", "startinggate:\n[1 0 2] 0\n" + two_gates, 1, 0, 0, 0, "no complete lap lists"},
        {"empty", "", 0, 0, 0, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GateLists lists;
        clear_console();
        load_text(c.text);
        if (c.said) {
            EXPECT_TRUE(console_has(c.said)) << message_ring.lines[0];
        } else {
            EXPECT_FALSE(console_has("does not read")) << message_ring.lines[0];
            EXPECT_FALSE(console_has("no complete lap lists")) << message_ring.lines[0];
        }
        EXPECT_EQ(starting_gate_count, c.slots);
        EXPECT_EQ(timing_gate_count, c.gates);
        EXPECT_EQ(first_lap_gate_count, c.first);
        EXPECT_EQ(lap_gate_count, c.normal);
        // The tables must be null exactly when there are no gates, so gates dropped for want of
        // laps may not leave a table behind.
        EXPECT_EQ(timing_gate_table == nullptr, c.gates == 0);
        EXPECT_EQ(lap_gate_list == nullptr, c.gates == 0);
        for (int i = 0; i < starting_gate_count; i++) {
            for (float v : starting_gate_slots[i]) EXPECT_TRUE(std::isfinite(v));
            EXPECT_TRUE(std::isfinite(starting_gate_angles[i]));
        }
        for (int i = 0; i < timing_gate_count; i++) {
            const TimingGate &g = timing_gate_table[i];
            for (float v : {g.x, g.y, g.z, g.dx, g.dy, g.dz, g.radius}) EXPECT_TRUE(std::isfinite(v));
        }
    }
    // A missing file leaves the track without gates.
    GateLists lists;
    fresh_folders(false);
    timing_gates_load("@nowhere/timing_gates");
    EXPECT_EQ(timing_gate_count, 0);
    EXPECT_EQ(starting_gate_count, 0);
}

TEST(TimingGates, GeneratedTrackHasAFullLapAndFortySlots) {
    GateLists lists;
    fresh_folders(true);
    timing_gates_load("@rabbithill/timing_gates");
    EXPECT_EQ(starting_gate_count, 40);
    ASSERT_GE(timing_gate_count, 8);
    EXPECT_EQ(sections_first_lap, timing_gate_count);
    EXPECT_EQ(sections_per_lap, timing_gate_count);
    // The lap ends at gate 0, the finish line, and passes every gate once.
    EXPECT_EQ(lap_gate_list[first_lap_gate_count - 1], 0);
    EXPECT_EQ(lap_gate_list[first_lap_gate_count + lap_gate_count - 1], 0);
    // The slots stand in one row, facing the start straight, behind the gate
    // and apart from one another.
    for (int i = 0; i < starting_gate_count; i++) {
        EXPECT_FLOAT_EQ(starting_gate_angles[i], 0);
        EXPECT_FLOAT_EQ(starting_gate_slots[i][2], starting_gate_slots[0][2]);
        if (i > 0) {
            EXPECT_GE(starting_gate_slots[i][0] - starting_gate_slots[i - 1][0], 4.0f);
        }
    }
    // Consecutive gates are a fair ride apart and together make a full lap.
    double lap = 0;
    // The remainder closes the loop from the last gate back to the first. Entries index the gate
    // table directly, so this lap must hold plain gate numbers, without the 100000 ones.
    for (int i = 0; i < lap_gate_count; i++) {
        const TimingGate &a = timing_gate_table[lap_gate_list[first_lap_gate_count + i]];
        const TimingGate &b = timing_gate_table[lap_gate_list[first_lap_gate_count + (i + 1) % lap_gate_count]];
        double d = std::hypot(b.x - a.x, b.z - a.z);
        EXPECT_GT(d, 60) << i;
        lap += d;
        EXPECT_NEAR(std::hypot(a.dx, a.dz), 1, 1e-4);
        EXPECT_GE(a.radius, 20);
    }
    EXPECT_GT(lap, 2000);
    // The finish line is ahead of the gate, on the way from the grid to turn 1.
    const TimingGate &finish = timing_gate_table[0];
    // The slots face angle 0, which is -z, so a smaller z is ahead of them.
    EXPECT_LT(finish.z, starting_gate_slots[0][2]);
    EXPECT_LT(finish.dz, -0.9f);
}

TEST(TimingGates, SavingTheGeneratedGatesReproducesTheFile) {
    GateLists lists;
    Folders f = fresh_folders(true);
    // Taken before the save, since the saved copy in the home folder goes by the same "@" name.
    std::string shipped = read_data("@rabbithill/timing_gates");
    ASSERT_FALSE(shipped.empty());
    timing_gates_load("@rabbithill/timing_gates");
    snprintf(track_dir, track_dir_size, "rabbithill");
    ASSERT_EQ(timing_gates_save(), 1);
    EXPECT_EQ(test_read_file(f.home + "rabbithill/timing_gates"), shipped);
    // A folder that cannot be written gets the saver's message.
    test_write_file(f.home + "locked", "a file, not a folder");
    snprintf(track_dir, track_dir_size, "locked");
    clear_console();
    EXPECT_EQ(timing_gates_save(), 0);
    EXPECT_TRUE(console_has("Can't open 'timing_gates'"));
    // A full disk fails the save too, the whole generated file and a short
    // one that fails only when it is closed.
    std::string disk = test_make_dir("gates_full_disk") + "/xdg";
    for (bool short_file : {false, true}) {
        SCOPED_TRACE(short_file ? "short file" : "whole file");
        if (short_file) {
            // Loading a missing file clears the lists, and the one slot set by hand leaves very
            // little to write.
            timing_gates_free();
            timing_gates_load("@nowhere/timing_gates");
            starting_gate_count = 1;
        }
        // The number returned says which step went wrong: 10 the filler did not open, 11 the save
        // claimed success, 12 the message is absent.
        int status = run_with_small_disk(disk, 64 * 1024, [&] {
            setenv("XDG_DATA_HOME", disk.c_str(), 1);
            datafile_reset();
            // The track folder is made while there is still room, so that the save fails on the
            // file and not on creating its folder.
            test_write_file(disk + "/Kestrune/full/placeholder", "");
            FILE *filler = fopen((disk + "/filler").c_str(), "wb");
            if (!filler) return 10;
            // Each 1 KB block is flushed at once, so the loop goes on until the disk itself
            // refuses a block.
            std::string block(1024, 'f');
            while (fwrite(block.data(), 1, block.size(), filler) == block.size() && fflush(filler) == 0) {
            }
            fclose(filler);
            snprintf(track_dir, track_dir_size, "full");
            clear_console();
            if (timing_gates_save() != 0) return 11;
            return console_has("Can't write 'timing_gates'") ? 0 : 12;
        });
        if (status == child_limit_unavailable) GTEST_SKIP() << "no private tmpfs here";
        EXPECT_EQ(status, 0);
    }
    track_dir[0] = 0;
}
