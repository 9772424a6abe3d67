// A track's "timing_gates": starting-gate slots, checkpoints and lap lists.
#include "world/timing_gates.h"
#include "world/track_objects.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool lists_ready = false;
    if (!lists_ready) {
        // Track load makes the statue list before it reads the gates.
        grow_array_init(&statue_list, sizeof(Statue));
        lists_ready = true;
    }
    fuzz_write_data_file("track/timing_gates", data, size);
    timing_gates_load("@track/timing_gates");
    timing_gates_free();
    statue_list.count = 0;
    return 0;
}
