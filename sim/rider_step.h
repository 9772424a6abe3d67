// The per-tick work of each rider between two world steps: the rider's
// controls and setup become the forces, torques, one-step motors and soft
// contacts that the next world step integrates; and the per-tick wheel
// refresh that throws dirt.
//
// Everything made for one tick (contacts, angular motors) goes into
// contact_group and is gone after the next world step; parameters set on the
// rider's own joints stay until the next call overwrites them.
#pragma once

struct Rider;
struct WheelState;

#include <ode/ode.h>

// simulate = 1 for riders the physics drives (local humans, robots); 0 for
// riders driven by packed frames, whose forces and torques are only zeroed.
void rider_step(Rider *rider, int simulate);
// Both wheels' ground refresh and dirt spray. reuse_contacts = 1 when this
// tick's contact pass already filled the wheel contact blocks.
void rider_update_wheels(Rider *rider, int reuse_contacts);
// One wheel: limit caps the particles of each roost type, spread (radians)
// the roost angle.
void wheel_ground_update(WheelState *wheel, int reuse_contact, int limit, float spread);
// A wheel's mass: a hub sphere plus 16 rim spheres round the x axle. The
// description is rim ring radius, rim sphere radius, rim mass, hub radius,
// hub mass.
void body_set_mass_from_parts(dBodyID body, const float description[5]);

// The two sheets a splash tile throws from a tyre moving at v over ground of
// normal n: up and out to either side of the direction of travel, as fast as
// the tyre moves along the ground.
void roost_splash_directions(const float v[3], const float n[3], float d[2][3]);

// The rider-on-bike contacts of the step, for tests: the fore-aft and
// vertical errors of the torso from its target and the rates each contact
// gets (rates of 0 mean no contact).
struct RiderSeatContacts {
    float fore_aft_depth, vertical_depth;  // signed
    float fore_aft_kp, fore_aft_kd;
    float vertical_kp, vertical_kd;
};
RiderSeatContacts rider_seat_contacts(const Rider *rider, float vertical_error, float fore_aft_error);
