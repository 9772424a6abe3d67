/*
 * Packs a rider's physics state into the bytes of a frame, one field at a time. Positions,
 * quaternions, joint angles and the fork's slide are read from the bodies, scaled to steps of
 * their field and passed to one routine that clamps, floors and stores them. The driving byte is
 * put together from bits instead. The order of the arithmetic and the single-precision arctangent
 * matter, since a result near the edge of a step can change a byte.
 */
#include "support/frame_pack_reference.h"

#include <cmath>
#include <cstdint>

#include "sim/physics.h"
#include "sim/rider.h"
#include "sim/rider_frame.h"
#include "world/terrain.h"

namespace {

const double pi = 3.14159265358979323846;
// What the game's writers add before flooring, so that a value decoded from
// a field and packed again stays on its step.
const double step_allowance = 1e-4;

void put_steps(uint8_t *p, int bytes, double steps) {
    const double top = double((uint64_t(1) << (8 * bytes)) - 1);
    steps += step_allowance;
    // Written as a negation so that NaN, which fails every comparison, also becomes 0.
    if (!(steps > 0)) steps = 0;
    if (steps > top) steps = top;
    uint32_t q = uint32_t(steps);
    for (int i = 0; i < bytes; i++) p[i] = uint8_t(q >> (8 * i));
}

void put_quat(uint8_t *p, const dReal *q) {
    // Maps -1..1 onto 0..65535; a component of 0 gives 32767.5 and is stored as 32767.
    for (int i = 0; i < 4; i++) put_steps(p + 2 * i, 2, (q[i] + 1) * (65535.0 / 2));
}

// The turn of body 1 relative to body 2 about the axis in body 1's frame.
double hinge_angle(dBodyID body1, dBodyID body2, const double axis[3]) {
    // The four products below are the conjugate of the first quaternion times the second, which is
    // the turn between the two bodies.
    const dReal *a = dBodyGetQuaternion(body1), *c = dBodyGetQuaternion(body2);
    double w = a[0] * c[0] + a[1] * c[1] + a[2] * c[2] + a[3] * c[3];
    double x = a[0] * c[1] - c[0] * a[1] - a[2] * c[3] + a[3] * c[2];
    double y = a[0] * c[2] - c[0] * a[2] - a[3] * c[1] + a[1] * c[3];
    double z = a[0] * c[3] - c[0] * a[3] - a[1] * c[2] + a[2] * c[1];
    double sin_half = std::sqrt(x * x + y * y + z * z);
    double along = x * axis[0] + y * axis[1] + z * axis[2];
    // A quaternion and its negative mean the same turn, so the sign of w follows the side of the
    // axis the vector part lies on. A quarter turn along the axis has sine and w both near 0.707,
    // giving pi/2, and the function returns -pi/2.
    double theta = 2 * double(std::atan2(float(sin_half), float(along >= 0 ? w : -w)));
    // The doubled arctangent lies in 0..2 pi; 3 pi/2 becomes -pi/2 here.
    if (theta > pi) theta -= 2 * pi;
    return -theta;
}

// How far the upper fork body has moved along the axis from its place in the model relative to the
// lower one, so the model's own pose gives 0. The axis is turned by the upper body and the offset
// by the lower. Rotation rows are four values apart, hence the 4 * k.
double slider_position(const Rider *r, const double axis[3]) {
    const BikeModel &m = r->model;
    const dReal *upper_r = dBodyGetRotation(r->fork_upper_body), *lower_r = dBodyGetRotation(r->fork_lower_body);
    const dReal *upper_p = dBodyGetPosition(r->fork_upper_body), *lower_p = dBodyGetPosition(r->fork_lower_body);
    double offset[3] = {double(m.fork_upper_pos[0]) - double(m.fork_lower_pos[0]),
                        double(m.fork_upper_pos[1]) - double(m.fork_lower_pos[1]),
                        double(m.fork_upper_pos[2]) - double(m.fork_lower_pos[2])};
    double along = 0;
    for (int k = 0; k < 3; k++) {
        double ax = upper_r[4 * k] * axis[0] + upper_r[4 * k + 1] * axis[1] + upper_r[4 * k + 2] * axis[2];
        double off = lower_r[4 * k] * offset[0] + lower_r[4 * k + 1] * offset[1] + lower_r[4 * k + 2] * offset[2];
        along += ax * (upper_p[k] - off - lower_p[k]);
    }
    return along;
}

}  // namespace

