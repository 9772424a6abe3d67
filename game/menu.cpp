/*
 * Drives the menu screens from input codes: a code goes to the handler of the current screen,
 * which moves the focus, changes a setting, opens another screen or starts a race. The screen and
 * the focused row are shared globals, and handlers test many rows by number, so those numbers must
 * agree with the row order laid down in build_rows. The same row tables give the pointer its hit
 * lists. A handler offers the code to the focus movement first and then to the widget on the
 * focused row. Races start through menu_race_reset, after the menu is closed and any connection
 * dropped.
 */
#include "game/menu.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/core.h"
#include "engine/datafile.h"
#include "engine/shared_state.h"
#include "game/bindings.h"
#include "game/cmdline.h"
#include "game/demo.h"
#include "game/console.h"
#include "game/main_loop.h"
#include "game/program.h"
#include "game/race_reset.h"
#include "game/series.h"
#include "game/settings.h"
#include "net/client.h"
#include "sim/physics.h"
#include "sim/rider.h"

// The race starts in this file call through this pointer, so pointing it at another function
// catches them without running a race.
MenuRaceReset menu_race_reset = race_reset;

// The choice being edited is borrowed, not copied: picking an entry writes its index straight into
// it. While it is null the chooser shows only empty rows.
UiChoice *list_chooser_choice = nullptr;
const char *list_chooser_title = "";
MenuScreen list_chooser_return_screen = menu_main;
int list_chooser_page = 0;
UiButton list_chooser_entries[menu_page_rows];

int playback_page = 0;
UiButton playback_entries[menu_page_rows];
int series_list_page = 0;
UiButton series_list_entries[menu_page_rows];

// -1 means no history line is being shown; 0 is the newest line and higher numbers are older ones.
int server_name_history_cursor = -1;

// Gate numbers in the order riders are given them from the second event of a series on: the first
// rider placed takes the first number. The small table covers up to 14 robots plus the player, the
// large one anything above that.
const int series_gate_order_small[15] = {6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32, 34};
const int series_gate_order_large[40] = {10, 9,  11, 8,  12, 7,  13, 6,  14, 5,  15, 4,  16, 3,  17, 2,  18, 1,  19, 0,
                                         20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39};
// Maps the option's index to the value the rider is given, which is not the same number: option 1
// passes 3 and option 2 passes 2.
const int stop_wheelies_bits[3] = {0, 3, 2};

// The order is fixed by menu_main_key, which uses the focused row both as the index here and as
// the index into its table of target screens; Quit has to stay last, at 8.
UiButton menu_main_buttons[9] = {
    {"New Race", {-1, -1, -1, -1}},          {"Playback Race", {-1, -1, -1, -1}},
    {"Points Series", {-1, -1, -1, -1}},     {"Time Trial", {-1, -1, -1, -1}},
    {"Multiplayer", {-1, -1, -1, -1}},       {"Bike Setup", {-1, -1, -1, -1}},
    {"Graphics/Sound Setup", {-1, -1, -1, -1}}, {"Customize Controls", {-1, -1, -1, -1}},
    {"Quit", {-1, -1, -1, -1}},
};
// One record serves as row 0 of many screens, so its rectangle belongs to whichever of them stored
// it last.
UiButton menu_back_button = {"Back to Main Menu", {-1, -1, -1, -1}};
UiButton menu_start_button = {"Start", {-1, -1, -1, -1}};
UiButton menu_bike_back_button = {"Back to Bike Setup Menu", {-1, -1, -1, -1}};
UiButton menu_suspension_button = {"Suspension and Gearing", {-1, -1, -1, -1}};
UiButton menu_stability_button = {"Advanced Stability Setup", {-1, -1, -1, -1}};
UiButton menu_cancel_button = {"Cancel", {-1, -1, -1, -1}};
UiButton menu_prev_page_button = {"Prev Page", {-1, -1, -1, -1}};
UiButton menu_next_page_button = {"Next Page", {-1, -1, -1, -1}};
UiButton menu_series_back_button = {"Back to Points Series List", {-1, -1, -1, -1}};
// Row 0 of the event screen is the back button, so the button at index i sits on row i + 1.
UiButton menu_series_event_buttons[3] = {
    {"Enter Next Event", {-1, -1, -1, -1}},
    {"Practice Next Event", {-1, -1, -1, -1}},
    {"Reset Points", {-1, -1, -1, -1}},
};
UiButton menu_switch_mode_button = {"Switch To Selected Mode Now", {-1, -1, -1, -1}};
UiButton menu_connect_button = {"Connect", {-1, -1, -1, -1}};
UiButton menu_restart_button = {"Request Restart", {-1, -1, -1, -1}};

// ---------------------------------------------------------------------------
// Rows of the screens
// ---------------------------------------------------------------------------

const int max_screen_rows = 48;
// The rows of one screen in focus order, with their rectangles in the same order. The extra place
// in hits is for the null that ends the list. add appends without checking the count, so no screen
// may be given more than max_screen_rows rows.
struct ScreenRows {
    MenuRow rows[max_screen_rows];
    int count;
    const UiRect *hits[max_screen_rows + 1];
};
// Static storage is zeroed before any initialiser runs, so every count is already 0 when
// build_rows starts appending.
static ScreenRows screen_rows[menu_hit_list_count];

// The widget loses its type here and menu_row_rect casts it back by kind, so kind and record must
// match. The typed helpers below keep the two together.
static void add(MenuScreen id, MenuRowKind kind, void *widget) {
    ScreenRows &s = screen_rows[id];
    s.rows[s.count++] = MenuRow{kind, widget};
}
static void add_button(MenuScreen id, UiButton *b) { add(id, menu_row_button, b); }
static void add_choice(MenuScreen id, UiChoice *c) { add(id, menu_row_choice, c); }
static void add_slider(MenuScreen id, UiSlider *s) { add(id, menu_row_slider, s); }
static void add_entry(MenuScreen id, UiTextEntry *e) { add(id, menu_row_entry, e); }

// Takes menu_page_rows + 2 rows: Prev Page, the entries, Next Page. The handlers of paged screens
// work out their row numbers from this layout.
static void add_paged(MenuScreen id, UiButton *entries) {
    add_button(id, &menu_prev_page_button);
    for (int i = 0; i < menu_page_rows; i++) add_button(id, &entries[i]);
    add_button(id, &menu_next_page_button);
}

