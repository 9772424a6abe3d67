/*
 * Reads a track's timing-gate text into the global tables and writes those tables back out. A load
 * first frees what the previous one left, then parses the sections in a fixed order. Starting-gate
 * slots go straight into their globals, while checkpoints and lap entries collect in temporary
 * arrays and are published together, or not at all if a lap list is unusable. Lap entries are
 * clamped to existing gates before they are published, so their gate part can index the gate
 * table. Saving walks the same globals in the order the loader accepts.
 */
#include "world/timing_gates.h"

#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/core.h"
#include "engine/shared_state.h"
#include "engine/stream.h"
#include "platform/platform.h"
#include "world/track.h"
#include "world/track_objects.h"

TimingGate *timing_gate_table = nullptr;
int timing_gate_count = 0;
int *lap_gate_list = nullptr;
int first_lap_gate_count = 0;
int lap_gate_count = 0;
int sections_first_lap = 0;
int sections_per_lap = 0;
// Freeing resets just the count, so rows from starting_gate_count on can hold values from an
// earlier track.
float starting_gate_slots[starting_gate_slot_max][3];
float starting_gate_angles[starting_gate_slot_max];
int starting_gate_statues[starting_gate_slot_max];
int starting_gate_count = 0;
int *robot_plans = nullptr;
void (*lines_database_create_hook)(int sections) = nullptr;
void (*lines_database_free_hook)() = nullptr;

namespace {

// The order here is the order sections must have in a file, and the index picks the branch in the
// loader: 2 and 3 become lap lists 0 and 1.
const char *const keywords[4] = {"startinggate:", "checkpoints:", "firstlap:", "normallap:"};
const float pi = 3.14159265f;
const int no_section_base = 100000;

// The next keyword at or after `expected`, or 4 when the word matches none.
int keyword_index(const char *word, int expected) {
    // Starting at expected lets a file skip a section but not repeat one or go back. After
    // "checkpoints:" expected is 2, so a later "startinggate:" gives 4.
    for (int k = expected; k < 4; k++)
        if (strcmp(word, keywords[k]) == 0) return k;
    return 4;
}

// Angles already in range come back bit for bit. Others are turned into a fraction of a full turn:
// 1.5 pi gives 1.25, floor leaves 0.25, and the result is -pi/2. Floor, unlike truncation, also
// works below zero: -1.5 pi gives -0.25, then 0.75, then pi/2.
float wrap_angle(float angle) {
    if (angle >= -pi && angle <= pi) return angle;
    float a = (angle + pi) / (2 * pi);
    a = a - std::floor(a);
    return a * 2 * pi - pi;
}

// Clamps the gate number but keeps the no-section mark. With 10 gates, 100012 becomes 100009, 57
// becomes 9 and -3 becomes 0. With no gates the result is meaningless, and the loader then
// discards the lists.
int normalise_entry(int v, int gates) {
    if (v < 0) v = 0;
    int base = v > no_section_base - 1 ? no_section_base : 0;
    int g = v % no_section_base;
    if (g > gates - 1) g = gates - 1;
    return base + g;
}

}  // namespace

void timing_gates_free() {
    // Runs while the tables still exist. Each load begins with this call, so the hook must cope
    // with there being no database to free.
    if (lines_database_free_hook) lines_database_free_hook();
    free(timing_gate_table);
    timing_gate_table = nullptr;
    free(lap_gate_list);
    lap_gate_list = nullptr;
    free(robot_plans);
    robot_plans = nullptr;
    // No count outlives its array.
    timing_gate_count = first_lap_gate_count = lap_gate_count = 0;
    sections_first_lap = sections_per_lap = 0;
    starting_gate_count = 0;
}

