// ".shp" collision shapes: a template is loaded, an instance taken from it
// and placed in the world as the contact passes place it.
#include <cstdlib>

#include "sim/collision_shape.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_write_data_file("fuzz.shp", data, size);
    shape_cache_clear();
    CollisionShape *shape = shape_instance_create("@fuzz.shp");
    if (shape) {
        const float position[3] = {10, 2, -5};
        const float rotation[9] = {0, 0, 1, 0, 1, 0, -1, 0, 0};
        shape_place(shape, position, rotation);
        free(shape);
    }
    shape_cache_clear();
    return 0;
}
