// Suspension, steering and the rider aids.
#include "sim/suspension.h"

#include <cmath>

#include "sim/body_math.h"
#include "sim/physics.h"
#include "sim/rider.h"
#include "sim/sim_math.h"

namespace {

const float pi_f = 3.14159265358979f;
const float sim_h = float(sim_tick_seconds);
const float fork_air_spring = 82.46169f;  // lbf: the fork's air column

float toward_zero(float v, float by) {
    if (v > by) return v - by;
    if (v < -by) return v + by;
    return 0;
}

// The steering axis in frame (and fork) coordinates: lower fork toward upper.
void steering_axis_local(const Rider *rider, double out[3]) {
    const BikeModel &m = rider->model;
    double d[3] = {m.fork_upper_pos[0] - m.fork_lower_pos[0], m.fork_upper_pos[1] - m.fork_lower_pos[1],
                   m.fork_upper_pos[2] - m.fork_lower_pos[2]};
    double l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (!(l > 1e-9)) {
        out[0] = 0, out[1] = 1, out[2] = 0;
        return;
    }
    for (int i = 0; i < 3; i++) out[i] = d[i] / l;
}

// The frame's spin about its own z axis, from its rotation R: positive while
// the bike rolls to its left.
float frame_roll_rate(const Rider *rider, const dReal *R) {
    const dReal *w = dBodyGetAngularVel(rider->frame_body);
    dVector3 local;
    body_vector_from_world(R, w[0], w[1], w[2], local);
    return float(local[2]);
}

// bike_apply_steering_torque with the frame's rotation R already read.
void steering_torque_with(Rider *rider, const dReal *R, float torque) {
    if (!std::isfinite(torque)) return;
    double s[3];
    steering_axis_local(rider, s);
    dVector3 ws;
    body_vector_to_world(R, s[0], s[1], s[2], ws);
    dBodyAddTorque(rider->front_wheel_body, torque * ws[0], torque * ws[1], torque * ws[2]);
    dBodyAddTorque(rider->frame_body, -torque * ws[0], -torque * ws[1], -torque * ws[2]);
}

// The joint motor that delivers exactly force: physics_joint_set_force, with
// the velocity written only when its sign changes (it holds the last one).
// The caller names the setter of the joint's kind (the fork is a slider, the
// shock's pivot a hinge), which spares asking the library every tick.
void joint_motor_force(Rider *rider, dJointID joint, void (*set_param)(dJointID, int, dReal), double force,
                       uint8_t written_bit, int8_t *sign) {
    if (!joint) return;
    int8_t want = force >= 0 ? 1 : -1;
    if (!(rider->joint_params_written & written_bit) || *sign != want) {
        set_param(joint, dParamVel, want > 0 ? 1000.0 : -1000.0);
        *sign = want;
        rider->joint_params_written |= written_bit;
    }
    set_param(joint, dParamFMax, std::fabs(force));
}

}  // namespace

float suspension_fork_force(const Rider *rider, float x, float v) {
    float travel = rider->model.fork_travel;
    if (!(travel > 1e-4f)) return 0;  // a fork without travel has nothing to push
    float c = sim_clamp(-x, 0, travel);
    float damping = v >= 0 ? rider->fork_rebound : rider->fork_compression;
    // The air gap never closes: the compression is bounded by the travel.
    float column = travel + rider->fork_oil_level;
    float gap = column - c;
    if (!(gap > 1e-3f)) gap = 1e-3f;
    float air = column > 1e-3f ? fork_air_spring * (column / gap - 1) : 0;
    float f = (rider->fork_preload - x) * rider->fork_spring - v * damping + air;
    return f * sim_clamp(-x / (travel / 32), 0, 1);
}

float suspension_shock_torque(const Rider *rider, float a, float w) {
    const BikeModel &m = rider->model;
    float travel = m.swingarm_travel;
    if (!(travel > 1e-4f)) return 0;
    float f = -a / travel;
    float k = (m.shock_ratio_compressed - m.shock_ratio_extended) * f / travel;
    float ratio = m.shock_ratio_extended + k;
    float stroke = m.shock_ratio_extended * f + 0.5f * f * k;
    float damping = w >= 0 ? rider->shock_rebound : rider->shock_compression;
    float t = ratio * (stroke + rider->shock_preload) * rider->shock_spring - ratio * ratio * damping * w;
    return t * sim_clamp(-a / (travel / 32), 0, 1);
}