void reference_pack_frame(const Rider *r, PackedRiderFrame *out) {
    uint8_t *b = out->bytes;
    // Without a terrain, or with one of no size, 1 keeps the division below defined.
    double size = track_terrain && track_terrain->track_size > 0 ? track_terrain->track_size : 1;
    double low = track_terrain ? track_terrain->min_height : 0;
    const double along_track = double(0xffffff) / size;
    const dReal *p = dBodyGetPosition(r->frame_body);
    put_steps(b + frame_at_x, 3, p[0] * along_track);
    put_steps(b + frame_at_y, 3, (p[1] - low) * along_track);
    put_steps(b + frame_at_z, 3, p[2] * along_track);
    put_quat(b + frame_at_quat, dBodyGetQuaternion(r->frame_body));

    const BikeModel &m = r->model;
    double steer_axis[3] = {m.fork_upper_pos[0] - m.fork_lower_pos[0], m.fork_upper_pos[1] - m.fork_lower_pos[1],
                            m.fork_upper_pos[2] - m.fork_lower_pos[2]};
    double length = std::sqrt(steer_axis[0] * steer_axis[0] + steer_axis[1] * steer_axis[1] + steer_axis[2] * steer_axis[2]);
    for (double &a : steer_axis) a = length > 0 ? a / length : 0;
    const double x_axis[3] = {1, 0, 0};
    // A steering angle of -pi/4..pi/4 fills the byte; straight ahead gives 127.5 and is stored as
    // 127.
    put_steps(b + frame_at_steer, 1, (hinge_angle(r->fork_upper_body, r->frame_body, steer_axis) + pi / 4) * (255 / (pi / 2)));
    double arm = m.swingarm_travel, fork = m.fork_travel;
    // The range here is -arm..0, so an angle of 0 is stored as 255 and one of -arm as 0. The fork
    // below is scaled the same way, and a model without travel stores 0.
    put_steps(b + frame_at_swingarm, 1,
              arm > 0 ? (hinge_angle(r->swingarm_body, r->frame_body, x_axis) + arm) * (255 / arm) : 0);
    put_steps(b + frame_at_fork, 1, fork > 0 ? (slider_position(r, steer_axis) + fork) * (255 / fork) : 0);

    const dReal *t = dBodyGetPosition(r->torso_body);
    const double torso_scale = 65535 / (2 * 16.0);
    // The torso is stored relative to the frame body, -16..16 on each axis; no offset gives 32767.
    for (int k = 0; k < 3; k++) put_steps(b + frame_at_torso_offset + 2 * k, 2, (t[k] - p[k] + 16) * torso_scale);
    put_quat(b + frame_at_torso_quat, dBodyGetQuaternion(r->torso_body));

    const double turn_scale = 255 / (2 * pi);
    put_steps(b + frame_at_front_axle, 1, (hinge_angle(r->fork_lower_body, r->front_wheel_body, x_axis) + pi) * turn_scale);
    put_steps(b + frame_at_rear_axle, 1, (hinge_angle(r->swingarm_body, r->rear_wheel_body, x_axis) + pi) * turn_scale);

    uint8_t driving;
    if (r->crash_timer >= 1) {
        // Gears stop at 6, so 7 in the low three bits marks a crash, and the high four bits hold
        // the timer. A timer of 1 gives 0x07, 64 gives 0x77, and from 128 on it stays at 0xF7.
        int high = int((double(r->crash_timer) * 15 - 15) / 127);
        driving = uint8_t(7 | (high < 15 ? high : 15) << 4);
    } else {
        int gear = r->gear < 0 ? 0 : r->gear > 6 ? 6 : r->gear;
        int throttle = int(double(r->throttle) * 15 + step_allowance);
        throttle = throttle < 0 ? 0 : throttle > 15 ? 15 : throttle;
        // Gear 3 with a dab and half throttle gives 3, 8 and 7 << 4, together 0x7B.
        driving = uint8_t(gear | (r->dab_blend > 0 ? 8 : 0) | throttle << 4);
    }
    b[frame_at_driving] = driving;
    // Turns radians per second into revolutions per minute, with 32768 of them at the top of the
    // field: a speed of 1000 is about 9549 rpm and is stored as 19098.
    put_steps(b + frame_at_rpm, 2, double(r->engine_speed) * (65535 / 32768.0 * 60 / (2 * pi)));
}