// A kind without a case gives nullptr, which in a hit list would end the list at that row and hide
// the rows after it from the pointer.
UiRect *menu_row_rect(const MenuRow &row) {
    switch (row.kind) {
    case menu_row_button: return &static_cast<UiButton *>(row.widget)->rect;
    case menu_row_choice: return &static_cast<UiChoice *>(row.widget)->rect;
    case menu_row_slider: return &static_cast<UiSlider *>(row.widget)->rect;
    case menu_row_entry: return &static_cast<UiTextEntry *>(row.widget)->rect;
    case menu_row_binding: return &static_cast<ControlBinding *>(row.widget)->rect;
    }
    return nullptr;
}

// The order of the calls is the focus order. Inserting a row shifts the ones after it, so the last
// row and the case numbers in that screen's handler must be changed along with it.
static void build_rows() {
    Settings &s = settings;
    for (UiButton &b : menu_main_buttons) add_button(menu_main, &b);

    add_button(menu_new_race, &menu_back_button);
    add_button(menu_new_race, &menu_start_button);
    add_choice(menu_new_race, &track_choice);
    add_choice(menu_new_race, &s.record);
    add_choice(menu_new_race, &s.skill);
    add_slider(menu_new_race, &s.minutes);
    add_slider(menu_new_race, &s.laps);
    // The gates start at row 7, after two buttons, three choices and two sliders;
    // menu_new_race_key subtracts that 7 to find the gate.
    for (UiChoice &gate : gate_slot_choices) add_choice(menu_new_race, &gate);

    add_button(menu_list_chooser, &menu_cancel_button);
    add_paged(menu_list_chooser, list_chooser_entries);

    add_button(menu_playback_race, &menu_back_button);
    add_choice(menu_playback_race, &s.playback_mode);
    add_paged(menu_playback_race, playback_entries);

    add_button(menu_series_list, &menu_back_button);
    add_paged(menu_series_list, series_list_entries);

    add_button(menu_series_event, &menu_series_back_button);
    for (UiButton &b : menu_series_event_buttons) add_button(menu_series_event, &b);

    add_button(menu_time_trial, &menu_back_button);
    add_button(menu_time_trial, &menu_start_button);
    add_choice(menu_time_trial, &track_choice);
    add_slider(menu_time_trial, &s.ghost_fade_distance);
    add_choice(menu_time_trial, &s.time_trial_abort);

    // bike_setup_key relies on these positions: buttons on rows 0 to 2, the bike on 3, name and
    // number on 4 and 5, the skins on 6 to 9, the sliders on 10 to 14 and the on/off style choices
    // on 15 to 23.
    add_button(menu_bike_setup, &menu_back_button);
    add_button(menu_bike_setup, &menu_suspension_button);
    add_button(menu_bike_setup, &menu_stability_button);
    add_choice(menu_bike_setup, &s.bike);
    add_entry(menu_bike_setup, &s.name);
    add_entry(menu_bike_setup, &s.number);
    for (UiChoice *c : {&s.rider_texture, &s.head_texture, &s.bike_texture, &s.wheel_texture})
        add_choice(menu_bike_setup, c);
    for (UiSlider *v : {&s.stability, &s.auto_clutch_rpms, &s.brake_torque, &s.rear_brake_torque, &s.max_dab_speed})
        add_slider(menu_bike_setup, v);
    for (UiChoice *c : {&s.arcade, &s.front_brake, &s.rear_brake, &s.stop_wheelies, &s.auto_shift, &s.auto_dab,
                        &s.sticky_dab, &s.reverse_steering, &s.lean_indicator})
        add_choice(menu_bike_setup, c);

    add_button(menu_suspension, &menu_bike_back_button);
    // suspension_key asks for the row count and takes the widget from the table, so a slider can
    // be added here alone. Everything after row 0 must be a slider, because the handler casts
    // without looking at the kind.
    for (UiSlider *v : {&s.fork_compression_adjustment, &s.fork_rebound_adjustment, &s.fork_spring_rate_adjustment,
                        &s.fork_preload_adjustment, &s.fork_oil_level_adjustment, &s.shock_compression_adjustment,
                        &s.shock_rebound_adjustment, &s.shock_spring_rate_adjustment, &s.shock_preload_adjustment,
                        &s.front_sprocket_adjustment, &s.rear_sprocket_adjustment, &s.rider_yspring,
                        &s.rider_ydamping, &s.rider_zspring, &s.rider_zdamping, &s.rider_mass_distribution})
        add_slider(menu_suspension, v);

    add_button(menu_stability, &menu_bike_back_button);
    // Each of these sliders has its own setter in stability_key, chosen by row 1 to 12, so a
    // changed order would send a value to the wrong setter.
    for (UiSlider *v : {&s.leveling, &s.roll_damping, &s.roll_limit_angle, &s.roll_limit_factor,
                        &s.steering_damping, &s.steering_strength, &s.max_steering_force, &s.direct_steering,
                        &s.slow_damping_speed, &s.slow_damping_factor, &s.land_damping_falloff,
                        &s.land_damping_factor})
        add_slider(menu_stability, v);

    add_button(menu_controls, &menu_back_button);
    for (ControlBinding &b : control_bindings) add(menu_controls, menu_row_binding, &b);

    // Only rows 0 and 2 are tested by number in the handler; the others are handled by their kind,
    // so rows after the switch button may be reordered freely.
    add_button(menu_graphics_sound, &menu_back_button);
    add_choice(menu_graphics_sound, &s.video_mode);
    add_button(menu_graphics_sound, &menu_switch_mode_button);
    add_slider(menu_graphics_sound, &s.ground_detail);
    add_slider(menu_graphics_sound, &s.ground_texture_detail);
    for (UiChoice *c : {&s.ground_texture_dim, &s.ground_mipmaps, &s.use_fbo, &s.use_shader})
        add_choice(menu_graphics_sound, c);
    add_slider(menu_graphics_sound, &s.model_detail);
    add_slider(menu_graphics_sound, &s.model_texture_detail);
    add_slider(menu_graphics_sound, &s.roost_density);
    for (UiChoice *c : {&s.lens_flare, &s.hide_rider, &s.rigid_camera}) add_choice(menu_graphics_sound, c);
    for (UiSlider *v : {&s.fov, &s.first_person_height, &s.first_person_angle, &s.volume})
        add_slider(menu_graphics_sound, v);

    add_button(menu_multiplayer, &menu_back_button);
    add_button(menu_multiplayer, &menu_connect_button);
    add_button(menu_multiplayer, &menu_restart_button);
    add_entry(menu_multiplayer, &s.server_name);

    add_entry(menu_console, &console_entry);

    for (int id = 0; id < menu_hit_list_count; id++) {
        ScreenRows &rows = screen_rows[id];
        // A screen that got no rows keeps its menu_hit_lists entry untouched instead of getting an
        // empty list.
        if (!rows.count) continue;
        for (int i = 0; i < rows.count; i++) rows.hits[i] = menu_row_rect(rows.rows[i]);
        rows.hits[rows.count] = nullptr;
        menu_hit_lists[id] = rows.hits;
    }
}

