/*
 * Poses the rider over the simulated bike and draws both with OpenGL. Physics bodies are copied
 * into float frames, the torso is adjusted for display, and a two-bone solver places elbows and
 * knees between the torso and the grips, pegs or ground. The resulting bone positions and axes
 * feed the skinned meshes, while rigid parts are drawn at their own body's transform. Drawing
 * makes a lit colour pass and then an additive chrome pass, which reuses the same torso and pose
 * so that the two line up. Texture units 1 and 2 are tracked in a shared cache that is reset at
 * the start of a rider's draw.
 */
#include "sim/rider_draw.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <cmath>
#include <cstring>

#include "engine/gl_caps.h"
#include "engine/model.h"
#include "engine/shared_state.h"
#include "sim/sim_math.h"
#include "world/lighting.h"
#include "world/terrain.h"
#include "world/view.h"

// Bit masks of what the last rider_draw call drew, this one for the colour pass and the next for
// chrome. Both restart from 0 on each call.
int rider_draw_parts = 0;
int rider_draw_chrome_parts = 0;

namespace {

// The posing code reaches y and z by indexing from the address of x, so the three floats must stay
// in this order with nothing between them.
struct V3 {
    float x, y, z;
};
V3 v3(const float *p) { return {p[0], p[1], p[2]}; }
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float length(V3 a) { return std::sqrt(dot(a, a)); }
// A zero vector stays zero instead of turning into NaNs.
V3 normalize(V3 a) {
    float l = length(a);
    return l > 0 ? a * (1 / l) : a;
}
void put(V3 a, float *out) { out[0] = a.x, out[1] = a.y, out[2] = a.z; }

// Columns of a row-major 3 x 3 rotation: the body's axes in the world.
V3 column(const float *r, int c) { return {r[c], r[3 + c], r[6 + c]}; }
// Takes a point in the body's own coordinates: rotated first, then moved by the position.
// Directions go through dir_to_world instead, which leaves the position out.
V3 to_world(const TorsoFrame &f, const float *p) {
    const float *r = f.rotation;
    return {f.position[0] + r[0] * p[0] + r[1] * p[1] + r[2] * p[2],
            f.position[1] + r[3] * p[0] + r[4] * p[1] + r[5] * p[2],
            f.position[2] + r[6] * p[0] + r[7] * p[1] + r[8] * p[2]};
}
V3 to_world(const TorsoFrame &f, V3 p) {
    const float q[3] = {p.x, p.y, p.z};
    return to_world(f, q);
}
V3 dir_to_world(const TorsoFrame &f, V3 d) {
    const float *r = f.rotation;
    return {r[0] * d.x + r[1] * d.y + r[2] * d.z, r[3] * d.x + r[4] * d.y + r[5] * d.z,
            r[6] * d.x + r[7] * d.y + r[8] * d.z};
}

// The physics library stores a rotation as three rows of four values, hence the stride of 4; the
// padding value is dropped. The result is a copy and does not follow the body's later movement.
TorsoFrame body_frame(dBodyID body) {
    TorsoFrame f;
    const dReal *p = dBodyGetPosition(body);
    const dReal *r = dBodyGetRotation(body);
    for (int i = 0; i < 3; i++) f.position[i] = float(p[i]);
    for (int row = 0; row < 3; row++)
        for (int c = 0; c < 3; c++) f.rotation[row * 3 + c] = float(r[row * 4 + c]);
    return f;
}

// Writes the three axes one after another, as bone rotations expect. TorsoFrame holds its axes in
// columns instead, so the two layouts are transposes and must not be mixed.
void put_rotation(V3 a, V3 b, V3 c, float *out) {
    put(a, out);
    put(b, out + 3);
    put(c, out + 6);
}

}  // namespace

