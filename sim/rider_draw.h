// Drawing one bike and its rider: the part meshes at their bodies with the
// bike, wheel, gear and helmet skins and their maps, the chrome parts through
// the sky's environment map, the number plates, and the rider's body skinned
// on nine bones posed every frame by two-bone inverse kinematics.
#pragma once

#include "sim/rider.h"

const int rider_bone_count = 9;

// Bone order of the body mesh: left and right forearm (at the elbows), left
// and right upper arm (at the shoulders), left and right shin (at the knees),
// left and right thigh (at the hips), pelvis.
enum RiderBone {
    bone_forearm_left, bone_forearm_right, bone_upper_arm_left, bone_upper_arm_right,
    bone_shin_left, bone_shin_right, bone_thigh_left, bone_thigh_right, bone_pelvis,
};

// A pose: every bone's world position and its rotation as the three world
// directions of the bind pose's x, y and z axes (a, b, c), 9 floats a bone.
struct RiderPose {
    float positions[rider_bone_count][3];
    float rotations[rider_bone_count][9];
};

// The torso as a drawing sees it: its position and its 3 x 3 rotation
// (row-major, columns the torso's axes in the world).
struct TorsoFrame {
    float position[3];
    float rotation[9];
};

// The middle joint of a two-bone limb from root p (bone a) to target t (bone
// b), bent toward the pole q; the limb reaches at most 95 % of a + b.
void ik_two_bone_solve(const float p[3], float a, const float t[3], float b, const float q[3], float out[3]);

// The torso of the rider's body, leaned back for drawing when the shoulders
// come within 1.25 ft of the grips; the physics bodies are not touched.
TorsoFrame rider_draw_torso(const Rider *rider);
TorsoFrame rider_body_torso(const Rider *rider);

void rider_pose_arms(const Rider *rider, const TorsoFrame &torso, RiderPose *pose);
// The feet and how far each is off its peg (0 on the peg); any output may be null.
void rider_pose_legs_from(const Rider *rider, const TorsoFrame &torso, float left[3], float *left_weight,
                          float right[3], float *right_weight);
void rider_pose_legs(const Rider *rider, float left[3], float *left_weight, float right[3], float *right_weight);
void rider_pose_body(const Rider *rider, const TorsoFrame &torso, RiderPose *pose);
// Where the head is and where it looks: rotation columns are its x, y, z axes.
void rider_pose_head(const Rider *rider, const TorsoFrame &torso, float position[3], float rotation[9]);
// The whole pose for a draw: arms, legs and pelvis.
void rider_pose(const Rider *rider, const TorsoFrame &torso, RiderPose *pose);

// Draw modes: 0 an ordinary view, 1 the followed rider from its own head
// without its body, 2 the followed rider from its own head with its body.
void rider_draw(Rider *rider, int mode, const float eye[3]);

// Pushes the GL matrix and applies the body's transform; gives the position
// and the row-major rotation as floats. The caller pops.
void gl_push_body_transform(dBodyID body, float position[3], float rotation[9]);
void gl_bind_skin(unsigned skin, unsigned normal_map, unsigned specular_map);
void gl_bind_chrome(unsigned normal_map);

// What the last rider_draw drew, for the tests: bit per part.
enum RiderDrawPart {
    drew_frame = 1, drew_fork_upper = 2, drew_fork_lower = 4, drew_swingarm = 8, drew_front_wheel = 16,
    drew_rear_wheel = 32, drew_body = 64, drew_body_fp = 128, drew_head = 256, drew_front_plate = 512,
    drew_side_plates = 1024, drew_back_plate = 2048,
};
extern int rider_draw_parts;         // first pass
extern int rider_draw_chrome_parts;  // chrome pass
