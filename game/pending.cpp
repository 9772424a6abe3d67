// Least bodies for the calls declared in game/pending.h.
#include "game/pending.h"

#include <cstring>


int demo_playback_open() { return 0; }
void demo_playback_close() {}
void demo_record_close() {}
void demo_riders_clear() {}
void demo_seek(double) {}
char demo_track[256];
void demo_record_open() {}
void demo_record_tick() {}
void demo_playback_tick() {}
Stream *demo_playback_file = nullptr;
Stream *demo_record_file = nullptr;
char demo_save_name[demo_save_name_size];
int demo_rider_count = 0;
DemoRiderInfo demo_riders[40];
