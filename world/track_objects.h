// Objects of the loaded track besides the terrain: statues (meshes with
// optional collision shapes, the start gates among them) and billboards
// (upright camera-facing pictures; the first 2000 belong to the roost
// particles). Track load creates the lists and unload frees them.
#pragma once

#include "engine/core.h"

struct Model;
struct CollisionShape;

struct Statue {
    Model *model;
    CollisionShape *shape;
    unsigned texture, normal_texture, specular_texture;
    float x, y, z;  // y: ground height under (x, z) + height offset
    float height_offset;
    float angle;  // 3.25 or more: faces the viewer; -2 pi or less: stands upright
    float orientation[9];
    float size_factor;
    int last_hit_tick;
    const char *shape_name;  // the shape's file name (interned), or null
};

struct Billboard {
    float x, y, z;
    float size;  // height in feet
    float height_offset;
    float aspect;  // width / height
    int depth_key;
    unsigned texture;  // 0: hidden
    unsigned char color[4];
};

const int statue_grid_cells = 8;
const int roost_billboard_count = 2000;

extern GrowArray statue_list;            // of Statue
extern GrowArray billboard_list;         // of Billboard
extern GrowArray billboard_sort_buffer;  // two ints per billboard
extern GrowArray flagger_list;
extern GrowArray statue_grid[statue_grid_cells * statue_grid_cells];  // of int, ascending
// Statues before this index are start gates, billboards before this one are
// roost particles and boards: the savers write only what follows them.
extern int first_track_statue;
extern int first_track_billboard;

// Adds a statue (each name may be null) and returns its index.
int statue_add(float x, float height_offset, float z, float angle, const char *mesh, const char *texture,
               const char *shape);
// Adds a billboard (a null name gives a hidden one) and returns its index.
int billboard_add(float x, float height_offset, float z, float size, float aspect, const char *texture);
void statue_grid_insert(int index);

// The track's object files, read by track load in this order.
void flaggers_load(const char *name);
void billboards_load(const char *name);
void statues_load(const char *name);
// Hands billboards first .. first + 1999 to the roost particles.
void roost_particles_take_billboards(int first);
// Frees what each statue owns (its shape instance).
void statue_free_shapes();
