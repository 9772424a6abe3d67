/*
 * Keeps the editor's list of height gradients, each a line on the ground from A to B with a height
 * profile along it, and lets the user place, shape, evaluate, load and store them. Nearly
 * everything works on the one selected gradient, found through the indices in the shared editor
 * state, so creating or reading a gradient also moves the selection. A mouse click picks a part
 * and records it in drag_part, which the drag calls then act on. The evaluators turn a ground
 * position into a distance and look up the profile there, while "edinfo" stores the same data as
 * text lines.
 */
#include "editor/gradients.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "editor/brushes.h"
#include "editor/editor.h"
#include "engine/stream.h"
#include "engine/widgets.h"
#include "world/terrain.h"
#include "world/track.h"

// ---------------------------------------------------------------------------
// Lists that may fail to grow
// ---------------------------------------------------------------------------

static void list_init(GrowArray *list, size_t element_size) {
    // A failed allocation leaves capacity 0, which still makes a valid empty list: the next append
    // asks realloc for 16 elements from a null pointer.
    list->element_size = element_size;
    list->items = malloc(16 * element_size);
    list->capacity = list->items ? 16 : 0;
    list->count = 0;
}

// Appends a copy of element; false when the list is at its limit or the
// memory could not be had, and the list stays as it was.
static bool list_append(GrowArray *list, const void *element, size_t limit) {
    if (list->count >= limit) return false;
    // A full list doubles, 16 to 32 to 64. The old block stays in place until realloc succeeds, so
    // a failure loses nothing. A success may move the items, and pointers taken into the list
    // before are then stale.
    if (list->count == list->capacity) {
        size_t capacity = list->capacity ? list->capacity * 2 : 16;
        void *items = realloc(list->items, capacity * list->element_size);
        if (!items) return false;
        list->items = items;
        list->capacity = capacity;
    }
    memcpy(static_cast<unsigned char *>(list->items) + list->count * list->element_size, element,
           list->element_size);
    list->count++;
    return true;
}

// Appending first secures the room, then the tail moves up over that appended copy. Inserting at 1
// in a list of 3 makes the count 4, moves 2 elements from slot 1 to slot 2 and writes slot 1. The
// element must not lie inside the list itself, since growing may free the block it is in. An index
// equal to the count is a plain append.
static bool list_insert(GrowArray *list, size_t index, const void *element, size_t limit) {
    if (index > list->count || !list_append(list, element, limit)) return false;
    unsigned char *items = static_cast<unsigned char *>(list->items);
    size_t size = list->element_size;
    memmove(items + (index + 1) * size, items + index * size, (list->count - 1 - index) * size);
    memcpy(items + index * size, element, size);
    return true;
}

// The element size survives, so the emptied list can be appended to again.
static void list_free(GrowArray *list) {
    free(list->items);
    list->items = nullptr;
    list->capacity = list->count = 0;
}

// ---------------------------------------------------------------------------
// The selected gradient
// ---------------------------------------------------------------------------

static GrowArray &gradients() { return editor_state.gradients; }

// The pointer goes into the list's own storage: it holds only until a gradient is added or
// removed. An index of -1 or one past the end gives null, which callers take as nothing selected.
HeightGradient *gradient_selected() {
    int i = editor_state.selected_gradient;
    if (i < 0 || size_t(i) >= gradients().count) return nullptr;
    return grow_array_at<HeightGradient>(&gradients(), size_t(i));
}

// The type at index i belongs to the segment from point i to point i + 1. The last point has a
// type too, but no evaluation reads it.
static ProfilePoint *points_of(HeightGradient *g) { return static_cast<ProfilePoint *>(g->points.items); }
static uint8_t *types_of(HeightGradient *g) { return static_cast<uint8_t *>(g->types.items); }

static void gradient_release(HeightGradient *g) {
    list_free(&g->points);
    list_free(&g->types);
}

// The points and types of each gradient are blocks of their own and must go before the list that
// holds the pointers to them.
void gradient_free_all() {
    GrowArray &list = gradients();
    for (size_t i = 0; i < list.count; i++) gradient_release(grow_array_at<HeightGradient>(&list, i));
    list_free(&list);
    editor_state.selected_gradient = -1;
    editor_state.selected_point = -1;
}

