// Collision shapes of the bike parts, the rider and the starting gate: clouds
// of spheres in each body's own frame (the meshes' body-frame contract: x to
// the rider's right, y up, -z forward, origin at the body's rest position).
//
// Sizes follow the part meshes: at rest on flat ground only the tyres touch,
// and the rider's spheres clear the frame and fork spheres by a tenth of a
// foot, so a seated rider never rubs the bike.
#include <string>

#include "datagen.h"
#include "datagen_math.h"

namespace {

struct ShapeSphere {
    double x, y, z, r;
};

// Friction and soft-contact rates shared by every part sphere.
const double part_mu = 0.5;
const double part_kp = 5000;
const double part_kd = 500;

std::string shape_text(const ShapeSphere *spheres, int count) {
    std::string text = datagen_format("%d\n", count);
    for (int i = 0; i < count; i++) {
        const ShapeSphere &s = spheres[i];
        text += datagen_format("%f %f %f %f %f %f %f\n", float(s.x), float(s.y), float(s.z), float(s.r),
                               float(part_mu), float(part_kp), float(part_kd));
    }
    return text;
}

// Eight spheres of the tyre tube around the axle (x), 45 degrees apart.
std::string wheel_shape(double ring_radius, double tube_radius) {
    ShapeSphere s[8];
    const double quarter_pi = 0.78539816339744831;
    for (int k = 0; k < 8; k++)
        s[k] = {0, ring_radius * datagen_cos(k * quarter_pi), ring_radius * datagen_sin(k * quarter_pi), tube_radius};
    return shape_text(s, 8);
}

void write_bike_shapes(DatagenArchive *archive) {
    // Frame (origin at the frame centre): engine and cradle low, tank and
    // shrouds ahead (centred on the tank, whose top is 0.8 up), seat and rear
    // fender behind.
    const ShapeSphere frame[] = {{0, -0.4, -0.2, 0.6}, {0, 0.6, -0.85, 0.45}, {0, 0.9, 0.9, 0.4}};
    // Upper fork (origin at the steering head): the clamps, and the two grips.
    const ShapeSphere fork_upper[] = {{0, 0.5, 0.1, 0.35}, {-1.0, 1.1, 0.7, 0.25}, {1.0, 1.1, 0.7, 0.25}};
    const ShapeSphere fork_lower[] = {{0, 0, 0, 0.3}};
    const ShapeSphere swingarm[] = {{0, 0, 0, 0.25}};
    // Rider (origin at the torso): chest, helmet ahead and above, seat behind
    // and below.
    const ShapeSphere rider[] = {{0, 0, 0, 0.7}, {0, 0.81, -0.94, 0.45}, {0, -0.57, 0.67, 0.5}};
    datagen_add_text(archive, "generic_frame.shp", shape_text(frame, 3));
    datagen_add_text(archive, "generic_fork_upper.shp", shape_text(fork_upper, 3));
    datagen_add_text(archive, "generic_fork_lower.shp", shape_text(fork_lower, 1));
    datagen_add_text(archive, "generic_swingarm.shp", shape_text(swingarm, 1));
    datagen_add_text(archive, "generic_rider.shp", shape_text(rider, 3));
    datagen_add_text(archive, "front_wheel.shp", wheel_shape(0.8333333, 0.3333333));
    datagen_add_text(archive, "rear_wheel.shp", wheel_shape(0.75, 0.3333333));

    // Starting gate, modelled dropped: a grid plate lying flat from its hinge
    // (z = 0) toward the riders, under which the spheres sit.
    ShapeSphere gate[9];
    const double xs[3] = {-1.4, 0, 1.4}, zs[3] = {1.1, 2.2, 3.0};
    int n = 0;
    for (double z : zs)
        for (double x : xs) gate[n++] = {x, -0.25, z, 0.3};
    datagen_add_text(archive, "startgate.shp", shape_text(gate, 9));
}

}  // namespace

DATAGEN_CONTENT(bike_shapes, write_bike_shapes);