// The rows point into records that exist before any code runs, so they can be
// set up while the program initialises; the mouse hover reads them from then on.
static const bool rows_built = (build_rows(), true);

// Sets *count in every case. A screen in range but without rows gives a valid pointer and a count
// of 0; only an id outside the table gives nullptr.
const MenuRow *menu_rows(MenuScreen id, int *count) {
    (void)rows_built;
    if (id < 0 || id >= menu_hit_list_count) {
        *count = 0;
        return nullptr;
    }
    *count = screen_rows[id].count;
    return screen_rows[id].rows;
}

// ---------------------------------------------------------------------------
// Shared pieces of the handlers
// ---------------------------------------------------------------------------

static bool key_is(InputCode code, MenuKey name) { return menu_keys[name] != 0 && code == menu_keys[name]; }
// A menu_keys entry of 0 stands for no key and matches nothing, not even a code of 0.
static bool is_enter(InputCode code) { return key_is(code, menu_key_enter) || key_is(code, menu_key_keypad_enter); }
static bool is_click(InputCode code) { return key_is(code, menu_key_cursor_left); }

// The focus goes back to the top because the row number of the old screen means nothing on the new
// one, which may have fewer rows.
static void menu_go(MenuScreen screen) {
    menu_screen = screen;
    menu_focus = 0;
}

// Up and down move the focus within 0..last; true when the code was one of them.
static bool move_focus(InputCode code, int last) {
    // The focus stops at both ends instead of wrapping round: up on row 0 stays on 0 and still
    // counts as handled.
    if (key_is(code, menu_key_up)) {
        menu_focus = menu_focus - 1 < 0 ? 0 : menu_focus - 1;
        return true;
    }
    if (key_is(code, menu_key_down)) {
        menu_focus = menu_focus + 1 > last ? last : menu_focus + 1;
        return true;
    }
    // Any other code also pulls the focus into range, since it can be set outside the handlers.
    // After a false return menu_focus is a valid row from 0 to last, and the handlers index their
    // arrays on the strength of that.
    if (menu_focus < 0) menu_focus = 0;
    if (menu_focus > last) menu_focus = last;
    return false;
}

// Enter, space or a click on the choice: the keys that open a chooser on it
// instead of stepping it.
static bool opens_chooser(const UiChoice *choice, InputCode code) {
    return is_enter(code) || code == ' ' || (is_click(code) && ui_mouse_in_rect(&choice->rect));
}

// A long choice (tracks, skins): enter, space or a click on it opens the list
// chooser; other keys step through it in place.
static void long_choice_key(UiChoice *choice, InputCode code, const char *title) {
    if (opens_chooser(choice, code))
        list_chooser_open(choice, title);
    else
        ui_choice_key(choice, code);
}

// Tests the range before the slot tables are read. When the view follows a demo or network rider,
// local_rider gives nullptr; setup screens then still change the settings but leave that rider as
// it is.
static bool rider_is_local() {
    return followed_slot >= 0 && followed_slot < rider_slot_count && rider_kinds[followed_slot] == rider_kind_local &&
           rider_slots[followed_slot];
}
static Rider *local_rider() { return rider_is_local() ? rider_slots[followed_slot] : nullptr; }

// A socket of -1 means there is no connection. The race starts here call this just before the
// reset, so a local race does not begin with a server still attached.
static void disconnect_if_connected() {
    if (net_socket != -1) net_disconnect_now();
}

// Cuts to a whole tick instead of rounding: 5 minutes become 300 seconds divided by the tick
// length, with any fraction dropped. 0 minutes give 0 ticks.
static int32_t ticks_of_minutes(double minutes) { return int32_t(std::trunc(minutes * 60.0 / sim_tick_seconds)); }

// Fills 20 rows from a list of labels, starting at page x 20.
static void fill_page(UiButton *rows, const char *const *labels, int count, int page) {
    for (int i = 0; i < menu_page_rows; i++) {
        int at = page * menu_page_rows + i;
        // Rows keep pointers into the list rather than copies, so a page has to be filled again
        // whenever its list changes. With 20 rows a page, row 3 of page 2 shows item 43.
        rows[i].label = at < count && labels ? labels[at] : nullptr;
        // An emptied row must lose the rectangle it was last drawn with, or the pointer could
        // still find it through the hit list.
        if (!rows[i].label) ui_rect_clear(&rows[i].rect);
    }
}

// Counts up to the first row without a label, so it relies on the filled rows standing together at
// the top of the page.
static int filled_rows(const UiButton *rows) {
    int n = 0;
    while (n < menu_page_rows && rows[n].label) n++;
    return n;
}

// Rounds the page count up and returns a page number counted from 0: with 20 rows a page, 40 items
// give 1 and 41 give 2. An empty list still has page 0.
static int last_page(int count) {
    int pages = (count + menu_page_rows - 1) / menu_page_rows;
    return pages > 1 ? pages - 1 : 0;
}

// Turning past either end stays on the end page. The clamp also brings back a page number left too
// high by a list that has become shorter.
static int turn_page(int page, int step, int count) {
    page += step;
    if (page > last_page(count)) page = last_page(count);
    if (page < 0) page = 0;
    return page;
}

