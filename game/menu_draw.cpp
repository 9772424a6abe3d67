// Drawing of the menu screens: each is a column of widgets in the 4:3 virtual
// screen, drawn in focus order with the focused row highlighted. Drawing a
// widget stores its window rectangle for the mouse; a row left out of a screen
// has its rectangle cleared so that it cannot be clicked.
#include <GL/gl.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/core.h"
#include "engine/font.h"
#include "engine/gl_caps.h"
#include "engine/overlay.h"
#include "engine/shared_state.h"
#include "game/bindings.h"
#include "game/console.h"
#include "game/main_loop.h"
#include "game/menu.h"
#include "game/program.h"
#include "game/series.h"
#include "game/settings.h"
#include "net/client.h"
#include "platform/platform.h"
#include "sim/bike_model.h"
#include "sim/physics.h"

static const float border = 0.125f;
static const float button_width = 15.0f;
// 3 * 0.125 + 1 = 1.375: a row one unit tall and a gap of 0.375 below it. Row n of a column
// therefore sits row_step * n under the first.
static const float row_step = 3 * border + 1;
static const float full_width = 41.99667f;
static const float half_width = 20.333334f;
// right_column + half_width is 42.3267, the same right edge as a full_width row that starts at x =
// 0.33, as the paged lists do.
static const float right_column = 21.993334f;

static const float white[4] = {1, 1, 1, 1};
static const float title_background[4] = {0, 0, 0, 0.25f};
// Indexes into ui_colour_pairs, which supplies a text and a background colour for each.
static const int pair_green = 7, pair_green_bright = 5, pair_red = 8, pair_plain = 2, pair_focused = 3;

// A 2D frame whose pen is moved to positions measured from the frame's origin.
struct Frame {
    // Handed with scale to the widgets, which store their window rectangles from them, so origin
    // has to follow the pen. A bare glTranslatef does not update it and belongs inside a push and
    // pop.
    float origin[2];
    float scale[2];
    float x, y;  // where the pen is, from the frame's origin
};

// Opens a screen units_high units tall and takes origin and scale from it; the pen restarts at 0,
// 0. The caller closes the frame with ui_end once its last widget is drawn.
static void frame_begin(Frame *f, float units_high, float x, float y) {
    ui_begin_screen_4x3(units_high, x, y, f->origin, f->scale);
    f->x = f->y = 0;
}
// Turns an absolute position into the relative step that ui_translate takes: from (0, -2) to (0,
// -3.375) it moves by (0, -1.375). Rows can thus be placed in any order without adding up rounding
// or undoing the previous move.
static void frame_at(Frame *f, float x, float y) {
    ui_translate(f->origin, x - f->x, y - f->y);
    f->x = x;
    f->y = y;
}

static void draw_title(const char *text) {
    ui_draw_text_box(text, white, title_background, button_width, 0.5f);
}

static void draw_pair_box(const char *text, int pair, float width, float alignment) {
    ui_draw_text_box(text, ui_colour_pairs[pair].text, ui_colour_pairs[pair].background, width, alignment);
}

// A start action: a label in the green pair, brighter when focused.
static void draw_start_label(Frame *f, UiButton *button, int focused, float width) {
    const UiColourPair &pair = ui_colour_pairs[focused ? pair_green_bright : pair_green];
    ui_draw_label(button, f->origin, f->scale, width, 0.5f, pair.text, pair.background);
}

// The row number passed here has to be the row's index in the focus order of the screen, or the
// highlight lands on a different widget than the keys drive.
static bool focused(int row) { return menu_focus == row; }

// The frame of the list screens: the title, then 2 units down the way back.
static void list_frame_begin(Frame *f, const char *title, UiButton *back) {
    // Leaves the frame open, so the caller adds its own rows and then calls ui_end. The way back
    // is drawn as focus row 0, and callers number their rows from 1.
    frame_begin(f, 32, 0, -(border + 1));
    draw_title(title);
    frame_at(f, 0, -2);
    ui_draw_button(back, focused(0), f->origin, f->scale, button_width, 0.5f);
}

void menu_draw_backdrop() {
    ui_begin_lines(1);
    // The factors of 2 cancel, leaving the aspect ratio plus 1 as the width. Starting at x = -1,
    // the rectangle ends at the aspect ratio, 1.33 for a 4:3 view.
    ui_fill_rect(0.2f, 0.2f, 0.2f, 0.5f, -1, -1, 2 * view_tan_half_width / (2 * view_tan_half_height) + 1, 2);
    ui_end();
    // The build stamp, a sixteenth of the half height tall, in the bottom right.
    ui_begin_lines(32);
    glTranslatef(0, -31, 0);
    float right = 32 * view_tan_half_width / view_tan_half_height;
    font_draw_text_right_shadowed(0.75f, 0.75f, 0.75f, 1, right, "2011-07-22 snapshot");
    ui_end();
}

