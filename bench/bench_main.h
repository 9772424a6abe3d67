// Shared entry of the benchmarks: fresh home folders, the staged data, and
// summary lines that benchmarks print once every run has finished.
#pragma once

// Adds a function that prints a benchmark's summary line after all runs.
void bench_summary_add(void (*print)());
