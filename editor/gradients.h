// Height gradients: editor-only lines from end A to end B with a profile of
// heights by distance from A, laid onto the ground by the gradient paints,
// shaped with Gradient Placement and Gradient Edit, kept in "edinfo".
#pragma once

#include <cstdint>

#include "engine/core.h"

struct ProfilePoint {
    float distance;  // feet from A along the line
    float height;
};

// The kind of the segment from a point to the next (the last point's has none).
const uint8_t segment_line = 0;
const uint8_t segment_curve = 1;  // cubic Hermite

struct HeightGradient {
    float ax, az;
    float bx, bz;
    GrowArray points;  // of ProfilePoint, increasing in distance
    GrowArray types;   // of uint8_t, one per point
};

// Lists that cannot grow further leave the new entry out.
const size_t gradient_count_max = 4096;
const size_t gradient_points_max = 65536;

// Appends a gradient from the view centre 50 feet along +x and selects it;
// when the list cannot grow nothing is added and nothing is selected.
int gradient_new();
void gradient_flatten();
void gradient_copy();
void gradient_set_from_terrain();
// The selected gradient, or none.
HeightGradient *gradient_selected();
void gradient_free_all();

float gradient_profile_eval(float distance);
float gradient_linear_eval(float x, float z);
float gradient_radial_eval(float x, float z);
float gradient_point_slope(int i);
float gradient_curve_eval(int i, float t);

// Tools 9 and 10 on the map.
void gradient_placement_click();
void gradient_placement_drag();
void gradient_placement_release();
void gradient_edit_click();
void gradient_edit_drag();
// The "Segment Type" choice changed: the selected point's segment takes it.
void gradient_segment_type_changed();

// "edinfo" in the track folder: read at set-up, written by Save. The reader
// refuses a gradient that evaluation could not handle (ends at one place,
// fewer than two points, distances not increasing, numbers beyond a million
// feet) with a console message.
struct Stream;
void edinfo_read(Stream *stream);
void edinfo_load();
// 1 when the whole file was written.
int edinfo_write(Stream *stream);