// This screen has no title: its nine buttons start 4.5 units down and their array index is also
// their focus row.
void menu_draw_main() {
    Frame f;
    frame_begin(&f, 32, 0, -4.5f);
    for (int i = 0; i < 9; i++) {
        frame_at(&f, 0, -row_step * i);
        ui_draw_button(&menu_main_buttons[i], focused(i), f.origin, f.scale, button_width, 0.5f);
    }
    ui_end();
    // The notice is opaque until clock_now reaches 9, half faded at 9.5 and gone at 10. After that
    // the function returns before opening the second screen, so no begin is left without its end.
    float alpha = float(10.0 - clock_now);
    alpha = alpha < 0 ? 0 : alpha > 1 ? 1 : alpha;
    if (alpha <= 0) return;
    ui_begin_lines(40);
    const char *lines[2] = {"Although this software depicts real objects and places, it is not",
                            "endorsed by or affiliated with any of the subjects depicted."};
    for (int i = 0; i < 2; i++) {
        glPushMatrix();
        // The two lines go to 37 and 38 units down a screen of 40, centred over 53.33 units, which
        // is 40 * 4 / 3.
        glTranslatef(0, -float(37 + i), 0);
        font_draw_text_centered_shadowed(1, 1, 1, alpha, 0, 53.333332f, lines[i]);
        glPopMatrix();
    }
    ui_end();
}

// Focus rows: 0 back, 1 start, 2 to 4 the choices, 5 and 6 the sliders, then one per gate from 7
// on. The gates get a frame with smaller units, because forty more rows would not fit at the first
// frame's size.
void menu_draw_new_race() {
    Frame f;
    list_frame_begin(&f, "New Race", &menu_back_button);
    frame_at(&f, 0, -2 - row_step);
    draw_start_label(&f, &menu_start_button, focused(1), button_width);
    UiChoice *choices[3] = {&track_choice, &settings.record, &settings.skill};
    for (int i = 0; i < 3; i++) {
        frame_at(&f, right_column, -2 - row_step * i);
        ui_draw_choice(choices[i], focused(2 + i), f.origin, f.scale, half_width, 0.5f, 0.375f);
    }
    UiSlider *sliders[2] = {&settings.minutes, &settings.laps};
    for (int i = 0; i < 2; i++) {
        // Continues the right column below the three choices, so the sliders land at -6.125 and
        // -7.5.
        frame_at(&f, right_column, -2 - row_step * (3 + i));
        ui_draw_slider(sliders[i], focused(5 + i), f.origin, f.scale, half_width, 0.5f, 0.375f);
    }
    ui_end();
    // The gates, a second frame: two columns of twenty.
    Frame g;
    // The depth already used is measured in 32nds of the height, so 42 / 32 converts it to this
    // frame's units: 2 + 1.375 * 5.5 = 9.5625 becomes 12.55. With the top margin the gates start
    // 13.68 units down, and the twentieth row ends up at 39.8, still inside 42.
    frame_begin(&g, 42, 0, -(border + 1) - 42.0f / 32 * (2 + row_step * 5.5f));
    for (int k = 0; k < gate_slot_count; k++) {
        // Gate 23, for example, goes to the second column, fourth row, and has focus row 30. The
        // widgets must be given g's origin and scale, not f's, for their rectangles to match this
        // smaller frame.
        frame_at(&g, k < 20 ? 0 : 28, -row_step * (k % 20));
        ui_draw_choice(&gate_slot_choices[k], focused(7 + k), g.origin, g.scale, 18.666666f, 0.5f, 0.33f);
    }
    ui_end();
}

// Prev Page, twenty list rows (empty ones cleared) and Next Page, from y on.
static void draw_paged(Frame *f, float y, int first_row, UiButton *rows, bool show_prev, bool show_next,
                       bool as_buttons) {
    // List rows are packed at 1.25 units instead of 1.375. With y = -4 the Next Page button then
    // sits at -30.375, or 31.5 units below the top of the 32 unit screen; the wider step would
    // push it off the bottom.
    const float x = 0.33f, step = 2 * border + 1;
    frame_at(f, x, y);
    // Focus numbers are fixed whether or not a widget is shown: Prev Page is first_row - 1, the
    // list rows follow from first_row, and Next Page is first_row + 20. A hidden button gets its
    // rectangle cleared because the one from an earlier draw would still catch the mouse.
    if (show_prev)
        ui_draw_button(&menu_prev_page_button, focused(first_row - 1), f->origin, f->scale, full_width, 0.5f);
    else
        ui_rect_clear(&menu_prev_page_button.rect);
    for (int i = 0; i < menu_page_rows; i++) {
        frame_at(f, x, y - row_step - step * i);
        // A null label marks an unused row. The loop goes on instead of stopping, so the stale
        // rectangles of all later empty rows are cleared too.
        if (!rows[i].label) {
            ui_rect_clear(&rows[i].rect);
            continue;
        }
        if (as_buttons)
            ui_draw_button(&rows[i], focused(first_row + i), f->origin, f->scale, full_width, 0.5f);
        else
            ui_draw_list_row(&rows[i], focused(first_row + i), f->origin, f->scale, full_width, 0, i);
    }
    // Measured from the full page length, so Next Page keeps its place on a page that is only
    // partly filled.
    frame_at(f, x, y - row_step - step * menu_page_rows);
    if (show_next)
        ui_draw_button(&menu_next_page_button, focused(first_row + menu_page_rows), f->origin, f->scale, full_width,
                       0.5f);
    else
        ui_rect_clear(&menu_next_page_button.rect);
}

