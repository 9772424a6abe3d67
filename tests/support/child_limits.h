// Running a piece of a test in a child process with the file system against
// it: a disk that is full, or a file-size limit that fails a write part-way.
#pragma once
#include <functional>
#include <string>

// The child's exit code when the limit could not be set up (the test skips).
const int child_limit_unavailable = 77;

// Runs body in a child whose own mount namespace has a tmpfs of `bytes`
// bytes mounted at folder (made first). body's result is the exit code;
// child_limit_unavailable when namespaces or tmpfs are not allowed here.
int run_with_small_disk(const std::string &folder, size_t bytes, const std::function<int()> &body);

// Runs body in a child in which no file may grow past `bytes` bytes: a write
// beyond fails (EFBIG) instead of raising the signal.
int run_with_file_size_limit(size_t bytes, const std::function<int()> &body);
