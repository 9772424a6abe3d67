// ".ym" mesh files, both the headed multi-part form and the older one.
#include "engine/model.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_write_data_file("fuzz.ym", data, size);
    mesh_free_parts(mesh_file_load("@fuzz.ym"));
    return 0;
}
