// Calls of the start-up, the main loop and the shutdown into parts of race
// control and the front end that are not built yet. Each has the least body in
// game/pending.cpp; whoever builds one moves its declaration to its own header,
// includes that header where the call is made and deletes the stub.
#pragma once

#include <cstdint>

#include "engine/shared_state.h"
#include "game/race_state.h"
#include "platform/platform.h"

// Menus, HUD and banners.
void menu_handle_key(InputCode code);
void menu_draw_current();
void menu_playback_first_page();
void hud_draw(int slot);
void hud_draw_overlay(int slot);
void banner_draw(const char *text, int line);  // one centred line of a 30-line overlay
extern unsigned hud_tach_texture;
extern unsigned hud_shifter_texture;
extern unsigned hud_pitboard_texture;

// Races, demos, series, pictures.
void race_reset(const LineupCode *lineup, int playback, int record, int32_t time_limit_ticks, int laps, int skill);
void race_step();
void time_trial_start_attempt();
int demo_playback_open();
void demo_playback_close();
void demo_record_close();
void demo_riders_clear();
void demo_seek(double seconds);
extern char demo_track[];  // the track folder read from a demo header
int series_load_all();
void series_record_moto();
void screenshot_save();
void video_frame_write();
