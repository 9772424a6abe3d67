#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "engine/datafile.h"
#include "engine/shared_state.h"
#include "robots/lines.h"
#include "sim/physics.h"
#include "sim/timing.h"
#include "robots/lines_fixture.h"
#include "support/test_course.h"
#include "world/world_fixture.h"
#include "world/track.h"

using lines_fixture::arc_piece;
using lines_fixture::Database;

namespace {

struct LinesFile : ::testing::Test {
    world_fixture::Folders folders;
    void SetUp() override {
        folders = world_fixture::fresh_folders(false);
        std::snprintf(track_dir, track_dir_size, "%s", "linestrack");
        lines_learning_enabled = 1;
        line_piece_counter = 0;
        world_fixture::clear_console();
    }
    void TearDown() override { track_dir[0] = 0; }
    std::string path(const char *name) { return folders.home + "linestrack/" + name; }
    void write(const char *name, const std::string &text) {
        ASSERT_TRUE(test_write_file(path(name), text));
        datafile_reset();
    }
    int used(int d) {
        int n = 0;
        for (int j = 0; j < line_pieces_per_section; j++) n += lines_section(d)[j].sample_count >= 1;
        return n;
    }
};

std::string piece_text(int samples, const char *counters = "100 200 3 90 180 300 600 1") {
    std::string t = std::to_string(samples) + " " + counters + "\n";
    for (int i = 0; i < samples; i++) t += "[" + std::to_string(i) + ".500000 1.000000 2.000000] 30.000000 -0.100000\n";
    return t;
}

}  // namespace

TEST_F(LinesFile, SaveLoadSaveGivesTheSameBytes) {
    Database db(1, 2);
    arc_piece(&lines_section(0)[0], 100, 0, 1, 5, 40.25f);
    arc_piece(&lines_section(0)[3], 110, 0, 1, 3, -12.5f);  // airborne samples keep their sign
    arc_piece(&lines_section(2)[44], 90, 1, 2, 7, 33);
    lines_section(2)[44].tested = 7;
    lines_section(2)[44].sum_b = 7000;
    lines_section(2)[44].failures = 2;
    ASSERT_EQ(lines_file_save("lines_amateur"), 1);
    std::string first = test_read_file(path("lines_amateur"));
    ASSERT_EQ(first.substr(0, 7), "ct03 3\n");

    datafile_reset();
    lines_load("lines_amateur");
    EXPECT_EQ(used(0), 2);
    EXPECT_EQ(used(1), 0);
    EXPECT_EQ(used(2), 1);
    // Pieces come back in slot order, packed from slot 0.
    EXPECT_EQ(lines_section(2)[0].tested, 7);
    EXPECT_LT(lines_section(0)[1].samples[0].speed, 0);
    ASSERT_EQ(lines_file_save("lines_amateur"), 1);
    EXPECT_EQ(test_read_file(path("lines_amateur")), first);

    // With learning off nothing is written.
    lines_learning_enabled = 0;
    EXPECT_EQ(lines_file_save("lines_expert"), 0);
    EXPECT_TRUE(test_read_file(path("lines_expert")).empty());
}

