// One bike with its rider in one rider slot: seven bodies joined by six
// joints, a copy of its bike model, its controls, setup and aids, its meshes,
// skins and shapes, its timing, its crash state and a robot's working state.
//
// Bike axes: all seven bodies are built with the frame's orientation; in a
// bike's own frame x points to the rider's right (the axles), y up and z to
// the rear, so the bike faces -z.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core.h"
#include "sim/bike_model.h"
#include "sim/physics.h"

struct Model;
struct CollisionShape;
struct Terrain;

const int rider_body_count = 7;
const int rider_joint_count = 6;
const int rider_number_chars = 7;
const int rider_crash_ticks = 512;  // crash_timer at a throw-off

// Indices into Rider::bodies.
enum RiderBodyIndex {
    rider_frame = 0,
    rider_front_wheel = 1,
    rider_rear_wheel = 2,
    rider_fork_upper = 3,
    rider_fork_lower = 4,
    rider_swingarm = 5,
    rider_torso = 6,
};

// The two bodies of each of Rider::joints, in the library's order (its body
// 0 and body 1), by RiderBodyIndex.
const int rider_joint_bodies[rider_joint_count][2] = {
    {rider_fork_lower, rider_front_wheel},  // front axle
    {rider_swingarm, rider_rear_wheel},     // rear axle
    {rider_fork_upper, rider_frame},        // steering
    {rider_fork_upper, rider_fork_lower},   // fork
    {rider_swingarm, rider_frame},          // swingarm pivot
    {rider_torso, rider_frame},             // rider
};

// Option bits of Rider::option_bits.
const uint8_t rider_option_air_direct_steering = 0x01;
const uint8_t rider_option_stop_wheelies_engine = 0x02;
const uint8_t rider_option_stop_wheelies_brake = 0x04;  // front brake released while only the front wheel touches
const uint8_t rider_option_front_antilock = 0x08;
const uint8_t rider_option_rear_antilock = 0x10;
const uint8_t rider_option_automatic_shifting = 0x20;
const uint8_t rider_option_dab_when_stopped = 0x40;
const uint8_t rider_option_arcade_physics = 0x80;

// One sample of a recorded racing line.
struct LineSample {
    float x, y, z;  // the frame body, feet
    float speed;    // ft/s; the sign bit set when neither wheel touches
    float lean;     // radians, the frame's roll
};

// One tyre: its body and size, and the ground contact that the terrain pass
// refreshes every tick (world frame).
struct WheelState {
    dBodyID body;
    float axle[3];  // in the wheel's frame: (1, 0, 0)
    float radius;
    float tube_radius;
    float contact_point[3];
    float contact_normal[3];
    float contact_velocity[3];  // the wheel body's velocity at the contact point
    float depth;                // above 0 while the tyre touches the ground
    dJointFeedback feedback;    // filled by the world step for the tyre contact
};

struct Rider {
    BikeModel model;  // every model value is read from this copy

    // Anonymous members: loops use the arrays, everything else the names.
    union {
        dBodyID bodies[rider_body_count];
        struct {
            dBodyID frame_body;
            dBodyID front_wheel_body;
            dBodyID rear_wheel_body;
            dBodyID fork_upper_body;
            dBodyID fork_lower_body;
            dBodyID swingarm_body;
            dBodyID torso_body;
        };
    };
    union {
        dJointID joints[rider_joint_count];
        struct {
            dJointID front_axle_joint;  // hinge: lower fork - front wheel
            dJointID rear_axle_joint;   // hinge: swingarm - rear wheel
            dJointID steering_joint;    // hinge: upper fork - frame
            dJointID fork_joint;        // slider: upper fork - lower fork
            dJointID swingarm_joint;    // hinge: swingarm - frame
            dJointID rider_joint;       // hinge-2: torso - frame; detached while crashed
        };
    };
    dJointFeedback joint_feedback[rider_joint_count];
    WheelState front_wheel;
    WheelState rear_wheel;

    // Controls.
    float throttle;           // 0..1
    float clutch;             // 0..1, 1 engaged
    float front_brake_lever;  // 0..1
    float rear_brake_pedal;   // 0..1
    float steer;              // -1..1
    float sit_dab;            // 0..1
    float dab_blend;          // 0..1, how far the drawn rider has a foot down
    float back_up;            // 0..1
    float lean;               // -1 forward .. +1 backward
    int32_t gear;             // 0..5, 0 first gear, no neutral
    int32_t last_shift;       // -1, 0, +1
    float drive_angle;        // radians, engine side of the driveline
    float engine_speed;       // radians per second
    float engine_inertia;
    float final_drive;

