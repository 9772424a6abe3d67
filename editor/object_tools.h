// The editor's object tools: timing gates moved and turned, billboards
// copied, painted and deleted, statues moved, turned, duplicated and
// deleted, tiles painted with their transitions, and decals placed, painted,
// moved, turned and deleted. None of them is covered by the undo ring.
#pragma once

struct Terrain;

// Tools 11-15 on the "cursor-left" press, on each tick of the drag, and on
// their keys (1 when the key was theirs).
void object_tool_click(int tool);
void object_tool_drag(int tool, unsigned tick);
int object_tool_key(int tool, unsigned code);

void statue_delete_at_pointer();
void decal_click();
void decal_place(int flag);
void decal_delete_near(float radius);
void tile_set_corner_material(Terrain *t, int x, int y, int material, int mask);
// One pass of tile painting around the pointer.
void tile_paint_pass();

// The runtime library's rand kept to 0..32767, as the editor's random angles
// and tile variants expect it.
int editor_rand();
