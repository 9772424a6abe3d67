// A rider against the world: the terrain, then the statues near it.
#pragma once

struct Rider;

// One rider's contacts with the terrain and the statues for this tick.
void statue_collide_rider(Rider *rider);
// Faster rider first, for heap_sort over Rider pointers (equal speeds keep
// whatever order the sort gives).
int rider_compare_speed(const void *a, const void *b);
// Gives the track objects their collision shapes and the flaggers their
// riders' incidents; also done before main.
void statue_shape_hooks_install();
// The statues whose grid cells the square x0..x1, z0..z1 touches, ascending
// and each once, into out (a list of ints).
struct GrowArray;
void statue_grid_query(float x0, float z0, float x1, float z1, GrowArray *out);
