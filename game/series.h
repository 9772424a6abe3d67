// Points series: championships of motos against a fixed field of robots. The
// records live here; the loader and the moto recorder fill them.
#pragma once

#include <cstdint>

const int series_position_count = 40;

struct SeriesEvent {
    const char *name;
    int track_index;  // into track_folders
    int minutes;
    int laps;
    int moto_points[series_position_count];   // by finishing position, first place first
    int round_points[series_position_count];  // by round position; a first value of 0: no round ends here
    int finish_positions[series_position_count];  // per series rider, 0 = first
    int round_positions[series_position_count];   // per series rider, 0 = first
};

struct SeriesDef {
    const char *title;
    const char *standings_path;
    int event_count;
    SeriesEvent *events;
    int motos_completed;
    int robot_skill;  // 0 Novice, 1 Amateur, 2 Expert
    int robot_count;  // N; the player is series rider N
    int32_t race_numbers[series_position_count];
};

extern SeriesDef *series_list;
extern int series_count;
extern int series_selected;       // chosen on the list screen
extern int series_racing_index;   // the series being raced, -1 for none
extern int series_racing_event;   // the event being raced, -1 for none
