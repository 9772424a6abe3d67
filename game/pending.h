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

// Series and pictures.
int series_load_all();
extern const char *series_event_name;  // the event being raced, none outside a series race
void series_record_moto();
void screenshot_save();
void video_frame_write();
