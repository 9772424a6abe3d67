// The physics library doorway: worlds, groups, masses, joints, parameters.
#include "sim/physics.h"

#include <cmath>

// Holds one ODE world and one joint group in two globals, and makes bodies, joints and masses
// through them. physics_init comes first, then the world and the group, then bodies and joints.
// Bodies and ungrouped joints live until destroyed by hand and are counted, while contacts and
// angular motors go into the group and vanish together when it is emptied. Joint makers test their
// axes before calling ODE and return null on a refusal. The parameter calls ignore a null joint,
// so a refused joint can pass through set-up code without a crash.
dWorldID physics_world = nullptr;
dJointGroupID contact_group = nullptr;

static int live_bodies = 0;
static int live_joints = 0;

void physics_init() { dInitODE2(0); }

void physics_close() { dCloseODE(); }

void physics_world_create() {
    if (physics_world) return;
    physics_world = dWorldCreate();
    dWorldSetGravity(physics_world, 0, physics_gravity_y, 0);
}

void physics_world_destroy() {
    if (!physics_world) return;
    // Destroying the world takes its bodies and joints with it.
    dWorldDestroy(physics_world);
    physics_world = nullptr;
    // Every body and ungrouped joint handle still held elsewhere is dangling from here on, so the
    // counts restart at zero. The contact group is a separate object with its own destroy call.
    live_bodies = 0;
    live_joints = 0;
}

void physics_contact_group_create() {
    if (!contact_group) contact_group = dJointGroupCreate(0);
}

void physics_contact_group_destroy() {
    if (!contact_group) return;
    dJointGroupDestroy(contact_group);
    contact_group = nullptr;
}

// Keeps the group for the next step but destroys its joints, so no contact or motor handle may be
// kept across this call.
void physics_contact_group_empty() {
    if (contact_group) dJointGroupEmpty(contact_group);
}

// A missing world also gives 0, so callers cannot tell that apart from a failed step.
int physics_world_step(double seconds) {
    if (!physics_world) return 0;
    return dWorldStep(physics_world, seconds);
}

dBodyID physics_body_create() {
    dBodyID body = dBodyCreate(physics_world);
    live_bodies++;
    return body;
}

// ODE does not destroy the joints attached to a body; they are left without it and still need
// physics_joint_destroy.
void physics_body_destroy(dBodyID body) {
    if (!body) return;
    dBodyDestroy(body);
    live_bodies--;
}

void physics_body_place(dBodyID body, double x, double y, double z) {
    dMatrix3 identity;
    dRSetIdentity(identity);
    dBodySetPosition(body, x, y, z);
    dBodySetRotation(body, identity);
    dBodySetLinearVel(body, 0, 0, 0);
    dBodySetAngularVel(body, 0, 0, 0);
    // ODE gathers forces until the next step, so a push added before the move would otherwise act
    // on the newly placed body.
    dBodySetForce(body, 0, 0, 0);
    dBodySetTorque(body, 0, 0, 0);
}

int physics_body_count() { return live_bodies; }

int physics_joint_count() { return live_joints; }

// Meant for ungrouped joints: a contact or motor was never added to the count that drops here.
void physics_joint_destroy(dJointID joint) {
    if (!joint) return;
    dJointDestroy(joint);
    live_joints--;
}

static double length_squared(const double v[3]) { return v[0] * v[0] + v[1] * v[1] + v[2] * v[2]; }

// The library aborts on axes it cannot normalise.
static bool axis_usable(const double v[3]) { return std::isfinite(length_squared(v)) && length_squared(v) > 1e-12; }

dJointID physics_hinge_create(dBodyID body1, dBodyID body2, const double anchor[3], const double axis[3]) {
    // The limit applies to the squared length, so an axis shorter than about a millionth is
    // refused, as are NaN and infinite ones.
    if (!physics_world || !axis_usable(axis)) return nullptr;
    dJointID joint = dJointCreateHinge(physics_world, nullptr);
    live_joints++;
    // Attach comes before the anchor and axis because ODE stores both relative to the attached
    // bodies.
    dJointAttach(joint, body1, body2);
    dJointSetHingeAnchor(joint, anchor[0], anchor[1], anchor[2]);
    dJointSetHingeAxis(joint, axis[0], axis[1], axis[2]);
    return joint;
}