// Moves the focus of a paged screen whose option rows start at first and
// steps it over the empty ones in the key's direction.
static bool move_paged_focus(InputCode code, int first, const UiButton *rows, int last) {
    // With first 2, 20 rows and 5 of them filled, rows 7 to 21 are empty: down from 6 runs on to
    // 22, Next Page, and up from 22 runs back to 6. On a full page empty_from lies past empty_to
    // and nothing is skipped. A code that is not up steps downwards, so a focus left on an empty
    // row ends on Next Page.
    bool moved = move_focus(code, last);
    int empty_from = first + filled_rows(rows), empty_to = first + menu_page_rows - 1;
    int step = key_is(code, menu_key_up) ? -1 : 1;
    while (menu_focus >= empty_from && menu_focus <= empty_to) menu_focus += step;
    if (menu_focus < 0) menu_focus = 0;
    if (menu_focus > last) menu_focus = last;
    return moved;
}

// ---------------------------------------------------------------------------
// Main menu
// ---------------------------------------------------------------------------

void menu_main_key(InputCode code) {
    if (move_focus(code, 8)) return;
    if (!ui_button_key(&menu_main_buttons[menu_focus], code)) return;
    // Follows the order of menu_main_buttons without Quit, which is handled apart below.
    static const MenuScreen targets[8] = {menu_new_race,   menu_playback_race, menu_series_list,    menu_time_trial,
                                          menu_multiplayer, menu_bike_setup,   menu_graphics_sound, menu_controls};
    if (menu_focus < 8) {
        menu_go(targets[menu_focus]);
    } else {
        menu_go(menu_quit_confirm);
        // The rest of this frame's keys must not confirm the quit at once.
        menu_screen_changed = 1;
    }
}

// ---------------------------------------------------------------------------
// List chooser
// ---------------------------------------------------------------------------

static void list_chooser_fill() {
    const UiChoice *c = list_chooser_choice;
    fill_page(list_chooser_entries, c ? c->options : nullptr, c ? c->option_count : 0, list_chooser_page);
}

void list_chooser_open(UiChoice *choice, const char *title) {
    // The screen to return to has to be noted before menu_go replaces it, and the choice and page
    // must be set before the fill reads them. The title is kept as a pointer, so it must outlive
    // the chooser; the callers pass literals.
    list_chooser_return_screen = menu_screen;
    list_chooser_title = title;
    list_chooser_choice = choice;
    list_chooser_page = 0;
    list_chooser_fill();
    menu_go(menu_list_chooser);
}

static void list_chooser_key(InputCode code) {
    const int next_row = menu_page_rows + 2;
    // Cancel is row 0 and Prev Page row 1, so the entries start at 2 and Next Page follows at
    // menu_page_rows + 2.
    if (move_paged_focus(code, 2, list_chooser_entries, next_row)) return;
    int row = menu_focus;
    int count = list_chooser_choice ? list_chooser_choice->option_count : 0;
    if (row == 0) {
        if (ui_button_key(&menu_cancel_button, code)) menu_go(list_chooser_return_screen);
    } else if (row == 1 || row == next_row) {
        UiButton *button = row == 1 ? &menu_prev_page_button : &menu_next_page_button;
        if (!ui_button_key(button, code)) return;
        // The focus stays on the page button, so pressing Enter again turns another page.
        list_chooser_page = turn_page(list_chooser_page, row == 1 ? -1 : 1, count);
        list_chooser_fill();
    } else {
        UiButton *entry = &list_chooser_entries[row - 2];
        if (!entry->label || !ui_button_key(entry, code)) return;
        // Undoes the layout of the page: with 20 rows, row 5 of page 1 is option 20 + 5 - 2 = 23.
        // Cancel leaves the index as it was.
        if (list_chooser_choice) list_chooser_choice->index = list_chooser_page * menu_page_rows + row - 2;
        menu_go(list_chooser_return_screen);
    }
}

// ---------------------------------------------------------------------------
// New Race and Time Trial
// ---------------------------------------------------------------------------

static void new_race_start() {
    menu_screen = menu_none;
    menu_focus = 0;
    // Keeps the grid as picked on the screen, so that the turn below works from it and not from
    // the shared lineup that is handed to the reset.
    LineupCode codes[rider_slot_count];
    for (int i = 0; i < gate_slot_count; i++) codes[i] = gate_slot_choices[i].index;
    std::memcpy(lineup, codes, sizeof codes);
    disconnect_if_connected();
    menu_race_reset(lineup, 0, settings.record.index, ticks_of_minutes(settings.minutes.value),
                    int(std::trunc(settings.laps.value)), settings.skill.index);
    // The grid turns for the next Start; a negative turn counts backwards.
    LineupCode turned[rider_slot_count];
    // With rotate_lineup 1 the rider at gate 0 moves to gate 1 and the one at the last gate wraps
    // to gate 0. It is done after the reset, so the race that was just started got the grid before
    // the turn.
    for (int i = 0; i < gate_slot_count; i++) turned[menu_wrap(i + rotate_lineup, gate_slot_count)] = codes[i];
    for (int i = 0; i < gate_slot_count; i++) {
        lineup[i] = turned[i];
        // The choices are turned as well, because the next Start reads them and not lineup; the
        // screen then shows the grid that will be used.
        gate_slot_choices[i].index = turned[i];
    }
}

void menu_new_race_key(InputCode code) {
    // Gate g is on row 7 + g, so the last gate is on row 6 + gate_slot_count.
    if (move_focus(code, 6 + gate_slot_count)) return;
    switch (menu_focus) {
    case 0:
        if (ui_button_key(&menu_back_button, code)) menu_go(menu_main);
        break;
    case 1:
        if (ui_button_key(&menu_start_button, code)) new_race_start();
        break;
    case 2:
        long_choice_key(&track_choice, code, "Choose Track");
        break;
    case 3: ui_choice_key(&settings.record, code); break;
    case 4: ui_choice_key(&settings.skill, code); break;
    case 5: ui_slider_key(&settings.minutes, code); break;
    case 6: ui_slider_key(&settings.laps, code); break;
    default: ui_choice_key(&gate_slot_choices[menu_focus - 7], code); break;
    }
}

