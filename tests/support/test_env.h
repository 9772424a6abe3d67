// Test environment: every test program runs with fresh home and data folders,
// so nothing is read from or written to the real home folder.
#pragma once
#include <string>

// The temporary root made for this test program (removed when it ends).
const std::string &test_temp_root();

// A new empty folder below the temporary root.
std::string test_make_dir(const char *name);

// Writes a whole file (creating its folders); returns false on failure.
bool test_write_file(const std::string &path, const std::string &bytes);

// Reads a whole file; an empty string when it cannot be read.
std::string test_read_file(const std::string &path);

// The staging folder of the build (the executable and the default data).
const char *test_stage_dir();

// A whole gzip member (header, deflate at level 9, trailer) of bytes.
std::string test_gzip(const std::string &bytes);
