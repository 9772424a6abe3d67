// A track's "statues": placed meshes with their pictures and shapes. What
// was read saves, and the save reads back to the same bytes.
#include "fuzz/fuzz_objects.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_objects_begin();
    fuzz_write_data_file("track/statues", data, size);
    statues_load("@track/statues");
    fuzz_objects_check();
    fuzz_check_round_trip("statues", statues_save, [] {
        fuzz_objects_clear();
        statues_load("@track/statues");
    });
    fuzz_objects_clear();
    return 0;
}