void menu_time_trial_key(InputCode code) {
    if (move_focus(code, 4)) return;
    switch (menu_focus) {
    case 0:
        if (ui_button_key(&menu_back_button, code)) menu_go(menu_main);
        break;
    case 1:
        if (!ui_button_key(&menu_start_button, code)) break;
        menu_screen = menu_none;
        menu_focus = 0;
        disconnect_if_connected();
        // Passes no lineup, no recording and 0 ticks of race time, with a fixed 1000 laps. The
        // minutes, laps and record settings of the New Race screen play no part; the skill setting
        // does.
        menu_race_reset(nullptr, 0, 0, 0, 1000, settings.skill.index);
        break;
    case 2:
        long_choice_key(&track_choice, code, "Choose Track");
        break;
    case 3: ui_slider_key(&settings.ghost_fade_distance, code); break;
    case 4: ui_choice_key(&settings.time_trial_abort, code); break;
    }
}

// ---------------------------------------------------------------------------
// Playback Race
// ---------------------------------------------------------------------------

void menu_playback_first_page() {
    playback_page = 0;
    fill_page(playback_entries, demo_list_names, demo_list_count, 0);
}

static void playback_start(int index) {
    const char *name = demo_list_paths[index];
    // Two bytes beyond the name: one for the leading @ and one for the closing zero.
    size_t size = strlen(name) + 2;
    char *path = static_cast<char *>(xmalloc(size));
    snprintf(path, size, "@%s", name);
    LineupCode codes[rider_slot_count] = {};
    int record = 0;
    if (settings.playback_mode.index == 1) {  // "Race Against"
        // The player takes the first gate marked as human on the New Race screen, or gate 0 when
        // none is. Without "Race Against" the codes stay all zero and nothing is recorded.
        int gate = 0;
        for (int i = 0; i < gate_slot_count; i++) {
            if (gate_slot_choices[i].index == lineup_human) {
                gate = i;
                break;
            }
        }
        codes[gate] = lineup_human;
        record = settings.record.index;
        if (strcmp(path, "@demos/default.ksdemo") == 0) {
            // Turns recording off for this race only; the record setting keeps its value.
            record = 0;
            console_message("Can't record and play from same file - recording disabled");
        }
    }
    // The string belongs to this function and is valid only during the reset call, which must be
    // done with the pointer when it returns. The pointer is cleared before the memory is freed so
    // that nothing is left aimed at it.
    playback_request_path = path;
    menu_screen = menu_none;
    menu_focus = 0;
    disconnect_if_connected();
    menu_race_reset(codes, 1, record, 0, 10, settings.skill.index);
    playback_request_path = nullptr;
    free(path);
}

void menu_playback_key(InputCode code) {
    const int next_row = menu_page_rows + 3;
    // The playback mode takes row 1, so the page rows sit one lower than in the list chooser: Prev
    // Page on 2, entries from 3, Next Page on menu_page_rows + 3.
    if (move_paged_focus(code, 3, playback_entries, next_row)) return;
    int row = menu_focus;
    if (row == 0) {
        if (ui_button_key(&menu_back_button, code)) menu_go(menu_main);
    } else if (row == 1) {
        ui_choice_key(&settings.playback_mode, code);
    } else if (row == 2 || row == next_row) {
        if (!ui_button_key(row == 2 ? &menu_prev_page_button : &menu_next_page_button, code)) return;
        playback_page = turn_page(playback_page, row == 2 ? -1 : 1, demo_list_count);
        fill_page(playback_entries, demo_list_names, demo_list_count, playback_page);
    } else {
        UiButton *entry = &playback_entries[row - 3];
        int index = playback_page * menu_page_rows + row - 3;
        // The label dates from the last fill, so the index is checked against the present count
        // too before it is used to look up a path.
        if (!entry->label || index >= demo_list_count || !ui_button_key(entry, code)) return;
        playback_start(index);
    }
}

// ---------------------------------------------------------------------------
// Points Series
// ---------------------------------------------------------------------------

static const char *series_title_of(int index) { return series_list[index].title; }

// Does the work of fill_page for titles that sit inside the series records instead of in an array
// of labels. series_list may be null, which gives an empty page.
static void series_fill() {
    for (int i = 0; i < menu_page_rows; i++) {
        int at = series_list_page * menu_page_rows + i;
        series_list_entries[i].label = at < series_count && series_list ? series_title_of(at) : nullptr;
        if (!series_list_entries[i].label) ui_rect_clear(&series_list_entries[i].rect);
    }
}

void menu_series_first_page() {
    series_list_page = 0;
    series_fill();
}

void menu_series_list_key(InputCode code) {
    const int next_row = menu_page_rows + 2;
    // Walks the focus itself rather than through move_paged_focus because here Prev Page is
    // skipped on the first page and Next Page on the last.
    bool moved = move_focus(code, next_row);
    int step = key_is(code, menu_key_up) ? -1 : 1;
    int empty_from = 2 + filled_rows(series_list_entries), empty_to = 1 + menu_page_rows;
    bool first = series_list_page == 0, last = series_list_page == last_page(series_count);
    // Every row can be skipped, so the walk is bounded by the rows it can visit.
    for (int guard = 0; guard < 2 * (next_row + 1); guard++) {
        if (menu_focus == 1 && first) {
            menu_focus += step;
        } else if (menu_focus >= empty_from && menu_focus <= empty_to) {
            menu_focus += step;
        } else if (menu_focus == next_row && last) {
            // Nothing lies below Next Page, so the walk turns back up. With 3 series on one page
            // of 20 rows, down from row 4 runs through the empty rows to 22, turns and ends on 4
            // again. With no series at all it comes back to row 0.
            step = -1;
            menu_focus += step;
        } else {
            break;
        }
        if (menu_focus < 0) menu_focus = 0;
    }
    if (menu_focus > next_row) menu_focus = next_row;
    // Checked only after the walk, because a code that moved nothing can also find the focus on a
    // row that must be skipped, for example after a page turn.
    if (moved) return;
    int row = menu_focus;
    if (row == 0) {
        if (ui_button_key(&menu_back_button, code)) menu_go(menu_main);
    } else if (row == 1 || row == next_row) {
        if (!ui_button_key(row == 1 ? &menu_prev_page_button : &menu_next_page_button, code)) return;
        series_list_page = turn_page(series_list_page, row == 1 ? -1 : 1, series_count);
        series_fill();
    } else {
        UiButton *entry = &series_list_entries[row - 2];
        if (!entry->label || !ui_button_key(entry, code)) return;
        series_selected = series_list_page * menu_page_rows + row - 2;
        menu_go(menu_series_event);
    }
}