// Points and their types always keep one length: a point whose type cannot
// be kept goes again.
static bool add_point(HeightGradient *g, float distance, float height, uint8_t type) {
    // The point goes in first, so undoing it when the type fails is just a matter of lowering the
    // count.
    ProfilePoint p = {distance, height};
    if (!list_append(&g->points, &p, gradient_points_max)) return false;
    if (!list_append(&g->types, &type, gradient_points_max)) {
        g->points.count--;
        return false;
    }
    return true;
}

// Taking out type i along with point i leaves type i - 1 in charge of the joined segment, which
// now runs to the next remaining point.
static void remove_point(HeightGradient *g, size_t i) {
    grow_array_remove(&g->points, i);
    grow_array_remove(&g->types, i);
}

static float length_of(const HeightGradient *g) { return std::hypot(g->bx - g->ax, g->bz - g->az); }

// Untouched: at most two points, every height 0.
static bool untouched(HeightGradient *g) {
    if (g->points.count > 2) return false;
    for (size_t i = 0; i < g->points.count; i++)
        if (points_of(g)[i].height != 0) return false;
    return true;
}

void gradient_flatten() {
    HeightGradient *g = gradient_selected();
    if (!g) return;
    // Setting the counts to 0 keeps the memory. A listed gradient has room for at least 16 points,
    // so the two appended here cannot fail.
    g->points.count = g->types.count = 0;
    add_point(g, 0, 0, segment_line);
    add_point(g, length_of(g), 0, segment_line);
    editor_state.selected_point = -1;
}

// Makes a flat gradient 50 units long in the x direction from the view's position and selects it.
// On failure nothing stays selected, which edinfo_read relies on to drop the points that follow.
int gradient_new() {
    EditorState &e = editor_state;
    HeightGradient g = {};
    g.ax = e.view_x, g.az = e.view_z;
    g.bx = g.ax + 50, g.bz = g.az;
    list_init(&g.points, sizeof(ProfilePoint));
    list_init(&g.types, 1);
    // The append copies the structure, and with it the pointers to both blocks. From then on the
    // list's copy owns them, so the local one is released only on failure.
    if (!g.points.items || !g.types.items || !list_append(&gradients(), &g, gradient_count_max)) {
        gradient_release(&g);
        e.selected_gradient = -1;
        e.selected_point = -1;
        return 0;
    }
    e.selected_gradient = int(gradients().count - 1);
    gradient_flatten();
    return 1;
}

void gradient_copy() {
    EditorState &e = editor_state;
    HeightGradient *source = gradient_selected();
    if (!source) {
        e.status = "No gradient selected";
        return;
    }
    // gradient_new selects the new gradient and may move the list, so the source is remembered by
    // its index and not by its pointer.
    int from = e.selected_gradient;
    if (!gradient_new()) return;
    source = grow_array_at<HeightGradient>(&gradients(), size_t(from));  // the list may have moved
    HeightGradient *g = gradient_selected();
    float dx = source->bx - source->ax, dz = source->bz - source->az, len = std::hypot(dx, dz);
    // The copy is shifted 10 units at right angles to the source so that the two do not cover each
    // other. A source from (0, 0) to (50, 0) gives a copy from (0, -10) to (50, -10). A source of
    // no length gets no shift.
    float sx = len > 0 ? dz * 10 / len : 0, sz = len > 0 ? -dx * 10 / len : 0;
    g->ax = source->ax + sx, g->az = source->az + sz;
    g->bx = source->bx + sx, g->bz = source->bz + sz;
    // The two flat points that gradient_new supplied make way for the source's own.
    g->points.count = g->types.count = 0;
    for (size_t i = 0; i < source->points.count; i++)
        add_point(g, points_of(source)[i].distance, points_of(source)[i].height, types_of(source)[i]);
}

