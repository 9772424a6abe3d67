// Leaving the editor view for riding: riders stood on the ground as it was
// before the edit, and come out standing on the edited ground, neither in it
// nor dropped from high above.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "editor/brushes.h"
#include "editor/editor.h"
#include "game/main_loop.h"
#include "game/menu.h"
#include "race_fixture.h"
#include "sim/contact.h"
#include "world/terrain_query.h"

namespace {

struct EditorRide : RaceField {
    std::vector<uint8_t> shading;
    void SetUp() override {
        RaceField::SetUp();
        shading.assign(size_t(terrain.side) * terrain.side * 3, 128);
        terrain.shading = shading.data();
        saved_mode = editor_mode;
        editor_mode = 1;
    }
    void TearDown() override {
        if (editor_state.terrain) editor_free();
        editor_mode = saved_mode;
        view_mode = view_bike;
        RaceField::TearDown();
    }
    int saved_mode = 0;
};

}  // namespace

TEST_F(EditorRide, TabOutOfTheEditorLiftsRidersClearOfRaisedGround) {
    reset_with({{0, lineup_human}, {1, lineup_robot}});
    for (int i = 0; i < 256; i++) race_step();
    Rider *rider = rider_slots[0];
    ASSERT_NE(rider, nullptr);
    const dReal *p = frame_pos(0);
    float x = float(p[0]), z = float(p[2]);
    float above = float(p[1]) - terrain_height_at(&terrain, x, z);

    editor_init(nullptr, &terrain);
    view_mode = view_editor;
    editor_state.tool = tool_raise;
    editor_strength.value = 5;
    editor_brush_apply(x, z, 40, 30);  // the whole bike stands in the raised ground
    editor_commit();
    ASSERT_GT(terrain_height_at(&terrain, x, z), 14.9f);
    EXPECT_TRUE(rider_collide_terrain(rider));
    physics_contact_group_empty();

    menu_screen = menu_none;
    MenuScreen previous = menu_screen;
    main_loop_handle_event('\t', 1, &previous);
    EXPECT_EQ(view_mode, view_chase);
    p = frame_pos(0);
    float now = float(p[1]) - terrain_height_at(&terrain, x, z);
    EXPECT_GT(now, above - 0.5f);
    EXPECT_LT(now, above + 0.75f) << "not dropped from high above";
    // Lifted until clear, then let down by an eighth of a foot onto the ground.
    rider_translate(rider, 0, 0.13f, 0);
    EXPECT_FALSE(rider_collide_terrain(rider)) << "clear of the raised ground";
    physics_contact_group_empty();
}

namespace {

struct EditorOnTrack : GeneratedTrack {
    void SetUp() override {
        GeneratedTrack::SetUp();
        saved_mode = editor_mode;
        editor_mode = 1;
        editor_attach();
    }
    void TearDown() override {
        GeneratedTrack::TearDown();
        editor_mode = saved_mode;
        editor_attach();
        view_mode = view_bike;
    }
    void start() {
        LineupCode codes[rider_slot_count] = {lineup_robot};
        race_tick = 0;
        race_reset(codes, 0, 0, 0, 3, 0);
        race_start_tick = 64;
    }
    int saved_mode = 0;
};

}  // namespace

// A hill raised on the robot's way is ridden over: the robot's bike passes
// the hill's top standing on it, high above the ground that was there.
TEST_F(EditorOnTrack, ARobotRidesOverARaisedHill) {
    start();
    ASSERT_NE(editor_state.terrain, nullptr) << "track load set the editor up";
    ASSERT_NE(rider_slots[0], nullptr);
    const dReal *p = dBodyGetPosition(rider_slots[0]->frame_body);
    float sx = float(p[0]), sz = float(p[2]);
    // Where the robot is 12 s after the gate drops, on the old ground.
    for (int i = 0; i < 64 + 12 * 128; i++) race_step();
    p = dBodyGetPosition(rider_slots[0]->frame_body);
    float hx = float(p[0]), hz = float(p[2]);
    ASSERT_GT(std::hypot(hx - sx, hz - sz), 100) << "the robot rode off";
    float old_ground = terrain_height_at(track_terrain, hx, hz);

    start();
    editor_state.tool = tool_raise;
    editor_strength.value = 4;
    editor_submode.index = submode_assign;
    editor_brush_apply(hx, hz, 40, 25);
    editor_commit();
    ASSERT_NEAR(terrain_height_at(track_terrain, hx, hz), old_ground + 4, 0.01);
    float closest = 1e9f, height_there = 0;
    for (int i = 0; i < 64 + 16 * 128; i++) {
        race_step();
        if (i < 64 + 4 * 128) continue;  // well away from the start first
        const dReal *q = dBodyGetPosition(rider_slots[0]->frame_body);
        float d = std::hypot(float(q[0]) - hx, float(q[2]) - hz);
        if (d < closest) closest = d, height_there = float(q[1]) - old_ground;
    }
    EXPECT_LT(closest, 8) << "the robot came by the hill";
    EXPECT_GT(height_there, 4.5f) << "and rode on top of it";
}
