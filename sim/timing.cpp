#include "sim/timing.h"

#include "platform/platform.h"

#include <cstdlib>

#include "engine/shared_state.h"
#include "sim/physics.h"
#include "sim/rider.h"
#include "world/timing_gates.h"

TimingHooks timing_hooks = {};

static bool timing_has_laps() {
    return timing_gate_count > 0 && timing_gate_table && lap_gate_list && first_lap_gate_count > 0 &&
           lap_gate_count > 0;
}

int32_t timing_sequence_entry(int32_t k) {
    if (k < 0 || !timing_has_laps()) return -1;
    int32_t f = first_lap_gate_count, l = lap_gate_count;
    return k < f ? lap_gate_list[k] : lap_gate_list[f + (k - f) % l];
}

const TimingGate *timing_sequence_gate(int32_t k) {
    int32_t entry = timing_sequence_entry(k);
    if (entry < 0) return nullptr;
    int32_t gate = entry >= lap_entry_no_section ? entry - lap_entry_no_section : entry;
    if (gate >= timing_gate_count) return nullptr;
    return &timing_gate_table[gate];
}

bool timing_gate_ends_lap(int32_t k) {
    if (!timing_has_laps()) return false;
    int64_t n = int64_t(k) + 1 - first_lap_gate_count;
    return n >= 0 && n % lap_gate_count == 0;
}

int32_t timing_laps_for_gates(int32_t gates) {
    if (!timing_has_laps() || gates < first_lap_gate_count) return 0;
    return (gates - first_lap_gate_count) / lap_gate_count + 1;
}

int32_t timing_lap_end_gate(int32_t lap) {
    return int32_t(int64_t(lap - 1) * lap_gate_count + first_lap_gate_count - 1);
}

int64_t timing_final_gate() {
    if (race_final_lap == 0) return 0;
    return int64_t(first_lap_gate_count) + int64_t(lap_gate_count) * (int64_t(race_final_lap) - 1) - 1;
}

int rider_get_gates_passed(const Rider *rider) { return rider->gates_passed; }

int rider_get_gate_time(const Rider *rider, int k) {
    if (k < 0 || size_t(k) >= rider->gate_times.count) return -1;
    return *grow_array_at<int32_t>(&rider->gate_times, size_t(k));
}

// Makes the list hold index k, new entries -1. The list doubles when full;
// when memory runs out it stays as it is and false is returned.
static bool gate_times_reach(Rider *rider, int k) {
    if (k < 0 || k > gate_index_max) return false;
    GrowArray *a = &rider->gate_times;
    size_t need = size_t(k) + 1;
    while (a->count < need) {
        if (a->count == a->capacity) {
            size_t capacity = a->capacity ? a->capacity * 2 : 16;
            void *items = std::realloc(a->items, capacity * sizeof(int32_t));
            if (!items) return false;
            a->items = items;
            a->capacity = capacity;
        }
        static_cast<int32_t *>(a->items)[a->count++] = -1;
    }
    return true;
}

void rider_set_gate_time(Rider *rider, int k, int tick) {
    if (gate_times_reach(rider, k)) *grow_array_at<int32_t>(&rider->gate_times, size_t(k)) = tick;
}

void rider_rewind_gates(Rider *rider, int n) {
    if (n < 0) n = 0;
    if (n < rider->gates_passed) rider->finished = 0;
    if (size_t(n) < rider->gate_times.count) rider->gate_times.count = size_t(n);
    rider->gates_passed = n;
    rider->incident_state = 0;
}

int rider_get_laps_completed(const Rider *rider) { return timing_laps_for_gates(rider->gates_passed); }

float rider_get_lap_time(const Rider *rider, int lap) {
    if (!timing_has_laps()) return 0;
    int completed = rider_get_laps_completed(rider);
    if (lap < 0) lap = completed;
    if (lap <= 0 || lap > completed) return 0;
    int start = lap == 1 ? race_start_tick : rider_get_gate_time(rider, timing_lap_end_gate(lap - 1));
    int end = rider_get_gate_time(rider, timing_lap_end_gate(lap));
    if (start == -1 || end == -1) return 0;
    return float(double(int64_t(end) - start) * sim_tick_seconds);
}

static const Rider *timing_leader() {
    if (race_order_count <= 0) return nullptr;
    int slot = race_order[0].slot;
    if (slot < 0 || slot >= rider_slot_count) return nullptr;
    return rider_slots[slot];
}

int rider_update_finished(Rider *rider) {
    if (rider->finished) return 1;
    const Rider *leader = timing_leader();
    if (!leader || !timing_has_laps()) return 0;
    int64_t g = timing_final_gate();
    if (int64_t(leader->gates_passed) <= g || g > gate_index_max) return 0;
    int leader_time = rider_get_gate_time(leader, int(g));
    if (leader_time == -1) return 0;
    int32_t gp = rider->gates_passed, f = first_lap_gate_count, l = lap_gate_count;
    int reference = gp < f ? 0 : f + l * ((gp - f) / l) - 1;
    if (rider_get_gate_time(rider, reference) < leader_time) return 0;
    rider->finished = 1;
    return 1;
}

