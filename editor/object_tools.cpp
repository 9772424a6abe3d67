/*
 * Turns clicks, drags and keys at the pointer into changes to timing gates, billboards, statues,
 * decals and ground tiles, with the functions at the end choosing the handler by tool. A click
 * stores what it hit in editor_state: the selected index and drag_part, 1 for the object itself
 * and 2 for its direction handle. Later drags act on those two, so a click has to come first.
 * Statues and decals are also held in lookup grids, which must be brought up to date when an entry
 * moves, appears or goes. Each handler reads the pointer afresh.
 */
#include "editor/object_tools.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "editor/editor.h"
#include "engine/model.h"
#include "engine/texture.h"
#include "world/ground_texture.h"
#include "world/terrain.h"
#include "world/terrain_query.h"
#include "world/timing_gates.h"
#include "world/track_objects.h"

namespace {

const float pi_f = 3.14159265358979f;

struct Point {
    float x, z;
};

Point pointer_world() {
    Point w;
    editor_pointer_world(&w.x, &w.z);
    return w;
}

// Half the pick radius is the radius of the rings drawn on the markers, so a click counts where
// the ring is seen. It is squared to suit hit, which compares squared distances and needs no root.
float half_pick2() {
    float h = editor_pick_radius() * 0.5f;
    return h * h;
}

bool hit(float x, float z, Point w, float reach2) { return (x - w.x) * (x - w.x) + (z - w.z) * (z - w.z) < reach2; }

// Maps 0 to -pi and 32767 to pi, which relies on editor_rand staying within 15 bits.
float random_angle() { return float(editor_rand()) * (1.0f / 32767) * 2 * pi_f - pi_f; }

Terrain *terrain() { return editor_state.terrain; }

// ---------------------------------------------------------------------------
// Timing gates
// ---------------------------------------------------------------------------

void gate_click() {
    EditorState &e = editor_state;
    Point w = pointer_world();
    float reach2 = half_pick2();
    for (int i = 0; i < timing_gate_count; i++) {
        const TimingGate &g = timing_gate_table[i];
        // Set before the tests so that either hit can simply return; if no gate is hit, the end of
        // the function sets it back to -1.
        e.selected_gate = i;
        if (hit(g.x, g.z, w, reach2)) {
            e.drag_part = 1;
            return;
        }
        float len = std::hypot(g.dx, g.dz);
        // The same formula that places the handle on the map. A gate without direction has its
        // handle at the centre, where the test above has already taken the click as a move.
        float hx = g.x + (len > 0 ? g.dx / len : 0) * g.radius, hz = g.z + (len > 0 ? g.dz / len : 0) * g.radius;
        if (hit(hx, hz, w, reach2)) {
            e.drag_part = 2;
            return;
        }
    }
    e.selected_gate = -1;
    e.drag_part = 0;
}

void gate_drag() {
    EditorState &e = editor_state;
    int i = e.selected_gate;
    if (terrain()->locked || i < 0 || i >= timing_gate_count) return;
    TimingGate &g = timing_gate_table[i];
    Point w = pointer_world();
    if (e.drag_part == 1) {
        g.x = w.x, g.y = 0, g.z = w.z;
    } else if (e.drag_part == 2) {
        // The direction is kept at full length, not normalised, and the radius is that length: a
        // pointer 3 and 4 feet off the centre gives 5. The handle therefore stays under the
        // pointer.
        g.dx = w.x - g.x, g.dy = 0, g.dz = w.z - g.z;
        g.radius = std::hypot(g.dx, g.dz);
    } else {
        // The press hit no gate, so the track must not be marked as modified.
        return;
    }
    terrain()->modified = 1;
}

// ---------------------------------------------------------------------------
// Billboards
// ---------------------------------------------------------------------------

Billboard *billboard_at(int i) {
    // Takes any index, -1 included, and answers null outside the list. The pointer holds only
    // until the list grows or loses an entry.
    return i >= 0 && size_t(i) < billboard_list.count ? grow_array_at<Billboard>(&billboard_list, size_t(i)) : nullptr;
}

// From the one after the selection round the whole list, so clicks on a
// cluster go through it.
int billboard_find(Point w, float reach2) {
    size_t n = billboard_list.count;
    if (n == 0) return -1;
    // With 5 billboards and number 3 selected the order is 4, 0, 1, 2, 3, so the selected one is
    // found again only if no other is in reach. A selection of -1 starts at 0.
    size_t start = size_t(editor_state.selected_billboard + 1 > 0 ? editor_state.selected_billboard + 1 : 0);
    for (size_t k = 0; k < n; k++) {
        size_t i = (start + k) % n;
        const Billboard *b = grow_array_at<Billboard>(&billboard_list, i);
        if (hit(b->x, b->z, w, reach2)) return int(i);
    }
    return -1;
}

int billboard_copy_at(Point w) {
    const Billboard *s = billboard_at(editor_state.selected_billboard);
    if (!s) return -1;
    Billboard source = *s;  // the list may move as it grows
    // billboard_add takes the picture by name, so the texture is turned back into one; no texture
    // gives a null name.
    const char *name = source.texture ? texture_name(source.texture) : nullptr;
    int i = billboard_add(w.x, source.height_offset, w.z, source.size, source.aspect, name);
    Billboard *b = billboard_at(i);
    // The colour is not among the arguments of billboard_add and is copied over afterwards, if the
    // new entry exists.
    if (b) memcpy(b->color, source.color, 3);
    return i;
}

void billboard_click() {
    EditorState &e = editor_state;
    Point w = pointer_world();
    int i = billboard_find(w, half_pick2());
    if (i >= 0) {
        e.selected_billboard = i;
        // The height slider takes over the value of the billboard just picked.
        editor_height.value = billboard_at(i)->height_offset;
        // Without a last billboard the paint step does nothing, so dragging after a pick does not
        // lay copies.
        e.last_billboard = -1;
        return;
    }
    // A click on empty ground places a copy of the selected billboard and makes it the start of a
    // painted row.
    if (billboard_at(e.selected_billboard)) e.last_billboard = billboard_copy_at(w);
}

void billboard_paint() {
    EditorState &e = editor_state;
    const Billboard *last = billboard_at(e.last_billboard);
    if (!billboard_at(e.selected_billboard) || !last) return;
    // The spacing slider counts billboard widths: 2 with size 10 and aspect 0.5 means 10 feet.
    float spacing = float(editor_billboard_spacing.value) * last->aspect * last->size;
    Point w = pointer_world();
    // The pointer must first get clear of the last copy, which is quick to test, and then of every
    // other billboard, so going back over a painted row adds nothing.
    if (hit(last->x, last->z, w, spacing * spacing)) return;
    if (billboard_find(w, spacing * spacing) >= 0) return;
    e.last_billboard = billboard_copy_at(w);
}

void billboard_delete() {
    EditorState &e = editor_state;
    int i = billboard_find(pointer_world(), half_pick2());
    // Entries before first_track_billboard cannot be deleted with this tool.
    if (i < 0 || i < first_track_billboard) return;
    grow_array_remove(&billboard_list, size_t(i));
    // Later entries move down by one, and the selection follows the billboard it named.
    if (e.selected_billboard > i) e.selected_billboard--;
    // The remembered index may now mean another entry, so painting has to start again with a
    // click.
    e.last_billboard = -1;
}

// ---------------------------------------------------------------------------
// Statues
// ---------------------------------------------------------------------------

Statue *statue_at(int i) {
    return i >= 0 && size_t(i) < statue_list.count ? grow_array_at<Statue>(&statue_list, size_t(i)) : nullptr;
}

// The handle is the arrow's tip, four pick radii ahead; angle 0 faces -z. A statue at (100, 100)
// with angle 0 and r = 5 has its handle at (100, 80).
void statue_handle(const Statue *s, float r, float *x, float *z) {
    *x = s->x - 4 * r * std::sin(s->angle);
    *z = s->z - 4 * r * std::cos(s->angle);
}

void statue_click() {
    EditorState &e = editor_state;
    Point w = pointer_world();
    float reach2 = half_pick2(), r = editor_pick_radius();
    // All centres are tried before any handle, so where one statue's handle lies over another
    // statue, the click takes the statue.
    for (size_t i = 0; i < statue_list.count; i++) {
        if (hit(statue_at(int(i))->x, statue_at(int(i))->z, w, reach2)) {
            e.selected_statue = int(i);
            e.drag_part = 1;
            return;
        }
    }
    for (size_t i = 0; i < statue_list.count; i++) {
        float hx, hz;
        statue_handle(statue_at(int(i)), r, &hx, &hz);
        if (hit(hx, hz, w, reach2)) {
            e.selected_statue = int(i);
            e.drag_part = 2;
            return;
        }
    }
    e.drag_part = 0;
    e.selected_statue = -1;
}

void statue_drag() {
    EditorState &e = editor_state;
    Statue *s = statue_at(e.selected_statue);
    if (terrain()->locked || !s) return;
    Point w = pointer_world();
    if (e.drag_part == 1) {
        s->x = w.x, s->y = 0, s->z = w.z;
        // Needs the new x and z in place, as it fits the statue to the ground there.
        statue_place_on_terrain(s);
        // Only a move needs the grid built again; turning leaves the statue at its position.
        statue_grid_rebuild();
    } else if (e.drag_part == 2) {
        // A statue facing the viewer has no heading to turn.
        if (s->angle >= 3.25f) return;
        // The reverse of statue_handle: the angle whose handle lies in the pointer's direction.
        // Straight towards -z gives 0.
        float angle = std::atan2(-(w.x - s->x), -(w.z - s->z));
        // An upright statue keeps its angle beyond -2 pi, so it stays upright.
        if (s->angle <= -2 * pi_f) angle -= 4 * pi_f;
        // atan2 answers between -pi and pi, so an upright statue ends up between -5 pi and -3 pi,
        // still below the limit tested above.
        s->angle = angle;
        statue_place_on_terrain(s);
    } else {
        return;
    }
    terrain()->modified = 1;
}

void statue_duplicate() {
    EditorState &e = editor_state;
    Statue *s = statue_at(e.selected_statue);
    if (terrain()->locked || !s) return;
    Point w = pointer_world();
    // Copied by value because adding may move the list and leave s pointing at old memory.
    Statue source = *s;
    const char *mesh = source.model ? mesh_get_name(source.model) : nullptr;
    const char *texture = source.texture ? texture_name(source.texture) : nullptr;
    // Passes the offset from the ground, not the absolute y, so the copy stands equally high above
    // its own spot. The selection stays on the source.
    statue_add(w.x, source.height_offset, w.z, source.angle, mesh, texture, source.shape_name);
    statue_grid_rebuild();
    terrain()->modified = 1;
}

// ---------------------------------------------------------------------------
// Decals
// ---------------------------------------------------------------------------

GrowArray *decals() { return terrain()->decals.items ? &terrain()->decals : nullptr; }

Decal *decal_at(int i) {
    GrowArray *list = decals();
    return list && i >= 0 && size_t(i) < list->count ? grow_array_at<Decal>(list, size_t(i)) : nullptr;
}

// With "Hide different" only decals of the selected decal's picture count.
bool decal_considered(const Decal *d) {
    if (editor_hide_different.index != 1) return true;
    const Decal *s = decal_at(editor_state.selected_decal);
    // With nothing selected the picture to match is 0, the same rule the map view uses to hide
    // decals.
    return d->texture == (s ? s->texture : 0u);
}

// The same place as a statue's handle, since both are drawn with the same arrow.
void decal_handle(const Decal *d, float r, float *x, float *z) {
    *x = d->x - 4 * r * std::sin(d->angle);
    *z = d->z - 4 * r * std::cos(d->angle);
}

// The point half a spacing ahead of a decal, where a Flow2 chain goes on.
Point flow2_point(const Decal *s) {
    // A spacing of 1 and size 20 puts the point 10 feet ahead of the centre.
    float half = float(editor_decal_spacing.value) * s->size / 2;
    return {s->x - half * s->sin_angle, s->z - half * s->cos_angle};
}

void decal_set_angle(Decal *d, float angle) {
    // The sine and cosine are stored beside the angle and read on their own, as in flow2_point, so
    // an angle should be changed only through here.
    d->angle = angle;
    d->sin_angle = std::sin(angle);
    d->cos_angle = std::cos(angle);
}

void decal_drag() {
    EditorState &e = editor_state;
    Decal *d = decal_at(e.selected_decal);
    Terrain *t = terrain();
    Point w = pointer_world();
    if (e.drag_part == 1) {
        if (!d || (std::fabs(w.x - d->x) < 0.001f && std::fabs(w.z - d->z) < 0.001f)) return;
        // Taken out while the old position still stands and put back after the change, so that the
        // grid never holds the decal under a place it has left. Turning below does the same.
        terrain_decal_grid_remove(t, e.selected_decal);
        d->x = w.x, d->z = w.z;
        terrain_decal_grid_add(t, e.selected_decal);
    } else if (e.drag_part == 2) {
        if (!d) return;
        float angle = std::atan2(d->x - w.x, d->z - w.z);
        if (std::fabs(angle - d->angle) < 0.001f) return;
        terrain_decal_grid_remove(t, e.selected_decal);
        decal_set_angle(d, angle);
        terrain_decal_grid_add(t, e.selected_decal);
    } else {
        if (!d) return;
        // Dragging from empty ground lays a trail. decal_place selects each new decal, so the
        // distance is always from the latest one, and the next follows once the pointer is more
        // than a spacing away.
        float dist = std::hypot(w.x - d->x, w.z - d->z);
        if (editor_orientation.index == 3) {
            Point f = flow2_point(d);
            // A Flow2 chain goes on from the point ahead of the decal, so the pointer has to be
            // clear of that as well; the smaller distance decides.
            dist = std::fmin(dist, std::hypot(w.x - f.x, w.z - f.z));
        }
        if (dist > float(editor_decal_spacing.value) * d->size) decal_place(0);
    }
}

}  // namespace

