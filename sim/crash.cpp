/*
 * Takes a rider from riding to thrown off and back to the seat, and separately helps a slow bike
 * stay up and face the course. The state that links the steps is crash_timer: zero means riding,
 * positive means crashed. The ejection test sets it through rider_throw_off, and
 * rider_crashed_step lowers it on ticks when the torso is slow, calls rider_get_up to draw the
 * torso back, and reseats the rider when it reaches zero. The low-speed help reads the same timer
 * and, while it is positive, only raises dab_blend. Lengths are in feet and gravity is taken as
 * 32.
 */
#include "sim/crash.h"

#include <cmath>

#include "engine/shared_state.h"
#include "sim/contact.h"
#include "sim/physics.h"
#include "sim/rider.h"
#include "sim/sim_math.h"
#include "sim/timing.h"
#include "world/terrain.h"
#include "world/timing_gates.h"

int (*course_point_lines_hook)(Rider *rider, float out[3], int depth) = nullptr;

namespace {

const float pi_f = 3.14159265358979f;
const float h = float(sim_tick_seconds);

float dot3(const float *a, const float *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void frame_point_world(const Rider *r, float x, float y, float z, float out[3]) {
    dVector3 p;
    dBodyGetRelPointPos(r->frame_body, x, y, z, p);
    for (int k = 0; k < 3; k++) out[k] = float(p[k]);
}

void body_point_velocity(dBodyID body, const float at[3], float out[3]) {
    dVector3 v;
    dBodyGetPointVel(body, at[0], at[1], at[2], v);
    for (int k = 0; k < 3; k++) out[k] = float(v[k]);
}

// The riding place of the torso in the frame's own coordinates.
void rest_offset(const Rider *r, float out[3]) {
    // Subtracting the two model positions gives an offset in frame axes only because torso and
    // frame share one orientation in the riding pose; reseat copies the frame's rotation for the
    // same reason.
    for (int k = 0; k < 3; k++) out[k] = r->model.rider_rest_pos[k] - r->model.frame_pos[k];
}

// Puts the torso back in its riding place and joins it to the frame again.
// The bodies are placed first: attaching takes the joint's rest from the
// pose it finds.
void reseat(Rider *r) {
    float off[3], at[3];
    rest_offset(r, off);
    frame_point_world(r, off[0], off[1], off[2], at);
    dBodySetPosition(r->torso_body, at[0], at[1], at[2]);
    dBodySetRotation(r->torso_body, dBodyGetRotation(r->frame_body));
    dJointAttach(r->rider_joint, r->torso_body, r->frame_body);
    // The joint's last force report dates from before the crash: cancelling
    // it on this tick would push the frame with forces that no longer exist.
    r->joint_feedback[&r->rider_joint - r->joints] = dJointFeedback{};
}

// The next gate of the rider's gate sequence.
int next_gate_point(const Rider *r, float out[3]) {
    // gates_passed serves as the index of the gate still to come. With no such gate, out is left
    // untouched.
    const TimingGate *g = timing_sequence_gate(r->gates_passed);
    if (!g) return 0;
    out[0] = g->x;
    out[1] = g->y;
    out[2] = g->z;
    return 1;
}

}  // namespace

void rider_throw_off(Rider *r) {
    // Attaching to no bodies takes the joint out of the simulation but keeps it, so reseat can
    // attach the same joint again.
    dJointAttach(r->rider_joint, nullptr, nullptr);
    // The feet start on the pegs, where a riding rider's feet are.
    const BikeModel &m = r->model;
    frame_point_world(r, m.peg_left[0], m.peg_left[1], m.peg_left[2], r->limb_a_pos);
    frame_point_world(r, m.peg_right[0], m.peg_right[1], m.peg_right[2], r->limb_b_pos);
    // The feet leave with the torso's motion, its spin included, not with the frame's, since they
    // belong to the rider from here on.
    body_point_velocity(r->torso_body, r->limb_a_pos, r->limb_a_vel);
    body_point_velocity(r->torso_body, r->limb_b_pos, r->limb_b_vel);
    r->crash_timer = rider_crash_ticks;
}

void rider_detect_ejection(Rider *r) {
    if (r->crash_timer != 0) return;
    if (r->crash_timer >= 1 || r->contact_timer < 0) return;
    const dReal *tp = dBodyGetPosition(r->torso_body);
    const dReal *tv = dBodyGetLinearVel(r->torso_body);
    dVector3 fv;
    // The frame's velocity is taken at the torso's position, so a spinning bike that carries its
    // rider along shows no relative speed. The limit 961 is 31 ft/s squared.
    dBodyGetPointVel(r->frame_body, tp[0], tp[1], tp[2], fv);
    double rel[3] = {tv[0] - fv[0], tv[1] - fv[1], tv[2] - fv[2]};
    if (rel[0] * rel[0] + rel[1] * rel[1] + rel[2] * rel[2] > 961) {
        rider_throw_off(r);
        return;
    }
    // The ring holds four velocities, and the difference from the slot picked here is averaged
    // over four ticks to give an acceleration.
    const float *old = r->torso_velocity_history[uint32_t(race_tick) % 4];
    double a[3];
    for (int k = 0; k < 3; k++) a[k] = (tv[k] - old[k]) * 0.25 / h;
    // Takes gravity out: free fall has a[1] = -32 and so counts as no jolt. The limit below is
    // 1376 squared, or 43 times gravity.
    a[1] += 32;
    if (a[0] * a[0] + a[1] * a[1] + a[2] * a[2] > 1893376) rider_throw_off(r);
}

void rider_crashed_step(Rider *r) {
    if (r->crash_timer <= 0) return;
    const BikeModel &m = r->model;
    const dReal *tv = dBodyGetLinearVel(r->torso_body);
    double speed2 = tv[0] * tv[0] + tv[1] * tv[1] + tv[2] * tv[2];
    // A torso whose velocity is not a number never comes to rest by itself;
    // it counts down like one at rest, to be re-seated on the frame.
    if (speed2 >= 4) {
        // The hands are held to the grips at seven eighths of the full arm length, so the tethers
        // act before the arms would be straight.
        float reach = (m.upper_arm_length + m.forearm_length) * 0.875f;
        soft_tether_bodies(r->torso_body, m.shoulder_left, r->fork_upper_body, m.grip_left, reach);
        soft_tether_bodies(r->torso_body, m.shoulder_right, r->fork_upper_body, m.grip_right, reach);
        // The timer keeps its starting value until the torso first drops below 2 ft/s, so this hip
        // tether lasts through the whole first tumble, not just one tick, and ends for good with
        // the first count.
        if (r->crash_timer == rider_crash_ticks) {
            const float hip[3] = {0, m.hip_right[1], m.hip_right[2]};
            const float bar[3] = {0, m.grip_right[1], m.grip_right[2] + 10};
            soft_tether_bodies(r->torso_body, hip, r->fork_upper_body, bar, 8);
        }
        // With the joint detached, these contacts keep the moving torso out of the frame and fork.
        // Below 2 ft/s none are made here, which leaves the get-up tethers free to draw the torso
        // into its place.
        if (r->rider_shape) {
            float tp[3], tr[9], pp[3], pr[9];
            body_pose(r->torso_body, tp, tr);
            if (r->frame_shape) {
                body_pose(r->frame_body, pp, pr);
                shape_pair_contact(r->frame_shape, r->frame_body, pp, pr, r->rider_shape, r->torso_body, tp, tr, 0);
            }
            if (r->fork_upper_shape) {
                body_pose(r->fork_upper_body, pp, pr);
                shape_pair_contact(r->fork_upper_shape, r->fork_upper_body, pp, pr, r->rider_shape, r->torso_body,
                                   tp, tr, 0);
            }
        }
    } else {
        // The count pauses, without restarting, whenever the torso is moving at 2 ft/s or more.
        r->crash_timer--;
    }
    if (r->crash_timer < rider_crash_ticks && r->crash_timer > 0) rider_get_up(r);
    if (r->crash_timer <= 0) {
        r->crash_timer = 0;
        reseat(r);
    }
}

void rider_get_up(Rider *r) {
    const BikeModel &m = r->model;
    // The slack l shrinks with the count: 5 at 512, 2.5 at 320, and 0 from 128 down, so the torso
    // is already close to its riding pose when reseat snaps it there.
    float s = sim_clamp((float(r->crash_timer) - 128) / 384, 0, 1);
    float l = 5 * s;
    float R[3];
    rest_offset(r, R);
    // Three points that are not in one line fix rotation as well as position; a single tether
    // would leave the torso free to turn.
    const float torso_points[3][3] = {{0, 0, 0}, {-5, 10, 0}, {5, 10, 0}};
    for (const auto &q : torso_points) {
        const float frame_point[3] = {R[0] + q[0], R[1] + q[1], R[2] + q[2]};
        soft_tether_bodies(r->frame_body, frame_point, r->torso_body, q, l);
    }
    if (r->crash_timer > 319) return;
    // Only one foot is steered, chosen by the sign of the roll; the other keeps its velocity.
    float roll = body_roll_angle(r->frame_body);
    const float *peg = roll < 0 ? m.peg_left : m.peg_right;
    float *foot = roll < 0 ? r->limb_a_pos : r->limb_b_pos;
    float *vel = roll < 0 ? r->limb_a_vel : r->limb_b_vel;
    float target[3];
    frame_point_world(r, peg[0], peg[1] + 3, peg[2] + 1, target);
    float d[3] = {target[0] - foot[0], target[1] - foot[1], target[2] - foot[2]};
    float d2 = dot3(d, d);
    // Skips a foot already on its target, and also a distance that is not a number.
    if (!(d2 > 0)) return;
    // Scaling by 32 before capping the length at 1 gives a steady 4 ft/s beyond 1/32 ft and a
    // slowdown inside it: at 1/64 ft the scaled length is 0.5 and the speed 2 ft/s.
    for (float &c : d) c *= 32;
    float len = std::sqrt(dot3(d, d));
    if (len > 1)
        for (float &c : d) c /= len;
    for (int k = 0; k < 3; k++) vel[k] = 4 * d[k];
}

int rider_find_course_point(Rider *r, float out[3], int depth) {
    if (r->personality_index != 0 && r->robot_route.count > 0) {
        if (r->robot_route_pos >= 0 && size_t(r->robot_route_pos) < r->robot_route.count) {
            const LineSample *s = grow_array_at<LineSample>(&r->robot_route, size_t(r->robot_route_pos));
            out[0] = s->x;
            out[1] = s->y;
            out[2] = s->z;
            return 1;
        }
        // A negative position means the route has not been entered yet, so its first sample is the
        // goal. Past the last sample, the next gate takes over.
        if (r->robot_route_pos < 0) {
            const LineSample *s = grow_array_at<LineSample>(&r->robot_route, 0);
            out[0] = s->x;
            out[1] = s->y;
            out[2] = s->z;
            return 1;
        }
        return next_gate_point(r, out);
    }
    if (course_point_lines_hook && course_point_lines_hook(r, out, depth)) return 1;
    return next_gate_point(r, out);
}

void rider_low_speed_assist(Rider *r) {
    if (r->crash_timer > 0) {
        // Rises by 8 per second and stops at 1, so a full change from 0 takes an eighth of a
        // second.
        r->dab_blend = r->dab_blend + 8 * h > 1 ? 1 : r->dab_blend + 8 * h;
        return;
    }
    if (r->sit_dab == 0) return;
    const BikeModel &m = r->model;
    // With the front wheel off the ground, help still comes if a sphere around the torso, one foot
    // larger than its riding height, touches the terrain.
    if (!(r->front_wheel.depth > 0)) {
        if (!track_terrain || !track_terrain->heights) return;
        const dReal *tp = dBodyGetPosition(r->torso_body);
        const float centre[3] = {float(tp[0]), float(tp[1]), float(tp[2])};
        float point[3], normal[3], depth;
        if (!sphere_terrain_contact(track_terrain, centre, m.rider_rest_pos[1] + 1, point, normal, &depth)) return;
    }
    float v = std::sqrt(rider_frame_speed_sq(r));
    float s_max = r->max_dab_speed_fps;
    if (r->contact_timer <= -512 && s_max < 75) s_max = 75;
    // Written as a negated test so that a speed that is not a number also ends here.
    if (!(v <= s_max)) return;
    float roll = body_roll_angle(r->frame_body), ar = std::fabs(roll);
    bool both = r->front_wheel.depth > 0 && r->rear_wheel.depth > 0;
    // Above 15 ft/s, help needs both wheels down and a lean of at least 3 pi / 16, about 34
    // degrees.
    if (!(v <= 15 || (both && ar >= 0.5890486f))) return;
    r->dab_blend = r->dab_blend + 8 * h > 1 ? 1 : r->dab_blend + 8 * h;
    if (r->option_bits & rider_option_arcade_physics) return;

    bool upright = true;
    // Turning in place needs a near stop and a lean between 22.5 and 63 degrees. The tests before
    // the || free && chain's calls short-circuit, so rider_update_finished runs only when the
    // earlier ones hold.
    if (r->contact_timer <= 0 && v < 5 && ar > pi_f / 8 && ar < 1.0995574f && timing_gate_count > 0 &&
        r->gates_passed > 0 && !r->finished && !rider_update_finished(r) &&
        (r->option_bits & rider_option_dab_when_stopped) && r->back_up <= 0.125f) {
        float w = r->contact_timer < 0 ? pi_f : pi_f / 2;
        float target[3];
        if (rider_find_course_point(r, target, 0)) {
            const dReal *fp = dBodyGetPosition(r->frame_body);
            float d[3] = {target[0] - float(fp[0]), target[1] - float(fp[1]), target[2] - float(fp[2])};
            dVector3 z;
            dBodyVectorToWorld(r->frame_body, 0, 0, 1, z);
            float f[2] = {float(z[0]), float(z[2])};
            float f2 = f[0] * f[0] + f[1] * f[1];
            // A bike pointing almost straight up or down has no usable heading, and dividing by
            // its tiny length would blow up.
            if (f2 > 1.0f / 1024) {
                float fl = std::sqrt(f2);
                f[0] /= fl;
                f[1] /= fl;
                float along = d[0] * f[0] + d[2] * f[1];
                // The sign tells which side the goal lies on: for a bike facing +z, side equals
                // d[0], so a goal toward +x gives a positive side and a motor speed of -w.
                float side = d[0] * f[1] - d[2] * f[0];
                float q = r->total_mass * 320;
                const double axis[3] = {0, 1, 0};
                double vel = side >= 0 ? -w : w;
                if (along >= 0 || -along / 4 <= std::fabs(side)) {
                    physics_angular_motor_create(r->frame_body, nullptr, axis, vel, q);
                    if (r->front_wheel.depth > 0) dBodyAddForce(r->front_wheel_body, 0, r->total_mass * 32, 0);
                    if (r->rear_wheel.depth > 0) dBodyAddForce(r->rear_wheel_body, 0, r->total_mass * 32, 0);
                    upright = false;
                } else {
                    // For a goal nearly straight behind, the motor weakens as side nears zero,
                    // where its direction flips. With along = -8 and side = 1 it gets half of q.
                    // The righting push below still runs in this case.
                    float fmax = std::fabs(side / (along * 0.25f)) * q;
                    if (std::isfinite(fmax)) physics_angular_motor_create(r->frame_body, nullptr, axis, vel, fmax);
                }
            }
        }
    }
    if (!upright) return;

    const dReal *wv = dBodyGetAngularVel(r->frame_body);
    dVector3 wl;
    dBodyVectorFromWorld(r->frame_body, wv[0], wv[1], wv[2], wl);
    float wz = float(wl[2]);
    // H is the roll rate wanted, opposite in sign to the lean. It fades below pi / 16 of lean, and
    // g is nonzero only until the frame rolls that fast, so the bike is not thrown over to the
    // other side.
    float H = roll >= 0 ? -pi_f / 8 : pi_f / 8;
    if ((r->option_bits & rider_option_dab_when_stopped) && r->contact_timer < 0) H *= 3;
    if (ar < pi_f / 16) H *= ar * 16 / pi_f;
    float g = 0;
    if (H > 0 && wz < H)
        g = -400;
    else if (H < 0 && wz > H)
        g = 400;
    if (ar < pi_f / 32) g *= ar * 32 / pi_f;
    float v2 = v * v, lr = r->aid_roll_limit_angle, s2 = s_max * s_max;
    // M sets how much lean is left alone at this speed. It climbs quickly toward lr at low speed,
    // then evenly from lr at 15 ft/s to 2 pi at s_max. With s_max = 20 and v = 5 it is already
    // about 0.87 lr.
    float M;
    if (v2 <= 0)
        M = 0;
    else if (v2 >= s2)
        M = 2 * pi_f;
    else if (v2 <= 225)
        M = lr * (1 - std::pow(1 - sim_clamp(v2 / s2, 0, 1), 32.0f));
    else
        M = lr + (2 * pi_f - lr) * sim_clamp((v2 - 225) / (s2 - 225), 0, 1);
    float sigma = H >= 0 ? -r->steer : r->steer;
    float k = sim_clamp((sigma - 0.5f) * 2, 0, 1);
    // Help starts at a lean of 1.25 M and is full 0.25 rad later: for M = 0.4, from 0.5 to 0.75
    // rad. Steering beyond half in the direction sigma measures brings it in at smaller leans,
    // fully at full steer.
    float mw = sim_clamp((ar - 1.25f * M) / 0.25f, 0, 1);
    g *= mw + k * (1 - mw);
    if (g == 0 || !std::isfinite(g)) return;
    dVector3 u;
    dBodyVectorToWorld(r->frame_body, 0, 1, 0, u);
    // Within about 45 degrees of upright, a sideways push 4 ft up the frame rights the bike, with
    // an eighth as much lift. Further over, the frame's sideways axis points largely up or down,
    // so the push is straight up in the world instead.
    if (u[1] >= 0.707) {
        dBodyAddForceAtRelPos(r->frame_body, 0, 0.125 * std::fabs(g), 0, 0, 4, 0);
        dBodyAddRelForceAtRelPos(r->frame_body, g, 0, 0, 0, 4, 0);
    } else {
        dBodyAddForceAtRelPos(r->frame_body, 0, std::fabs(g), 0, 0, 4, 0);
    }
}
