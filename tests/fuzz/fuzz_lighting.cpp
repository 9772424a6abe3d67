// A track's "lighting": sun, ambient light, sky, fog and lens flares.
#include <cmath>

#include "engine/core.h"
#include "world/lighting.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool lists_ready = false;
    if (!lists_ready) {
        // Track load makes the flare list before it reads the lighting.
        grow_array_init(&flare_list, sizeof(LensFlare));
        lists_ready = true;
    }
    fuzz_write_data_file("track/lighting", data, size);
    lighting_load("@track/lighting");
    // Every number reaches OpenGL's lighting and fog as it is.
    for (float v : sun_lighting) fuzz_require(std::isfinite(v), "a lighting value is not finite");
    for (float v : fog_color) fuzz_require(std::isfinite(v), "a fog colour is not finite");
    fuzz_require(std::isfinite(fog_density), "the fog density is not finite");
    // The shading takes the sun as a direction: a unit vector, or none at all.
    double sun = std::sqrt(double(sun_lighting[0]) * sun_lighting[0] + double(sun_lighting[1]) * sun_lighting[1] +
                           double(sun_lighting[2]) * sun_lighting[2]);
    fuzz_require(sun == 0 || std::fabs(sun - 1) < 1e-4, "the sun vector is not a direction");
    // The flare drawing walks each flare's elements by this count.
    for (size_t i = 0; i < flare_list.count; i++) {
        const LensFlare *flare = grow_array_at<LensFlare>(&flare_list, i);
        fuzz_require(flare->element_count >= 0 && flare->element_count <= lens_flare_elements_max,
                     "flare element count out of range");
        for (float v : flare->position) fuzz_require(std::isfinite(v), "a flare position is not finite");
    }
    return 0;
}