// Masked to 15 bits, so the range is 0 to 32767 on platforms where rand returns more.
int editor_rand() { return rand() & 0x7fff; }

void decal_click() {
    EditorState &e = editor_state;
    GrowArray *list = decals();
    if (!list) return;
    Point w = pointer_world();
    float reach2 = half_pick2(), r = editor_pick_radius();
    // Centres first, then handles, as with statues, and the first match in list order wins.
    for (size_t i = 0; i < list->count; i++) {
        const Decal *d = grow_array_at<Decal>(list, i);
        if (decal_considered(d) && hit(d->x, d->z, w, reach2)) {
            e.selected_decal = int(i);
            e.drag_part = 1;
            return;
        }
    }
    for (size_t i = 0; i < list->count; i++) {
        const Decal *d = grow_array_at<Decal>(list, i);
        float hx, hz;
        decal_handle(d, r, &hx, &hz);
        if (decal_considered(d) && hit(hx, hz, w, reach2)) {
            e.selected_decal = int(i);
            e.drag_part = 2;
            return;
        }
    }
    // drag_part 0 marks the start of a trail: this click places the first decal and the drag goes
    // on from it.
    e.drag_part = 0;
    decal_place(0);
}

void decal_place(int flag) {
    EditorState &e = editor_state;
    GrowArray *list = decals();
    const Decal *s = decal_at(e.selected_decal);
    if (!list || !s) return;
    // The new decal starts as a copy with the source's picture and size. The copy is also what
    // gets appended, since s points into the list that may move.
    Decal d = *s;
    Point w = pointer_world();
    float spacing = float(editor_decal_spacing.value) * s->size;
    if (flag == 0) {
        d.x = w.x, d.z = w.z;
    } else {
        float dx = w.x - s->x, dz = w.z - s->z, len = std::hypot(dx, dz);
        // One spacing from the source towards the pointer: source (0, 0), pointer (30, 40) and
        // spacing 10 give (6, 8). With the pointer exactly on the source the copy lands there too.
        d.x = s->x + (len > 0 ? dx / len : 0) * spacing;
        d.z = s->z + (len > 0 ? dz / len : 0) * spacing;
    }
    float angle = s->angle;
    // Index 0 has no case of its own and keeps the source's angle.
    switch (editor_orientation.index) {
    case 1:
        angle = random_angle();
        break;
    case 2:
        // Faces along the way from the source to the pointer, so a trail follows the stroke.
        angle = std::atan2(-(w.x - s->x), -(w.z - s->z));
        break;
    case 3: {
        Point f = flow2_point(s);
        angle = std::atan2(-(w.x - f.x), -(w.z - f.z));
        // A decal faces (-sin, -cos), so subtracting moves forwards and adding backwards. With
        // flag 1 the centre goes half a spacing beyond the chain point; otherwise it goes half a
        // spacing short of the pointer, so its own chain point falls on the pointer.
        float sx = spacing / 2 * std::sin(angle), sz = spacing / 2 * std::cos(angle);
        if (flag == 1)
            d.x = f.x - sx, d.z = f.z - sz;
        else
            d.x = w.x + sx, d.z = w.z + sz;
        break;
    }
    case 4: {
        float n[3];
        terrain_normal_at(terrain(), d.x, d.z, n);
        // Needs a normal at least 1/32 long, otherwise the angle is random. The normal leans
        // downhill and the decal faces the opposite way, so it points uphill; on level ground the
        // angle is 0.
        if (n[0] * n[0] + n[1] * n[1] + n[2] * n[2] >= 1.0f / 1024)
            angle = std::atan2(n[0], n[2]);
        else
            angle = random_angle();
        break;
    }
    default:
        break;
    }
    decal_set_angle(&d, angle);
    grow_array_append(list, &d);
    e.selected_decal = int(list->count - 1);
    // The grid works with list indices, so the decal must be in the list before it is added there.
    terrain_decal_grid_add(terrain(), e.selected_decal);
}

