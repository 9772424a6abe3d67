// Runs one test of this test program again in a fresh child process, for
// tests that must start the whole program (its window, sound and shutdown
// are then the child's own).
#pragma once

#include <string>

// Runs the test named by filter with env_name set to env_value and waits at
// most `seconds` for it. Returns the child's wait status, or -1 when it did
// not start or had to be killed.
int child_test_run(const char *filter, const char *env_name, const std::string &env_value, int seconds);
