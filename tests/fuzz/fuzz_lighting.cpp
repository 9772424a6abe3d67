// A track's "lighting": sun, ambient light, sky, fog and lens flares.
#include "engine/core.h"
#include "world/lighting.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool lists_ready = false;
    if (!lists_ready) {
        // Track load makes the flare list before it reads the lighting.
        grow_array_init(&flare_list, sizeof(LensFlare));
        lists_ready = true;
    }
    fuzz_write_data_file("track/lighting", data, size);
    lighting_load("@track/lighting");
    return 0;
}