void decal_delete_near(float radius) {
    EditorState &e = editor_state;
    GrowArray *list = decals();
    if (!list) return;
    Point w = pointer_world();
    float reach = radius > 0 ? radius : editor_pick_radius() * 0.5f;
    const Decal *old = decal_at(e.selected_decal);
    // Read before the loop, because removals shift the entries and old may then point at a
    // different decal. Afterwards old serves only to tell that there was a selection.
    uint32_t old_texture = old ? old->texture : 0;
    bool filter = editor_hide_different.index == 1;
    int selected = e.selected_decal;
    // Runs from the end, so a removal shifts only entries that have been looked at already.
    for (size_t i = list->count; i-- > 0;) {
        const Decal *d = grow_array_at<Decal>(list, i);
        if (filter && d->texture != old_texture) continue;
        if (!hit(d->x, d->z, w, reach * reach)) continue;
        // The grid needs the decal still in the list under this index, hence before the removal
        // from the list.
        terrain_decal_grid_remove(terrain(), int(i));
        grow_array_remove(list, i);
        if (int(i) < selected)
            selected--;
        else if (int(i) == selected)
            selected = -1;
    }
    if (selected < 0) {
        selected = -1;
        // If the selected decal went, the last one with the same picture takes its place, so
        // placing can go on with it; failing that the last of all, or 0 in an empty list.
        for (size_t i = list->count; i-- > 0 && selected < 0;)
            if (old && grow_array_at<Decal>(list, i)->texture == old_texture) selected = int(i);
        if (selected < 0) selected = list->count ? int(list->count - 1) : 0;
    }
    e.selected_decal = selected;
    // Removing an entry lowers the indices of all later ones, and the grid holds indices, so it is
    // built anew once at the end.
    terrain_decal_grid_rebuild(terrain());
}

