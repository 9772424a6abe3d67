// What the lines tool's rides and its judging pass share: a ride is told by
// where it starts, the lane it takes, how far it goes and how fast, and the
// judging may slow it down section by section.
#pragma once

#include <cstdint>
#include <vector>

struct LinesRide {
    int slot;        // gate slot it starts from
    double lane;     // feet right of the centre line once on the loop
    int gates;       // rides until it has passed this many gates
    double pace;     // share of the planned speeds
    bool lane_ride;  // ridden for the laps; its start piece is not kept
    // Extra share of the pace in each lines database section (1 where unset).
    std::vector<double> section_pace;
};

// Rides it once with the recorder on; the pieces land in the database in
// memory, every one of them numbered above *first_id (the piece counter
// after the ride's reset read the lines file back). Returns the pick-ups
// it needed.
int linesgen_ride(const LinesRide &ride, int skill, int32_t *first_id);
