// Least bodies for the calls declared in game/pending.h.
#include "game/pending.h"

#include <cstring>

void menu_handle_key(InputCode) {}
void menu_draw_current() {}
void menu_playback_first_page() {}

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
int demo_rider_count = 0;
DemoRiderInfo demo_riders[40];
int series_load_all() { return 1; }
const char *series_event_name = nullptr;
void series_record_moto() {}
void screenshot_save() {}
void video_frame_write() {}
