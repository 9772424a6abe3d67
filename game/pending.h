// Calls of the start-up, the main loop and the shutdown into parts of race
// control and the front end that are not built yet. Each has the least body in
// game/pending.cpp; whoever builds one moves its declaration to its own header,
// includes that header where the call is made and deletes the stub.
#pragma once

#include <cstdint>

#include "engine/shared_state.h"
#include "game/race_state.h"
#include "platform/platform.h"

// The command line. The options that only the main loop reads:
struct StartupOptions {
    int sound_off;
    int warp;
    float lock_fps;                 // frames per second, 0 for no lock
    const char *record_audio_path;  // null for no audio recording
    int record_video;
    int hidden_pause;
    int hidden_hud;
    int colour_depth;               // bits asked for the window
    float chase_centre[3];          // the chase camera's look-at point on the frame body
    int finish_frames;              // finish every frame's drawing before it ends
    const char *track;              // the start track folder, null for the default
};
void startup_options_reset(StartupOptions *options);
enum CmdlineResult {
    cmdline_ok,
    cmdline_error,      // the message is on standard error; main ends with status 1
    cmdline_open_home,  // "--open-home": open the home folder and end with status 0
};
// Parses the arguments after the program's path.
CmdlineResult cmdline_parse(int count, char **args, StartupOptions *options);
extern const char *playback_request_path;  // the demo to play, null for none


// Menus, HUD and banners.
void menu_handle_key(InputCode code);
void menu_track_mouse_hover();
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
