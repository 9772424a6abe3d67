/*
 * Checks height gradients: their creation, evaluation, painting, dragging and point editing,
 * sampling from the terrain, and the 'edinfo' text that stores them. A gradient is a line from A
 * to B plus a profile of points, each with a distance from A, a height and a segment type. The
 * functions under test work on the gradient selected in the shared editor_state, so each test
 * builds an EditorTerrain and then creates or reads a gradient before using the helpers. Mouse
 * tests place the pointer, send the press, call editor_update to apply the movement and then send
 * the release.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "editor/gradients.h"
#include "editor_fixture.h"
#include "engine/core.h"
#include "engine/stream.h"
#include "support/test_env.h"

using editor_fixture::EditorTerrain;

namespace {

// Looks the array up anew on each call, so it follows a change of selection or a list that has
// grown. A gradient must be selected, since the null result is not checked.
ProfilePoint *points() { return static_cast<ProfilePoint *>(gradient_selected()->points.items); }
uint8_t *types() { return static_cast<uint8_t *>(gradient_selected()->types.items); }

// Replaces the selected gradient's profile.
void set_profile(const std::vector<ProfilePoint> &p, const std::vector<uint8_t> &t) {
    // Points and types are parallel arrays and must stay equally long, so both are emptied and
    // filled together; t needs at least as many entries as p.
    HeightGradient *g = gradient_selected();
    g->points.count = g->types.count = 0;
    for (size_t i = 0; i < p.size(); i++) {
        grow_array_append(&g->points, &p[i]);
        grow_array_append(&g->types, &t[i]);
    }
}

// Moves the two ends only. The profile keeps its distances, so its length can differ from the
// distance between A and B.
void place(float ax, float az, float bx, float bz) {
    HeightGradient *g = gradient_selected();
    g->ax = ax, g->az = az, g->bx = bx, g->bz = bz;
}

// Writes the text to a file and has the editor read it. Returns the number of gradients in the
// whole list afterwards, not just those read, or -1 when the file cannot be opened.
int read_edinfo(const std::string &text) {
    // Gives each call a file name of its own within the run.
    static int serial = 0;
    std::string path = test_make_dir("edinfo") + "/edinfo" + std::to_string(serial++);
    test_write_file(path, text);
    Stream *s = stream_new(path.c_str(), "rb");
    if (!s) return -1;
    edinfo_read(s);
    stream_delete(s);
    return int(editor_state.gradients.count);
}

// Finds the text anywhere in a line of the message ring, including messages from before the call,
// so a caller has to clear the ring first.
bool console_has(const char *text) {
    for (const auto &line : message_ring.lines)
        if (strstr(line, text)) return true;
    return false;
}

}  // namespace

TEST(EditorGradient, NewGradientLiesFromTheViewCentre) {
    EditorTerrain et;
    ASSERT_EQ(gradient_new(), 1);
    HeightGradient *g = gradient_selected();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->ax, editor_state.view_x);
    EXPECT_EQ(g->bx, editor_state.view_x + 50);
    EXPECT_EQ(g->bz, g->az);
    ASSERT_EQ(g->points.count, 2u);
    EXPECT_EQ(points()[0].distance, 0);
    EXPECT_EQ(points()[1].distance, 50);
    EXPECT_EQ(points()[1].height, 0);
    EXPECT_EQ(types()[0], segment_line);
    // Point 0 is a valid selection, so -1 stands for none.
    EXPECT_EQ(editor_state.selected_point, -1);
}

// A list that cannot grow leaves the new gradient out, and nothing is
// selected (not an index past the list's end).
TEST(EditorGradient, FailedNewGradientSelectsNothing) {
    EditorTerrain et;
    // Fills the list to its limit; the next gradient_new is the one that must fail.
    for (size_t i = 0; i < gradient_count_max; i++) ASSERT_EQ(gradient_new(), 1);
    EXPECT_EQ(editor_state.selected_gradient, int(gradient_count_max - 1));
    EXPECT_EQ(gradient_new(), 0);
    EXPECT_EQ(editor_state.selected_gradient, -1);
    EXPECT_EQ(gradient_selected(), nullptr);
    EXPECT_EQ(editor_state.gradients.count, gradient_count_max);
    // Evaluating with nothing selected has to give 0 instead of reading through the null gradient.
    EXPECT_EQ(gradient_linear_eval(10, 10), 0);
}

// Points (0, 0) Line, (10, 4) Curve, (20, 4) Line, (30, 10): the Curve runs
// from slope 0.4 (the Line before it) into slope 0.6 (the Line after it),
// h = 4 + 4t - 14t^2 + 10t^3 over t = (d - 10) / 10.
TEST(EditorGradient, ProfileGivesWhatItsCurveSays) {
    EditorTerrain et;
    gradient_new();
    // A type belongs to the segment that starts at its point, so the Curve spans distances 10 to
    // 20 and the last type shapes no segment.
    set_profile({{0, 0}, {10, 4}, {20, 4}, {30, 10}}, {segment_line, segment_curve, segment_line, segment_line});
    // The line runs along x from 100, so x = 100 + d lies at distance d whatever z is; the linear
    // checks use z = 37 to show that.
    place(100, 100, 130, 100);
    struct Case {
        float distance, height;
    };
    // At 12.5, t is 0.25 and h = 4 + 1 - 0.875 + 0.15625 = 4.28125. Before the first point and
    // past the last the height holds at the end values, 0 at -3 and 10 at 45.
    const Case cases[] = {{-3, 0},      {0, 0},  {5, 2},     {10, 4},  {12.5f, 4.28125f}, {15, 3.75f},
                          {18, 3.36f},  {20, 4}, {25, 7},    {30, 10}, {45, 10}};
    for (const Case &c : cases) {
        EXPECT_NEAR(gradient_profile_eval(c.distance), c.height, 1e-5) << c.distance;
        EXPECT_NEAR(gradient_linear_eval(100 + c.distance, 37), c.height, 1e-5) << c.distance;
    }
    EXPECT_NEAR(gradient_point_slope(1), 0.4f, 1e-6);
    EXPECT_NEAR(gradient_point_slope(2), 0.6f, 1e-6);
    // The end points have one neighbour each and take the slope of that segment: 4 / 10 at the
    // start and 6 / 10 at the end.
    EXPECT_NEAR(gradient_point_slope(0), 0.4f, 1e-6);
    EXPECT_NEAR(gradient_point_slope(3), 0.6f, 1e-6);
    // Radial: in front of A the distance from A; behind it the distance from the line.
    EXPECT_NEAR(gradient_radial_eval(100, 115), 3.75f, 1e-5);
    // This point is 5 behind A and 5 beside the line, so the distance is 5 and the height 2.
    // Measured from A it would be about 7.07 and give 2.83.
    EXPECT_NEAR(gradient_radial_eval(95, 105), 2, 1e-5);
    // Behind A but on the line itself, so the distance is 0, not 10.
    EXPECT_NEAR(gradient_radial_eval(90, 100), 0, 1e-5);
}

// With Strength s at most 1 each pass moves a vertex by the fraction s of
// its whole change.
TEST(EditorGradient, PaintStepsByStrength) {
    editor_fixture::set_menu_keys();
    for (float strength : {0.25f, 8.0f}) {
        EditorTerrain et;
        gradient_new();
        // Flat at 20 and longer than the line, so the paint's target height is 20 wherever it is
        // evaluated.
        set_profile({{0, 20}, {500, 20}}, {segment_line, segment_line});
        place(0, 128, 300, 128);
        editor_state.tool = tool_gradient_linear_paint;
        editor_strength.value = strength;
        et.point_at(128, 128);
        // Read before the press, as the fractions below are all measured from this starting
        // height.
        float h = et.h(64, 64);
        editor_handle_key(menu_keys[menu_key_cursor_left], 1);
        for (int pass = 1; pass <= 4; pass++) {
            editor_update();
            // Strength 0.25 brings the vertex 25, 50, 75 and 100 percent of the way to 20 in
            // passes 1 to 4; strength 8 gets there in the first pass.
            float want = strength >= 1 ? 20 : h + (20 - h) * std::fmin(1.0f, strength * float(pass));
            EXPECT_NEAR(et.h(64, 64), want, 1e-4) << strength << " pass " << pass;
            // Together with the update above this makes 32 updates per pass, so the height is
            // checked after updates 1, 33, 65 and 97.
            for (int i = 1; i < 32; i++) editor_update();
        }
        editor_handle_key(menu_keys[menu_key_cursor_left], 0);
    }
}

TEST(EditorGradient, PlacementDragsEndsAndKeepsShapedLengths) {
    editor_fixture::set_menu_keys();
    EditorTerrain et;
    editor_state.tool = tool_gradient_placement;
    gradient_new();
    place(100, 100, 150, 100);
    set_profile({{0, 0}, {50, 0}}, {segment_line, segment_line});
    // Drag B of an untouched gradient: it reaches the pointer and its flat
    // profile spans the new length.
    et.point_at(150, 100);
    editor_handle_key(menu_keys[menu_key_cursor_left], 1);
    // Part 1 is end A and part 2 is end B;
    EXPECT_EQ(editor_state.drag_part, 2);
    et.point_at(100, 170);
    editor_update();
    editor_handle_key(menu_keys[menu_key_cursor_left], 0);
    HeightGradient *g = gradient_selected();
    float wx, wz;
    // The expected end is read back from the pointer, so the exact comparisons do not rely on
    // point_at landing precisely on (100, 170).
    editor_pointer_world(&wx, &wz);
    EXPECT_EQ(g->bx, wx);
    EXPECT_EQ(g->bz, wz);
    ASSERT_EQ(g->points.count, 2u);
    EXPECT_FLOAT_EQ(points()[1].distance, std::hypot(wx - 100, wz - 100));

    // A shaped gradient only turns: B stays at its last point's distance.
    points()[1].height = 3;
    // About 70, the distance from (100, 100) to (100, 170). The height of 3 set above is what
    // makes the gradient count as shaped.
    float reach = points()[1].distance;
    et.point_at(g->bx, g->bz);
    editor_handle_key(menu_keys[menu_key_cursor_left], 1);
    ASSERT_EQ(editor_state.drag_part, 2);
    et.point_at(200, 100);
    editor_update();
    editor_handle_key(menu_keys[menu_key_cursor_left], 0);
    // The pointer is 100 away from A, yet B stops at about (170, 100): the drag sets the direction
    // and the profile sets the length.
    EXPECT_NEAR(std::hypot(g->bx - g->ax, g->bz - g->az), reach, 1e-3);
    EXPECT_NEAR(g->bz, 100, 0.2);

    // Dragging A moves a shaped gradient whole.
    float dx = g->bx - g->ax;
    et.point_at(g->ax, g->az);
    editor_handle_key(menu_keys[menu_key_cursor_left], 1);
    ASSERT_EQ(editor_state.drag_part, 1);
    et.point_at(60, 60);
    editor_update();
    editor_handle_key(menu_keys[menu_key_cursor_left], 0);
    editor_pointer_world(&wx, &wz);
    EXPECT_EQ(g->ax, wx);
    // B has moved by the same amount as A, so the offset between them is unchanged.
    EXPECT_NEAR(g->bx - g->ax, dx, 1e-3);
}

TEST(EditorGradient, EditInsertsMovesAndDeletesPoints) {
    editor_fixture::set_menu_keys();
    EditorTerrain et;
    editor_state.tool = tool_gradient_edit;
    gradient_new();
    // The profile is edited as a graph on the map with A as its origin: distance is x - 50 and
    // height is 150 - z, so smaller z means higher.
    place(50, 150, 100, 150);
    set_profile({{0, 0}, {50, 0}}, {segment_line, segment_line});
    // A click between the two ends adds a point at the pointer's graph place.
    et.point_at(70, 140);
    editor_handle_key(menu_keys[menu_key_cursor_left], 1);
    ASSERT_EQ(gradient_selected()->points.count, 3u);
    // The click near (70, 140) makes a point at about distance 20 and height 10. It becomes index
    // 1 and the old end moves to index 2.
    EXPECT_EQ(editor_state.selected_point, 1);
    float wx, wz;
    editor_pointer_world(&wx, &wz);
    EXPECT_FLOAT_EQ(points()[1].distance, wx - 50);
    EXPECT_FLOAT_EQ(points()[1].height, 150 - wz);
    // Dragged past its right neighbour it goes.
    et.point_at(110, 140);
    // The pointer is now at distance 60, beyond the end point at 50. Removing the point keeps the
    // distances in rising order.
    editor_update();
    editor_handle_key(menu_keys[menu_key_cursor_left], 0);
    EXPECT_EQ(gradient_selected()->points.count, 2u);
    EXPECT_EQ(editor_state.selected_point, -1);
    // An end point only moves up and down.
    et.point_at(100, 150);
    editor_handle_key(menu_keys[menu_key_cursor_left], 1);
    ASSERT_EQ(editor_state.selected_point, 1);
    et.point_at(90, 130);
    editor_update();
    editor_handle_key(menu_keys[menu_key_cursor_left], 0);
    // The pointer's distance is about 40, but the end stays at 50 and takes only the new height,
    // about 20.
    EXPECT_EQ(points()[1].distance, 50);
    editor_pointer_world(&wx, &wz);
    EXPECT_FLOAT_EQ(points()[1].height, 150 - wz);
}

TEST(EditorGradient, SetFromTerrainOnFlatGroundKeepsTheEnds) {
  {
    // The inner scope ends this terrain before the rolling one is built, as both work through the
    // same editor_state.
    EditorTerrain et;
    for (size_t i = 0; i < terrain_vertex_count(&et.t); i++) et.t.heights[i] = 7;
    // The heights were written directly and not by a tool, so the flag is set by hand for the
    // commit to take them in.
    editor_state.pending = 1;
    editor_commit();
    gradient_new();
    place(20, 20, 80.5f, 41);
    gradient_set_from_terrain();
    // On level ground the points between the ends add nothing to the profile, so just the two ends
    // remain.
    ASSERT_EQ(gradient_selected()->points.count, 2u);
    EXPECT_EQ(types()[0], segment_line);
    EXPECT_EQ(points()[0].height, 7);
    EXPECT_FLOAT_EQ(points()[1].distance, std::hypot(60.5f, 21.0f));
  }
    // On the rolling pattern the profile follows the ground.
    EditorTerrain rolling;
    gradient_new();
    place(20, 20, 120, 20);
    gradient_set_from_terrain();
    size_t n = gradient_selected()->points.count;
    EXPECT_GT(n, 4u);
    // The line runs along x from (20, 20), so distance d lies over the ground at x = 20 + d.
    for (float d = 0; d <= 100; d += 2)
        EXPECT_NEAR(gradient_profile_eval(d), editor_height_at(&rolling.t, 20 + d, 20), 0.1) << d;
}

// A saved gradient list reads back the same, to six decimals.
TEST(EditorEdinfo, WrittenListReadsBack) {
    EditorTerrain et;
    gradient_new();
    place(1.5f, 2.25f, 40.125f, -3.5f);
    // These values are exact in binary and need at most three decimals, so the comparisons after
    // reading back can be exact.
    set_profile({{0, 1}, {12.5f, 3.25f}, {30, -2}}, {segment_curve, segment_line, segment_line});
    gradient_new();
    // The ends are now 80 apart while the profile still ends at 50; the text has to keep both as
    // they are.
    place(200, 10, 200, 90);
    std::string path = test_make_dir("edinfo_write") + "/edinfo";
    Stream *s = stream_new(path.c_str(), "wb");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(edinfo_write(s), 1);
    stream_delete(s);
    std::string text = test_read_file(path);
    EXPECT_EQ(text,
              "add_gradient 1.500000 2.250000 40.125000 -3.500000\n"
              "add_point 1 0.000000 1.000000\n"
              "add_point 0 12.500000 3.250000\n"
              "add_point 0 30.000000 -2.000000\n"
              "add_gradient 200.000000 10.000000 200.000000 90.000000\n"
              "add_point 0 0.000000 0.000000\n"
              "add_point 0 50.000000 0.000000\n");
    // The list must be empty here, because read_edinfo returns the size of the whole list.
    gradient_free_all();
    EXPECT_EQ(read_edinfo(text), 2);
    EXPECT_EQ(editor_state.selected_gradient, 1) << "the last gradient read stays selected";
    editor_state.selected_gradient = 0;
    EXPECT_EQ(gradient_selected()->ax, 1.5f);
    EXPECT_EQ(gradient_selected()->bz, -3.5f);
    ASSERT_EQ(gradient_selected()->points.count, 3u);
    EXPECT_EQ(types()[0], segment_curve);
    EXPECT_EQ(points()[1].height, 3.25f);
}

// Damaged files: lines that do not parse are skipped; a gradient that would
// divide by zero or read past its last point is left out with a message.
TEST(EditorEdinfo, DamagedFiles) {
    struct Case {
        const char *what;
        std::string text;
        int gradients;
        // Tells a gradient that was left out with a message from lines that were skipped silently.
        bool refused;
    };
    // The 2500 spaces stand in front of a valid add_point, so the overlong line must not cost the
    // gradient or produce a message.
    std::string long_line = "add_gradient 0 0 10 0\nadd_point 0 0 0\n" + std::string(2500, ' ') +
                            "add_point 0 5 9\nadd_point 0 10 0\n";
    // A header with too few numbers is a skipped line, so its points belong to no gradient and no
    // message appears. The garbage text gets an explicit length of 16 to keep its embedded zero
    // byte.
    const Case cases[] = {
        {"empty", "", 0, false},
        {"points before any gradient", "add_point 0 0 0\nadd_point 0 9 0\n", 0, false},
        {"both ends at one place", "add_gradient 5 5 5 5\nadd_point 0 0 0\nadd_point 0 10 1\n", 0, true},
        {"no points", "add_gradient 0 0 10 0\n", 0, true},
        {"one point", "add_gradient 0 0 10 0\nadd_point 1 0 3\n", 0, true},
        {"two points at one distance", "add_gradient 0 0 10 0\nadd_point 1 4 0\nadd_point 0 4 2\n", 0, true},
        {"distances going back", "add_gradient 0 0 10 0\nadd_point 0 0 0\nadd_point 0 8 1\nadd_point 0 3 1\n", 0,
         true},
        {"a number too big for a float", "add_gradient 0 0 1e60 0\nadd_point 0 0 0\nadd_point 0 9 0\n", 0, true},
        {"a distance beyond a million feet", "add_gradient 0 0 10 0\nadd_point 0 0 0\nadd_point 0 2e7 5e30\n", 0, true},
        {"a bad gradient between good ones",
         "add_gradient 0 0 10 0\nadd_point 0 0 0\nadd_point 0 10 0\nadd_gradient 1 1 1 1\n"
         "add_gradient 3 0 9 0\nadd_point 2 0 1\nadd_point 7 6 2\n",
         2, true},
        {"fewer than four numbers", "add_gradient 0 0 10\nadd_point 0 0 0\nadd_point 0 10 0\n", 0, false},
        {"keywords run on", "add_gradientx 0 0 10 0\nadd_pointy 0 0 0\n", 0, false},
        {"a line longer than the buffer", long_line, 1, false},
        {"garbage", std::string("\x01\xff\0add_gradient", 16), 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EditorTerrain et;
        // Without clearing, a message from an earlier case would satisfy console_has in this one.
        memset(&message_ring, 0, sizeof message_ring);
        EXPECT_EQ(read_edinfo(c.text), c.gradients);
        EXPECT_EQ(console_has("of 'edinfo' left out"), c.refused);
        if (c.gradients > 0) {
            EXPECT_EQ(editor_state.selected_gradient, c.gradients - 1);
            HeightGradient *g = gradient_selected();
            ASSERT_GE(g->points.count, 2u);
            // Distances must rise strictly, since two equal ones would make a segment of zero
            // length to divide by.
            for (size_t i = 1; i < g->points.count; i++) EXPECT_GT(points()[i].distance, points()[i - 1].distance);
        } else {
            EXPECT_EQ(gradient_selected(), nullptr);
        }
    }
    // Any type number but 1 is a Line.
    EditorTerrain et;
    read_edinfo("add_gradient 3 0 9 0\nadd_point 2 0 1\nadd_point 1 6 2\nadd_point -7 9 2\n");
    ASSERT_EQ(gradient_selected()->points.count, 3u);
    EXPECT_EQ(types()[0], segment_line);
    EXPECT_EQ(types()[1], segment_curve);
    EXPECT_EQ(types()[2], segment_line);
}