    // Setup, in model units.
    float fork_compression, fork_rebound, fork_spring, fork_preload, fork_oil_level;
    float shock_compression, shock_rebound, shock_spring, shock_preload;
    float rider_vertical_spring, rider_vertical_damping, rider_forward_spring, rider_forward_damping;

    // Timing and robot state.
    int32_t gates_passed;
    GrowArray gate_times;               // int32_t ticks, -1 for a missed gate
    GrowArray line_record_buffers[2];   // LineSample
    int32_t line_record_abort_bits;
    GrowArray robot_route;              // LineSample
    int32_t robot_next_section;
    int32_t robot_route_pos;
    int32_t robot_last_progress_tick;
    int32_t robot_recover_count;
    int32_t robot_seek_gate;   // -1, or the gates passed when a lost robot set off for its next gate
    float robot_seek_best;     // its nearest approach to that gate so far, feet
    int32_t robot_seek_tick;   // race tick when it set off (or was last stood up)
    int32_t robot_seek_stands; // times it was set down at that gate since
    int32_t robot_driving_tick; // race tick it last drove its route (not recovering, not lost)
    int32_t personality_index;  // 0: no auto pilot
    float robot_launch_time;
    float robot_prev_throttle;
    int32_t robot_curve_limit_tick;
    int32_t recent_piece_ids[4];

    float total_mass;

    // Aids, brakes and clutch.
    float aid_roll_damping;
    float aid_leveling;
    float aid_roll_limit_factor;
    float aid_roll_limit_angle;
    float aid_steering_damping;
    float aid_steering_strength;
    float aid_max_steering_force;
    float aid_direct_steering;
    float aid_slow_damping_speed;
    float aid_slow_damping_factor;
    float aid_landing_damping_falloff;
    float aid_landing_damping_factor;
    float auto_clutch_rpm;
    float front_braking_torque;
    float rear_braking_torque;
    float max_dab_speed_fps;

    // Meshes (from the model cache), shape instances (owned) and textures
    // (texture names from the texture manager; 0 = none).
    Model *frame_mesh;
    CollisionShape *frame_shape;
    unsigned int bike_skin, bike_normal_map, bike_spec_map;
    Model *fork_upper_mesh;
    CollisionShape *fork_upper_shape;
    Model *fork_lower_mesh;
    CollisionShape *fork_lower_shape;
    Model *swingarm_mesh;
    CollisionShape *swingarm_shape;
    Model *front_wheel_mesh;
    CollisionShape *front_wheel_shape;
    Model *rear_wheel_mesh;
    CollisionShape *rear_wheel_shape;
    unsigned int wheel_skin, wheel_normal_map, wheel_spec_map;
    Model *head_mesh;
    Model *body_mesh;
    Model *body_fp_mesh;
    CollisionShape *rider_shape;
    unsigned int helmet_skin, helmet_normal_map, helmet_spec_map;
    unsigned int gear_skin, gear_normal_map, gear_spec_map;
    Model *side_plates_mesh;
    Model *front_plate_mesh;
    Model *back_plate_mesh;
    unsigned int number_plate_texture;

    char race_number[rider_number_chars + 1];
    int32_t slot;  // 0..39
    int32_t last_contact_tick;
    // 0 none; 1 stalled or the torso struck the ground; 2 already handled.
    int32_t incident_state;
    float landing_damping;
    int32_t crash_timer;  // ticks; above 0 while off the bike
    float limb_a_pos[3], limb_a_vel[3], limb_b_pos[3], limb_b_vel[3];
    float torso_velocity_history[4][3];  // index tick mod 4
    int32_t finished;
    float contact_timer;  // ticks
    float placed_positions[rider_body_count][3];
    float saved_linear_velocities[rider_body_count][3];
    float saved_angular_velocities[rider_body_count][3];
    uint8_t option_bits;

    // The motor and seat parameters the step last wrote to the bike's own
    // joints (nothing else writes them): a tick that would write a value the
    // joint already holds leaves it, the library's calls cost more than the
    // comparison. Zeroed with the rider, which means nothing written yet.
    // Kept beside option_bits, which every step reads anyway.
    uint8_t joint_params_written;  // rider_written_* bits
    int8_t fork_motor_sign, shock_motor_sign;  // the sign of the velocity last written
    float seat_damping_written;  // the fore-aft damping the seat's CFM came from
    float front_brake_written, rear_brake_written;  // the brakes' torques
};

