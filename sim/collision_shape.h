// Collision shapes: every solid thing that is not a tyre or the ground
// collides as a cloud of spheres. A shape is read once per file name from a
// ".shp" text file (a sphere count, then per sphere centre x y z, radius,
// friction, spring rate and damping rate, in the owning body's frame) into a
// cache of templates matched by exact name; every user takes its own
// instance, whose sphere centres the contact passes overwrite with world
// coordinates every tick (the template keeps the body-frame ones).
#pragma once

struct CollisionSphere {
    float centre[3];  // body frame in a template, world in an instance after a pass
    float radius;
    float mu;
    float kp;  // lbf/ft
    float kd;  // lbf s/ft
};

// One block: this record, then the sphere array, then the name and its zero.
struct CollisionShape {
    const char *name;
    int count;
    CollisionSphere *spheres;
    const CollisionShape *template_shape;  // none in a template
    float radius;                          // largest |centre| + radius; 0 when empty
};

// More spheres than any part could want; a larger count is a damaged file.
const int shape_sphere_count_max = 4096;
// Centres and radii (feet) beyond this lie past any track: a damaged file.
const float shape_extent_max = 100000.0f;
// Rates a ".shp" gives as 0 or less would make its contacts infinitely soft.
const float shape_default_kp = 5000.0f;
const float shape_default_kd = 500.0f;

// The cached template for a file name, loading it on first use; none when
// the file is missing or damaged (and then nothing is cached).
const CollisionShape *shape_load(const char *name);
// Frees every template, so that the next load reads its file again; no
// instance taken from them may be placed after this. For tests.
void shape_cache_clear();
// A private copy of the template, or none. Freed by its owner with free().
CollisionShape *shape_instance_create(const char *name);
const char *shape_get_name(const CollisionShape *shape);
float shape_get_radius(const CollisionShape *shape);

// Rewrites an instance's sphere centres in world coordinates from its
// template, for a body at position with rotation (3x3, row by row). 0 for a
// template, which keeps its body-frame centres.
int shape_place(CollisionShape *shape, const float position[3], const float rotation[9]);
