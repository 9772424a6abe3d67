// Least bodies for the calls declared in world/pending.h.
#include "world/pending.h"

char track_dir[256];
void track_unload() { track_dir[0] = 0; }
int first_lap_gate_count = 0;
int lap_gate_count = 0;
// No track files are read yet: every load fails, so no race runs.
int track_load() { return 0; }
TimingGate *timing_gate_table = nullptr;
int timing_gate_count = 0;
int *lap_gate_list = nullptr;
int sections_first_lap = 0;
float starting_gate_slots[starting_gate_slot_max][3];
float starting_gate_angles[starting_gate_slot_max];
int starting_gate_statues[starting_gate_slot_max];
int starting_gate_count = 0;
GrowArray statue_list;
int rider_compare_speed(const void *, const void *) { return 0; }
void roost_update() {}
void roost_reset() {}
GrowArray statue_merge_buffers[2];
Terrain *track_terrain = nullptr;

void view_set_projection(int, int) {}
void render_bike_camera_view(dBodyID, int) {}
void render_world(const float *, const float *, int) {}
void render_loading_screen(const char *) {}
float listener_velocity[3];
unsigned title_texture = 0;

void terrain_background_step(Terrain *) {}
void terrain_background_finish(Terrain *) {}

// No particles fly until the roost particles are built.
int roost_spawn(const float *, const float *, float, const RoostType *) { return 0; }

// The mesh error pass: until the mesh is built every node keeps error 0.
#include "world/terrain_mesh.h"
int terrain_error_pass(Terrain *, int) { return 1; }
