// Shared entry of the benchmarks: fresh home folders, the staged data, and
// summary lines that benchmarks print once every run has finished.
#pragma once

// Adds a function that prints a benchmark's summary line after all runs.
void bench_summary_add(void (*print)());

// The bare track frame's median (ms) of the world-drawing benchmark in this
// run, riders not drawn; -1 until it has run.
extern double frame_bench_bare_median_ms;