// Finds the middle joint of a limb from its root p, its target t and the bone lengths a and b,
// bending toward the pole q. With both lengths 1 and the target 1 away, the joint lies 0.5 along
// the line and 0.866 off it.
void ik_two_bone_solve(const float p[3], float a, const float t[3], float b, const float q[3], float out[3]) {
    V3 P = v3(p), T = v3(t), Q = v3(q);
    V3 D = T - P;
    float f = length(D);
    // With root and target at the same point there is no direction; the joint then goes a full
    // length a from the root toward the pole.
    V3 u = f > 0 ? D * (1 / f) : V3{0, 0, 0};
    // The distance is capped at 95% of full length so the limb keeps a bend. For lengths 1 and 1
    // and a target 3 away, 1.9 is used and the joint sits about 0.31 off the line.
    float reach = 0.95f * (a + b);
    if (f > reach) f = reach;
    // Law of cosines: the joint's distance from the root along the line to the target. It is
    // negative when the second bone is long enough that the joint lies behind the root.
    float g = f > 0 ? (a * a + f * f - b * b) / (2 * f) : 0;
    V3 w = Q - P;
    // Removes the pole's part along the limb and leaves the sideways direction of the bend. A pole
    // exactly on the line gives zero, and the joint then stays on the line.
    w = normalize(w - u * dot(w, u));
    // Negative when the target is too near for the two lengths to meet, such as lengths 1 and 2 at
    // distance 0.5. The joint is then put on the line instead of taking the root of a negative
    // number.
    float h2 = a * a - g * g;
    float h = h2 > 0 ? std::sqrt(h2) : 0;
    put(P + u * g + w * h, out);
}

TorsoFrame rider_body_torso(const Rider *r) { return body_frame(r->torso_body); }

// Returns a torso frame for display, tilted when the shoulders come close to the grips. The
// physics body itself is not changed.
TorsoFrame rider_draw_torso(const Rider *r) {
    const BikeModel &m = r->model;
    TorsoFrame torso = body_frame(r->torso_body);
    TorsoFrame fork = body_frame(r->fork_upper_body);
    const float s[3] = {0, m.shoulder_left[1], m.shoulder_left[2]};
    const float g[3] = {0, m.grip_left[1], m.grip_left[2]};
    float d = length(to_world(torso, s) - to_world(fork, g));
    // No tilt from a distance of 1.25 upward, full tilt at 0.25 or less, and half of it at 0.75.
    float w = sim_clamp(1.25f - d, 0, 1);
    if (!(w > 0)) return torso;
    V3 hip = to_world(torso, m.hip_left);
    V3 x = column(torso.rotation, 0), y = column(torso.rotation, 1), z = column(torso.rotation, 2);
    // Tips the up axis toward z while x stays fixed; at full weight the angle is about 20.6
    // degrees. The two cross products rebuild z and y so the frame stays a pure rotation.
    y = normalize(y + z * (0.375f * w));
    z = cross(x, y);
    y = cross(z, x);
    for (int row = 0; row < 3; row++) {
        torso.rotation[row * 3 + 0] = (&x.x)[row];
        torso.rotation[row * 3 + 1] = (&y.x)[row];
        torso.rotation[row * 3 + 2] = (&z.x)[row];
    }
    // The hip stays where it was.
    V3 moved = to_world(torso, m.hip_left);
    // The new rotation turns about the body's origin and would carry the hip along, so the shift
    // it causes is taken back out of the position.
    put(v3(torso.position) + (hip - moved), torso.position);
    return torso;
}

