// A point on the course ahead of a rider, from the learned racing lines: the
// low-speed help turns a stopped bike toward it.
#pragma once

struct Rider;

// 1 with out set, or 0 when the lines have nothing there (the caller then
// takes the next gate).
int lines_course_point(Rider *rider, float out[3], int depth);
