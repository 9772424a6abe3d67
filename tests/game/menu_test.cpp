/*
 * Drives the menus by key codes alone, without drawing a frame, and checks the global state they
 * leave behind. A key goes through menu_handle_key, which works on menu_screen and menu_focus and
 * may change a setting, open another screen or start a race. Races end in record_race, put in
 * place of the real reset, so a test reads the arguments from race_calls. The state is global, so
 * SetUp puts it back to a known start, and TearDown drops the pointers to the tests' own arrays.
 * Tests that need a later frame clear menu_screen_changed themselves.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core.h"
#include "engine/shared_state.h"
#include "game/bindings.h"
#include "game/cmdline.h"
#include "game/main_loop.h"
#include "game/menu.h"
#include "game/program.h"
#include "game/race_reset.h"
#include "game/race_state.h"
#include "game/series.h"
#include "game/settings.h"
#include "net/client.h"
#include "sim/physics.h"

// Codes of the named keys in these tests; the typed characters keep their own.
enum : InputCode {
    // The order matters: SetUp gives menu_keys[i] the code k_up + i, so these names must follow
    // the order of the menu_keys entries. They start at 0x1101, above the typed characters, so
    // that 'y' or '*' can't be taken for a named key.
    k_up = 0x1101, k_down, k_left, k_right, k_enter, k_keypad_enter, k_esc, k_pause, k_click, k_right_click,
    k_page_up, k_page_down
};

// The arguments of one race start. The grid and the path are copies, because both can change once
// the start has returned: the menu turns the grid for the next race and sets playback_request_path
// back to null.
struct RaceCall {
    std::vector<LineupCode> lineup;  // empty for a time trial
    int playback, record, time_limit, laps, skill;
    std::string playback_path;
};
static std::vector<RaceCall> race_calls;
// Has the signature of race_reset so that it can stand in menu_race_reset. A null codes pointer
// means no grid and leaves lineup empty; otherwise it must point to rider_slot_count entries. A
// null path is kept as an empty string, since std::string can't be built from null.
static void record_race(const LineupCode *codes, int playback, int record, int32_t time_limit, int laps, int skill) {
    RaceCall call{{}, playback, record, time_limit, laps, skill, playback_request_path ? playback_request_path : ""};
    if (codes) call.lineup.assign(codes, codes + rider_slot_count);
    race_calls.push_back(call);
}

// With 20 rows to a chooser page, 25 tracks give a full first page and a second one with 5 filled
// rows and 15 empty ones.
static const char *track_names[25] = {"T0",  "T1",  "T2",  "T3",  "T4",  "T5",  "T6",  "T7",  "T8",
                                      "T9",  "T10", "T11", "T12", "T13", "T14", "T15", "T16", "T17",
                                      "T18", "T19", "T20", "T21", "T22", "T23", "T24"};

// Gives each test the main menu with row 0 focused, default settings and bindings, and no race
// recorded.
class Menus : public testing::Test {
protected:
    void SetUp() override {
        // The keys are bound before any test presses one, as the menu recognises a named key by
        // its code in menu_keys.
        for (int i = 0; i < menu_key_count; i++) menu_keys[i] = k_up + InputCode(i);
        settings_reset();
        bindings_reset();
        race_calls.clear();
        menu_race_reset = record_race;
        menu_screen = menu_main;
        menu_focus = 0;
        // While this is set the menu ignores keys, so a value left from an earlier test would
        // swallow the first presses.
        menu_screen_changed = 0;
        quit_requested = 0;
        rotate_lineup = 0;
        net_socket = -1;
        net_connect_address = nullptr;
        race_state_clear_slots();
        followed_slot = 0;
        track_choice.options = track_names;
        track_choice.option_count = 25;
        track_choice.index = 0;
        // Off the frame, so that no row lies under the pointer unless a test moves it there.
        pointer_x = pointer_y = -100;
        memset(&message_ring, 0, sizeof message_ring);
    }
    // The series and demo lists may point to arrays on a test's stack, which are gone by now, so
    // they are cleared along with their counts. The real race_reset goes back in place of the
    // recorder.
    void TearDown() override {
        menu_race_reset = race_reset;
        memset(menu_keys, 0, sizeof menu_keys);
        series_list = nullptr;
        series_count = 0;
        demo_list_count = 0;
        demo_list_paths = demo_list_names = nullptr;
    }
    // The codes arrive one after another within the same frame: nothing here clears
    // menu_screen_changed, so a key that sets it blocks the ones after it.
    static void press(std::initializer_list<InputCode> codes) {
        for (InputCode c : codes) menu_handle_key(c);
    }
    static void press_n(InputCode code, int n) {
        for (int i = 0; i < n; i++) menu_handle_key(code);
    }
    // The newest line is the one before next. When next is 0 that gives -1, which menu_wrap takes
    // round to the ring's last line.
    static std::string last_message() {
        return message_ring.lines[menu_wrap(message_ring.next - 1, message_ring_lines)];
    }
};

// Focus moves stop at both ends of a screen, and row 0 of every screen leads
// back to its parent.
TEST_F(Menus, FocusStopsAtTheEndsAndRowZeroBacksOut) {
    struct Case {
        MenuScreen screen;
        int last_row;
        MenuScreen parent;
    };
    // The last row of the new race screen is 46 because its 40 gates start at row 7: 7 + 39 = 46.
    const Case cases[] = {
        {menu_new_race, 46, menu_main},      {menu_time_trial, 4, menu_main},
        {menu_bike_setup, 23, menu_main},    {menu_suspension, 16, menu_bike_setup},
        {menu_stability, 12, menu_bike_setup}, {menu_controls, 20, menu_main},
        {menu_graphics_sound, 18, menu_main}, {menu_multiplayer, 3, menu_main},
        {menu_series_event, 3, menu_series_list}, {menu_main, 8, menu_main},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.screen);
        menu_screen = c.screen;
        menu_focus = 0;
        press({k_up});
        EXPECT_EQ(menu_focus, 0);
        // Five presses more than there are rows, so a focus that wrapped or ran past the end would
        // not stand on last_row.
        press_n(k_down, c.last_row + 5);
        EXPECT_EQ(menu_focus, c.last_row);
        press_n(k_up, c.last_row + 5);
        EXPECT_EQ(menu_focus, 0);
        if (c.screen == menu_main) continue;  // its row 0 is New Race
        press({k_enter});
        EXPECT_EQ(menu_screen, c.parent);
        EXPECT_EQ(menu_focus, 0);
    }
}

// Row 8, Quit, is left out, as its choice also holds off later keys and has its own tests. Space
// opens a row just as Enter does elsewhere. The loop doesn't clear menu_screen_changed, so it also
// depends on these plain screen changes not setting it.
TEST_F(Menus, MainMenuRowsOpenTheirScreens) {
    const MenuScreen targets[8] = {menu_new_race,    menu_playback_race, menu_series_list,    menu_time_trial,
                                   menu_multiplayer, menu_bike_setup,    menu_graphics_sound, menu_controls};
    for (int row = 0; row < 8; row++) {
        menu_screen = menu_main;
        menu_focus = 0;
        press_n(k_down, row);
        press({' '});
        EXPECT_EQ(menu_screen, targets[row]) << row;
    }
}

TEST_F(Menus, QuitNeedsAKeyAfterTheFrameOfTheChoice) {
    press_n(k_down, 8);
    press({k_enter});
    EXPECT_EQ(menu_screen, menu_quit_confirm);
    EXPECT_EQ(menu_screen_changed, 1);
    press({k_enter, 'y'});  // the same frame: ignored
    EXPECT_EQ(quit_requested, 0);
    menu_screen_changed = 0;  // the next frame
    press({input_code_close});
    EXPECT_EQ(quit_requested, 1);
}

TEST_F(Menus, ChoicesWrapAndSlidersStayInTheirRanges) {
    menu_screen = menu_new_race;
    menu_focus = 4;  // Robot Skill: three options
    // The reset leaves the skill at option 0, so one step left wraps to the last of the three, 2.
    press({k_left});
    EXPECT_EQ(settings.skill.index, 2);
    press({k_right});
    EXPECT_EQ(settings.skill.index, 0);
    press({k_right, k_right, k_right});
    EXPECT_EQ(settings.skill.index, 0);

    menu_focus = 6;  // Laps 0..50
    // 80 steps are more than the 50 the range holds, in both directions, so the value has to stop
    // at the ends instead of wrapping.
    press_n(k_right, 80);
    EXPECT_EQ(settings.laps.value, 50);
    press_n(k_left, 80);
    EXPECT_EQ(settings.laps.value, 0);

    menu_focus = 7 + 39;  // Gate 40 wraps past its last option
    int before = gate_slot_choices[39].index;
    // Five steps come back to the same option only when the number of options divides five, so
    // adding a gate option means changing this count.
    press_n(k_right, 5);
    EXPECT_EQ(gate_slot_choices[39].index, before);
}

// The race gets the grid as it was set, and only then is the grid turned for the next race. The
// human moves to (gate + rotate) modulo 40: 19 + 3 = 22, 38 + 3 = 41 gives 1, and 0 - 1 gives 39.
// Both the menu's choices and the lineup array must show the new place.
TEST_F(Menus, StartHandsTheGridToTheRaceAndTurnsIt) {
    struct Case {
        int rotate;
        int human_gate;
        int next_gate;
    };
    const Case cases[] = {{3, 19, 22}, {3, 38, 1}, {0, 5, 5}, {-1, 0, 39}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rotate);
        race_calls.clear();
        for (UiChoice &g : gate_slot_choices) g.index = lineup_empty;
        gate_slot_choices[c.human_gate].index = lineup_human;
        // A robot seven gates on, with wrap (38 + 7 = 45 gives gate 5), shows that the whole grid
        // is handed over and not just the human's gate.
        gate_slot_choices[(c.human_gate + 7) % 40].index = lineup_robot;
        rotate_lineup = c.rotate;
        settings.minutes.value = 2;
        settings.laps.value = 4;
        settings.record.index = 1;
        settings.skill.index = 2;
        menu_screen = menu_new_race;
        menu_focus = 0;
        press({k_down, k_enter});
        EXPECT_EQ(menu_screen, menu_none);
        ASSERT_EQ(race_calls.size(), 1u);
        const RaceCall &call = race_calls[0];
        ASSERT_EQ(call.lineup.size(), 40u);
        EXPECT_EQ(call.lineup[c.human_gate], lineup_human);
        EXPECT_EQ(call.lineup[(c.human_gate + 7) % 40], lineup_robot);
        EXPECT_EQ(call.playback, 0);
        EXPECT_EQ(call.record, 1);
        // The limit counts 128 units to the second: 2 minutes are 2 * 60 * 128 = 15360.
        EXPECT_EQ(call.time_limit, int(2 * 60 * 128));
        EXPECT_EQ(call.laps, 4);
        EXPECT_EQ(call.skill, 2);
        EXPECT_EQ(gate_slot_choices[c.next_gate].index, lineup_human);
        EXPECT_EQ(lineup[c.next_gate], lineup_human);
    }
}

// A time trial passes a null grid, which the recorder keeps as an empty vector. A limit of 0 with
// 1000 laps is expected whatever the race settings say.
TEST_F(Menus, TimeTrialStartsWithoutALineup) {
    menu_screen = menu_time_trial;
    press({k_down, k_enter});
    ASSERT_EQ(race_calls.size(), 1u);
    EXPECT_TRUE(race_calls[0].lineup.empty());
    EXPECT_EQ(race_calls[0].laps, 1000);
    EXPECT_EQ(race_calls[0].time_limit, 0);
    EXPECT_EQ(menu_screen, menu_none);
}

// Row 0 cancels, the entries take rows 2 to 21 and row 22 is Next Page. An entry's option is page
// * 20 + row - 2, so row 5 on page 1 gives 20 + 3 = 23. Focus moves jump over entries without a
// label.
TEST_F(Menus, TrackChooserPagesSkipEmptyRowsAndReturnTheChoice) {
    menu_screen = menu_new_race;
    menu_focus = 2;
    press({k_right});  // other keys step the choice
    EXPECT_EQ(track_choice.index, 1);
    press({k_enter});
    ASSERT_EQ(menu_screen, menu_list_chooser);
    EXPECT_STREQ(list_chooser_title, "Choose Track");
    EXPECT_STREQ(list_chooser_entries[0].label, "T0");  // page 0 whatever the current option
    EXPECT_EQ(menu_focus, 0);
    // Next Page, then the second page holds 5 of 20 rows.
    press_n(k_down, 22);
    EXPECT_EQ(menu_focus, 22);
    press({k_enter});
    EXPECT_EQ(list_chooser_page, 1);
    EXPECT_STREQ(list_chooser_entries[4].label, "T24");
    EXPECT_EQ(list_chooser_entries[5].label, nullptr);
    press({k_enter});  // Next Page on the last page stays there
    EXPECT_EQ(list_chooser_page, 1);
    press({k_up});  // over the empty rows to the last filled one
    EXPECT_EQ(menu_focus, 6);
    press({k_down});
    EXPECT_EQ(menu_focus, 22);
    press({k_up, k_up});
    EXPECT_EQ(menu_focus, 5);
    press({k_enter});
    EXPECT_EQ(track_choice.index, 23);
    EXPECT_EQ(menu_screen, menu_new_race);
    EXPECT_EQ(menu_focus, 0);
}

TEST_F(Menus, ChooserClicksOnEmptyRowsDoNothing) {
    menu_screen = menu_time_trial;
    list_chooser_open(&track_choice, "Choose Track");
    press_n(k_down, 22);
    press({k_enter});  // the half-empty page
    // A row that is not shown keeps a cleared rectangle and takes no click.
    menu_focus = 10;
    // A cleared rectangle has -1 on all four sides, so this pointer lies exactly on it, and a test
    // of the bounds alone could take the click as a hit. Row 10 is entry 8, option 28 of 25, and
    // has no label.
    pointer_x = pointer_y = -1;
    press({k_click});
    EXPECT_EQ(menu_screen, menu_list_chooser);
    EXPECT_EQ(track_choice.index, 0);
}

// The menu builds a fresh grid for playback: the robots set at the other gates must not reach the
// race. In race-against mode the player takes the human's gate, or gate 0 when there is none; in
// playback-only mode the grid stays empty and recording is off.
TEST_F(Menus, PlaybackRaceAgainstPutsThePlayerOnTheHumanGate) {
    const char *paths[2] = {"demos/default.ksdemo", "demos/fast.ksdemo"};
    const char *names[2] = {"default", "fast"};
    demo_list_paths = paths;
    demo_list_names = names;
    demo_list_count = 2;
    menu_playback_first_page();
    struct Case {
        int mode;         // 0 playback only, 1 race against
        int human_gate;   // -1 for none
        int row;          // demo row
        int player_gate;  // -1 for no player
        int record;
        const char *path;
    };
    const Case cases[] = {
        {1, -1, 1, 0, 1, "@demos/fast.ksdemo"},
        {1, 12, 1, 12, 1, "@demos/fast.ksdemo"},
        {1, 12, 0, 12, 0, "@demos/default.ksdemo"},  // would record over the demo it plays
        {0, 12, 1, -1, 0, "@demos/fast.ksdemo"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        race_calls.clear();
        for (UiChoice &g : gate_slot_choices) g.index = lineup_robot;
        if (c.human_gate >= 0) gate_slot_choices[c.human_gate].index = lineup_human;
        settings.playback_mode.index = c.mode;
        settings.record.index = 1;
        menu_screen = menu_playback_race;
        // The demos start at row 3, after the screen's fixed rows.
        menu_focus = 3 + c.row;
        press({k_enter});
        ASSERT_EQ(race_calls.size(), 1u);
        const RaceCall &call = race_calls[0];
        EXPECT_EQ(call.playback, 1);
        EXPECT_EQ(call.laps, 10);
        EXPECT_EQ(call.record, c.record);
        EXPECT_EQ(call.playback_path, c.path);
        for (int g = 0; g < 40; g++) EXPECT_EQ(call.lineup[g], g == c.player_gate ? lineup_human : 0) << g;
        // The request path lives only for the start itself, which is why the recorder has to copy
        // it during the call.
        EXPECT_EQ(playback_request_path, nullptr);
    }
    // The message comes from the third case. The fourth plays without a player and must add no
    // message, or this one would no longer be the last.
    EXPECT_EQ(last_message(), "Can't record and play from same file - recording disabled");
}

// A series of N robots and its events, with the fixture's finishing order.
struct SeriesFixture {
    SeriesEvent events[3] = {};
    SeriesDef def = {};
    // def.events points into this same object, so a fixture must not be copied and must outlive
    // the use of series_list. The events get tracks 7, 8 and 9, which tells from track_choice
    // which one was started.
    explicit SeriesFixture(int robots) {
        def.title = "Cup";
        def.event_count = 3;
        def.events = events;
        def.robot_count = robots;
        def.robot_skill = 1;
        for (int i = 0; i < robots; i++) def.race_numbers[i] = 10 + i;
        for (int e = 0; e < 3; e++) {
            events[e].name = "Moto";
            events[e].track_index = 7 + e;
            events[e].minutes = 5;
            events[e].laps = 3;
        }
    }
};

TEST_F(Menus, SeriesEventsGridTheRidersByTheirLastFinish) {
    SeriesFixture s(3);
    series_list = &s.def;
    series_count = 1;
    series_selected = 0;
    series_racing_index = -1;

    // First event: series order, then the player.
    ASSERT_EQ(series_start_event(), 1);
    ASSERT_EQ(race_calls.size(), 1u);
    std::vector<LineupCode> first(40, 0);
    // A robot's code is 1000 plus its race number, so the numbers 10, 11 and 12 become 1010, 1011
    // and 1012.
    first[0] = 1010, first[1] = 1011, first[2] = 1012, first[3] = lineup_human;
    EXPECT_EQ(race_calls[0].lineup, first);
    EXPECT_EQ(track_choice.index, 7);
    EXPECT_EQ(race_calls[0].time_limit, 5 * 60 * 128);
    EXPECT_EQ(race_calls[0].skill, 1);

    // Second event: positions from the last moto handed out from the worst
    // place up through the small gate table.
    s.def.motos_completed = 1;
    // finish_positions is indexed by rider in series order, with the player after the last robot,
    // and 0 is the winner. From the worst up the order is robot 2, robot 0, the player and robot
    // 1, and they take gates 6, 8, 10 and 12.
    s.events[0].finish_positions[0] = 2;
    s.events[0].finish_positions[1] = 0;
    s.events[0].finish_positions[2] = 3;
    s.events[0].finish_positions[3] = 1;  // the player
    ASSERT_EQ(series_start_event(), 1);
    std::vector<LineupCode> second(40, 0);
    second[6] = 1012, second[8] = 1010, second[10] = lineup_human, second[12] = 1011;
    EXPECT_EQ(race_calls[1].lineup, second);

    // No event left: nothing starts.
    s.def.motos_completed = 3;
    EXPECT_EQ(series_start_event(), 0);
    EXPECT_EQ(race_calls.size(), 2u);
}

// The 15 robots and the player finish in series order, so places and rider indices agree. Place
// 15, the player, gets gate 10, and place 14 gets gate 9 with code 1000 + 10 + 14 = 1024. Gates 4
// and 5 go to places 4 and 6, so the table doesn't simply count through the gates.
TEST_F(Menus, SeriesOfFifteenRobotsUsesTheLargeGateTable) {
    SeriesFixture s(15);
    series_list = &s.def;
    series_count = 1;
    series_selected = 0;
    s.def.motos_completed = 1;
    for (int i = 0; i <= 15; i++) s.events[0].finish_positions[i] = i;  // the player last
    ASSERT_EQ(series_start_event(), 1);
    EXPECT_EQ(race_calls[0].lineup[10], lineup_human);  // the worst takes the first entry
    EXPECT_EQ(race_calls[0].lineup[9], 1000 + 10 + 14);
    EXPECT_EQ(race_calls[0].lineup[4], 1000 + 10 + 4);
    EXPECT_EQ(race_calls[0].lineup[5], 1000 + 10 + 6);
}

TEST_F(Menus, SeriesScreensEnterPracticeAndReset) {
    SeriesFixture s(2);
    series_list = &s.def;
    series_count = 1;
    // The page's rows are filled from series_list, so the list and its count have to be set first.
    menu_series_first_page();
    menu_screen = menu_series_list;
    // Neither page button exists on a single page: down from Back is the series.
    press({k_down});
    EXPECT_EQ(menu_focus, 2);
    press({k_up});
    EXPECT_EQ(menu_focus, 0);
    press({k_down, k_down});  // no more series: Next Page is skipped too
    EXPECT_EQ(menu_focus, 2);
    press({k_enter});
    ASSERT_EQ(menu_screen, menu_series_event);
    EXPECT_EQ(series_selected, 0);

    series_racing_index = -1;
    press({k_down, k_enter});  // Enter Next Event
    EXPECT_EQ(race_calls.size(), 1u);
    EXPECT_EQ(series_racing_index, 0);
    EXPECT_EQ(series_racing_event, 0);
    // Starting the race closed the menu, so the screen and its row are set again by hand.
    menu_screen = menu_series_event;
    menu_focus = 1;
    press({k_enter});  // the series is being raced: nothing
    EXPECT_EQ(race_calls.size(), 1u);
    EXPECT_EQ(menu_screen, menu_series_event);
    press({k_down, k_enter});  // Practice starts it anyway
    EXPECT_EQ(race_calls.size(), 2u);
    menu_screen = menu_series_event;
    menu_focus = 3;
    s.def.motos_completed = 2;
    press({k_enter});
    EXPECT_EQ(s.def.motos_completed, 0);

    // A series with every event raced starts nothing: the screen stays and
    // says how to race it again, for Enter and for Practice alike.
    s.def.motos_completed = s.def.event_count;
    // Marks no series as being raced. Otherwise row 1 would do nothing for that reason, and the
    // test would not reach the check for a completed series.
    series_racing_index = -1;
    for (int row : {1, 2}) {
        // Emptied for each row, so that the message found for Practice can't be the one left by
        // Enter.
        for (auto &line : message_ring.lines) line[0] = 0;
        menu_screen = menu_series_event;
        menu_focus = row;
        press({k_enter});
        EXPECT_EQ(race_calls.size(), 2u) << row;
        EXPECT_EQ(menu_screen, menu_series_event) << row;
        EXPECT_EQ(series_racing_index, -1) << row;
        bool said = false;
        for (const char *line : message_ring.lines)
            said = said || std::strstr(line, "\"Cup\" is complete: Reset Points to race it again");
        EXPECT_TRUE(said) << row;
    }
}

// 25 series make two pages of 20 and 5. Going down from Back, the first press skips Prev Page to
// row 2 and 20 more reach Next Page at row 22, hence 21. Unlike the track chooser, this list takes
// Next Page out of the focus order on its last page.
TEST_F(Menus, SeriesListSkipsPrevOnTheFirstPage) {
    static SeriesDef many[25] = {};
    for (SeriesDef &d : many) d.title = "S";
    series_list = many;
    series_count = 25;
    menu_series_first_page();
    menu_screen = menu_series_list;
    menu_focus = 2;
    press({k_up});
    EXPECT_EQ(menu_focus, 0);
    press_n(k_down, 21);
    EXPECT_EQ(menu_focus, 22);  // Next Page is shown on the first of two pages
    press({k_enter});
    EXPECT_EQ(series_list_page, 1);
    press({k_up});  // over the 15 empty rows
    EXPECT_EQ(menu_focus, 6);
    press({k_down});  // Next Page is skipped on the last page: back up
    EXPECT_EQ(menu_focus, 6);
}

// Moving the Stability slider overwrites the single aids with values derived from the level, while
// other keys must leave a hand-set aid alone. Changing the bike puts its skin back to the first
// one and marks the rider info as changed for the network.
TEST_F(Menus, BikeSetupRederivesAidsAndSkins) {
    menu_screen = menu_bike_setup;
    menu_focus = 10;  // Stability
    settings.stability.value = 100;
    settings.roll_damping.value = 77.5;  // a value no preset gives
    press({'x'});                        // not a slider key: the aids stay
    EXPECT_EQ(settings.roll_damping.value, 77.5);
    // One step is 1, so 30 steps take 100 down to 70.
    press_n(k_left, 30);
    EXPECT_EQ(settings.stability.value, 70);
    double derived = settings.roll_damping.value;
    EXPECT_NE(derived, 77.5);
    // Applying level 70 directly must change nothing, which shows that the slider derived the aid
    // from its final value and not from the one before the step.
    setup_apply_assist_level(70);
    EXPECT_EQ(settings.roll_damping.value, derived);
    press_n(k_left, 100);
    EXPECT_EQ(settings.stability.value, 0);

    press({'*'});
    EXPECT_EQ(menu_screen, menu_stability);

    menu_screen = menu_bike_setup;
    menu_focus = 3;
    // Starts from the last skin, so that the 0 expected after the change of bike can't be a
    // leftover.
    settings.bike_texture.index = settings.bike_texture.option_count - 1;
    net_rider_info_dirty = 0;
    press({k_right});
    EXPECT_EQ(settings.bike.index, 1);
    EXPECT_EQ(settings.bike_texture.index, 0);
    EXPECT_EQ(net_rider_info_dirty, 1);

    menu_focus = 7;  // Helmet opens its chooser
    press({' '});
    EXPECT_EQ(menu_screen, menu_list_chooser);
    EXPECT_STREQ(list_chooser_title, "Choose Helmet");
    press({k_enter});  // Cancel
    EXPECT_EQ(menu_screen, menu_bike_setup);
}

// The slider moves in steps of 10, from 250 to 260, and the running roost_frequency must follow at
// once, not only the stored setting.
TEST_F(Menus, RoostDensityResetsTheRoostFrequency) {
    menu_screen = menu_graphics_sound;
    menu_focus = 11;
    settings.roost_density.value = 250;
    press({k_right});
    EXPECT_EQ(roost_frequency, 260);
}

// Row 0 leads back, so row n belongs to binding n - 1. Esc given to controls_capture_event ends
// the capture.
TEST_F(Menus, CustomizeControlsCapturesOnEnterOrClickNotSpace) {
    menu_screen = menu_controls;
    menu_focus = 3;
    press({' '});
    EXPECT_EQ(capture_binding, nullptr);
    press({k_enter});
    EXPECT_EQ(capture_binding, &control_bindings[2]);
    controls_capture_event(k_esc);
    EXPECT_EQ(capture_binding, nullptr);

    // Nothing is drawn in these tests, so the rectangle a click is checked against has to be set
    // by hand. The point 50, 20 lies inside it, and the focus must be on the same row.
    control_bindings[4].rect = {10, 10, 100, 30};
    menu_focus = 5;
    pointer_x = 50, pointer_y = 20;
    press({k_click});
    EXPECT_EQ(capture_binding, &control_bindings[4]);
    // capture_binding is global and would otherwise keep pointing at this row after the test.
    controls_capture_event(k_esc);
}

// Connecting puts the address at the front of the history and moves the older ones down, so the
// entry at 15 drops out. The cursor is the history entry in use, with -1 for none; Page Up goes to
// older entries and Page Down to newer ones.
TEST_F(Menus, ConnectRemembersTheServerAndPagesThroughTheHistory) {
    for (auto &line : server_name_history) line[0] = 0;
    snprintf(server_name_history[0], server_history_chars, "old.example");
    // A name in the last place shows that the shift discards it: afterwards entry 15 holds the
    // empty text that was at 14.
    snprintf(server_name_history[15], server_history_chars, "lost.example");
    ui_text_set_from_string(&settings.server_name, "new.example:2000");
    server_name_history_cursor = -1;
    menu_screen = menu_multiplayer;
    menu_focus = 1;
    press({k_enter});
    EXPECT_EQ(menu_screen, menu_none);
    ASSERT_NE(net_connect_address, nullptr);
    EXPECT_STREQ(net_connect_address, "new.example:2000");
    EXPECT_STREQ(server_name_history[0], "new.example:2000");
    EXPECT_STREQ(server_name_history[1], "old.example");
    EXPECT_STREQ(server_name_history[15], "");

    menu_screen = menu_multiplayer;
    menu_focus = 3;
    press({k_page_up});  // entry 0 equals the text: skipped
    EXPECT_EQ(server_name_history_cursor, 1);
    EXPECT_STREQ(settings.server_name.text, "old.example");
    press({k_page_up});  // entry 2 is empty: stays
    EXPECT_EQ(server_name_history_cursor, 1);
    press({k_page_down});
    EXPECT_EQ(server_name_history_cursor, 0);
    EXPECT_STREQ(settings.server_name.text, "new.example:2000");
    // A step past the newest entry leaves the history, back to -1.
    press({k_page_down});
    EXPECT_EQ(server_name_history_cursor, -1);
}

// Either key would show if it got through: Enter on row 0 would go back to the main menu, and Down
// would move the focus to row 1.
TEST_F(Menus, NoKeyReachesAScreenInTheFrameItChanged) {
    menu_screen = menu_new_race;
    menu_screen_changed = 1;
    press({k_enter, k_down});
    EXPECT_EQ(menu_screen, menu_new_race);
    EXPECT_EQ(menu_focus, 0);
}

// Through the main loop's event handling: the screen change made by Quit holds
// off the rest of the tick's keys, and in a later tick the window's close
// button confirms like any key; esc backs out of the confirmation instead.
TEST_F(Menus, QuitConfirmationThroughTheLoopsEvents) {
    struct Case {
        InputCode later;
        int quits;
        MenuScreen after;
    };
    // Confirming only raises quit_requested and leaves the confirmation on screen, while esc
    // closes the menu without a request.
    const Case cases[] = {{input_code_close, 1, menu_quit_confirm}, {'y', 1, menu_quit_confirm}, {k_esc, 0, menu_none}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.later);
        quit_requested = 0;
        menu_screen = menu_main;
        menu_focus = 8;
        menu_screen_changed = 0;
        MenuScreen previous = menu_screen;
        main_loop_handle_event(k_enter, 1, &previous);
        // Enter has just opened the confirmation in this same tick, so neither this key nor the
        // close button may confirm it yet.
        main_loop_handle_event('y', 1, &previous);
        main_loop_handle_event(input_code_close, 1, &previous);
        EXPECT_EQ(menu_screen, menu_quit_confirm);
        EXPECT_EQ(quit_requested, 0);
        menu_screen_changed = 0;  // the next frame
        previous = menu_screen;
        // The second argument is 1 for a press and 0 for a release. The release comes first, so
        // that a request it raised would be seen before the press raises one.
        main_loop_handle_event(c.later, 0, &previous);  // a release never reaches the menu
        EXPECT_EQ(quit_requested, 0);
        main_loop_handle_event(c.later, 1, &previous);
        EXPECT_EQ(quit_requested, c.quits);
        EXPECT_EQ(menu_screen, c.after);
    }
}
