// ".ym" mesh files, both the headed multi-part form and the older one.
#include "engine/model.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_write_data_file("fuzz.ym", data, size);
    Model *model = mesh_file_load("@fuzz.ym");
    // Every part is drawn from its arrays: each must be as long as its
    // counts say, and every triangle must name vertices of its own part.
    for (Model *part = model; part; part = part->next_part) {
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
    mesh_free_parts(model);
    return 0;
}
