// Calls of the start-up, the main loop and the shutdown into parts of race
// control and the front end that are not built yet. Each has the least body in
// game/pending.cpp; whoever builds one moves its declaration to its own header,
// includes that header where the call is made and deletes the stub.
#pragma once

#include <cstdint>

#include "engine/shared_state.h"
#include "game/race_reset.h"
#include "game/race_state.h"
#include "game/race_step.h"
#include "platform/platform.h"

// Menus, HUD and banners.
void menu_handle_key(InputCode code);
void menu_draw_current();
void menu_playback_first_page();

// Races, demos, series, pictures.
int demo_playback_open();
void demo_playback_close();
void demo_record_close();
void demo_riders_clear();
void demo_seek(double seconds);
extern char demo_track[];  // the track folder read from a demo header
void demo_record_open();
void demo_record_tick();  // appends one tick while recording
// Plays one tick of the demo into the slots of kind 1 while one is played.
void demo_playback_tick();
struct Stream;
extern Stream *demo_playback_file;  // none while nothing plays
struct DemoRiderInfo {
    const char *model;
    char number[4];
    const char *gear, *helmet, *bike, *wheel;
};
extern int demo_rider_count;
extern DemoRiderInfo demo_riders[40];
int series_load_all();
extern const char *series_event_name;  // the event being raced, none outside a series race
void series_record_moto();
void screenshot_save();
void video_frame_write();
