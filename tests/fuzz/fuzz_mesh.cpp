// ".ym" mesh files, both the headed multi-part form and the older one.
#include "engine/model.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_write_data_file("fuzz.ym", data, size);
    Model *model = mesh_file_load("@fuzz.ym");
    fuzz_check_mesh_parts(model);
    mesh_free_parts(model);
    return 0;
}
