// Least bodies for the calls declared in game/pending.h.
#include "game/pending.h"

#include <cstring>

void menu_handle_key(InputCode) {}
void menu_draw_current() {}
void menu_playback_first_page() {}
void hud_draw(int) {}
void hud_draw_overlay(int) {}
void banner_draw(const char *, int) {}
unsigned hud_tach_texture = 0;
unsigned hud_shifter_texture = 0;
unsigned hud_pitboard_texture = 0;

void race_reset(const LineupCode *, int, int, int32_t, int, int) {}
void race_step() {}
void time_trial_start_attempt() {}
int demo_playback_open() { return 0; }
void demo_playback_close() {}
void demo_record_close() {}
void demo_riders_clear() {}
void demo_seek(double) {}
char demo_track[256];
int series_load_all() { return 1; }
void series_record_moto() {}
void screenshot_save() {}
void video_frame_write() {}
