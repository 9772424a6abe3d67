// The physics world and the one doorway to the physics library for worlds,
// joint groups, masses, joints and joint parameters. Nothing else in the game
// sets a mass or a joint parameter itself: the library's checks abort on a
// mass whose centre is off the body origin, on a zero motor axis and on
// parallel hinge-2 axes, and its parameter numbers moved between versions,
// so those rules are kept here once.
//
// Reading and pushing bodies (positions, velocities, forces) is plain library
// use and needs no wrapper.
#pragma once

#include <ode/ode.h>

// The fixed simulation step.
const double sim_tick_seconds = 1.0 / 128;
const double physics_gravity_y = -32.0;  // ft/s^2

// Created at start-up, destroyed at shutdown (null while absent).
extern dWorldID physics_world;
// Every contact joint and every one-step motor lives here; emptied after
// every world step.
extern dJointGroupID contact_group;

// The library itself: once before the first world, once after the last.
void physics_init();
void physics_close();

// physics_world with gravity (0, -32, 0); the world's own ERP and CFM stay at
// the library's defaults.
void physics_world_create();
void physics_world_destroy();
void physics_contact_group_create();
void physics_contact_group_destroy();
void physics_contact_group_empty();
// One step of the world; 0 when the library could not get memory for it.
int physics_world_step(double seconds);

// Bodies and the bike's own joints are made and destroyed here, so that the
// live counts below stay true (tests check that nothing leaks).
dBodyID physics_body_create();
void physics_body_destroy(dBodyID body);
// Places a body with the identity rotation, at rest, with no force or torque.
void physics_body_place(dBodyID body, double x, double y, double z);
int physics_body_count();
// Joints made without a group (the bike's own joints); group joints are not
// counted, they all go at the next empty.
int physics_joint_count();
void physics_joint_destroy(dJointID joint);

// Joints between two bodies (null body 2 = the static world). The bodies must
// already stand where they belong: attaching takes the current pose as the
// joint's rest. An axis of zero length is refused (0 is returned).
dJointID physics_hinge_create(dBodyID body1, dBodyID body2, const double anchor[3], const double axis[3]);
dJointID physics_slider_create(dBodyID body1, dBodyID body2, const double axis[3]);
// Parallel or zero axes are refused.
dJointID physics_hinge2_create(dBodyID body1, dBodyID body2, const double anchor[3], const double axis1[3],
                               const double axis2[3]);
// Attaches a hinge-2 joint again (it may have been detached) and sets its
// anchor and axes anew from the bodies' current pose.
void physics_hinge2_attach(dJointID joint, dBodyID body1, dBodyID body2, const double anchor[3],
                           const double axis1[3], const double axis2[3]);

// Joint parameters by their library names (dParamLoStop, dParamFMax,
// dParamSuspensionERP, ...) on hinge, slider, hinge-2 and angular motor
// joints; other joint types ignore the call and read as 0.
void physics_joint_set_param(dJointID joint, int param, double value);
double physics_joint_get_param(dJointID joint, int param);
// A motor that delivers exactly force (or torque) F: velocity +-1000 by the
// sign of F, maximum force |F|.
void physics_joint_set_force(dJointID joint, double force);
// A brake: motor velocity 0 with the given maximum torque.
void physics_joint_set_brake(dJointID joint, double torque);

// Soft contact rates: CFM = 1 / (h kp + kd), ERP = h kp CFM over the fixed
// step. kp and kd both 0 would make the contact infinitely soft: that gives
// ERP 0 and the largest finite CFM instead.
void physics_soft_erp_cfm(double kp, double kd, double *erp, double *cfm);

// Contact surface modes.
const int physics_contact_soft = dContactSoftERP | dContactSoftCFM;  // 24
const int physics_contact_friction = dContactApprox1_1 | dContactApprox1_2 | physics_contact_soft;  // 12312
const int physics_contact_friction_dir = physics_contact_friction | dContactFDir1;  // 12314
const int physics_contact_friction_dir_mu2 = physics_contact_friction_dir | dContactMu2;  // 12315

struct PhysicsContact {
    int mode;          // one of the modes above
    double pos[3];     // world point
    double normal[3];  // pushes body 1 along it
    double depth;
    double mu, mu2;
    double fdir1[3];   // friction direction 1 (with dContactFDir1)
    double kp, kd;     // softness
};

// One contact joint in contact_group between body1 (pushed along the normal)
// and body2 (null = static world); feedback, when given, is attached.
// Returns the joint, or null when there is no contact group.
dJointID physics_contact_create(const PhysicsContact *contact, dBodyID body1, dBodyID body2,
                                dJointFeedback *feedback);

// A one-step angular motor in contact_group: one axis in global mode between
// body1 and body2 (null = static world). A zero axis gives no motor (null).
dJointID physics_angular_motor_create(dBodyID body1, dBodyID body2, const double axis[3], double velocity,
                                      double fmax);

// Mass building. Masses are built about the body origin and set with their
// centre zeroed, keeping the inertia as built.
void physics_mass_sphere(dMass *mass, double total, double radius);
void physics_mass_box(dMass *mass, double total, double lx, double ly, double lz);
// direction: 1, 2, 3 for the x, y, z axis.
void physics_mass_cylinder(dMass *mass, double total, int direction, double radius, double length);
void physics_mass_translate(dMass *mass, double x, double y, double z);
void physics_mass_rotate(dMass *mass, double ax, double ay, double az, double angle);
void physics_mass_add(dMass *mass, const dMass *other);
// A wheel: a hub sphere plus a ring of 16 rim spheres about the x axle, the
// first at (0, ring radius, 0), each next one turned by pi/8.
void physics_mass_wheel(dMass *mass, double ring_radius, double rim_sphere_radius, double rim_mass,
                        double hub_radius, double hub_mass);
void physics_body_set_mass(dBodyID body, const dMass *mass);
double physics_body_get_mass(dBodyID body);