// Focus rows: 0 cancel, 1 Prev Page, 2 to 21 the options, 22 Next Page. Both page buttons are
// shown on each page, the first and last included.
void menu_draw_list_chooser() {
    Frame f;
    list_frame_begin(&f, list_chooser_title, &menu_cancel_button);
    draw_paged(&f, -4, 2, list_chooser_entries, true, true, false);
    ui_end();
}

void menu_draw_playback() {
    Frame f;
    list_frame_begin(&f, "Playback Race", &menu_back_button);
    frame_at(&f, right_column, -2);
    ui_draw_choice(&settings.playback_mode, focused(1), f.origin, f.scale, half_width, 0.5f, 0.5f);
    // The playback mode takes focus row 1 and Prev Page row 2, so the list starts at 3 here and
    // not at 2 as in the other paged screens.
    draw_paged(&f, -4, 3, playback_entries, true, true, false);
    ui_end();
}

void menu_draw_series_list() {
    Frame f;
    list_frame_begin(&f, "Points Series", &menu_back_button);
    // Zero-based index of the last page: 20 series give 19 / 20 = 0, a single page, and 21 give 20
    // / 20 = 1. An empty list counts as one page, so neither page button is shown.
    int last = series_count > 0 ? (series_count - 1) / menu_page_rows : 0;
    draw_paged(&f, -4, 2, series_list_entries, series_list_page != 0, series_list_page != last, true);
    ui_end();
}

// One standings row: a rider's index and the total of the block.
struct StandingsRow {
    // Robots have the indexes from 0 up; the index equal to the robot count is the player.
    int rider;
    // Summed from the first round of the series through the last round of the block, so a later
    // block carries on the earlier points.
    int total;
    int last_position;  // position in the last round counted; lower is better
};

// A negative result puts a first. With equal totals, last positions 2 and 5 put the rider with 2
// ahead. The rider index settles what is left, so two different riders never compare equal and the
// order does not depend on how the sort treats ties.
int standings_compare(const void *a, const void *b) {
    const StandingsRow *x = static_cast<const StandingsRow *>(a), *y = static_cast<const StandingsRow *>(b);
    if (x->total != y->total) return x->total > y->total ? -1 : 1;
    if (x->last_position != y->last_position) return x->last_position < y->last_position ? -1 : 1;
    return x->rider < y->rider ? -1 : x->rider > y->rider;
}

// Rounds of a series: the event that closes each one.
static int series_round_ends(const SeriesDef &s, int *ends, int max) {
    int n = 0;
    for (int e = 0; e < s.event_count && n < max; e++)
        if (s.events[e].round_points[0] != 0) ends[n++] = e;
    return n;
}