const uint8_t rider_written_seat_erp = 0x01;
const uint8_t rider_written_seat_cfm = 0x02;
const uint8_t rider_written_fork_velocity = 0x04;
const uint8_t rider_written_shock_velocity = 0x08;
const uint8_t rider_written_front_brake = 0x10;
const uint8_t rider_written_rear_brake = 0x20;

// Builds a rider in physics_world from a bike model name (with the class
// fallback), its slot, race number and four skin names (each may be null).
// Never fails; missing files leave parts undrawn.
Rider *rider_create(const char *model_name, int slot, const char *number, const char *gear_skin,
                    const char *helmet_skin, const char *bike_skin, const char *wheel_skin);
void rider_destroy(Rider *rider);
// The part of building and freeing a rider that deals with files: skins,
// meshes, normal and specular maps, the number plate and the shape instances.
void rider_load_parts(Rider *rider, const char *gear_skin, const char *helmet_skin, const char *bike_skin,
                      const char *wheel_skin);
void rider_free_parts(Rider *rider);
// The mesh a skin asks for: a skin named like "crf250-race-blue.png" turns
// "@crf250_frame.ym" into "@crf250_frame-race.ym"; empty when the base has no
// extension or the skin's name holds fewer than two "-".
std::string skin_variant_name(const char *base, const char *skin, const char *suffix);
// A part mesh for a skin: its variant when the skin names one (never the
// plain mesh then), else the plain mesh; warns about what is missing.
Model *part_mesh_load(const char *path, const char *skin, int warn);
// The part meshes rider_create reads for a bike model and these skins, in the
// order it asks for them (the model's own skins, taken only when one of these
// is missing, are not listed). Nothing for a model name not known.
void rider_part_mesh_names(const char *model_name, const char *gear_skin, const char *helmet_skin,
                           const char *bike_skin, const char *wheel_skin, std::vector<std::string> &names);
// The skin pictures rider_create loads for a bike model and these skins, in
// its order, with the model's own skins it falls back on after them. Nothing
// for a model name not known.
void rider_skin_names(const char *model_name, const char *gear_skin, const char *helmet_skin, const char *bike_skin,
                      const char *wheel_skin, std::vector<std::string> &names);
// Sets a new rider's setup and aids from its model and the built-in values.
void rider_defaults(Rider *rider);
// Rest pose and the start-of-race state.
void rider_reset_pose(Rider *rider);
void rider_translate(Rider *rider, float dx, float dy, float dz);
// Turns a rider in its rest pose about the world origin.
void rider_rotate(Rider *rider, float ax, float ay, float az, float angle);
void rider_disable_bodies(Rider *rider);
void rider_enable_bodies(Rider *rider);
void rider_save_velocities(Rider *rider);
void rider_restore_velocities(Rider *rider);
// Moves a frame-driven rider ahead from its placed positions.
void rider_extrapolate(Rider *rider, int ticks);

dBodyID rider_get_frame_body(const Rider *rider);
dBodyID rider_get_torso_body(const Rider *rider);
// Where the rider's torso rests, in the frame body's coordinates.
void rider_seat_point(const Rider *rider, float out[3]);
const char *rider_get_model_name(const Rider *rider);
const char *rider_get_model_class(const Rider *rider);
const char *rider_get_number(const Rider *rider);
// The names under which the texture manager loaded the skins; null when missing.
const char *rider_get_gear_skin_name(const Rider *rider);
const char *rider_get_helmet_skin_name(const Rider *rider);
const char *rider_get_bike_skin_name(const Rider *rider);
const char *rider_get_wheel_skin_name(const Rider *rider);
bool rider_has_incident(const Rider *rider);
void rider_set_personality(Rider *rider, const char *name);
inline bool rider_is_crashed(const Rider *rider) { return rider->crash_timer > 0; }
// The frame body's squared speed, (ft/s)^2.
float rider_frame_speed_sq(const Rider *rider);

// Shared routines of the rider unit.
float rider_terrain_height_at(const Terrain *terrain, float x, float z);
int course_count_sections(int gates_passed);
// Roll of a body in radians: 0 upright, negative leaning toward its +x.
float body_roll_angle(dBodyID body);
// The same from the body's rotation matrix as the library holds it.
float rotation_roll_angle(const dReal *rotation);
// A horizontal force pulling the body's velocity toward the target.
void body_match_velocity_force(dBodyID body, float strength, const float target[3]);
// A new copy (xmalloc) of text with its tail replaced, or null when text does
// not end with tail.
char *name_replace_suffix(const char *text, const char *tail, const char *replacement);

