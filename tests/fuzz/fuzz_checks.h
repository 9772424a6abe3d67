// What every successful read must hand over, checked on each fuzz input:
// a fault here is a loader that accepted what it cannot hold.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "engine/image.h"
#include "engine/model.h"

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

// Every part of a mesh is drawn from its arrays: each must be as long as its
// counts say, and every triangle must name vertices of its own part.
inline void fuzz_check_mesh_parts(const Model *model) {
    for (const Model *part = model; part; part = part->next_part) {
        size_t n = size_t(part->vertex_count), copies = part->bone_count > 0 ? 2 : 1;
        fuzz_require(part->vertex_count >= 0 && part->triangle_count >= 0, "negative mesh counts");
        fuzz_touch(part->positions, n * 3 * copies * sizeof(float));
        fuzz_touch(part->normals, n * 3 * copies * sizeof(float));
        fuzz_touch(part->tangents, n * 3 * copies * sizeof(float));
        fuzz_touch(part->texcoords, n * 2 * sizeof(float));
        if (part->bone_count > 0) fuzz_touch(part->weights, n * size_t(part->bone_count) * sizeof(float));
        for (size_t i = 0; i < size_t(part->triangle_count) * 3; i++)
            fuzz_require(part->triangles[i] >= 0 && size_t(part->triangles[i]) < n, "triangle names a missing vertex");
    }
}
