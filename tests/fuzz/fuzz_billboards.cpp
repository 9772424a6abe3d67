// A track's "billboards": pictures standing on the ground, with their
// colour prefixes. What was read saves, and the save reads back to the same
// bytes.
#include "fuzz/fuzz_objects.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_objects_begin();
    fuzz_write_data_file("track/billboards", data, size);
    billboards_load("@track/billboards");
    fuzz_objects_check();
    fuzz_check_round_trip("billboards", billboards_save, [] {
        fuzz_objects_clear();
        billboards_load("@track/billboards");
    });
    fuzz_objects_clear();
    return 0;
}
