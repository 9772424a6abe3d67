// Points series: championships of motos against a fixed field of robots.
// Each series comes from a ".series" data file; the finishing positions of
// its completed motos are kept in a "_standings" file beside it, one line per
// moto. The motos form rounds, and each round ranks the riders by the moto
// points they scored in it.
#pragma once

#include <cstddef>
#include <cstdint>

struct Stream;

const int series_position_count = 40;

// A series file is shared data: these bound what one may claim.
const int series_robot_count_max = series_position_count - 1;  // the player makes the field's 40th rider
const int series_event_count_max = 1000;
const int series_points_max = 1000000;  // of a single table entry, either sign
const int series_race_number_max = 999999;
const int series_minutes_max = 10000;
const int series_laps_max = 10000;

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

// Loads every data file ending in ".series", in the order of the data-file
// list, with its standings. A damaged file is skipped with a console line.
// Always 1.
int series_load_all();
// Reads one series file (the data name is only for messages and the
// standings name). 1 with a filled record; 0 with the reason in why.
int series_read(Stream *stream, const char *data_name, SeriesDef *series, char *why, size_t why_size);
// Reads the standings lines into the events' finishing positions and counts
// the completed motos; the first damaged or cut line ends the reading.
void series_standings_read(SeriesDef *series, Stream *stream);
// The round positions of every completed moto that closes a round.
void series_compute_rounds(SeriesDef *series);
// Writes one line per completed moto to the series' standings file; 1 when
// the file was written whole.
int series_standings_write(const SeriesDef *series);
// Records the moto being raced, if any: at the race's end, at the next race
// reset and at shutdown.
void series_record_moto();
// The name of the event being raced in a series, or null outside one.
const char *series_racing_event_name();
