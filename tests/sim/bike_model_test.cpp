/*
 * Checks the table of bike models: its names and lookup, the engine torque curves, the values each
 * class shares, and the conversion of setup fractions to workshop units. The tests read the
 * table's entries and compare them with figures written out here, so a changed model value has to
 * be changed in both places. Torque curves are arrays with one point per 500 rpm, and a speed
 * divided by 500 is its index. Several tests fetch their models by name, so they depend on the
 * exact lookup tested near the top. The message ring is shared state, which the fallback test
 * reads before and after each lookup.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>

#include "engine/core.h"
#include "sim/bike_model.h"

namespace {

// The slot before `next` holds the newest line. The ring's length is added before the remainder is
// taken, so that `next` at 0 gives the last slot and not index -1.
std::string newest_message() {
    int index = (message_ring.next + message_ring_lines - 1) % message_ring_lines;
    return message_ring.lines[index];
}

// The table needs one entry beyond `bike_model_count`, a null that ends it. The set drops
// duplicates, so its size equals the count only if every name differs. The three fixed indices pin
// the order, which other tests here rely on when they use `bike_models[0]` or `[17]`.
TEST(BikeModelTable, TwentyTwoNamedModelsThenNull) {
    std::set<std::string> names;
    for (int i = 0; i < bike_model_count; i++) {
        ASSERT_NE(bike_models[i], nullptr) << i;
        names.insert(bike_models[i]->name);
    }
    EXPECT_EQ(bike_models[bike_model_count], nullptr);
    EXPECT_EQ(names.size(), size_t(bike_model_count));
    EXPECT_STREQ(bike_models[0]->name, "crf250(2009)");
    EXPECT_STREQ(bike_models[8]->name, "cr125");
    EXPECT_STREQ(bike_models[21]->name, "rs50yz");
}

TEST(BikeModelTable, FindIsExactAndCaseSensitive) {
    EXPECT_EQ(bike_model_find("crf250(2009)"), bike_models[0]);
    EXPECT_EQ(bike_model_find("yz250f_se(2006)"), bike_models[17]);
    EXPECT_EQ(bike_model_find("CRF250(2009)"), nullptr);
    EXPECT_EQ(bike_model_find("crf250"), nullptr);
    EXPECT_EQ(bike_model_find(""), nullptr);
}

// An exact name comes back as it is and silently; any other request still gets a model, never
// null, and leaves a message. "my125special" holds "125" and gets cr125, while "vespa" and the
// empty name match no class and get kx250f(2009).
TEST(BikeModelTable, FallbackByClassWithMessage) {
    struct Case { const char *requested, *used; bool message; };
    const Case cases[] = {
        {"rm125", "rm125", false},
        {"crf250", "kx250f(2009)", true},  // crf250 names do not hold "250f"
        {"my125special", "cr125", true},
        {"vespa", "kx250f(2009)", true},
        {"", "kx250f(2009)", true},
    };
    for (const Case &c : cases) {
        // Taken before the lookup, as a move of `next` is the only sign that a message was added.
        int before = message_ring.next;
        const BikeModel *m = bike_model_find_or_fallback(c.requested);
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(m->name, c.used) << c.requested;
        EXPECT_EQ(message_ring.next != before, c.message) << c.requested;
        if (c.message) {
            std::string expect = std::string("bike info for '") + c.requested + "' not found using '" + c.used +
                                 "' instead";
            EXPECT_EQ(newest_message(), expect);
        }
    }
}

// Peak value and engine speed of every full-throttle curve, and where it first
// reaches 0.
TEST(BikeModelTorque, FullCurvesKeepPeaksLimitsAndTails) {
    // Both speeds must be multiples of 500, since they are divided down to a point of the curve:
    // 8500 is point 17 and 14000 is point 28.
    struct Case { const char *name; float peak; int peak_rpm; int zero_rpm; };
    const Case cases[] = {
        {"crf250(2009)", 20.39f, 8500, 14000}, {"kx250f(2009)", 19.79f, 8000, 14000},
        {"rmz250(2009)", 20.24f, 8500, 14000}, {"yz250f(2009)", 20.07f, 8500, 14000},
        {"crf250(2008)", 19.1f, 9500, 13500},  {"kx250f(2008)", 19.0f, 8500, 13500},
        {"rmz250(2008)", 19.3f, 8500, 13500},  {"yz250f(2008)", 19.0f, 8500, 13500},
        {"cr125", 15.9664f, 10000, 13000},     {"kx125", 16.81f, 9500, 13000},
        {"rm125", 16.51f, 10500, 14000},       {"yz125", 15.86f, 10000, 13000},
        {"125sx", 17.41f, 10500, 13000},       {"crf250(2007)", 19.0f, 8000, 13500},
        {"kx250f(2007)", 19.6f, 8000, 13500},  {"rmz250(2007)", 19.9f, 8000, 13500},
        {"yz250f(2007)", 18.3f, 8000, 13500},  {"yz250f_se(2006)", 18.3f, 8000, 13500},
        {"rs50cr", 4.31226f, 9500, 13500},     {"rs50kx", 4.31226f, 9500, 13500},
        {"rs50rm", 4.31226f, 9500, 13500},     {"rs50yz", 4.31226f, 9500, 13500},
    };
    for (const Case &c : cases) {
        const BikeModel *m = bike_model_find(c.name);
        ASSERT_NE(m, nullptr) << c.name;
        const float *t = m->torque_full;
        bool fifty = std::strcmp(m->model_class, "50") == 0;
        // The low-speed plateau runs through point 9 (4500 rpm) for the 50s and through point 4
        // (2000 rpm) for the rest.
        int flat_end = fifty ? 9 : 4;
        for (int k = 0; k <= flat_end; k++) EXPECT_EQ(t[k], fifty ? 1.0f : 5.0f) << c.name << " " << k;
        int peak_point = c.peak_rpm / 500, zero_point = c.zero_rpm / 500;
        EXPECT_FLOAT_EQ(t[peak_point], c.peak) << c.name;
        for (int k = 0; k < bike_torque_points; k++) {
            if (k != peak_point) {
                // Strictly less, so the peak may stand at one point only.
                EXPECT_LT(t[k], c.peak) << c.name << " " << k;
            }
            if (k < zero_point) {
                EXPECT_GT(t[k], 0) << c.name << " " << k;
            }
        }
        EXPECT_EQ(t[zero_point], 0) << c.name;
        // The falling tail starts at point 28, unless the curve first reaches 0 there, as with a
        // zero at 14000 rpm; then it starts one point later. A zero at 13000 rpm leaves points 26
        // and 27 both at 0.
        int tail_start = zero_point < 28 ? 28 : 29;
        for (int k = zero_point; k < tail_start; k++) EXPECT_EQ(t[k], 0) << c.name << " " << k;
        for (int k = tail_start; k < bike_torque_points; k++) {
            // The tail drops one step every two points: -1 at 28 and 29, -2 at 30 and 31, and -11
            // at 49. The 50s take half of that, hence -5.5 at 49.
            float expect = -std::floor((k - 26) / 2.0f) * (fifty ? 0.5f : 1.0f);
            EXPECT_EQ(t[k], expect) << c.name << " " << k;
        }
        EXPECT_EQ(t[49], fifty ? -5.5f : -11.0f) << c.name;
    }
    // Two curves given in full, spot-checked where they bend.
    const BikeModel *crf = bike_model_find("crf250(2009)");
    EXPECT_FLOAT_EQ(crf->torque_full[13], 17.76f);
    EXPECT_FLOAT_EQ(crf->torque_full[27], 13.97f);
    const BikeModel *cr = bike_model_find("cr125");
    EXPECT_FLOAT_EQ(cr->torque_full[25], 2.10085f);
    EXPECT_EQ(cr->torque_full[27], 0);
}

// All classes share the first four points, which are not halved for the 50s. After them the 250f
// curve follows a formula, and the 125 curve has values of its own until it joins the 250f curve
// at point 24.
TEST(BikeModelTorque, ClosedCurvesByClass) {
    const float *f250 = bike_model_find("kx250f(2009)")->torque_closed;
    const float *f125 = bike_model_find("yz125")->torque_closed;
    const float *f50 = bike_model_find("rs50rm")->torque_closed;
    const float head[4] = {2, 2, 1, 0};
    for (int k = 0; k < 4; k++) {
        EXPECT_EQ(f250[k], head[k]);
        EXPECT_EQ(f125[k], head[k]);
        EXPECT_EQ(f50[k], head[k]);
    }
    // One step down every two points: -1 at 4 and 5, -2 at 6 and 7, -23 at 49.
    for (int k = 4; k < bike_torque_points; k++) EXPECT_EQ(f250[k], -std::floor((k - 2) / 2.0f)) << k;
    EXPECT_EQ(f250[49], -23);
    EXPECT_FLOAT_EQ(f125[5], -1.2f);
    EXPECT_FLOAT_EQ(f125[14], -3.33f);
    // Half the 125 value at the same point, -3.33 / 2.
    EXPECT_FLOAT_EQ(f50[14], -1.665f);
    EXPECT_FLOAT_EQ(f50[5], -0.6f);
    for (int k = 24; k < bike_torque_points; k++) {
        EXPECT_EQ(f125[k], f250[k]) << k;
        EXPECT_EQ(f50[k], f250[k] * 0.5f) << k;
    }
}

TEST(BikeModelTable, ClassValuesGearsAndPartNames) {
    for (int i = 0; i < bike_model_count; i++) {
        const BikeModel *m = bike_models[i];
        std::string cls = m->model_class;
        // A ratio of -1 marks an unused sixth gear. The cr125 is named apart because it has five
        // gears while the others of its class have six.
        if (cls == "250f" || std::strcmp(m->name, "cr125") == 0) {
            EXPECT_EQ(m->gear_ratios[5], -1) << m->name;
        } else {
            EXPECT_GT(m->gear_ratios[5], 0) << m->name;
        }
        for (int g = 0; g < 5; g++) EXPECT_GT(m->gear_ratios[g], 0) << m->name;
        if (cls == "250f") {
            EXPECT_EQ(m->frame_mass, 4.24f);
            EXPECT_EQ(m->shift_up_rpm, 12500);
        } else if (cls == "50") {
            EXPECT_EQ(m->driveline_stiffness, 1200);
            EXPECT_EQ(m->engine_inertia, 0.0011935820f);
        } else {
            // Reached by every class that is neither 250f nor 50, so a model with an unknown class
            // stops the test here.
            ASSERT_EQ(cls, "125") << m->name;
            EXPECT_EQ(m->shift_down_rpm, 9400);
        }
        // Every part name is a data name; the shared parts are shared.
        const char *names[] = {m->frame_mesh_name,       m->frame_shape_name,       m->default_bike_skin,
                               m->fork_upper_mesh_name,  m->fork_upper_shape_name,  m->fork_lower_mesh_name,
                               m->fork_lower_shape_name, m->swingarm_mesh_name,     m->swingarm_shape_name,
                               m->front_wheel_mesh_name, m->front_wheel_shape_name, m->rear_wheel_mesh_name,
                               m->rear_wheel_shape_name, m->default_wheel_skin,     m->head_mesh_name,
                               m->default_helmet_skin,   m->body_mesh_name,         m->body_fp_mesh_name,
                               m->rider_shape_name,      m->default_gear_skin,      m->side_plates_mesh_name,
                               m->front_plate_mesh_name, m->back_plate_mesh_name};
        for (const char *n : names) {
            // Must stop the test on null, because the next check reads the name's first character.
            ASSERT_NE(n, nullptr) << m->name;
            EXPECT_EQ(n[0], '@') << n;
        }
        EXPECT_STREQ(m->rider_shape_name, "@generic_rider.shp");
        EXPECT_EQ(m->skeleton_points, bike_models[0]->skeleton_points);
    }
    // Part prefixes: the 50s wear the 125 bodywork; the special edition only its skin.
    EXPECT_STREQ(bike_model_find("rs50kx")->frame_mesh_name, "@kx125_frame.ym");
    EXPECT_STREQ(bike_model_find("rs50kx")->default_bike_skin, "@kx125.png");
    EXPECT_STREQ(bike_model_find("yz250f_se(2006)")->default_bike_skin, "@yz250f_se.png");
    EXPECT_STREQ(bike_model_find("yz250f_se(2006)")->swingarm_mesh_name, "@yz250f_swingarm.ym");
    EXPECT_STREQ(bike_model_find("125sx")->front_plate_mesh_name, "@125sx_front_plate.ym");
    // The model year is not part of the mesh name.
    EXPECT_STREQ(bike_model_find("crf250(2007)")->fork_lower_mesh_name, "@crf250_fork_lower.ym");
}

// A fraction below 0 counts as 0, one above 1 as 1, and NaN as 0. The fork spring at 1.5 therefore
// gives its upper end, 698.8477 * 0.00074408, about 0.52, and the shock spring at 0.5 gives the
// middle of its range, about 4.65.
TEST(BikeModelSetup, ConversionsClampTheFraction) {
    const BikeModel *m = bike_models[0];
    struct Case { float (*convert)(const BikeModel *, float); float f; double expect; };
    const Case cases[] = {
        {bike_model_fork_spring_kg_mm, 0, 510.6964 * 0.0007440819724087572},
        {bike_model_fork_spring_kg_mm, 1.5f, 698.8477 * 0.0007440819724087572},
        {bike_model_fork_spring_kg_mm, NAN, 510.6964 * 0.0007440819724087572},
        {bike_model_shock_spring_kg_mm, -1, 2217.4976 * 0.0014881639448175144},
        {bike_model_shock_spring_kg_mm, 0.5f, (2217.4976 + 4031.814) / 2 * 0.0014881639448175144},
        {bike_model_fork_preload_mm, 1, 0.0833333 * 304.8},
        {bike_model_shock_preload_mm, 2, 0.0275 * 304.8},
        {bike_model_fork_oil_level_mm, 0, 127.0},  // the oil level range runs downward
        {bike_model_fork_oil_level_mm, 1, 76.2},
        {bike_model_fork_oil_level_mm, -1, 127.0},
    };
    for (const Case &c : cases) EXPECT_NEAR(c.convert(m, c.f), c.expect, 1e-3) << c.f;
    // Tooth counts are read from the model alone and take no setup fraction.
    EXPECT_EQ(bike_model_countershaft_teeth(bike_model_find("rm125")), 12);
    EXPECT_EQ(bike_model_rear_sprocket_teeth(bike_model_find("rm125")), 50);
}

}  // namespace
