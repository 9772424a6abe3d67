// State that the game (race control and the front end) owns but lower rooms read.
// It is defined here so that the arrows of the build point one way.
#pragma once

struct Window;
struct AudioDevice;

extern double clock_now;          // seconds, advanced by every frame step
extern Window *app_window;        // the one open window, or none
extern AudioDevice *audio_device; // the opened audio output, none when silent
extern int view_width;            // drawable size in pixels
extern int view_height;
