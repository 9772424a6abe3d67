// The race state: who rides in which slot, the race's ticks and limits, the
// running order, the followed rider and the menu screen. The parts that the
// lower rooms read are declared in engine/shared_state.h, which this includes,
// so this one header gives the whole of it.
#pragma once

#include <cstdint>

#include "engine/shared_state.h"

// What a gate of the next race holds: 0 empty, 1 human, 2 robot, 3 robot on a
// 125, 4 robot on a 250, 5 remote rider, 1000 + n a series robot numbered n.
typedef int32_t LineupCode;
const LineupCode lineup_empty = 0;
const LineupCode lineup_human = 1;
const LineupCode lineup_robot = 2;
extern LineupCode lineup[rider_slot_count];  // handed to the next race reset

// Set by the quit confirmation; the main loop ends at the next frame.
extern int32_t quit_requested;

// Menu screen ids.
typedef int32_t MenuScreen;
const MenuScreen menu_none = -1;
const MenuScreen menu_main = 0;
const MenuScreen menu_new_race = 1;
const MenuScreen menu_list_chooser = 2;
const MenuScreen menu_playback_race = 3;
const MenuScreen menu_series_list = 4;
const MenuScreen menu_series_event = 5;
const MenuScreen menu_time_trial = 6;
const MenuScreen menu_bike_setup = 7;
const MenuScreen menu_suspension = 8;
const MenuScreen menu_stability = 9;
const MenuScreen menu_controls = 10;
const MenuScreen menu_graphics_sound = 11;
const MenuScreen menu_multiplayer = 12;
const MenuScreen menu_console = 15;
const MenuScreen menu_quit_confirm = 17;

extern MenuScreen menu_screen;
extern int32_t menu_focus;           // the focused row of the screen
extern int32_t menu_screen_changed;  // set when an event of this tick changed the screen

// Empties every slot (kind 1), the lineup and the running order.
void race_state_clear_slots();
