// PPM and PGM pictures (binary and text forms) and the predictive "Y6"/"Y7"
// pictures, read as the shading, the shadows and the textures read them.
#include <cstdlib>
#include <cstring>

#include "engine/image.h"
#include "engine/stream.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_write_data_file("fuzz.pnm", data, size);
    unsigned char *pixels = nullptr;
    int w = 0, h = 0;
    if (Stream *s = stream_new("@fuzz.pnm", "rb")) {
        if (image_read_rgb_any(s, &pixels, &w, &h)) {
            fuzz_check_picture(pixels, w, h, 3, true);
            free(pixels);
        }
        stream_delete(s);
    }
    if (Stream *s = stream_new("@fuzz.pnm", "rb")) {
        if (image_read_pgm(s, &pixels, &w, &h)) {
            fuzz_check_picture(pixels, w, h, 1, false);
            free(pixels);
        }
        stream_delete(s);
    }
    // A texture asks for four channels of a predictive picture.
    if (Stream *s = stream_new("@fuzz.pnm", "rb")) {
        char magic[16];
        if (image_read_magic(s, magic) && image_read_predictive(magic, s, &pixels, &w, &h, 4)) {
            fuzz_check_picture(pixels, w, h, 4, true);
            free(pixels);
        }
        stream_delete(s);
    }
    return 0;
}