// Shoulders come from the given torso and grips from the upper fork, so the arms follow the
// steering. A bone's position is its upper joint: the shoulder for an upper arm and the elbow for
// a forearm.
void rider_pose_arms(const Rider *r, const TorsoFrame &torso, RiderPose *pose) {
    const BikeModel &m = r->model;
    TorsoFrame fork = body_frame(r->fork_upper_body);
    V3 SL = to_world(torso, m.shoulder_left), SR = to_world(torso, m.shoulder_right);
    V3 GL = to_world(fork, m.grip_left), GR = to_world(fork, m.grip_right);
    // Height of the right shoulder over the left. The arm on the lower side has its pole dropped
    // by 1.5 times the difference: at 0.4 the left pole goes 1.6 below its shoulder instead of 1.
    float mm = SR.y - SL.y;
    V3 B = GR - GL;
    const float *sl = m.shoulder_left, *sr = m.shoulder_right;
    // Subtracting the left-to-right grip vector moves the left pole outward along the bar, and
    // adding it does the same on the right. The elbows therefore spread to the sides and turn with
    // the bar. The right pole also drops slightly as the throttle opens.
    V3 pole_l = to_world(torso, V3{sl[0] - 0.5f, sl[1] - (1.5f * std::fmax(0.0f, mm) + 1), sl[2] + 2}) - B;
    V3 pole_r =
        to_world(torso, V3{sr[0] + 0.5f, sr[1] - (1.5f * std::fmax(0.0f, -mm) + 0.125f * r->throttle + 0.9f), sr[2] + 2}) +
        B;
    float sl_a[3], gl_a[3], pl_a[3], sr_a[3], gr_a[3], pr_a[3], el[3], er[3];
    put(SL, sl_a), put(GL, gl_a), put(pole_l, pl_a), put(SR, sr_a), put(GR, gr_a), put(pole_r, pr_a);
    ik_two_bone_solve(sl_a, m.upper_arm_length, gl_a, m.forearm_length, pl_a, el);
    ik_two_bone_solve(sr_a, m.upper_arm_length, gr_a, m.forearm_length, pr_a, er);
    V3 EL = v3(el), ER = v3(er);
    put(EL, pose->positions[bone_forearm_left]);
    put(ER, pose->positions[bone_forearm_right]);
    put(SL, pose->positions[bone_upper_arm_left]);
    put(SR, pose->positions[bone_upper_arm_right]);
    // Hip-to-shoulder direction in the world, used as the reference that fixes how the upper arms
    // roll about their length.
    V3 p = dir_to_world(torso, V3{0, m.shoulder_left[1] - m.hip_left[1], m.shoulder_left[2] - m.hip_left[2]});
    {
        // The first axis runs from elbow to shoulder on the left but from shoulder to elbow on the
        // right, so it points across the body the same way on both arms. The forearms below follow
        // the same rule.
        V3 a = normalize(SL - EL), c = normalize(cross(a, p)), b = cross(c, a);
        put_rotation(a, b, c, pose->rotations[bone_upper_arm_left]);
        a = normalize(ER - SR), c = normalize(cross(a, p)), b = cross(c, a);
        put_rotation(a, b, c, pose->rotations[bone_upper_arm_right]);
    }
    {
        // The forearm's roll comes from the handlebar line, not the torso, so the wrists stay
        // lined up with the grips while steering.
        V3 a = normalize(EL - GL), b = normalize(cross(GL - GR, a)), c = cross(a, b);
        put_rotation(a, b, c, pose->rotations[bone_forearm_left]);
        a = normalize(GR - ER), b = normalize(cross(B, a)), c = cross(a, b);
        put_rotation(a, b, c, pose->rotations[bone_forearm_right]);
    }
}

// Feet start on the pegs, may be moved toward the ground for a dab, and are moved again by a
// crash. The weights tell rider_pose_body how far each shin's roll follows the bend of the knee.
// Null outputs are skipped.
void rider_pose_legs_from(const Rider *r, const TorsoFrame &torso, float left[3], float *left_weight, float right[3],
                          float *right_weight) {
    const BikeModel &m = r->model;
    TorsoFrame frame = body_frame(r->frame_body);
    float peg[2][3];
    // Local copies, because the crash offsets below must not alter the model's pegs.
    memcpy(peg[0], m.peg_left, sizeof peg[0]);
    memcpy(peg[1], m.peg_right, sizeof peg[1]);
    if (r->crash_timer > 0) {
        // Runs from 1/128 to 1 over timer values 1 to 128. At 64 it is 0.5: the pegs are raised by
        // the full 1.75, moved 0.67 along z and not yet spread sideways.
        float c = sim_clamp(float(r->crash_timer), 1, 128) / 128;
        float out = sim_clamp((c - 0.5f) * 2, 0, 1) * 0.5f;
        peg[0][0] -= out;
        peg[1][0] += out;
        for (auto &pg : peg) {
            pg[1] += sim_clamp(2 * c, 0, 1) * 1.75f;
            pg[2] += sim_clamp(c * 4 / 3, 0, 1);
        }
    }
    V3 foot[2] = {to_world(frame, peg[0]), to_world(frame, peg[1])};
    float weight[2] = {0, 0};
    if (r->dab_blend != 0 && r->crash_timer < 128 && track_terrain && track_terrain->heights) {
        const dReal *lv = dBodyGetLinearVel(r->frame_body);
        V3 v = {float(lv[0]), float(lv[1]), float(lv[2])};
        V3 forward = column(frame.rotation, 2) * -1;
        // Forward speed as a fraction of 15 ft/s. Rolling backward counts as standing still.
        float s = sim_clamp(dot(v, forward) / 15, 0, 1);
        float roll = body_roll_angle(r->frame_body);
        // Lean as a fraction of 45 degrees, the same for both sides.
        float e = sim_clamp(std::fabs(roll) * 4 / float(M_PI), 0, 1);
        // How far ahead of the hip the foot lands. At full lean it is 0.625 behind when standing,
        // level at 3 ft/s and 2.5 ahead from 15 ft/s; upright it is 0 at all speeds.
        float L = (1.25f * s - 0.25f) * e * 2.5f;
        V3 hl = to_world(torso, m.hip_left), hr = to_world(torso, m.hip_right);
        // Horizontal vector from the right hip to the left. Upright, a foot lands half of it
        // outside its hip; at full lean that offset is gone.
        V3 spacing = {hl.x - hr.x, 0, hl.z - hr.z};
        V3 fwd = {forward.x * L, 0, forward.z * L};
        for (int side = 0; side < 2; side++) {
            // The ranges overlap between -0.1 and 0.1 radians, so a nearly upright bike has both
            // feet down. Outside that band one foot stays on its peg.
            bool down = side == 0 ? roll > -0.1f : roll < 0.1f;
            if (!down) continue;
            V3 hip = side == 0 ? hl : hr;
            V3 out = side == 0 ? spacing : spacing * -1;
            V3 target = V3{hip.x, 0, hip.z} + out * ((1 - e) / 2) + fwd;
            target.y = rider_terrain_height_at(track_terrain, target.x, target.z) + 0.125f;
            float lift = side == 0 ? sim_clamp((roll + 0.5f) * 2.5f, 0, 1) : sim_clamp((roll - 0.5f) * -2.5f, 0, 1);
            // At a lift of 1 the weight equals dab_blend, so a blend of 0.25 moves the foot a
            // quarter of the way from peg to ground.
            weight[side] = 1 - lift * (1 - r->dab_blend);
            foot[side] = foot[side] + (target - foot[side]) * weight[side];
        }
    }
    if (r->crash_timer > 0) {
        // Pull toward the simulated limb positions: barely present up to a timer of 64, half at 96
        // and complete at 128. It comes after the dab so that the crash has the last word on the
        // feet.
        float k = sim_clamp(float(2 * r->crash_timer - 128), 1, 128) / 128;
        foot[0] = foot[0] + (v3(r->limb_a_pos) - foot[0]) * k;
        foot[1] = foot[1] + (v3(r->limb_b_pos) - foot[1]) * k;
        weight[0] = weight[1] = 1;
    }
    if (left) put(foot[0], left);
    if (right) put(foot[1], right);
    if (left_weight) *left_weight = weight[0];
    if (right_weight) *right_weight = weight[1];
}

