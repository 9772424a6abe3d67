// The object tools on the generated track: each action changes the track's
// records as a track maker expects, through the editor's key handling.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "editor/object_tools.h"
#include "engine/shared_state.h"
#include "engine/texture.h"
#include "support/gl_fixture.h"
#include "world/ground_texture.h"
#include "world/terrain.h"
#include "world/timing_gates.h"
#include "world/track.h"
#include "world/track_objects.h"
#include "world/world_fixture.h"

using namespace world_fixture;

namespace {

// One record serves the whole file. SetUp points track_terrain at it and fills it with track_load,
// and TearDown unloads it, so a test may change the loaded records without undoing its edits.
Terrain track_record;

// Fixture that loads the generated track with the editor switched on and drives the tools as a
// player would: put the pointer somewhere, send key events, let editor ticks pass. editor_mode is
// written before editor_attach on the way in and again on the way out, so the attach sees the mode
// that is to hold.
class EditorObjects : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        track_terrain = &track_record;
        saved_mode = editor_mode;
        editor_mode = 1;
        editor_attach();
        track_data_begin();
        fresh_folders(true);
        snprintf(track_dir, track_dir_size, "%s", "rabbithill");
        ASSERT_EQ(track_load(), 1);
        // press() and release() send menu_keys[menu_key_cursor_left], so an unbound key needs a
        // code of its own. Index 3, for example, becomes 0x1103, clear of the character codes such
        // as 'd' and 'x' that the tests also send.
        for (int i = 0; i < menu_key_count; i++)
            if (!menu_keys[i]) menu_keys[i] = 0x1100 + uint32_t(i);
        view_width = 1280, view_height = 720;
        // At zoom 2 the 720 pixels of window height show a quarter of the track's size, which
        // fixes the feet per pixel that move_by works with.
        editor_zoom.value = 2;
        editor_radius.value = 32;
    }
    void TearDown() override {
        track_unload();
        track_data_end();
        editor_mode = saved_mode;
        editor_attach();
    }
    void point_at(float x, float z) {
        // Centre the view there: the pointer then sits on the point exactly.
        editor_state.view_x = x, editor_state.view_z = z;
        // 640, 360 is a whole pixel, so no rounding enters here, unlike in move_by.
        pointer_x = view_width / 2, pointer_y = view_height / 2;
    }
    void press() { editor_handle_key(menu_keys[menu_key_cursor_left], 1); }
    void release() { editor_handle_key(menu_keys[menu_key_cursor_left], 0); }
    // Moves the pointer by world feet while the view stays.
    void move_by(float dx, float dz) {
        // The pointer holds whole pixels, so it lands within half a pixel of the distance asked
        // for. Tests that compare exact positions read editor_pointer_world afterwards instead of
        // adding dx and dz themselves.
        float wpp = editor_units_per_pixel();
        pointer_x += int(std::lround(dx / wpp));
        pointer_y += int(std::lround(dz / wpp));
    }
    // A press acts at once, but dragging and painting follow the pointer in editor_update. A move
    // therefore needs at least one tick before the release to have its effect.
    void ticks(int n) {
        for (int i = 0; i < n; i++) editor_update();
    }
    int saved_mode = 0;
};

}  // namespace

TEST_F(EditorObjects, GateMovesAndTurnsByItsHandle) {
    ASSERT_GT(timing_gate_count, 1);
    editor_set_tool(tool_timing_gate);
    // A copy, not a reference: the drag rewrites the table entry, and the old radius is compared
    // afterwards.
    TimingGate g = timing_gate_table[1];
    point_at(g.x, g.z);
    press();
    EXPECT_EQ(editor_state.selected_gate, 1);
    // Part 1 is the gate's body, which moves it; part 2, further down, is the handle, which turns
    // and resizes it.
    EXPECT_EQ(editor_state.drag_part, 1);
    move_by(12, -7);
    ticks(1);
    release();
    float wx, wz;
    // Read after the move, because the pixel rounding in move_by makes g.x + 12 only nearly right.
    editor_pointer_world(&wx, &wz);
    EXPECT_EQ(timing_gate_table[1].x, wx);
    EXPECT_EQ(timing_gate_table[1].z, wz);
    EXPECT_EQ(timing_gate_table[1].radius, g.radius);
    EXPECT_EQ(track_terrain->modified, 1);

    // The handle sits on the direction at the radius: dragged, it sets both.
    TimingGate &m = timing_gate_table[1];
    // The direction is not kept at unit length, so it is divided by its length before the radius
    // is applied. With dx 3, dz 4 and radius 10 the handle lies 6 and 8 feet from the gate.
    float len = std::hypot(m.dx, m.dz);
    point_at(m.x + m.dx / len * m.radius, m.z + m.dz / len * m.radius);
    // m refers to the live entry, so the centre is saved to show that it stays put.
    float gx = m.x, gz = m.z;
    press();
    EXPECT_EQ(editor_state.drag_part, 2);
    move_by(5, 5);
    ticks(1);
    release();
    editor_pointer_world(&wx, &wz);
    // The drag stores the raw offset from gate to pointer as the direction and its length as the
    // radius: an offset of 6, 8 gives dx 6, dz 8, radius 10.
    EXPECT_FLOAT_EQ(m.radius, std::hypot(wx - gx, wz - gz));
    EXPECT_FLOAT_EQ(m.dx, wx - gx);
    EXPECT_EQ(m.x, gx) << "turning leaves the gate where it is";

    // A click on nothing selects nothing.
    point_at(5, 5);
    press();
    release();
    EXPECT_EQ(editor_state.selected_gate, -1);
}