void suspension_apply(Rider *rider) {
    float x = float(dJointGetSliderPosition(rider->fork_joint));
    float v = float(dJointGetSliderPositionRate(rider->fork_joint));
    float fork = suspension_fork_force(rider, x, v);
    joint_motor_force(rider, rider->fork_joint, dJointSetSliderParam, std::isfinite(fork) ? fork : 0,
                      rider_written_fork_velocity, &rider->fork_motor_sign);

    float a = float(dJointGetHingeAngle(rider->swingarm_joint));
    float w = float(dJointGetHingeAngleRate(rider->swingarm_joint));
    float shock = suspension_shock_torque(rider, a, w);
    joint_motor_force(rider, rider->swingarm_joint, dJointSetHingeParam, std::isfinite(shock) ? shock : 0,
                      rider_written_shock_velocity, &rider->shock_motor_sign);
}

void bike_apply_steering_torque(Rider *rider, float torque) {
    steering_torque_with(rider, dBodyGetRotation(rider->frame_body), torque);
}

float rider_front_travel_angle(const Rider *rider) {
    double s[3];
    steering_axis_local(rider, s);
    double f[3] = {0, -s[2], s[1]};  // (1, 0, 0) x s
    const dReal *v = dBodyGetLinearVel(rider->front_wheel_body);
    dVector3 local;
    dBodyVectorFromWorld(rider->fork_upper_body, v[0], v[1], v[2], local);
    double vx = local[0];
    double vf = local[0] * f[0] + local[1] * f[1] + local[2] * f[2];
    if (vx * vx + vf * vf > 1) return float(-std::atan2(vx, -vf));
    return 0;
}

float steer_servo_command(float angle, float rate, float target) {
    float e = toward_zero(sim_clamp(target - angle, -0.25f, 0.25f), 0.03125f);
    float u = toward_zero(8 * e - rate, 0.00041666667f);
    return sim_clamp(0.5f * u, -2.0f / 3, 2.0f / 3);
}

float rider_steer_servo(const Rider *rider, float target) {
    return steer_servo_command(float(dJointGetHingeAngle(rider->steering_joint)),
                               float(dJointGetHingeAngleRate(rider->steering_joint)), target);
}

float steering_lean_scale(float v2, float roll_limit_angle, float max_dab_speed) {
    float s2 = max_dab_speed * max_dab_speed;
    if (!(v2 > 0)) return 0;
    if (v2 >= s2) return 2 * pi_f;
    if (v2 <= 225) {
        float u = sim_clamp(v2 / s2, 0, 1);
        float r = 1 - u;
        return (1 - r * r * r * r) * roll_limit_angle;
    }
    float span = s2 - 225;
    float t = span > 0 ? sim_clamp((v2 - 225) / span, 0, 1) : 1;
    return roll_limit_angle + (2 * pi_f - roll_limit_angle) * t;
}

float steering_arcade_level_velocity(float roll, float target, float roll_damping) {
    float e = roll - target;
    float q = sim_clamp((roll_damping - 40) * 0.025f, 0, 1);
    float speed = (1.5f - 0.5f * q) * std::fmin(std::fabs(e), 0.0625f) * 16;
    return target > roll ? speed : -speed;
}

float steering_contact_modifier(float s, float t) {
    if (t > 192) return -s * sim_clamp((t - 192) / 64, 0, 1);
    if (t > 0) {
        float limit = 200 * sim_clamp((192 - t) / 192, 0, 1);
        return sim_clamp(s, -limit, limit);
    }
    return s;
}

void steering_apply_arcade(Rider *rider) {
    float roll = body_roll_angle(rider->frame_body);
    float target = -rider->steer * pi_f / 4;
    // The motor turns about the frame's rear-pointing axis, about which a
    // positive spin raises the roll angle; about the forward axis it would
    // roll the bike away from its target lean.
    dVector3 axis;
    dBodyVectorToWorld(rider->frame_body, 0, 0, 1, axis);
    double ax[3] = {axis[0], axis[1], axis[2]};
    physics_angular_motor_create(rider->frame_body, nullptr, ax,
                                 steering_arcade_level_velocity(roll, target, rider->aid_roll_damping), 1000);

    float servo_target = rider_front_travel_angle(rider) - 0.5f * rider->steer;
    bike_apply_steering_torque(rider, rider_steer_servo(rider, servo_target) * rider->aid_steering_strength);

    // A tail 20 ft behind the frame, dragged through the air, turns the bike
    // to follow its direction of travel.
    dVector3 tail;
    dBodyGetRelPointVel(rider->frame_body, 0, 0, 20, tail);
    dBodyAddForceAtRelPos(rider->frame_body, -0.25 * tail[0], -0.25 * tail[1], -0.25 * tail[2], 0, 0, 20);
}

