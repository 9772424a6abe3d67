#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "editor/map_view.h"
#include "engine/core.h"
#include "game/main_loop.h"
#include "engine/widgets.h"
#include "game/settings.h"
#include "world/view.h"
#include "sim/rider.h"
#include "support/gl_fixture.h"
#include "game/race_state.h"
#include "net/client.h"
#include "sim/physics.h"
#include "world/roost.h"
#include "world/timing_gates.h"
#include "world/track.h"
#include "world/track_objects.h"

// A clock that only moves when the loop sleeps or the test says so. A sleep
// always takes a microsecond longer than asked, as real sleeps do.
static double fake_time = 0;
static std::vector<double> fake_sleeps;
static double fake_now() { return fake_time; }
static void fake_sleep(int seconds, int microseconds) {
    double duration = seconds + microseconds * 1e-6;
    fake_sleeps.push_back(duration);
    fake_time += duration + 1e-6;
}
static const FrameClock fake_clock = {fake_now, fake_sleep};

// Stands for a rider in views and event tests; never dereferenced there.
static char fake_rider_storage[8];
static Rider *const fake_rider = reinterpret_cast<Rider *>(fake_rider_storage);

class MainLoop : public testing::Test {
protected:
    void SetUp() override {
        main_loop_set_clock(&fake_clock);
        fake_time = 1000.0;
        fake_sleeps.clear();
        startup_options_reset(&loop_options);
        net_connect_address = nullptr;
        net_socket = -1;
        editor_mode = 0;
        race_state_clear_slots();
        followed_slot = 0;
        track_dir[0] = 0;
        menu_screen = menu_none;
        menu_focus = 0;
        menu_screen_changed = 0;
        quit_requested = 0;
        app_window = nullptr;
        memset(menu_keys, 0, sizeof menu_keys);
        memset(frame_histogram, 0, sizeof frame_histogram);
        memset(&message_ring, 0, sizeof message_ring);
        clock_now = 0;
        chase_yaw = 0, chase_distance = 10, chase_height = 5;
        main_loop_start(fake_time);
    }
    void TearDown() override {
        main_loop_set_clock(nullptr);
        race_state_clear_slots();
        track_dir[0] = 0;
        net_connect_address = nullptr;
        editor_mode = 0;
    }
    // One frame's pacing after the display took dt seconds.
    double pace_after(double dt) {
        fake_time += dt;
        double now;
        double step = main_loop_pace(&now);
        EXPECT_EQ(now, fake_time);
        frame_time_last = now;
        return step;
    }
    // Runs one whole frame after dt seconds of display time; returns the ticks it ran.
    int frame_after(double dt) {
        fake_time += dt;
        double before = sim_time_done;
        EXPECT_EQ(main_loop_frame(), 1);
        return int(std::lround((sim_time_done - before) / sim_tick_seconds));
    }
};

TEST_F(MainLoop, PacingTable) {
    struct Case {
        double dt;
        int warp;
        double lock_fps;
        bool online;
        double step;
        bool sleeps;
    };
    const double tick = sim_tick_seconds;
    const Case cases[] = {
        {0.001, 0, 0, false, tick, true},   // faster than the tick: waits for one tick of real time
        {0.05, 0, 0, false, 0.05, false},   // a plain frame takes its own length
        {1.0, 0, 0, false, 0.125, false},   // a stall is cut to 16 ticks
        {0.001, 1, 0, false, 100 * tick, false},  // warp offline: 100 ticks, no waiting
        {0.05, 1, 0, true, 0.05, false},    // warp online has no effect
        {0.001, 0, 60, false, 1.0 / 60, true},    // locked: the period, after a wait
        {0.2, 0, 60, false, 1.0 / 60, false},     // locked and late: still the period
        {0.001, 0, 60, true, tick, true},   // the lock is for offline only
        {0.001, 0, 1e-30, false, 1.0, true},      // a tiny lock is held at one frame a second
        {2.0, 0, 0.25, false, 1.0, false},
        {0.001, 0, 1e30, false, 1e-30, false},    // a huge one never waits
    };
    for (const Case &c : cases) {
        loop_options.warp = c.warp;
        loop_options.lock_fps = c.lock_fps;
        static char server[] = "127.0.0.1";
        net_connect_address = c.online ? server : nullptr;
        fake_sleeps.clear();
        double step = pace_after(c.dt);
        EXPECT_NEAR(step, c.step, 2e-6) << "dt " << c.dt << " warp " << c.warp << " lock " << c.lock_fps;
        EXPECT_EQ(!fake_sleeps.empty(), c.sleeps) << "dt " << c.dt;
    }
}

