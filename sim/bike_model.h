// The built-in bike models: where each part of a bike sits at rest, what it
// weighs, its suspension ranges, gearing and engine, its rider, and the data
// names of its meshes, skins and collision shapes.
//
// Model space: the bike stands upright at rest on level ground, y up, facing
// -z (the front wheel has the smaller z), x to the rider's right. Feet, slugs,
// radians, pounds-force per foot, pound-force feet.
#pragma once

const int bike_torque_points = 50;  // point k at k x 500 rpm
const int bike_gear_count = 6;
const int rider_skeleton_point_count = 9;

struct BikeModel {
    const char *name;
    const char *model_class;  // "250f", "125" or "50"

    float front_wheel_pos[3];  // also the front axle hinge anchor
    float front_wheel_radius;
    float front_tube_radius;
    float front_rim_mass;
    float front_hub_radius;
    float front_hub_mass;
    float rear_wheel_pos[3];  // also the rear axle hinge anchor
    float rear_wheel_radius;
    float rear_tube_radius;
    float rear_rim_mass;
    float rear_hub_radius;
    float rear_hub_mass;
    float frame_pos[3];
    float frame_mass;
    float frame_box[3];  // its x length is also the spacing of the swingarm arms
    float fork_upper_pos[3];  // the steering hinge anchor
    float swingarm_pos[3];
    float swingarm_pivot[3];
    float fork_lower_pos[3];  // the fork axis runs from here to fork_upper_pos
    float fork_width;
    float fork_tube_length;
    float fork_mass;  // each fork body
    float fork_spring_min, fork_spring_max;
    float fork_preload_min, fork_preload_max;
    // Air column length down from the top of the tube: the range runs downward.
    float fork_oil_level_min, fork_oil_level_max;
    float fork_compression_base;
    float fork_rebound_base;
    float fork_travel;
    float swingarm_mass;  // each of the two arms
    float shock_spring_min, shock_spring_max;
    float shock_preload_min, shock_preload_max;
    float shock_compression_base;
    float shock_rebound_base;
    float swingarm_travel;  // the hinge runs from minus this to 0
    float shock_ratio_extended, shock_ratio_compressed;
    float primary_ratio;
    float front_sprocket_teeth, rear_sprocket_teeth;
    float gear_ratios[bike_gear_count];  // <= 0: no such gear
    float engine_inertia;                // slug ft^2
    float driveline_stiffness;
    float driveline_damping;
    float torque_closed[bike_torque_points];
    float torque_full[bike_torque_points];
    float shift_down_rpm;
    float shift_up_rpm;
    float max_rpm;  // kept with the model; the simulation does not read it
    float old_rider_travel_dir[3];  // not normalised
    float rider_rest_pos[3];        // the torso body at rest
    float old_rider_travel_min, old_rider_travel_max;
    float rider_mass;

    // Part data names.
    const char *frame_mesh_name;
    const char *frame_shape_name;
    const char *default_bike_skin;
    const char *fork_upper_mesh_name;
    const char *fork_upper_shape_name;
    const char *fork_lower_mesh_name;
    const char *fork_lower_shape_name;
    const char *swingarm_mesh_name;
    const char *swingarm_shape_name;
    const char *front_wheel_mesh_name;
    const char *front_wheel_shape_name;
    const char *rear_wheel_mesh_name;
    const char *rear_wheel_shape_name;
    const char *default_wheel_skin;
    const char *head_mesh_name;
    const char *default_helmet_skin;
    const char *body_mesh_name;
    const char *body_fp_mesh_name;
    const char *rider_shape_name;
    const char *default_gear_skin;
    const char *side_plates_mesh_name;
    const char *front_plate_mesh_name;
    const char *back_plate_mesh_name;

    // Limb reference points.
    float head_point[3];                     // torso frame
    float shoulder_left[3], shoulder_right[3];  // torso frame
    float hip_left[3], hip_right[3];            // torso frame
    float grip_left[3], grip_right[3];          // upper fork frame
    float peg_left[3], peg_right[3];            // frame body's frame
    float upper_arm_length, forearm_length;
    float thigh_length, shin_length;
    // The bind-pose origins of the rider body mesh's nine bones: elbows,
    // shoulders, knees, hips (left then right each), pelvis.
    const float (*skeleton_points)[3];
};

// The 22 built-in models in table order, then a null entry.
extern const BikeModel *const bike_models[];
const int bike_model_count = 22;

// Exact, case-sensitive name look-up; none when nothing matches.
const BikeModel *bike_model_find(const char *name);
// The model a rider gets for a name: the exact match, else the first model
// whose name holds "125" (when the name does) or "250f", else the first
// model, with a console message.
const BikeModel *bike_model_find_or_fallback(const char *name);

// Setup values shown by the setup menu, at setting fraction f (clamped 0..1).
float bike_model_fork_spring_kg_mm(const BikeModel *model, float f);  // per fork leg
float bike_model_shock_spring_kg_mm(const BikeModel *model, float f);
float bike_model_fork_preload_mm(const BikeModel *model, float f);
float bike_model_fork_oil_level_mm(const BikeModel *model, float f);
float bike_model_shock_preload_mm(const BikeModel *model, float f);
float bike_model_countershaft_teeth(const BikeModel *model);
float bike_model_rear_sprocket_teeth(const BikeModel *model);