// Draws the standings in blocks of up to eight rounds, each with its own heading and its own
// sorted riders. y is relative to the current pen position, in frame units. The matrix is pushed
// and popped around it all, so the frame's tracked pen stays true.
static void draw_standings_table(Frame *f, const SeriesDef &s, float y) {
    int ends[64];
    int rounds = series_round_ends(s, ends, 64);
    // At most 39 robots, since the player is added as one more row and rows holds 40.
    int riders = s.robot_count < 0 ? 0 : s.robot_count > 39 ? 39 : s.robot_count;
    int completed = s.motos_completed;
    // Two thirds scale: everything below in table units.
    const float k = 2.0f / 3.0f;
    glPushMatrix();
    glScalef(k, k, 1);
    // Dividing by the scale keeps the starting point where the caller asked: -1.375 becomes
    // -2.0625 table units. Likewise the 57 units of the bars come out as 38 frame units, the width
    // of the status line above the table.
    float ty = y / k;
    // Twelve rounds make two blocks, 1 to 8 and 9 to 12. The second condition lets a series
    // without rounds through once, so its riders are still listed.
    for (int block = 0; block * 8 < rounds || (block == 0 && rounds == 0); block++) {
        int first = block * 8, last = first + 8 < rounds ? first + 8 : rounds;
        glPushMatrix();
        glTranslatef(0, ty, 0);
        ui_fill_rect(0, 0, 0, 0.5f, 0, -border, 57, 1 + border);
        font_draw_text_centered(1, 1, 1, 1, 0, 3, "No.");
        font_draw_text_centered(1, 1, 1, 1, 3, 6, "Total");
        for (int r = first; r < last; r++) {
            char text[32];
            snprintf(text, sizeof text, "Rd %d", r + 1);
            font_draw_text_centered(1, 1, 1, 1, 6 + 6.0f * (r - first), 12 + 6.0f * (r - first), text);
        }
        glPopMatrix();
        ty -= 1 + 2 * border;
        // Rebuilt for each block, because the totals grow and the order of the riders can change
        // from one block to the next.
        StandingsRow rows[40];
        for (int i = 0; i <= riders; i++) {
            rows[i] = {i, 0, 0};
            for (int r = 0; r < last; r++) {
                // A round counts once its closing event has been run. The ends ascend, so the
                // first open round means the later ones are open as well.
                if (ends[r] >= completed) break;
                const SeriesEvent &e = s.events[ends[r]];
                int p = e.round_positions[i];
                // A position outside the points table earns nothing but is still kept as the last
                // position for breaking ties.
                if (p >= 0 && p < series_position_count) rows[i].total += e.round_points[p];
                rows[i].last_position = p;
            }
        }
        heap_sort(rows, size_t(riders + 1), sizeof rows[0], standings_compare);
        for (int i = 0; i <= riders; i++) {
            glPushMatrix();
            glTranslatef(0, ty, 0);
            if (i % 2) ui_fill_rect(1, 1, 1, 0.25f, 0, 0, 57, 1);
            char text[64];
            int rider = rows[i].rider;
            // The player's number comes from the settings as text and is tinted blue; race_numbers
            // is read for robots alone.
            if (rider == riders) {
                font_draw_text_centered(0.75f, 0.75f, 1, 1, 0, 3, settings.number.text);
            } else {
                snprintf(text, sizeof text, "%d", int(s.race_numbers[rider]));
                font_draw_text_centered(1, 1, 1, 1, 0, 3, text);
            }
            snprintf(text, sizeof text, "%d", rows[i].total);
            font_draw_text_centered(1, 1, 1, 1, 3, 6, text);
            // The first event of the block's first round is the one after the previous block's
            // last closing event. In the second block that is ends[7] + 1.
            int start = first == 0 ? 0 : ends[first - 1] + 1;
            for (int r = first; r < last; r++) {
                int motos[3], count = 0;
                // A cell has room for three finishes, so events past the third are left out of it.
                // start still has to jump past the closing event below, or the next round would
                // pick them up.
                for (int e = start; e <= ends[r] && count < 3; e++) motos[count++] = e;
                start = ends[r] + 1;
                // Counts how many of the collected motos have been run; motos_completed is a
                // count, so event e is done when e < completed.
                int done = 0;
                while (done < count && motos[done] < completed) done++;
                char cell[64];
                // Finish positions are stored from 0 and shown from 1.
                auto place = [&](int m) { return s.events[motos[m]].finish_positions[rider] + 1; };
                if (done == count && count > 0) {
                    // The points come from the position in the round as a whole, not from the
                    // single motos. In a two-moto round worth 25 points, finishes stored as 0 and
                    // 2 read "25 (1-3)".
                    int points = 0, p = s.events[ends[r]].round_positions[rider];
                    if (p >= 0 && p < series_position_count) points = s.events[ends[r]].round_points[p];
                    if (count == 1) snprintf(cell, sizeof cell, "%d (%d)", points, place(0));
                    else if (count == 2) snprintf(cell, sizeof cell, "%d (%d-%d)", points, place(0), place(1));
                    else snprintf(cell, sizeof cell, "%d (%d-%d-%d)", points, place(0), place(1), place(2));
                } else if (count == 2 && done == 1) {
                    // Half of a two-moto round: the first finish is shown and the points stay
                    // open, as in "- (4-)". A three-moto round under way shows a plain dash until
                    // it is complete.
                    snprintf(cell, sizeof cell, "- (%d-)", place(0));
                } else {
                    snprintf(cell, sizeof cell, "-");
                }
                font_draw_text_centered(1, 1, 1, 1, 6 + 6.0f * (r - first), 12 + 6.0f * (r - first), cell);
            }
            glPopMatrix();
            ty -= 1;
        }
        ty -= 0.5f;
        if (last >= rounds) break;
    }
    glPopMatrix();
    (void)f;
}

void menu_draw_series_standings() {
    Frame f;
    // With no list or a selection out of range, the screen still draws its title and buttons, so
    // the way back keeps working; the status line and the table are skipped.
    bool valid = series_list && series_selected >= 0 && series_selected < series_count;
    list_frame_begin(&f, valid ? series_list[series_selected].title : "Points Series", &menu_series_back_button);
    frame_at(&f, 0, -2 - row_step);
    draw_start_label(&f, &menu_series_event_buttons[0], focused(1), button_width);
    for (int i = 1; i < 3; i++) {
        frame_at(&f, 0, -2 - row_step * (1 + i));
        ui_draw_button(&menu_series_event_buttons[i], focused(1 + i), f.origin, f.scale, button_width, 0.5f);
    }
    if (valid) {
        const SeriesDef &s = series_list[series_selected];
        frame_at(&f, 0, -2 - row_step * 4.5f);
        ui_fill_rect(0, 0, 0, 0.5f, 0, -border, 38, 1 + border);
        // The %.900s limits keep the name or title and the fixed words around it within the 1024
        // bytes.
        char text[1024];
        // The count of motos run doubles as the index of the next event, which exists only while
        // it is below event_count.
        if (s.motos_completed < s.event_count)
            snprintf(text, sizeof text, "Next Event: %.900s", s.events[s.motos_completed].name);
        else
            snprintf(text, sizeof text, "%.900s Final Standings", s.title);
        font_draw_text_white(text);
        // The pen is still on the status line, so the table's y starts one row below that line and
        // not below the frame's origin.
        draw_standings_table(&f, s, -row_step);
    }
    ui_end();
}

