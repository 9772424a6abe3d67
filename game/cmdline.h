// The command line: long options of two dashes and a name, with a value after
// "=" or as the next argument; "--" ends the options; one plain argument names
// a demo file to play. Options override the configuration file.
#pragma once

struct CmdlineParser {
    int count;         // arguments left
    char **next;       // the next argument
    int options_ended; // "--" has been seen
};

// 1 when the next argument is the option (and consumes it). With value null
// the option is a flag and matches only its exact name; otherwise the value
// follows "=" or is the next argument (null when that is missing).
int cmdline_match_option(CmdlineParser *parser, const char *name, char **value);

// The options that only the main loop reads.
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

// The loop's initial values.
void startup_options_reset(StartupOptions *options);

enum CmdlineResult {
    cmdline_ok,
    cmdline_error,      // the message is on standard error; main ends with status 1
    cmdline_open_home,  // "--open-home" opened the home folder: main ends with status 0
};

// Parses the arguments after the program's path. Options whose effect lies
// elsewhere write the globals of the parts that read them.
CmdlineResult cmdline_parse(int count, char **args, StartupOptions *options);

// Start-up options that later parts of the game read.
extern int practice_mode;      // every robot rides as the tester
extern int rotate_lineup;      // gates the lineup turns by after a race
extern int accurate_skip;      // demo skips simulate forward
extern int draw_render_stats;  // the HUD shows the render statistics
extern const char *playback_request_path;  // the demo to play, null for none
// The link scheme that "--connect" accepts in front of an address.
extern const char *const link_scheme_prefix;
