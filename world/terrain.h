// The loaded track's terrain: a square heightfield with per-vertex shading and
// shadows, a tile map with its surface tables, the ground decals, and the
// working state of the level-of-detail mesh and of the ground textures.
//
// Geometry: depth n gives side = 2 * 2^n + 1 vertices per side, cell_size feet
// apart, from the world origin. Heights are stored x fastest, so a row of the
// field is contiguous: vertex (i, k) is element i + side * k. One tile covers a
// square of 2 x 2 cells: tile map entry i + 2^n * k is the square whose corner
// vertex is (2i, 2k).
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/core.h"

// Depths the loader accepts. Below 6 the far-block grid of the ground textures
// has no blocks; above 11 the per-vertex arrays pass a quarter of a gigabyte.
const int terrain_depth_min = 6;
const int terrain_depth_max = 11;
// Cell sizes the loader accepts, in feet (0 would divide by zero in every query).
const float terrain_cell_size_max = 1000.0f;

const int tile_count_max = 256;
const int tile_curve_points = 8;
const int tile_roost_types = 4;

const int ring_levels = 6;      // ground-texture detail levels 0..5
const int ring_slots = 16;      // 4 x 4 textures per level, rows by z
const int ring_window = 4;
const int low_detail_core = 448;   // vertices of a low-detail texture that are not margin
const int low_detail_side_max = 512;
const int decal_grid_cells = 8;
const int view_cell_refresh = -1000000;  // view cell that forces a full ground-texture refresh

// One kind of thrown dirt of a tile (16 words).
struct RoostType {
    int kind;          // 0 none, 1 roost, 2 splash
    uint32_t texture;  // GL texture name
    float count;
    float dig;
    float slip_threshold;
    float slow_angle;
    float fast_angle;
    float slow_speed;
    float fast_speed;
    float size;
    float grow;
    float drag;
    float vscale;
    float randomize;
    uint8_t color[4];  // r, g, b, a
    int8_t fade[4];    // change per tick of r, g, b, a
};

// One ground decal: a textured rectangle laid on the ground. Its second texture
// axis points along (sin angle, cos angle) in x and z and is size feet long; the
// first points along (cos angle, -sin angle) and is aspect * size feet long.
struct Decal {
    uint32_t texture;
    float x;
    float z;
    float angle;
    float size;
    float aspect;
    float sin_angle;
    float cos_angle;
};

// Resume point of the mesh error pass.
struct TerrainErrorPass {
    int version;       // negated while a pass runs, positive once it finished
    int level;
    int row;
    int column;
    int triangle;
    int vertex_row;
    int budget;
    float partial_max;
    int flags;
};

struct Terrain {
    float *heights;
    float *node_error;
    float *node_error_next;
    uint32_t *low_detail_textures;  // W x W
    uint8_t *shading;               // side x side x 3; 128 is full brightness
    uint8_t *shadows;               // side x side; 0 lit, 255 fully shadowed
    uint8_t *tilemap;               // 2^n x 2^n tile numbers
    uint8_t *node_split;            // bit per quadtree node
    uint8_t *low_detail_dirty;      // bit per low-detail texture
    uint8_t *far_block_dirty;       // bit per far block
    // Bit per far block drawn from its full-size picture alone until its
    // mipmaps are made by a background step.
    uint8_t *far_block_mips_pending;
    // Bit per far block showing a stand-in (each tile square its tile's mean
    // colour) until its full picture is rendered; the block stays dirty.
    uint8_t *far_block_standin;
    uint8_t *far_block_unpictured;  // bit per far block never rendered in full

