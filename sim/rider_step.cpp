// The rider step and the wheels' dirt spray.
#include "sim/rider_step.h"

#include <cmath>
#include <cstring>

#include "engine/core.h"
#include "engine/shared_state.h"
#include "sim/body_math.h"
#include "sim/contact.h"
#include "sim/crash.h"
#include "sim/drivetrain.h"
#include "sim/rider_draw.h"
#include "sim/rider_limbs.h"
#include "sim/physics.h"
#include "sim/rider.h"
#include "sim/sim_math.h"
#include "sim/suspension.h"
#include "world/roost.h"
#include "world/timing_gates.h"
#include "world/track.h"
#include "world/track_objects.h"
#include "world/terrain.h"

namespace {

const float pi_f = 3.14159265358979f;
const float sim_h = float(sim_tick_seconds);
const float walk_speed_sq = 25.0f;  // 5 ft/s

float len_sq(const dReal *v) { return float(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// Walking the bike backwards, or a foot down when stopped.
void rider_back_up_or_dab(Rider *r) {
    // Most ticks neither walk nor dab: the speed is read only for those that may.
    if (!(r->back_up > 0) && !(r->option_bits & rider_option_dab_when_stopped)) return;
    float v2 = len_sq(dBodyGetLinearVel(r->frame_body));
    if (r->back_up > 0 && v2 < walk_speed_sq) {
        // Holds for this tick only: rider_step puts sit_dab and the two brake controls back once
        // the forces are applied.
        r->sit_dab = r->crash_timer < 1 ? 1.0f : 0.0f;
        // A pulse of 0 to 4 ft/s toward the rear, one step per second.
        dVector3 z;
        dBodyVectorToWorld(r->frame_body, 0, 0, 1, z);
        // The phase runs over ticks 0 to 127: the pulse is 2 at tick 0, near 4 at tick 32 and near
        // 0 at tick 95. The unsigned cast keeps the remainder in range for a negative tick.
        float pulse = 2 * (1 + std::sin(float(uint32_t(race_tick) % 128) * 2 * pi_f / 127));
        const float target[3] = {float(z[0]) * pulse, float(z[1]) * pulse, float(z[2]) * pulse};
        body_match_velocity_force(r->frame_body, 2000, target);
        const double up[3] = {0, 1, 0};
        // Turns about the world's up, with the sign against the steering: steer 1 asks for -pi/4,
        // about -0.785.
        physics_angular_motor_create(r->frame_body, nullptr, up, -r->steer * pi_f / 4, 2000);
        return;
    }
    if (!(r->option_bits & rider_option_dab_when_stopped)) return;
    float s_max = r->max_dab_speed_fps;
    if (r->contact_timer <= -512 && s_max < 75) s_max = 75;
    if (v2 > s_max * s_max) return;
    float v = std::sqrt(v2);
    bool riding_on = r->throttle != 0 && r->clutch != 0;
    // Under power at 5 ft/s or more and within 11.25 degrees of upright, no dab is forced; slower
    // or leaning further, it goes on.
    if (riding_on && v >= 5 && std::fabs(body_roll_angle(r->frame_body)) <= pi_f / 16) return;
    if (r->crash_timer > 0) {
        r->sit_dab = 0;
    } else {
        // Grows as the bike slows: s_max 20 and v 5 give 0.75, and a larger sit_dab already set is
        // kept. The test on s_max is for a limit of 0 at a standstill, which gets past the speed
        // check and would divide by zero.
        float want = s_max > 0 ? sim_clamp(1 - v / s_max, 0, 1) : 0;
        r->sit_dab = sim_clamp(want > r->sit_dab ? want : r->sit_dab, 0, 1);
    }
    if (v < 5 && !riding_on && r->front_wheel.depth > 0 && r->rear_wheel.depth > 0) {
        r->front_brake_lever = 1;
        r->rear_brake_pedal = 1;
        const float still[3] = {0, 0, 0};
        body_match_velocity_force(r->frame_body, 1000, still);
    }
}

void seat_contact(dBodyID torso, dBodyID frame, const dReal *at, const dVector3 axis, float depth, float kp,
                  float kd) {
    PhysicsContact c{};
    c.mode = physics_contact_soft;
    // A contact's depth is kept positive by turning its normal round: -0.2 along the axis becomes
    // 0.2 against it, so one soft contact can hold in both directions.
    float sign = depth >= 0 ? 1.0f : -1.0f;
    for (int i = 0; i < 3; i++) {
        c.pos[i] = at[i];
        c.normal[i] = sign * axis[i];
    }
    c.depth = std::fabs(depth);
    c.kp = kp;
    c.kd = kd;
    physics_contact_create(&c, torso, frame, nullptr);
}

// The rider held on the bike by two soft contacts, fore-aft and vertical,
// whose targets move with lean and sit/dab.
void rider_seat(Rider *r) {
    const BikeModel &m = r->model;
    // The frame's rotation and position read once for its two axes and the seat.
    const dReal *R = dBodyGetRotation(r->frame_body), *frame_at = dBodyGetPosition(r->frame_body);
    dVector3 y, z, w;
    body_vector_to_world(R, 0, 1, 0, y);
    body_vector_to_world(R, 0, 0, 1, z);
    body_rel_point_pos(R, frame_at, m.rider_rest_pos[0] - m.frame_pos[0], m.rider_rest_pos[1] - m.frame_pos[1],
                       m.rider_rest_pos[2] - m.frame_pos[2], w);
    const dReal *p = dBodyGetPosition(r->torso_body);
    // From the torso to its rest point: vertical is positive when the torso is below that point,
    // and fore_aft, as z points to the rear, when the torso is ahead of it.
    double e[3] = {w[0] - p[0], w[1] - p[1], w[2] - p[2]};
    float vertical = float(e[0] * y[0] + e[1] * y[1] + e[2] * y[2]);
    float fore_aft = float(e[0] * z[0] + e[1] * z[1] + e[2] * z[2]);
    RiderSeatContacts s = rider_seat_contacts(r, vertical, fore_aft);
    if (s.fore_aft_kp > 0) seat_contact(r->torso_body, r->frame_body, p, z, s.fore_aft_depth, s.fore_aft_kp, s.fore_aft_kd);
    if (s.vertical_kp + s.vertical_kd > 0)
        seat_contact(r->torso_body, r->frame_body, p, y, s.vertical_depth, s.vertical_kp, s.vertical_kd);
    if (!(r->joint_params_written & rider_written_seat_erp)) {
        physics_joint_set_param(r->rider_joint, dParamSuspensionERP, 0);
        r->joint_params_written |= rider_written_seat_erp;
    }
    // The same damping, bit for bit, gives the same CFM.
    float damping = r->rider_forward_damping;
    // seat_damping_written counts only once the flag is set; before that, its bytes must not
    // suppress the first write.
    if (!(r->joint_params_written & rider_written_seat_cfm) ||
        std::memcmp(&damping, &r->seat_damping_written, sizeof damping) != 0) {
        // With ERP 0 the suspension has no spring part, and CFM is one over the damping
        // coefficient: damping 1.5 gives 1 / 50 = 0.02. The 5 keeps it finite at zero damping.
        physics_joint_set_param(r->rider_joint, dParamSuspensionCFM, 1.0 / (damping * 30 + 5));
        r->seat_damping_written = damping;
        r->joint_params_written |= rider_written_seat_cfm;
    }
}

}  // namespace

// Only computes, changing neither rider nor world. vertical and fore_aft are the offsets from
// torso to rest point along the frame's y and z.
RiderSeatContacts rider_seat_contacts(const Rider *r, float vertical, float fore_aft) {
    RiderSeatContacts s{};
    float sit = r->sit_dab;
    // Sit 0 takes half the vertical offset, sit 1 all of it: sit 0, vertical 0.2 and lean 0.5 give
    // 0.1 - 0.5 = -0.4, hence a depth of 0.4 at fore_aft 0.
    float shift = sim_clamp((0.5f * sit + 0.5f) * vertical - r->lean, -0.75f, 0.75f);
    s.fore_aft_depth = fore_aft - shift;
    // Zero depth, the point of balance, is 0.125 above the rest point at sit 0 and 0.375 below it
    // at sit 1.
    s.vertical_depth = vertical + 0.125f - 0.5f * sit;
    if (fore_aft >= -0.75f && fore_aft <= 0.75f) {
        s.fore_aft_kp = r->rider_forward_spring * 600 + std::fabs(s.fore_aft_depth) * 100;
        s.fore_aft_kd = 0;
    } else {
        // Too far out, fixed stiff values pull the rider back whatever the tuned springs are; a
        // NaN offset lands here too.
        s.fore_aft_kp = s.fore_aft_kd = 2500;
    }
    if (vertical >= -0.75f && vertical <= 0.5f) {
        s.vertical_kp = r->rider_vertical_spring * 400;
        s.vertical_kd = r->rider_vertical_damping * 100;
    } else {
        s.vertical_kp = s.vertical_kd = 2500;
    }
    return s;
}

void rider_step(Rider *r, int simulate) {
    if (!simulate) {
        // A rider not simulated must not carry force or torque gathered earlier into the next
        // world step.
        for (dBodyID b : r->bodies) {
            dBodySetForce(b, 0, 0, 0);
            dBodySetTorque(b, 0, 0, 0);
        }
        return;
    }
    // The world step has pushed the bike's joints, their force reports and the
    // state of the bodies the suspension and the driveline read (position,
    // rotation and velocities, from the position on) out of the nearest
    // caches since it wrote them: asked for now, they arrive while the
    // ejection test and the seat work on the frame and the torso.
    const char *feedback = reinterpret_cast<const char *>(r->joint_feedback);
    for (size_t at = 0; at < sizeof r->joint_feedback; at += 64) __builtin_prefetch(feedback + at);
    for (dJointID j : {r->front_axle_joint, r->rear_axle_joint, r->steering_joint, r->fork_joint, r->swingarm_joint}) {
        const char *joint = reinterpret_cast<const char *>(j);
        for (int line = 0; line < 5; line++) __builtin_prefetch(joint + 64 * line);
    }
    for (dBodyID b : {r->fork_upper_body, r->fork_lower_body, r->swingarm_body, r->rear_wheel_body, r->front_wheel_body}) {
        const char *state = reinterpret_cast<const char *>(dBodyGetPosition(b));
        for (int line = 0; line < 4; line++) __builtin_prefetch(state + 64 * line);
    }
    if (r->contact_timer >= -1 && r->contact_timer <= 1)
        r->contact_timer = 0;
    else if (r->contact_timer > 1)
        r->contact_timer -= 1;
    else
        r->contact_timer += 1;

    rider_detect_ejection(r);
    if (r->crash_timer > 0) rider_crashed_step(r);

    // The next call may override these three for one tick. Whatever is to feel the override has to
    // run before they are put back below.
    float front_brake = r->front_brake_lever, rear_brake = r->rear_brake_pedal, sit = r->sit_dab;
    rider_back_up_or_dab(r);
    rider_seat(r);
    suspension_apply(r);
    if (r->option_bits & rider_option_arcade_physics)
        steering_apply_arcade(r);
    else if (r->crash_timer < 1)
        steering_apply_normal(r);
    drivetrain_step(r);
    steering_apply_damping(r);
    bike_joint_reaction_cancel(r);
    rider_low_speed_assist(r);
    r->front_brake_lever = front_brake;
    r->rear_brake_pedal = rear_brake;
    r->sit_dab = sit;
    rider_limbs_simulate(r);

    const dReal *tv = dBodyGetLinearVel(r->torso_body);
    // A ring of the last four ticks: the entry overwritten is the one from four ticks ago.
    float *h = r->torso_velocity_history[uint32_t(race_tick) % 4];
    for (int i = 0; i < 3; i++) h[i] = float(tv[i]);
}

void rider_update_wheels(Rider *r, int reuse) {
    int frequency = roost_frequency > 0 ? roost_frequency : 0;
    // Frequency 250 gives 2, and 3 in half of the calls, so the average comes out at 2.5. The
    // random number is drawn even at frequency 0.
    int k = frequency / 100;
    if (int(random_next() % 100) < frequency % 100) k++;
    if (k == 0) return;
    // The last argument caps the angle in wheelspin: an eighth of pi in front, a full turn behind.
    wheel_ground_update(&r->front_wheel, reuse, k, pi_f / 8);
    wheel_ground_update(&r->rear_wheel, reuse, k, 2 * pi_f);
}

static float random_unit24() { return float(random_next() & 0xffffff) / 16777215.0f; }
// The factor is 2^-31; the largest values round up to 2^31 as floats, so 1 can come out.
static float random_unit31() { return float(random_next() & 0x7fffffff) * 4.656612873077393e-10f; }

void wheel_ground_update(WheelState *wheel, int reuse, int limit, float spread) {
    const Terrain *t = track_terrain;
    if (!t || !t->heights || !wheel->body) return;
    if (!reuse) {
        float point[3], normal[3], depth;
        if (wheel_terrain_contact(t, wheel, point, normal, &depth)) {
            for (int i = 0; i < 3; i++) {
                wheel->contact_point[i] = point[i];
                wheel->contact_normal[i] = normal[i];
            }
            wheel->depth = depth;
            dVector3 v;
            dBodyGetPointVel(wheel->body, point[0], point[1], point[2], v);
            for (int i = 0; i < 3; i++) wheel->contact_velocity[i] = float(v[i]);
        } else {
            // Only depth marks the loss of contact; point, normal and velocity keep old values and
            // mean nothing until it is positive again.
            wheel->depth = 0;
        }
    }
    if (!(wheel->depth > 0)) return;

    int tile = terrain_tile_at(t, wheel->contact_point[0], wheel->contact_point[2]);
    const float *cp = wheel->contact_point;
    const float *n = wheel->contact_normal;
    for (int type = 0; type < tile_roost_types; type++) {
        const RoostType *rt = &t->roost_types[tile][type];
        if (rt->kind == 0) break;
        float whole = std::floor(rt->count);
        // A count of 2.3 gives 2, and 3 in 30% of the calls, within the limit. Comparing as floats
        // before the cast keeps a huge, infinite or NaN count out of the int conversion, where the
        // result would be undefined.
        int m = std::isfinite(whole) && whole > 0 ? int(whole < float(limit) ? whole : float(limit)) : 0;
        if (random_unit31() < rt->count - whole) m++;
        if (m > limit) m = limit;
        float amount = rt->dig * (wheel->depth < 0.1f ? wheel->depth : 0.1f);

        if (rt->kind == 2) {
            // Splash: two sheets thrown up either side of the direction of travel.
            const dReal *lv = dBodyGetLinearVel(wheel->body);
            const float v[3] = {float(lv[0]), float(lv[1]), float(lv[2])};
            float d[2][3];
            roost_splash_directions(v, n, d);
            for (int i = 0; i < m; i++) {
                // Sides alternate from drop to drop, and the tick flips the first, so that single
                // drops do not all go one way.
                const float *dir = d[(uint32_t(i) ^ uint32_t(race_tick)) & 1];
                float jitter[3];
                for (float &j : jitter) j = (random_unit24() - 0.5f) * rt->randomize;
                float scale = rt->vscale * random_unit31();
                float pos[3], vel[3];
                for (int k = 0; k < 3; k++) {
                    // Starts are spread over one tick's travel: 4 drops begin at 0, 1/4, 1/2 and
                    // 3/4 of it.
                    pos[k] = cp[k] + dir[k] * sim_h * float(i) / float(m);
                    vel[k] = (dir[k] + jitter[k]) * scale;
                }
                roost_spawn(pos, vel, amount, rt);
            }
        } else if (rt->kind == 1) {
            const float *cv = wheel->contact_velocity;
            float slip2 = cv[0] * cv[0] + cv[1] * cv[1] + cv[2] * cv[2];
            if (!(slip2 >= rt->slip_threshold * rt->slip_threshold)) continue;
            float angle = pi_f / 64;
            const dReal *lv = dBodyGetLinearVel(wheel->body);
            // The tyre's contact point moving against the wheel's travel is wheelspin; otherwise,
            // as under braking, the narrow default angle stands.
            if (float(lv[0]) * cv[0] + float(lv[1]) * cv[1] + float(lv[2]) * cv[2] < 0) {
                // Wheelspin: the faster the tyre spins, the flatter the roost.
                float w2 = len_sq(dBodyGetAngularVel(wheel->body));
                float lo = rt->slow_speed * rt->slow_speed, hi = rt->fast_speed * rt->fast_speed;
                // Blended on squared speeds: slow 10, fast 30 and spin 20 give 300 / 800 = 0.375.
                // Where fast is not above slow it is a plain step, without the division.
                float f = hi > lo ? sim_clamp((w2 - lo) / (hi - lo), 0, 1) : (w2 >= hi ? 1.0f : 0.0f);
                angle = rt->slow_angle + f * (rt->fast_angle - rt->slow_angle);
                if (angle > spread) angle = spread;
            }
            const dReal *centre = dBodyGetPosition(wheel->body);
            dVector3 axle;
            dBodyVectorToWorld(wheel->body, wheel->axle[0], wheel->axle[1], wheel->axle[2], axle);
            double al = std::sqrt(axle[0] * axle[0] + axle[1] * axle[1] + axle[2] * axle[2]);
            if (!(al > 0)) continue;
            double a[3] = {axle[0] / al, axle[1] / al, axle[2] / al};
            double r0[3] = {cp[0] - centre[0], cp[1] - centre[1], cp[2] - centre[2]};
            // Each grain's velocity from the wheel's state read once here.
            const dReal *spin = dBodyGetAngularVel(wheel->body);
            // A full pool drops every grain thrown now (a race of many riders
            // keeps it full): only the grains' random numbers are drawn, so that
            // everything drawn after them stays as it was.
            const bool dropped = roost_full();
            for (int i = 0; i < m; i++) {
                // Zero or negative: each grain leaves from a point on the tyre up to angle round
                // from the contact, all to one side.
                double theta = -double(random_unit24() * angle);
                if (dropped) {
                    // Three draws, one for each jitter axis below; with theta's above, the count
                    // must match the path that spawns.
                    for (int k = 0; k < 3; k++) random_unit24();
                    continue;
                }
                // Rodrigues: r0 turned by theta about a.
                double c = std::cos(theta), s = std::sin(theta);
                double ad = a[0] * r0[0] + a[1] * r0[1] + a[2] * r0[2];
                double cr[3] = {a[1] * r0[2] - a[2] * r0[1], a[2] * r0[0] - a[0] * r0[2], a[0] * r0[1] - a[1] * r0[0]};
                double q[3];
                for (int k = 0; k < 3; k++) q[k] = centre[k] + r0[k] * c + cr[k] * s + a[k] * ad * (1 - c);
                dVector3 v;
                // Taken at the turned point, spin included, so a grain starts from the tyre's own
                // surface motion there.
                body_point_vel(centre, lv, spin, q[0], q[1], q[2], v);
                float jitter[3];
                for (float &j : jitter) j = (random_unit24() - 0.5f) * rt->randomize;
                float pos[3], vel[3];
                for (int k = 0; k < 3; k++) {
                    pos[k] = float(q[k] + v[k] * sim_h * i / m);
                    vel[k] = (float(v[k]) + jitter[k]) * rt->vscale;
                }
                roost_spawn(pos, vel, amount, rt);
            }
        }
    }
}

// Expects a unit normal. The part of v along it is dropped: n (0, 1, 0) and v (10, -3, 0) give (0,
// 7.07, -7.07) and (0, 7.07, 7.07), each as long as the ground speed of 10.
void roost_splash_directions(const float v[3], const float n[3], float d[2][3]) {
    float vn = v[0] * n[0] + v[1] * n[1] + v[2] * n[2];
    float t[3] = {v[0] - vn * n[0], v[1] - vn * n[1], v[2] - vn * n[2]};
    float ts = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
    for (int k = 0; k < 3; k++) d[0][k] = d[1][k] = 0;
    // A tyre that does not move along the ground throws no sheet: the
    // directions shrink to nothing with the speed (dividing by it would not).
    if (!(ts > 1e-6f) || !std::isfinite(ts)) return;
    float u[3] = {t[0] / ts, t[1] / ts, t[2] / ts};
    float b[3] = {n[1] * u[2] - n[2] * u[1], n[2] * u[0] - n[0] * u[2], n[0] * u[1] - n[1] * u[0]};
    for (int k = 0; k < 3; k++) {
        d[0][k] = (n[k] + b[k]) * 0.70710678f * ts;
        d[1][k] = (n[k] - b[k]) * 0.70710678f * ts;
    }
}

// The five numbers go to physics_mass_wheel in the order given, so the array must follow its
// parameters.
void body_set_mass_from_parts(dBodyID body, const float d[5]) {
    dMass mass;
    physics_mass_wheel(&mass, d[0], d[1], d[2], d[3], d[4]);
    physics_body_set_mass(body, &mass);
}
