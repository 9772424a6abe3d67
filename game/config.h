// The configuration file "@config": every setting as a "key=value" line,
// read once at start-up and written once at exit.
#pragma once

#include <cstddef>
#include <string>

// Longest line the file may hold, without its line feed. A longer line is
// dropped whole, so that its tail can never pass for a line of its own.
const size_t config_line_max = 1023;

// Reads "@config" from the data folders; when it cannot be opened nothing
// changes. A damaged line changes at most its own setting.
void config_read();
// Writes "@config" into the home data folder; a file that cannot be created
// is lost without a message.
void config_write();

// The two halves behind them, over text in memory.
void config_read_text(const char *text, size_t length);
// One line without its line feed.
void config_apply_line(const char *line);
// The whole file as config_write writes it.
std::string config_format();