// The start button and the track choice are the same objects the New Race screen draws. Their
// rectangles are those of whichever screen was drawn last.
void menu_draw_time_trial() {
    Frame f;
    list_frame_begin(&f, "Time Trial", &menu_back_button);
    frame_at(&f, 0, -2 - row_step);
    draw_start_label(&f, &menu_start_button, focused(1), button_width);
    frame_at(&f, 0, -2 - row_step * 2);
    ui_draw_choice(&track_choice, focused(2), f.origin, f.scale, full_width, 0.5f, 0.4f);
    frame_at(&f, 0, -2 - row_step * 3);
    ui_draw_slider(&settings.ghost_fade_distance, focused(3), f.origin, f.scale, full_width, 0.5f, 0.4f);
    frame_at(&f, 0, -2 - row_step * 4);
    ui_draw_choice(&settings.time_trial_abort, focused(4), f.origin, f.scale, full_width, 0.5f, 0.4f);
    ui_end();
}

// Focus rows: 0 back, 1 and 2 the buttons, 3 to 5 the right column, 6 to 9 the textures, 10 to 14
// the sliders, 15 to 19 the left choices and 20 to 23 the right ones. Inserting a row means
// renumbering those after it here and in the screen's row table.
static void draw_bike_setup() {
    Frame f;
    Settings &s = settings;
    list_frame_begin(&f, "Bike Setup", &menu_back_button);
    UiButton *buttons[2] = {&menu_suspension_button, &menu_stability_button};
    for (int i = 0; i < 2; i++) {
        frame_at(&f, 0, -2 - row_step * (1 + i));
        ui_draw_button(buttons[i], focused(1 + i), f.origin, f.scale, button_width, 0.5f);
    }
    frame_at(&f, right_column, -2);
    ui_draw_choice(&s.bike, focused(3), f.origin, f.scale, half_width, 0.5f, 0.33f);
    frame_at(&f, right_column, -2 - row_step);
    ui_draw_text_entry(&s.name, focused(4), f.origin, f.scale, half_width, 0, 0.33f);
    frame_at(&f, right_column, -2 - row_step * 2);
    ui_draw_text_entry(&s.number, focused(5), f.origin, f.scale, half_width, 0, 0.33f);
    UiChoice *skins[4] = {&s.rider_texture, &s.head_texture, &s.bike_texture, &s.wheel_texture};
    // y runs on through the textures and the sliders, so the two columns of choices below start
    // where those end, at -18.5.
    float y = -2 - row_step * 3;
    for (int i = 0; i < 4; i++, y -= row_step) {
        frame_at(&f, 0, y);
        ui_draw_choice(skins[i], focused(6 + i), f.origin, f.scale, full_width, 0.5f, 0.33f);
    }
    UiSlider *sliders[5] = {&s.stability, &s.auto_clutch_rpms, &s.brake_torque, &s.rear_brake_torque,
                            &s.max_dab_speed};
    for (int i = 0; i < 5; i++, y -= row_step) {
        frame_at(&f, 0, y);
        ui_draw_slider(sliders[i], focused(10 + i), f.origin, f.scale, full_width, 0.5f, 0.5f);
    }
    UiChoice *left[5] = {&s.arcade, &s.front_brake, &s.rear_brake, &s.stop_wheelies, &s.auto_shift};
    UiChoice *right[4] = {&s.auto_dab, &s.sticky_dab, &s.reverse_steering, &s.lean_indicator};
    for (int i = 0; i < 5; i++) {
        frame_at(&f, 0, y - row_step * i);
        ui_draw_choice(left[i], focused(15 + i), f.origin, f.scale, half_width, 0.5f, 0.67f);
    }
    for (int i = 0; i < 4; i++) {
        frame_at(&f, right_column, y - row_step * i);
        ui_draw_choice(right[i], focused(20 + i), f.origin, f.scale, half_width, 0.5f, 0.67f);
    }
    ui_end();
}

