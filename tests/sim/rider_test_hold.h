// Test stand-ins for the rider step: what keeps a built bike together on the
// ground without the riding physics.
#pragma once

#include <cmath>

#include "sim/physics.h"
#include "sim/rider.h"

// Holds the torso at its seat height on the frame, as the rider step's
// rider-on-bike contacts do.
inline void seat_contact(Rider *r) {
    const BikeModel &m = r->model;
    dVector3 seat, up;
    dBodyGetRelPointPos(r->frame_body, m.rider_rest_pos[0] - m.frame_pos[0], m.rider_rest_pos[1] - m.frame_pos[1],
                        m.rider_rest_pos[2] - m.frame_pos[2], seat);
    dBodyVectorToWorld(r->frame_body, 0, 1, 0, up);
    const dReal *p = dBodyGetPosition(r->torso_body);
    double error = (seat[0] - p[0]) * up[0] + (seat[1] - p[1]) * up[1] + (seat[2] - p[2]) * up[2];
    PhysicsContact c{};
    c.mode = physics_contact_soft;
    double sign = error >= 0 ? 1 : -1;
    for (int k = 0; k < 3; k++) {
        c.pos[k] = p[k];
        c.normal[k] = up[k] * sign;
    }
    c.depth = std::fabs(error);
    c.kp = 2500;
    c.kd = 250;
    physics_contact_create(&c, r->torso_body, r->frame_body, nullptr);
}

// No rider step: fork and shock held where they were built.
inline void hold_suspension(Rider *r) {
    physics_joint_set_brake(r->fork_joint, 10000);
    physics_joint_set_brake(r->swingarm_joint, 10000);
}

// The largest gap between the two sides of the bike's hinges: 0 while every
// joint holds its bodies together.
inline double joint_gap(const Rider *r) {
    dVector3 a, b;
    double worst = 0;
    dJointID hinges[] = {r->front_axle_joint, r->rear_axle_joint, r->steering_joint, r->swingarm_joint};
    for (dJointID j : hinges) {
        dJointGetHingeAnchor(j, a);
        dJointGetHingeAnchor2(j, b);
        double d = std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
        worst = d > worst ? d : worst;
    }
    return worst;
}