// Starts the next unraced event of the selected series and returns 1. With no valid series, or
// none of its events left, it returns 0 before it has touched the lineup, the track or the
// connection.
int series_start_event() {
    if (!series_list || series_selected < 0 || series_selected >= series_count) return 0;
    const SeriesDef &s = series_list[series_selected];
    if (s.motos_completed >= s.event_count) return 0;
    const SeriesEvent &event = s.events[s.motos_completed];
    int n = s.robot_count;
    // The robots use positions 0 to n - 1 and the player position n, so n may be at most
    // series_position_count - 1.
    if (n < 0) n = 0;
    if (n > series_position_count - 1) n = series_position_count - 1;
    for (LineupCode &code : lineup) code = lineup_empty;
    if (s.motos_completed == 0) {
        // With no results yet the robots fill the gates from 0 in list order and the player stands
        // after them. A robot's lineup code is 1000 plus its race number, so number 7 becomes
        // 1007.
        for (int i = 0; i < n; i++) lineup[i] = 1000 + s.race_numbers[i];
        lineup[n] = lineup_human;
    } else {
        const SeriesEvent &previous = s.events[s.motos_completed - 1];
        const int *table = n <= 14 ? series_gate_order_small : series_gate_order_large;
        int table_size = n <= 14 ? 15 : 40;
        int taken = 0;
        // The highest finish position picks first. With 2 robots and positions 0, 2 and 1, the
        // last being the player's, robot 1 gets gate 6, the player gate 8 and robot 0 gate 10.
        // Equal positions are served in list order, robots before the player.
        for (int p = n; p >= 0; p--) {
            for (int i = 0; i <= n && taken < table_size; i++) {
                int position = previous.finish_positions[i];
                // A position beyond the present field is counted as the highest one, so that rider
                // is still placed in the first pass.
                if (position > n) position = n;
                if (position != p) continue;
                lineup[table[taken++]] = i < n ? 1000 + s.race_numbers[i] : lineup_human;
            }
        }
    }
    // The reset has no argument for the track, so the shared choice must be set before the call.
    // The New Race and Time Trial screens use the same choice and will show this track afterwards.
    track_choice.index = event.track_index;
    disconnect_if_connected();
    menu_race_reset(lineup, 0, settings.record.index, ticks_of_minutes(event.minutes), event.laps, s.robot_skill);
    return 1;
}

// A series whose every event is raced has no next event: the screen stays,
// and says what would start it again.
static bool series_done_said() {
    // No valid selection also gives false: only a finished series prints the message and tells the
    // caller to stop.
    if (!series_list || series_selected < 0 || series_selected >= series_count) return false;
    const SeriesDef &s = series_list[series_selected];
    if (s.motos_completed < s.event_count) return false;
    console_messagef("\"%.200s\" is complete: Reset Points to race it again", s.title ? s.title : "");
    return true;
}

void menu_series_event_key(InputCode code) {
    if (move_focus(code, 3)) return;
    if (menu_focus == 0) {
        if (ui_button_key(&menu_series_back_button, code)) menu_go(menu_series_list);
        return;
    }
    if (!ui_button_key(&menu_series_event_buttons[menu_focus - 1], code)) return;
    switch (menu_focus) {
    case 1:
        // Nothing happens while the selected series is already marked as the one being raced,
        // which keeps a second press from restarting its event.
        if (series_selected == series_racing_index || series_done_said()) break;
        menu_screen = menu_none;
        menu_focus = 0;
        if (series_start_event()) {
            // Marks the series and the event being raced, and only when the race really started.
            // motos_completed is at once the count of finished events and the index of the next
            // one.
            series_racing_index = series_selected;
            series_racing_event = series_list[series_selected].motos_completed;
        }
        break;
    case 2:
        if (series_done_said()) break;
        menu_screen = menu_none;
        menu_focus = 0;
        // Starts the same race as row 1 but leaves the two racing markers alone, so practice is
        // not entered as the series event.
        series_start_event();
        break;
    case 3:
        if (series_list && series_selected >= 0 && series_selected < series_count) {
            series_list[series_selected].motos_completed = 0;
            // Kept on disc too, or the old standings would come back at the next start.
            if (series_list[series_selected].standings_path) series_standings_write(&series_list[series_selected]);
        }
        break;
    }
}

// ---------------------------------------------------------------------------
// Bike Setup, Suspension and Gearing, Advanced Stability Setup
// ---------------------------------------------------------------------------