void steering_apply_normal(Rider *rider) {
    // The frame's rotation, read once for its roll, its roll rate and the torque's axis.
    const dReal *R = dBodyGetRotation(rider->frame_body);
    float d = rider->aid_steering_strength * rider->steer * rider->aid_direct_steering;
    float s;
    // The front wheel's spin matters only while it touches the ground.
    if (rider->front_wheel.depth <= 0 || float(dJointGetHingeAngleRate(rider->front_axle_joint)) <= pi_f / 4) {
        rider->landing_damping = rider->aid_landing_damping_factor;
        s = -50 * float(dJointGetHingeAngle(rider->steering_joint));
        if (!(rider->option_bits & rider_option_air_direct_steering)) d = 0;
    } else {
        float wz = frame_roll_rate(rider, R);
        float damping = wz * rider->aid_roll_damping * rider->landing_damping;
        if (rider->landing_damping > 1) {
            if (rider->aid_landing_damping_falloff > 0)
                rider->landing_damping -= (rider->aid_landing_damping_factor - 1) * sim_h /
                                          rider->aid_landing_damping_falloff;
            else
                rider->landing_damping = 1;
            if (rider->landing_damping < 1) rider->landing_damping = 1;
        }
        float v2 = rider_frame_speed_sq(rider);
        float v = std::sqrt(v2);
        float roll = rotation_roll_angle(R);
        float level = rider->aid_leveling * roll;
        if (v < rider->aid_slow_damping_speed) {
            float m = rider->aid_slow_damping_factor +
                      (1 - rider->aid_slow_damping_factor) * sim_clamp(v / rider->aid_slow_damping_speed, 0, 1);
            damping *= m;
            level *= m;
        }
        bool growing = (wz >= 0) == (roll >= 0);
        float abs_roll = std::fabs(roll);
        if (growing && abs_roll > rider->aid_roll_limit_angle)
            damping *= (abs_roll - rider->aid_roll_limit_angle) * rider->aid_roll_limit_factor + 1;
        s = level + damping;

        if (rider->aid_direct_steering < 1) {
            float lean = steering_lean_scale(v2, rider->aid_roll_limit_angle, rider->max_dab_speed_fps);
            float want = (-rider->steer * lean - roll) * 2.5f;
            // Back toward upright may be quick; further over only slowly.
            float limit = ((want >= 0) != (roll >= 0)) ? 9.817477f : 3.926991f;
            want = sim_clamp(want, -limit, limit);
            float e = sim_clamp(want - wz, -0.125f, 0.125f);
            float c = sim_clamp((wz - (want - e)) * 4, -1, 1);
            float x = rider->aid_steering_strength * c;
            d = (d - x) * rider->aid_direct_steering + x;
        }
    }
    s = steering_contact_modifier(s, rider->contact_timer);
    float torque = sim_clamp((s + d) * 1.5f, -rider->aid_max_steering_force, rider->aid_max_steering_force);
    steering_torque_with(rider, R, torque);
}

void steering_apply_damping(Rider *rider) {
    const dReal *w = dBodyGetAngularVel(rider->front_wheel_body);
    dVector3 x;
    body_vector_to_world(dBodyGetRotation(rider->front_wheel_body), 1, 0, 0, x);
    double along = x[0] * w[0] + x[1] * w[1] + x[2] * w[2];
    double k = rider->aid_steering_damping;
    double t[3] = {k * (x[0] * along - w[0]), k * (x[1] * along - w[1]), k * (x[2] * along - w[2])};
    dBodyAddTorque(rider->front_wheel_body, t[0], t[1], t[2]);
    dBodyAddTorque(rider->frame_body, -t[0], -t[1], -t[2]);
}
