// Runs one test of this test program again in a fresh child process, for
// tests that must start the whole program (its window, sound and shutdown
// are then the child's own).
#pragma once

#include <string>

// Runs the test named by filter with env_name set to env_value and waits at
// most `seconds` for it. Returns the child's wait status, or -1 when it did
// not start or had to be killed.
int child_test_run(const char *filter, const char *env_name, const std::string &env_value, int seconds);

struct FrameClock;

// In such a child: runs the whole program with "--record-audio" to
// <report>.raw on `clock`, in a small window, the player at gate `human` and
// every other gate `others` ("Robot" or "Empty"). Returns the program's
// status, or -1 when its config could not be written.
int child_game_record_audio(const std::string &report, int human, const char *others, const FrameClock *clock);