dJointID physics_slider_create(dBodyID body1, dBodyID body2, const double axis[3]) {
    if (!physics_world || !axis_usable(axis)) return nullptr;
    dJointID joint = dJointCreateSlider(physics_world, nullptr);
    live_joints++;
    dJointAttach(joint, body1, body2);
    dJointSetSliderAxis(joint, axis[0], axis[1], axis[2]);
    return joint;
}

dJointID physics_hinge2_create(dBodyID body1, dBodyID body2, const double anchor[3], const double axis1[3],
                               const double axis2[3]) {
    if (!physics_world || !axis_usable(axis1) || !axis_usable(axis2)) return nullptr;
    double cross[3] = {axis1[1] * axis2[2] - axis1[2] * axis2[1], axis1[2] * axis2[0] - axis1[0] * axis2[2],
                       axis1[0] * axis2[1] - axis1[1] * axis2[0]};
    // The squared cross product equals both squared lengths times the squared sine of the angle,
    // so this refuses axes within about a millionth of a radian of parallel, whatever their
    // lengths. Axes (0,1,1) and (1,0,0) give a cross product of (0,1,-1), squared length 2, and
    // pass.
    if (length_squared(cross) <= 1e-12 * length_squared(axis1) * length_squared(axis2)) return nullptr;
    dJointID joint = dJointCreateHinge2(physics_world, nullptr);
    live_joints++;
    dJointAttach(joint, body1, body2);
    dJointSetHinge2Anchor(joint, anchor[0], anchor[1], anchor[2]);
    dReal a1[3] = {axis1[0], axis1[1], axis1[2]};
    dReal a2[3] = {axis2[0], axis2[1], axis2[2]};
    dJointSetHinge2Axes(joint, a1, a2);
    return joint;
}

// The bodies must stand in their joint pose before the call. Axes must not be parallel: here just
// zero-length and non-finite ones are turned away.
void physics_hinge2_attach(dJointID joint, dBodyID body1, dBodyID body2, const double anchor[3],
                           const double axis1[3], const double axis2[3]) {
    if (!joint || !axis_usable(axis1) || !axis_usable(axis2)) return;
    dJointAttach(joint, body1, body2);
    dJointSetHinge2Anchor(joint, anchor[0], anchor[1], anchor[2]);
    dReal a1[3] = {axis1[0], axis1[1], axis1[2]};
    dReal a2[3] = {axis2[0], axis2[1], axis2[2]};
    dJointSetHinge2Axes(joint, a1, a2);
}

// ODE has a separate setter for each joint type, so the type is looked up on each call. On a
// hinge-2, a plain parameter name addresses the first axis.
void physics_joint_set_param(dJointID joint, int param, double value) {
    if (!joint) return;
    switch (dJointGetType(joint)) {
    case dJointTypeHinge: dJointSetHingeParam(joint, param, value); break;
    case dJointTypeSlider: dJointSetSliderParam(joint, param, value); break;
    case dJointTypeHinge2: dJointSetHinge2Param(joint, param, value); break;
    case dJointTypeAMotor: dJointSetAMotorParam(joint, param, value); break;
    default: break;
    }
}

double physics_joint_get_param(dJointID joint, int param) {
    if (!joint) return 0;
    switch (dJointGetType(joint)) {
    case dJointTypeHinge: return dJointGetHingeParam(joint, param);
    case dJointTypeSlider: return dJointGetSliderParam(joint, param);
    case dJointTypeHinge2: return dJointGetHinge2Param(joint, param);
    case dJointTypeAMotor: return dJointGetAMotorParam(joint, param);
    default: return 0;
    }
}

// The target speed is meant to be out of reach, so the motor keeps pushing at its limit. A force
// of -50 sets velocity -1000 and maximum 50; a force of 0 leaves the maximum at 0, which switches
// the motor off.
void physics_joint_set_force(dJointID joint, double force) {
    physics_joint_set_param(joint, dParamVel, force >= 0 ? 1000.0 : -1000.0);
    physics_joint_set_param(joint, dParamFMax, std::fabs(force));
}

void physics_joint_set_brake(dJointID joint, double torque) {
    physics_joint_set_param(joint, dParamVel, 0);
    physics_joint_set_param(joint, dParamFMax, std::fabs(torque));
}

