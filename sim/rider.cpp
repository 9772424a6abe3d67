// The rider record: building the bike in the physics world, its rest pose,
// placing and moving it, and the shared routines of the rider unit.
#include "sim/rider.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "sim/rider_step.h"
#include "world/roost.h"
#include "world/timing_gates.h"
#include "world/track.h"
#include "world/track_objects.h"
#include "world/terrain.h"
#include "world/terrain_query.h"

// Builds a bike as seven bodies and six-odd joints would suggest: parts first stand in the model's
// rest pose, then get masses, then joints that take that pose as their zero. rider_create runs
// that sequence and ends in rider_reset_pose, which can later be called again to clear the state
// of a run while leaving the set-up values alone. Placing a bike means resetting it, then rotating
// about the origin, then translating. rider_extrapolate works from the recorded placed_positions
// instead of the current ones. The remaining functions read the record, steer bodies by force, or
// count course sections.
const char *(*rider_personality_name)(int index) = nullptr;

namespace {

// Any body without a case of its own, the torso among them, gets the rider's rest position.
void rest_position(const BikeModel &m, int body, float out[3]) {
    const float *p = nullptr;
    switch (body) {
    case rider_frame: p = m.frame_pos; break;
    case rider_front_wheel: p = m.front_wheel_pos; break;
    case rider_rear_wheel: p = m.rear_wheel_pos; break;
    case rider_fork_upper: p = m.fork_upper_pos; break;
    case rider_fork_lower: p = m.fork_lower_pos; break;
    case rider_swingarm: p = m.swingarm_pos; break;
    default: p = m.rider_rest_pos; break;
    }
    for (int i = 0; i < 3; i++) out[i] = p[i];
}

// The rest pose places the bodies in this order.
const int rest_order[rider_body_count] = {rider_fork_upper, rider_fork_lower, rider_swingarm, rider_frame,
                                          rider_front_wheel, rider_rear_wheel, rider_torso};

// Puts the bodies at the model's own coordinates with identity rotation and no motion. Joints must
// be made or attached in this pose, because their anchors and axes are given in the same
// coordinates.
void place_at_rest(Rider *r) {
    for (int body : rest_order) {
        float p[3];
        rest_position(r->model, body, p);
        physics_body_place(r->bodies[body], p[0], p[1], p[2]);
    }
}

void set_masses(Rider *r) {
    const BikeModel &m = r->model;
    rider_set_mass_distribution(r, 1.0f / 3.0f);

    // The five values follow the parameter order of physics_mass_wheel: ring radius, rim sphere
    // radius, rim mass, hub radius, hub mass.
    const float front[5] = {m.front_wheel_radius, m.front_tube_radius, m.front_rim_mass, m.front_hub_radius,
                            m.front_hub_mass};
    const float rear[5] = {m.rear_wheel_radius, m.rear_tube_radius, m.rear_rim_mass, m.rear_hub_radius,
                           m.rear_hub_mass};
    body_set_mass_from_parts(r->front_wheel_body, front);
    body_set_mass_from_parts(r->rear_wheel_body, rear);

    dMass mass;

    // Two fork tubes side by side, tilted back along the steering axis.
    dMass tube;
    // Each tube takes half of fork_mass and is moved half the fork width to its side, which keeps
    // the pair's centre on the origin. The same finished mass goes to both the upper and the lower
    // fork body.
    physics_mass_cylinder(&mass, m.fork_mass * 0.5, 2, m.fork_width * 0.125, m.fork_tube_length * 2.0 / 3.0);
    physics_mass_cylinder(&tube, m.fork_mass * 0.5, 2, m.fork_width * 0.125, m.fork_tube_length * 2.0 / 3.0);
    physics_mass_translate(&mass, m.fork_width * 0.5, 0, 0);
    physics_mass_translate(&tube, -m.fork_width * 0.5, 0, 0);
    physics_mass_add(&mass, &tube);
    double fork_dy = m.fork_lower_pos[1] - m.fork_upper_pos[1];
    double fork_dz = m.fork_lower_pos[2] - m.fork_upper_pos[2];
    // Turning the y axis by t about x gives (0, cos t, sin t), so the tangent of the tilt is
    // dz/dy. With dy -1 and dz -0.5 the ratio is 0.5, about 27 degrees back. A dy of zero would
    // divide by zero and gets no tilt.
    physics_mass_rotate(&mass, 1, 0, 0, fork_dy != 0 ? std::atan(fork_dz / fork_dy) : 0);
    physics_body_set_mass(r->fork_upper_body, &mass);
    physics_body_set_mass(r->fork_lower_body, &mass);

    // Two arms from the pivot to the axle, at the frame box's width.
    double w = m.frame_box[0];
    double arm_dy = m.rear_wheel_pos[1] - m.swingarm_pivot[1];
    double arm_dz = m.rear_wheel_pos[2] - m.swingarm_pivot[2];
    double arm_dx = m.rear_wheel_pos[0] - m.swingarm_pivot[0];
    double length = std::sqrt(arm_dx * arm_dx + arm_dy * arm_dy + arm_dz * arm_dz);
    dMass arm;
    physics_mass_box(&mass, m.swingarm_mass, w * 0.25, w * 0.25, length);
    physics_mass_box(&arm, m.swingarm_mass, w * 0.25, w * 0.25, length);
    physics_mass_translate(&mass, w * 0.5, 0, 0);
    physics_mass_translate(&arm, -w * 0.5, 0, 0);
    physics_mass_add(&mass, &arm);
    // The boxes are long in z, and turning z by t about x gives (0, -sin t, cos t), hence the
    // minus sign. An axle 0.2 below and 2 behind the pivot gives about +0.1 radian, which points
    // the arm down towards the axle.
    physics_mass_rotate(&mass, 1, 0, 0, arm_dz != 0 ? -std::atan(arm_dy / arm_dz) : 0);
    physics_body_set_mass(r->swingarm_body, &mass);
}

void wheel_setup(WheelState *wheel, dBodyID body, float radius, float tube_radius) {
    // Clears the whole record, so the fields below must be set after it. The axle starts along x,
    // the axis the wheel hinges use.
    std::memset(wheel, 0, sizeof(*wheel));
    wheel->body = body;
    wheel->axle[0] = 1;
    wheel->radius = radius;
    wheel->tube_radius = tube_radius;
}

// Shared by make_joints and rider_reset_pose so that a reattached torso gets the same geometry.
// The values are world coordinates of the rest pose and hold just while the bike stands there. The
// two axes are perpendicular, which a hinge-2 needs.
void rider_joint_anchor(const BikeModel &m, double anchor[3], double axis1[3], double axis2[3]) {
    // 50 ft ahead of the bike: the torso swings on a long radius, close to a
    // straight slide along the frame.
    anchor[0] = 0;
    anchor[1] = m.rider_rest_pos[1];
    anchor[2] = -50;
    axis1[0] = 0;
    axis1[1] = 1;
    axis1[2] = 1;
    axis2[0] = 1;
    axis2[1] = 0;
    axis2[2] = 0;
}

// The fork and shock top out a millionth short of full extension, so that a
// bike placed at rest starts pressed that hair into its top stops. Placed
// exactly on them, with nothing moving and every part falling alike, their
// rows in the physics library's solver start at exactly zero; a push that
// lifts the frame off the wheels there (the seat drawing the rider down as
// the foot goes down) makes the solver take a zero step, give up and drop
// every contact of the bike. Nothing then moves against anything else, so
// the same happens every step and the bike falls through the ground.
const double top_out_stop = -1e-6;

// The order of the two bodies in each call fixes the sign of the joint's angle or position, and
// with it the meaning of the low and high stops. Swapping them would turn compression into
// extension.
void make_joints(Rider *r) {
    const BikeModel &m = r->model;
    const double x_axis[3] = {1, 0, 0};
    double front[3] = {m.front_wheel_pos[0], m.front_wheel_pos[1], m.front_wheel_pos[2]};
    double rear[3] = {m.rear_wheel_pos[0], m.rear_wheel_pos[1], m.rear_wheel_pos[2]};
    double upper[3] = {m.fork_upper_pos[0], m.fork_upper_pos[1], m.fork_upper_pos[2]};
    double pivot[3] = {m.swingarm_pivot[0], m.swingarm_pivot[1], m.swingarm_pivot[2]};
    // Points from the lower fork body up to the upper one; steering turns about it and the fork
    // slides along it.
    double steer_axis[3] = {m.fork_upper_pos[0] - m.fork_lower_pos[0], m.fork_upper_pos[1] - m.fork_lower_pos[1],
                            m.fork_upper_pos[2] - m.fork_lower_pos[2]};

    r->front_axle_joint = physics_hinge_create(r->fork_lower_body, r->front_wheel_body, front, x_axis);
    r->rear_axle_joint = physics_hinge_create(r->swingarm_body, r->rear_wheel_body, rear, x_axis);

    r->steering_joint = physics_hinge_create(r->fork_upper_body, r->frame_body, upper, steer_axis);
    physics_joint_set_param(r->steering_joint, dParamLoStop, -M_PI / 4);
    physics_joint_set_param(r->steering_joint, dParamHiStop, M_PI / 4);

    r->fork_joint = physics_slider_create(r->fork_upper_body, r->fork_lower_body, steer_axis);
    physics_joint_set_param(r->fork_joint, dParamBounce, 0);
    // Zero is the rest length and compression is negative, since the upper body moves down against
    // the axis. A travel of 1 therefore allows positions from -1, fully pressed, to -0.000001.
    physics_joint_set_param(r->fork_joint, dParamLoStop, -m.fork_travel);
    physics_joint_set_param(r->fork_joint, dParamHiStop, top_out_stop);

    r->swingarm_joint = physics_hinge_create(r->swingarm_body, r->frame_body, pivot, x_axis);
    physics_joint_set_param(r->swingarm_joint, dParamBounce, 0);
    physics_joint_set_param(r->swingarm_joint, dParamLoStop, -m.swingarm_travel);
    physics_joint_set_param(r->swingarm_joint, dParamHiStop, top_out_stop);

    double anchor[3], axis1[3], axis2[3];
    rider_joint_anchor(m, anchor, axis1, axis2);
    r->rider_joint = physics_hinge2_create(r->torso_body, r->frame_body, anchor, axis1, axis2);
    // Equal stops lock turning about the first axis, which leaves the torso its swing about x at
    // the distant anchor.
    physics_joint_set_param(r->rider_joint, dParamLoStop, 0);
    physics_joint_set_param(r->rider_joint, dParamHiStop, 0);

    for (int i = 0; i < rider_joint_count; i++) {
        // ODE writes forces into the rider record at each step, so the joints must be destroyed
        // before the record is freed. Refused joints are null and skipped.
        if (r->joints[i]) dJointSetFeedback(r->joints[i], &r->joint_feedback[i]);
    }
}

}  // namespace

