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
extern Stream *demo_record_file;    // none while nothing is recorded
const int demo_save_name_size = 1024;
extern char demo_save_name[demo_save_name_size];  // the recording's name when it closes, "" for the default
struct DemoRiderInfo {
    const char *model;
    char number[4];
    const char *gear, *helmet, *bike, *wheel;
};
extern int demo_rider_count;
extern DemoRiderInfo demo_riders[40];
