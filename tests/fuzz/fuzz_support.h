// Shared set-up of the fuzz targets: one private temporary root per process
// holding empty home and data folders, so that a target writes its input as
// a real data file and opens it through the game's own "@" names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Makes the folders and points the game at them (once per process). The log
// goes nowhere (millions of inputs would fill a disc with damage reports)
// unless KS_FUZZ_LOG names a file for it.
void fuzz_setup();

// The data folder (KS_HOME), ending without "/".
const std::string &fuzz_data_dir();

// Writes bytes as the data file name (relative, "/"-separated) and forgets
// the data-file index, so that the next open sees the new file. Returns the
// file's full path.
std::string fuzz_write_data_file(const char *name, const uint8_t *data, size_t size);

// Removes a data file written before (and forgets the index).
void fuzz_remove_data_file(const char *name);

// From now on a stream that opens a path outside the data folders ends the
// run as a crash: no data file may name a file elsewhere.
void fuzz_watch_opens();

// A small hidden window, so that pictures become textures as in the game and
// the savers know their names (once per process; none where no display can
// be opened, and then textures stay 0).
void fuzz_open_gl();

// The files that the object seeds name: pictures "obj/a.ppm" and
// "obj/b.ppm", a mesh "obj/m.ym" and a shape "obj/one.shp".
void fuzz_write_object_files();

// The home data folder, where saves land, ending without "/".
std::string fuzz_home_dir();

// A whole file, empty when it cannot be read.
std::string fuzz_read_file(const std::string &path);

// Saves what was read, reads that back and saves again: the two saves must
// be the same bytes. save writes "@track/<file>" (the home folder copy,
// which the next load finds first); reload reads it back. The saved copy is
// removed at the end.
void fuzz_check_round_trip(const char *file, int (*save)(), void (*reload)());
