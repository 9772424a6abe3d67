// The shape of the start track "rabbithill": a closed loop of about 3,300 ft
// around a 1024 x 1024 ft field, a straight from the 40-rider gate that meets
// the loop before a wide turn 1, and the heights, tile corners and timing
// gates that follow from them. Pure arithmetic (+ - * / sqrt and the
// generator's own polynomial functions), so every machine makes the same bytes.
#pragma once

#include <cstdint>
#include <vector>

const int rabbithill_depth = 8;
const double rabbithill_cell = 2.0;
const int rabbithill_side = 2 * (1 << rabbithill_depth) + 1;  // 513
const int rabbithill_tiles = 1 << rabbithill_depth;           // 256

// Corner materials of the tile map.
enum RabbithillMaterial { material_dirt = 0, material_grass = 1, material_mud = 2 };

// A centre line sampled every path_step feet.
struct RabbithillPath {
    std::vector<double> x, z;    // centre
    std::vector<double> tx, tz;  // unit tangent
    std::vector<double> s;       // arc length from the first sample
    double length;
    bool closed;
};

struct RabbithillGate {
    double x, y, z;
    double dx, dz;
    double radius;
};

// A stretch of the loop (arc lengths in feet) that a rider takes at no
// more than `speed` ft/s, or, where `at_least` is set, at about that speed:
// the whoops and rollers slowly, the jumps fast enough to clear them.
struct RabbithillSpeedZone {
    double from, to, speed;
    bool at_least;
};

struct RabbithillLayout {
    RabbithillPath loop;
    RabbithillPath spur;
    std::vector<double> waypoint_s;  // arc length of each loop waypoint
    double grid_x, grid_z;           // centre of the row of start slots
    double grid_height;
    std::vector<double> heights;     // side x side, x fastest, feet
    std::vector<uint8_t> corners;    // material of every even vertex, (side/2+1)^2
    std::vector<RabbithillGate> gates;
    std::vector<double> slot_x;      // 40 start slots, all at grid_z, angle 0
    std::vector<RabbithillSpeedZone> speed_zones;
};

// Builds the whole layout (deterministic).
void rabbithill_layout_build(RabbithillLayout *layout);

// Half-width of the loop at arc length s (feet).
double rabbithill_loop_half_width(const RabbithillLayout *layout, double s);
// Half-width of the start straight at s feet from the gate.
double rabbithill_spur_half_width(const RabbithillLayout *layout, double s);
