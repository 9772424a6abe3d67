// Ground textures: pictures of the ground that the terrain mesh is drawn
// with, rendered by the game itself from the tiles, the decals and the vertex
// shading. Six rings of 4 x 4 textures of growing coarseness follow the
// camera, far-block textures cover the rest of the field, and low-detail
// textures made from the shading darken and brighten them. The vertex shading
// itself is computed here when the heights change.
#pragma once

#include <cstdint>

struct GrowArray;
struct Terrain;

// Load steps: the low-detail textures from the shading, then the framebuffer
// object and the ring and far-block placeholders. Free deletes them all.
// Pictures made ahead by ground_low_detail_pictures (or null) are uploaded in
// place of making them here.
void ground_textures_build_low_detail(Terrain *t, unsigned char *const *pictures = nullptr);
// The low-detail textures' pictures with their mip chains, row by row, each in
// a block of its own for the caller to free: no GL, so a worker can make them
// once the side and the shading are known.
int ground_low_detail_count(const Terrain *t);
void ground_low_detail_pictures(Terrain *t, unsigned char **pictures);
void ground_textures_create(Terrain *t);
void ground_textures_free(Terrain *t);

// A placeholder of ring_texture_size texels: checker squares of `checker`
// texels, white and black scaled by brightness / 255, with its mip chain.
uint32_t ground_texture_create(Terrain *t, int checker, int brightness);

// Once per frame before the terrain is drawn: renders at most one ring
// texture (the coarsest missing one, else the one stale longest) after any
// dirty far blocks. With a framebuffer object a far block's mipmaps are left
// to terrain_ground_mips_step: until then it is drawn from its full-size
// picture, so a freshly loaded track's first frame costs no mipmap chains;
// a ring texture rendered in a frame that rendered far blocks waits likewise.
void terrain_update_ground_textures(Terrain *t);
// Makes the mipmaps of every ring texture and of up to count far blocks that
// wait for them (0: all); the number of far blocks made.
int terrain_ground_mips_step(Terrain *t, int count);
// Renders the ground of the square of count x count leaf squares at leaf
// (x0, z0) into texture.
void ground_texture_render(Terrain *t, uint32_t texture, int x0, int z0, int count);
// Texture unit 0 set to draw an opaque picture as a decal does (its own
// colours, alpha 1) while reading the colour given per vertex.
void opaque_decal_combiner();
// Texture unit 0 set to draw the picture bound as a decal: true when it is
// opaque (opaque_decal_combiner: give a white per vertex), false when it has
// alpha (DECAL, over the colour of the draw).
bool bind_as_decal();

// The window origin of ring level d for a view cell, in level-d texture units.
int ground_ring_origin(const Terrain *t, int view_cell, int level);

// Decals in the 8 x 8 grid of sorted indices.
void terrain_decal_invalidate(Terrain *t, int index);
void terrain_decal_grid_add(Terrain *t, int index);
void terrain_decal_grid_remove(Terrain *t, int index);
void terrain_decal_grid_rebuild(Terrain *t);
// The decals whose cells the rectangle (feet) overlaps, ascending, no repeats.
const GrowArray *terrain_decal_grid_query(Terrain *t, float x0, float z0, float x1, float z1);

// The lighting colour of vertex (x, z) from the sun, the ambient light and the
// vertex's shadow; 128 is the picture's own brightness.
void terrain_vertex_shade(const Terrain *t, int x, int z, uint8_t rgb[3]);
// Recomputes the shading of a vertex rectangle and marks it for upload.
void terrain_shading_recompute(Terrain *t, int x0, int z0, int x1, int z1);
void terrain_shading_mark_dirty(Terrain *t, int x0, int z0, int x1, int z1);
// Rebuilds up to count dirty low-detail textures (0: all of them).
void terrain_shading_upload(Terrain *t, int count);
// Moves one vertex's painted colour toward target by amount (0..1).
// The target is a painted part (shading minus the lit colour), so it may be negative.
void terrain_paint_vertex(Terrain *t, int x, int z, float amount, const int target[3]);