TEST_F(MainLoop, HistogramCountsFramesByTicks) {
    const double tick = sim_tick_seconds;
    const struct { double dt; int bucket; } cases[] = {
        {0.5 * tick, 0}, {tick, 1}, {1.9 * tick, 1}, {2 * tick, 2}, {5 * tick, 3}, {63 * tick, 6}, {64 * tick, 7},
        {1000 * tick, 7},
    };
    for (const auto &c : cases) {
        memset(frame_histogram, 0, sizeof frame_histogram);
        pace_after(c.dt);
        EXPECT_EQ(frame_histogram[c.bucket], 1u) << c.dt / tick << " ticks";
    }
}

TEST_F(MainLoop, FramesRunTheTicksTheyOwe) {
    strcpy(track_dir, "testtrack");  // a track, so ticks run the race
    // A steady 60 Hz display: two or three ticks a frame, 128 a second overall.
    int total = 0;
    for (int frame = 0; frame < 120; frame++) {
        int ticks = frame_after(1.0 / 60);
        EXPECT_GE(ticks, 2);
        EXPECT_LE(ticks, 3);
        total += ticks;
    }
    EXPECT_NEAR(total, 256, 1);
    // A display faster than the tick still gets a tick of time each frame, and
    // waits for it instead of spinning.
    total = 0;
    for (int frame = 0; frame < 10; frame++) {
        fake_sleeps.clear();
        int ticks = frame_after(0.001);
        EXPECT_GE(ticks, 1);
        EXPECT_LE(ticks, 2);
        EXPECT_FALSE(fake_sleeps.empty());
        total += ticks;
    }
    EXPECT_NEAR(total, 10, 1);
    // A two-second stall is cut to 0.125 s: the simulation falls behind.
    EXPECT_EQ(frame_after(2.0), 16);
    EXPECT_NEAR(clock_now, sim_time_target, 1e-9);
}

TEST_F(MainLoop, AChangedFieldOfViewShowsInTheNextFrame) {
    double saved = settings.fov.value;
    settings.fov.value = 47;
    frame_after(sim_tick_seconds);
    EXPECT_EQ(view_settings.fov, 47.0f);
    settings.fov.value = saved;
    frame_after(sim_tick_seconds);
}

TEST_F(MainLoop, QuitEndsTheLoopAtTheNextFrame) {
    quit_requested = 1;
    EXPECT_EQ(main_loop_frame(), 0);
    quit_requested = 0;
}

TEST_F(MainLoop, MessageLinesExpireOneAtATimeOnlyWithATrack) {
    clock_now = 0;
    for (int i = 0; i < 3; i++) console_message("hello");
    while (clock_now < 2.5) frame_after(0.1);  // past the 2 s show time: no track, nothing hides
    EXPECT_EQ(message_ring.visible, 3);
    strcpy(track_dir, "testtrack");
    frame_after(0.05);
    EXPECT_EQ(message_ring.visible, 2);
    EXPECT_NEAR(message_ring.show_until, clock_now + 5.0, 1e-9);
    frame_after(0.05);
    EXPECT_EQ(message_ring.visible, 2);
}

TEST_F(MainLoop, ViewSelectionTable) {
    struct Case {
        bool track;
        bool rider;
        int kind;
        int before;
        int after;
    };
    const Case cases[] = {
        {false, true, rider_kind_local, view_bike, view_loading},
        {true, true, rider_kind_local, view_loading, view_bike},
        {true, true, rider_kind_local, view_free, view_bike},  // the local rider has no free view
        {true, true, rider_kind_local, view_chase, view_chase},
        {true, true, rider_kind_local, view_editor, view_editor},
        {true, true, rider_kind_robot, view_free, view_free},
        {true, false, rider_kind_local, view_bike, view_free},  // an empty followed slot
        {true, false, rider_kind_frames, view_loading, view_free},
    };
    for (const Case &c : cases) {
        strcpy(track_dir, c.track ? "testtrack" : "");
        rider_slots[0] = c.rider ? fake_rider : nullptr;
        rider_kinds[0] = c.kind;
        view_mode = c.before;
        main_loop_select_view();
        EXPECT_EQ(view_mode, c.after) << "track " << c.track << " rider " << c.rider << " from " << c.before;
    }
}

class MainLoopEvents : public MainLoop {
protected:
    const InputCode esc = input_code_key_base + 1;
    MenuScreen previous = menu_none;
    void SetUp() override {
        MainLoop::SetUp();
        menu_keys[menu_key_esc] = esc;
        menu_keys[menu_key_cursor_left] = input_code_mouse_left;
        strcpy(track_dir, "testtrack");
        previous = menu_screen;
    }
    void event(InputCode code, int pressed) { main_loop_handle_event(code, pressed, &previous); }
};

