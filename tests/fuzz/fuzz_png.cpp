// PNG pictures: textures (colour with or without alpha) and sixteen-bit
// grey height maps, read through the game's own libpng wrapper.
#include <cstdlib>

#include "engine/image.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_write_data_file("fuzz.png", data, size);
    unsigned char *pixels = nullptr;
    int w = 0, h = 0, channels = 0;
    if (image_read_png("@fuzz.png", &pixels, &w, &h, &channels)) {
        fuzz_check_picture(pixels, w, h, channels, true);
        free(pixels);
    }
    pixels = nullptr;
    if (image_read_rgba_any("@fuzz.png", &pixels, &w, &h)) {
        fuzz_check_picture(pixels, w, h, 4, true);
        free(pixels);
    }
    uint16_t *samples = nullptr;
    if (image_read_png_grey16("@fuzz.png", &samples, &w, &h)) {
        fuzz_check_picture(samples, w, h, 2, false);
        free(samples);
    }
    return 0;
}