// ---------------------------------------------------------------------------
// Tiles
// ---------------------------------------------------------------------------

// The corner materials of a tile type, in mask order: 1 +x+z, 2 -x+z, 4 +x-z,
// 8 -x-z; a corner named in the code's mask shows its second material.
static void corners_of(const Terrain *t, int type, int out[4]) {
    int code = t->tile_transitions[type];
    // Code 0x020503 means from 2, to 5, mask 3: the two +z corners show 5 and the two -z corners
    // show 2.
    int from = (code >> 16) & 255, to = (code >> 8) & 255, mask = code & 15;
    for (int c = 0; c < 4; c++) out[c] = (mask >> c) & 1 ? to : from;
}

void tile_set_corner_material(Terrain *t, int x, int y, int material, int mask) {
    int n = terrain_tiles_per_side(t);
    // A tile outside the map is read as the nearest one on the edge, while the write further down
    // happens only for a tile inside.
    int cx = x < 0 ? 0 : (x >= n ? n - 1 : x), cy = y < 0 ? 0 : (y >= n ? n - 1 : y);
    int type = t->tilemap[size_t(cx) + size_t(n) * cy];
    if (type >= t->tile_count) return;
    int now[4], want[4];
    corners_of(t, type, now);
    bool already = true;
    for (int c = 0; c < 4; c++) {
        bool named = (mask >> c) & 1;
        // The corners not named keep what they show now, so the replacement still fits the
        // neighbours on those sides.
        want[c] = named ? material : now[c];
        if (named && now[c] != material) already = false;
    }
    if (already) return;
    // The first type with exactly these four corners is taken. If the set has none, the tile stays
    // as it is.
    for (int k = 0; k < t->tile_count; k++) {
        int corners[4];
        corners_of(t, k, corners);
        if (memcmp(corners, want, sizeof want) != 0) continue;
        if (x >= 0 && y >= 0 && x < n && y < n && !t->locked) {
            t->tilemap[size_t(x) + size_t(n) * y] = uint8_t(k);
            t->modified = 1;
        }
        return;
    }
}

