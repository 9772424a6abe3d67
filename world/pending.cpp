// Least bodies for the calls declared in world/pending.h.
#include "world/pending.h"

// Every pair compares equal, so a sort with this puts no faster rider ahead of a slower one.
int rider_compare_speed(const void *, const void *) { return 0; }

void track_objects_animate() {}


// Track objects: statues and billboards are recorded where they stand, but no
// mesh, picture or shape is loaded, and the object files are not read yet.
#include "world/terrain_query.h"
GrowArray statue_list;
GrowArray billboard_list;
GrowArray billboard_sort_buffer;
GrowArray flagger_list;
GrowArray statue_grid[statue_grid_cells * statue_grid_cells];
int first_track_statue = 0;
int first_track_billboard = 0;

int statue_add(float x, float height_offset, float z, float angle, const char *, const char *, const char *shape) {
    Statue s{};
    s.x = x;
    s.z = z;
    s.height_offset = height_offset;
    s.angle = angle;
    // Without a terrain or its heights the ground counts as 0: an offset of 3 gives y = 3, and
    // over ground at 12 it gives 15.
    s.y = (track_terrain && track_terrain->heights ? terrain_height_at(track_terrain, x, z) : 0) + height_offset;
    // Without heights the orientation keeps the zeros from s{}.
    if (track_terrain && track_terrain->heights) terrain_object_matrix(track_terrain, s.orientation, x, z, angle);
    s.shape_name = shape ? intern_string(shape) : nullptr;
    grow_array_append(&statue_list, &s);
    return int(statue_list.count) - 1;
}

int billboard_add(float x, float height_offset, float z, float size, float aspect, const char *) {
    Billboard b{};
    b.x = x;
    b.z = z;
    b.size = size;
    b.aspect = aspect;
    b.height_offset = height_offset;
    b.y = (track_terrain && track_terrain->heights ? terrain_height_at(track_terrain, x, z) : 0) + height_offset;
    for (unsigned char &c : b.color) c = 255;
    int zero[2] = {0, 0};
    // One pair goes in per billboard, so the sort buffer grows in step with billboard_list.
    grow_array_append(&billboard_sort_buffer, zero);
    grow_array_append(&billboard_list, &b);
    // The index of the new entry: the first billboard gets 0.
    return int(billboard_list.count) - 1;
}

void statue_grid_insert(int) {}
void flaggers_load(const char *) {}
void billboards_load(const char *) {}
void statues_load(const char *) {}
// Adds no billboards; particle_billboard gives null for an index past the list, and such dirt
// still flies and lands, undrawn.
void roost_particles_take_billboards(int) {}
void statue_free_shapes() {}
