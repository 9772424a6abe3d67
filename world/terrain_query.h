// Read-only questions about the loaded ground. Every answer comes from one
// triangulation of the height grid, so objects, particles, cameras and robots
// agree about where the ground is.
#pragma once

struct Terrain;

// Ground height under (x, z). Outside the field the edge heights continue.
float terrain_height_at(const Terrain *t, float x, float z);
// Upward normal of the triangle under (x, z), not normalised: its y is
// cell_size^2 and its x and z are -cell_size^2 times the slopes.
void terrain_normal_at(const Terrain *t, float x, float z, float normal[3]);
// Asks for the heights under (x, z) from memory ahead of a height or normal
// query there; changes nothing.
void terrain_prefetch(const Terrain *t, float x, float z);
// Weighted mean of the vertex heights within r (a linear fall-off over one more
// cell); keeps cameras above the ground.
float terrain_sample_disc_average(const Terrain *t, float x, float z, float r);
// Orientation of an object standing at (x, z) with heading angle, row by row:
// on flat ground the rotation by angle about the vertical. Angles of 3.25 or
// more give the identity; angles of -2 pi or less stand upright.
void terrain_object_matrix(const Terrain *t, float matrix[9], float x, float z, float angle);
