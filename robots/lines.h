// The racing-lines database: line pieces that riders laid down between
// timing gates, kept per track and robot skill in the lines files, and the
// statistics the robots' passes earn them.
#pragma once

#include <cstdint>

#include "sim/rider.h"

struct Stream;

const int line_pieces_per_section = 45;
// The empty value of the time fields: no time recorded.
const int32_t line_time_none = 1000000;
// Expected-time penalties are 5 s (640 ticks).
const int32_t line_five_seconds_ticks = 640;
// A piece in a lines file holds at most this many samples (a sample every
// 32 ticks: far longer than any section).
const int32_t line_piece_samples_max = 1 << 16;

// The most of a lines file that is read (about 800000 samples, twenty times
// a crowded start track's); the rest counts as damage.
const uint32_t lines_file_bytes_max = 32u << 20;

struct LinePiece {
    LineSample *samples;  // owned; null for a free slot
    int32_t sample_count;
    int32_t time_a;    // ticks over the piece's section, as recorded
    int32_t time_b;    // ticks over the section and the next
    int32_t tested;    // robot passes credited
    int32_t best_a, best_b;
    int32_t sum_a, sum_b;
    int32_t failures;
    int32_t last_picked_tick;  // kept by clearing
    int32_t piece_id;          // 0 when cleared
};

// (sections_first_lap + sections_per_lap) x 45 pieces, section after
// section; null when the track has no lap lists.
extern LinePiece *lines_database;
extern int lines_database_sections;
extern int32_t line_piece_counter;
extern int lines_loaded_skill;  // -1 when no lines file is loaded
extern const char *const lines_file_names[3];  // by robot skill

// Sizes the database for a track (the track loader's hook) and frees it.
void lines_database_create(int sections);
void lines_database_free();
// Sets the loader's hooks so the database follows the timing gates.
void lines_hooks_install();

// The database section of running section s (first lap, then laps repeated).
int lines_section_slot(int s);
// The 45 pieces of database section d, or null.
LinePiece *lines_section(int d);
void line_piece_clear(LinePiece *piece);
void lines_database_clear();  // clears every piece of every section
// Reads one piece into destination (null: read and drop). Returns 0 when
// not even the piece's counters could be read.
int lines_file_read_piece(Stream *stream, LinePiece *destination);
// Writes the database to "@" + track folder + "/" + file name. Returns 1 on
// success; writes nothing with learning switched off.
int lines_file_save(const char *file_name);
// Clears the database and reads the lines file of that name into it.
void lines_load(const char *file_name);
// Reads the lines file at `path` ("@" + track folder + "/" + file name) on
// the calling worker, quietly and as lines_load would, for the next
// lines_load of that file to take instead of reading it; a file that is
// damaged, or says anything, is left to lines_load. lines_ahead_end frees it
// when nobody took it (after the worker has joined).
void lines_ahead_read(const std::string &path);
void lines_ahead_end();
// Thins a crowded section (44 or more pieces in use) to fewer than 44.
void lines_prune_section(int section);
// The slot a new piece may take in a full section, or -1.
int lines_pick_evict_slot(const LinePiece *section);
// The expected time of a piece (ticks) as the eviction choice weighs it,
// before the lone-piece discount.
int32_t line_piece_expected_time(const LinePiece *piece);
// x/z: whether c and d lie on opposite sides of the line a-b.
bool lines_points_on_opposite_sides(const LineSample &a, const LineSample &b, const LineSample &c,
                                    const LineSample &d);
void lines_picks_reset();  // every piece may be picked at once
// A piece of database section d by id, or null (id 0 finds nothing).
LinePiece *lines_find_piece(int d, int32_t id);

// The timing update's steps for every rider, every tick.
void lines_record_sample(Rider *rider);
void lines_stall_check(Rider *rider);
void lines_gate_crossed(Rider *rider, int gate_index, int offset, int stored);