// The height of the profile point i above the line between its neighbours.
static float off_line(HeightGradient *g, size_t i) {
    // Needs a neighbour on both sides, so i runs from 1 to the count less 2. The result is an
    // absolute value, so a dip counts like a bump: with points (0, 0), (5, 3) and (10, 4) the line
    // is at 2 in the middle and the result is 1.
    const ProfilePoint *p = points_of(g);
    float span = p[i + 1].distance - p[i - 1].distance;
    float t = span > 0 ? (p[i].distance - p[i - 1].distance) / span : 0;
    return std::fabs(p[i].height - (p[i - 1].height + t * (p[i + 1].height - p[i - 1].height)));
}

void gradient_set_from_terrain() {
    HeightGradient *g = gradient_selected();
    const Terrain *t = editor_state.terrain;
    if (!g || !t) return;
    // Samples the ground once per terrain cell from A towards B, then thins the samples in two
    // passes. The loop's limit keeps one place free for the point at B, so the profile reaches the
    // full length even when the samples run out of room. The division by len is reached only when
    // len is above 0, as s starts at 0.
    g->points.count = g->types.count = 0;
    float len = length_of(g);
    float cell = t->cell_size;
    float dx = g->bx - g->ax, dz = g->bz - g->az;
    for (float s = 0; s < len && g->points.count < gradient_points_max - 1; s += cell)
        add_point(g, s, coarse_height_at_point(t->depth, g->ax + dx * s / len, g->az + dz * s / len), segment_line);
    add_point(g, len, coarse_height_at_point(t->depth, g->bx, g->bz), segment_line);
    // Fetched after the last append, since growing may have moved the types. All segments start as
    // curves, and the first pass marks the straight ones.
    uint8_t *types = types_of(g);
    for (size_t i = 0; i < g->types.count; i++) types[i] = segment_curve;
    // Points on the straight line between their neighbours say nothing.
    for (size_t i = g->points.count >= 2 ? g->points.count - 2 : 0; i >= 1; i--) {
        // Both passes run backwards, so a removal shifts only points already visited, and they
        // stop at 1, so the two ends stay. The tolerance here is 1/1024. Of three points in a row
        // on one slope the middle one goes, and the single segment left becomes a line.
        if (off_line(g, i) < 0.0009765625f) {
            remove_point(g, i);
            types_of(g)[i - 1] = segment_line;
        }
    }
    // The second pass accepts an error up to 1/16, but only between two curve segments. A point
    // that borders a straight line stays, because it marks where the line begins or ends.
    for (size_t i = g->points.count >= 2 ? g->points.count - 2 : 0; i >= 1; i--) {
        types = types_of(g);
        if (types[i - 1] == segment_curve && types[i] == segment_curve && off_line(g, i) < 0.0625f)
            remove_point(g, i);
    }
    // The old index would now name a different point or none.
    editor_state.selected_point = -1;
}

// ---------------------------------------------------------------------------
// Evaluation
// ---------------------------------------------------------------------------

// A segment of no length has no slope; the editor never makes one, and the
// reader refuses them, but a drag can put both ends of a new gradient at one place.
static float segment_slope(const ProfilePoint *p, size_t j) {
    float span = p[j + 1].distance - p[j].distance;
    return span > 0 ? (p[j + 1].height - p[j].height) / span : 0.0f;
}

// The slope the profile has at a point, which the curve segments on either side share so that they
// join without a kink. Next to a line the point takes the line's slope, the earlier line first.
// Between two curves it takes the mean, so segment slopes 1 and 3 give 2. An end point has only
// its one segment to go by.
float gradient_point_slope(int i) {
    HeightGradient *g = gradient_selected();
    if (!g || g->points.count < 2 || i < 0) return 0;
    const ProfilePoint *p = points_of(g);
    const uint8_t *types = types_of(g);
    size_t n = g->points.count, k = size_t(i);
    if (k == 0) return segment_slope(p, 0);
    if (k >= n - 1) return segment_slope(p, n - 2);
    if (types[k - 1] == segment_line) return segment_slope(p, k - 1);
    if (types[k] == segment_line) return segment_slope(p, k);
    return (segment_slope(p, k - 1) + segment_slope(p, k)) * 0.5f;
}

