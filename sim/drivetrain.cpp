// Engine, clutch, gearbox and brakes.
#include "sim/drivetrain.h"

#include <cmath>
#include <cstring>

#include "engine/shared_state.h"
#include "sim/physics.h"
#include "sim/rider.h"
#include "sim/sim_math.h"

namespace {

const float pi_f = 3.14159265358979f;
const float sim_h = float(sim_tick_seconds);
const float slip_speed_sq = 4.0f;  // a tyre sliding faster than 2 ft/s at its contact
const float clutch_max_torque = 1000.0f;
const float driveline_damper_max = 500.0f;

float speed_sq(const float v[3]) { return v[0] * v[0] + v[1] * v[1] + v[2] * v[2]; }

bool wheel_slides(const WheelState &w) { return w.depth > 0 && speed_sq(w.contact_velocity) > slip_speed_sq; }

float curve_at(const float *curve, float x) {
    int i = int(x);
    float f = x - float(i);
    int j = i + 1 < bike_torque_points ? i + 1 : bike_torque_points - 1;
    return curve[i] + (curve[j] - curve[i]) * f;
}

// Two doubles side by side, loaded from anywhere.
typedef double v2 __attribute__((vector_size(16)));
v2 load2(const double *at) {
    v2 v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

// A brake: physics_joint_set_brake, writing only what the joint does not
// hold already (its velocity is always 0; the torque stays put while the
// lever does).
void axle_brake(Rider *rider, dJointID joint, float torque, uint8_t written_bit, float *torque_written) {
    float fmax = std::fabs(torque);
    if (!(rider->joint_params_written & written_bit)) {
        physics_joint_set_param(joint, dParamVel, 0);
        physics_joint_set_param(joint, dParamFMax, fmax);
        *torque_written = fmax;
        rider->joint_params_written |= written_bit;
        return;
    }
    if (fmax == *torque_written) return;
    physics_joint_set_param(joint, dParamFMax, fmax);
    *torque_written = fmax;
}

}  // namespace

float rider_get_rpm(const Rider *rider) { return rider->engine_speed * radians_per_second_to_rpm; }

float engine_curve_torque(const BikeModel *model, float rpm, float throttle) {
    float x = sim_clamp(rpm * 0.002f, 0.0f, float(bike_torque_points - 1));
    float closed = curve_at(model->torque_closed, x);
    float full = curve_at(model->torque_full, x);
    return closed + (full - closed) * throttle;
}

float engine_torque(const Rider *rider) {
    float t = engine_curve_torque(&rider->model, rider_get_rpm(rider), rider->throttle);
    if ((rider->option_bits & rider_option_stop_wheelies_engine) && rider->front_wheel.depth <= 0 &&
        rider->rear_wheel.depth > 0 && t > 0 && rider->frame_body) {
        // Pitch rate: the frame's spin about its own x axis, positive as the front rises.
        dVector3 local;
        const dReal *w = dBodyGetAngularVel(rider->frame_body);
        dBodyVectorFromWorld(rider->frame_body, w[0], w[1], w[2], local);
        if (local[0] > -0.03125) t = 0;
    }
    return t;
}

float drivetrain_gearing(const Rider *rider, int gear) {
    if (gear < 0 || gear >= bike_gear_count) return 0;
    float ratio = rider->model.gear_ratios[gear];
    if (!(ratio > 0)) return 0;
    float g = ratio * rider->model.primary_ratio * rider->final_drive;
    return g > 0 && std::isfinite(g) ? g : 0;
}

int drivetrain_auto_shift_gear(const BikeModel *model, int gear, float wheel_rpm) {
    int g;
    if (wheel_rpm < model->shift_down_rpm)
        g = gear - 1;
    else if (wheel_rpm > model->shift_up_rpm)
        g = gear + 1;
    else
        return gear;
    if (g < 0) g = 0;
    if (g > bike_gear_count - 1) g = bike_gear_count - 1;
    while (g > 0 && !(model->gear_ratios[g] > 0)) g--;
    return g;
}

float drivetrain_clutch_carry(float lever, float rpm, float auto_clutch_rpm) {
    float lo = auto_clutch_rpm, hi = lo + 2000.0f;
    if (rpm > hi) return lever;
    float automatic = sim_clamp((rpm - lo) / (hi - lo), 0.0f, 1.0f);
    return automatic < lever ? automatic : lever;
}

float drivetrain_wrap_angle(float angle) {
    if (!std::isfinite(angle)) return 0;
    if (angle > pi_f || angle < -pi_f) {
        angle = std::fmod(angle, 2 * pi_f);
        if (angle > pi_f) angle -= 2 * pi_f;
        if (angle < -pi_f) angle += 2 * pi_f;
    }
    return angle;
}

void drivetrain_step(Rider *rider) {
    const BikeModel &m = rider->model;

    // Automatic shifting, every 32nd tick with the rear suspension loaded and
    // the rear tyre gripping.
    if ((rider->option_bits & rider_option_automatic_shifting) && (uint32_t(race_tick) & 31) == 0 &&
        dJointGetHingeAngle(rider->swingarm_joint) < -0.01 && !wheel_slides(rider->rear_wheel)) {
        float g = drivetrain_gearing(rider, rider->gear);
        float wheel_rpm = float(dJointGetHingeAngleRate(rider->rear_axle_joint)) * g * radians_per_second_to_rpm;
        rider->gear = drivetrain_auto_shift_gear(&m, rider->gear, wheel_rpm);
    }

    float gearing = drivetrain_gearing(rider, rider->gear);
    float engine_t = engine_torque(rider);
    float axle_angle = float(dJointGetHingeAngle(rider->rear_axle_joint));
    float axle_rate = float(dJointGetHingeAngleRate(rider->rear_axle_joint));
    float rpm = rider_get_rpm(rider);

    float clutch_torque = 0;
    if (gearing > 0) {
        float delta = rider->drive_angle - axle_angle;
        if (delta > pi_f) delta -= 2 * pi_f;
        if (delta < -pi_f) delta += 2 * pi_f;

        float c = drivetrain_clutch_carry(rider->clutch, rpm, rider->auto_clutch_rpm);
        float damper = sim_clamp((rider->engine_speed - axle_rate * gearing) * m.driveline_damping, -driveline_damper_max,
                              driveline_damper_max);
        float f = damper + m.driveline_stiffness * delta;
        if (f < 0) c = rider->clutch;  // engine braking passes through the lever alone
        f = sim_clamp(f, -clutch_max_torque, clutch_max_torque);

        // The clutch slips once the wind-up passes what it can hold.
        float hold = c * pi_f / 4;
        if (delta > hold) rider->drive_angle = axle_angle + hold;
        if (delta < -hold) rider->drive_angle = axle_angle - hold;

        clutch_torque = f * c * c;
        dBodyAddRelTorque(rider->rear_wheel_body, -clutch_torque, 0, 0);
        dBodyAddRelTorque(rider->frame_body, clutch_torque, 0, 0);
    }

    // An engine without inertia would spin to any speed in one tick.
    float inertia = rider->engine_inertia > 1e-6f ? rider->engine_inertia : 1e-6f;
    float load = gearing > 0 ? clutch_torque / gearing : 0;
    rider->engine_speed += sim_h * (engine_t - load) / inertia;
    if (!std::isfinite(rider->engine_speed)) rider->engine_speed = 0;
    if (gearing > 0) rider->drive_angle = drivetrain_wrap_angle(rider->drive_angle + sim_h * rider->engine_speed / gearing);

    float front = rider->front_braking_torque * rider->front_brake_lever;
    if ((rider->option_bits & rider_option_front_antilock) && wheel_slides(rider->front_wheel)) front = 0;
    if ((rider->option_bits & rider_option_stop_wheelies_brake) && rider->front_wheel.depth > 0 &&
        !(rider->rear_wheel.depth > 0))
        front = 0;
    axle_brake(rider, rider->front_axle_joint, front, rider_written_front_brake, &rider->front_brake_written);

    float rear = rider->rear_braking_torque * rider->rear_brake_pedal;
    if ((rider->option_bits & rider_option_rear_antilock) && wheel_slides(rider->rear_wheel)) rear = 0;
    axle_brake(rider, rider->rear_axle_joint, rear, rider_written_rear_brake, &rider->rear_brake_written);
}

void bike_joint_reaction_cancel(Rider *rider) {
    if (race_tick < 2 || rider->crash_timer >= 1) return;
    // The library's calls first, the sums after: a call in the middle of the
    // sums would send every running total through memory. Each joint joins
    // the same two bodies for the rider's life (the rider joint is detached
    // only while crashed), so each body's position is asked for once.
    for (dJointID j : rider->joints)
        if (!j) return;
    const dReal *at[rider_body_count];
    for (int b = 0; b < rider_body_count; b++) {
        if (!rider->bodies[b]) return;
        at[b] = dBodyGetPosition(rider->bodies[b]);
    }
    const dReal *x1[rider_joint_count], *x2[rider_joint_count];
    for (int i = 0; i < rider_joint_count; i++) {
        x1[i] = at[rider_joint_bodies[i][0]];
        x2[i] = at[rider_joint_bodies[i][1]];
    }
    const dReal *p = at[rider_frame];
    // x and y side by side in one register pair, z alone: each lane does what
    // the plain sums do, in their order, so the totals are the same to the
    // bit. Torque x comes from y and z, y from z and x, z from x and y.
    const v2 p_xy = load2(p), p_yz = load2(p + 1);
    v2 f_xy = {0, 0}, t_xy = {0, 0};
    double fz = 0, tz = 0;
    for (int i = 0; i < rider_joint_count; i++) {
        const dJointFeedback &fb = rider->joint_feedback[i];
        const v2 r1_xy = load2(x1[i]) - p_xy, r1_yz = load2(x1[i] + 1) - p_yz;
        const v2 r2_xy = load2(x2[i]) - p_xy, r2_yz = load2(x2[i] + 1) - p_yz;
        const v2 f1_xy = load2(fb.f1), f1_yz = load2(fb.f1 + 1);
        const v2 f2_xy = load2(fb.f2), f2_yz = load2(fb.f2 + 1);
        const v2 f1_zx = {f1_yz[1], f1_xy[0]}, r1_zx = {r1_yz[1], r1_xy[0]};
        const v2 f2_zx = {f2_yz[1], f2_xy[0]}, r2_zx = {r2_yz[1], r2_xy[0]};
        f_xy += f1_xy + f2_xy;
        t_xy += load2(fb.t1) + load2(fb.t2) + (r1_yz * f1_zx - r1_zx * f1_yz) + (r2_yz * f2_zx - r2_zx * f2_yz);
        fz += fb.f1[2] + fb.f2[2];
        tz += fb.t1[2] + fb.t2[2] + (r1_xy[0] * fb.f1[1] - r1_xy[1] * fb.f1[0]) +
              (r2_xy[0] * fb.f2[1] - r2_xy[1] * fb.f2[0]);
    }
    const double fx = f_xy[0], fy = f_xy[1], tx = t_xy[0], ty = t_xy[1];
    if (!std::isfinite(fx) || !std::isfinite(tx) || !std::isfinite(fy) || !std::isfinite(ty) || !std::isfinite(fz) ||
        !std::isfinite(tz))
        return;
    dBodyAddForce(rider->frame_body, -fx, -fy, -fz);
    dBodyAddTorque(rider->frame_body, -tx, -ty, -tz);
}
