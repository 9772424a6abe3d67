/*
 * Goes through the final order twice: first for a table with one row per finisher, then for the
 * gate times, one block per finisher. Both passes skip empty slots and riders not marked finished,
 * so the blocks come in the same order as the rows. Ticks are turned into time counted from
 * race_start_tick. results_write opens the file, has results_write_to fill it and takes the result
 * of the close as the verdict on the whole.
 */
#include "game/results.h"

#include <ctime>

#include "engine/core.h"
#include "engine/stream.h"
#include "game/race_order.h"
#include "sim/physics.h"
#include "sim/rider.h"
#include "sim/timing.h"
#include "world/roost.h"
#include "world/timing_gates.h"
#include "world/track.h"
#include "world/track_objects.h"

// Minutes, seconds and milliseconds.
static void print_duration(Stream *s, int64_t ms) {
    // A negative time shows as zero. 83456 ms gives "  1:23.456", ten characters like the column
    // headings.
    if (ms < 0) ms = 0;
    stream_printf(s, "%3d:%02d.%03d", int(ms / 60000), int(ms / 1000 % 60), int(ms % 1000));
}

void results_write_to(Stream *s) {
    stream_printf(s, "Time=%.2f|Laps=%d|Track=%.255s|Date=%ld\r\n", race_time_limit_ticks * sim_tick_seconds, race_laps,
                  track_dir, long(std::time(nullptr)));
    stream_printf(s, "%4s | %12s | %4s | %10s | %4s | %10s\r\n", "No.", "Bike", "Laps", "Total Time", "BLap",
                  "Best Time");
    for (int32_t i = 0; i < race_final_order_count; i++) {
        const RaceOrderEntry &e = race_final_order[i];
        const Rider *r = rider_slots[e.slot];
        if (!r || !r->finished) continue;
        stream_printf(s, "%4s | %12.63s | %4d | ", rider_get_number(r), rider_get_model_name(r),
                      timing_laps_for_gates(e.gates_passed));
        // Widened to 64 bits before multiplying, as ticks times 1000 soon outgrow 32 bits; 1280
        // ticks give 10000 ms.
        print_duration(s, (int64_t(e.last_gate_tick) - race_start_tick) * 1000 / 128);
        int best = race_best_lap(r);
        stream_printf(s, " | %4d | ", best);
        print_duration(s, int64_t(double(rider_get_lap_time(r, best)) * 1000));
        stream_printf(s, "\r\n");
    }
    for (int32_t i = 0; i < race_final_order_count; i++) {
        const Rider *r = rider_slots[race_final_order[i].slot];
        if (!r || !r->finished) continue;
        int gates = rider_get_gates_passed(r);
        stream_printf(s, "\r\n%d\r\n", gates);
        for (int k = 0; k < gates; k++) {
            // -1 stands for a gate without a time; it is printed as it is, not offset by the start
            // tick.
            int t = rider_get_gate_time(r, k);
            if (t == -1)
                stream_printf(s, "%8d", -1);
            else
                stream_printf(s, "%8.3f", (int64_t(t) - race_start_tick) * sim_tick_seconds);
            // The last gate passed also ends the line, so a lap left incomplete is still closed.
            stream_printf(s, timing_gate_ends_lap(k) || k == gates - 1 ? "\r\n" : " ");
        }
    }
}

int results_write() {
    Stream *s = stream_new("@results.txt", "wb");
    bool written = s != nullptr;
    if (s) {
        results_write_to(s);
        // A full disk fails the write or the close; the old file then stays.
        if (stream_close(s) != 0) written = false;
        stream_delete(s);
    }
    // The race is over all the same, but the player must hear that its
    // results were not kept.
    if (!written) console_message("Can't write 'results.txt'");
    return written;
}