TEST_F(EditorObjects, StatuePlacedTurnedAndDeleted) {
    // Entries below first_track_statue are the start gates' own; the track's statues begin at this
    // index.
    int first = first_track_statue;
    ASSERT_GT(int(statue_list.count), first);
    editor_set_tool(tool_statues);
    // Copied by value, since the append that 'd' makes may move the list's items and leave a
    // pointer into them dangling.
    Statue s = *grow_array_at<Statue>(&statue_list, size_t(first));
    point_at(s.x, s.z);
    press();
    release();
    ASSERT_EQ(editor_state.selected_statue, first);
    size_t before = statue_list.count;
    point_at(300, 300);
    EXPECT_EQ(editor_handle_key('d', 1), 1);
    ASSERT_EQ(statue_list.count, before + 1);
    Statue *copy = grow_array_at<Statue>(&statue_list, before);
    EXPECT_EQ(copy->x, 300);
    EXPECT_EQ(copy->model, s.model);
    EXPECT_EQ(copy->texture, s.texture);
    EXPECT_EQ(copy->angle, s.angle);
    // The height is not taken over from the source: it is the ground at the new place plus the
    // source's offset.
    EXPECT_NEAR(copy->y, editor_height_at(track_terrain, 300, 300) + s.height_offset, 1e-3);

    // Dragged by its handle, the new statue turns to point at the pointer.
    press();  // on the copy itself: selects it
    release();
    ASSERT_EQ(editor_state.selected_statue, int(before));
    float r = editor_pick_radius();
    // The handle stands four pick radii from the statue along (-sin, -cos) of its angle. At angle
    // 0 that is straight toward -z, at (300, 300 - 4r).
    point_at(300 - 4 * r * std::sin(copy->angle), 300 - 4 * r * std::cos(copy->angle));
    press();
    ASSERT_EQ(editor_state.drag_part, 2);
    move_by(10, 0);
    ticks(1);
    release();
    float wx, wz;
    editor_pointer_world(&wx, &wz);
    copy = grow_array_at<Statue>(&statue_list, before);
    // The inverse of the handle's placing. A pointer straight toward -z gives atan2(0, positive) =
    // 0, and one straight toward +x gives minus a quarter turn.
    EXPECT_NEAR(copy->angle, std::atan2(-(wx - 300), -(wz - 300)), 1e-5);

    // Deleted under the pointer; the start gates before the track's statues never are.
    point_at(300, 300);
    EXPECT_EQ(editor_handle_key('x', 1), 1);
    EXPECT_EQ(statue_list.count, before);
    // When no start gates come first, entry 0 is a track statue that may be deleted, so the check
    // would not apply. 127 is the ASCII delete code, the other key tried for deleting.
    if (first > 0) {
        const Statue *gate = grow_array_at<Statue>(&statue_list, 0);
        point_at(gate->x, gate->z);
        editor_handle_key(127, 1);
        EXPECT_EQ(statue_list.count, before);
    }
}