void tile_paint_pass() {
    Terrain *t = terrain();
    if (!t || !t->tilemap || t->tile_count <= 0) return;
    Point w = pointer_world();
    float cell = t->cell_size;
    float radius = float(editor_radius.value) * editor_units_per_pixel();
    int last = t->side - 2;
    auto clampi = [](int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); };
    // Converting a huge or NaN float to int is undefined, so the value is limited first; NaN fails
    // the first comparison and counts as very low. clampi then brings it into the map.
    auto index = [](float u) { return !(u > -1e9f) ? -1000000000 : (u > 1e9f ? 1000000000 : int(u)); };
    int x0 = clampi(index(std::floor((w.x - radius) / cell)), 0, last);
    int x1 = clampi(index(std::ceil((w.x + radius) / cell)), 0, last);
    int z0 = clampi(index(std::floor((w.z - radius) / cell)), 0, last);
    int z1 = clampi(index(std::ceil((w.z + radius) / cell)), 0, last);
    // The ground textures show the tiles: what the box covers is drawn again.
    terrain_shading_recompute(t, x0, z0, x1, z1);
    int m = int(std::lround(editor_tile.value));
    m = m < 0 ? 0 : (m >= t->tile_count ? t->tile_count - 1 : m);
    // Types with the same transition code are variants of one look, and one is drawn at random per
    // tile to break up repetition. m matches itself, so there is at least one.
    int candidates[tile_count_max], count = 0;
    for (int k = 0; k < t->tile_count; k++)
        if (t->tile_transitions[k] == t->tile_transitions[m]) candidates[count++] = k;
    int n = terrain_tiles_per_side(t);
    // Each neighbour's offset, then the mask of its corners that touch the painted tile. The tile
    // at (-1, -1) touches with its +x+z corner, mask 1; the one at (0, -1) with both +z corners, 1
    // + 2 = 3.
    static const int around[8][3] = {{-1, -1, 1}, {0, -1, 3}, {1, -1, 2}, {-1, 0, 5},
                                     {1, 0, 10},  {-1, 1, 4}, {0, 1, 12}, {1, 1, 8}};
    // A tile is two cells wide, so odd cell lines run through tile centres: cell 5 is the middle
    // of tile 2. Setting the lowest bit starts at the first odd line.
    for (int cz = z0 | 1; cz < z1; cz += 2) {
        for (int cx = x0 | 1; cx < x1; cx += 2) {
            float dx = float(cx) * cell - w.x, dz = float(cz) * cell - w.z;
            // The box was only a rough bound; a tile is painted when its centre lies inside the
            // round brush.
            if (std::sqrt(dx * dx + dz * dz) > radius) continue;
            int tx = cx / 2, tz = cz / 2;
            int type = count > 1 ? candidates[editor_rand() % count] : m;
            if (tx < n && tz < n && !t->locked) {
                t->tilemap[size_t(tx) + size_t(n) * tz] = uint8_t(type);
                t->modified = 1;
            }
            // The neighbours follow their tile, so their edges lead over to the new material.
            // Where a neighbour is painted itself later in the pass, that overwrites it.
            for (const auto &a : around) tile_set_corner_material(t, tx + a[0], tz + a[1], m, a[2]);
        }
    }
}

