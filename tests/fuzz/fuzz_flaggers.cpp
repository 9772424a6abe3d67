// A track's "flaggers": the start and laps boards with their pictures, then
// the flaggers with their gates. What was read saves, and the save reads
// back to the same bytes.
#include "fuzz/fuzz_objects.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_objects_begin();
    fuzz_write_data_file("track/flaggers", data, size);
    flaggers_load("@track/flaggers");
    fuzz_objects_check();
    fuzz_boards_check();
    fuzz_check_round_trip("flaggers", flaggers_save, [] {
        fuzz_objects_clear();
        flaggers_load("@track/flaggers");
    });
    fuzz_objects_clear();
    return 0;
}
