// Points series: loading ".series" files and their standings, recording
// motos from the running order, the round positions, and damaged files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core.h"
#include "engine/datafile.h"
#include "engine/stream.h"
#include "game/menu.h"
#include "game/program.h"
#include "game/race_order.h"
#include "game/race_state.h"
#include "game/series.h"
#include "net/client.h"
#include "sim/physics.h"
#include "sim/rider.h"
#include "sim/timing.h"
#include "support/test_course.h"
#include "support/test_env.h"
#include "world/timing_gates.h"

namespace {

const char *test_tracks[] = {"rabbithill", "tracks/dunes"};
const char *test_track_names[] = {"Rabbit Hill", "Dunes"};
int course_laps[] = {0, 1, 2, 3, 1, 2};

std::string last_message() {
    return message_ring.lines[(message_ring.next + message_ring_lines - 1) % message_ring_lines];
}

// Forty numbers, the given ones first and zeros after.
std::string table(std::vector<int> head) {
    std::string out;
    for (int i = 0; i < 40; i++) out += std::to_string(i < int(head.size()) ? head[size_t(i)] : 0) + " ";
    return out;
}

// A series text: robots by number, events of (name, track, laps, closes a round).
struct EventText {
    std::string name, track;
    int laps;
    bool closes;
};
std::string series_text(const std::string &title, const std::vector<int> &robots, const std::vector<EventText> &events,
                        const char *skill = "Amateur") {
    std::string t = title + "\n" + std::to_string(robots.size()) + " " + skill + "\n";
    for (int n : robots) t += std::to_string(n) + " ";
    t += "\n" + std::to_string(events.size()) + "\n";
    for (const EventText &e : events) {
        t += e.name + " " + e.track + " 0 " + std::to_string(e.laps) + "\n";
        t += table({10, 7, 5, 3, 1}) + "\n";
        t += (e.closes ? table({20, 15, 10, 5, 2}) : table({})) + "\n";
    }
    return t;
}

// Series files go into a data folder of their own; the standings the game
// writes go into the home folder, which is a data folder too.
struct SeriesTest : testing::Test {
    std::string data_dir, saved_ks_home;
    const char **saved_folders = nullptr, **saved_long_names = nullptr;
    int saved_count = 0;

    void SetUp() override {
        saved_folders = track_folders, saved_long_names = track_long_names, saved_count = track_count;
        track_list_use(test_tracks, test_track_names, 2);
        const char *ks = getenv("KS_HOME");
        saved_ks_home = ks ? ks : "";
        data_dir = test_make_dir("series_data");
        setenv("KS_HOME", data_dir.c_str(), 1);
        datafile_reset();
        physics_init();
        physics_world_create();
        physics_contact_group_create();
        test_course_install(course_laps);
        race_state_clear_slots();
        race_tick = 5000;
        race_time_limit_ticks = 0;
        race_laps = 1;
        race_halfway_lap = 1;
        race_final_lap = 1;  // the line is gate index 2
        results_final = 0;
        race_final_order_count = 0;
        net_socket = -1;
        timing_hooks = {};
        verbosity = 0;
    }
    void TearDown() override {
        clear_riders();
        test_course_remove();
        results_final = 0;
        physics_contact_group_destroy();
        physics_world_destroy();
        physics_close();
        series_racing_index = series_racing_event = -1;
        // Nothing loaded from these folders may outlive them.
        std::string home = datadir_get(0);
        std::remove((home + "series/cup.series_standings").c_str());
        setenv("KS_HOME", saved_ks_home.c_str(), 1);
        datafile_reset();
        series_load_all();
        track_list_use(saved_folders, saved_long_names, saved_count);
    }
    void clear_riders() {
        for (Rider *&r : rider_slots) {
            if (r) rider_destroy(r);
            r = nullptr;
        }
        race_state_clear_slots();
    }
    void write_data(const std::string &name, const std::string &text) {
        ASSERT_TRUE(test_write_file(data_dir + "/" + name, text));
        datafile_reset();
    }
    std::string standings_file() { return test_read_file(std::string(datadir_get(0)) + "series/cup.series_standings"); }
    void write_standings(const std::string &text) {
        ASSERT_TRUE(test_write_file(std::string(datadir_get(0)) + "series/cup.series_standings", text));
        datafile_reset();
    }
    SeriesDef *find(const char *title) {
        for (int i = 0; i < series_count; i++)
            if (std::string(series_list[i].title) == title) return &series_list[i];
        return nullptr;
    }