// Horizontal crossing test of the front wheel at p: within the gate's radius
// of its centre and on (or exactly at) the side the direction points to.
static bool front_wheel_crossed(const dReal *p, const TimingGate *gate) {
    double dx = p[0] - gate->x, dz = p[2] - gate->z;
    double r = gate->radius;
    return dx * dx + dz * dz <= r * r && dx * gate->dx + dz * gate->dz >= 0;
}

int32_t timing_sequence_index(int32_t k) {
    int32_t f = first_lap_gate_count;
    return k < f ? k : f + (k - f) % lap_gate_count;
}

int32_t timing_sequence_index_after(int32_t index) {
    int64_t next = int64_t(index) + 1;
    return next == int64_t(first_lap_gate_count) + lap_gate_count ? first_lap_gate_count : int32_t(next);
}

bool timing_index_ends_lap(int32_t index) {
    return index == first_lap_gate_count - 1 || int64_t(index) == int64_t(first_lap_gate_count) + lap_gate_count - 1;
}

// timing_sequence_gate for the entry at a lap-list position, once the laps
// are known to be set up.
static const TimingGate *sequence_gate_at_index(int32_t index) {
    int32_t entry = lap_gate_list[index];
    if (entry < 0) return nullptr;
    int32_t gate = entry >= lap_entry_no_section ? entry - lap_entry_no_section : entry;
    if (gate >= timing_gate_count) return nullptr;
    return &timing_gate_table[gate];
}

void rider_timing_update(Rider *rider) {
    if (!timing_has_laps() || rider->finished) return;
    if (timing_hooks.record_sample) timing_hooks.record_sample(rider);
    if (timing_hooks.stall_check) timing_hooks.stall_check(rider);
    // The hooks may end the laps or the race.
    if (!timing_has_laps()) return;

    // The window around the next gate: back through the last three (a rider
    // who missed one may ride back) and up to two ahead (jumping ordinary
    // gates). The gap flag, once set, stays set for the rest of the scan.
    static const int offsets[] = {-3, -2, 0, 1, 2};
    bool gap = false;
    int counted_gate = -1, counted_offset = 0;
    const dReal *wheel = dBodyGetPosition(rider->front_wheel_body);
    // The window's entries are consecutive but for one: each one's lap-list
    // position follows from the one before without a division.
    int32_t index = -1, index_k = -1;
    for (int i : offsets) {
        int64_t k64 = int64_t(rider->gates_passed) + i;
        if (k64 < 0) continue;
        if (k64 > gate_index_max) return;
        int k = int(k64);
        if (index_k < 0) {
            index = timing_sequence_index(k);
            index_k = k;
        }
        for (; index_k < k; index_k++) index = timing_sequence_index_after(index);
        bool untimed = rider_get_gate_time(rider, k) == -1;
        if (untimed) gap = true;
        const TimingGate *gate = sequence_gate_at_index(index);
        if (gate && front_wheel_crossed(wheel, gate)) {
            if (i >= 0 || gap) {
                counted_gate = k;
                counted_offset = i;
                break;
            }
            continue;
        }
        // A lap-end gate can never be skipped: nothing beyond it counts.
        if (untimed && timing_index_ends_lap(index)) return;
    }
    if (counted_gate < 0) return;

    int k = counted_gate;
    if (timing_hooks.gate_crossed) timing_hooks.gate_crossed(rider, k, counted_offset, 0);
    rider->gates_passed = k;
    rider_set_gate_time(rider, k, race_tick);
    if (timing_hooks.gate_crossed && timing_sequence_entry(k) < lap_entry_no_section)
        timing_hooks.gate_crossed(rider, k, counted_offset, 1);
    rider->gates_passed = k + 1;

    int32_t done = rider->gates_passed - first_lap_gate_count;
    // With --debug the log follows every rider round the course.
    if (done >= 0 && done % lap_gate_count == 0 && verbosity >= 1)
        log_printf("Rider in gate %d completed lap %d in %.3f s\n", rider->slot + 1, rider_get_laps_completed(rider),
                   double(rider_get_lap_time(rider, -1)));
    if (done >= 0 && done % lap_gate_count == 0 && !rider->finished) {
        const Rider *leader = timing_leader();
        bool leader_done = leader && int64_t(leader->gates_passed) > timing_final_gate();
        if (leader_done || rider_get_laps_completed(rider) >= race_final_lap) {
            rider->finished = 1;
            if (rider->personality_index != 0 && timing_hooks.finish_rollout) timing_hooks.finish_rollout(rider);
        }
    }
    if (timing_hooks.order_update) timing_hooks.order_update();
    rider->incident_state = 0;
}
