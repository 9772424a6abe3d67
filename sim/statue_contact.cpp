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

// Merges two ascending lists into out, an equal pair once.
void merge(const GrowArray *a, const GrowArray *b, GrowArray *out) {
    out->count = 0;
    size_t i = 0, j = 0;
    const int *x = static_cast<const int *>(a->items), *y = static_cast<const int *>(b->items);
    while (i < a->count || j < b->count) {
        int v;
        if (j >= b->count || (i < a->count && x[i] < y[j]))
            v = x[i++];
        else if (i >= a->count || y[j] < x[i])
            v = y[j++];
        else {
            v = x[i++];
            j++;
        }
        grow_array_append(out, &v);
    }
}

void ensure_list(GrowArray *list) {
    if (!list->element_size) grow_array_init(list, sizeof(int));
}

}  // namespace

void statue_shape_hooks_install() {
    statue_shape_hooks.create = create_shape;
    statue_shape_hooks.radius = shape_get_radius;
    statue_shape_hooks.name = shape_get_name;
    rider_incident_gates_hook = incident_gates;
}

void statue_grid_query(float x0, float z0, float x1, float z1, GrowArray *out) {
    int cx0 = statue_grid_cell_of(x0), cx1 = statue_grid_cell_of(x1);
    int cz0 = statue_grid_cell_of(z0), cz1 = statue_grid_cell_of(z1);
    ensure_list(out);
    out->count = 0;
    for (GrowArray &b : statue_merge_buffers) ensure_list(&b);
    // Alternate between the two scratch lists, the result ending in out.
    GrowArray *have = &statue_merge_buffers[0], *next = &statue_merge_buffers[1];
    have->count = 0;
    for (int cz = cz0; cz <= cz1; cz++)
        for (int cx = cx0; cx <= cx1; cx++) {
            const GrowArray *cell = &statue_grid[cz * statue_grid_cells + cx];
            if (!cell->count) continue;
            merge(have, cell, next);
            GrowArray *t = have;
            have = next;
            next = t;
        }
    for (size_t i = 0; i < have->count; i++) grow_array_append(out, grow_array_at<int>(have, i));
}

void statue_collide_rider(Rider *rider) {
    rider_collide_terrain(rider);
    if (!rider->frame_body || !statue_list.count) return;
    const dReal *p = dBodyGetPosition(rider->frame_body);
    float x = float(p[0]), z = float(p[2]);
    static GrowArray near;
    statue_grid_query(x - 6, z - 6, x + 6, z + 6, &near);
    static const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // A statue beyond the reach of every part of the rider has nothing to
    // touch: passing over it changes no contact (a foot to spare).
    RiderReach reach{};
    if (near.count) reach = rider_contact_reach(rider);
    bool ball = reach.posed && std::isfinite(reach.radius);  // a broken pose is never ruled out
    for (size_t i = 0; i < near.count; i++) {
        int index = *grow_array_at<int>(&near, i);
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