    // A rider of the moto: its number, kind, three gate times (the line is
    // the third), finished or not.
    struct Entry {
        const char *number;
        bool local;
        std::vector<int> times;
        bool finished;
    };
    void field(const std::vector<Entry> &entries) {
        clear_riders();
        results_final = 0;
        for (size_t slot = 0; slot < entries.size(); slot++) {
            const Entry &e = entries[slot];
            Rider *r = rider_create("crf250(2009)", int(slot), e.number, nullptr, nullptr, nullptr, nullptr);
            ASSERT_TRUE(r);
            for (size_t k = 0; k < e.times.size(); k++) rider_set_gate_time(r, int(k), e.times[k]);
            r->gates_passed = int(e.times.size());
            r->finished = e.finished ? 1 : 0;
            rider_slots[slot] = r;
            rider_kinds[slot] = e.local ? rider_kind_local : rider_kind_robot;
        }
    }
    // Enters the next event of a series as the menu does, without the race.
    void enter(int index) {
        series_racing_index = index;
        series_racing_event = series_list[index].motos_completed;
    }
};

// Three gates at 100 ticks a gate, ending at the given tick.
std::vector<int> finish_at(int tick) { return {tick - 200, tick - 100, tick}; }

std::vector<int> positions(const SeriesEvent &e, int riders) { return std::vector<int>(e.finish_positions, e.finish_positions + riders); }
std::vector<int> rounds(const SeriesEvent &e, int riders) { return std::vector<int>(e.round_positions, e.round_positions + riders); }

// Each series rider's total of round points over the completed rounds.
std::vector<int> totals(const SeriesDef &s) {
    int riders = s.robot_count + 1;
    std::vector<int> t(size_t(riders), 0);
    for (int m = 0; m < s.motos_completed; m++) {
        const SeriesEvent &e = s.events[m];
        if (e.round_points[0] == 0) continue;
        for (int i = 0; i < riders; i++) t[size_t(i)] += e.round_points[e.round_positions[i]];
    }
    return t;
}

// A season of four motos in two rounds, worked out by hand. Moto points 10,
// 7, 5, 3, 1; round points 20, 15, 10, 5, 2 at the second moto of a round.
// Robots 10, 11, 12 and the player (number 7); robot 13 is added to the
// series file after round 1, so it did not ride those motos.
TEST_F(SeriesTest, ScriptedSeasonMatchesTheStandingsWorkedOutByHand) {
    std::vector<EventText> events = {{"\"Round 1 Moto 1\"", "rabbithill", 1, false},
                                     {"\"Round 1 Moto 2\"", "rabbithill", 1, true},
                                     {"\"Round 2 Moto 1\"", "tracks/dunes", 1, false},
                                     {"\"Round 2 Moto 2\"", "tracks/dunes", 1, true}};
    write_data("series/cup.series", series_text("\"Cup\"", {10, 11, 12}, events));
    series_load_all();
    ASSERT_EQ(series_count, 1);
    ASSERT_EQ(series_list[0].motos_completed, 0);

    // Moto 1, run to the end: 11, player, 10, 12.
    enter(0);
    field({{"10", false, finish_at(900), true}, {"11", false, finish_at(700), true},
           {"12", false, finish_at(1000), true}, {"7", true, finish_at(800), true}});
    race_update_order();
    ASSERT_EQ(results_final, 1);
    EXPECT_EQ(series_racing_index, -1);
    EXPECT_EQ(series_list[0].motos_completed, 1);
    EXPECT_EQ(standings_file(), "3 1 4 2 \n");

    // Moto 2: 10, player, 11, 12. Round 1 totals: 10 and 11 tie at 15, and 10
    // finished this moto better; the player has 14, 12 has 6.
    enter(0);
    field({{"10", false, finish_at(700), true}, {"11", false, finish_at(900), true},
           {"12", false, finish_at(1000), true}, {"7", true, finish_at(800), true}});
    race_update_order();
    EXPECT_EQ(standings_file(), "3 1 4 2 \n1 3 4 2 \n");
    EXPECT_EQ(rounds(series_list[0].events[1], 4), (std::vector<int>{0, 1, 3, 2}));

    // Robot 13 joins at the end of the field. The standings lines of round 1
    // hold four numbers, the player's last: 13 did not ride them.
    write_data("series/cup.series", series_text("\"Cup\"", {10, 11, 12, 13}, events));
    series_load_all();
    ASSERT_EQ(series_count, 1);
    SeriesDef *cup = &series_list[0];
    ASSERT_EQ(cup->motos_completed, 2);
    EXPECT_EQ(positions(cup->events[0], 5), (std::vector<int>{2, 0, 3, 4, 1}));
    EXPECT_EQ(positions(cup->events[1], 5), (std::vector<int>{0, 2, 3, 4, 1}));
    EXPECT_EQ(rounds(cup->events[1], 5), (std::vector<int>{0, 1, 3, 4, 2}));

    // Moto 3: the player leaves before the end. 13, 11, the player, 10 run in
    // that order; 12 did not start. The unfinished player and 12 share last.
    enter(0);
    field({{"10", false, {300, 400}, false}, {"11", false, {300, 400, 500}, false},
           {"7", true, {300, 350}, false}, {"13", false, {300, 400, 480}, false}});
    race_update_order();
    ASSERT_EQ(results_final, 0);
    series_record_moto();  // as the next race reset does
    EXPECT_EQ(positions(cup->events[2], 5), (std::vector<int>{2, 1, 4, 0, 4}));

    // Moto 4 to the end: player, 12, 13, 10, 11. Round 2 totals: 13 has 15,
    // the player 11, and 10, 11, 12 tie at 8, ranked by this moto: 12, 10, 11.
    enter(0);
    field({{"10", false, finish_at(1000), true}, {"11", false, finish_at(1100), true},
           {"12", false, finish_at(800), true}, {"13", false, finish_at(900), true},
           {"7", true, finish_at(700), true}});
    race_update_order();
    EXPECT_EQ(positions(cup->events[3], 5), (std::vector<int>{3, 4, 1, 2, 0}));
    EXPECT_EQ(rounds(cup->events[3], 5), (std::vector<int>{3, 4, 2, 0, 1}));
    // The earlier lines are written again with robot 13 in them.
    EXPECT_EQ(standings_file(), "3 1 4 5 2 \n1 3 4 5 2 \n3 2 5 1 5 \n4 5 2 3 1 \n");
    // Round points: 10: 20 + 5, 11: 15 + 2, 12: 5 + 10, 13: 2 + 20, player: 10 + 15.
    EXPECT_EQ(totals(*cup), (std::vector<int>{25, 17, 15, 22, 25}));
    EXPECT_EQ(cup->motos_completed, 4);

    // All of it comes back from the files.
    series_load_all();
    ASSERT_EQ(series_count, 1);
    EXPECT_EQ(series_list[0].motos_completed, 4);
    EXPECT_EQ(totals(series_list[0]), (std::vector<int>{25, 17, 15, 22, 25}));
    EXPECT_EQ(positions(series_list[0].events[2], 5), (std::vector<int>{2, 1, 4, 0, 4}));

    // A finished series records nothing more.
    series_racing_index = 0;
    series_racing_event = 4;
    series_record_moto();
    EXPECT_EQ(series_list[0].motos_completed, 4);
    EXPECT_EQ(series_racing_index, -1);
}

// Before the end only a finished player without a cut-track penalty is
// placed; once the race is over the final order (with its penalty) places
// everyone. Two riders with one number place two robots of that number, and
// a player whose number a robot also has places only the player.
TEST_F(SeriesTest, PlacesFollowTheOrderPenaltiesAndNumbers) {
    write_data("series/cup.series",
               series_text("\"Cup\"", {30, 30, 7}, {{"A", "rabbithill", 1, true}, {"B", "rabbithill", 1, true}}));
    series_load_all();
    ASSERT_EQ(series_count, 1);
    SeriesDef *cup = &series_list[0];

    // The player (number 7) cut past gate 1 and is first at the line; the
    // robots are still riding.
    enter(0);
    field({{"7", true, {100, -1, 150}, true}, {"30", false, {110, 210}, false}, {"30", false, {120, 220}, false},
           {"7", false, {130}, false}});
    race_update_order();
    ASSERT_EQ(results_final, 0);
    series_record_moto();
    EXPECT_EQ(positions(cup->events[0], 4), (std::vector<int>{0, 1, 2, 3}));

    // The same player without the cut is placed.
    enter(0);
    field({{"7", true, {100, 140, 150}, true}, {"30", false, {110, 210}, false}, {"30", false, {120, 220}, false},
           {"7", false, {130}, false}});
    race_update_order();
    series_record_moto();
    EXPECT_EQ(positions(cup->events[1], 4), (std::vector<int>{1, 2, 3, 0}));
}

TEST_F(SeriesTest, OnlyTheEnteredMotoIsRecorded) {
    write_data("series/cup.series", series_text("\"Cup\"", {10}, {{"A", "rabbithill", 1, true}}));
    series_load_all();
    field({{"10", false, finish_at(700), true}, {"7", true, finish_at(800), true}});
    // Practice: nothing is being raced.
    series_record_moto();
    EXPECT_EQ(series_list[0].motos_completed, 0);
    // Points reset while the moto ran: the moto is dropped.
    enter(0);
    series_racing_event = 1;
    series_record_moto();
    EXPECT_EQ(series_list[0].motos_completed, 0);
    EXPECT_EQ(series_racing_index, -1);
    EXPECT_EQ(series_racing_event, -1);
    EXPECT_EQ(series_racing_event_name(), nullptr);
    enter(0);
    EXPECT_STREQ(series_racing_event_name(), "A");
}

// "Reset Points" starts the season again for good: the standings file is
// emptied too, so the old motos do not come back at the next start.
TEST_F(SeriesTest, ResetPointsEmptiesTheStandingsFile) {
    write_data("series/cup.series", series_text("\"Cup\"", {10}, {{"A", "rabbithill", 1, true},
                                                                 {"B", "rabbithill", 1, true}}));
    write_standings("2 1 \n1 2 \n");
    series_load_all();
    ASSERT_EQ(series_list[0].motos_completed, 2);
    series_selected = 0;
    menu_screen = menu_series_event;
    menu_focus = 3;
    menu_series_event_key(' ');
    EXPECT_EQ(series_list[0].motos_completed, 0);
    EXPECT_EQ(standings_file(), "");
    series_load_all();
    EXPECT_EQ(series_list[0].motos_completed, 0);
    menu_screen = menu_none;
    menu_focus = 0;
}

// ---------------------------------------------------------------------------
// Series files
// ---------------------------------------------------------------------------

TEST_F(SeriesTest, FilesLoadWithTheirFields) {
    std::string text = "Solo\n2 Novice\n20 99\n2\n\"First Moto\" \"tracks/dunes\" 5 2\n" + table({25, 22}) + "\n" +
                       table({}) + "\nSecond rabbithill 0 3 " + table({9}) + table({3, 2, 1}) + "\n";
    write_data("series/a.series", text);
    write_data("series/b.series", series_text("\"Skill words\"", {}, {{"X", "rabbithill", 1, false}}, "Pro"));
    for (auto &line : message_ring.lines) line[0] = 0;
    verbosity = 1;
    series_load_all();
    verbosity = 0;
    ASSERT_EQ(series_count, 2);
    // The unknown word is raced as Expert, and the console says so once,
    // naming the file; the known words pass without a word.
    int said = 0;
    for (const char *line : message_ring.lines) {
        said += std::strstr(line, "Series \"series/b.series\": unknown robot skill \"Pro\", racing Expert") != nullptr;
        EXPECT_EQ(std::strstr(line, "series/a.series\": unknown"), nullptr) << line;
    }
    EXPECT_EQ(said, 1);
    const SeriesDef &a = series_list[0];
    EXPECT_STREQ(a.title, "Solo");
    EXPECT_STREQ(a.standings_path, "@series/a.series_standings");
    EXPECT_EQ(a.robot_count, 2);
    EXPECT_EQ(a.robot_skill, 0);
    EXPECT_EQ(a.race_numbers[1], 99);
    ASSERT_EQ(a.event_count, 2);
    EXPECT_STREQ(a.events[0].name, "First Moto");
    EXPECT_EQ(a.events[0].track_index, 1);
    EXPECT_EQ(a.events[0].minutes, 5);
    EXPECT_EQ(a.events[0].laps, 2);
    EXPECT_EQ(a.events[0].moto_points[1], 22);
    EXPECT_STREQ(a.events[1].name, "Second");
    EXPECT_EQ(a.events[1].track_index, 0);
    EXPECT_EQ(a.events[1].round_points[2], 1);
    EXPECT_EQ(a.motos_completed, 0);
    EXPECT_EQ(series_list[1].robot_skill, 2);  // any other word is Expert
    EXPECT_EQ(series_list[1].robot_count, 0);
    EXPECT_EQ(series_selected, 0);
    EXPECT_EQ(series_racing_index, -1);
}

// Every damaged file is skipped whole with a console line naming it; the
// good file beside it still loads.
TEST_F(SeriesTest, DamagedSeriesFilesAreSkipped) {
    std::string event = "E rabbithill 0 3 " + table({5}) + table({1}) + "\n";
    std::string forty_robots;
    for (int i = 0; i < 40; i++) forty_robots += std::to_string(20 + i) + " ";
    std::string thirty_nine = forty_robots.substr(0, forty_robots.rfind("59 "));
    struct Case {
        const char *what;
        std::string text;
        bool loads;
    };
    const Case cases[] = {
        {"a good file", "T\n1 Expert\n20\n1\n" + event, true},
        {"39 robots", "T\n39 Expert\n" + thirty_nine + "\n1\n" + event, true},
        {"40 robots", "T\n40 Expert\n" + forty_robots + "\n1\n" + event, false},
        {"a negative rider count", "T\n-3 Expert\n1\n" + event, false},
        {"10^9 events", "T\n1 Expert\n20\n1000000000\n" + event, false},
        {"fewer events than counted", "T\n1 Expert\n20\n2\n" + event, false},
        {"a negative event count", "T\n1 Expert\n20\n-1\n", false},
        {"no events", "T\n0 Expert\n0\n", true},
        {"an unknown track", "T\n1 Expert\n20\n1\nE nowhere 0 3 " + table({5}) + table({}), false},
        {"a track named by its long name", "T\n1 Expert\n20\n1\nE \"Rabbit Hill\" 0 3 " + table({5}) + table({}), false},
        {"a title never closed", "\"T\n1 Expert\n20\n1\n" + event, false},
        {"a title too long", "\"" + std::string(1100, 'x') + "\"\n0 Expert\n0\n", false},
        {"a word too long", std::string(1100, 'x') + "\n0 Expert\n0\n", false},
        {"a points table cut short", "T\n1 Expert\n20\n1\nE rabbithill 0 3 " + table({5}) + "1 2 3", false},
        {"a points value far too big", "T\n1 Expert\n20\n1\nE rabbithill 0 3 2000000000 " + table({}) + table({}), false},
        {"a negative race number", "T\n1 Expert\n-5\n1\n" + event, false},
        {"a race number too big", "T\n1 Expert\n1000000\n1\n" + event, false},
        {"negative laps", "T\n1 Expert\n20\n1\nE rabbithill 0 -3 " + table({5}) + table({}), false},
        {"no skill word", "T\n1", false},
        {"letters for a count", "T\nmany Expert\n", false},
        {"an empty file", "", false},
        {"a cut line", "T\n1 Expert\n20\n1\nE rabbithi", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_data("series/x.series", c.text);
        write_data("series/y.series", "Good\n0 Expert\n1\n" + event);
        series_load_all();
        ASSERT_EQ(series_count, c.loads ? 2 : 1);
        EXPECT_STREQ(series_list[series_count - 1].title, "Good");
        if (!c.loads) {
            EXPECT_EQ(last_message().rfind("Skipping series \"series/x.series\": ", 0), 0u) << last_message();
        }
        for (int i = 0; i < series_count; i++) {
            EXPECT_GE(series_list[i].robot_count, 0);
            EXPECT_LE(series_list[i].robot_count, 39);
        }
    }
}

// ---------------------------------------------------------------------------
// Standings files
// ---------------------------------------------------------------------------

// A series of three robots and four motos, the second and fourth closing a
// round, read with each standings file: only whole, sound lines count.
TEST_F(SeriesTest, DamagedStandingsKeepTheirSoundLines) {
    write_data("series/cup.series",
               series_text("\"Cup\"", {10, 11, 12},
                           {{"A", "rabbithill", 1, false}, {"B", "rabbithill", 1, true},
                            {"C", "rabbithill", 1, false}, {"D", "rabbithill", 1, true}}));
    struct Case {
        const char *what;
        std::string text;
        int motos;
        std::vector<int> first;  // the first moto's positions when one counts
        bool message;
    };
    const Case cases[] = {
        {"two sound lines", "1 2 3 4 \n2 1 4 3 \n", 2, {0, 1, 2, 3}, false},
        {"no file", "", 0, {}, false},
        {"a position of 999", "1 2 3 4 \n999 1 2 3 \n", 1, {0, 1, 2, 3}, true},
        {"a position of 0", "0 1 2 3 \n", 0, {}, true},
        {"a negative position", "-1 1 2 3 \n", 0, {}, true},
        {"a number beyond any int", "1 2 3 99999999999999999999 \n", 0, {}, true},
        {"a cut line", "1 2 3 4 \n2 1 ", 1, {0, 1, 2, 3}, true},
        {"letters", "1 2 x 4 \n", 0, {}, true},
        {"the last line without its line feed", "1 2 3 4 \n4 3 2 1", 2, {0, 1, 2, 3}, false},
        {"more lines than events", "1 2 3 4 \n1 2 3 4 \n1 2 3 4 \n1 2 3 4 \n1 2 3 4 \n", 4, {0, 1, 2, 3}, false},
        {"a blank line ends it", "1 2 3 4 \n\n1 2 3 4 \n", 1, {0, 1, 2, 3}, false},
        {"lines ended by CR LF", "4 3 2 1 \r\n1 2 3 4 \r\n", 2, {3, 2, 1, 0}, false},
        {"a line from before a robot was added", "1 2 3 \n", 1, {0, 1, 3, 2}, false},
        {"a line from before a robot was dropped", "1 2 3 4 5 \n", 1, {0, 1, 2, 3}, false},
        {"places past the field are last", "1 40 3 40 \n", 1, {0, 3, 2, 3}, false},
        {"a line far too long", std::string(100000, '1') + " 1 1 1\n", 0, {}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::remove((std::string(datadir_get(0)) + "series/cup.series_standings").c_str());
        if (!c.text.empty()) write_standings(c.text);
        message_ring.lines[(message_ring.next + message_ring_lines - 1) % message_ring_lines][0] = 0;
        series_load_all();
        ASSERT_EQ(series_count, 1);
        const SeriesDef &s = series_list[0];
        EXPECT_EQ(s.motos_completed, c.motos);
        if (!c.first.empty()) {
            EXPECT_EQ(positions(s.events[0], 4), c.first);
        }
        for (int m = 0; m < s.motos_completed; m++) {
            for (int i = 0; i < 4; i++) {
                EXPECT_GE(s.events[m].finish_positions[i], 0);
                EXPECT_LE(s.events[m].finish_positions[i], 3);
                EXPECT_GE(s.events[m].round_positions[i], 0);
                EXPECT_LE(s.events[m].round_positions[i], 3);
            }
        }
        EXPECT_EQ(last_message().find("Standings \"@series/cup.series_standings\" damaged") == 0, c.message)
            << last_message();
    }
}

// The standings are written to a new file beside the old one and renamed
// over it: when the new file cannot be made, the standings that were stay,
// and the player is told.
TEST_F(SeriesTest, AStandingsFileThatCannotBeWrittenKeepsTheOldOne) {
    write_data("series/cup.series", series_text("\"Cup\"", {10}, {{"A", "rabbithill", 1, false},
                                                                 {"B", "rabbithill", 1, true}}));
    write_standings("2 1 \n");
    series_load_all();
    ASSERT_EQ(series_list[0].motos_completed, 1);
    // A folder where the new file would go (tests run as root, so a folder
    // without write permission would not stop it).
    std::string blocker = std::string(datadir_get(0)) + "series/cup.series_standings.tmp-" + std::to_string(getpid());
    ASSERT_EQ(mkdir(blocker.c_str(), 0755), 0);
    enter(0);
    field({{"10", false, finish_at(700), true}, {"7", true, finish_at(800), true}});
    race_update_order();
    rmdir(blocker.c_str());
    EXPECT_EQ(standings_file(), "2 1 \n");
    EXPECT_EQ(last_message(), "Can't write \"@series/cup.series_standings\"");
    // The moto still counts for this run, and the next moto writes them all.
    EXPECT_EQ(series_list[0].motos_completed, 2);
}

// Round positions: totals since the last round, ties to the better finish in
// the closing moto, then to the lower rider.
TEST(SeriesRounds, TiesGoToTheBetterFinishThenTheLowerRider) {
    SeriesEvent events[3] = {};
    SeriesDef s = {};
    s.events = events;
    s.event_count = 3;
    s.robot_count = 2;
    int moto_points[] = {3, 2, 1};
    for (SeriesEvent &e : events)
        for (int p = 0; p < 3; p++) e.moto_points[p] = moto_points[p];
    events[1].round_points[0] = events[2].round_points[0] = 1;
    // Moto 0 and 1 make round 1: rider 0 has 3 + 1, rider 1 has 1 + 3, rider 2
    // has 2 + 2: all on 4, ranked by moto 1's finish.
    int finishes[3][3] = {{0, 2, 1}, {2, 0, 1}, {1, 1, 1}};
    for (int m = 0; m < 3; m++)
        for (int i = 0; i < 3; i++) events[m].finish_positions[i] = finishes[m][i];
    s.motos_completed = 3;
    series_compute_rounds(&s);
    EXPECT_EQ(rounds(events[1], 3), (std::vector<int>{2, 0, 1}));
    // Round 2 is moto 2 alone, where all three share a place: rider order.
    EXPECT_EQ(rounds(events[2], 3), (std::vector<int>{0, 1, 2}));
}

}  // namespace
