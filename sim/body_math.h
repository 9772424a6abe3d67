// A body's frame applied to vectors and points the way the physics library
// applies it inside dBodyVectorToWorld, dBodyVectorFromWorld,
// dBodyGetRelPointPos and dBodyGetPointVel: the same inline products of its
// public maths header, in the same order, so the answers are the same to the
// bit. The rider step reads a body's rotation, position and velocities once
// and passes them to several of these, rather than calling the library for
// each.
#pragma once

#include <ode/ode.h>

// R times (x, y, z): dBodyVectorToWorld.
inline void body_vector_to_world(const dReal *R, dReal x, dReal y, dReal z, dVector3 out) {
    const dVector3 v = {x, y, z, 0};
    dMultiply0_331(out, R, v);
}

// R transposed times (x, y, z): dBodyVectorFromWorld.
inline void body_vector_from_world(const dReal *R, dReal x, dReal y, dReal z, dVector3 out) {
    const dVector3 v = {x, y, z, 0};
    dMultiply1_331(out, R, v);
}

// The world position of the body-frame point (x, y, z): dBodyGetRelPointPos.
inline void body_rel_point_pos(const dReal *R, const dReal *pos, dReal x, dReal y, dReal z, dVector3 out) {
    dVector3 p;
    body_vector_to_world(R, x, y, z, p);
    out[0] = p[0] + pos[0];
    out[1] = p[1] + pos[1];
    out[2] = p[2] + pos[2];
}

// The velocity of the body at the world point (x, y, z): dBodyGetPointVel.
inline void body_point_vel(const dReal *pos, const dReal *lvel, const dReal *avel, dReal x, dReal y, dReal z,
                           dVector3 out) {
    const dVector3 p = {x - pos[0], y - pos[1], z - pos[2], 0};
    out[0] = lvel[0];
    out[1] = lvel[1];
    out[2] = lvel[2];
    dAddVectorCross3(out, avel, p);
}