float gradient_curve_eval(int i, float t) {
    HeightGradient *g = gradient_selected();
    if (!g || g->points.count == 0 || i < 0) return 0;
    const ProfilePoint *p = points_of(g);
    size_t n = g->points.count, k = size_t(i);
    if (k >= n - 1) return p[n - 1].height;
    // A cubic through both end heights with the given slope at each end. The slopes are per unit
    // of distance while t runs from 0 to 1 over the segment, hence the factor span. With both
    // slopes 0 and heights 0 and 10, t = 0.25 gives 1.875 - 0.3125 = 1.5625 and t = 0.5 gives 5.
    float span = p[k + 1].distance - p[k].distance;
    float m0 = gradient_point_slope(i) * span;
    float m1 = gradient_point_slope(i + 1) * span;
    float h0 = p[k].height, h1 = p[k + 1].height;
    return h0 + m0 * t + (3 * (h1 - h0) - 2 * m0 - m1) * t * t + (m0 + m1 + 2 * (h0 - h1)) * t * t * t;
}

float gradient_profile_eval(float x) {
    HeightGradient *g = gradient_selected();
    if (!g || g->points.count == 0) return 0;
    const ProfilePoint *p = points_of(g);
    const uint8_t *types = types_of(g);
    size_t n = g->points.count;
    // Beyond either end the profile goes on level at the end's height. A line through (0, 0) and
    // (50, 10) gives 5 at 25, 0 at -3 and 10 at 80.
    if (x < p[0].distance) return p[0].height;
    for (size_t i = 0; i + 1 < n; i++) {
        // The start belongs to the segment and the end to the next one. A segment of no length
        // therefore never matches, and the divisions by span are sound.
        if (p[i].distance <= x && x < p[i + 1].distance) {
            float span = p[i + 1].distance - p[i].distance;
            if (types[i] == segment_curve) return gradient_curve_eval(int(i), (x - p[i].distance) / span);
            return p[i].height + (x - p[i].distance) * (p[i + 1].height - p[i].height) / span;
        }
    }
    return p[n - 1].height;
}

float gradient_linear_eval(float x, float z) {
    HeightGradient *g = gradient_selected();
    if (!g || g->points.count == 0) return 0;
    float len = length_of(g);
    if (!(len > 0)) return points_of(g)[0].height;
    // Projects the position onto the direction from A to B, so all points on a line across the
    // gradient get one height. With A at (0, 0) and B at (50, 0), the position (20, 7) is looked
    // up at distance 20.
    float ux = (g->bx - g->ax) / len, uz = (g->bz - g->az) / len;
    return gradient_profile_eval((x - g->ax) * ux + (z - g->az) * uz);
}

float gradient_radial_eval(float x, float z) {
    HeightGradient *g = gradient_selected();
    if (!g || g->points.count == 0) return 0;
    float px = x - g->ax, pz = z - g->az;
    float dx = g->bx - g->ax, dz = g->bz - g->az;
    float len = std::hypot(dx, dz);
    // On B's side of A the profile turns around A by plain distance. With A at (0, 0) and B at
    // (50, 0), (3, 4) is looked up at 5 and (-3, 4), behind A, at 4. On the border between the two
    // sides both distances agree, so the height has no step there.
    if (px * dx + pz * dz >= 0 || !(len > 0)) return gradient_profile_eval(std::hypot(px, pz));
    // Behind A the distance is to the line, so the profile goes on as a band.
    float ux = dx / len, uz = dz / len, along = px * ux + pz * uz;
    return gradient_profile_eval(std::hypot(px - ux * along, pz - uz * along));
}

// ---------------------------------------------------------------------------
// Gradient Placement and Gradient Edit
// ---------------------------------------------------------------------------

static float distance2(float ax, float az, float bx, float bz) { return (ax - bx) * (ax - bx) + (az - bz) * (az - bz); }