TEST_F(LinesFile, DamagedFilesLoadWhatTheyCan) {
    struct Case {
        const char *what;
        std::string text;
        int used0, used1;
    } cases[] = {
        {"missing header", "1\n" + piece_text(2) + "0\n", 0, 0},
        {"wrong magic", "ct02 2\n1\n" + piece_text(2) + "0\n", 0, 0},
        {"wrong section count", "ct03 5\n1\n" + piece_text(2) + "0\n", 0, 0},
        {"good", "ct03 2\n1\n" + piece_text(2) + "1\n" + piece_text(3), 1, 1},
        {"more than 45 pieces keep the first 45", [] {
             std::string t = "ct03 2\n50\n";
             for (int i = 0; i < 50; i++) t += piece_text(2);
             return t + "1\n" + piece_text(4);
         }(), 45, 1},
        {"huge piece count on a short file", "ct03 2\n2000000000\n" + piece_text(2), 1, 0},
        {"huge sample count", "ct03 2\n1\n2000000000 1 2 3 4 5 6 7 8\n[1 2 3] 4 5\n1\n" + piece_text(2), 0, 0},
        {"negative sample count", "ct03 2\n1\n-5 1 2 3 4 5 6 7 8\n1\n" + piece_text(2), 0, 1},
        {"truncated samples", "ct03 2\n1\n" + piece_text(3).substr(0, 60), 0, 0},
        // A sample that cannot be taken empties its piece; what follows in the
        // file is out of step and is dropped.
        {"non-finite sample", "ct03 2\n1\n" + piece_text(2) + "2\n" + piece_text(2) +
                                  "2 1 2 3 4 5 6 7 8\n[1 2 3] nan 0\n[1 2 3] 4 5\n", 1, 1},
        {"infinite position", "ct03 2\n1\n" + piece_text(2) + "2\n" + piece_text(3) +
                                  "1 1 2 3 4 5 6 7 8\n[1e39 2 3] 4 5\n", 1, 1},
    };
    for (const Case &c : cases) {
        Database db(1, 1);
        write("lines_novice", c.text);
        lines_load("lines_novice");
        EXPECT_EQ(used(0), c.used0) << c.what;
        EXPECT_EQ(used(1), c.used1) << c.what;
    }
}

// A lines file of the home folder whose sections are empty (one written
// before the track's own lines were there) does not shadow the shipped
// lines for good: its empty sections are ridden on the shipped file's
// pieces, and a console line names the file. Sections it has keep its own.
TEST_F(LinesFile, EmptySectionsOfAHomeFileFallBackToTheShippedLines) {
    ASSERT_TRUE(test_write_file(folders.second + "linestrack/lines_amateur",
                                "ct03 3\n1\n" + piece_text(2) + "2\n" + piece_text(3) + piece_text(4) + "1\n" +
                                    piece_text(5)));
    struct Case {
        const char *what;
        std::string home;  // empty: no home file
        int used[3], samples0;
        bool said;
    } cases[] = {
        {"every section empty", "ct03 3\n0\n0\n0\n", {1, 2, 1}, 2, true},
        {"one section empty", "ct03 3\n1\n" + piece_text(6) + "0\n1\n" + piece_text(7), {1, 2, 1}, 6, true},
        {"no section empty", "ct03 3\n1\n" + piece_text(6) + "1\n" + piece_text(3) + "1\n" + piece_text(7),
         {1, 1, 1}, 6, false},
        {"no home file", "", {1, 2, 1}, 2, false},
    };
    for (const Case &c : cases) {
        Database db(1, 2);
        std::remove(path("lines_amateur").c_str());
        if (!c.home.empty()) ASSERT_TRUE(test_write_file(path("lines_amateur"), c.home));
        datafile_reset();
        world_fixture::clear_console();
        lines_load("lines_amateur");
        for (int d = 0; d < 3; d++) EXPECT_EQ(used(d), c.used[d]) << c.what << ", section " << d;
        ASSERT_GE(lines_section(0)[0].sample_count, 1) << c.what;
        EXPECT_EQ(lines_section(0)[0].samples ? lines_section(0)[0].sample_count : 0, c.samples0) << c.what;
        // Every piece has a number of its own.
        std::vector<int32_t> ids;
        for (int i = 0; i < 3 * line_pieces_per_section; i++)
            if (lines_database[i].sample_count >= 1) ids.push_back(lines_database[i].piece_id);
        std::sort(ids.begin(), ids.end());
        EXPECT_TRUE(std::adjacent_find(ids.begin(), ids.end()) == ids.end()) << c.what;
        EXPECT_GT(ids.front(), 0) << c.what;
        std::string said;
        for (int at = 0; at != message_ring.next; at = (at + 1) % message_ring_lines) said += message_ring.lines[at];
        if (c.said) {
            EXPECT_NE(said.find(path("lines_amateur")), std::string::npos) << c.what << ": " << said;
        } else {
            EXPECT_EQ(said, "") << c.what;
        }
    }
}