TEST_F(EditorObjects, BillboardClickCopiesAndPaints) {
    int first = first_track_billboard;
    ASSERT_GT(int(billboard_list.count), first);
    editor_set_tool(tool_billboards);
    Billboard b = *grow_array_at<Billboard>(&billboard_list, size_t(first));
    // Start from a different selection, so that the click itself must bring about the one asserted
    // below. If first is 0 this is -1, no selection.
    editor_state.selected_billboard = first - 1;
    point_at(b.x, b.z);
    press();
    release();
    ASSERT_EQ(editor_state.selected_billboard, first);
    // Selecting a billboard also loads its height offset into the panel's slider.
    EXPECT_EQ(editor_height.value, b.height_offset);
    size_t before = billboard_list.count;
    // The slider is a factor on aspect times size, not feet: 2 with aspect 0.5 and size 10 gives
    // 10 feet.
    float spacing = float(editor_billboard_spacing.value) * b.aspect * b.size;
    // Open ground: no billboard within five spacings of the stroke.
    float ox = -1, oz = -1;
    // Searches a 25-foot grid and stops both loops at the first open spot. A negative ox doubles
    // as "not found", which the assertion after the loops catches.
    for (float z = 50; z < 1000 && ox < 0; z += 25)
        for (float x = 50; x < 1000 && ox < 0; x += 25) {
            bool open = true;
            for (size_t i = size_t(first); i < billboard_list.count && open; i++) {
                const Billboard *o = grow_array_at<Billboard>(&billboard_list, i);
                // The stroke runs three spacings from this point, so its far end still has more
                // than two spacings plus 10 feet to the nearest existing billboard.
                open = std::hypot(o->x - x, o->z - z) > 5 * spacing + 10;
            }
            if (open) ox = x, oz = z;
        }
    ASSERT_GE(ox, 0);
    point_at(ox, oz);
    press();
    EXPECT_EQ(billboard_list.count, before + 1) << "a click on empty ground copies the selected billboard";
    // Three spacings in one tick add a single billboard: the gap behind the pointer is not filled
    // in.
    move_by(spacing * 3, 0);
    ticks(1);
    EXPECT_EQ(billboard_list.count, before + 2) << "painting lays one each spacing";
    ticks(5);
    EXPECT_EQ(billboard_list.count, before + 2) << "not where one already stands";
    release();
    const Billboard *c = grow_array_at<Billboard>(&billboard_list, before);
    EXPECT_EQ(c->texture, b.texture);
    EXPECT_EQ(memcmp(c->color, b.color, 3), 0);
    point_at(ox, oz);
    // Removes the copy at the start of the stroke; the one three spacings away stays, hence before
    // + 1.
    editor_handle_key('x', 1);
    EXPECT_EQ(billboard_list.count, before + 1);
}

// A painted tile takes the chosen material, and each neighbour the
// transition tile whose touching corners show it.
TEST_F(EditorObjects, TilePaintSetsTransitionsAround) {
    Terrain *t = track_terrain;
    editor_set_tool(tool_tilemap_edit);
    int n = terrain_tiles_per_side(t);
    // A plain tile other than the one under the point.
    int tx = 40, tz = 40;
    // The tilemap is stored row by row along x, with tz choosing the row.
    int under = t->tilemap[tx + n * tz];
    int material = -1;
    // Bits 16 to 23 of a transition code hold the material of the corners whose flag is clear. The
    // first index that differs from the one under the point is taken, so painting has something to
    // change.
    for (int k = 0; k <= int(editor_tile.maximum) && material < 0; k++)
        if (((t->tile_transitions[under] >> 16) & 255) != k) material = k;
    ASSERT_GE(material, 0);
    editor_tile.value = material;
    editor_radius.value = 1;  // one tile
    float cell = t->cell_size;
    // A tile is two cells wide, so tile 40 covers cells 80 to 82 and its centre is at 81 cells.
    point_at((2 * tx + 1) * cell, (2 * tz + 1) * cell);
    press();
    ticks(1);
    release();
    int painted = t->tilemap[tx + n * tz];
    // Codes are compared rather than tile numbers, so another tile type with the same code also
    // passes.
    EXPECT_EQ(t->tile_transitions[painted], t->tile_transitions[material]);
    EXPECT_EQ(t->modified, 1);
    // The neighbour at +x shows the material on its two -x corners.
    auto corner = [&](int type, int bit) {
        // The low bits flag corners; a flagged corner shows the material in bits 8 to 15, an
        // unflagged one that in bits 16 to 23. For 0x020103, bit 2 is set and gives material 1,
        // while bit 8 is clear and gives material 2.
        int code = t->tile_transitions[type];
        return (code & bit) ? (code >> 8) & 255 : (code >> 16) & 255;
    };
    int right = t->tilemap[tx + 1 + n * tz];
    if (right != painted) {
        EXPECT_EQ(corner(right, 2), material);
        EXPECT_EQ(corner(right, 8), material);
    }
    // The diagonal neighbour touches the painted tile at one corner only, its -x, -z one, which is
    // bit 8. Bit 2 is thus the -x corner on the +z side.
    int below_right = t->tilemap[tx + 1 + n * (tz + 1)];
    EXPECT_EQ(corner(below_right, 8), material);

    // A material change that no tile type shows leaves the tile as it is.
    int kept = t->tilemap[5 + n * 5];
    tile_set_corner_material(t, 5, 5, 250, 1);
    EXPECT_EQ(t->tilemap[5 + n * 5], kept);
}

