// Shared entry of the benchmarks: fresh home folders, the staged data, and
// summary lines that benchmarks print once every run has finished.
#pragma once

// Adds a function that prints a benchmark's summary line after all runs.
void bench_summary_add(void (*print)());

// The bare track frame's median (ms) of the world-drawing benchmark in this
// run, riders not drawn; -1 until it has run.
extern double frame_bench_bare_median_ms;

// A benchmark that times a launch of the program runs it in a child process:
// the bench program started with env_name set runs only run(value), which
// gives the child's exit status. Registered by a static initialiser.
int bench_child_register(const char *env_name, int (*run)(const char *value));