void gradient_placement_click() {
    EditorState &e = editor_state;
    HeightGradient *g = gradient_selected();
    if (!g) return;
    float wx, wz;
    editor_pointer_world(&wx, &wz);
    float half = editor_pick_radius() * 0.5f, half2 = half * half;
    // drag_part is 1 for A, 2 for B and 0 for no drag. A is tested first and wins when both ends
    // are in reach.
    if (distance2(wx, wz, g->ax, g->az) <= half2) {
        e.drag_part = 1;
    } else if (distance2(wx, wz, g->bx, g->bz) <= half2) {
        e.drag_part = 2;
    } else {
        // Away from the selected ends a click only changes the selection and starts no drag. When
        // ends of several gradients are in reach, the last in the list is chosen.
        e.drag_part = 0;
        for (size_t i = 0; i < gradients().count; i++) {
            HeightGradient *other = grow_array_at<HeightGradient>(&gradients(), i);
            if (distance2(wx, wz, other->ax, other->az) <= half2 || distance2(wx, wz, other->bx, other->bz) <= half2) {
                e.selected_gradient = int(i);
                e.selected_point = -1;
            }
        }
    }
}

void gradient_placement_drag() {
    EditorState &e = editor_state;
    HeightGradient *g = gradient_selected();
    if (!g || e.drag_part == 0) return;
    float wx, wz;
    editor_pointer_world(&wx, &wz);
    // While the profile is untouched each end moves freely. Once it has a shape, dragging A
    // carries the whole gradient along and dragging B only turns it, so the distances of the
    // points stay valid.
    bool plain = untouched(g);
    if (e.drag_part == 1) {
        // B has to move first, because the shift is measured from A's old position.
        if (!plain) g->bx += wx - g->ax, g->bz += wz - g->az;
        g->ax = wx, g->az = wz;
    } else if (plain) {
        g->bx = wx, g->bz = wz;
    } else {
        float dx = wx - g->ax, dz = wz - g->az, len = std::hypot(dx, dz);
        if (!(len > 0) || g->points.count == 0) return;
        // The last point's distance sets how far B lies from A, wherever the pointer is. With a
        // reach of 50 and the pointer 100 units from A, B lands halfway to the pointer.
        float reach = points_of(g)[g->points.count - 1].distance;
        g->bx = g->ax + dx / len * reach, g->bz = g->az + dz / len * reach;
    }
}

void gradient_placement_release() {
    HeightGradient *g = gradient_selected();
    // Dragging an end of an untouched gradient changes its length but not its points; flattening
    // again puts the last point at the new length.
    if (editor_state.drag_part != 0 && g && untouched(g)) gradient_flatten();
}

void gradient_edit_click() {
    EditorState &e = editor_state;
    HeightGradient *g = gradient_selected();
    if (!g) return;
    float wx, wz;
    editor_pointer_world(&wx, &wz);
    float half = editor_pick_radius() * 0.5f;
    ProfilePoint *p = points_of(g);
    size_t n = g->points.count;
    for (size_t i = 0; i < n; i++) {
        // The profile is laid out on the map beside A, whatever direction the gradient has:
        // distance runs along +x from A and height along -z. A point at distance 20 and height 5
        // is picked at (ax + 20, az - 5).
        if (distance2(wx, wz, g->ax + p[i].distance, g->az - p[i].height) <= half * half) {
            e.selected_point = int(i);
            editor_segment_type.index = types_of(g)[i] == segment_curve ? 1 : 0;
            e.drag_part = 1;
            return;
        }
    }
    e.drag_part = 0;
    float d = wx - g->ax;
    for (size_t i = 1; i < n; i++) {
        // Strictly between in distance too, so a point never lands on a neighbour.
        if (g->ax + p[i - 1].distance < wx && wx < g->ax + p[i].distance && p[i - 1].distance < d &&
            d < p[i].distance) {
            ProfilePoint q = {d, g->az - wz};
            // The new point splits a segment, and taking that segment's type leaves both halves
            // with the type the whole had.
            uint8_t type = types_of(g)[i - 1];
            if (!list_insert(&g->points, i, &q, gradient_points_max)) return;
            if (!list_insert(&g->types, i, &type, gradient_points_max)) {
                // Takes the point out again, as points and types must stay the same length.
                grow_array_remove(&g->points, i);
                return;
            }
            e.selected_point = int(i);
            e.drag_part = 1;
            editor_segment_type.index = type == segment_curve ? 1 : 0;
            return;
        }
    }
}