// Uses the torso straight from physics, without the display tilt of rider_draw_torso.
void rider_pose_legs(const Rider *r, float left[3], float *left_weight, float right[3], float *right_weight) {
    rider_pose_legs_from(r, rider_body_torso(r), left, left_weight, right, right_weight);
}

// Solves both knees and fills the thigh and shin bones. The torso passed in also sets the hips
// used for a dab, so legs and upper body agree when all get the same frame.
void rider_pose_body(const Rider *r, const TorsoFrame &torso, RiderPose *pose) {
    const BikeModel &m = r->model;
    V3 H[2] = {to_world(torso, m.hip_left), to_world(torso, m.hip_right)};
    const float *hl = m.hip_left, *hr = m.hip_right;
    // The knee poles lie toward negative z, the side taken as forward for the frame, and half a
    // unit outward, so knees bend forward and slightly apart.
    V3 pole[2] = {to_world(torso, V3{hl[0] - 0.5f, hl[1], hl[2] - 2}), to_world(torso, V3{hr[0] + 0.5f, hr[1], hr[2] - 2})};
    float feet[2][3], weight[2];
    rider_pose_legs_from(r, torso, feet[0], &weight[0], feet[1], &weight[1]);
    V3 h = H[1] - H[0];
    for (int side = 0; side < 2; side++) {
        float hip[3], q[3], knee[3];
        put(H[side], hip);
        put(pole[side], q);
        ik_two_bone_solve(hip, m.thigh_length, feet[side], m.shin_length, q, knee);
        V3 K = v3(knee), F = v3(feet[side]);
        // Adding side to the left bone's index requires the right thigh and right shin to directly
        // follow their left counterparts in the bone list.
        put(H[side], pose->positions[bone_thigh_left + side]);
        put(K, pose->positions[bone_shin_left + side]);
        V3 b = normalize(H[side] - K), c = normalize(cross(h, b)), a = cross(b, c);
        put_rotation(a, b, c, pose->rotations[bone_thigh_left + side]);
        b = normalize(K - F);
        // Normal of the plane through hip, knee and foot. A nearly straight leg has almost none,
        // so the hip line is used below a squared length of 0.001. Otherwise weight 0 keeps the
        // hip line and weight 1 takes the knee's plane.
        V3 N = cross(H[side] - K, F - K);
        V3 ref = dot(N, N) >= 0.001f ? h + (N - h) * weight[side] : h;
        c = normalize(cross(ref, b));
        a = cross(b, c);
        put_rotation(a, b, c, pose->rotations[bone_shin_left + side]);
    }
}