    uint32_t far_block_standin_texture;  // the stand-in's tile layer, a texel a square
    // Ring textures rendered in a frame that rendered far blocks wait for
    // their mipmaps too (the driver's first chain is slow): their names.
    uint32_t ring_mips_pending[ring_levels * ring_slots];
    int ring_mips_pending_count;
    GrowArray decals;               // of Decal; items is null when the track has no "decals" file
    GrowArray decal_grid[decal_grid_cells * decal_grid_cells];  // of int, ascending
    GrowArray decal_scratch[2];
    uint32_t ring_textures[ring_levels * ring_slots];
    uint32_t *far_block_textures;   // (2^(n-6))^2
    int ring_state[ring_levels * ring_slots];  // 1 rendered, 0 must be rendered
    int ring_stamp[ring_levels * ring_slots];  // 0 up to date, else frame it went stale
    int ring_texture_size;
    uint32_t ground_framebuffer;
    float track_size;
    float cell_size;
    float view_position[3];
    float view_direction[3];
    // The camera's right and up axes and the view's half-width and
    // half-height tangents; tangents of 0 mean the view is not known beyond
    // its direction.
    float view_right[3];
    float view_up[3];
    float view_tan_x, view_tan_y;
    float detail_threshold;
    float max_height;
    float min_height;
    // Tile surface tables, by tile number.
    float friction_coefficient[tile_count_max][tile_curve_points];
    float friction_speed[tile_count_max][tile_curve_points];
    float rolling_coefficient[tile_count_max][tile_curve_points][2];
    float rolling_speed[tile_count_max][tile_curve_points];
    RoostType roost_types[tile_count_max][tile_roost_types];
    float edge_texture_scale;
    int depth;
    int side;
    int view_cell_x;
    int view_cell_z;
    uint32_t tile_textures[tile_count_max];
    int tile_transitions[tile_count_max];
    int tile_count;
    int ground_polygon_count;   // fan points drawn this frame, centres not counted
    int ground_triangle_count;  // triangles drawn this frame
    int ground_quad_count;
    int view_octant;
    int low_detail_count;  // W
    int version;
    TerrainErrorPass error_pass;
    unsigned char *scratch_image;  // 512 x 512 RGB with its mip chain
    int shading_upload_cursor;
    int frame_number;
    int modified;
    int locked;
};

// The loaded track's terrain (one static record).
extern Terrain *track_terrain;

// Sizes that follow from the depth.
inline int terrain_tiles_per_side(const Terrain *t) { return 1 << t->depth; }
inline size_t terrain_vertex_count(const Terrain *t) { return size_t(t->side) * size_t(t->side); }
inline int terrain_far_blocks_per_side(const Terrain *t) { return 1 << (t->depth - 6); }
// Quadtree nodes of depth n: (4^(n+1) - 1) / 3.
inline size_t terrain_node_count(int depth) { return ((size_t(1) << (2 * (depth + 1))) - 1) / 3; }

// Puts the record into the empty state (every array absent, counts 0).
void terrain_reset(Terrain *t);

// Opens prefix + "/" + name; a required file that does not open posts
// "Can't open '%.950s'". Returns the stream or null.
struct Stream;
Stream *terrain_open_file(const char *prefix, const char *name, const char *mode, int required);

// Fills the record from the track folder prefix ("@" + folder). 1 on success;
// 0 after a console message, with the record left empty.
int terrain_load(Terrain *t, const char *prefix);
// A worker reads the heights, shading and shadows of prefix quietly, works out
// the node errors and the low-detail pictures, and terrain_load of the same
// prefix takes them (waiting for the worker) when every read went through
// without a word; otherwise it reads the files itself, with its messages. End
// joins the worker and frees what was not taken.
void terrain_ahead_start(const char *prefix);
// Until the worker has read everything (the load's own wait).
void terrain_ahead_wait();
void terrain_ahead_end();
// Writes the editable terrain files of the loaded track (track_dir) into the
// home data folder. 1 on success, 0 after naming the file that did not open.
int terrain_save(Terrain *t);
// After heights changed: a new height version (the level-of-detail errors and
// any cached contact data are stale).
void terrain_heights_changed(Terrain *t);
// Deletes the GL objects the record owns, frees its arrays, empties it.
void terrain_free(Terrain *t);