// The rows come from menu_rows, but the gaps and the unit readouts are picked by row number.
// Reordering the table there without changing both places here would put readouts beside the wrong
// sliders.
static void draw_suspension() {
    Frame f;
    list_frame_begin(&f, "Suspension and Gearing", &menu_bike_back_button);
    int count = 0;
    const MenuRow *rows = menu_rows(menu_suspension, &count);
    const BikeModel *model = bike_model_find(settings.bike.options[settings.bike.index]);
    float y = -2;
    for (int i = 1; i < count; i++) {
        // Half a row between the fork, the shock, the sprockets, the rider's
        // springs and the mass distribution.
        y -= row_step + ((i == 6 || i == 10 || i == 12 || i == 16) ? row_step / 2 : 0);
        frame_at(&f, 0, y);
        // The widget is an untyped pointer, so each row after the back button must be a slider for
        // this cast to be valid.
        UiSlider *slider = static_cast<UiSlider *>(rows[i].widget);
        ui_draw_slider(slider, focused(i), f.origin, f.scale, 30, 0.5f, 0.5f);
        // Without a model for the chosen bike there is nothing to convert with; the sliders remain
        // usable and just lack the readout.
        if (!model) continue;
        // The spring, preload and oil level functions take a fraction, so a slider at 50 passes
        // 0.5. The sprocket rows below instead add the raw slider value to the model's tooth
        // count: 13 teeth and a slider at 1 read "14.00 teeth".
        float v = float(slider->value * 0.01);
        char text[64] = "";
        switch (i) {
        case 3: snprintf(text, sizeof text, "%.3f kg/mm", bike_model_fork_spring_kg_mm(model, v)); break;
        case 4: snprintf(text, sizeof text, "%.2f mm", bike_model_fork_preload_mm(model, v)); break;
        case 5: snprintf(text, sizeof text, "%.2f mm", bike_model_fork_oil_level_mm(model, v)); break;
        case 8: snprintf(text, sizeof text, "%.2f kg/mm", bike_model_shock_spring_kg_mm(model, v)); break;
        case 9: snprintf(text, sizeof text, "%.2f mm", bike_model_shock_preload_mm(model, v)); break;
        case 10:
            snprintf(text, sizeof text, "%.2f teeth", bike_model_countershaft_teeth(model) + slider->value);
            break;
        case 11:
            snprintf(text, sizeof text, "%.2f teeth", bike_model_rear_sprocket_teeth(model) + slider->value);
            break;
        }
        // Rows without a case leave text empty and get no readout. The others are centred in the
        // space right of the 30 unit slider.
        if (text[0]) font_draw_text_centered(1, 1, 1, 1, 30.5f, full_width, text);
    }
    ui_end();
}

static void draw_stability() {
    Frame f;
    list_frame_begin(&f, "Advanced Stability Setup", &menu_bike_back_button);
    int count = 0;
    const MenuRow *rows = menu_rows(menu_stability, &count);
    for (int i = 1; i < count; i++) {
        frame_at(&f, 0, -2 - row_step * i);
        // As on the suspension screen, the cast relies on each row after the first being a slider.
        ui_draw_slider(static_cast<UiSlider *>(rows[i].widget), focused(i), f.origin, f.scale, full_width, 0.5f,
                       0.5f);
    }
    ui_end();
}

void menu_draw_binding_row(ControlBinding *binding, int is_focused, float origin[2], const float scale[2],
                           float width, float x, float label_fraction) {
    (void)x;
    // With a width of 41.997 and a fraction of 0.25 the label's share is 10.499. Its box is one
    // border narrower and the value box starts one border further right, leaving a gap of 0.25
    // between them.
    float label_width = width * label_fraction;
    draw_pair_box(binding->label, pair_plain, label_width - border, 0);
    char text[1100];
    // The order decides what is shown: a binding being captured shows the prompt even if it
    // already has a key, and a key name wins over a device. The precisions keep the longest text
    // within the 1100 bytes.
    if (capture_binding == binding) {
        snprintf(text, sizeof text, "<<PRESS A KEY>>");
    } else if (binding->key_name) {
        snprintf(text, sizeof text, "%.1023s", binding->key_name);
    } else if (binding->device_name) {
        snprintf(text, sizeof text, "%.1000s %s", binding->device_name,
                 binding->full_point < 0 ? "(Negative)" : "(Positive)");
    } else {
        snprintf(text, sizeof text, "None");
    }
    glPushMatrix();
    glTranslatef(label_width + border, 0, 0);
    draw_pair_box(text, is_focused ? pair_focused : pair_plain, width - label_width - 2 * border, 0.5f);
    glPopMatrix();
    // The row is made of plain text boxes, so the rectangle for the mouse is stored here by hand.
    // It spans label and value alike. origin still marks the row's left end, because the
    // translation above went through the matrix alone.
    UiRect *rect = &binding->rect;
    rect->x0 = int(origin[0] * scale[0]);
    rect->y0 = int((origin[1] + 1) * scale[1]);
    rect->x1 = int(scale[0] * (origin[0] + width));
    rect->y1 = int(origin[1] * scale[1]);
}

void menu_draw_controls() {
    Frame f;
    list_frame_begin(&f, "Customize Controls", &menu_back_button);
    for (int i = 0; i < binding_count; i++) {
        frame_at(&f, 0, -2 - row_step * (1 + i));
        menu_draw_binding_row(&control_bindings[i], focused(1 + i), f.origin, f.scale, full_width, 0, 0.25f);
    }
    ui_end();
}