void timing_gates_load(const char *name) {
    timing_gates_free();  // a second load without an unload must not leak the first
    timing_gate_count = first_lap_gate_count = lap_gate_count = 0;
    sections_first_lap = sections_per_lap = 0;
    starting_gate_count = 0;
    timing_gate_table = nullptr;
    Stream *stream = stream_new(name, "rb");
    if (!stream) return;

    GrowArray gates, laps[2];
    grow_array_init(&gates, sizeof(TimingGate));
    grow_array_init(&laps[0], sizeof(int));
    grow_array_init(&laps[1], sizeof(int));
    int sections[2] = {0, 0};
    int expected = 0;
    char word[81];
    // Where reading stopped before the file's end, and at what: a section's
    // entry read in part, or a word that is no section's keyword.
    uint32_t stopped_at = 0;
    const char *stopped = nullptr;
    char stopped_what[120];
    // Only the first stop is kept, since later ones would merely follow from it.
    auto stop = [&](uint32_t at, const char *what) {
        if (stopped) return;
        stopped_at = at;
        snprintf(stopped_what, sizeof stopped_what, "%s", what);
        stopped = stopped_what;
    };
    for (;;) {
        // Blanks are skipped before the offset is taken, so a reported position is that of the
        // word itself.
        stream_scanf(stream, " ");
        uint32_t word_at = track_stream_offset(stream);
        // Once the last section is read, the test ends the loop without consuming a word, which
        // leaves any leftover text for the check after the loop.
        if (expected >= 4 || stream_scanf(stream, "%80s", word) != 1) break;
        int k = keyword_index(word, expected);
        if (k == 4) {  // nothing later can follow
            stop(word_at, "the word where a section should begin");
            break;
        }
        expected = k + 1;
        if (k == 0) {
            for (int n = 0; n < starting_gate_slot_max; n++) {
                float x, y, z, angle;
                uint32_t at = track_stream_offset(stream);
                // A next keyword fails at the bracket and gives 0, which ends the section quietly;
                // 1 to 3 values mean an entry broken off partway.
                int got = stream_scanf(stream, " [ %f %f %f ] %f ", &x, &y, &z, &angle);
                if (got > 0 && got < 4) stop(at, "a starting gate");
                if (got != 4) break;
                angle = wrap_angle(angle);
                starting_gate_slots[n][0] = x;
                starting_gate_slots[n][1] = y;
                starting_gate_slots[n][2] = z;
                starting_gate_angles[n] = angle;
                // The gate stands 3 ft ahead of the slot; the file's y is its height above the ground.
                starting_gate_statues[n] = statue_add(x - 3 * std::sin(angle), y, z - 3 * std::cos(angle), angle,
                                                      "@startgate.ym", "@startgate.ppm", "@startgate.shp");
                // Raised after each whole slot, so a broken entry leaves the earlier slots usable,
                // even if no checkpoints load.
                starting_gate_count = n + 1;
            }
        } else if (k == 1) {
            while (gates.count < size_t(timing_gate_max)) {
                // Zeroed because the file carries no value for warning.
                TimingGate g{};
                stream_scanf(stream, " ");
                uint32_t at = track_stream_offset(stream);
                // The file puts the radius first, while the struct holds it after the centre and
                // direction.
                int got = stream_scanf(stream, "%f [ %f %f %f ] [ %f %f %f ] ", &g.radius, &g.x, &g.y, &g.z, &g.dx,
                                       &g.dy, &g.dz);
                if (got > 0 && got < 7) stop(at, "a timing gate");
                if (got != 7) break;
                grow_array_append(&gates, &g);
            }
        } else {
            GrowArray *list = &laps[k - 2];
            while (list->count < size_t(lap_list_max)) {
                int v;
                stream_scanf(stream, " ");
                uint32_t at = track_stream_offset(stream);
                int got = stream_scanf(stream, "%d", &v);
                // A word that is not a number is the next keyword, or stops the file.
                if (got != 1 && stream_peekc(stream) >= 0 && expected >= 4) stop(at, "a lap entry");
                if (got != 1) break;
                grow_array_append(list, &v);
                // Counts the raw value, before clamping. Clamping never moves an entry across the
                // 100000 boundary, so the count stays right.
                if (v <= no_section_base - 1) sections[k - 2]++;
            }
        }
    }
    // Anything after the last section is left out too.
    if (!stopped) {
        stream_scanf(stream, " ");
        if (stream_peekc(stream) >= 0) stop(track_stream_offset(stream), "what follows the lap lists");
    }
    stream_delete(stream);
    // An early stop is reported but does not by itself discard the sections read before it.
    if (stopped) track_file_stopped(name, stopped_at, stopped);

    int count = int(gates.count);
    for (GrowArray &list : laps)
        for (size_t i = 0; i < list.count; i++) {
            int *v = grow_array_at<int>(&list, i);
            *v = normalise_entry(*v, count);
        }
    // Each lap list needs at least one entry that starts a section; a list made up only of 100000
    // + g entries counts as incomplete.
    bool complete = count > 0 && laps[0].count > 0 && laps[1].count > 0 && sections[0] > 0 && sections[1] > 0;
    if (complete) {
        int total = sections[0] + sections[1];
        // Three zeroed plans back to back: 5 first-lap and 4 normal-lap sections give 27 ints.
        robot_plans = static_cast<int *>(xcalloc(size_t(3) * size_t(total), sizeof(int)));
        timing_gate_table = static_cast<TimingGate *>(xmalloc(size_t(count) * sizeof(TimingGate)));
        memcpy(timing_gate_table, gates.items, size_t(count) * sizeof(TimingGate));
        size_t entries = laps[0].count + laps[1].count;
        // Both lists share one array. After a first lap of 12 entries, normal-lap entry 0 sits at
        // index 12.
        lap_gate_list = static_cast<int *>(xmalloc(entries * sizeof(int)));
        memcpy(lap_gate_list, laps[0].items, laps[0].count * sizeof(int));
        memcpy(lap_gate_list + laps[0].count, laps[1].items, laps[1].count * sizeof(int));
        timing_gate_count = count;
        first_lap_gate_count = int(laps[0].count);
        lap_gate_count = int(laps[1].count);
        sections_first_lap = sections[0];
        sections_per_lap = sections[1];
        if (lines_database_create_hook) lines_database_create_hook(total);
        if (verbosity >= 1)
            log_printf("Found %d timing gates, first lap has %d gates, normal lap has %d\n", timing_gate_count,
                       first_lap_gate_count, lap_gate_count);
    } else if (count > 0) {
        const char *shown = name[0] == '@' ? name + 1 : name;
        console_messagef("'%.200s': %d timing gates but no complete lap lists, so no gates are loaded", shown, count);
        // The loss is noted under the bare file name, without its folder.
        const char *slash = strrchr(name, '/');
        track_file_loss_note(slash ? slash + 1 : shown, "whose timing gates did not load (no complete lap lists)");
    }
    grow_array_free(&gates);
    grow_array_free(&laps[0]);
    grow_array_free(&laps[1]);
}