// ---------------------------------------------------------------------------
// Dispatch
// ---------------------------------------------------------------------------

void statue_delete_at_pointer() {
    EditorState &e = editor_state;
    if (terrain()->locked) return;
    Point w = pointer_world();
    float reach2 = half_pick2();
    // Entries before first_track_statue cannot be deleted, and one call removes at most one
    // statue.
    for (size_t i = size_t(first_track_statue > 0 ? first_track_statue : 0); i < statue_list.count; i++) {
        Statue *s = statue_at(int(i));
        if (!hit(s->x, s->z, w, reach2)) continue;
        // The shape is separate heap memory held by the entry; removing the entry first would lose
        // the pointer.
        free(s->shape);
        s->shape = nullptr;
        grow_array_remove(&statue_list, i);
        if (e.selected_statue > int(i))
            e.selected_statue--;
        else if (e.selected_statue == int(i))
            e.selected_statue = -1;
        statue_grid_rebuild();
        terrain()->modified = 1;
        return;
    }
}

void object_tool_click(int tool) {
    switch (tool) {
    case tool_timing_gate:
        gate_click();
        break;
    case tool_billboards:
        billboard_click();
        break;
    case tool_statues:
        statue_click();
        break;
    case tool_decals:
        decal_click();
        break;
    default:
        break;
    }
}

