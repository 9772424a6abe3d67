// World calls of the start-up, the main loop and the shutdown that are not
// built yet; each has the least body in world/pending.cpp. Whoever builds one
// moves its declaration to its own header and deletes the stub.
#pragma once

#include <ode/ode.h>

#include "engine/core.h"
#include "world/terrain.h"

extern char track_dir[];  // the loaded track's folder, empty with no track
void track_unload();
extern int first_lap_gate_count;
extern int lap_gate_count;
int track_load();

// The timing gates and lap lists of the loaded track.
struct TimingGate {
    float x, y, z;
    float dx, dy, dz;  // the direction riders pass it in
    float radius;      // feet, horizontal
    int warning;
};
extern TimingGate *timing_gate_table;
extern int timing_gate_count;
extern int *lap_gate_list;  // first-lap entries, then the normal-lap entries
extern int sections_first_lap;  // entries of the first lap that close a section
const int starting_gate_slot_max = 40;
extern float starting_gate_slots[starting_gate_slot_max][3];
extern float starting_gate_angles[starting_gate_slot_max];
extern int starting_gate_statues[starting_gate_slot_max];
extern int starting_gate_count;

// Track objects.
struct Model;
struct CollisionShape;
struct Statue {
    Model *model;
    CollisionShape *shape;
    unsigned texture, normal_texture, specular_texture;
    float x, y, z;
    float height_offset;
    float angle;
    float orientation[9];
    float size_factor;
    int last_hit_tick;
};
extern GrowArray statue_list;
// One rider's contacts with the terrain and the statues for this tick.
struct Rider;
void statue_collide_rider(Rider *rider);
// Faster rider first, for heap_sort over Rider pointers.
int rider_compare_speed(const void *a, const void *b);
void roost_update();
void roost_reset();  // every particle back to the free list, billboards hidden

// The statue grid's two merge buffers (lists of ints), made and freed by main.
extern GrowArray statue_merge_buffers[2];

void view_set_projection(int width, int height);
void render_bike_camera_view(dBodyID body, int slot);
void render_world(const float position[3], const float matrix[9], int slot);
void render_loading_screen(const char *text);
extern float listener_velocity[3];
extern unsigned title_texture;

void terrain_background_step(Terrain *terrain);
void terrain_background_finish(Terrain *terrain);

// Throws one roost particle; 0 when none was free.
int roost_spawn(const float position[3], const float velocity[3], float amount, const RoostType *type);