// One failed write fails the whole save.
static void save_printf(Stream *s, bool *failed, const char *format, ...) __attribute__((format(printf, 3, 4)));
// Sets the flag on failure and never clears it, so the caller can write everything and test once
// at the end.
static void save_printf(Stream *s, bool *failed, const char *format, ...) {
    va_list args;
    va_start(args, format);
    if (stream_vprintf(s, format, args) < 0) *failed = true;
    va_end(args);
}

int timing_gates_save() {
    std::string name = std::string("@") + track_dir + "/timing_gates";
    Stream *s = stream_new(name.c_str(), "wb");
    if (!s) {
        console_message("Can't open 'timing_gates'");
        return 0;
    }
    // A full disk fails a write, or only the close that flushes the last bytes.
    bool failed = false;
    // Sections must go out in keyword order, or the loader would stop at the one out of place.
    // Empty ones are left out, which the loader accepts.
    if (starting_gate_count > 0) {
        save_printf(s, &failed, "startinggate:\n");
        for (int i = 0; i < starting_gate_count; i++) {
            save_printf(s, &failed, "[%f %f %f]", double(starting_gate_slots[i][0]),
                        double(starting_gate_slots[i][1]), double(starting_gate_slots[i][2]));
            save_printf(s, &failed, " %f\n", double(starting_gate_angles[i]));
        }
    }
    if (timing_gate_count > 0) {
        save_printf(s, &failed, "checkpoints:\n");
        for (int i = 0; i < timing_gate_count; i++) {
            const TimingGate &g = timing_gate_table[i];
            save_printf(s, &failed, "%f ", double(g.radius));
            save_printf(s, &failed, "[%f %f %f]", double(g.x), double(g.y), double(g.z));
            save_printf(s, &failed, " ");
            save_printf(s, &failed, "[%f %f %f]", double(g.dx), double(g.dy), double(g.dz));
            save_printf(s, &failed, "\n");
        }
    }
    // Entries are written as stored, with the 100000 mark included, so a reload counts the same
    // sections.
    if (first_lap_gate_count > 0 && lap_gate_list) {
        save_printf(s, &failed, "firstlap:\n");
        for (int i = 0; i < first_lap_gate_count; i++) save_printf(s, &failed, "%d ", lap_gate_list[i]);
        save_printf(s, &failed, "\n");
    }
    if (lap_gate_count > 0 && lap_gate_list) {
        save_printf(s, &failed, "normallap:\n");
        for (int i = 0; i < lap_gate_count; i++)
            save_printf(s, &failed, "%d ", lap_gate_list[first_lap_gate_count + i]);
        save_printf(s, &failed, "\n");
    }
    // The close result must be checked before success is reported; the stream is deleted either
    // way.
    if (stream_close(s) != 0) failed = true;
    stream_delete(s);
    if (failed) {
        console_message("Can't write 'timing_gates'");
        return 0;
    }
    return 1;
}
