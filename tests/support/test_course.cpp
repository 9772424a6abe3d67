/*
 * Points the shared timing gate globals at a fixed four-gate course and clears them again; the
 * caller's lap array must outlive the installation.
 */
#include "support/test_course.h"

TimingGate test_course_gates[4];

void test_course_install(int *laps) {
    for (int g = 0; g < 4; g++) test_course_gates[g] = TimingGate{100.0f * g, 0, 0, 1, 0, 0, 10, 0};
    timing_gate_table = test_course_gates;
    timing_gate_count = 4;
    lap_gate_list = laps;
    first_lap_gate_count = 3;
    lap_gate_count = 3;
}

void test_course_remove() {
    timing_gate_table = nullptr;
    timing_gate_count = 0;
    lap_gate_list = nullptr;
    first_lap_gate_count = lap_gate_count = 0;
}