static void pose_pelvis(const Rider *r, const TorsoFrame &torso, RiderPose *pose) {
    const BikeModel &m = r->model;
    // With x at 0 this is the point between the hips; the second axis runs from there toward the
    // shoulders.
    V3 P = to_world(torso, V3{0, m.hip_left[1], m.hip_left[2]});
    V3 Q = to_world(torso, V3{0, m.shoulder_left[1], m.shoulder_left[2]});
    V3 a = column(torso.rotation, 0), b = normalize(Q - P), c = cross(a, b);
    put(P, pose->positions[bone_pelvis]);
    put_rotation(a, b, c, pose->rotations[bone_pelvis]);
}

// The three steps write different bones, so their order does not matter, but they must share one
// torso frame or the limbs would come apart from the pelvis.
void rider_pose(const Rider *r, const TorsoFrame &torso, RiderPose *pose) {
    rider_pose_arms(r, torso, pose);
    rider_pose_body(r, torso, pose);
    pose_pelvis(r, torso, pose);
}

// Turns the head toward the direction of travel, within limits set by the torso. The rotation
// comes out with its axes in columns, as gl_multiply_rotation expects.
void rider_pose_head(const Rider *r, const TorsoFrame &torso, float position[3], float rotation[9]) {
    put(to_world(torso, r->model.head_point), position);
    V3 xt = column(torso.rotation, 0), yt = column(torso.rotation, 1), zt = column(torso.rotation, 2);
    (void)xt;
    const dReal *lv = dBodyGetLinearVel(r->torso_body);
    V3 v = {float(lv[0]), float(lv[1]), float(lv[2])};
    // Riding backwards: the head looks along the bike, not behind it.
    if (dot(v, zt) >= 0) v = v - zt * dot(v, zt);
    // The head's z axis points away from where it looks, so the velocity is subtracted from the
    // torso's z axis.
    V3 w = zt - v;
    float wl = length(w);
    // At low speed the velocity's share shrinks, so the head settles on the torso's direction
    // instead of swinging with small movements. At a length of 16 half the velocity is used.
    if (wl < 32) w = zt - v * (wl / 32);
    float s = std::sqrt(w.x * w.x + w.z * w.z);
    // Pitch as a function of horizontal length. At 30 the two terms give 5.25 + 7.5 = 12.75 of
    // height; past 60 the first is cut to 0 and the slope stays at a quarter.
    V3 L = normalize(V3{w.x, std::fmax(0.0f, s * (60 - s) * 0.005833333f) + s / 4, w.z});
    // One over the square root of 1.5 squared plus 1, which makes both reference vectors below
    // unit length.
    const float k = 0.5547002f;
    V3 U0 = (yt * 1.5f - zt) * k, F0 = (yt * 1.5f + zt) * k;
    V3 up = {0, 1, 0};
    V3 toward = up - U0;
    float tl = length(toward);
    // The head seeks the world's up but may end no more than 0.5 from the torso's reference, so it
    // stays level only within what the neck allows.
    V3 U = tl <= 0.5f ? up : U0 + toward * (0.5f / tl);
    // Triples the part along the reference up before the limit of 0.75 is applied, and L3 below
    // divides it by three again. A part of 0.2 is tested as 0.6 and returns to 0.2, so the limit
    // is tighter vertically than sideways.
    V3 L2 = L + U0 * (2 * dot(L, U0));
    V3 off = L2 - F0;
    float ol = length(off);
    if (ol > 0.75f) L2 = F0 + off * (0.75f / ol);
    V3 L3 = L2 - U0 * ((2.0f / 3) * dot(L2, U0));
    // Rebuilds perpendicular axes from the limited up and look directions, with the look direction
    // kept exact. Lengths are corrected on the next line.
    V3 X = cross(U, L3), Y = cross(L3, X);
    X = normalize(X), Y = normalize(Y), L3 = normalize(L3);
    for (int row = 0; row < 3; row++) {
        rotation[row * 3 + 0] = (&X.x)[row];
        rotation[row * 3 + 1] = (&Y.x)[row];
        rotation[row * 3 + 2] = (&L3.x)[row];
    }
}

// ---------------------------------------------------------------------------
// Drawing
// ---------------------------------------------------------------------------

