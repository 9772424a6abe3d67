// The rider's free feet: the dab blend decays every tick, and while crashed
// the two foot points fall, stop on the ground and stay within reach of the
// hips and below the torso.
#include "sim/rider_limbs.h"

#include <cmath>

#include "sim/physics.h"
#include "sim/rider.h"
#include "sim/sim_math.h"
#include "world/terrain.h"

namespace {

const float h = float(sim_tick_seconds);

float dot3(const float *a, const float *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// World velocity of the point of the body that lies at this world position, its spin included, cut
// to floats.
void body_point_velocity(dBodyID body, const float at[3], float out[3]) {
    dVector3 v;
    dBodyGetPointVel(body, at[0], at[1], at[2], v);
    for (int k = 0; k < 3; k++) out[k] = float(v[k]);
}

}  // namespace

// Changes foot and velocity in place. Only a foot at or beyond the reach is touched; inside it the
// leg is slack.
void limb_constrain_reach(dBodyID body, const float anchor[3], float reach, float foot[3], float velocity[3]) {
    float d[3] = {foot[0] - anchor[0], foot[1] - anchor[1], foot[2] - anchor[2]};
    float len = std::sqrt(dot3(d, d));
    // Negated tests let a NaN length leave too, and the second keeps a zero length out of the
    // division.
    if (!(len >= reach) || !(len > 0)) return;
    float u[3] = {d[0] / len, d[1] / len, d[2] / len};
    for (int k = 0; k < 3; k++) foot[k] = anchor[k] + reach * u[k];
    float bv[3];
    body_point_velocity(body, anchor, bv);
    // Swaps the whole speed along the leg for the anchor's: foot 10 outward, body 3, gives along 7
    // and leaves 3. Motion across the leg is kept, so the foot can swing.
    float along = dot3(velocity, u) - dot3(bv, u);
    for (int k = 0; k < 3; k++) velocity[k] -= along * u[k];
}

void limb_constrain_bend(dBodyID body, const float point[3], const float normal[3], float foot[3],
                         float velocity[3]) {
    float d[3] = {foot[0] - point[0], foot[1] - point[1], foot[2] - point[2]};
    // Signed distance from the plane, so normal must be of unit length: s = -0.5 moves the foot
    // 0.5 along it.
    float s = dot3(d, normal);
    if (!(s < 0)) return;
    for (int k = 0; k < 3; k++) foot[k] -= s * normal[k];
    float bv[3];
    body_point_velocity(body, foot, bv);
    float along = dot3(velocity, normal) - dot3(bv, normal);
    for (int k = 0; k < 3; k++) velocity[k] -= along * normal[k];
}

void rider_limbs_simulate(Rider *r) {
    // A full blend of 1 is gone in a quarter of a second.
    r->dab_blend = r->dab_blend - 4 * h;
    if (!(r->dab_blend > 0)) r->dab_blend = 0;
    if (r->crash_timer <= 0) return;
    const BikeModel &m = r->model;
    for (int k = 0; k < 3; k++) {
        r->limb_a_pos[k] += r->limb_a_vel[k] * h;
        r->limb_b_pos[k] += r->limb_b_vel[k] * h;
    }
    dVector3 down, plane;
    dBodyVectorToWorld(r->torso_body, 0, -1, 0, down);
    dBodyGetRelPointPos(r->torso_body, m.hip_left[0], m.hip_left[1], m.hip_left[2], plane);
    const float normal[3] = {float(down[0]), float(down[1]), float(down[2])};
    // One plane, set from the left hip, serves both feet; its normal is the torso's own down, so
    // it turns with the torso.
    const float plane_point[3] = {float(plane[0] + down[0]), float(plane[1] + down[1]), float(plane[2] + down[2])};
    float *feet[2] = {r->limb_a_pos, r->limb_b_pos};
    float *vels[2] = {r->limb_a_vel, r->limb_b_vel};
    const float *hips[2] = {m.hip_left, m.hip_right};
    for (int i = 0; i < 2; i++) {
        float *foot = feet[i], *vel = vels[i];
        vel[1] -= 32 * h;
        if (track_terrain && track_terrain->heights) {
            float floor = rider_terrain_height_at(track_terrain, foot[0], foot[2]) + 0.25f;
            if (foot[1] < floor) {
                foot[1] = floor;
                vel[0] = vel[1] = vel[2] = 0;
            }
        }
        // Drag of one sixteenth a tick: with gravity added before it, a free fall levels off at 15
        // * 32 * h.
        for (int k = 0; k < 3; k++) vel[k] *= 0.9375f;
        dVector3 hip;
        dBodyGetRelPointPos(r->torso_body, hips[i][0], hips[i][1], hips[i][2], hip);
        const float anchor[3] = {float(hip[0]), float(hip[1]), float(hip[2])};
        limb_constrain_reach(r->torso_body, anchor, m.thigh_length + m.shin_length, foot, vel);
        limb_constrain_bend(r->torso_body, plane_point, normal, foot, vel);
        // The leg constraints may pull a foot back into the ground: it stays
        // on it, where the drawing can stand it.
        if (track_terrain && track_terrain->heights) {
            // Read again because the constraints may have moved the foot in x and z.
            float floor = rider_terrain_height_at(track_terrain, foot[0], foot[2]) + 0.25f;
            if (foot[1] < floor) foot[1] = floor;
        }
    }
}