void physics_soft_erp_cfm(double kp, double kd, double *erp, double *cfm) {
    double denominator = sim_tick_seconds * kp + kd;
    // Written as a negated test so that NaN takes this branch too. With kp 1280 and kd 10 the
    // denominator is 10 + 10 = 20, giving CFM 0.05 and ERP 0.5.
    if (!(denominator > 1e-9)) {
        *erp = 0;
        *cfm = 1e9;
        return;
    }
    *cfm = 1.0 / denominator;
    *erp = sim_tick_seconds * kp * *cfm;
}

dJointID physics_contact_create(const PhysicsContact *contact, dBodyID body1, dBodyID body2,
                                dJointFeedback *feedback) {
    if (!physics_world || !contact_group) return nullptr;
    dContact c{};
    c.surface.mode = contact->mode;
    c.surface.mu = contact->mu;
    c.surface.mu2 = contact->mu2;
    physics_soft_erp_cfm(contact->kp, contact->kd, &c.surface.soft_erp, &c.surface.soft_cfm);
    for (int i = 0; i < 3; i++) {
        c.geom.pos[i] = contact->pos[i];
        c.geom.normal[i] = contact->normal[i];
        c.fdir1[i] = contact->fdir1[i];
    }
    c.geom.depth = contact->depth;
    dJointID joint = dJointCreateContact(physics_world, contact_group, &c);
    dJointAttach(joint, body1, body2);
    // ODE keeps this pointer and writes to it during the step, so the caller's struct must live
    // until the group is emptied.
    if (feedback) dJointSetFeedback(joint, feedback);
    return joint;
}

dJointID physics_angular_motor_create(dBodyID body1, dBodyID body2, const double axis[3], double velocity,
                                      double fmax) {
    if (!physics_world || !contact_group || !axis_usable(axis)) return nullptr;
    dJointID joint = dJointCreateAMotor(physics_world, contact_group);
    dJointAttach(joint, body1, body2);
    dJointSetAMotorNumAxes(joint, 1);
    dJointSetAMotorAxis(joint, 0, 0, axis[0], axis[1], axis[2]);
    dJointSetAMotorParam(joint, dParamVel, velocity);
    dJointSetAMotorParam(joint, dParamFMax, fmax);
    return joint;
}

void physics_mass_sphere(dMass *mass, double total, double radius) { dMassSetSphereTotal(mass, total, radius); }

void physics_mass_box(dMass *mass, double total, double lx, double ly, double lz) {
    dMassSetBoxTotal(mass, total, lx, ly, lz);
}

void physics_mass_cylinder(dMass *mass, double total, int direction, double radius, double length) {
    dMassSetCylinderTotal(mass, total, direction, radius, length);
}

void physics_mass_translate(dMass *mass, double x, double y, double z) { dMassTranslate(mass, x, y, z); }

// Turns the mass about the origin, its centre included, so rotating before or after a translate
// gives different results.
void physics_mass_rotate(dMass *mass, double ax, double ay, double az, double angle) {
    dMatrix3 r;
    dRFromAxisAndAngle(r, ax, ay, az, angle);
    dMassRotate(mass, r);
}

void physics_mass_add(dMass *mass, const dMass *other) { dMassAdd(mass, other); }

void physics_mass_wheel(dMass *mass, double ring_radius, double rim_sphere_radius, double rim_mass,
                        double hub_radius, double hub_mass) {
    physics_mass_sphere(mass, hub_mass, hub_radius);
    dMass rim;
    // Sixteen spheres of a sixteenth each add up to rim_mass, so the wheel weighs hub_mass +
    // rim_mass. The sphere is moved out to the ring before the loop, since each turn about the
    // origin then carries it to the next place.
    physics_mass_sphere(&rim, rim_mass * 0.0625, rim_sphere_radius);
    physics_mass_translate(&rim, 0, ring_radius, 0);
    dMatrix3 r;
    dRFromAxisAndAngle(r, 1, 0, 0, M_PI / 8);
    for (int i = 0; i < 16; i++) {
        dMassAdd(mass, &rim);
        dMassRotate(&rim, r);
    }
}

void physics_body_set_mass(dBodyID body, const dMass *mass) {
    // A copy is changed, so the caller can go on using its mass, as the fork does for two bodies.
    dMass m = *mass;
    // The ring of rim spheres leaves a centre a rounding error off the origin,
    // which the library's check refuses; the inertia about the origin stays.
    m.c[0] = m.c[1] = m.c[2] = 0;
    dBodySetMass(body, &m);
}

double physics_body_get_mass(dBodyID body) {
    dMass m;
    dBodyGetMass(body, &m);
    return m.mass;
}
