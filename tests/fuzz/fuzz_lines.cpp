// A track's lines file, as a race reset takes it: loaded into the database
// of the start track's 12 + 12 sections, each first-lap section pruned, then
// the laps planned. What was read saves, and the save reads back to the same
// bytes.
#include <cstdio>
#include <cstdlib>

#include "engine/shared_state.h"
#include "robots/lines.h"
#include "robots/plan.h"
#include "world/timing_gates.h"
#include "world/track.h"
#include "fuzz/fuzz_checks.h"
#include "fuzz/fuzz_support.h"

static const int first_lap = 12, per_lap = 12;

static int save_novice() { return lines_file_save("lines_novice"); }
static void load_novice() { lines_load("lines_novice"); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = false;
    if (!ready) {
        ready = true;
        fuzz_setup();
        std::snprintf(track_dir, track_dir_size, "%s", "track");
        sections_first_lap = first_lap;
        sections_per_lap = per_lap;
        robot_plans = static_cast<int *>(calloc(3 * (first_lap + per_lap), sizeof(int)));
        lines_database_create(first_lap + per_lap);
        lines_learning_enabled = 1;
        fuzz_watch_opens();
    }
    fuzz_write_data_file("track/lines_novice", data, size);
    lines_load("lines_novice");
    for (int d = 0; d < lines_database_sections; d++) {
        const LinePiece *section = lines_section(d);
        for (int j = 0; j < line_pieces_per_section; j++) {
            const LinePiece &p = section[j];
            fuzz_require(p.sample_count >= 0 && p.sample_count <= line_piece_samples_max, "a piece's count is out of range");
            fuzz_touch(p.samples, size_t(p.sample_count) * sizeof(LineSample));
        }
    }
    fuzz_check_round_trip("lines_novice", save_novice, load_novice);
    for (int s = 0; s < sections_first_lap; s++) lines_prune_section(s);
    robot_plan_all();
    // A plan names pieces by id; each must be one of its section's.
    int total = first_lap + per_lap;
    for (int type = 0; type < 3; type++)
        for (int s = 0; s < total; s++) {
            int id = robot_plans[type * total + s];
            fuzz_require(id == 0 || lines_find_piece(lines_section_slot(s), id) != nullptr, "a plan names a missing piece");
        }
    // What was read goes with the input: a run that frees all it took is not
    // run a second time to look for leaks.
    lines_database_clear();
    return 0;
}
