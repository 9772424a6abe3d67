/*
 * Loads the lines file of each of three skills in turn into one shared database, counts the pieces
 * per section, then plans and checks the result in robot_plans. The hooks go in before the gates
 * load, and the database must exist once the section counts are set.
 */
#include <gtest/gtest.h>

#include "engine/datafile.h"
#include "robots/lines.h"
#include "robots/plan.h"
#include "world/timing_gates.h"
#include "world/track.h"
#include "world/world_fixture.h"

// The start track's lines, ridden at build time: every section of both lap
// lists has pieces, and they chain into a planned lap in every section.
TEST(GeneratedLines, EverySectionHasPiecesThatChainIntoALap) {
    world_fixture::fresh_folders(true);
    lines_hooks_install();
    world_fixture::GateLists lists;
    timing_gates_load("@rabbithill/timing_gates");
    ASSERT_EQ(sections_first_lap, 12);
    ASSERT_EQ(sections_per_lap, 12);
    ASSERT_TRUE(lines_database);
    std::snprintf(track_dir, track_dir_size, "%s", "rabbithill");
    for (int skill = 0; skill < 3; skill++) {
        lines_load(lines_file_names[skill]);
        for (int d = 0; d < lines_database_sections; d++) {
            int used = 0;
            for (int j = 0; j < line_pieces_per_section; j++) used += lines_section(d)[j].sample_count >= 1;
            EXPECT_GE(used, 1) << lines_file_names[skill] << " section " << d;
            if (d < sections_first_lap) {
                // A section has 45 slots, so fewer than 44 used leaves at least two free.
                EXPECT_LT(used, 44) << "a first-lap section would be pruned";
            }
        }
        robot_plan_all();
        int total = sections_first_lap + sections_per_lap;
        // Plans lie type by type, 24 sections each: type 2, section 5 is entry 2 * 24 + 5 = 53.
        for (int type = 0; type < 3; type++)
            for (int s = 0; s < total; s++)
                EXPECT_NE(robot_plans[type * total + s], 0) << lines_file_names[skill] << " type " << type << " section " << s;
    }
    // The track name and gates are global state that would otherwise carry over into later tests.
    track_dir[0] = 0;
    timing_gates_free();
}
