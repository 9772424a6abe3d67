// Demos: a recorded race is a short text header naming the track and the
// recorded riders, then one packed frame per recorded rider for every tick.
// Every race with "Record Demo" and every time-trial lap is recorded; a demo
// is played back watched or raced against, and a time trial races against
// its fastest lap.
//
// The header, in text lines ending with LF:
//   "KS05 <riders> <time limit ticks> <laps> <start tick>"
//   the track folder
//   per rider "<model>|<gear>|<bike>|<wheels>|<helmet>" and its race number
// then frames from tick 0 on, with no separator.
#pragma once

#include <cstdint>

#include "engine/shared_state.h"

struct Stream;

const int demo_version = 5;
const int demo_line_max = 1023;             // characters of a header line before its LF
const int32_t demo_default_start_tick = 1792;  // 14 s, for headers without one
const int demo_track_size = 256;
const int demo_save_name_size = 1024;

struct DemoRiderInfo {
    const char *model;  // interned; none for an empty entry
    char number[4];
    const char *gear, *helmet, *bike, *wheel;  // interned data names, none when absent
};

// Playback.
extern Stream *demo_playback_file;  // none while nothing plays
extern int demo_playback_version;   // 4 or 5
extern int demo_rider_count;        // riders of the header
extern char demo_track[demo_track_size];
extern uint32_t demo_frames_offset;  // byte length of the header: tick 0 starts here
extern DemoRiderInfo demo_riders[rider_slot_count];

// Recording.
extern Stream *demo_record_file;  // none while nothing is recorded
// The recording's name in "@demos/" when it closes ("namedemo"), "" to keep
// "@demos/default.ksdemo".
extern char demo_save_name[demo_save_name_size];

// Opens "lastlap.ksdemo" in the track folder in a time trial, else
// "@demos/default.ksdemo", and writes the header of the present race. A file
// that cannot be created records nothing.
void demo_record_open();
// Appends the present tick and flushes it to the file, so that a game that
// dies leaves its demo playable up to its last whole tick.
void demo_record_tick();
// Packs a recorded rider's frame for the tick's record right after the race
// step is done with the rider, while its bodies are fresh in the cache;
// nothing moves the rider between then and demo_record_tick.
void demo_record_note(int slot);
// Closes the recording and moves it to its "namedemo" name. 0 when the
// recording could not be written whole (it is then named on the console,
// keeps what was written and is not moved).
int demo_record_close();

// Reads a demo header: playback_request_path when set, else "fastlap.ksdemo"
// in the track folder in a time trial, else "@demos/default.ksdemo". 1 with
// the file left open at tick 0; 0 when it cannot be opened or its header is
// damaged or names what it may not (a track not in the list, a skin outside
// the data folders).
int demo_playback_open();
void demo_playback_close();
// Empties the table of recorded riders.
void demo_riders_clear();
// Reads one tick of frames into the slots of kind 1 while a demo is played.
void demo_playback_tick();
// Skips ahead (seconds > 0) or back in a demo that is only watched.
void demo_seek(double seconds);

// The riders a demo records: locals and robots offline; online every rider
// while this client rides in the server's race, else remote riders and
// robots only.
bool demo_slot_recorded(int slot);