// The first three rows are laid out by hand and the rest follow the row table from index 3.
// Whatever is not a slider there is cast to a choice, so a new kind of row needs its own branch.
void menu_draw_graphics_setup() {
    Frame f;
    list_frame_begin(&f, "Graphics/Sound Setup", &menu_back_button);
    frame_at(&f, right_column, -2);
    ui_draw_choice(&settings.video_mode, focused(1), f.origin, f.scale, half_width, 0.5f, 0.375f);
    frame_at(&f, right_column, -2 - row_step);
    ui_draw_button(&menu_switch_mode_button, focused(2), f.origin, f.scale, half_width, 0.5f);
    int count = 0;
    const MenuRow *rows = menu_rows(menu_graphics_sound, &count);
    float y = -2 - row_step * 2;
    for (int i = 3; i < count; i++, y -= row_step) {
        frame_at(&f, 0, y);
        const MenuRow &row = rows[i];
        if (row.kind == menu_row_slider) {
            ui_draw_slider(static_cast<UiSlider *>(row.widget), focused(i), f.origin, f.scale, full_width, 0.5f,
                           0.5f);
            continue;
        }
        UiChoice *choice = static_cast<UiChoice *>(row.widget);
        bool detected_row = choice == &settings.use_fbo || choice == &settings.use_shader;
        float width = detected_row ? 31.67f : full_width;
        // A detected row is narrower, so its fraction is raised to match: 0.5 * 41.997 / 31.67 is
        // 0.663, and 0.663 of 31.67 is again 21 units. The split lines up with that of the full
        // rows.
        ui_draw_choice(choice, focused(i), f.origin, f.scale, width, 0.5f, 0.5f * full_width / width);
        if (detected_row) {
            int detected = choice == &settings.use_fbo ? fbo_detected : shaders_detected;
            glPushMatrix();
            glTranslatef(width + border, 0, 0);
            draw_pair_box(detected ? "Detected" : "Not Detected", detected ? pair_green : pair_red,
                          full_width - width - 2 * border, 0.5f);
            glPopMatrix();
        }
    }
    frame_at(&f, 0, y - 0.25f);
    font_draw_text_centered(1, 0, 0, 1, 0, full_width, "Some settings will not take effect until next restart");
    // From here the matrix is scaled and moved without the frame knowing, so no widget with a
    // stored rectangle may follow. Dividing full_width by 0.75 keeps the text centred over the
    // same width.
    glScalef(0.75f, 0.75f, 1);
    const char *info[4] = {"Driver info:", gl_info_strings[0], gl_info_strings[1], gl_info_strings[2]};
    for (int i = 0; i < 4; i++) {
        glTranslatef(0, -1.0f, 0);
        // An information string that is null is drawn as an empty line.
        font_draw_text_centered(1, 1, 1, 1, 0, full_width / 0.75f, info[i] ? info[i] : "");
    }
    ui_end();
}

static void draw_multiplayer() {
    Frame f;
    list_frame_begin(&f, "Multiplayer", &menu_back_button);
    // Set anew on each draw from the socket, where -1 means not connected, so the button names
    // what pressing it will do.
    menu_connect_button.label = net_socket == -1 ? "Connect" : "Disconnect";
    frame_at(&f, 0, -2 - row_step);
    ui_draw_button(&menu_connect_button, focused(1), f.origin, f.scale, button_width, 0.5f);
    frame_at(&f, 0, -2 - row_step * 2);
    ui_draw_button(&menu_restart_button, focused(2), f.origin, f.scale, button_width, 0.5f);
    frame_at(&f, 0, -2 - row_step * 3);
    ui_draw_text_entry(&settings.server_name, focused(3), f.origin, f.scale, 32, 0, 0.1875f);
    // The rider table appears just while connected and racing.
    if (net_socket != -1 && net_client_state == net_state_racing) {
        frame_at(&f, 0, -2 - row_step * 5);
        ui_fill_rect(0, 0, 0, 0.25f, 0, -border, 39.5f, 1 + border);
        const char *heads[5] = {"Slot", "Ping", "No.", "Bike", "Name"};
        const float at[5] = {0.5f, 4, 8, 12, 20};
        for (int i = 0; i < 5; i++) {
            glPushMatrix();
            glTranslatef(at[i], 0, 0);
            font_draw_text_white(heads[i]);
            glPopMatrix();
        }
        int line = 0;
        for (int slot = 0; slot < 40; slot++) {
            // Slots with any other line-up code are skipped. line counts the shown slots alone, so
            // the table has no holes, while the first cell keeps the real slot number.
            if (net_lineup[slot] != 5 && net_lineup[slot] != 1) continue;
            line++;
            glPushMatrix();
            glTranslatef(0, -float(line), 0);
            if (line % 2 == 0) ui_fill_rect(1, 1, 1, 0.25f, 0, 0, 39.5f, 1);
            char cells[5][64];
            snprintf(cells[0], 64, "%d", slot);
            // Ticks times seconds per tick times 1000 gives milliseconds, cut to a whole number.
            // If a tick were 0.01 s, 5 ticks would read 50.
            snprintf(cells[1], 64, "%d", int(std::trunc(net_slot_ping_ticks[slot] * sim_tick_seconds * 1000)));
            snprintf(cells[2], 64, "%.3s", net_rider_number[slot]);
            // A slot may have no model or name yet; null becomes an empty cell, since %s must not
            // be given a null pointer.
            snprintf(cells[3], 64, "%.60s", net_rider_model[slot] ? net_rider_model[slot] : "");
            snprintf(cells[4], 64, "%.60s", net_rider_name[slot] ? net_rider_name[slot] : "");
            for (int i = 0; i < 5; i++) {
                glPushMatrix();
                glTranslatef(at[i], 0, 0);
                font_draw_text_white(cells[i]);
                glPopMatrix();
            }
            glPopMatrix();
        }
    }
    ui_end();
}

