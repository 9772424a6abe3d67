// The height tools: Raise, Lower, Smooth, Smudge and the gradient paints share
// one brush pass; Snap lays a coarse cell flat onto its corners. Every pass
// computes from the committed heights, so a stroke held at one place has a
// bounded effect however long the button stays down.
#pragma once

// One application at the pointer with the current tool (tools 0-3 and 5-8).
void editor_brush_pass();
// The Snap application at the pointer.
void editor_snap_pass();
// The brush with its centre and radii given in world feet (the pass takes
// them from the pointer and the panel).
void editor_brush_apply(float wx, float wz, float outer_radius, float inner_radius);

// The committed surface at coarse level a (cells 2^(depth - a) vertices wide,
// level depth being the vertex grid itself): at a vertex, and at a world point.
float coarse_height_at_vertex(int level, int x, int z);
float coarse_height_at_point(int level, float x, float z);