static void bike_setup_key(InputCode code) {
    if (move_focus(code, 23)) return;
    Settings &s = settings;
    Rider *rider = local_rider();
    switch (menu_focus) {
    case 0:
        if (ui_button_key(&menu_back_button, code)) menu_go(menu_main);
        return;
    case 1:
        if (ui_button_key(&menu_suspension_button, code)) menu_go(menu_suspension);
        return;
    case 2:
        if (ui_button_key(&menu_stability_button, code)) menu_go(menu_stability);
        return;
    case 3: {
        int before = s.bike.index;
        ui_choice_key(&s.bike, code);
        // Most codes that reach this row change nothing, so the graphics are rebuilt only when the
        // index really differs.
        if (s.bike.index != before) {
            settings_rebuild_bike_graphics();
            net_rider_info_dirty = 1;
        }
        return;
    }
    case 4:
    case 5:
        ui_text_entry_key(menu_focus == 4 ? &s.name : &s.number, code);
        net_rider_info_dirty = 1;
        return;
    case 6:
    case 7:
    case 8:
    case 9: {
        static const char *const titles[4] = {"Choose Riding Gear", "Choose Helmet", "Choose Bike Graphics",
                                              "Choose Wheel Graphics"};
        UiChoice *skins[4] = {&s.rider_texture, &s.head_texture, &s.bike_texture, &s.wheel_texture};
        UiChoice *choice = skins[menu_focus - 6];
        long_choice_key(choice, code, titles[menu_focus - 6]);
        net_rider_info_dirty = 1;
        return;
    }
    case 10: {
        // On this row only, a star is a shortcut to the advanced screen and does not reach the
        // slider.
        if (code == '*') {
            menu_go(menu_stability);
            return;
        }
        int before = int(std::trunc(s.stability.value));
        ui_slider_key(&s.stability, code);
        int after = int(std::trunc(s.stability.value));
        // Only a change of the whole level applies the presets: from 3.2 to 3.9 nothing happens,
        // from 3.9 to 4.1 level 4 is applied. It has to come before rider_apply_settings so that
        // the rider receives the new values.
        if (after != before) setup_apply_assist_level(after);
        if (rider) rider_apply_settings(rider);
        return;
    }
    case 11: ui_slider_key(&s.auto_clutch_rpms, code); break;
    case 12: ui_slider_key(&s.brake_torque, code); break;
    case 13: ui_slider_key(&s.rear_brake_torque, code); break;
    case 14: ui_slider_key(&s.max_dab_speed, code); break;
    case 15:
        ui_choice_key(&s.arcade, code);
        // When the server forbids arcade physics the rider gets 0, while the player's own setting
        // keeps what was chosen.
        if (rider) rider_set_arcade_physics(rider, net_arcade_forbidden ? 0 : s.arcade.index);
        return;
    case 16:
        ui_choice_key(&s.front_brake, code);
        if (rider) rider_set_front_brake_antilock(rider, s.front_brake.index);
        return;
    case 17:
        ui_choice_key(&s.rear_brake, code);
        if (rider) rider_set_rear_brake_antilock(rider, s.rear_brake.index);
        return;
    case 18:
        ui_choice_key(&s.stop_wheelies, code);
        // The index is wrapped into 0 to 2 first, so it cannot read outside the table.
        if (rider) rider_set_stop_wheelies(rider, stop_wheelies_bits[menu_wrap(s.stop_wheelies.index, 3)]);
        return;
    case 19:
        ui_choice_key(&s.auto_shift, code);
        if (rider) rider_set_automatic_shifting(rider, s.auto_shift.index);
        return;
    case 20:
        ui_choice_key(&s.auto_dab, code);
        if (rider) rider_set_dab_when_stopped(rider, s.auto_dab.index);
        return;
    case 21: ui_choice_key(&s.sticky_dab, code); return;
    case 22: ui_choice_key(&s.reverse_steering, code); return;
    case 23: ui_choice_key(&s.lean_indicator, code); return;
    }
    // The four sliders of rows 11 to 14 are read through the settings.
    if (rider) rider_apply_settings(rider);
}

static void suspension_key(InputCode code) {
    int count = 0;
    const MenuRow *rows = menu_rows(menu_suspension, &count);
    // Row 0 is the back button, so the last slider is on row count - 1.
    if (move_focus(code, count - 1)) return;
    if (menu_focus == 0) {
        if (ui_button_key(&menu_bike_back_button, code)) menu_go(menu_bike_setup);
        return;
    }
    ui_slider_key(static_cast<UiSlider *>(rows[menu_focus].widget), code);
    if (Rider *rider = local_rider()) rider_apply_settings(rider);
}

static void stability_key(InputCode code) {
    if (move_focus(code, 12)) return;
    if (menu_focus == 0) {
        if (ui_button_key(&menu_bike_back_button, code)) menu_go(menu_bike_setup);
        return;
    }
    int count = 0;
    const MenuRow *rows = menu_rows(menu_stability, &count);
    UiSlider *slider = static_cast<UiSlider *>(rows[menu_focus].widget);
    ui_slider_key(slider, code);
    Rider *rider = local_rider();
    // Without a local rider the slider has still been changed; only the call to the rider is left
    // out.
    if (!rider) return;
    float v = float(slider->value);
    switch (menu_focus) {
    case 1: rider_set_leveling(rider, v); break;
    case 2: rider_set_roll_damping(rider, v); break;
    // The slider holds degrees and the rider takes radians, so 45 is passed as about 0.785. The
    // product is formed in double and cut to float afterwards.
    case 3: rider_set_roll_limit_angle(rider, float(slider->value * 0.017453292519943295)); break;
    case 4: rider_set_roll_limit_factor(rider, v); break;
    case 5: rider_set_steering_damping(rider, v); break;
    case 6: rider_set_steering_strength(rider, v); break;
    case 7: rider_set_max_steering_force(rider, v); break;
    case 8: rider_set_direct_steering(rider, v); break;
    case 9: rider_set_slow_damping_speed(rider, v); break;
    case 10: rider_set_slow_damping_factor(rider, v); break;
    case 11: rider_set_landing_damping_falloff(rider, v); break;
    case 12: rider_set_landing_damping_factor(rider, v); break;
    }
}

// ---------------------------------------------------------------------------
// Customize Controls, Graphics/Sound Setup, Multiplayer
// ---------------------------------------------------------------------------

static void controls_key(InputCode code) {
    // The back button comes before the bindings, so binding i is on row i + 1 and the last row is
    // binding_count.
    if (move_focus(code, binding_count)) return;
    if (menu_focus == 0) {
        if (ui_button_key(&menu_back_button, code)) menu_go(menu_main);
        return;
    }
    ControlBinding *binding = &control_bindings[menu_focus - 1];
    // Space is not a way in here: it is a key the player may want to bind.
    if (is_enter(code) || (is_click(code) && ui_mouse_in_rect(&binding->rect))) controls_watch_pots(binding);
}

static void switch_video_mode() {
    int index = settings.video_mode.index;
    if (index == video_mode_windowed) {
        // A window takes its size from the settings; the other modes take theirs from the mode
        // list, and an index without an entry there passes 0 by 0.
        window_set_mode(app_window, settings.xres, settings.yres, 0);
    } else {
        int width = 0, height = 0;
        if (video_modes && index >= 0 && index < video_mode_count) {
            width = video_modes[index].width;
            height = video_modes[index].height;
        }
        window_set_mode(app_window, width, height, window_flag_fullscreen);
    }
    // Updated only here, so settings.video_mode may differ from it while a mode is picked but not
    // yet switched to.
    video_mode_active = index;
}

