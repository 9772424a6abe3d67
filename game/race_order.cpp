#include "game/race_order.h"

#include "engine/core.h"
#include "engine/shared_state.h"
#include "game/race_reset.h"
#include "game/race_state.h"
#include "game/race_step.h"
#include "platform/platform.h"
#include "game/series.h"
#include "game/results.h"
#include "net/client.h"
#include "sim/physics.h"
#include "sim/rider.h"
#include "sim/timing.h"
#include "world/roost.h"
#include "world/timing_gates.h"
#include "world/track.h"
#include "world/track_objects.h"

int32_t race_final_order_count = 0;

static const int32_t one_second_ticks = 128;
static const int32_t no_split_ticks = 60 * 128;

int race_order_compare(const void *a, const void *b) {
    const RaceOrderEntry *x = static_cast<const RaceOrderEntry *>(a);
    const RaceOrderEntry *y = static_cast<const RaceOrderEntry *>(b);
    if (x->gates_passed != y->gates_passed) return x->gates_passed > y->gates_passed ? -1 : 1;
    if (x->last_gate_tick != y->last_gate_tick) return x->last_gate_tick < y->last_gate_tick ? -1 : 1;
    return x->slot < y->slot ? -1 : x->slot > y->slot ? 1 : 0;
}

// One entry per occupied slot, in slot order.
static int32_t order_build(RaceOrderEntry *entries) {
    int32_t n = 0;
    for (int slot = 0; slot < rider_slot_count; slot++) {
        const Rider *r = rider_slots[slot];
        if (!r) continue;
        RaceOrderEntry &e = entries[n++];
        e.slot = slot;
        e.gates_passed = rider_get_gates_passed(r);
        e.last_gate_tick = e.gates_passed > 0 ? rider_get_gate_time(r, e.gates_passed - 1) : 0;
    }
    return n;
}

static bool riding_outside_server_race() { return net_socket >= 0 && net_race_entry == 40; }

static int32_t leader_laps() {
    if (race_order_count <= 0 || !rider_slots[race_order[0].slot]) return 0;
    return rider_get_laps_completed(rider_slots[race_order[0].slot]);
}

// Whether every rider that is waited for has finished, from the leader down.
static bool race_is_over() {
    for (int32_t i = 0; i < race_order_count; i++) {
        int slot = race_order[i].slot;
        Rider *r = rider_slots[slot];
        if (!r) continue;
        if (net_socket >= 0) {
            // Online, a rider whose state stopped coming, and this client's
            // own warm-up rider, are not waited for.
            if (slot != net_own_slot && double(race_tick - net_rider_last_tick[slot]) * sim_tick_seconds >= 1.0)
                continue;
            if (rider_kinds[slot] == rider_kind_local && net_race_entry == 40) continue;
        }
        if (!rider_update_finished(r)) return false;
    }
    return true;
}

void race_update_order() {
    if (results_final == 1) return;
    race_order_count = order_build(race_order);
    heap_sort(race_order, size_t(race_order_count), sizeof(RaceOrderEntry), race_order_compare);

    if (race_halfway_lap == race_lap_unknown && race_tick >= race_time_limit_ticks / 2)
        race_halfway_lap = leader_laps() + 1;
    if (race_tick >= race_time_limit_ticks) {
        if (race_final_lap == race_lap_unknown) {
            // The leader finishes the lap it is on, then race_laps more.
            race_final_lap = leader_laps() + race_laps + 1;
        } else {
            // Gate times that arrive after the limit (network races) may show
            // that the leader was already on the next lap when time ran out.
            int32_t k = race_final_lap - race_laps;
            int32_t g = k > 0 ? timing_lap_end_gate(k) : 0;
            for (int32_t i = 0; i < race_order_count; i++) {
                const Rider *r = rider_slots[race_order[i].slot];
                int t = r ? rider_get_gate_time(r, g) : -1;
                if (t > 0 && t < race_time_limit_ticks) {
                    race_final_lap++;
                    break;
                }
            }
        }
    }

    if (!race_is_over()) return;
    race_final_order_count = order_build(race_final_order);
    for (int32_t i = 0; i < race_final_order_count; i++) race_apply_penalty(&race_final_order[i]);
    heap_sort(race_final_order, size_t(race_final_order_count), sizeof(RaceOrderEntry), race_order_compare);
    const Rider *first = race_final_order_count > 0 ? rider_slots[race_final_order[0].slot] : nullptr;
    if (first && first->finished) results_write();
    results_final = 1;
    series_record_moto();
}