static void gl_multiply_rotation(const float position[3], const float rotation[9]) {
    const float *r = rotation;
    // OpenGL reads matrices column by column, so the row-major rotation is written transposed and
    // the position goes last.
    const GLfloat m[16] = {r[0], r[3], r[6], 0, r[1], r[4], r[7], 0, r[2], r[5], r[8], 0,
                           position[0], position[1], position[2], 1};
    glMultMatrixf(m);
}

// Leaves a matrix on the stack for the caller to pop, and hands back the same position and
// rotation for the mesh's own use.
void gl_push_body_transform(dBodyID body, float position[3], float rotation[9]) {
    TorsoFrame f = body_frame(body);
    memcpy(position, f.position, sizeof f.position);
    memcpy(rotation, f.rotation, sizeof f.rotation);
    glPushMatrix();
    gl_multiply_rotation(position, rotation);
}

// What units 1 and 2 hold during one rider's draw (~0u: not known yet), so
// that five skins in a row without maps do not switch the units off five times.
static unsigned unit_held[3] = {~0u, ~0u, ~0u};

// Skips the GL calls when the unit already holds this texture; 0 turns the unit off. Changing unit
// 1 or 2 elsewhere during a rider's draw would make the cache wrong.
static void unit_texture(int unit, unsigned texture) {
    if (unit_held[unit] == texture) return;
    unit_held[unit] = texture;
    glActiveTexture(GL_TEXTURE0 + unit);
    if (texture) {
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, texture);
    } else {
        glDisable(GL_TEXTURE_2D);
    }
    // Later skin and environment map binds name no unit, so unit 0 has to be active again on
    // return.
    glActiveTexture(GL_TEXTURE0);
}

void gl_bind_skin(unsigned skin, unsigned normal_map, unsigned specular_map) {
    if (gl_shaders_enabled) {
        // Specular needs a normal map and a third unit. With two units a skin with both maps gets
        // the normal-mapped shader, and a specular map alone is ignored.
        bool both = normal_map && specular_map;
        if (gl_texture_unit_count >= 3) unit_texture(2, both ? specular_map : 0);
        if (gl_texture_unit_count >= 2) unit_texture(1, normal_map);
        bool have_normal = normal_map && gl_texture_unit_count >= 2;
        gl_shader_use(both && gl_texture_unit_count >= 3 ? shader_norm_spec_lit : have_normal ? shader_norm_lit : shader_lit);
    }
    glBindTexture(GL_TEXTURE_2D, skin);
}

// The environment map itself is bound to unit 0 by rider_draw before this is called; here the
// normal map and the shader are chosen. Without shaders the chrome pass uses fixed-function state.
void gl_bind_chrome(unsigned normal_map) {
    if (!gl_shaders_enabled) return;
    if (gl_texture_unit_count >= 2) unit_texture(1, normal_map);
    gl_shader_use(normal_map && gl_texture_unit_count >= 2 ? shader_norm_env : shader_env);
}