TEST_F(MainLoopEvents, EscOpensAndClosesTheMainMenuOnPressOnly) {
    menu_focus = 3;
    event(esc, 0);
    EXPECT_EQ(menu_screen, menu_none);
    event(esc, 1);
    EXPECT_EQ(menu_screen, menu_main);
    EXPECT_EQ(menu_focus, 0);
    EXPECT_EQ(menu_screen_changed, 0);
    event(esc, 0);  // the next event sees that the screen changed in this tick
    EXPECT_EQ(menu_screen_changed, 1);
    menu_screen = menu_controls;
    menu_focus = 4;
    event(esc, 1);
    EXPECT_EQ(menu_screen, menu_none);
    EXPECT_EQ(menu_focus, 0);
}

TEST_F(MainLoopEvents, TabTwiceFromTheBikeViewReturnsToItForTheLocalRider) {
    rider_slots[0] = fake_rider;
    rider_kinds[0] = rider_kind_local;
    view_mode = view_bike;
    event('\t', 1);
    EXPECT_EQ(view_mode, view_chase);
    event('\t', 0);  // a release changes nothing
    EXPECT_EQ(view_mode, view_chase);
    event('\t', 1);
    EXPECT_EQ(view_mode, view_free);
    main_loop_select_view();
    EXPECT_EQ(view_mode, view_bike);
}

TEST_F(MainLoopEvents, TabVisitsTheEditorViewOnlyWithTheEditor) {
    view_mode = view_bike;
    editor_mode = 1;
    event('\t', 1);
    EXPECT_EQ(view_mode, view_editor);
    event('\t', 1);
    EXPECT_EQ(view_mode, view_chase);
    event('\t', 1);
    EXPECT_EQ(view_mode, view_free);
    event('\t', 1);
    EXPECT_EQ(view_mode, view_bike);
}

TEST_F(MainLoopEvents, KeysGoToAnOpenMenuAndAreDroppedWithoutATrack) {
    view_mode = view_bike;
    menu_screen = menu_main;
    event('\t', 1);  // taken by the menu, not by the view
    EXPECT_EQ(view_mode, view_bike);
    menu_screen = menu_none;
    view_mode = view_loading;
    event('\t', 1);
    EXPECT_EQ(view_mode, view_loading);
}

TEST_F(MainLoopEvents, TheLeftButtonFollowsItsCode) {
    event(input_code_mouse_left, 1);
    EXPECT_EQ(left_button_down, 1);
    event(input_code_mouse_left, 0);
    EXPECT_EQ(left_button_down, 0);
}

TEST_F(MainLoopEvents, TheCloseButtonHasNoActionOfItsOwn) {
    view_mode = view_bike;
    event(input_code_close, 1);
    EXPECT_EQ(quit_requested, 0);
    EXPECT_EQ(menu_screen, menu_none);
    EXPECT_EQ(view_mode, view_bike);
}

// ---------------------------------------------------------------------------
// Controls written into the followed local rider
// ---------------------------------------------------------------------------

