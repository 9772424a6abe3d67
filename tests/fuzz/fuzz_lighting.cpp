// A track's "lighting": sun, ambient light, sky, fog and lens flares.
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
    // The flare drawing walks each flare's elements by this count.
    for (size_t i = 0; i < flare_list.count; i++) {
        const LensFlare *flare = grow_array_at<LensFlare>(&flare_list, i);
        fuzz_require(flare->element_count >= 0 && flare->element_count <= lens_flare_elements_max,
                     "flare element count out of range");
    }
    return 0;
}