namespace {

// One draw's state: the eye, the pose and which groups have bound chrome.
struct DrawJob {
    Rider *rider;
    const float *eye;
    bool first_person;
    int mode;
    TorsoFrame torso;
    RiderPose pose;
    // True once the pose has been filled. Skinned meshes are drawn only then.
    bool posed;
    float origins[rider_bone_count * 3];
};

void draw_at_body(Model *mesh, dBodyID body, const float *eye, bool chrome) {
    float p[3], r[9];
    gl_push_body_transform(body, p, r);
    if (chrome)
        model_draw_chrome_plain(mesh, eye, p, r);
    else
        model_draw_plain(mesh, eye, p, r);
    glPopMatrix();
}

// Pushes no matrix, since the bone positions are already in world space.
void draw_skinned(DrawJob &job, Model *mesh, bool chrome) {
    const float *bp = &job.pose.positions[0][0], *br = &job.pose.rotations[0][0];
    if (chrome)
        model_draw_chrome(mesh, job.eye, job.torso.position, job.torso.rotation, job.origins, bp, br, rider_bone_count);
    else
        model_draw(mesh, job.eye, job.torso.position, job.torso.rotation, job.origins, bp, br, rider_bone_count);
}

// The head is posed anew in each pass from the same body state, so the chrome lands exactly on the
// colour pass.
void draw_head(DrawJob &job, Model *mesh, bool chrome) {
    float p[3], r[9];
    rider_pose_head(job.rider, job.torso, p, r);
    glPushMatrix();
    gl_multiply_rotation(p, r);
    if (chrome)
        model_draw_chrome_plain(mesh, job.eye, p, r);
    else
        model_draw_plain(mesh, job.eye, p, r);
    glPopMatrix();
}

void draw_route(const Rider *r) {
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
    glBegin(GL_QUADS);
    for (size_t i = 0; i < r->robot_route.count; i++) {
        const LineSample *s = grow_array_at<LineSample>(&r->robot_route, i);
        bool current = int(i) == r->robot_route_pos;
        // The sign of the speed doubles as a flag for samples in the air. signbit also catches
        // negative zero, which a comparison with 0 would miss.
        bool airborne = std::signbit(s->speed);
        glColor3f(0, 0, 0);
        glVertex3f(s->x - 1.5f, s->y, s->z - 1.5f);
        glVertex3f(s->x + 1.5f, s->y, s->z - 1.5f);
        glVertex3f(s->x + 1.5f, s->y, s->z + 1.5f);
        glVertex3f(s->x - 1.5f, s->y, s->z + 1.5f);
        float e = current ? 0.25f : 0.125f;
        if (current)
            glColor3f(1, 1, 1);
        else if (airborne)
            glColor3f(0.5f, 0.5f, 1);
        else
            glColor3f(0.5f, 0.5f, 0.5f);
        // A smaller square just above and just below the black one, so the marker has a dark
        // border from either side. The current sample uses twice the offset.
        for (float y : {s->y + e, s->y - e}) {
            glVertex3f(s->x - 1, y, s->z - 1);
            glVertex3f(s->x + 1, y, s->z - 1);
            glVertex3f(s->x + 1, y, s->z + 1);
            glVertex3f(s->x - 1, y, s->z + 1);
        }
    }
    glEnd();
    glColor3f(1, 1, 1);
}

}  // namespace