void object_tool_drag(int tool, unsigned tick) {
    switch (tool) {
    case tool_timing_gate:
        gate_drag();
        break;
    case tool_billboards:
        billboard_paint();
        break;
    case tool_statues:
        statue_drag();
        break;
    case tool_tilemap_edit:
        // Painting runs over the whole brush and picks variants at random, so it is held to one
        // tick in 32 during a drag.
        if (tick % 32 == 0) tile_paint_pass();
        break;
    case tool_decals:
        if (decals()) decal_drag();
        break;
    default:
        break;
    }
}

int object_tool_key(int tool, unsigned code) {
    // 127 is the ASCII delete character.
    bool erase = code == 127 || code == 'x';
    switch (tool) {
    case tool_billboards:
        if (!erase) return 0;
        billboard_delete();
        return 1;
    // A key that belongs to the tool returns 1 even if nothing lay under the pointer; 0 tells the
    // caller that the key is free for other uses.
    case tool_statues:
        if (erase)
            statue_delete_at_pointer();
        else if (code == 'd')
            statue_duplicate();
        else
            return 0;
        return 1;
    // Case matters here: x clears within half the pick radius and X within 50 feet, while d adds a
    // decal one spacing on towards the pointer.
    case tool_decals:
        if (erase)
            decal_delete_near(0);
        else if (code == 'X')
            decal_delete_near(50);
        else if (code == 'd')
            decal_place(1);
        else
            return 0;
        return 1;
    default:
        return 0;
    }
}
