// A track's "timing_gates": starting-gate slots, checkpoints and lap lists.
// Whatever the file, what the loader publishes must be safe for the timing
// and the race reset to use as it is.
#include <cmath>

#include "world/timing_gates.h"
#include "world/track_objects.h"
#include "fuzz/fuzz_checks.h"
#include "fuzz/fuzz_support.h"

static void check_published() {
    fuzz_require(starting_gate_count >= 0 && starting_gate_count <= starting_gate_slot_max, "slot count");
    for (int n = 0; n < starting_gate_count; n++) {
        const float *p = starting_gate_slots[n];
        // The race places riders here: a non-finite number aborts the physics.
        fuzz_require(std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]) &&
                         std::isfinite(starting_gate_angles[n]),
                     "a starting-gate slot is not finite");
        fuzz_require(std::fabs(starting_gate_angles[n]) <= 3.1416f, "a slot angle is not wrapped");
    }
    fuzz_require(timing_gate_count >= 0 && timing_gate_count <= timing_gate_max, "gate count");
    for (int i = 0; i < timing_gate_count; i++) {
        const TimingGate &g = timing_gate_table[i];
        fuzz_require(std::isfinite(g.x + g.y + g.z + g.dx + g.dy + g.dz + g.radius), "a checkpoint is not finite");
    }
    // Every lap entry names a gate of the table; the section counts are the
    // entries that start a section.
    int sections[2] = {0, 0};
    for (int i = 0; i < first_lap_gate_count + lap_gate_count; i++) {
        int v = lap_gate_list[i];
        int gate = v >= 100000 ? v - 100000 : v;
        fuzz_require(gate >= 0 && gate < timing_gate_count, "a lap entry names a missing gate");
        if (v < 100000) sections[i < first_lap_gate_count ? 0 : 1]++;
    }
    fuzz_require(sections[0] == sections_first_lap && sections[1] == sections_per_lap, "section counts");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool lists_ready = false;
    if (!lists_ready) {
        // Track load makes the statue list before it reads the gates.
        grow_array_init(&statue_list, sizeof(Statue));
        lists_ready = true;
    }
    fuzz_write_data_file("track/timing_gates", data, size);
    timing_gates_load("@track/timing_gates");
    check_published();
    timing_gates_free();
    statue_list.count = 0;
    return 0;
}
