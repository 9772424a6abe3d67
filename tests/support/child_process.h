// The real program, or another one, run as a child of a test: starting the
// staged game with data folders of the test's own, waiting for a child to
// end within a time, and waiting for a line in the log it writes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Starts the staged program with args, its home data below xdg (HOME is
// xdg/home), the staged default data and its window on display. Its standard
// output goes to stdout_fd when one is given. The child's pid, or -1.
pid_t child_start_game(const std::string &xdg, const std::string &display, const std::vector<std::string> &args,
                       int stdout_fd = -1);

// Waits up to `seconds` for the child to end, leaving it running when it
// does not; true with its wait status in *status when it ended.
bool child_wait_until(pid_t pid, double seconds, int *status);

// Waits up to `seconds` for the child to end: its exit code, 128 + the signal
// that ended it, or -1 when it did not end in time (it is killed).
int child_wait_exit(pid_t pid, double seconds);

// How many times `what` occurs in text (occurrences may overlap).
size_t text_count_of(const std::string &text, const std::string &what);

// Waits up to `seconds` for the file (a log the child writes) to hold `text`
// at least `times` times.
bool file_wait_for(const std::string &path, const std::string &text, double seconds, size_t times = 1);
