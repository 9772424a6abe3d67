// Thrown dirt: up to 2000 camera-facing particles that fly, grow, fade and
// vanish when they land, and (with "--erode") the dirt they dig out of the
// ground where they are thrown and lay down where they land.
#pragma once

#include "world/terrain.h"

const int roost_particle_count = 2000;

struct RoostParticle {
    int billboard;  // particle i owns billboard i
    int dirt;       // 0..255
    const RoostType *type;
    int next;  // the following particle of its list, or -1
};

// Where the particles are and how fast they go, one array per axis so that a
// tick moves four particles at once: particle i is element i of each.
struct RoostMotion {
    alignas(16) float position[3][roost_particle_count];  // feet
    alignas(16) float velocity[3][roost_particle_count];  // ft/s
};

extern RoostParticle roost_particles[roost_particle_count];
extern RoostMotion roost_motion;
extern int roost_active_list;  // first flying particle, or -1
extern int roost_free_list;    // first free particle, or -1

// Throws one particle; 1 when one was thrown, 0 when all 2000 were flying (the
// throw is dropped: a full list neither grows nor reuses a live particle).
int roost_spawn(const float position[3], const float velocity[3], float amount, const RoostType *type);
// Advances every flying particle by one tick.
void roost_update();
// Brings every flying particle's billboard (position, size, colour) up to
// date; the billboards' drawing calls it, as the ticks leave them behind.
void roost_billboards_update();
// Every particle back to the free list, their billboards hidden.
void roost_reset();
// The number of particles in flight.
int roost_active_count();
// Whether every particle is flying, so that a throw now would be dropped.
bool roost_full();

// Raises (amount > 0) or lowers the ground around (x, z) feet by about |amount|
// over a smooth 4 x 4-vertex brush, darkening the vertices toward dirt.
void terrain_dig_brush(Terrain *t, float x, float z, float amount);
