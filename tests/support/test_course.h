// A small timing course for tests: four gates 100 ft apart along x, passed
// towards +x, 10 ft wide, with a first lap of three entries and later laps of
// three (lap ends at gate indexes 2, 5, 8, 11). The lap list is the caller's.
#pragma once

#include "world/timing_gates.h"

extern TimingGate test_course_gates[4];

// Publishes the four gates and a six-entry lap list (three first-lap entries,
// then three for every later lap).
void test_course_install(int *laps);

// Takes the course down again: no gates and no lap list are published.
void test_course_remove();