// Controls: clamp and never fail. While crashed, throttle, sit/dab, back-up
// and lean store 0 and shifting is ignored.
void rider_set_throttle(Rider *rider, float value);
void rider_set_clutch(Rider *rider, float value);
void rider_set_front_brake(Rider *rider, float value);
void rider_set_rear_brake(Rider *rider, float value);
void rider_set_steer(Rider *rider, float value);
void rider_set_sit_dab(Rider *rider, float value);
void rider_set_back_up(Rider *rider, float value);
void rider_set_lean(Rider *rider, float value);
// The gear-change input (-1, 0, +1): one gear per press.
void rider_shift(Rider *rider, int direction);
float rider_get_throttle(const Rider *rider);
float rider_get_clutch(const Rider *rider);
int rider_get_gear(const Rider *rider);

// Setup and aids.
void rider_set_leveling(Rider *rider, float value);
void rider_set_roll_damping(Rider *rider, float value);
void rider_set_roll_limit_angle(Rider *rider, float radians);
void rider_set_roll_limit_factor(Rider *rider, float value);
void rider_set_steering_damping(Rider *rider, float value);
void rider_set_steering_strength(Rider *rider, float value);
void rider_set_max_steering_force(Rider *rider, float value);
void rider_set_direct_steering(Rider *rider, float value);
void rider_set_slow_damping_speed(Rider *rider, float fps);
void rider_set_slow_damping_factor(Rider *rider, float value);
void rider_set_landing_damping_falloff(Rider *rider, float value);
void rider_set_landing_damping_factor(Rider *rider, float value);
void rider_set_auto_clutch_rpm(Rider *rider, float rpm);
void rider_set_front_braking_torque(Rider *rider, float torque);
void rider_set_rear_braking_torque(Rider *rider, float torque);
void rider_set_max_dab_speed(Rider *rider, float fps);
void rider_set_stop_wheelies(Rider *rider, int value);  // 0 No, 3 Yes, 2 Front Only
void rider_set_front_brake_antilock(Rider *rider, int value);
void rider_set_rear_brake_antilock(Rider *rider, int value);
void rider_set_automatic_shifting(Rider *rider, int value);
void rider_set_dab_when_stopped(Rider *rider, int value);
void rider_set_arcade_physics(Rider *rider, int value);
void rider_set_sprockets(Rider *rider, float countershaft_change, float rear_change);
// Damper settings 0..2 times the base; spring, preload and oil level are
// fractions 0..1 of the model's ranges.
void rider_set_fork_setup(Rider *rider, float compression, float rebound, float spring, float preload,
                          float oil_level);
void rider_set_shock_setup(Rider *rider, float compression, float rebound, float spring, float preload);
void rider_set_rider_springs(Rider *rider, float vertical, float forward);
void rider_set_rider_dampers(Rider *rider, float vertical, float forward);
// Moves rider mass between torso (share) and frame (the rest).
void rider_set_mass_distribution(Rider *rider, float share);
// The game's bike-setup and aid settings as rider_apply_settings reads them:
// each as the setting holds it (degrees, mph, choice indices, percent
// adjustments), keyed by its configuration name.
struct RiderSettings {
    double leveling, roll_damping, roll_limit_angle, roll_limit_factor;
    double steering_damping, steering_strength, max_steering_force;
    int arcade, front_brake, rear_brake, stop_wheelies, auto_shift, auto_dab;
    double direct_steering, slow_damping_speed, slow_damping_factor;
    double land_damping_falloff, land_damping_factor, auto_clutch_rpms;
    double brake_torque, rear_brake_torque, max_dab_speed;
    double front_sprocket_adjustment, rear_sprocket_adjustment;
    double fork_compression_adjustment, fork_rebound_adjustment, fork_spring_rate_adjustment;
    double fork_preload_adjustment, fork_oil_level_adjustment;
    double shock_compression_adjustment, shock_rebound_adjustment, shock_spring_rate_adjustment;
    double shock_preload_adjustment;
    double rider_yspring, rider_zspring, rider_ydamping, rider_zdamping;
    double rider_mass_distribution;
    int arcade_forbidden;  // the server forbids arcade physics
};
// Set by the game: fills the settings. While it is null rider_apply_settings
// leaves the rider as it is.
extern void (*rider_settings_read)(RiderSettings *settings);
// Copies the game's bike-setup and aid settings into the rider.
void rider_apply_settings(Rider *rider);
// Applies the given settings (what rider_apply_settings does with them).
void rider_apply_settings_from(Rider *rider, const RiderSettings *settings);

// Set by the robots: the name of robot personality index (0..4), or null.
// While it is null no personality name matches.
extern const char *(*rider_personality_name)(int index);