class MainLoopRider : public MainLoopEvents {
protected:
    Rider *rider = nullptr;
    void SetUp() override {
        MainLoopEvents::SetUp();
        settings_reset();
        bindings_reset();
        memcpy(loop_control_map, control_map_defaults, sizeof loop_control_map);
        for (int b = 0; b < binding_count; b++) control_bindings[b].key_code = input_code_key_base + 0x40 + b;
        physics_init();
        physics_world_create();
        physics_contact_group_create();
        rider = rider_create("crf250(2009)", 0, "1", nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(rider, nullptr);
        rider_slots[0] = rider;
        rider_kinds[0] = rider_kind_local;
        view_mode = view_bike;
    }
    void TearDown() override {
        rider_slots[0] = nullptr;
        if (rider) rider_destroy(rider);
        physics_contact_group_destroy();
        physics_world_destroy();
        physics_close();
        MainLoopEvents::TearDown();
    }
    void key(BindingId binding, int pressed) { event(control_bindings[binding].key_code, pressed); }
    // Runs exactly one tick of the loop.
    void tick() {
        sim_time_target += sim_tick_seconds;
        main_loop_run_ticks(fake_time);
    }
};

TEST_F(MainLoopRider, HeldKeysReachTheRiderThroughItsSetters) {
    key(binding_throttle, 1);
    key(binding_rear_brake, 1);
    key(binding_left, 1);
    tick();
    EXPECT_FLOAT_EQ(rider->throttle, 1.0f);
    EXPECT_FLOAT_EQ(rider->rear_brake_pedal, 1.0f);
    EXPECT_FLOAT_EQ(rider->front_brake_lever, 0.0f);
    EXPECT_FLOAT_EQ(rider->steer, -1.0f);  // "Reversed Steering" is on by default
    settings.reverse_steering.index = 0;
    tick();
    EXPECT_FLOAT_EQ(rider->steer, 1.0f);
    key(binding_throttle, 0);
    tick();
    EXPECT_FLOAT_EQ(rider->throttle, 0.0f);
}

TEST_F(MainLoopRider, ClutchDropsAtOnceAndLetsInAtFourPerSecond) {
    key(binding_clutch, 1);
    tick();
    EXPECT_FLOAT_EQ(rider->clutch, 0.0f);
    key(binding_clutch, 0);
    for (int i = 1; i <= 3; i++) {
        tick();
        EXPECT_NEAR(rider->clutch, 4.0 * sim_tick_seconds * i, 1e-6) << "tick " << i;
    }
}

TEST_F(MainLoopRider, StickySitDabFlipsOnEachPress) {
    settings.sticky_dab.index = 1;
    const struct { int pressed; float dab; } steps[] = {{1, 1}, {0, 1}, {0, 1}, {1, 0}, {0, 0}, {1, 1}};
    for (const auto &s : steps) {
        key(binding_sit_dab, s.pressed);
        tick();
        EXPECT_FLOAT_EQ(rider->sit_dab, s.dab);
    }
    settings.sticky_dab.index = 0;
    key(binding_sit_dab, 1);
    tick();
    EXPECT_FLOAT_EQ(rider->sit_dab, 1.0f);
    key(binding_sit_dab, 0);
    tick();
    EXPECT_FLOAT_EQ(rider->sit_dab, 0.0f);
}

TEST_F(MainLoopRider, AMenuOverTheLocalRiderHoldsTheControlsOfflineOnly) {
    menu_screen = menu_main;
    key(binding_throttle, 1);  // the press goes to the menu, but the row still holds
    tick();
    EXPECT_FLOAT_EQ(rider->throttle, 0.0f);
    menu_screen = menu_none;
    tick();
    EXPECT_FLOAT_EQ(rider->throttle, 1.0f);
}

TEST_F(MainLoopRider, PauseTogglesOfflineAndNotOnline) {
    key(binding_pause, 1);
    EXPECT_EQ(paused, 1);
    key(binding_pause, 0);
    key(binding_pause, 1);
    EXPECT_EQ(paused, 0);
    static char server[] = "127.0.0.1";
    net_connect_address = server;
    key(binding_pause, 1);
    EXPECT_EQ(paused, 0);
}

TEST_F(MainLoopRider, NextAndPreviousBikeFollowTheRunningOrderWhenAllowed) {
    race_order_count = 3;
    race_order[0].slot = 5;
    race_order[1].slot = 0;
    race_order[2].slot = 9;
    key(binding_next, 1);  // the local rider keeps the camera unless spying
    EXPECT_EQ(followed_slot, 0);
    settings.spy = 1;
    key(binding_next, 1);
    EXPECT_EQ(followed_slot, 9);
    key(binding_next, 1);  // already last
    EXPECT_EQ(followed_slot, 9);
    key(binding_prev, 1);
    key(binding_prev, 1);
    key(binding_prev, 1);
    EXPECT_EQ(followed_slot, 5);
    race_order_count = 0;
}

// Events reach the tick whose moment they happened by: a clutch pulled in the
// first tick of a frame and let go in the second is let in over the last three.
TEST_F(MainLoopRider, EventsGoToTheTickTheyHappenedIn) {
    Window *window = gl_fixture_window();
    ASSERT_NE(window, nullptr) << last_error_message();
    app_window = window;
    InputCode code;
    int pressed;
    while (event_get(window, &code, &pressed)) {
    }
    const double tick_length = sim_tick_seconds;
    const double real_time = 100.0;  // the frame's moments: 100 - 3, 2, 1 and 0 ticks
    window_post_event(window, control_bindings[binding_clutch].key_code, 1, 99, 970000);  // by the first
    window_post_event(window, control_bindings[binding_clutch].key_code, 0, 99, 980000);  // by the second
    sim_time_target = 4 * tick_length;
    main_loop_run_ticks(real_time);
    app_window = nullptr;
    EXPECT_NEAR(rider->clutch, 3 * 4 * tick_length, 1e-6);
}

// A tap shorter than a tick comes and goes between two sums: the tick it
// happened in still sees the control held, and the next one does not.
TEST_F(MainLoopRider, ATapInsideOneTickHoldsItsControlForThatTick) {
    key(binding_throttle, 1);
    key(binding_throttle, 0);
    tick();
    EXPECT_FLOAT_EQ(rider->throttle, 1.0f);
    tick();
    EXPECT_FLOAT_EQ(rider->throttle, 0.0f);
    // An upshift tapped inside one tick shifts one gear.
    int gear = rider_get_gear(rider);
    key(binding_upshift, 1);
    key(binding_upshift, 0);
    tick();
    EXPECT_EQ(rider_get_gear(rider), gear + 1);
    tick();
    EXPECT_EQ(rider_get_gear(rider), gear + 1);
    // Held across ticks, a key is held as long as it is down and no longer.
    key(binding_front_brake, 1);
    tick();
    tick();
    EXPECT_FLOAT_EQ(rider->front_brake_lever, 1.0f);
    key(binding_front_brake, 0);
    tick();
    EXPECT_FLOAT_EQ(rider->front_brake_lever, 0.0f);
}

// Pause pressed by the first tick of a five-tick frame stops the race at once.
TEST_F(MainLoopRider, PauseEarlyInALongFrameStopsTheRestOfItsTicks) {
    Window *window = gl_fixture_window();
    ASSERT_NE(window, nullptr) << last_error_message();
    app_window = window;
    InputCode code;
    int pressed;
    while (event_get(window, &code, &pressed)) {
    }
    int32_t before = race_tick;
    // The frame's moments: 100 - 4 .. 0 ticks; the press is due by the first.
    window_post_event(window, control_bindings[binding_pause].key_code, 1, 99, 968000);
    window_post_event(window, control_bindings[binding_pause].key_code, 0, 99, 969000);
    sim_time_target = 5 * sim_tick_seconds;
    main_loop_run_ticks(100.0);
    app_window = nullptr;
    EXPECT_EQ(paused, 1);
    EXPECT_EQ(race_tick, before) << "no race step after the pause";
}

// ---------------------------------------------------------------------------
// Where each event goes: the calls the loop makes are recorded
// ---------------------------------------------------------------------------

static std::vector<std::string> loop_calls;
static void record_race_step() { loop_calls.push_back("race step"); }
static void record_demo_seek(double seconds) { loop_calls.push_back("seek " + std::to_string(int(seconds))); }
static void record_screenshot() { loop_calls.push_back("screenshot"); }
static void record_attempt() { loop_calls.push_back("new attempt"); }
static void record_menu_key(InputCode code) { loop_calls.push_back("menu " + std::to_string(code)); }
static const LoopActions recording_actions = {record_race_step, record_demo_seek, record_screenshot, record_attempt,
                                              record_menu_key};

class MainLoopRouting : public MainLoopEvents {
protected:
    void SetUp() override {
        MainLoopEvents::SetUp();
        bindings_reset();
        for (int b = 0; b < binding_count; b++) control_bindings[b].key_code = input_code_key_base + 0x40 + b;
        main_loop_set_actions(&recording_actions);
        loop_calls.clear();
        rider_slots[0] = fake_rider;
        rider_kinds[0] = 1;  // someone else's rider: no controls are written into it
        view_mode = view_bike;
    }
    void TearDown() override {
        main_loop_set_actions(nullptr);
        bindings_reset();
        MainLoopEvents::TearDown();
    }
    InputCode code_of(BindingId b) { return control_bindings[b].key_code; }
};

TEST_F(MainLoopRouting, EachKeyReachesItsActionOnlyWhereItMay) {
    struct Case {
        const char *what;
        BindingId key;
        int pressed;
        int paused, view;
        MenuScreen menu;
        std::vector<std::string> calls;
        MenuScreen menu_after;
    };
    const std::string chat_code = std::to_string(input_code_key_base + 0x40 + binding_console);
    const Case cases[] = {
        {"Step while paused runs one race step", binding_step, 1, 1, view_bike, menu_none, {"race step"}, menu_none},
        {"Step while running does nothing", binding_step, 1, 0, view_bike, menu_none, {}, menu_none},
        {"Rewind seeks back a second", binding_rewind, 1, 0, view_chase, menu_none, {"seek -1"}, menu_none},
        {"Skip seeks on a second", binding_skip, 1, 1, view_free, menu_none, {"seek 1"}, menu_none},
        {"Screenshot in a race view", binding_screenshot, 1, 0, view_bike, menu_none, {"screenshot"}, menu_none},
        {"no screenshot in the editor view", binding_screenshot, 1, 0, view_editor, menu_none, {}, menu_none},
        {"a release does nothing", binding_screenshot, 0, 0, view_bike, menu_none, {}, menu_none},
        {"Chat opens the console", binding_console, 1, 0, view_bike, menu_none, {}, menu_console},
        {"Chat goes to a shown menu", binding_console, 1, 0, view_bike, menu_main, {"menu " + chat_code}, menu_main},
        {"Chat in the editor view opens nothing", binding_console, 1, 0, view_editor, menu_none, {}, menu_none},
        {"a shown menu takes Step too", binding_step, 1, 1, view_bike, menu_main,
         {"menu " + std::to_string(input_code_key_base + 0x40 + binding_step)}, menu_main},
    };
    for (const Case &c : cases) {
        loop_calls.clear();
        paused = c.paused;
        view_mode = c.view;
        menu_screen = c.menu;
        previous = c.menu;
        menu_focus = 3;
        event(code_of(c.key), c.pressed);
        EXPECT_EQ(loop_calls, c.calls) << c.what;
        EXPECT_EQ(menu_screen, c.menu_after) << c.what;
        if (c.menu_after == menu_console) {
            EXPECT_EQ(menu_focus, 0) << c.what;
        }
    }
}

TEST_F(MainLoopRouting, ACaptureTakesEveryKeyPress) {
    Window *window = gl_fixture_window();
    ASSERT_NE(window, nullptr) << last_error_message();
    app_window = window;
    paused = 1;
    controls_watch_pots(&control_bindings[binding_throttle]);
    ASSERT_TRUE(controls_capture_active());
    // A release is not a press: the capture waits on.
    event(code_of(binding_step), 0);
    EXPECT_TRUE(controls_capture_active());
    // The Step key would step the paused race; here it only becomes the binding.
    event(code_of(binding_step), 1);
    EXPECT_FALSE(controls_capture_active());
    EXPECT_EQ(control_bindings[binding_throttle].key_code, code_of(binding_step));
    EXPECT_TRUE(loop_calls.empty());
    // Esc ends a capture without opening the menu.
    controls_watch_pots(&control_bindings[binding_clutch]);
    InputCode clutch = code_of(binding_clutch);
    event(esc, 1);
    EXPECT_FALSE(controls_capture_active());
    EXPECT_EQ(menu_screen, menu_none);
    EXPECT_EQ(control_bindings[binding_clutch].key_code, clutch);
    app_window = nullptr;
}

// Backing up in a time trial starts the attempt again when the setting says so.
TEST_F(MainLoopRider, BackingUpInATimeTrialRestartsTheAttemptWhenAsked) {
    main_loop_set_actions(&recording_actions);
    struct Case { int trial, abort_setting; std::vector<std::string> calls; };
    const Case cases[] = {
        {1, 1, {"new attempt", "race step"}},
        {1, 0, {"race step"}},
        {0, 1, {"race step"}},
    };
    for (const Case &c : cases) {
        loop_calls.clear();
        time_trial_active = c.trial;
        settings.time_trial_abort.index = c.abort_setting;
        key(binding_back_up, 1);
        tick();
        key(binding_back_up, 0);
        EXPECT_EQ(loop_calls, c.calls) << "trial " << c.trial << " setting " << c.abort_setting;
    }
    // Without backing up, nothing restarts.
    loop_calls.clear();
    time_trial_active = 1;
    settings.time_trial_abort.index = 1;
    tick();
    EXPECT_EQ(loop_calls, std::vector<std::string>{"race step"});
    time_trial_active = 0;
    main_loop_set_actions(nullptr);
}

TEST_F(MainLoop, HoverFocusesTheRowUnderAMovedPointer) {
    UiRect rows[2] = {{10, 10, 100, 20}, {10, 30, 100, 40}};
    const UiRect *list[] = {&rows[0], &rows[1], nullptr};
    menu_hit_lists[menu_new_race] = list;
    menu_screen = menu_new_race;
    menu_focus = 0;
    pointer_x = 50, pointer_y = 35;
    menu_track_mouse_hover();
    EXPECT_EQ(menu_focus, 1);
    menu_focus = 0;  // the keys moved the focus; a pointer at rest leaves it there
    menu_track_mouse_hover();
    EXPECT_EQ(menu_focus, 0);
    pointer_x = 60, pointer_y = 5;  // between rows: nothing under it
    menu_track_mouse_hover();
    EXPECT_EQ(menu_focus, 0);
    ControlBinding *was = capture_binding;
    capture_binding = &control_bindings[binding_throttle];
    pointer_x = 50, pointer_y = 15;
    menu_track_mouse_hover();
    EXPECT_EQ(menu_focus, 0);
    capture_binding = was;
    menu_focus = 1;
    pointer_x = 51;
    menu_track_mouse_hover();
    EXPECT_EQ(menu_focus, 0);  // row 0
    menu_screen = menu_quit_confirm;  // a screen without a list
    pointer_x = 50, pointer_y = 35;
    menu_track_mouse_hover();
    EXPECT_EQ(menu_focus, 0);
    menu_hit_lists[menu_new_race] = nullptr;
}

// The pointer as the platform has it now, which the frame reads once.
static int pointer_now_x, pointer_now_y;
static void pointer_now(int *x, int *y) { *x = pointer_now_x, *y = pointer_now_y; }
static std::vector<std::string> clicks_seen;
static void record_click_focus(InputCode code) {
    clicks_seen.push_back(std::to_string(code) + " on row " + std::to_string(menu_focus) + " at " +
                          std::to_string(pointer_x) + "," + std::to_string(pointer_y));
}

// A move and a click that come between two frames (a quick flick, or one
// slow frame under a full race) click where the pointer went: the row under
// it, with the pointer there for the widget that takes the click. Taken at
// the frame's reading, the click went to the row left behind, where a
// slider jumped to the pointer's old place and a button did nothing.
TEST_F(MainLoopRouting, AClickBetweenFramesGoesWhereThePointerIsNow) {
    UiRect rows[2] = {{10, 10, 100, 20}, {10, 30, 100, 40}};
    const UiRect *list[] = {&rows[0], &rows[1], nullptr};
    menu_hit_lists[menu_main] = list;
    const LoopActions clicks = {record_race_step, record_demo_seek, record_screenshot, record_attempt,
                                record_click_focus};
    main_loop_set_actions(&clicks);
    main_loop_set_pointer(pointer_now);
    struct Case {
        const char *what;
        MenuScreen screen;
        int x, y;  // where the pointer is at the click
        InputCode button;
        const char *seen;  // what the menu got, "" when nothing reached it
    };
    const Case cases[] = {
        {"moved onto the next row", menu_main, 50, 35, input_code_mouse_left, "8192 on row 1 at 50,35"},
        {"not moved", menu_main, 50, 15, input_code_mouse_left, "8192 on row 0 at 50,15"},
        {"moved off every row", menu_main, 50, 60, input_code_mouse_left, "8192 on row 0 at 50,60"},
        {"the right button", menu_main, 50, 35, input_code_mouse_right, "8194 on row 1 at 50,35"},
        {"no menu: the view's click has it too", menu_none, 70, 38, input_code_mouse_left, ""},
    };
    for (const Case &c : cases) {
        menu_screen = c.screen == menu_none ? menu_none : menu_main;
        previous = menu_screen;
        pointer_now_x = 50, pointer_now_y = 15;
        frame_after(0.05);
        if (c.screen != menu_none) {
            ASSERT_EQ(menu_focus, 0) << c.what;
        }
        clicks_seen.clear();
        pointer_now_x = c.x, pointer_now_y = c.y;
        event(c.button, 1);
        event(c.button, 0);
        std::vector<std::string> want;
        if (*c.seen) want.push_back(c.seen);
        EXPECT_EQ(clicks_seen, want) << c.what;
        EXPECT_EQ(pointer_x, c.x) << c.what;
        EXPECT_EQ(pointer_y, c.y) << c.what;
    }
    main_loop_set_pointer(nullptr);
    main_loop_set_actions(&recording_actions);
    menu_hit_lists[menu_main] = nullptr;
}

// ---------------------------------------------------------------------------
// Cameras
// ---------------------------------------------------------------------------

static void expect_camera_matrix(const float m[9], const float camera[3], const float target[3]) {
    // Orthonormal columns, right horizontal, backward from the target to the camera.
    for (int a = 0; a < 3; a++)
        for (int b = 0; b < 3; b++) {
            float dot = m[a] * m[b] + m[3 + a] * m[3 + b] + m[6 + a] * m[6 + b];
            EXPECT_NEAR(dot, a == b ? 1.0f : 0.0f, 1e-5) << a << b;
        }
    EXPECT_NEAR(m[3], 0.0f, 1e-6);  // right has no height
    float back[3] = {camera[0] - target[0], camera[1] - target[1], camera[2] - target[2]};
    float length = std::sqrt(back[0] * back[0] + back[1] * back[1] + back[2] * back[2]);
    for (int i = 0; i < 3; i++) EXPECT_NEAR(m[i * 3 + 2], back[i] / length, 1e-5);
    EXPECT_GT(m[4], 0.0f);  // up points up
}

TEST_F(MainLoopRider, ChaseCameraSitsBehindTheBikeThenBehindItsMotion) {
    dBodyID body = rider_get_frame_body(rider);
    dVector3 t;
    dBodyGetRelPointPos(body, chase_centre[0], chase_centre[1], chase_centre[2], t);
    const float target[3] = {float(t[0]), float(t[1]), float(t[2])};
    const dReal *r = dBodyGetRotation(body);
    float z_length = std::sqrt(float(r[2] * r[2] + r[10] * r[10]));
    float behind[3] = {float(r[2]) / z_length, 0, float(r[10]) / z_length};

    struct Case { float vx, vz; float dx, dz; };  // velocity, and the wanted offset direction
    const Case cases[] = {
        {0, 0, behind[0], behind[2]},  // slow: behind the bike
        {40, 0, -1, 0},                // fast sideways: behind the motion
        {0, -45, 0, 1},
    };
    for (const Case &c : cases) {
        dBodySetLinearVel(body, c.vx, 0, c.vz);
        float camera[3], m[9];
        chase_camera_place(camera, m);
        EXPECT_NEAR(camera[0] - target[0], 10 * c.dx, 1e-3) << c.vx << "," << c.vz;
        EXPECT_NEAR(camera[2] - target[2], 10 * c.dz, 1e-3) << c.vx << "," << c.vz;
        EXPECT_NEAR(camera[1], std::fmax(target[1] + 5, 5.0f), 1e-4);
        expect_camera_matrix(m, camera, target);
    }
    // Someone else's rider: the chase camera's own yaw, distance and height.
    rider_kinds[0] = rider_kind_robot;
    chase_yaw = float(M_PI / 2);
    chase_distance = 4;
    chase_height = 30;
    float camera[3], m[9];
    chase_camera_place(camera, m);
    EXPECT_NEAR(camera[0] - target[0], 4, 1e-3);
    EXPECT_NEAR(camera[2] - target[2], 0, 1e-3);
    EXPECT_NEAR(camera[1], target[1] + 30, 1e-3);
    expect_camera_matrix(m, camera, target);
}

TEST_F(MainLoopRider, FreeCameraFliesWhereItLooksAndStaysAboveGround) {
    rider_kinds[0] = rider_kind_robot;  // not the local rider: the controls fly the camera
    view_mode = view_free;
    free_camera_position[0] = free_camera_position[1] = free_camera_position[2] = 0;
    free_camera_yaw = free_camera_pitch = free_camera_yaw_rate = free_camera_pitch_rate = 0;
    free_camera_speed = 0;
    key(binding_throttle, 1);
    for (int i = 0; i < 128; i++) tick();
    // 80 ft/s/s of throttle against 60 of drag for one second.
    EXPECT_NEAR(free_camera_speed, 20.0f, 0.01f);
    EXPECT_NEAR(free_camera_position[2], 10.0f, 0.2f);
    EXPECT_NEAR(free_camera_position[0], 0.0f, 1e-4);
    EXPECT_GE(free_camera_position[1], 2.0f);
    float m[9];
    free_camera_matrix(m);
    EXPECT_NEAR(m[8], -1.0f, 1e-6);  // looking along +z
    key(binding_throttle, 0);
    for (int i = 0; i < 128; i++) tick();
    EXPECT_EQ(free_camera_speed, 0.0f);
}

TEST_F(MainLoop, OnlineTheStepFollowsTheServersClock) {
    static char server[] = "127.0.0.1";
    net_connect_address = server;
    net_socket = 3;  // pretend a socket is open
    struct Case { int32_t ahead_ticks; bool started; double factor; };  // server clock - race tick - 1
    const Case cases[] = {
        {0, true, 1.0},     {-64, true, 0.75}, {-128, true, 0.5}, {-1000, false, 0.5},
        {8, true, 1.0625},  {16, true, 1.125}, {500, true, 1.125},
        {64, false, 2.5},   {128, false, 4.0}, {1000, false, 4.0},
    };
    for (const Case &c : cases) {
        race_tick = 5000;
        race_start_tick = c.started ? 4000 : 6000;
        net_server_clock = race_tick + 1 + c.ahead_ticks;
        EXPECT_NEAR(pace_after(0.05), 0.05 * c.factor, 1e-6) << c.ahead_ticks << (c.started ? " started" : " before");
    }
    // A server clock at the far ends of its range is far behind or far ahead,
    // never wrapped round to the other side.
    race_tick = 5000;
    race_start_tick = 4000;
    net_server_clock = INT32_MIN;
    EXPECT_NEAR(pace_after(0.05), 0.05 * 0.5, 1e-6);
    race_tick = -5000;
    race_start_tick = -6000;
    net_server_clock = INT32_MAX;
    EXPECT_NEAR(pace_after(0.05), 0.05 * 1.125, 1e-6);
    net_socket = -1;
    net_server_clock = 0;
    race_tick = race_start_tick = 0;
}

TEST_F(MainLoop, WarpTurnsTheLineupOnceTheLeaderReachesTheFinalLap) {
    strcpy(track_dir, "testtrack");
    loop_options.warp = 1;
    first_lap_gate_count = 2;
    lap_gate_count = 3;
    race_final_lap = 2;
    race_order_count = 1;
    for (int i = 0; i < rider_slot_count; i++) lineup[i] = i;
    race_order[0].gates_passed = 4;  // lap 1
    frame_after(0.01);
    EXPECT_EQ(lineup[0], 0);
    race_order[0].gates_passed = 5;  // lap 2
    frame_after(0.01);
    EXPECT_EQ(lineup[0], 39);
    EXPECT_EQ(lineup[1], 0);
    EXPECT_EQ(lineup[39], 38);
    loop_options.warp = 0;  // without warp nothing turns
    frame_after(0.01);
    EXPECT_EQ(lineup[0], 39);
    first_lap_gate_count = lap_gate_count = 0;
    race_final_lap = race_lap_unknown;
    race_order_count = 0;
}
