// The menu screens: one key dispatcher over the screen handlers, the rows of
// every screen in focus order, and the drawing of the current screen. Row 0 of
// every screen is its way back.
#pragma once

#include <cstdint>

#include "engine/widgets.h"
#include "game/race_state.h"
#include "platform/platform.h"

struct ControlBinding;

const int menu_page_rows = 20;

// Hands a pressed code to the current screen (nothing while
// menu_screen_changed is set).
void menu_handle_key(InputCode code);
// Draws the current screen over the frame; nothing for -1.
void menu_draw_current();
// Fills the Playback Race screen's first page from the demo list.
void menu_playback_first_page();
// Fills the Points Series screen's first page from the series list.
void menu_series_first_page();

// The screen handlers that have their own entry.
void menu_main_key(InputCode code);
void menu_new_race_key(InputCode code);
void menu_playback_key(InputCode code);
void menu_series_list_key(InputCode code);
void menu_series_event_key(InputCode code);
void menu_time_trial_key(InputCode code);
void menu_graphics_sound_key(InputCode code);
void menu_multiplayer_key(InputCode code);

// Starts the next event of the chosen series: 1 when a race was started, 0
// when the series has none left.
int series_start_event();

// What the menus start races with; tests put a recorder here.
typedef void (*MenuRaceReset)(const LineupCode *lineup, int playback, int record, int32_t time_limit_ticks, int laps,
                              int skill);
extern MenuRaceReset menu_race_reset;

// The list chooser: picks one option of a choice over pages of 20 rows.
extern UiChoice *list_chooser_choice;
extern const char *list_chooser_title;
extern MenuScreen list_chooser_return_screen;
extern int list_chooser_page;
extern UiButton list_chooser_entries[menu_page_rows];
void list_chooser_open(UiChoice *choice, const char *title);

// The paged lists of the Playback Race and Points Series screens.
extern int playback_page;
extern UiButton playback_entries[menu_page_rows];
extern int series_list_page;
extern UiButton series_list_entries[menu_page_rows];

// The server history entry shown in the "Server" field, -1 for none.
extern int server_name_history_cursor;

// Gates that series riders take for a later event, best of the previous
// event first.
extern const int series_gate_order_small[15];
extern const int series_gate_order_large[40];
// The stop-wheelies bits of the "Stop Wheelies" options (No, Yes, Front Only).
extern const int stop_wheelies_bits[3];

// The fixed buttons of the screens, for drawing and tests.
extern UiButton menu_main_buttons[9];
extern UiButton menu_back_button;        // "Back to Main Menu"
extern UiButton menu_start_button;       // "Start"
extern UiButton menu_bike_back_button;   // "Back to Bike Setup Menu"
extern UiButton menu_suspension_button;  // "Suspension and Gearing"
extern UiButton menu_stability_button;   // "Advanced Stability Setup"
extern UiButton menu_cancel_button;      // "Cancel"
extern UiButton menu_prev_page_button;
extern UiButton menu_next_page_button;
extern UiButton menu_series_back_button;  // "Back to Points Series List"
extern UiButton menu_series_event_buttons[3];
extern UiButton menu_switch_mode_button;
extern UiButton menu_connect_button;
extern UiButton menu_restart_button;

// A row of a screen: the widget it drives.
enum MenuRowKind { menu_row_button, menu_row_choice, menu_row_slider, menu_row_entry, menu_row_binding };
struct MenuRow {
    MenuRowKind kind;
    void *widget;  // UiButton, UiChoice, UiSlider, UiTextEntry or ControlBinding
};
// The rows of screen id in focus order; count receives how many (0 for a
// screen without fixed rows).
const MenuRow *menu_rows(MenuScreen id, int *count);
// The rectangle a row's widget stores when drawn.
UiRect *menu_row_rect(const MenuRow &row);

// Non-negative remainder, for ring and gate indexes that can go below 0.
inline int menu_wrap(int value, int modulus) {
    int r = value % modulus;
    return r < 0 ? r + modulus : r;
}

// Drawing.
void menu_draw_backdrop();
void menu_draw_main();
void menu_draw_new_race();
void menu_draw_list_chooser();
void menu_draw_playback();
void menu_draw_series_list();
void menu_draw_series_standings();
void menu_draw_time_trial();
void menu_draw_controls();
void menu_draw_graphics_setup();
void menu_draw_console();
void menu_draw_binding_row(ControlBinding *binding, int focused, float origin[2], const float scale[2], float width,
                           float x, float label_fraction);
// Orders standings rows: the higher total first, then the better position in
// the last round counted, then the lower rider index.
int standings_compare(const void *a, const void *b);