// Squared, to save the root: compare it with a squared limit, such as 900 for 30 ft/s.
float rider_frame_speed_sq(const Rider *rider) {
    const dReal *v = dBodyGetLinearVel(rider->frame_body);
    return float(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

Rider *rider_create(const char *model_name, int slot, const char *number, const char *gear_skin,
                    const char *helmet_skin, const char *bike_skin, const char *wheel_skin) {
    const BikeModel *model = bike_model_find_or_fallback(model_name);
    Rider *r = static_cast<Rider *>(xcalloc(1, sizeof(Rider)));
    // The rider owns a copy of the model, so changes to it stay with this rider.
    r->model = *model;
    r->engine_inertia = model->engine_inertia;

    const char *text = number ? number : "";
    std::strncpy(r->race_number, text, rider_number_chars);
    // strncpy writes no terminator when the text fills the limit; longer numbers are cut to
    // rider_number_chars.
    r->race_number[rider_number_chars] = 0;
    rider_load_parts(r, gear_skin, helmet_skin, bike_skin, wheel_skin);

    for (int i = 0; i < rider_body_count; i++) r->bodies[i] = physics_body_create();
    // Finite rotation mode integrates spin more accurately, which matters for wheels that turn far
    // within one step.
    dBodySetFiniteRotationMode(r->front_wheel_body, 1);
    dBodySetFiniteRotationMode(r->rear_wheel_body, 1);
    // Must precede make_joints, which takes the current pose as each joint's rest.
    place_at_rest(r);
    set_masses(r);
    wheel_setup(&r->front_wheel, r->front_wheel_body, model->front_wheel_radius, model->front_tube_radius);
    wheel_setup(&r->rear_wheel, r->rear_wheel_body, model->rear_wheel_radius, model->rear_tube_radius);
    make_joints(r);

    grow_array_init(&r->gate_times, sizeof(int32_t));
    grow_array_init(&r->line_record_buffers[0], sizeof(LineSample));
    grow_array_init(&r->line_record_buffers[1], sizeof(LineSample));
    grow_array_init(&r->robot_route, sizeof(LineSample));

    rider_defaults(r);
    r->total_mass = 0;
    // Summed after set_masses, since a new body carries ODE's default mass until then.
    for (int i = 0; i < rider_body_count; i++) r->total_mass += physics_body_get_mass(r->bodies[i]);
    rider_reset_pose(r);
    r->slot = slot;
    return r;
}

// Joints go before the bodies they connect, and both before the record that holds their feedback.
// Call it while the physics world still exists: destroying the world would already have freed
// these handles. Null is accepted.
void rider_destroy(Rider *rider) {
    if (!rider) return;
    for (int i = 0; i < rider_joint_count; i++) physics_joint_destroy(rider->joints[i]);
    for (int i = 0; i < rider_body_count; i++) physics_body_destroy(rider->bodies[i]);
    grow_array_free(&rider->gate_times);
    grow_array_free(&rider->line_record_buffers[0]);
    grow_array_free(&rider->line_record_buffers[1]);
    grow_array_free(&rider->robot_route);
    rider_free_parts(rider);
    free(rider);
}

void rider_defaults(Rider *r) {
    const BikeModel &m = r->model;
    // The floor of 3 teeth prevents a division by zero. A 48-tooth rear and 12-tooth front give 4;
    // a front count of 0 would give 48 / 3 = 16.
    r->final_drive = std::fmax(3.0f, m.rear_sprocket_teeth) / std::fmax(3.0f, m.front_sprocket_teeth);
    r->fork_compression = m.fork_compression_base;
    r->fork_rebound = m.fork_rebound_base;
    r->fork_oil_level = m.fork_oil_level_min;
    r->shock_compression = m.shock_compression_base;
    r->shock_rebound = m.shock_rebound_base;

    r->aid_roll_damping = 60;
    r->aid_leveling = 20;
    // A quarter of pi, or 45 degrees.
    r->aid_roll_limit_angle = 0.7853982f;
    r->aid_roll_limit_factor = 10;
    r->aid_steering_damping = 45;
    r->aid_steering_strength = 75;
    r->aid_max_steering_force = 400;

    r->rider_vertical_spring = 0.5f;
    r->rider_vertical_damping = 0.5f;
    r->rider_forward_spring = 0.5f;
    r->rider_forward_damping = 0.5f;

    // Springs and preloads start midway in the model's range, so limits of 20 and 30 give 25,
    // whereas damping starts at the model's base value and the oil level at its minimum.
    r->fork_spring = (m.fork_spring_min + m.fork_spring_max) * 0.5f;
    r->fork_preload = (m.fork_preload_min + m.fork_preload_max) * 0.5f;
    r->shock_spring = (m.shock_spring_min + m.shock_spring_max) * 0.5f;
    r->shock_preload = (m.shock_preload_min + m.shock_preload_max) * 0.5f;

    r->front_braking_torque = 250;
    r->rear_braking_torque = 250;
    r->auto_clutch_rpm = 5000;

    // Direct steering in the air, front-only wheelie guard, front antilock.
    uint8_t bits = r->option_bits;
    bits &= static_cast<uint8_t>(~(rider_option_stop_wheelies_engine | rider_option_stop_wheelies_brake));
    bits |= rider_option_air_direct_steering | rider_option_stop_wheelies_brake | rider_option_front_antilock;
    bits &= static_cast<uint8_t>(~(rider_option_rear_antilock | rider_option_automatic_shifting |
                                   rider_option_dab_when_stopped | rider_option_arcade_physics));
    r->option_bits = bits;

    r->max_dab_speed_fps = 30;

    r->aid_direct_steering = 1;
    r->aid_slow_damping_speed = 0;
    r->aid_slow_damping_factor = 1;
    r->aid_landing_damping_falloff = 0.25f;
    r->aid_landing_damping_factor = 2;
}

void rider_reset_pose(Rider *r) {
    place_at_rest(r);

    r->gates_passed = 0;
    r->gear = 0;
    r->last_shift = 0;
    // Just the counts are cleared, which empties the lists without freeing their storage. The
    // arrays must have been initialised before the first reset.
    r->gate_times.count = 0;
    r->line_record_buffers[0].count = 0;
    r->line_record_buffers[1].count = 0;
    r->robot_route.count = 0;
    r->robot_recover_count = 0;
    r->robot_next_section = 0;
    r->throttle = 0;
    r->clutch = 0;
    r->front_brake_lever = 0;
    r->rear_brake_pedal = 0;
    r->steer = 0;
    r->sit_dab = 0;
    r->dab_blend = 0;
    r->back_up = 0;
    r->lean = 0;
    r->drive_angle = 0;
    r->engine_speed = 0;
    r->robot_launch_time = 0;
    r->robot_prev_throttle = 0;
    r->robot_route_pos = 0;
    r->robot_last_progress_tick = 0;
    // -1 means none here and in last_contact_tick, because 0 would be a valid gate index or tick.
    r->robot_seek_gate = -1;
    r->robot_seek_best = 0;
    r->robot_seek_tick = 0;
    r->robot_seek_stands = 0;
    r->robot_driving_tick = 0;
    r->personality_index = 0;
    for (int &id : r->recent_piece_ids) id = 0;
    r->contact_timer = 0;
    r->line_record_abort_bits = 0;
    r->finished = 0;
    r->incident_state = 0;
    r->crash_timer = 0;
    std::memset(r->torso_velocity_history, 0, sizeof(r->torso_velocity_history));
    r->robot_curve_limit_tick = -1000000;
    r->last_contact_tick = -1;
    r->landing_damping = 1;

    // Back on the bike: a crash may have left the torso anywhere and the
    // rider joint detached.
    const BikeModel &m = r->model;
    dVector3 seat;
    // The offset is measured from the frame body and turned by its rotation. With the frame just
    // placed unrotated at frame_pos, the result is rider_rest_pos itself.
    dBodyGetRelPointPos(r->frame_body, m.rider_rest_pos[0] - m.frame_pos[0], m.rider_rest_pos[1] - m.frame_pos[1],
                        m.rider_rest_pos[2] - m.frame_pos[2], seat);
    dBodySetPosition(r->torso_body, seat[0], seat[1], seat[2]);
    dBodySetRotation(r->torso_body, dBodyGetRotation(r->frame_body));
    if (r->rider_joint) {
        double anchor[3], axis1[3], axis2[3];
        rider_joint_anchor(m, anchor, axis1, axis2);
        // Comes after the torso is moved, because attaching stores the anchor and axes relative to
        // where the bodies now stand.
        physics_hinge2_attach(r->rider_joint, r->torso_body, r->frame_body, anchor, axis1, axis2);
    }

    for (int i = 0; i < rider_body_count; i++) {
        const dReal *p = dBodyGetPosition(r->bodies[i]);
        // The starting point for rider_extrapolate. rider_translate and rider_rotate move the
        // bodies without updating it.
        for (int k = 0; k < 3; k++) r->placed_positions[i][k] = static_cast<float>(p[k]);
    }
    // Keeps forces measured before the reset from being read as current ones.
    std::memset(r->joint_feedback, 0, sizeof(r->joint_feedback));
}

// One offset for all bodies keeps their relative places, so no joint is strained. Rotations and
// velocities stay as they were.
void rider_translate(Rider *r, float dx, float dy, float dz) {
    for (dBodyID body : r->bodies) {
        const dReal *p = dBodyGetPosition(body);
        dBodySetPosition(body, p[0] + dx, p[1] + dy, p[2] + dz);
    }
}

// Turns about the world origin, so rotate before translating or the bike swings away from its
// place. The new rotation replaces each body's old one, which fits a bike fresh from
// rider_reset_pose with all bodies unrotated. A quarter turn about y takes a body at (0,0,-1) to
// (-1,0,0).
void rider_rotate(Rider *r, float ax, float ay, float az, float angle) {
    dMatrix3 rotation;
    dRFromAxisAndAngle(rotation, ax, ay, az, angle);
    for (dBodyID body : r->bodies) {
        const dReal *p = dBodyGetPosition(body);
        // dMatrix3 stores four numbers a row, so the rows begin at 0, 4 and 8. All three results
        // are computed before the position is written, because p points into the body.
        double x = rotation[0] * p[0] + rotation[1] * p[1] + rotation[2] * p[2];
        double y = rotation[4] * p[0] + rotation[5] * p[1] + rotation[6] * p[2];
        double z = rotation[8] * p[0] + rotation[9] * p[1] + rotation[10] * p[2];
        dBodySetRotation(body, rotation);
        dBodySetPosition(body, x, y, z);
    }
}

// The step leaves disabled bodies where they are, but does not clear their velocities.
void rider_disable_bodies(Rider *r) {
    for (dBodyID body : r->bodies) dBodyDisable(body);
}

void rider_enable_bodies(Rider *r) {
    for (dBodyID body : r->bodies) dBodyEnable(body);
}

// Stores velocities alone, in single precision; positions and rotations are not part of what
// rider_restore_velocities brings back.
void rider_save_velocities(Rider *r) {
    for (int i = 0; i < rider_body_count; i++) {
        const dReal *v = dBodyGetLinearVel(r->bodies[i]);
        const dReal *w = dBodyGetAngularVel(r->bodies[i]);
        for (int k = 0; k < 3; k++) {
            r->saved_linear_velocities[i][k] = static_cast<float>(v[k]);
            r->saved_angular_velocities[i][k] = static_cast<float>(w[k]);
        }
    }
}

void rider_restore_velocities(Rider *r) {
    for (int i = 0; i < rider_body_count; i++) {
        const float *v = r->saved_linear_velocities[i];
        const float *w = r->saved_angular_velocities[i];
        dBodySetLinearVel(r->bodies[i], v[0], v[1], v[2]);
        dBodySetAngularVel(r->bodies[i], w[0], w[1], w[2]);
    }
}

dBodyID rider_get_frame_body(const Rider *r) { return r->frame_body; }
dBodyID rider_get_torso_body(const Rider *r) { return r->torso_body; }
void rider_seat_point(const Rider *r, float out[3]) {
    for (int i = 0; i < 3; i++) out[i] = r->model.rider_rest_pos[i] - r->model.frame_pos[i];
}
const char *rider_get_model_name(const Rider *r) { return r->model.name; }
const char *rider_get_model_class(const Rider *r) { return r->model.model_class; }
const char *rider_get_number(const Rider *r) { return r->race_number; }

// An incident no longer counts once the rider has finished.
bool rider_has_incident(const Rider *r) { return r->incident_state != 0 && !r->finished; }

void rider_set_personality(Rider *r, const char *name) {
    // Names are tried at indexes 1 to 4. A null name or an unset lookup skips the loop and ends in
    // the logged fallback to 1. Call this after rider_reset_pose, which puts the index back to 0.
    for (int i = 1; i <= 4 && name && rider_personality_name; i++) {
        const char *entry = rider_personality_name(i);
        if (entry && std::strcmp(entry, name) == 0) {
            r->personality_index = i;
            return;
        }
    }
    log_printf("auto pilot personality '%.900s' not found\n", name ? name : "");
    r->personality_index = 1;
}

float body_roll_angle(dBodyID body) { return rotation_roll_angle(dBodyGetRotation(body)); }

float rotation_roll_angle(const dReal *rot) {
    double ux = rot[1], uz = rot[9];    // the body's y axis in the world
    double fx = -rot[2], fz = -rot[10];  // its -z axis: forward
    double horizontal = std::sqrt(fx * fx + fz * fz);
    // Pointing straight up or down there is no heading to measure roll from.
    if (!(horizontal > 1e-9)) return 0;
    fx /= horizontal;
    fz /= horizontal;
    // Measures how far the body's up axis leans sideways of its heading. Facing -z and leaning 30
    // degrees towards +x gives s = 0.5, and acos gives 60 degrees less 90, so -30: right is
    // negative. An upside-down body also reads 0.
    double s = uz * fx - ux * fz;
    // Rounding can push s just past 1, where acos returns NaN.
    s = s < -1 ? -1 : s > 1 ? 1 : s;
    return static_cast<float>(std::acos(s) - M_PI / 2);
}

// Pushes the body towards the target velocity in the horizontal plane. A vertical difference adds
// to the measured gap but yields no vertical force.
void body_match_velocity_force(dBodyID body, float strength, const float target[3]) {
    const dReal *v = dBodyGetLinearVel(body);
    double dx = v[0] - target[0], dy = v[1] - target[1], dz = v[2] - target[2];
    double d2 = dx * dx + dy * dy + dz * dz;
    if (d2 < 0.0625) return;
    double a = std::sqrt(d2);
    // The force fades in from a gap of 0.25 to full strength at 1.5. A gap of (3,0,4) has length
    // 5, so strength 100 gives (-60,0,-80); a gap of 0.75 gives a factor of 0.4. The early return
    // also keeps the division by a away from zero.
    double b = (a - 0.25) * 0.8;
    b = b < 0 ? 0 : b > 1 ? 1 : b;
    dBodyAddForce(body, -dx * b * strength / a, 0, -dz * b * strength / a);
}

// Returns a newly allocated string that the caller must free, or null when the text does not end
// in tail, case included. "bike.png" with ".png" and ".braap" gives "bike.braap"; a null
// replacement just cuts the tail.
char *name_replace_suffix(const char *text, const char *tail, const char *replacement) {
    if (!text || !tail) return nullptr;
    size_t length = std::strlen(text), tail_length = std::strlen(tail);
    if (tail_length > length || std::strcmp(text + length - tail_length, tail) != 0) return nullptr;
    const char *with = replacement ? replacement : "";
    size_t keep = length - tail_length, with_length = std::strlen(with);
    char *out = static_cast<char *>(xmalloc(keep + with_length + 1));
    std::memcpy(out, text, keep);
    std::memcpy(out + keep, with, with_length + 1);
    return out;
}

float rider_terrain_height_at(const Terrain *terrain, float x, float z) { return terrain_height_at(terrain, x, z); }
// Starts from the recorded positions, so repeated calls do not add up. All bodies shift by the
// frame's velocity and keep their rotation: at 40 ft/s, 64 ticks are half a second and 20 feet.
void rider_extrapolate(Rider *r, int ticks) {
    const dReal *v = dBodyGetLinearVel(r->frame_body);
    double step = ticks * sim_tick_seconds;
    double d[3] = {v[0] * step, v[1] * step, v[2] * step};
    dVector3 down;
    dBodyVectorToWorld(r->frame_body, 0, -r->model.rear_wheel_radius, 0, down);
    double p[3];
    // The rear wheel's lowest point, with down taken along the frame's own axis.
    for (int k = 0; k < 3; k++) p[k] = r->placed_positions[rider_rear_wheel][k] + d[k] + down[k];
    double lift = 0;
    if (track_terrain) {
        double ground = rider_terrain_height_at(track_terrain, static_cast<float>(p[0]), static_cast<float>(p[2]));
        // Raises and never lowers: ground at 3.0 under a point at 2.6 lifts the whole bike by 0.4.
        // Without terrain there is no lift.
        if (ground > p[1]) lift = ground - p[1];
    }
    for (int i = 0; i < rider_body_count; i++) {
        const float *q = r->placed_positions[i];
        dBodySetPosition(r->bodies[i], q[0] + d[0], q[1] + d[1] + lift, q[2] + d[2]);
    }
}

// A lap-list entry of 100000 or more passes a gate without closing a section.
static int closing_gates(int from, int count) {
    int closing = 0;
    // The caller must keep the range inside the list; an empty range counts 0.
    for (int i = from; i < from + count; i++) closing += lap_gate_list[i] < 100000;
    return closing;
}

int course_count_sections(int n) {
    if (!lap_gate_list || n <= 0) return 0;
    int f = first_lap_gate_count > 0 ? first_lap_gate_count : 0;
    if (n < f) return closing_gates(0, n);
    if (lap_gate_count <= 0) return closing_gates(0, f);
    // The list holds the first lap's gates, then one ordinary lap that repeats. With 3 first
    // gates, 4 a lap and n = 13, the 10 left make 2 laps and 2 gates. If just the lap's second
    // entry does not close, and all the first gates do, the total is 3 + 2 x 3 + 1 = 10.
    int laps = (n - f) / lap_gate_count, rest = (n - f) % lap_gate_count;
    return closing_gates(0, f) + laps * closing_gates(f, lap_gate_count) + closing_gates(f, rest);
}
