// Program entry: start-up, the main loop and shutdown.
#pragma once

#include <cstddef>

// The whole program: returns the process status.
int program_main(int argc, char **argv);

// The "Video Mode" choice: entry 0 "Default Fullscreen" and 1 "Windowed" are
// {0, 0}; then one entry per display mode of the current mode's colour depth.
struct VideoModeSize {
    int width;
    int height;
};
extern VideoModeSize *video_modes;
extern const char **video_mode_names;
extern int video_mode_count;
struct DisplayMode;
// Builds the table from a display-mode list ended by a zero entry.
void video_modes_build(const DisplayMode *modes);
// The window start-up asks for, from "Video Mode", "xres", "yres" and
// "--depth": its size and flags; returns the mode index used.
int program_window_request(int *width, int *height, int *flags);

// The track list: parallel folders and long names, sorted by long name
// without regard to case.
extern const char **track_folders;
extern const char **track_long_names;
extern int track_count;
// Puts the given tracks in the list and chooses the first (for tools,
// tests and benchmarks that ride a known track without a data scan).
void track_list_use(const char **folders, const char **long_names, int count);
// Reads the first line of a track's "desc" into text; 0 when there is none.
typedef int (*TrackDescReader)(const char *folder, char *text, size_t size);
int track_desc_read(const char *folder, char *text, size_t size);
// Every data name ending in "/terrain.hf" or "/terrain.hf.gz" is a track.
void track_list_build(const char *const *data_names, TrackDescReader read_desc);
// Sorts both arrays by long name: lower case compared, a proper prefix first.
void track_list_sort(const char **folders, const char **long_names, int count);

// The demo list: every data name under "demos/" ending in ".ksdemo".
extern const char **demo_list_paths;
extern const char **demo_list_names;
extern int demo_list_count;
void demo_list_build(const char *const *data_names);

// Capability flags the first frame found, before the settings cleared any.
extern int fbo_detected;
extern int shaders_detected;