void gradient_edit_drag() {
    EditorState &e = editor_state;
    HeightGradient *g = gradient_selected();
    if (!g || e.drag_part != 1 || e.selected_point < 0 || size_t(e.selected_point) >= g->points.count) return;
    float wx, wz;
    editor_pointer_world(&wx, &wz);
    float d = wx - g->ax, height = g->az - wz;
    float step = float(editor_granularity.value);
    // A granularity of 0 turns snapping off. Otherwise both values go to the nearest multiple:
    // with a step of 5, 12.6 becomes 15 and 12.4 becomes 10.
    if (step != 0) {
        d = std::floor(d / step + 0.5f) * step;
        height = std::floor(height / step + 0.5f) * step;
    }
    size_t i = size_t(e.selected_point), n = g->points.count;
    ProfilePoint *p = points_of(g);
    // The two end points move only in height, so the profile keeps its extent.
    if (i == 0 || i == n - 1) {
        p[i].height = height;
        return;
    }
    // Dragging a point onto or past a neighbour deletes it and ends the drag. This keeps the
    // distances strictly increasing, as the evaluation needs.
    if (d <= p[i - 1].distance || d >= p[i + 1].distance) {
        remove_point(g, i);
        e.drag_part = 0;
        e.selected_point = -1;
        return;
    }
    p[i].distance = d;
    p[i].height = height;
}

void gradient_segment_type_changed() {
    HeightGradient *g = gradient_selected();
    int i = editor_state.selected_point;
    if (!g || i < 0 || size_t(i) >= g->types.count) return;
    types_of(g)[i] = editor_segment_type.index == 1 ? segment_curve : segment_line;
}

// ---------------------------------------------------------------------------
// "edinfo"
// ---------------------------------------------------------------------------

// No track reaches this far, and within it the profile's products of
// distances and heights stay far from overflowing a float.
const float gradient_coordinate_max = 1.0e6f;

// A NaN fails the comparison and an infinity exceeds the limit, so this one test also rejects
// numbers that are not finite.
static bool within_reach(float v) { return std::fabs(v) <= gradient_coordinate_max; }

// A gradient evaluation can use: two ends apart, at least two points, the
// distances increasing and every number finite and within reach.
static bool gradient_sound(HeightGradient *g) {
    float values[4] = {g->ax, g->az, g->bx, g->bz};
    for (float v : values)
        if (!within_reach(v)) return false;
    if (!(length_of(g) > 0) || g->points.count < 2) return false;
    const ProfilePoint *p = points_of(g);
    for (size_t i = 0; i < g->points.count; i++) {
        if (!within_reach(p[i].distance) || !within_reach(p[i].height)) return false;
        if (i > 0 && !(p[i].distance > p[i - 1].distance)) return false;
    }
    return true;
}

// The gradient read last is judged once its points are all in; one that
// would divide by zero or read past its last point is left out.
static void judge_last_read(int line) {
    EditorState &e = editor_state;
    HeightGradient *g = gradient_selected();
    // Only the gradient at the end of the list can be dropped by lowering the count. After a
    // failed gradient_new nothing is selected, and there is nothing to judge.
    if (!g || size_t(e.selected_gradient) != gradients().count - 1 || gradient_sound(g)) return;
    console_messagef("Bad gradient at line %d of 'edinfo' left out", line);
    gradient_release(g);
    gradients().count--;
    e.selected_gradient = gradients().count ? int(gradients().count - 1) : -1;
}

// The text after a keyword and its white space, or none when the line is not
// that record.
static const char *record(const char *line, const char *keyword) {
    size_t length = strlen(keyword);
    if (strncmp(line, keyword, length) != 0) return nullptr;
    const char *rest = line + length;
    // The keyword must end at white space or at the end of the line, so "add_pointer" does not
    // pass for "add_point".
    if (*rest && !isspace(static_cast<unsigned char>(*rest))) return nullptr;
    while (*rest && isspace(static_cast<unsigned char>(*rest))) rest++;
    return rest;
}

// A gradient or a point that the lists cannot hold is said once on the
// console with its line, and noted, so that a Save says what it replaces.
static void edinfo_lost(int line, const char *what) {
    console_messagef("'%s/edinfo' line %d: %s", track_dir, line, what);
    track_file_loss_note("edinfo", "which loaded only in part (gradients or points past the editor's limits)");
}