void menu_graphics_sound_key(InputCode code) {
    int count = 0;
    const MenuRow *rows = menu_rows(menu_graphics_sound, &count);
    if (move_focus(code, count - 1)) return;
    const MenuRow &row = rows[menu_focus];
    switch (menu_focus) {
    case 0:
        if (ui_button_key(&menu_back_button, code)) menu_go(menu_main);
        return;
    case 2:
        if (ui_button_key(&menu_switch_mode_button, code) && app_window) switch_video_mode();
        return;
    }
    if (row.kind == menu_row_choice)
        ui_choice_key(static_cast<UiChoice *>(row.widget), code);
    else if (row.kind == menu_row_slider)
        ui_slider_key(static_cast<UiSlider *>(row.widget), code);
    // The slider's value is copied as a whole number into the variable that holds the working
    // frequency; without this line the slider would change the setting alone.
    if (row.widget == &settings.roost_density) roost_frequency = int(std::trunc(settings.roost_density.value));
}

static void server_entry_copy(int entry) {
    ui_text_set_from_string(&settings.server_name, server_name_history[entry]);
    int length = int(strlen(settings.server_name.text));
    // A shorter name from the history may leave the text cursor past its end, so it is pulled back
    // to the length; otherwise it stays where it was.
    if (settings.server_name.cursor > length) settings.server_name.cursor = length;
}

static void connect_key() {
    if (net_socket != -1) {
        // The button also disconnects. A live connection is only marked as disconnecting here and
        // the menu stays open; an open socket in the offline state is closed on the spot. The
        // close comes before the reset because it needs the socket. Connecting again takes another
        // press.
        if (net_client_state != net_state_offline) {
            net_client_state = net_state_disconnecting;
        } else {
            console_message("Disconnected\n");
            net_close(net_socket);
            net_client_reset();
        }
        return;
    }
    const char *text = settings.server_name.text;
    // Only the newest line is compared, so a name further back may appear twice: with a, b in the
    // history, connecting to b gives b, a, b. An empty name is not stored.
    if (text[0] && strcmp(text, server_name_history[0]) != 0) {
        // Shifts each line down by one and drops the oldest. Source and target overlap, which
        // memmove allows and memcpy does not.
        memmove(server_name_history[1], server_name_history[0],
                sizeof server_name_history[0] * (server_history_lines - 1));
        snprintf(server_name_history[0], sizeof server_name_history[0], "%s", text);
        server_name_history_cursor = -1;
    }
    // The address points at this separate buffer, so typing in the entry later does not change the
    // name already requested.
    snprintf(net_connect_buffer, sizeof net_connect_buffer, "%s", text);
    net_connect_address = net_connect_buffer;
    menu_screen = menu_none;
    menu_focus = 0;
}

void menu_multiplayer_key(InputCode code) {
    if (move_focus(code, 3)) return;
    switch (menu_focus) {
    case 0:
        if (ui_button_key(&menu_back_button, code)) menu_go(menu_main);
        return;
    case 1:
        if (ui_button_key(&menu_connect_button, code)) connect_key();
        return;
    case 2:
        if (!ui_button_key(&menu_restart_button, code)) return;
        // Outside a running network race no request is sent, and the press just closes the menu.
        if (net_socket != -1 && net_client_state == net_state_racing) {
            if (net_send_restart_request())
                console_message("Requesting restart\n");
            else
                console_messagef("sendto error (%.100s)", net_error_text ? net_error_text : "");
        }
        menu_screen = menu_none;
        menu_focus = 0;
        return;
    }
    // The rows 0 to 2 have returned above, so from here on the focus is on the server name entry.
    int &cursor = server_name_history_cursor;
    if (key_is(code, menu_key_page_up)) {
        int next = cursor + 1 > server_history_lines - 1 ? server_history_lines - 1 : cursor + 1;
        // When the newest line is already in the entry, the first press goes on to the line before
        // it; otherwise it would seem to do nothing.
        if (next == 0 && strcmp(server_name_history[0], settings.server_name.text) == 0 &&
            server_history_lines > 1)
            next = 1;
        cursor = next;
        // An unused line is empty and ends the history, so the step is taken back: to -1 if there
        // is no history at all, otherwise to the last line that has text.
        if (!server_name_history[cursor][0])
            cursor--;
        else
            server_entry_copy(cursor);
    } else if (key_is(code, menu_key_page_down)) {
        // Stepping past the newest line ends the browsing and leaves the text in the entry as it
        // is.
        if (cursor <= 0) {
            cursor = -1;
        } else {
            cursor--;
            server_entry_copy(cursor);
        }
    }
    ui_text_entry_key(&settings.server_name, code);
}

// ---------------------------------------------------------------------------
// The dispatcher
// ---------------------------------------------------------------------------

void menu_handle_key(InputCode code) {
    // Once a handler has set this flag the remaining codes are dropped until it is cleared. The
    // main menu depends on it when it opens the quit question.
    if (menu_screen_changed) return;
    switch (menu_screen) {
    case menu_main: menu_main_key(code); break;
    case menu_new_race: menu_new_race_key(code); break;
    case menu_list_chooser: list_chooser_key(code); break;
    case menu_playback_race: menu_playback_key(code); break;
    case menu_series_list: menu_series_list_key(code); break;
    case menu_series_event: menu_series_event_key(code); break;
    case menu_time_trial: menu_time_trial_key(code); break;
    case menu_bike_setup: bike_setup_key(code); break;
    case menu_suspension: suspension_key(code); break;
    case menu_stability: stability_key(code); break;
    case menu_controls: controls_key(code); break;
    case menu_graphics_sound: menu_graphics_sound_key(code); break;
    case menu_multiplayer: menu_multiplayer_key(code); break;
    case menu_console: console_handle_key(code); break;
    // Any code that arrives here confirms the quit, without a test of which key it was.
    case menu_quit_confirm: quit_requested = 1; break;
    default: break;
    }
}