namespace {

// Everything a load left: every piece's fields and samples, the numbering,
// and what it said.
std::string loaded_state() {
    std::string out = "counter " + std::to_string(line_piece_counter) + "\n";
    for (int i = 0; i < lines_database_sections * line_pieces_per_section; i++) {
        const LinePiece &p = lines_database[i];
        char line[200];
        std::snprintf(line, sizeof line, "%d: %d %d %d %d %d %d %d %d %d %d %d\n", i, p.sample_count, p.time_a,
                      p.time_b, p.tested, p.best_a, p.best_b, p.sum_a, p.sum_b, p.failures, p.last_picked_tick,
                      p.piece_id);
        out += line;
        for (int k = 0; k < p.sample_count; k++)
            out += std::string(reinterpret_cast<const char *>(&p.samples[k]), sizeof(LineSample));
    }
    for (int at = 0; at != message_ring.next; at = (at + 1) % message_ring_lines)
        out += std::string("said ") + message_ring.lines[at] + "\n";
    return out;
}

}  // namespace

// A lines file read ahead on a worker is taken by the load that asks for it
// and leaves what a load that reads the file leaves, damaged files included
// (those are read again by the load, which says what is wrong); another
// file's reading is not taken.
TEST_F(LinesFile, AFileReadAheadIsTheFileTheLoadReads) {
    struct Case {
        const char *what;
        std::string text;
    } cases[] = {
        {"good", "ct03 2\n1\n" + piece_text(2) + "2\n" + piece_text(3) + piece_text(1, "5 6 7 8 9 10 11 12")},
        {"more than 45 pieces", [] {
             std::string t = "ct03 2\n50\n";
             for (int i = 0; i < 50; i++) t += piece_text(2);
             return t + "1\n" + piece_text(4);
         }()},
        {"empty and refused pieces", "ct03 2\n2\n0 1 2 3 4 5 6 7 8\n" + piece_text(2) +
                                         "2\n2000000000 1 2 3 4 5 6 7 8\n[1 2 3] 4 5\n" + piece_text(2)},
        {"wrong section count", "ct03 5\n1\n" + piece_text(2) + "0\n"},
        {"too many sections", "ct03 900000\n0\n"},
        {"not a lines file", "ct02 2\n1\n" + piece_text(2)},
        {"truncated", "ct03 2\n1\n" + piece_text(3).substr(0, 60)},
        {"non-finite sample", "ct03 2\n2\n" + piece_text(2) + "1 1 2 3 4 5 6 7 8\n[1 2 3] nan 0\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write("lines_novice", c.text);
        std::string expected;
        {
            Database db(1, 1);
            line_piece_counter = 12;
            world_fixture::clear_console();
            lines_load("lines_novice");
            expected = loaded_state();
        }
        Database db(1, 1);
        line_piece_counter = 12;
        world_fixture::clear_console();
        std::thread worker(lines_ahead_read, std::string("@linestrack/lines_novice"));
        worker.join();
        EXPECT_EQ(message_ring.next, 0) << "the worker says nothing";
        lines_load("lines_novice");
        EXPECT_EQ(loaded_state(), expected);
        lines_ahead_end();
    }
    // A reading of another file is not taken, and is freed at the end (the
    // sanitizer build checks).
    write("lines_novice", "ct03 2\n0\n0\n");
    write("lines_amateur", "ct03 2\n1\n" + piece_text(5) + "0\n");
    Database db(1, 1);
    std::thread worker(lines_ahead_read, std::string("@linestrack/lines_amateur"));
    worker.join();
    lines_load("lines_novice");
    EXPECT_EQ(used(0), 0) << "the novice file, read here";
    lines_ahead_end();
    lines_load("lines_amateur");
    EXPECT_EQ(used(0), 1);
}

TEST_F(LinesFile, CountersAreBoundedOnLoad) {
    struct Case {
        const char *counters;
        int tested, failures, sum_a, sum_b, time_b;
    } cases[] = {
        // Halved until both bounds hold.
        {"100 200 200000 90 180 200000 400000000 0", 50000, 0, 50000, 100000000, 200},
        {"100 200 3 90 180 300 600 70000", 1, 35000, 100, 200, 200},  // passes halve too
        // Negative counters cannot divide by zero later; huge times cannot overflow.
        {"100 2000000000 -4 90 180 -300 -600 -1", 0, 0, 0, 0, 1000000},
    };
    for (const Case &c : cases) {
        Database db(0, 1);
        write("lines_novice", "ct03 1\n1\n" + piece_text(2, c.counters));
        lines_load("lines_novice");
        const LinePiece &p = lines_section(0)[0];
        ASSERT_EQ(p.sample_count, 2) << c.counters;
        EXPECT_EQ(p.tested, c.tested) << c.counters;
        EXPECT_EQ(p.failures, c.failures) << c.counters;
        EXPECT_EQ(p.sum_a, c.sum_a) << c.counters;
        EXPECT_EQ(p.sum_b, c.sum_b) << c.counters;
        EXPECT_EQ(p.time_b, c.time_b) << c.counters;
        EXPECT_GE(line_piece_expected_time(&p), 0);
    }
}

// ---------------------------------------------------------------------------
// Recording, offering and crediting, with a lone frame body on the test course
// ---------------------------------------------------------------------------

namespace {

// Four gates 100 ft apart; every entry starts a section. First lap 0 1 2,
// then laps 1 2 3... as in the shared test course.
int course_laps[] = {0, 1, 2, 3, 1, 2};

struct Recorder : ::testing::Test {
    Rider rider{};
    int *plans = nullptr;
    void SetUp() override {
        physics_init();
        physics_world_create();
        test_course_install(course_laps);
        sections_first_lap = 3;
        sections_per_lap = 3;
        lines_database_create(6);
        rider.frame_body = physics_body_create();
        grow_array_init(&rider.gate_times, sizeof(int32_t));
        grow_array_init(&rider.line_record_buffers[0], sizeof(LineSample));
        grow_array_init(&rider.line_record_buffers[1], sizeof(LineSample));
        grow_array_init(&rider.robot_route, sizeof(LineSample));
        rider.front_wheel.depth = 0.1f;
        race_tick = 0;
        race_start_tick = 0;
        line_piece_counter = 0;
    }
    void TearDown() override {
        grow_array_free(&rider.gate_times);
        grow_array_free(&rider.line_record_buffers[0]);
        grow_array_free(&rider.line_record_buffers[1]);
        grow_array_free(&rider.robot_route);
        lines_database_free();
        test_course_remove();
        sections_first_lap = sections_per_lap = 0;
        physics_world_destroy();
    }
    // Rides at speed ft/s along z = lane from the current tick up to tick t,
    // recording every tick as the timing update would.
    void ride_to(int t, float lane, float speed) {
        for (; race_tick < t; race_tick++) {
            dBodySetPosition(rider.frame_body, race_tick * speed * sim_tick_seconds, 0, lane);
            dBodySetLinearVel(rider.frame_body, speed, 0, 0);
            lines_record_sample(&rider);
            lines_stall_check(&rider);
        }
    }
    // The counted crossing of the next gate, as the timing update makes it.
    void cross() {
        int k = rider.gates_passed;
        lines_gate_crossed(&rider, k, 0, 0);
        rider_set_gate_time(&rider, k, race_tick);
        rider.gates_passed = k;
        lines_gate_crossed(&rider, k, 0, 1);
        rider.gates_passed = k + 1;
        rider.incident_state = 0;
    }
    int used(int d) {
        int n = 0;
        for (int j = 0; j < line_pieces_per_section; j++) n += lines_section(d)[j].sample_count >= 1;
        return n;
    }
};

}  // namespace

TEST_F(Recorder, SectionsAreOfferedOneSectionLate) {
    ride_to(200, 0, 40);
    cross();  // the first gate: nothing to offer
    EXPECT_EQ(used(0), 0);
    ride_to(500, 0, 40);
    cross();  // the second offers section 0, timed from tick 0
    ASSERT_EQ(used(0), 1);
    const LinePiece &p = lines_section(0)[0];
    EXPECT_EQ(p.time_a, 200);
    EXPECT_EQ(p.time_b, 500);
    EXPECT_EQ(p.sample_count, 7);  // ticks 0, 32, ... 192
    EXPECT_FLOAT_EQ(p.samples[0].speed, 40);
    EXPECT_EQ(used(1), 0);
    ride_to(800, 0, 40);
    cross();
    EXPECT_EQ(used(1), 1);
    EXPECT_EQ(lines_section(1)[0].time_a, 300);
    EXPECT_EQ(lines_section(1)[0].time_b, 600);
}

TEST_F(Recorder, AStallCancelsOnlyItsOwnSection) {
    ride_to(200, 0, 40);
    cross();
    ride_to(300, 0, 40);
    ride_to(340, 0, 1);  // stops in section 1: an incident
    EXPECT_NE(rider.incident_state, 0);
    cross();             // offers section 0, which was clean
    EXPECT_EQ(used(0), 1);
    ride_to(700, 0, 40);
    cross();  // section 1 held the stop
    EXPECT_EQ(used(1), 0);
    ride_to(1000, 0, 40);
    cross();  // section 2 is offered again
    EXPECT_EQ(used(2), 1);
}

TEST_F(Recorder, DuplicatesAndSlowPassesAreRejected) {
    // A section full of pieces whose expected time is given; a new pass of
    // two-section time T replaces the worst only when it is at least 5/4 T.
    struct Case {
        int occupant_time_b;  // untested: expected 5/4 of it
        bool replaced;
    } cases[] = {{480, false}, {500, true}, {1000, true}};
    for (const Case &c : cases) {
        lines_database_clear();
        for (int j = 0; j < line_pieces_per_section; j++) {
            LinePiece *p = &lines_section(0)[j];
            arc_piece(p, 10, 0, 1, 3, 40);
            p->samples[0].x = 1000.0f;  // no first samples near ours, one near another
            p->samples[0].z = float(j / 2) * 10;
            p->time_b = c.occupant_time_b;
        }
        race_tick = 0;
        rider.gates_passed = 0;
        rider.gate_times.count = 0;
        rider.line_record_buffers[0].count = rider.line_record_buffers[1].count = 0;
        ride_to(200, 0, 40);
        cross();
        ride_to(500, 0, 40);  // new time_b = 500, 5/4 of it 625
        cross();
        bool found = false;
        for (int j = 0; j < line_pieces_per_section; j++) found |= lines_section(0)[j].time_b == 500;
        EXPECT_EQ(found, c.replaced) << c.occupant_time_b;
    }

    // The same ride twice: the second is a duplicate even in a free slot.
    lines_database_clear();
    for (int pass = 0; pass < 2; pass++) {
        race_tick = 0;
        rider.gates_passed = 0;
        rider.gate_times.count = 0;
        rider.line_record_buffers[0].count = rider.line_record_buffers[1].count = 0;
        ride_to(200, 0, 40);
        cross();
        ride_to(500, 0, 40);
        cross();
    }
    EXPECT_EQ(used(0), 1);
    // A lane 1 ft over is a new line.
    race_tick = 0;
    rider.gates_passed = 0;
    rider.gate_times.count = 0;
    rider.line_record_buffers[0].count = rider.line_record_buffers[1].count = 0;
    ride_to(200, 1, 40);
    cross();
    ride_to(500, 1, 40);
    cross();
    EXPECT_EQ(used(0), 2);
}

TEST_F(Recorder, RobotPassesCreditTheirPieces) {
    rider.personality_index = 1;
    // The bike faces +x, along its route: z = 0 at 40 ft/s.
    dMatrix3 R;
    dRFromAxisAndAngle(R, 0, 1, 0, -M_PI / 2);
    dBodySetRotation(rider.frame_body, R);
    for (int i = 0; i < 40; i++) {
        LineSample x{float(i) * 10, 0, 0, 40, 0};
        grow_array_append(&rider.robot_route, &x);
    }
    LinePiece *piece = &lines_section(0)[5];
    arc_piece(piece, 10, 0, 1, 3, 40);
    rider.recent_piece_ids[0] = piece->piece_id;
    ride_to(200, 0, 40);
    rider.robot_route_pos = 6;
    cross();
    ride_to(500, 0, 40);
    rider.robot_route_pos = 15;
    cross();  // credits section 0's piece with 200 and 500 ticks
    EXPECT_EQ(piece->tested, 1);
    EXPECT_EQ(piece->sum_a, 200);
    EXPECT_EQ(piece->sum_b, 500);
    EXPECT_EQ(piece->best_b, 500);
    EXPECT_EQ(piece->failures, 0);

    // Off the line by 5 ft at the next gate: a failure for the section it
    // starts, and every pick forgotten.
    LinePiece *next = &lines_section(2)[0];
    arc_piece(next, 10, 0, 1, 3, 40);
    rider.recent_piece_ids[2] = next->piece_id;
    rider.recent_piece_ids[1] = 77;
    ride_to(800, 5, 40);
    rider.robot_route_pos = 23;
    cross();
    EXPECT_EQ(next->failures, 1);
    for (int id : rider.recent_piece_ids) EXPECT_EQ(id, 0);

    // A robot that stops charges the piece it was riding, once per incident.
    int s = course_count_sections(rider.gates_passed);
    LinePiece *riding = &lines_section(lines_section_slot(s))[1];
    arc_piece(riding, 10, 0, 1, 3, 40);
    rider.recent_piece_ids[s % 4] = riding->piece_id;
    ride_to(1000, 5, 0.5f);
    EXPECT_EQ(riding->failures, 1);
    EXPECT_EQ(rider.incident_state, 2);
}

TEST(LinesPrune, CrowdedSectionLosesTheMostCrossedAndTheWorstPiece) {
    Database db(1, 1);
    LinePiece *section = lines_section(0);
    // 43 parallel lanes 3 ft apart and one line that cuts across them all.
    for (int j = 0; j < 43; j++) {
        arc_piece(&section[j], 1, 0, 1, 4, 40);
        for (int i = 0; i < 4; i++) section[j].samples[i] = LineSample{30.0f * i, 0, 3.0f * j, 40, 0};
        section[j].time_b = 500;
    }
    section[20].time_b = 900;  // the slowest lane
    arc_piece(&section[43], 1, 0, 1, 4, 40);
    for (int i = 0; i < 4; i++) section[43].samples[i] = LineSample{30.0f * i, 0, 140.0f - 45.0f * i, 40, 0};
    section[43].time_b = 400;
    lines_prune_section(0);
    EXPECT_EQ(section[43].sample_count, 0) << "the crossing line goes first";
    EXPECT_EQ(section[20].sample_count, 0) << "then the worst expected time";
    int used = 0;
    for (int j = 0; j < line_pieces_per_section; j++) used += section[j].sample_count >= 1;
    EXPECT_EQ(used, 42);

    // Fewer than 44 in use: nothing is pruned.
    lines_prune_section(0);
    used = 0;
    for (int j = 0; j < line_pieces_per_section; j++) used += section[j].sample_count >= 1;
    EXPECT_EQ(used, 42);
}

TEST(LinesEvict, GoodPiecesAreKeptWhileFew) {
    Database db(0, 1);
    LinePiece *section = lines_section(0);
    for (int j = 0; j < line_pieces_per_section; j++) {
        arc_piece(&section[j], 100 + 3.0f * j, 0, 1, 3, 40);
        section[j].time_b = 400;
    }
    // The slowest piece has earned its passes, and good pieces are few: the
    // slowest untested one goes instead.
    section[3].tested = 2;
    section[3].sum_b = 2 * 5000;
    section[7].time_b = 800;
    EXPECT_EQ(lines_pick_evict_slot(section), 7);
    // With more than 22 good pieces the good ones may go too.
    for (int j = 10; j < 33; j++) section[j].tested = 1, section[j].sum_b = 300;
    EXPECT_EQ(lines_pick_evict_slot(section), 3);
}
