// ".shp" collision shapes: a template is loaded, an instance taken from it
// and placed in the world as the contact passes place it.
#include <cmath>
#include <cstdlib>

#include "sim/collision_shape.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_write_data_file("fuzz.shp", data, size);
    shape_cache_clear();
    CollisionShape *shape = shape_instance_create("@fuzz.shp");
    if (shape) {
        // The contact passes take every sphere as it is: each must be usable.
        fuzz_require(shape->count >= 0 && shape->count <= shape_sphere_count_max, "sphere count out of range");
        for (int i = 0; i < shape->count; i++) {
            const CollisionSphere &c = shape->spheres[i];
            fuzz_require(std::isfinite(c.centre[0] + c.centre[1] + c.centre[2] + c.radius + c.mu + c.kp + c.kd),
                         "a sphere value is not finite");
            fuzz_require(c.radius >= 0 && c.mu >= 0 && c.kp > 0 && c.kd > 0, "a sphere value is unusable");
        }
        const float position[3] = {10, 2, -5};
        const float rotation[9] = {0, 0, 1, 0, 1, 0, -1, 0, 0};
        shape_place(shape, position, rotation);
        free(shape);
    }
    shape_cache_clear();
    return 0;
}
