// The rider's free feet: the dab blend decays every tick, and while crashed
// the two foot points fall, stop on the ground and stay within reach of the
// hips and below the torso.
#include <cmath>

#include "sim/physics.h"
#include "sim/pending.h"
#include "sim/rider.h"
#include "sim/rider_limbs.h"
#include "sim/sim_math.h"
#include "world/terrain.h"

static const float limb_h = float(sim_tick_seconds);

static void body_point(dBodyID body, const float p[3], float out[3]) {
    dVector3 w;
    dBodyGetRelPointPos(body, p[0], p[1], p[2], w);
    for (int i = 0; i < 3; i++) out[i] = float(w[i]);
}

void limb_constrain_reach(dBodyID body, const float anchor[3], float reach, float foot[3], float velocity[3]) {
    float d[3] = {foot[0] - anchor[0], foot[1] - anchor[1], foot[2] - anchor[2]};
    float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (!(len >= reach) || !(len > 0)) return;
    for (float &c : d) c /= len;
    for (int i = 0; i < 3; i++) foot[i] = anchor[i] + reach * d[i];
    dVector3 bv;
    dBodyGetPointVel(body, anchor[0], anchor[1], anchor[2], bv);
    float along = velocity[0] * d[0] + velocity[1] * d[1] + velocity[2] * d[2];
    float body_along = float(bv[0]) * d[0] + float(bv[1]) * d[1] + float(bv[2]) * d[2];
    for (int i = 0; i < 3; i++) velocity[i] += (body_along - along) * d[i];
}

void limb_constrain_bend(dBodyID body, const float point[3], const float normal[3], float foot[3], float velocity[3]) {
    float s = (foot[0] - point[0]) * normal[0] + (foot[1] - point[1]) * normal[1] + (foot[2] - point[2]) * normal[2];
    if (!(s < 0)) return;
    for (int i = 0; i < 3; i++) foot[i] -= s * normal[i];
    dVector3 bv;
    dBodyGetPointVel(body, foot[0], foot[1], foot[2], bv);
    float along = velocity[0] * normal[0] + velocity[1] * normal[1] + velocity[2] * normal[2];
    float body_along = float(bv[0]) * normal[0] + float(bv[1]) * normal[1] + float(bv[2]) * normal[2];
    for (int i = 0; i < 3; i++) velocity[i] += (body_along - along) * normal[i];
}

void rider_limbs_simulate(Rider *r) {
    r->dab_blend = std::fmax(r->dab_blend - 4 * limb_h, 0.0f);
    if (r->crash_timer <= 0) return;
    for (int i = 0; i < 3; i++) {
        r->limb_a_pos[i] += r->limb_a_vel[i] * limb_h;
        r->limb_b_pos[i] += r->limb_b_vel[i] * limb_h;
    }
    const BikeModel &m = r->model;
    float hip_a[3], hip_b[3], down[3], plane[3];
    body_point(r->torso_body, m.hip_left, hip_a);
    body_point(r->torso_body, m.hip_right, hip_b);
    dVector3 dw;
    dBodyVectorToWorld(r->torso_body, 0, -1, 0, dw);
    for (int i = 0; i < 3; i++) down[i] = float(dw[i]);
    for (int i = 0; i < 3; i++) plane[i] = hip_a[i] + down[i];
    float reach = m.thigh_length + m.shin_length;
    float *feet[2][2] = {{r->limb_a_pos, r->limb_a_vel}, {r->limb_b_pos, r->limb_b_vel}};
    const float *hips[2] = {hip_a, hip_b};
    for (int f = 0; f < 2; f++) {
        float *p = feet[f][0], *v = feet[f][1];
        v[1] -= 32 * limb_h;
        if (track_terrain && track_terrain->heights) {
            float floor = rider_terrain_height_at(track_terrain, p[0], p[2]) + 0.25f;
            if (p[1] < floor) {
                p[1] = floor;
                v[0] = v[1] = v[2] = 0;
            }
        }
        for (int i = 0; i < 3; i++) v[i] *= 0.9375f;
        limb_constrain_reach(r->torso_body, hips[f], reach, p, v);
        limb_constrain_bend(r->torso_body, plane, down, p, v);
    }
}