// Shows fifty lines of the message ring with the entry field below them. The width of 70.67 is 53
// * 4 / 3, the full width of a 4:3 screen 53 units high.
void menu_draw_console() {
    ui_begin_lines(1);
    ui_fill_rect(0, 0, 0, 0.75f, -1, -1, view_tan_half_width / view_tan_half_height + 1, 2);
    ui_end();
    Frame f;
    frame_begin(&f, 53, 0.67f, -1);
    for (int i = 0; i < 50; i++) {
        glPushMatrix();
        glTranslatef(0, -float(i), 0);
        // While scrolled back, the bottom line gives way to a row of markers, a sign that newer
        // messages lie below.
        if (i == 49 && console_scroll > 0) {
            font_draw_text_centered(0.75f, 0.75f, 0.75f, 1, 0, 70.666664f, "^    ^    ^    ^    ^");
        } else {
            // next is one past the newest message. With next at 100 and no scrolling, the rows
            // read entries 50 to 99; scrolled by 10, row 0 reads entry 40. Early in the ring the
            // sum goes below 0, and menu_wrap carries it round to the ring's end.
            int entry = menu_wrap(message_ring.next + i - console_scroll - 50, message_ring_lines);
            font_draw_text(0.75f, 0.75f, 0.75f, 1, message_ring.lines[entry]);
        }
        glPopMatrix();
    }
    frame_at(&f, 0, -50 - 3 * border);
    ui_draw_text_entry(&console_entry, focused(0), f.origin, f.scale, 70.666664f, 0, 0.03f);
    ui_end();
}

static void draw_quit() {
    Frame f;
    // Half the width of a 4:3 screen 25 units high is 16.67, so the pen is on the centre line and
    // text centred between 0 and 0 is centred on the screen.
    frame_begin(&f, 25, 16.666666f, -10);
    font_draw_text_centered(1, 1, 1, 1, 0, 0, "Kestrune");
    const char *lines[2] = {"Thanks for riding.", "Your settings are saved when the game ends."};
    for (int i = 0; i < 2; i++) {
        frame_at(&f, 0, -1.5f - float(i));
        font_draw_text_centered(0.9f, 0.9f, 0.9f, 1, 0, 0, lines[i]);
    }
    frame_at(&f, 0, -4);
    font_draw_text_centered(1, 1, 1, 1, 0, 0, "Press any key to exit or ESC to keep playing");
    ui_end();
}

void menu_draw_current() {
    MenuScreen screen = menu_screen;
    // The range test relies on the screens from menu_main to menu_multiplayer being consecutive in
    // the enum. A new screen has to pass this test and have a case in the switch below. Returning
    // here, before the push, keeps the attribute stack balanced.
    bool known = (screen >= menu_main && screen <= menu_multiplayer) || screen == menu_console ||
                 screen == menu_quit_confirm;
    if (!known) return;
    // Saves the enable flags, the current colour and the blending state, so the disables below and
    // whatever the widgets change are undone by glPopAttrib. Without the depth test off, the scene
    // already drawn could hide the menu.
    glPushAttrib(GL_ENABLE_BIT | GL_CURRENT_BIT | GL_COLOR_BUFFER_BIT);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    glDisable(GL_CULL_FACE);
    glDisable(GL_FOG);
    // The console lays down its own, darker backdrop.
    if (screen != menu_console) menu_draw_backdrop();
    switch (screen) {
    case menu_main: menu_draw_main(); break;
    case menu_new_race: menu_draw_new_race(); break;
    case menu_list_chooser: menu_draw_list_chooser(); break;
    case menu_playback_race: menu_draw_playback(); break;
    case menu_series_list: menu_draw_series_list(); break;
    case menu_series_event: menu_draw_series_standings(); break;
    case menu_time_trial: menu_draw_time_trial(); break;
    case menu_bike_setup: draw_bike_setup(); break;
    case menu_suspension: draw_suspension(); break;
    case menu_stability: draw_stability(); break;
    case menu_controls: menu_draw_controls(); break;
    case menu_graphics_sound: menu_draw_graphics_setup(); break;
    case menu_multiplayer: draw_multiplayer(); break;
    case menu_console: menu_draw_console(); break;
    case menu_quit_confirm: draw_quit(); break;
    }
    glPopAttrib();
}
