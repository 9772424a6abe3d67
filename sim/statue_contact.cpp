#include "sim/statue_contact.h"

#include <cmath>
#include <cstring>

#include "engine/core.h"
#include "engine/shared_state.h"
#include "sim/collision_shape.h"
#include "sim/contact.h"
#include "sim/rider.h"
#include "world/roost.h"
#include "world/timing_gates.h"
#include "world/track.h"
#include "world/track_objects.h"
#include "world/view.h"
#include "world/track_objects.h"

namespace {

CollisionShape *create_shape(const char *name) { return shape_instance_create(name); }

// The gate count of a slot's rider while it has an incident, else -1.
int incident_gates(int slot) {
    if (slot < 0 || slot >= rider_slot_count) return -1;
    const Rider *r = rider_slots[slot];
    return r && rider_has_incident(r) ? r->gates_passed : -1;
}

// Set before main, so that every program that collides riders with statues
// loads their shapes.
struct InstallAtStart {
    InstallAtStart() { statue_shape_hooks_install(); }
} install_at_start;

// Makes room for n ints in list, keeping the ones it holds.
void reserve_ints(GrowArray *list, size_t n) {
    if (list->capacity >= n) return;
    size_t capacity = list->capacity ? list->capacity : 16;
    while (capacity < n) capacity *= 2;
    list->items = xrealloc(list->items, capacity * sizeof(int));
    list->capacity = capacity;
}

// Merges two ascending lists into out, an equal pair once.
void merge(const int *x, size_t nx, const int *y, size_t ny, GrowArray *out) {
    reserve_ints(out, nx + ny);
    int *o = static_cast<int *>(out->items);
    size_t i = 0, j = 0, n = 0;
    while (i < nx && j < ny) {
        if (x[i] < y[j])
            o[n++] = x[i++];
        else if (y[j] < x[i])
            o[n++] = y[j++];
        else {
            o[n++] = x[i++];
            j++;
        }
    }
    while (i < nx) o[n++] = x[i++];
    while (j < ny) o[n++] = y[j++];
    out->count = n;
}

void ensure_list(GrowArray *list) {
    if (!list->element_size) grow_array_init(list, sizeof(int));
}

// The statues of the cells the square touches, ascending and each once.
// Most squares meet one cell that holds statues (or none): its own list is
// the answer, read where it lies; only where several do are they merged,
// into the two scratch lists.
const int *grid_near(float x0, float z0, float x1, float z1, size_t *count) {
    int cx0 = statue_grid_cell_of(x0), cx1 = statue_grid_cell_of(x1);
    int cz0 = statue_grid_cell_of(z0), cz1 = statue_grid_cell_of(z1);
    const GrowArray *first = nullptr;
    const int *have = nullptr;
    size_t n = 0;
    int scratch = 0;
    for (int cz = cz0; cz <= cz1; cz++)
        for (int cx = cx0; cx <= cx1; cx++) {
            const GrowArray *cell = &statue_grid[cz * statue_grid_cells + cx];
            if (!cell->count) continue;
            if (!first) {
                first = cell;
                have = static_cast<const int *>(cell->items);
                n = cell->count;
                continue;
            }
            // Alternate between the two scratch lists.
            GrowArray *next = &statue_merge_buffers[scratch];
            ensure_list(next);
            merge(have, n, static_cast<const int *>(cell->items), cell->count, next);
            have = static_cast<const int *>(next->items);
            n = next->count;
            scratch ^= 1;
        }
    *count = n;
    return have;
}

}  // namespace

void statue_shape_hooks_install() {
    statue_shape_hooks.create = create_shape;
    statue_shape_hooks.radius = shape_get_radius;
    statue_shape_hooks.name = shape_get_name;
    rider_incident_gates_hook = incident_gates;
}

void statue_grid_query(float x0, float z0, float x1, float z1, GrowArray *out) {
    ensure_list(out);
    size_t n;
    const int *near = grid_near(x0, z0, x1, z1, &n);
    reserve_ints(out, n);
    if (n) std::memcpy(out->items, near, n * sizeof(int));
    out->count = n;
}

void statue_collide_rider(Rider *rider) {
    rider_collide_terrain(rider);
    if (!rider->frame_body || !statue_list.count) return;
    const dReal *p = dBodyGetPosition(rider->frame_body);
    float x = float(p[0]), z = float(p[2]);
    size_t count;
    const int *near = grid_near(x - 6, z - 6, x + 6, z + 6, &count);
    static const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // A statue beyond the reach of every part of the rider has nothing to
    // touch: passing over it changes no contact (a foot to spare).
    RiderReach reach{};
    if (count) reach = rider_contact_reach(rider);
    bool ball = reach.posed && std::isfinite(reach.radius);  // a broken pose is never ruled out
    for (size_t i = 0; i < count; i++) {
        int index = near[i];
        if (index < 0 || size_t(index) >= statue_list.count) continue;
        Statue *s = grow_array_at<Statue>(&statue_list, size_t(index));
        if (!s->shape) continue;
        double dx = s->x - reach.centre[0], dy = s->y - reach.centre[1], dz = s->z - reach.centre[2];
        double limit = double(reach.radius) + double(s->shape->radius) + 1;
        if (ball && dx * dx + dy * dy + dz * dz >= limit * limit) continue;
        const float position[3] = {s->x, s->y, s->z};
        const float *rotation = s->angle >= 3.25f ? identity : s->orientation;
        if (rider_hit_object(rider, s->shape, nullptr, position, rotation)) s->last_hit_tick = race_tick;
    }
}

int rider_compare_speed(const void *a, const void *b) {
    const Rider *ra = *static_cast<Rider *const *>(a), *rb = *static_cast<Rider *const *>(b);
    float sa = rider_frame_speed_sq(ra), sb = rider_frame_speed_sq(rb);
    if (sa > sb) return -1;
    if (sa < sb) return 1;
    return 0;
}