// Whether the rider has a time at both ends and at every gate between, and
// the difference (0 or more).
static bool split_of(const Rider *r, int32_t from, int32_t to, int64_t *ticks) {
    int a = from == -1 ? 0 : rider_get_gate_time(r, from);
    int b = rider_get_gate_time(r, to);
    if (a == -1 || b == -1) return false;
    for (int32_t k = from + 1; k < to; k++)
        if (rider_get_gate_time(r, k) == -1) return false;
    if (b - a < 0) return false;
    *ticks = int64_t(b) - a;
    return true;
}

int32_t race_field_average_split(int32_t from, int32_t to) {
    int32_t f = first_lap_gate_count, p = lap_gate_count;
    int64_t sum = 0;
    int64_t counted = 0;
    for (int32_t i = 0; i < race_order_count; i++) {
        int slot = race_order[i].slot;
        const Rider *r = rider_slots[slot];
        if (!r) continue;
        if (rider_kinds[slot] == rider_kind_local && riding_outside_server_race()) continue;
        int64_t ticks;
        if (from < f || p <= 0) {
            if (split_of(r, from, to, &ticks)) {
                sum += ticks;
                counted++;
            }
            continue;
        }
        // Later laps share their gates: average the rider's same split over
        // every lap it rode.
        int32_t from1 = f + (from - f) % p, to1 = to + from1 - from;
        int64_t rider_sum = 0, rider_count = 0;
        for (int32_t a = from1, b = to1; b < rider_get_gates_passed(r); a += p, b += p) {
            if (split_of(r, a, b, &ticks)) {
                rider_sum += ticks;
                rider_count++;
            }
        }
        if (rider_count > 0 && rider_sum / rider_count >= 0) {
            sum += rider_sum / rider_count;
            counted++;
        }
    }
    return counted ? int32_t(sum / counted) : no_split_ticks;
}

int race_best_lap(const Rider *r) {
    int laps = rider_get_laps_completed(r);
    if (laps <= 1) return 0;
    int best = 2;
    for (int j = 3; j <= laps; j++) {
        float best_time = rider_get_lap_time(r, best), time = rider_get_lap_time(r, j);
        if (best_time == 0 || (time != 0 && time < best_time)) best = j;
    }
    return best;
}

void race_apply_penalty(RaceOrderEntry *entry) {
    const Rider *r = rider_slots[entry->slot];
    if (!r) return;
    // Every run of missed gates must have taken at least the field's usual
    // time for that stretch plus a second; what the rider gained is added.
    int64_t penalty = 0;
    int32_t missed = 0;
    int64_t t0 = 0;
    for (int32_t k = 0; k < entry->gates_passed; k++) {
        int t = rider_get_gate_time(r, k);
        if (t == -1) {
            missed++;
            continue;
        }
        if (missed > 0) {
            int64_t expected = int64_t(race_field_average_split(k - missed - 1, k)) + one_second_ticks;
            if (t - t0 < expected) penalty += expected - (t - t0);
            missed = 0;
        }
        t0 = t;
    }

    // A penalty longer than the best lap costs whole laps.
    int best = race_best_lap(r);
    if (best > 1) {
        int a = rider_get_gate_time(r, timing_lap_end_gate(best - 1));
        int b = rider_get_gate_time(r, timing_lap_end_gate(best));
        int64_t lap = int64_t(b) - a;
        if (a != -1 && b != -1 && lap > 0) {
            while (lap < penalty && entry->gates_passed > first_lap_gate_count) {
                penalty -= lap;
                entry->gates_passed -= lap_gate_count;
            }
        }
    }
    int64_t tick = int64_t(entry->last_gate_tick) + penalty;
    entry->last_gate_tick = tick > INT32_MAX ? INT32_MAX : int32_t(tick);
}
