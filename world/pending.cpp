// Least bodies for the calls declared in world/pending.h.
#include "world/pending.h"

char track_dir[256];
void track_unload() { track_dir[0] = 0; }
int first_lap_gate_count = 0;
int lap_gate_count = 0;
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
