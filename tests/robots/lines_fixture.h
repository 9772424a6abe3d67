// Hand-made line pieces and a database sized without a track file.
#pragma once

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/core.h"
#include "robots/lines.h"
#include "world/timing_gates.h"

namespace lines_fixture {

// A piece of n samples on a circle of the given radius around the origin,
// from angle a0 to a1 (radians), ridden at speed ft/s.
inline void arc_piece(LinePiece *p, float radius, float a0, float a1, int n, float speed) {
    line_piece_clear(p);
    p->samples = static_cast<LineSample *>(xmalloc(size_t(n) * sizeof(LineSample)));
    p->sample_count = n;
    for (int i = 0; i < n; i++) {
        float a = a0 + (a1 - a0) * float(i) / float(n - 1);
        p->samples[i] = LineSample{radius * std::cos(a), 0, radius * std::sin(a), speed, 0};
    }
    p->piece_id = ++line_piece_counter;
}

// A database of first + per_lap sections with the lap counts published (no
// gates: only the section counts matter to the database and the planner).
struct Database {
    int *plans = nullptr;
    Database(int first, int per_lap) {
        sections_first_lap = first;
        sections_per_lap = per_lap;
        plans = static_cast<int *>(xcalloc(size_t(3) * size_t(first + per_lap) + 1, sizeof(int)));
        robot_plans = plans;
        lines_database_create(first + per_lap);
    }
    ~Database() {
        lines_database_free();
        robot_plans = nullptr;
        std::free(plans);
        sections_first_lap = sections_per_lap = 0;
    }
};

}  // namespace lines_fixture
