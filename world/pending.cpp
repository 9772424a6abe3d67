// Least bodies for the calls declared in world/pending.h.
#include "world/pending.h"

void roost_update() {}
void roost_reset() {}
GrowArray statue_merge_buffers[2];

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