TEST_F(EditorObjects, DecalsPlacedPaintedAndDeleted) {
    Terrain *t = track_terrain;
    ASSERT_NE(t->decals.items, nullptr) << "the track ships a decals file";
    // One decal to copy from.
    Decal d{};
    d.texture = t->tile_textures[0];
    // The sine and cosine are stored beside the angle, so a decal built by hand must set the three
    // to agree.
    d.x = 500, d.z = 500, d.size = 4, d.aspect = 1;
    d.angle = 0, d.sin_angle = 0, d.cos_angle = 1;
    grow_array_append(&t->decals, &d);
    // The decal was appended straight to the list, so the grid made from that list has to be built
    // again to include it.
    terrain_decal_grid_rebuild(t);
    // Counts the hand-made decal, which therefore sits at first - 1; the first copy will get index
    // first.
    size_t first = t->decals.count;
    editor_state.selected_decal = int(first - 1);
    editor_set_tool(tool_decals);
    // 0.75 times size 4 and aspect 1 makes the 3-foot spacing that the steps below rely on.
    editor_decal_spacing.value = 0.75;
    editor_orientation.index = 0;  // Copy
    point_at(520, 500);
    press();
    EXPECT_EQ(t->decals.count, first + 1) << "a click on empty ground places a copy";
    EXPECT_EQ(editor_state.selected_decal, int(first));
    // Painting lays a new decal each time the pointer is more than 3 feet on.
    move_by(2, 0);
    // About 2 feet from the last decal, short of 3, so nothing is laid; the next move makes it
    // about 4 and one is.
    ticks(1);
    EXPECT_EQ(t->decals.count, first + 1);
    move_by(2, 0);
    ticks(1);
    EXPECT_EQ(t->decals.count, first + 2);
    release();
    // 'd' lays the next one of a chain, a spacing on toward the pointer.
    const Decal *last = grow_array_at<Decal>(&t->decals, t->decals.count - 1);
    float lx = last->x;
    // The 40 feet only give the direction: the new decal lands 3 feet from the last one, not under
    // the pointer.
    point_at(lx + 40, last->z);
    editor_handle_key('d', 1);
    ASSERT_EQ(t->decals.count, first + 3);
    EXPECT_NEAR(grow_array_at<Decal>(&t->decals, t->decals.count - 1)->x, lx + 3, 1e-4);
    // 'X' clears everything within 50 feet.
    point_at(510, 500);
    editor_handle_key('X', 1);
    for (size_t i = 0; i < t->decals.count; i++)
        EXPECT_GT(std::hypot(grow_array_at<Decal>(&t->decals, i)->x - 510, grow_array_at<Decal>(&t->decals, i)->z - 500),
                  50);
    // The source decal and its three copies lie within about 20 feet of 510, so four go: first + 3
    // - 4 = first - 1.
    EXPECT_EQ(t->decals.count, first - 1);
}

TEST_F(EditorObjects, LockedTerrainRefusesGatesStatuesAndTiles) {
    track_terrain->locked = 1;
    // Keeps the whole tilemap, so that a change to a tile anywhere would show, not just one under
    // the pointer.
    std::vector<uint8_t> tiles(track_terrain->tilemap,
                               track_terrain->tilemap + size_t(terrain_tiles_per_side(track_terrain)) *
                                                            terrain_tiles_per_side(track_terrain));
    editor_set_tool(tool_timing_gate);
    TimingGate g = timing_gate_table[0];
    point_at(g.x, g.z);
    press();
    move_by(10, 10);
    ticks(1);
    release();
    EXPECT_EQ(timing_gate_table[0].x, g.x);
    editor_set_tool(tool_statues);
    size_t statues = statue_list.count;
    // With a statue selected, 'd' has something to copy, so the unchanged count comes from the
    // lock and not from an empty selection.
    editor_state.selected_statue = int(statues - 1);
    editor_handle_key('d', 1);
    EXPECT_EQ(statue_list.count, statues);
    editor_set_tool(tool_tilemap_edit);
    editor_tile.value = 1;
    press();
    ticks(1);
    release();
    EXPECT_EQ(memcmp(tiles.data(), track_terrain->tilemap, tiles.size()), 0);
}
