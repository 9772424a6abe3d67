// What every successful read must hand over, checked on each fuzz input:
// a fault here is a loader that accepted what it cannot hold.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "engine/image.h"

// Ends the run as a crash, so that the fuzzer keeps the input.
inline void fuzz_require(bool ok, const char *what) {
    if (ok) return;
    fprintf(stderr, "fuzz check failed: %s\n", what);
    abort();
}

// Reads every byte of a buffer, so that the address checker sees one that
// is shorter than its counts claim.
inline void fuzz_touch(const void *bytes, size_t size) {
    if (size == 0) return;
    fuzz_require(bytes != nullptr, "a counted array is missing");
    const volatile unsigned char *p = static_cast<const volatile unsigned char *>(bytes);
    unsigned sum = 0;
    for (size_t i = 0; i < size; i++) sum += p[i];
    (void)sum;
}

// A picture within the accepted sizes, with its level 0 (and its mip chain
// when it has one) all there. sample_bytes is the channel count for 8-bit
// samples, 2 for one 16-bit grey sample.
inline void fuzz_check_picture(const void *pixels, int w, int h, int sample_bytes, bool chain) {
    fuzz_require(w >= 1 && h >= 1 && w <= image_side_max && h <= image_side_max, "picture size out of range");
    fuzz_require(size_t(w) * size_t(h) <= image_pixels_max, "picture has too many pixels");
    size_t bytes = chain ? image_mip_chain_bytes(w, h, sample_bytes) : size_t(w) * size_t(h) * sample_bytes;
    fuzz_require(bytes > 0, "picture has no bytes");
    fuzz_touch(pixels, bytes);
}