void edinfo_read(Stream *stream) {
    EditorState &e = editor_state;
    char line[1000];
    int number = 0, gradient_line = 0;
    bool gradients_full = false, points_full = false;
    bool reading = false;  // the last line was part of a piece longer than the buffer
    while (stream_gets(stream, line, sizeof line)) {
        size_t length = strlen(line);
        // A line longer than the buffer arrives in pieces. Only the first piece raises the number,
        // so messages name the line as the file counts it.
        bool whole = length > 0 && line[length - 1] == '\n';
        if (!reading) number++;
        reading = !whole;
        const char *text = line;
        while (*text && isspace(static_cast<unsigned char>(*text))) text++;
        if (const char *rest = record(text, "add_gradient")) {
            double v[4];
            const char *at = rest;
            int got = 0;
            while (got < 4 && ui_scan_double(at, &v[got], &at)) got++;
            if (got < 4) continue;
            // The previous gradient has all its points by now, and it must be judged before
            // gradient_new moves the selection on.
            judge_last_read(gradient_line);
            points_full = false;
            // A failure leaves no gradient selected, so the add_point lines that follow are
            // dropped and not added to the gradient before.
            if (!gradient_new()) {
                if (!gradients_full)
                    edinfo_lost(number, gradients().count >= gradient_count_max
                                            ? "more gradients than the editor holds (4096); the rest are left out"
                                            : "no memory for another gradient; the rest are left out");
                gradients_full = true;
                continue;
            }
            HeightGradient *g = gradient_selected();
            // The file's own add_point lines replace the two flat points that gradient_new
            // supplied.
            g->points.count = g->types.count = 0;
            g->ax = float(v[0]), g->az = float(v[1]), g->bx = float(v[2]), g->bz = float(v[3]);
            gradient_line = number;
        } else if (const char *rest = record(text, "add_point")) {
            int type;
            double d, h;
            const char *at = rest;
            if (!ui_scan_int(at, &type, &at) || !ui_scan_double(at, &d, &at) || !ui_scan_double(at, &h, &at))
                continue;
            if (HeightGradient *g = gradient_selected())
                if (!add_point(g, float(d), float(h), type == 1 ? segment_curve : segment_line) && !points_full) {
                    char what[160];
                    snprintf(what, sizeof what,
                             "the gradient of line %d has more points than it can hold (65536); the rest of them are "
                             "left out",
                             gradient_line);
                    edinfo_lost(number, what);
                    // Reset at each new gradient, so every overfull gradient is reported once,
                    // while a full gradient list is reported once for the whole read.
                    points_full = true;
                }
        }
    }
    // No add_gradient line follows the last gradient to have it judged.
    judge_last_read(gradient_line);
    e.selected_point = -1;
}

static std::string track_file(const char *name) { return std::string("@") + track_dir + "/" + name; }

// A missing "edinfo" is no error: the track simply has no stored gradients. What is read is added
// behind the gradients already in the list.
void edinfo_load() {
    if (!track_dir[0]) return;
    Stream *stream = stream_new(track_file("edinfo").c_str(), "rb");
    if (!stream) return;
    edinfo_read(stream);
    stream_delete(stream);
}

int edinfo_write(Stream *stream) {
    bool ok = true;
    for (size_t i = 0; i < gradients().count; i++) {
        HeightGradient *g = grow_array_at<HeightGradient>(&gradients(), i);
        // The print stands before "&& ok" so that the remaining lines are still written after one
        // has failed. Each gradient's points follow its own line directly, because the reader
        // gives a point to the gradient it read last.
        ok = stream_printf(stream, "add_gradient %f %f %f %f\n", double(g->ax), double(g->az), double(g->bx),
                           double(g->bz)) >= 0 && ok;
        for (size_t k = 0; k < g->points.count; k++)
            ok = stream_printf(stream, "add_point %d %f %f\n", int(types_of(g)[k]), double(points_of(g)[k].distance),
                               double(points_of(g)[k].height)) >= 0 && ok;
    }
    return ok ? 1 : 0;
}
