// Gate crossing and lap timing. Each rider keeps the tick at which it passed
// every entry of the track's running gate sequence: the first-lap gates, then
// the normal-lap gates repeated for every later lap. Gate index k below means
// entry k of that sequence; -1 stands for a gate that was skipped.
#pragma once

#include <cstdint>

struct Rider;
struct TimingGate;

// The running order is owned by race control and the racing lines by the
// robots, both above this room: they set these hooks, and a hook left null
// leaves its step out.
struct TimingHooks {
    void (*order_update)();                 // rebuild the running order
    void (*record_sample)(Rider *rider);    // every tick: a racing-line sample
    void (*stall_check)(Rider *rider);      // every tick: a stopped rider's incident
    // At a counted crossing of gate index gate_index at offset (-3, -2, 0, 1, 2)
    // from the next expected gate: once with stored 0 before the count moves,
    // and once more with stored 1 after the time is stored, only when the gate
    // closes a timing section.
    void (*gate_crossed)(Rider *rider, int gate_index, int offset, int stored);
    void (*finish_rollout)(Rider *rider);   // a robot has just finished
};
extern TimingHooks timing_hooks;

// Entries of the lap lists of 100000 and more name a gate that closes no
// timing section.
const int32_t lap_entry_no_section = 100000;
// Gate indexes beyond this are refused: a server record naming gate two
// billion must not make the list that long.
const int32_t gate_index_max = 1 << 20;

// Entry k of the running gate sequence (raw, with the no-section offset), or
// -1 without lap lists or for k < 0.
int32_t timing_sequence_entry(int32_t k);
// The gate of entry k, or none.
const TimingGate *timing_sequence_gate(int32_t k);
// Whether gate index k is the last gate of a lap.
bool timing_gate_ends_lap(int32_t k);
// With the lap lists set up: the lap-list position of entry k >= 0, the
// position of entry k + 1 from that of k (no division: the normal lap wraps
// back to its start), and whether the entry at a position ends a lap
// (timing_gate_ends_lap of its k).
int32_t timing_sequence_index(int32_t k);
int32_t timing_sequence_index_after(int32_t index);
bool timing_index_ends_lap(int32_t index);
// Laps completed after g gates (0 below the first lap's end), and the gate
// index that ends lap k (k >= 1).
int32_t timing_laps_for_gates(int32_t gates);
int32_t timing_lap_end_gate(int32_t lap);
// The last gate of the race, from race_final_lap (0 when it is 0).
int64_t timing_final_gate();

// Once per tick for every simulated rider: gate passes, lap ends, finish.
void rider_timing_update(Rider *rider);
int rider_get_gates_passed(const Rider *rider);
// gate_times[k], or -1 when k lies outside the list.
int rider_get_gate_time(const Rider *rider, int k);
// Grows the list with -1 entries up to k and stores the tick there.
void rider_set_gate_time(Rider *rider, int k, int tick);
// Takes the gates passed back (or on) to n; a rider sent back is no longer
// finished.
void rider_rewind_gates(Rider *rider, int n);
int rider_get_laps_completed(const Rider *rider);
// Seconds of lap (1-based; a negative lap means the last completed one), or 0.
float rider_get_lap_time(const Rider *rider, int lap);
// Whether the rider is finished, deciding it once the leader has reached the
// final gate.
int rider_update_finished(Rider *rider);
