// ".shp" collision shapes and their template cache.
#include "sim/collision_shape.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/core.h"
#include "engine/stream.h"

namespace {

// Templates in load order; made on first use, kept until the program ends.
GrowArray shape_cache;
bool shape_cache_ready = false;

// With 8-byte pointers the record takes 40 bytes and a sphere 28, so 3 spheres and a 9-letter name
// need 40 + 84 + 9 + 1 = 134 bytes.
size_t shape_block_size(int count, size_t name_length) {
    return sizeof(CollisionShape) + size_t(count) * sizeof(CollisionSphere) + name_length + 1;
}

// Leaves the spheres unset, so the caller must fill all of them before the shape is used. The
// radius starts at 0 for the caller to raise.
CollisionShape *shape_block_new(int count, const char *name) {
    size_t name_length = strlen(name);
    CollisionShape *shape = static_cast<CollisionShape *>(xmalloc(shape_block_size(count, name_length)));
    shape->count = count;
    shape->spheres = reinterpret_cast<CollisionSphere *>(shape + 1);
    char *text = reinterpret_cast<char *>(shape->spheres + count);
    memcpy(text, name, name_length + 1);
    shape->name = text;
    shape->template_shape = nullptr;
    shape->radius = 0;
    return shape;
}

// Runs before sphere_mend, whose tests would let a NaN radius or friction through and turn a NaN
// rate into the default.
bool finite_all(const CollisionSphere &s) {
    return std::isfinite(s.centre[0]) && std::isfinite(s.centre[1]) && std::isfinite(s.centre[2]) &&
           std::isfinite(s.radius) && std::isfinite(s.mu) && std::isfinite(s.kp) && std::isfinite(s.kd);
}

// A sphere reaching farther than any track is a damaged number: its contact
// depths would fling a body so hard that the physics library aborts.
bool within_reach(const CollisionSphere &s) {
    return std::fabs(s.centre[0]) <= shape_extent_max && std::fabs(s.centre[1]) <= shape_extent_max &&
           std::fabs(s.centre[2]) <= shape_extent_max && std::fabs(s.radius) <= shape_extent_max;
}

// Values no contact can use are mended to what the file plainly meant: a
// negative radius to none, negative friction to none, missing rates to the
// usual ones.
void sphere_mend(CollisionSphere *s) {
    if (s->radius < 0) s->radius = 0;
    if (s->mu < 0) s->mu = 0;
    if (!(s->kp > 0)) s->kp = shape_default_kp;
    if (!(s->kd > 0)) s->kd = shape_default_kd;
}

}  // namespace

const CollisionShape *shape_load(const char *name) {
    if (!name) return nullptr;
    if (!shape_cache_ready) {
        grow_array_init(&shape_cache, sizeof(CollisionShape *));
        shape_cache_ready = true;
    }
    // The array holds pointers, so a template stays where it is when the array grows and earlier
    // results remain valid.
    for (size_t i = 0; i < shape_cache.count; i++) {
        CollisionShape *cached = *grow_array_at<CollisionShape *>(&shape_cache, i);
        if (strcmp(cached->name, name) == 0) return cached;
    }

    Stream *stream = stream_new(name, "rb");
    if (!stream) return nullptr;
    int count = 0;
    // The count is checked before it sizes the block, so a negative or huge one never reaches the
    // allocation.
    if (stream_scanf(stream, "%d", &count) != 1 || count < 0 || count > shape_sphere_count_max) {
        stream_delete(stream);
        return nullptr;
    }
    CollisionShape *shape = shape_block_new(count, name);
    for (int i = 0; i < count; i++) {
        CollisionSphere &s = shape->spheres[i];
        bool ok = stream_scanf(stream, "%f", &s.centre[0]) == 1 && stream_scanf(stream, "%f", &s.centre[1]) == 1 &&
                  stream_scanf(stream, "%f", &s.centre[2]) == 1 &&
                  stream_scanf(stream, "%f %f %f %f", &s.radius, &s.mu, &s.kp, &s.kd) == 4 && finite_all(s) &&
                  within_reach(s);
        // One free() releases the record, spheres and name together. A single bad sphere rejects
        // the whole shape.
        if (!ok) {
            free(shape);
            stream_delete(stream);
            return nullptr;
        }
        sphere_mend(&s);
        // Taken after the mending, since a negative radius would shrink the reach. A centre of (3,
        // 0, 4) with radius 0.5 reaches 5 + 0.5 = 5.5.
        float reach = std::sqrt(s.centre[0] * s.centre[0] + s.centre[1] * s.centre[1] + s.centre[2] * s.centre[2]) +
                      s.radius;
        if (reach > shape->radius) shape->radius = reach;
    }
    stream_delete(stream);
    // Appended only once every sphere has been read, so a look-up never finds a partly filled
    // template.
    grow_array_append(&shape_cache, &shape);
    return shape;
}

void shape_cache_clear() {
    if (!shape_cache_ready) return;
    for (size_t i = 0; i < shape_cache.count; i++) free(*grow_array_at<CollisionShape *>(&shape_cache, i));
    // The array's storage and the ready flag stay, so the next load appends without another init.
    shape_cache.count = 0;
}

CollisionShape *shape_instance_create(const char *name) {
    const CollisionShape *tmpl = shape_load(name);
    if (!tmpl) return nullptr;
    size_t size = shape_block_size(tmpl->count, strlen(tmpl->name));
    CollisionShape *shape = static_cast<CollisionShape *>(xmalloc(size));
    memcpy(shape, tmpl, size);
    // The copied pointers still aim into the template's block. Without these two lines, placing
    // the instance would overwrite the template's own centres.
    shape->spheres = reinterpret_cast<CollisionSphere *>(shape + 1);
    shape->name = reinterpret_cast<const char *>(shape->spheres + shape->count);
    shape->template_shape = tmpl;
    return shape;
}

const char *shape_get_name(const CollisionShape *shape) { return shape->name; }

float shape_get_radius(const CollisionShape *shape) { return shape->radius; }

// Reads from the template and writes to the instance, so repeated calls do not accumulate. With
// rows (0,0,1), (0,1,0), (-1,0,0) and p = (10,1,5), a centre (0,0,-2) lands at (8,1,5). Radii and
// rates are left alone.
int shape_place(CollisionShape *shape, const float p[3], const float r[9]) {
    const CollisionShape *tmpl = shape->template_shape;
    if (!tmpl) return 0;
    for (int i = 0; i < shape->count; i++) {
        const float *c = tmpl->spheres[i].centre;
        float *w = shape->spheres[i].centre;
        w[0] = r[0] * c[0] + r[1] * c[1] + r[2] * c[2] + p[0];
        w[1] = r[3] * c[0] + r[4] * c[1] + r[5] * c[2] + p[1];
        w[2] = r[6] * c[0] + r[7] * c[1] + r[8] * c[2] + p[2];
    }
    return 1;
}
