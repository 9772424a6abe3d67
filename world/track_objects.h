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

// A billboard that waves a warning picture while a rider in trouble must
// pass one of its gates next.
struct Flagger {
    int billboard;
    unsigned normal_texture, warning_texture;
    int gates[4];  // -1: none
};

// The start board (5 pictures, moving from its rest place to its final place
// as the gate drops) and the laps board (4 pictures).
struct FlagBoard {
    int billboard;  // -1: none
    unsigned textures[5];
    float rest[3];   // x, height offset, z
    float final[3];  // x, height offset, z
    float duration;  // seconds
    float size, aspect;
};
extern FlagBoard start_board;
extern FlagBoard laps_board;

struct Billboard {
    float x, y, z;
    float size;  // height in feet
    float height_offset;
    float aspect;  // width / height
    int depth_key;
    unsigned texture;  // 0: hidden
    unsigned char color[4];
};

// Collision shapes belong to the simulation above this room, which sets these
// hooks; with a hook left null statues get no shape.
struct StatueShapeHooks {
    CollisionShape *(*create)(const char *name);  // a private instance, freed with free()
    float (*radius)(const CollisionShape *shape);
    const char *(*name)(const CollisionShape *shape);
};
extern StatueShapeHooks statue_shape_hooks;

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
void statue_grid_rebuild();
// The grid cell along one axis of a world coordinate (border cells take
// everything beyond).
int statue_grid_cell_of(float v);
// Recomputes y and the orientation after a move or a turn.
void statue_place_on_terrain(Statue *statue);
// The texture named like name with everything from suffix_at on replaced by
// suffix; 0 when no such texture exists.
unsigned texture_load_name_variant(const char *name, size_t suffix_at, const char *suffix);

// The savers write "@" + track_dir + "/statues", "/billboards", "/flaggers"
// through a new file renamed over the old one; 1, or 0 after "Can't open".
int statues_save();
int billboards_save();
int flaggers_save();

// The track's object files, read by track load in this order.
void flaggers_load(const char *name);
void billboards_load(const char *name);
void statues_load(const char *name);
// Hands billboards first .. first + 1999 to the roost particles.
void roost_particles_take_billboards(int first);
extern int roost_first_billboard;
// Frees what each statue owns (its shape instance).
void statue_free_shapes();

// The start board's sequence, the laps board and the flaggers' warnings for
// this frame (only on a track with lap lists). Each rider's incident is the
// simulation's to judge: the hook answers a slot's gate count while its rider
// has an incident, else -1; with it null no flagger warns.
void track_objects_animate();
extern int (*rider_incident_gates_hook)(int slot);

// Says on the console that a track file (data name) stopped reading at the
// entry that begins at byte offset (what: "statue 3"), naming its line, and
// notes the loss for a Save.
void track_file_stopped(const char *name, uint32_t offset, const char *what);
