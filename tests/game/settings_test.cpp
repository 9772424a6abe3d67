/*
 * Checks the global settings table and what is worked out from it: the defaults, the stability
 * presets that rewrite several assist values, the graphics values kept in globals of their own,
 * the bike names, and the copy handed to the rider code. The tests share the one global settings
 * object, so those that change it call settings_reset() first and do not rely on the order they
 * run in. The derived graphics globals change only when settings_derive_graphics() is called, so a
 * test must set its inputs, derive, and then compare.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/shared_state.h"
#include "game/settings.h"
#include "sim/rider.h"

TEST(Settings, DefaultsOfTheTable) {
    settings_reset();
    const Settings &s = settings;
    EXPECT_EQ(s.xres, 640);
    EXPECT_EQ(s.yres, 480);
    EXPECT_EQ(s.draw_ping, 1);
    EXPECT_EQ(s.billboard_optimize_lookahead, 8);
    // Choices are compared through the option text that the index selects, so a list that gains or
    // loses an entry ahead of the default is noticed even when the index stays the same.
    EXPECT_STREQ(s.bike.options[s.bike.index], "crf250(2009)");
    EXPECT_STREQ(s.name.text, "Joe Motocross");
    EXPECT_EQ(s.name.max_length, 63);
    EXPECT_STREQ(s.number.text, "999");
    EXPECT_EQ(s.number.max_length, 3);
    EXPECT_EQ(s.server_name.max_length, 127);
    EXPECT_STREQ(s.front_brake.options[s.front_brake.index], "Antilock");
    EXPECT_STREQ(s.rear_brake.options[s.rear_brake.index], "Normal");
    EXPECT_STREQ(s.video_mode.options[s.video_mode.index], "Default Fullscreen");
    EXPECT_STREQ(s.ground_texture_dim.options[s.ground_texture_dim.index], "128x128");
    EXPECT_STREQ(s.playback_mode.options[s.playback_mode.index], "Playback Only");
    EXPECT_EQ(s.reverse_steering.index, 1);
    EXPECT_EQ(s.sticky_dab.index, 0);
    EXPECT_EQ(s.laps.value, 5);
    EXPECT_EQ(s.laps.maximum, 50);
    EXPECT_EQ(s.max_steering_force.step, 5);
    EXPECT_EQ(s.rider_mass_distribution.minimum, 0.33);
    EXPECT_EQ(s.max_dab_speed.minimum, 10);
    EXPECT_STREQ(s.stop_wheelies.options[2], "Front Only");
    EXPECT_STREQ(s.rider_texture.options[0], "default");

    for (int i = 0; i < gate_slot_count; i++) {
        const UiChoice &g = gate_slot_choices[i];
        // Slot 20 is tested first because it also lies within 18 to 23: it gives 1, its neighbours
        // 18, 19, 21, 22 and 23 give 2, and the other slots 0.
        int expect = i == 20 ? 1 : (i >= 18 && i <= 23) ? 2 : 0;
        EXPECT_EQ(g.index, expect) << i;
        EXPECT_EQ(g.option_count, 5);
    }
    // Labels count from one while slots count from zero, so slot 39 is "Gate 40".
    EXPECT_STREQ(gate_slot_choices[0].label, "Gate 1");
    EXPECT_STREQ(gate_slot_choices[39].label, "Gate 40");
    EXPECT_STREQ(gate_slot_choices[0].options[4], "Robot (4 stroke)");
    for (const char *line : server_name_history) EXPECT_EQ(line[0], 0);
}

TEST(Settings, StabilityPresetsInterpolateBetweenRows) {
    struct Case {
        int stability, row;
        double roll_damping, roll_limit_angle, roll_limit_factor, direct_steering, slow_factor, falloff, land_factor;
    };
    // The row is the call's return value. Levels outside the range are held to its ends: -30 gives
    // the values of 0, and 250 those of 100. Between rows the values are blended: 90 gives a roll
    // damping of 77.5 and a direct steering of 0.5, on the way to 80 and 0 at level 100, and both
    // levels report row 4.
    const Case cases[] = {
        {0, 0, 40, 90, 0, 1, 1, 0, 1},
        {-30, 0, 40, 90, 0, 1, 1, 0, 1},
        {20, 1, 50, 45, 5, 1, 1, 0.125, 1.5},
        {50, 2, 65, 42.5, 21, 1, 1.75, 0.25, 2},
        {60, 3, 70, 40, 32, 1, 2, 0.25, 2},
        {90, 4, 77.5, 35, 32, 0.5, 2, 0.25, 2},
        {100, 4, 80, 35, 32, 0, 2, 0.25, 2},
        {250, 4, 80, 35, 32, 0, 2, 0.25, 2},
    };
    for (const Case &c : cases) {
        // Without a reset for each case, a value left by the case before could hide one the call
        // failed to write: the last five cases all expect a land damping factor of 2.
        settings_reset();
        EXPECT_EQ(setup_apply_assist_level(c.stability), c.row) << c.stability;
        const Settings &s = settings;
        EXPECT_DOUBLE_EQ(s.roll_damping.value, c.roll_damping) << c.stability;
        EXPECT_DOUBLE_EQ(s.roll_limit_angle.value, c.roll_limit_angle) << c.stability;
        EXPECT_DOUBLE_EQ(s.roll_limit_factor.value, c.roll_limit_factor) << c.stability;
        EXPECT_DOUBLE_EQ(s.direct_steering.value, c.direct_steering) << c.stability;
        EXPECT_DOUBLE_EQ(s.slow_damping_factor.value, c.slow_factor) << c.stability;
        EXPECT_DOUBLE_EQ(s.land_damping_falloff.value, c.falloff) << c.stability;
        EXPECT_DOUBLE_EQ(s.land_damping_factor.value, c.land_factor) << c.stability;
        // The constant columns.
        EXPECT_EQ(s.leveling.value, 20);
        EXPECT_EQ(s.steering_damping.value, 45);
        EXPECT_EQ(s.steering_strength.value, 75);
        EXPECT_EQ(s.max_steering_force.value, 400);
        EXPECT_EQ(s.slow_damping_speed.value, 40);
        // Never an aid: the stability slider itself.
        EXPECT_EQ(s.stability.value, 100);
    }
}

TEST(Settings, DerivedGraphicsValues) {
    struct Case {
        double ground_detail, texture_levels;
        int dim;
        double roost, model_detail, model_texture;
        float threshold;
        int min_level, size, roost_frequency;
        float lod_scale, lod_bias;
        int levels_dropped;
    };
    // The rows fit simple rules. The threshold is 0.125 / ground detail, so 25 gives 0.005. The
    // size is 32 doubled once per index, so 3 gives 256. Levels are 10 minus the detail with the
    // fraction cut off: 3.5 leaves 6.5, stored as 6. Roost 10.9 likewise becomes 10. The LOD scale
    // is x = (100 - detail) / 50 from detail 50 up, and x cubed below: 20 gives 1.6 cubed, 4.096.
    const Case cases[] = {
        {50, 9, 2, 250, 50, 9, 0.0025f, 1, 128, 250, 1, 0, 1},
        {100, 10, 0, 0, 100, 10, 0.00125f, 0, 32, 0, 0, 0, 0},
        {1, 0, 5, 995, 0, 0, 0.125f, 10, 1024, 995, 8, 50, 10},
        {25, 3.5, 3, 10.9, 75, 7.5, 0.005f, 6, 256, 10, 0.5f, 0, 2},
        {50, 9, 2, 250, 20, 9, 0.0025f, 1, 128, 250, 4.096f, 25, 1},
    };
    for (const Case &c : cases) {
        settings_reset();
        settings.ground_detail.value = c.ground_detail;
        settings.ground_texture_detail.value = c.texture_levels;
        settings.ground_texture_dim.index = c.dim;
        settings.roost_density.value = c.roost;
        settings.model_detail.value = c.model_detail;
        settings.model_texture_detail.value = c.model_texture;
        settings_derive_graphics();
        EXPECT_FLOAT_EQ(terrain_detail_threshold, c.threshold) << c.ground_detail;
        EXPECT_EQ(ground_texture_min_level, c.min_level) << c.texture_levels;
        EXPECT_EQ(ground_texture_size, c.size) << c.dim;
        EXPECT_EQ(roost_frequency, c.roost_frequency) << c.roost;
        EXPECT_FLOAT_EQ(lod_scale, c.lod_scale) << c.model_detail;
        EXPECT_FLOAT_EQ(lod_bias, c.lod_bias) << c.model_detail;
        EXPECT_EQ(model_texture_levels_dropped, c.levels_dropped) << c.model_texture;
    }
    // No ground detail at all: an infinite threshold, not a trap.
    settings_reset();
    settings.ground_detail.value = 0;
    settings_derive_graphics();
    EXPECT_TRUE(std::isinf(terrain_detail_threshold));
    // The infinite threshold sits in a global that outlives this test, so the graphics values are
    // derived once more from the defaults.
    settings_reset();
    settings_derive_graphics();
}

TEST(Settings, BikeOptionsAndTheirGraphicsPrefixes) {
    for (int i = 0; i < bike_option_count; i++) {
        ASSERT_NE(bike_model_options[i], nullptr);
        size_t n = strlen(bike_graphics_prefixes[i]);
        // Stops the test before n - 1 can wrap round on an empty prefix, and asks for at least one
        // character ahead of the dash.
        ASSERT_GT(n, 1u);
        EXPECT_EQ(bike_graphics_prefixes[i][n - 1], '-') << bike_model_options[i];
        for (int j = 0; j < i; j++) EXPECT_STRNE(bike_model_options[i], bike_model_options[j]);
    }
    // The old names renamed by configuration files are all offered.
    for (const BikeModelRename &r : bike_model_renames) {
        // Works on a copy, so selecting each new name leaves the bike in the global settings as it
        // was.
        UiChoice bike = settings.bike;
        EXPECT_EQ(ui_choice_set_from_string(&bike, r.new_name), 1) << r.new_name;
    }
    // One look-up serves the configuration, the race reset and the ghost demos.
    EXPECT_STREQ(bike_model_renamed("kx250f"), "kx250f(2008)");
    // A name with no entry to rename comes back unchanged, so callers can pass current names
    // through the same look-up.
    EXPECT_STREQ(bike_model_renamed("kx250f(2008)"), "kx250f(2008)");
    EXPECT_STREQ(bike_model_renamed("KX250F"), "KX250F");  // exact names only
    EXPECT_EQ(bike_model_renamed(nullptr), nullptr);
}

TEST(Settings, RiderSetUpReadsTheSettings) {
    settings_reset();
    // rider_settings_read is a function pointer and is called below, so the test stops here if it
    // does not point at the settings' own function.
    ASSERT_EQ(rider_settings_read, &settings_fill_rider_settings);
    settings.roll_limit_angle.value = 30;
    settings.stop_wheelies.index = 2;
    settings.arcade.index = 0;
    settings.max_dab_speed.value = 12;
    settings.fork_oil_level_adjustment.value = 80;
    settings.rider_zdamping.value = 10;
    settings.rider_mass_distribution.value = 0.45;
    RiderSettings r{};
    rider_settings_read(&r);
    EXPECT_EQ(r.roll_limit_angle, 30);
    EXPECT_EQ(r.stop_wheelies, 2);
    EXPECT_EQ(r.arcade, 0);
    // The front brake and, further down, the rider_ydamping of 50 were not set above: they show
    // that defaults are copied along with changed values.
    EXPECT_EQ(r.front_brake, 1);
    EXPECT_EQ(r.max_dab_speed, 12);
    EXPECT_EQ(r.fork_oil_level_adjustment, 80);
    EXPECT_EQ(r.rider_zdamping, 10);
    EXPECT_EQ(r.rider_ydamping, 50);
    EXPECT_EQ(r.rider_mass_distribution, 0.45);
    EXPECT_EQ(r.arcade_forbidden, 0);
    settings_reset();
}
