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
