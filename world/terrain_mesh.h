// The terrain's level-of-detail mesh: a restricted quadtree over the height
// grid, each drawn node a triangle fan around its centre vertex. Per-node
// split distances are kept up to date by a resumable error pass as the
// heights change; the nodes near the viewer are also forced small enough for
// the ground-texture rings.
#pragma once

#include <cstddef>
#include <cstdint>

struct Terrain;

// 1 when the node errors match the terrain's height version (the pass
// finished in this call, or there was nothing to do), 0 when the budget ran
// out first.
int terrain_error_pass(Terrain *t, int budget);
// Once per frame: a slice of the error pass and one shading-piece upload.
void terrain_background_step(Terrain *t);
// Brings the errors and one shading piece up to date at once and makes the
// next ground-texture update rebuild every ring (after a camera jump).
void terrain_background_finish(Terrain *t);

// Draws the terrain for the camera in view_position and view_direction. The
// caller has updated the ground textures and set the transform; the fans are
// drawn back to front, so the depth test may pass always.
void terrain_draw(Terrain *t);

// One fan as the mesh emits it: vertex 0 is the node centre, then the
// perimeter points in order. grid holds the vertices' grid coordinates (x, z).
struct TerrainFan {
    int count;  // vertices, centre included (at most 10)
    int grid[10][2];
    float position[10][3];
    float texcoord[10][2];
    uint32_t texture;
    int texture_level;  // 0..5 a ring, 6 the far blocks
};
typedef void (*TerrainFanSink)(void *user, const TerrainFan *fan);
// Selects and walks the mesh as terrain_draw does, handing every fan to sink
// in drawing order instead of to OpenGL (no GL calls are made). The counters
// and frame_number advance as in a draw.
void terrain_draw_to(Terrain *t, TerrainFanSink sink, void *user);

// Quadtree node numbering: level L starts at (4^L - 1) / 3.
inline size_t terrain_node_offset(int level) { return ((size_t(1) << (2 * level)) - 1) / 3; }
inline size_t terrain_node_index(int level, int i, int j) {
    return terrain_node_offset(level) + (size_t(j) << level) + size_t(i);
}
// 1 when the node is split in the mesh of the last draw.
int terrain_node_is_split(const Terrain *t, int level, int i, int j);
// Triangles of the full-resolution mesh: two per cell.
long long terrain_full_triangle_count(const Terrain *t);