// Mode 0 draws the whole rider, mode 1 leaves the body out, and mode 2 prefers the first-person
// body mesh. Head and back plate appear in mode 0 only.
void rider_draw(Rider *r, int mode, const float eye[3]) {
    DrawJob job{};
    // Other drawing may have changed the units since the last rider, so nothing is assumed about
    // them.
    for (unsigned &u : unit_held) u = ~0u;
    job.rider = r;
    job.eye = eye;
    job.mode = mode;
    // A crash brings back the bike parts hidden in first person, but the rider's meshes still
    // follow the mode.
    job.first_person = mode != 0 && r->crash_timer == 0;
    job.torso = rider_draw_torso(r);
    if (r->model.skeleton_points)
        for (int i = 0; i < rider_bone_count; i++)
            for (int k = 0; k < 3; k++) job.origins[i * 3 + k] = r->model.skeleton_points[i][k];
    rider_draw_parts = rider_draw_chrome_parts = 0;
    const bool fp = job.first_person;
    const bool shaders = gl_shaders_enabled != 0;

    glEnable(GL_LIGHTING);
    const float material[4] = {1, 1, 1, rider_draw_alpha};
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, material);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);

    struct BodyPart {
        Model *mesh;
        dBodyID body;
        int bit;
        bool first_pass;  // drawn in the colour pass
        bool chrome;      // drawn in the chrome pass
    };
    const BodyPart bike[] = {
        {r->frame_mesh, r->frame_body, drew_frame, true, true},
        {r->fork_upper_mesh, r->fork_upper_body, drew_fork_upper, true, true},
        {r->fork_lower_mesh, r->fork_lower_body, drew_fork_lower, true, !fp},
        {r->swingarm_mesh, r->swingarm_body, drew_swingarm, !fp, !fp},
    };
    const BodyPart wheels[] = {
        {r->front_wheel_mesh, r->front_wheel_body, drew_front_wheel, true, !fp},
        {r->rear_wheel_mesh, r->rear_wheel_body, drew_rear_wheel, !fp, !fp},
    };
    gl_bind_skin(r->bike_skin, r->bike_normal_map, r->bike_spec_map);
    for (const BodyPart &p : bike)
        if (p.mesh && p.first_pass) draw_at_body(p.mesh, p.body, eye, false), rider_draw_parts |= p.bit;
    gl_bind_skin(r->wheel_skin, r->wheel_normal_map, r->wheel_spec_map);
    for (const BodyPart &p : wheels)
        if (p.mesh && p.first_pass) draw_at_body(p.mesh, p.body, eye, false), rider_draw_parts |= p.bit;

    Model *body = nullptr;
    int body_bit = 0;
    if (mode != 1 && r->body_mesh) {
        body = r->body_mesh, body_bit = drew_body;
        if (mode == 2 && r->body_fp_mesh) body = r->body_fp_mesh, body_bit = drew_body_fp;
    }
    // Posing is done only if a skinned mesh will use it, and needs the model's skeleton for the
    // bone origins.
    bool need_pose = (body || (mode == 0 && r->back_plate_mesh)) && r->model.skeleton_points;
    if (need_pose) {
        rider_pose(r, job.torso, &job.pose);
        job.posed = true;
    }
    if (body && job.posed) {
        gl_bind_skin(r->gear_skin, r->gear_normal_map, r->gear_spec_map);
        draw_skinned(job, body, false);
        rider_draw_parts |= body_bit;
    }
    bool head = mode == 0 && r->head_mesh;
    if (head) {
        gl_bind_skin(r->helmet_skin, r->helmet_normal_map, r->helmet_spec_map);
        draw_head(job, r->head_mesh, false);
        rider_draw_parts |= drew_head;
    }
    gl_bind_skin(r->number_plate_texture, 0, 0);
    if (r->front_plate_mesh) draw_at_body(r->front_plate_mesh, r->fork_upper_body, eye, false), rider_draw_parts |= drew_front_plate;
    if (r->side_plates_mesh) draw_at_body(r->side_plates_mesh, r->frame_body, eye, false), rider_draw_parts |= drew_side_plates;
    bool back_plate = mode == 0 && r->back_plate_mesh && job.posed;
    if (back_plate) draw_skinned(job, r->back_plate_mesh, false), rider_draw_parts |= drew_back_plate;

    // Chrome: the sky's environment map added over the colour pass.
    glDisable(GL_LIGHTING);
    // Adds to the colours already there, which is why all colour drawing comes first.
    glBlendFunc(GL_ONE, GL_ONE);
    if (shaders && gl_texture_unit_count >= 3) unit_texture(2, 0);
    glBindTexture(GL_TEXTURE_2D, sky_env_texture);
    // The chrome shader is set at the first part in a group that has chrome. A group shares one
    // normal map, so once is enough, and the flag is reset between groups.
    bool bound = false;
    for (const BodyPart &p : bike) {
        if (!p.mesh || !p.chrome || !model_has_chrome(p.mesh)) continue;
        if (!bound) gl_bind_chrome(r->bike_normal_map), bound = true;
        draw_at_body(p.mesh, p.body, eye, true);
        rider_draw_chrome_parts |= p.bit;
    }
    bound = false;
    for (const BodyPart &p : wheels) {
        if (!p.mesh || !p.chrome || !model_has_chrome(p.mesh)) continue;
        if (!bound) gl_bind_chrome(r->wheel_normal_map), bound = true;
        draw_at_body(p.mesh, p.body, eye, true);
        rider_draw_chrome_parts |= p.bit;
    }
    if (body && job.posed && model_has_chrome(body)) {
        gl_bind_chrome(r->gear_normal_map);
        draw_skinned(job, body, true);
        rider_draw_chrome_parts |= body_bit;
    }
    if (head && model_has_chrome(r->head_mesh)) {
        gl_bind_chrome(r->helmet_normal_map);
        draw_head(job, r->head_mesh, true);
        rider_draw_chrome_parts |= drew_head;
    }
    bound = false;
    const BodyPart plates[] = {
        {r->front_plate_mesh, r->fork_upper_body, drew_front_plate, true, true},
        {r->side_plates_mesh, r->frame_body, drew_side_plates, true, true},
    };
    for (const BodyPart &p : plates) {
        if (!p.mesh || !model_has_chrome(p.mesh)) continue;
        if (!bound) gl_bind_chrome(0), bound = true;
        draw_at_body(p.mesh, p.body, eye, true);
        rider_draw_chrome_parts |= p.bit;
    }
    if (back_plate && model_has_chrome(r->back_plate_mesh)) {
        // Still uses the plates' flag: the back plate has no normal map either, so the state they
        // bound can be kept.
        if (!bound) gl_bind_chrome(0);
        draw_skinned(job, r->back_plate_mesh, true);
        rider_draw_chrome_parts |= drew_back_plate;
    }
    // Switches unit 1 off and returns to the fixed pipeline, so later drawing does not inherit the
    // chrome state. Unit 2 was already turned off before the chrome pass.
    if (shaders) {
        if (gl_texture_unit_count >= 2) unit_texture(1, 0);
        glActiveTexture(GL_TEXTURE0);
        gl_shader_use(shader_fixed);
    }
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    if (verbosity >= 2 && r->robot_route.count) draw_route(r);
}
