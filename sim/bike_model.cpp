// The 22 built-in bike models, compiled in as constant records.
#include "sim/bike_model.h"

#include <cstring>

#include "engine/core.h"

namespace {

// The bind-pose origins of the rider body mesh's nine bones.
constexpr float skeleton[rider_skeleton_point_count][3] = {
    {-1.456f, 0.875f, 0.01f}, {1.456f, 0.875f, 0.01f},   // elbows
    {-0.556f, 0.875f, 0.01f}, {0.556f, 0.875f, 0.01f},   // shoulders
    {-0.269f, -2.208f, 0.01f}, {0.269f, -2.208f, 0.01f}, // knees
    {-0.269f, -0.88f, 0.01f}, {0.269f, -0.88f, 0.01f},   // hips
    {0.0f, -0.88f, 0.01f},                               // pelvis
};

// One torque value per 500 rpm, so point k stands for k * 500 rpm and point 20 for 10000. The
// array sits in a struct because a function cannot return a bare array, and the builders below
// hand whole curves to make_model.
struct Curve {
    float v[bike_torque_points];
};

// Selects the formulas in the curve builders and the masses, driveline values and shift points in
// make_model, which also turns it into the model_class string.
enum ClassId { class_250f, class_125, class_50 };

// The engine braking past the limiter, shared by every full-throttle curve:
// -floor((k - 26) / 2), halved for the 50s.
constexpr float limiter_tail(int k, ClassId c) {
    // The integer division makes the braking grow by one every two points: 28 and 29 give -1, 30
    // and 31 give -2. It relies on k being at least 26, since a smaller k would turn the result
    // positive (k = 24 gives +1); the callers start at 28 or 29.
    float v = -static_cast<float>((k - 26) / 2);
    return c == class_50 ? v * 0.5f : v;
}

// A full-throttle curve of our own shape for the models given only by their
// peak: flat 5 lbf ft up to 2000 rpm, a rise to the peak (the four-strokes
// early and full, the two-strokes late into their power band), a fall to the
// over-rev, the first 0 at point zero_point and the limiter tail after it.
constexpr Curve shaped_curve(ClassId c, float peak, int peak_point, int zero_point) {
    // The fill relies on 4 < peak_point < zero_point <= 28. A peak at 4 or below would overwrite
    // the flat part, and a later zero_point would lose its last points to the tail. The models are
    // constexpr, so a write past the array stops the build instead of corrupting memory.
    Curve curve{};
    for (int k = 0; k <= 4; k++) curve.v[k] = 5.0f;
    for (int k = 5; k < peak_point; k++) {
        // t counts from point 4, the last flat one, so the rise starts at 5 without a step and
        // would reach 1 exactly at the peak.
        float t = static_cast<float>(k - 4) / static_cast<float>(peak_point - 4);
        // Both shapes go from 0 to 1 but differ in between: at t = 0.25 the four-stroke has 0.3625
        // of the rise and the two-stroke smoothstep only 0.156. For a peak of 19.79 at point 16,
        // point 10 has t = 0.5 and s = 0.65, which gives 5 + 14.79 * 0.65 = 14.61.
        float s = c == class_250f ? t * (1.6f - 0.6f * t) : t * t * (3.0f - 2.0f * t);
        curve.v[k] = 5.0f + (peak - 5.0f) * s;
    }
    curve.v[peak_point] = peak;
    // The fall is quadratic, so torque stays near the peak at first. With a four-stroke peak of
    // 19.79 at 16 and the zero at 28, point 22 has t = 0.5 and keeps 90.5 percent, about 17.91.
    // The last point before the zero still has torque, and the drop to 0 takes one step.
    for (int k = peak_point + 1; k < zero_point; k++) {
        float t = static_cast<float>(k - peak_point) / static_cast<float>(zero_point - peak_point);
        if (c == class_250f) {
            curve.v[k] = peak * (1.0f - 0.38f * t * t);
        } else if (k == zero_point - 1) {
            curve.v[k] = peak * 0.13f;  // a two-stroke falls off its pipe at once
        } else {
            curve.v[k] = peak * (1.0f - 0.25f * t * t);
        }
    }
    // The tail begins at 28 at the earliest, and one point later when 28 itself must hold the 0. A
    // zero_point of 26 gives zeros at 26 and 27 and -1 at 28; a zero_point of 28 gives 0 at 28 and
    // -1 at 29. Without the shift the tail would overwrite that single zero.
    int tail_start = zero_point < 28 ? 28 : 29;
    for (int k = zero_point; k < tail_start; k++) curve.v[k] = 0.0f;
    for (int k = tail_start; k < bike_torque_points; k++) curve.v[k] = limiter_tail(k, c);
    return curve;
}

// Builds a full-throttle curve from measured-out points: the head is copied, zeros fill the gap up
// to tail_start, and the limiter tail takes the rest. The first 0 therefore falls at head_count,
// and only if tail_start is larger; with the two equal, the curve would go straight from the head
// into braking.
constexpr Curve listed_curve(const float *head, int head_count, ClassId c, int tail_start) {
    Curve curve{};
    for (int k = 0; k < head_count; k++) curve.v[k] = head[k];
    for (int k = head_count; k < tail_start; k++) curve.v[k] = 0.0f;
    for (int k = tail_start; k < bike_torque_points; k++) curve.v[k] = limiter_tail(k, c);
    return curve;
}

// 28 values, points 0 to 27, with the peak of 20.39 at point 17 (8500 rpm). Used with a tail start
// of 29, which leaves point 28 as the one zero.
constexpr float crf250_2009_head[] = {5,     5,     5,     5,     5,     6.4f,  7.9f,  9.4f,  10.8f, 12.3f,
                                      13.8f, 15.3f, 16.3f, 17.76f, 19.1f, 19.9f, 20.27f, 20.39f, 20.23f, 19.99f,
                                      19.21f, 18.69f, 18.23f, 17.21f, 16.61f, 15.92f, 15.21f, 13.97f};
// 26 values, so the zeros are points 26 and 27 before the tail at 28. The peak of 15.9664 is at
// point 20 (10000 rpm), and the last value is the sudden drop at the end of the power band.
constexpr float cr125_head[] = {5,        5,        5,        5,        5,        5.7f,     6.4f,
                                7.2f,     7.9f,     8.6f,     9.4538f,  10.2177f, 10.3292f, 10.6658f,
                                11.4046f, 12.465f,  13.2616f, 14.1498f, 14.7643f, 15.8116f, 15.9664f,
                                15.9064f, 15.7563f, 15.117f,  12.7364f, 2.10085f};
// 27 values, so point 27 is the only zero and the halved tail starts at 28 with -0.5. The peak of
// 4.31226 is at point 19 (9500 rpm).
constexpr float rs50_head[] = {1,         1,        1,        1,        1,        1,        1,
                               1,         1,        1,        1.10084f, 1.90986f, 1.7507f,  2.02004f,
                               2.10085f,  2.31093f, 2.82301f, 3.5838f,  4.14333f, 4.31226f, 3.729f,
                               3.60145f,  3.77197f, 3.5623f,  2.66982f, 1.68068f, 0.808017f};

// Expands to two arguments, the array and its element count, so adding or removing a value moves
// the first zero of the curve by itself. It needs a real array: on a pointer, sizeof would give
// the wrong count.
#define HEAD(a) a, static_cast<int>(sizeof(a) / sizeof(a[0]))

// Torque with the throttle closed: positive at points 0 to 2, zero at point 3 (1500 rpm) and
// engine braking above that. The general rule is written first, then the smaller engines replace
// its lower part, and the 50s scale the result.
constexpr Curve closed_curve(ClassId c) {
    // The first 26 points of the smaller engines; the 250f rule covers the rest.
    constexpr float head_125[26] = {2,  2,     1,    0,     -1,    -1.2f,  -1.4f, -1.6f, -1.8f,
                                    -2, -2.25f, -2.5f, -2.75f, -3,    -3.33f, -3.67f, -4,    -5,
                                    -6, -7,    -8,   -9,    -10,   -10,    -11,   -11};
    Curve curve{};
    curve.v[0] = 2;
    curve.v[1] = 2;
    curve.v[2] = 1;
    curve.v[3] = 0;
    // Integer division again steps every two points: 4 and 5 give -1, 6 and 7 give -2, 26 and 27
    // give -12.
    for (int k = 4; k < bike_torque_points; k++) curve.v[k] = -static_cast<float>((k - 2) / 2);
    if (c != class_250f) {
        // The listed values end on -11 at points 24 and 25, the same as the rule gives there, so
        // the curve passes into -12 at point 26 without a jump. Changing the last entries or the
        // count of 26 can break that join.
        for (int k = 0; k < 26; k++) curve.v[k] = head_125[k];
    }
    // This has to come after the copy above, which would otherwise put the unhalved values back.
    // Points 0 to 3 keep their full size, while point 10 goes from -2.25 to -1.125.
    if (c == class_50) {
        for (int k = 4; k < bike_torque_points; k++) curve.v[k] *= 0.5f;
    }
    return curve;
}

// Ratios from first gear upwards. A five-speed gearbox holds -1 in its sixth slot, and make_model
// copies that marker unchanged, so code that reads gear_ratios has to treat it as no gear.
struct Gears {
    float r[bike_gear_count];
};

// Asset names that differ between models. The pointers refer to string literals, which live as
// long as the program, so the records can keep them without copying.
struct PartNames {
    const char *frame, *bike_skin, *fork_upper, *fork_lower, *swingarm, *side_plates, *front_plate;
};

// P must be a string literal, because the names are joined by literal concatenation: "crf250"
// yields "@crf250_frame.ym". The skin is a separate argument so that models can share meshes under
// different skins. The initializer is positional and must follow the member order of PartNames.
#define PARTS(P, SKIN) \
    PartNames { "@" P "_frame.ym", SKIN, "@" P "_fork_upper.ym", "@" P "_fork_lower.ym", "@" P "_swingarm.ym", \
                "@" P "_side_plates.ym", "@" P "_front_plate.ym" }

constexpr void set3(float *out, float x, float y, float z) {
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

// Fills one complete record at compile time. Geometry, suspension ranges and rider values are the
// same for every model; the class sets masses, driveline and shift points; the arguments give
// gearing, rev limit, full-throttle curve and part names. A change to a shared value here
// therefore alters all the bikes at once.
constexpr BikeModel make_model(const char *name, ClassId c, PartNames parts, float primary, float front_teeth,
                               float rear_teeth, Gears gears, float max_rpm, Curve full) {
    // Value-initialization zeroes every field first, so a member added to BikeModel but not set
    // below reads as 0 or null.
    BikeModel m{};
    m.name = name;
    m.model_class = c == class_250f ? "250f" : c == class_125 ? "125" : "50";

    set3(m.front_wheel_pos, 0, 1.09f, 1.11f);
    m.front_wheel_radius = 0.8333333f;
    m.front_tube_radius = 0.3333333f;
    m.front_rim_mass = 0.40625f;
    m.front_hub_radius = 0.5f;
    m.front_hub_mass = 0.15625f;
    // Lengths are in feet, as the 304.8 factors of the millimetre functions below show, and z
    // grows toward the rear. The wheels lie 6.0 - 1.11 = 4.89 apart, about 1490 mm.
    set3(m.rear_wheel_pos, 0, 1.04f, 6.0f);
    m.rear_wheel_radius = 0.75f;
    m.rear_tube_radius = 0.3333333f;
    m.rear_rim_mass = 0.46875f;
    m.rear_hub_radius = 0.5f;
    m.rear_hub_mass = 0.3125f;
    set3(m.frame_pos, 0, 1.98f, 3.6f);
    set3(m.frame_box, 0.8333333f, 1.6666666f, 1.6666666f);
    set3(m.fork_upper_pos, 0, 2.9f, 2.16f);
    set3(m.swingarm_pos, 0, 1.34f, 4.99f);
    set3(m.swingarm_pivot, 0, 1.58f, 4.17f);
    set3(m.fork_lower_pos, 0, 1.77f, 1.59f);
    m.fork_width = 0.8333333f;
    m.fork_tube_length = 3.0f;
    m.fork_spring_min = 510.6964f;
    m.fork_spring_max = 698.8477f;
    m.fork_preload_min = 0;
    m.fork_preload_max = 0.0833333f;
    // The range runs backwards on purpose of the setting: 0 is the larger value, 127 mm, and 1 the
    // smaller, 76.2 mm. The interpolation copes with min above max, so the two must not be sorted.
    m.fork_oil_level_min = 0.4166667f;
    m.fork_oil_level_max = 0.25f;
    m.fork_compression_base = 60;
    m.fork_rebound_base = 30;
    m.fork_travel = 1.0f;
    m.shock_spring_min = 2217.4976f;
    m.shock_spring_max = 4031.814f;
    m.shock_preload_min = 0;
    m.shock_preload_max = 0.0275f;
    m.shock_compression_base = 800;
    m.shock_rebound_base = 600;
    m.swingarm_travel = 0.55f;
    m.shock_ratio_extended = 0.6153846f;
    m.shock_ratio_compressed = 0.6153846f;

    // There is no default case, so a new ClassId without its own case would leave these fields at
    // zero. Each shift_up_rpm lies below the lowest max_rpm used in its class: 12500 against
    // 13250, and 12000 against 12750.
    switch (c) {
    case class_250f:
        m.frame_mass = 4.24f;
        m.fork_mass = 0.703125f;
        m.swingarm_mass = 0.504375f;
        m.engine_inertia = 0.0048828125f;
        m.driveline_stiffness = 7500;
        m.driveline_damping = 0.75f;
        m.shift_down_rpm = 8000;
        m.shift_up_rpm = 12500;
        break;
    case class_125:
        m.frame_mass = 3.65375f;
        m.fork_mass = 0.7396875f;
        m.swingarm_mass = 0.541875f;
        m.engine_inertia = 0.0048828125f;
        m.driveline_stiffness = 7500;
        m.driveline_damping = 0.75f;
        m.shift_down_rpm = 9400;
        m.shift_up_rpm = 12000;
        break;
    case class_50:
        m.frame_mass = 3.34125f;
        m.fork_mass = 0.7396875f;
        m.swingarm_mass = 0.541875f;
        m.engine_inertia = 0.0011935820f;
        m.driveline_stiffness = 1200;
        m.driveline_damping = 1;
        m.shift_down_rpm = 9400;
        m.shift_up_rpm = 12000;
        break;
    }

    // The reductions are stored as separate stages. For first gear of the crf250 they multiply to
    // 3.1667 * 51 / 13 * 2.1429, about 26.6 engine turns for one turn of the rear wheel.
    m.primary_ratio = primary;
    m.front_sprocket_teeth = front_teeth;
    m.rear_sprocket_teeth = rear_teeth;
    for (int i = 0; i < bike_gear_count; i++) m.gear_ratios[i] = gears.r[i];
    Curve closed = closed_curve(c);
    for (int k = 0; k < bike_torque_points; k++) {
        m.torque_closed[k] = closed.v[k];
        m.torque_full[k] = full.v[k];
    }
    m.max_rpm = max_rpm;
    set3(m.old_rider_travel_dir, 0, 0.0833333f, 0.0833333f);
    set3(m.rider_rest_pos, 0, 4.5f, 4.12f);
    m.old_rider_travel_min = -0.6666667f;
    m.old_rider_travel_max = 0.5f;
    m.rider_mass = 4.6875f;

    m.frame_mesh_name = parts.frame;
    m.frame_shape_name = "@generic_frame.shp";
    m.default_bike_skin = parts.bike_skin;
    m.fork_upper_mesh_name = parts.fork_upper;
    m.fork_upper_shape_name = "@generic_fork_upper.shp";
    m.fork_lower_mesh_name = parts.fork_lower;
    m.fork_lower_shape_name = "@generic_fork_lower.shp";
    m.swingarm_mesh_name = parts.swingarm;
    m.swingarm_shape_name = "@generic_swingarm.shp";
    m.front_wheel_mesh_name = "@front_wheel.ym";
    m.front_wheel_shape_name = "@front_wheel.shp";
    m.rear_wheel_mesh_name = "@rear_wheel.ym";
    m.rear_wheel_shape_name = "@rear_wheel.shp";
    m.default_wheel_skin = "@wheels.png";
    m.head_mesh_name = "@rider_head.ym";
    m.default_helmet_skin = "@rider_head.png";
    m.body_mesh_name = "@rider_body.ym";
    m.body_fp_mesh_name = "@rider_body_fp.ym";
    m.rider_shape_name = "@generic_rider.shp";
    m.default_gear_skin = "@rider_body.png";
    m.side_plates_mesh_name = parts.side_plates;
    m.front_plate_mesh_name = parts.front_plate;
    m.back_plate_mesh_name = "@rider_plate.ym";

    set3(m.head_point, 0, 0.8083830f, -0.9433694f);
    set3(m.shoulder_left, -0.556f, 0.5803751f, -0.6545141f);
    set3(m.shoulder_right, 0.556f, 0.5803751f, -0.6545141f);
    set3(m.hip_left, -0.269f, -0.5708867f, 0.6706067f);
    set3(m.hip_right, 0.269f, -0.5708867f, 0.6706067f);
    set3(m.grip_left, -1.097f, 1.145f, 0.753f);
    set3(m.grip_right, 1.097f, 1.145f, 0.753f);
    set3(m.peg_left, -0.6f, -0.557f, 0.584f);
    set3(m.peg_right, 0.6f, -0.557f, 0.584f);
    // The upper arm and thigh match the bind pose in skeleton: elbow to shoulder is 1.456 - 0.556
    // = 0.9, and knee to hip is 2.208 - 0.88 = 1.328. Change them together with that table.
    m.upper_arm_length = 0.9f;
    m.forearm_length = 1.15f;
    m.thigh_length = 1.328f;
    m.shin_length = 1.701f;
    // Every model points to the same table. It has static storage, which keeps the pointer valid
    // for the whole run and lets it appear in a constexpr record.
    m.skeleton_points = skeleton;
    return m;
}

constexpr Gears crf_gears = {{2.1428571f, 1.75f, 1.45f, 1.2272727f, 1.0416667f, -1}};
constexpr Gears kx250f_gears = {{2.1428571f, 1.7857143f, 1.4444444f, 1.2f, 1.0526316f, -1}};
constexpr Gears rmz_gears = {{2.1538462f, 1.7647059f, 1.4705882f, 1.2380952f, 1.0909091f, -1}};
constexpr Gears yz250f_gears = crf_gears;
constexpr Gears rs50_gears = {{3.0909091f, 2.0f, 1.5f, 1.2f, 1.0454545f, 0.9565217f}};

// First 0 of the full curves: point 28 (14000 rpm), 27 (13500) or 26 (13000).
constexpr BikeModel crf250_2009 =
    make_model("crf250(2009)", class_250f, PARTS("crf250", "@crf250.png"), 3.1666667f, 13, 51, crf_gears, 13250,
               listed_curve(HEAD(crf250_2009_head), class_250f, 29));
constexpr BikeModel kx250f_2009 =
    make_model("kx250f(2009)", class_250f, PARTS("kx250f", "@kx250f.png"), 3.35f, 13, 48, kx250f_gears, 13250,
               shaped_curve(class_250f, 19.79f, 16, 28));
constexpr BikeModel rmz250_2009 =
    make_model("rmz250(2009)", class_250f, PARTS("rmz250", "@rmz250.png"), 3.2105263f, 13, 48, rmz_gears, 13250,
               shaped_curve(class_250f, 20.24f, 17, 28));
constexpr BikeModel yz250f_2009 =
    make_model("yz250f(2009)", class_250f, PARTS("yz250f", "@yz250f.png"), 3.3529412f, 13, 48, yz250f_gears,
               13250, shaped_curve(class_250f, 20.07f, 17, 28));
constexpr BikeModel crf250_2008 =
    make_model("crf250(2008)", class_250f, PARTS("crf250", "@crf250.png"), 3.1666667f, 13, 51, crf_gears, 13250,
               shaped_curve(class_250f, 19.1f, 19, 27));
constexpr BikeModel kx250f_2008 =
    make_model("kx250f(2008)", class_250f, PARTS("kx250f", "@kx250f.png"), 3.35f, 13, 48, kx250f_gears, 13250,
               shaped_curve(class_250f, 19.0f, 17, 27));
constexpr BikeModel rmz250_2008 =
    make_model("rmz250(2008)", class_250f, PARTS("rmz250", "@rmz250.png"), 3.2105263f, 13, 48, rmz_gears, 13250,
               shaped_curve(class_250f, 19.3f, 17, 27));
constexpr BikeModel yz250f_2008 =
    make_model("yz250f(2008)", class_250f, PARTS("yz250f", "@yz250f.png"), 3.3529412f, 13, 48, yz250f_gears,
               13250, shaped_curve(class_250f, 19.0f, 17, 27));
constexpr BikeModel cr125 =
    make_model("cr125", class_125, PARTS("cr125", "@cr125.png"), 3.15f, 13, 52,
               Gears{{2.3571429f, 1.8666667f, 1.5789474f, 1.2941176f, 1.1333333f, -1}}, 12750,
               listed_curve(HEAD(cr125_head), class_125, 28));
constexpr BikeModel kx125 =
    make_model("kx125", class_125, PARTS("kx125", "@kx125.png"), 3.2f, 13, 51,
               Gears{{2.3846154f, 1.8571429f, 1.5294118f, 1.2941176f, 1.125f, 1.0f}}, 12750,
               shaped_curve(class_125, 16.81f, 19, 26));
// The first zero at point 28 goes with the higher limit: 13750 is 250 rpm below 14000, just as
// 12750 is below 13000 for the other shaped 125 curves.
constexpr BikeModel rm125 =
    make_model("rm125", class_125, PARTS("rm125", "@rm125.png"), 3.3684211f, 12, 50,
               Gears{{2.0714286f, 1.6875f, 1.4444444f, 1.2f, 1.0526316f, 0.95f}}, 13750,
               shaped_curve(class_125, 16.51f, 21, 28));
constexpr BikeModel yz125 =
    make_model("yz125", class_125, PARTS("yz125", "@yz125.png"), 3.3684211f, 13, 48,
               Gears{{2.3846154f, 1.9333333f, 1.5882353f, 1.3529412f, 1.2f, 1.0952381f}}, 12750,
               shaped_curve(class_125, 15.86f, 20, 26));
constexpr BikeModel sx125 =
    make_model("125sx", class_125, PARTS("125sx", "@125sx.png"), 3.0434783f, 13, 50,
               Gears{{2.4615385f, 2.0f, 1.6470588f, 1.4f, 1.2105263f, 1.0909091f}}, 12750,
               shaped_curve(class_125, 17.41f, 21, 26));
constexpr BikeModel crf250_2007 =
    make_model("crf250(2007)", class_250f, PARTS("crf250", "@crf250.png"), 3.1666667f, 13, 51, crf_gears, 13250,
               shaped_curve(class_250f, 19.0f, 16, 27));
constexpr BikeModel kx250f_2007 =
    make_model("kx250f(2007)", class_250f, PARTS("kx250f", "@kx250f.png"), 3.35f, 13, 48, kx250f_gears, 13250,
               shaped_curve(class_250f, 19.6f, 16, 27));
constexpr BikeModel rmz250_2007 =
    make_model("rmz250(2007)", class_250f, PARTS("rmz250", "@rmz250.png"), 3.2105263f, 13, 48, rmz_gears, 13250,
               shaped_curve(class_250f, 19.9f, 16, 27));
constexpr BikeModel yz250f_2007 =
    make_model("yz250f(2007)", class_250f, PARTS("yz250f", "@yz250f.png"), 3.3529412f, 13, 48, yz250f_gears,
               13250, shaped_curve(class_250f, 18.3f, 16, 27));
// Differs from yz250f(2007) only in its name and bike skin; the meshes, gearing and curve are the
// same.
constexpr BikeModel yz250f_se_2006 =
    make_model("yz250f_se(2006)", class_250f, PARTS("yz250f", "@yz250f_se.png"), 3.3529412f, 13, 48,
               yz250f_gears, 13250, shaped_curve(class_250f, 18.3f, 16, 27));
// The 50s borrow the meshes and skin of a 125 and share one set of gears and one torque curve.
// Among the four, only rs50rm has another rev limit.
constexpr BikeModel rs50cr = make_model("rs50cr", class_50, PARTS("cr125", "@cr125.png"), 3.7142857f, 12, 55,
                                        rs50_gears, 12750, listed_curve(HEAD(rs50_head), class_50, 28));
constexpr BikeModel rs50kx = make_model("rs50kx", class_50, PARTS("kx125", "@kx125.png"), 3.7142857f, 12, 55,
                                        rs50_gears, 12750, listed_curve(HEAD(rs50_head), class_50, 28));
constexpr BikeModel rs50rm = make_model("rs50rm", class_50, PARTS("rm125", "@rm125.png"), 3.7142857f, 12, 55,
                                        rs50_gears, 13750, listed_curve(HEAD(rs50_head), class_50, 28));
constexpr BikeModel rs50yz = make_model("rs50yz", class_50, PARTS("yz125", "@yz125.png"), 3.7142857f, 12, 55,
                                        rs50_gears, 12750, listed_curve(HEAD(rs50_head), class_50, 28));

// Maps a 0 to 1 setting onto a range and holds anything outside at the nearer end. min may be
// larger than max: the oil level at f = 0.25 gives 0.4166667 - 0.25 * 0.1666667 = 0.375.
float lerp_clamped(float min, float max, float f) {
    // A NaN setting reads as the minimum rather than spreading.
    float t = !(f > 0) ? 0 : f > 1 ? 1 : f;
    return min + t * (max - min);
}

}  // namespace

// The null entry ends the loops below, so it must stay last. Order matters too: the fallback
// search takes the first name that matches, and entry 0 is its starting value.
const BikeModel *const bike_models[] = {
    &crf250_2009, &kx250f_2009, &rmz250_2009, &yz250f_2009, &crf250_2008, &kx250f_2008, &rmz250_2008,
    &yz250f_2008, &cr125,       &kx125,       &rm125,       &yz125,       &sx125,       &crf250_2007,
    &kx250f_2007, &rmz250_2007, &yz250f_2007, &yz250f_se_2006, &rs50cr,   &rs50kx,      &rs50rm,
    &rs50yz,      nullptr,
};

// Exact, case-sensitive match that includes the year suffix, so "crf250" alone finds nothing.
// Returns null for a null or unknown name; a found pointer refers to a static record and must not
// be freed.
const BikeModel *bike_model_find(const char *name) {
    if (!name) return nullptr;
    for (int i = 0; bike_models[i]; i++) {
        if (std::strcmp(bike_models[i]->name, name) == 0) return bike_models[i];
    }
    return nullptr;
}

// Returns a model for any name, null included. An unknown name containing "125" gets cr125, the
// first entry with that text. Anything else gets kx250f(2009), because "crf250(2009)" does not
// contain "250f". Reordering or renaming table entries can change both choices.
const BikeModel *bike_model_find_or_fallback(const char *name) {
    const BikeModel *model = bike_model_find(name);
    if (model) return model;
    const char *requested = name ? name : "";
    const char *pattern = std::strstr(requested, "125") ? "125" : "250f";
    // Keeps the result non-null if no table name contains the pattern, which the message below
    // depends on.
    model = bike_models[0];
    for (int i = 0; bike_models[i]; i++) {
        if (std::strstr(bike_models[i]->name, pattern)) {
            model = bike_models[i];
            break;
        }
    }
    // The precision of 20 cuts long names, which bounds the length of the message whatever name
    // was requested.
    console_messagef("bike info for '%.20s' not found using '%.20s' instead", requested, model->name);
    return model;
}

// The factor is half the one for the shock, so the figure is half the stored rate. The range comes
// out as 0.38 to 0.52 kg/mm.
float bike_model_fork_spring_kg_mm(const BikeModel *model, float f) {
    return lerp_clamped(model->fork_spring_min, model->fork_spring_max, f) * 0.0007440819724087572f;
}

// Converts pounds per foot to kilograms per millimetre, 0.45359237 / 304.8. The stored range
// becomes 3.3 to 6.0 kg/mm.
float bike_model_shock_spring_kg_mm(const BikeModel *model, float f) {
    return lerp_clamped(model->shock_spring_min, model->shock_spring_max, f) * 0.0014881639448175144f;
}

// 304.8 millimetres make a foot, so the full setting of 0.0833333 reads as 25.4 mm.
float bike_model_fork_preload_mm(const BikeModel *model, float f) {
    return lerp_clamped(model->fork_preload_min, model->fork_preload_max, f) * 304.8f;
}

// Falls as the setting rises: 127 mm at 0, 114.3 mm at 0.25 and 76.2 mm at 1.
float bike_model_fork_oil_level_mm(const BikeModel *model, float f) {
    return lerp_clamped(model->fork_oil_level_min, model->fork_oil_level_max, f) * 304.8f;
}

float bike_model_shock_preload_mm(const BikeModel *model, float f) {
    return lerp_clamped(model->shock_preload_min, model->shock_preload_max, f) * 304.8f;
}

// The countershaft sprocket is the front one of the chain drive. The count is a float like the
// other gearing values, and model must not be null.
float bike_model_countershaft_teeth(const BikeModel *model) { return model->front_sprocket_teeth; }

float bike_model_rear_sprocket_teeth(const BikeModel *model) { return model->rear_sprocket_teeth; }
