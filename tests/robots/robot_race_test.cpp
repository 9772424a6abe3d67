#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "game/race_fixture.h"
#include "robots/drive.h"
#include "robots/lines.h"
#include "robots/route.h"

namespace {

// The generated start track, loaded by the race reset, with its ridden lines.
struct RobotTrack : RaceWorld {
    Terrain terrain;
    const char *folders[1] = {"rabbithill"};
    void SetUp() override {
        RaceWorld::SetUp();
        terrain_reset(&terrain);
        track_terrain = &terrain;
        track_list_use(folders, folders);
        track_dir[0] = 0;
        lines_learning_enabled = 0;
    }
    void TearDown() override {
        lines_learning_enabled = 1;
        RaceWorld::TearDown();
    }
    void track_release() override { track_unload(); }
};

}  // namespace

TEST_F(RobotTrack, OneRobotOfEachSkillRidesThreeLaps) {
    for (int skill = 0; skill < 3; skill++) {
        LineupCode codes[rider_slot_count] = {lineup_robot};
        race_reset(codes, 0, 0, 0, 3, skill);
        ASSERT_STREQ(track_dir, "rabbithill");
        Rider *r = rider_slots[0];
        ASSERT_TRUE(r);
        int guard = 128 * 400;
        int last_gates = 0, last_gate_tick = race_tick;
        while (!results_final && guard-- > 0 && race_tick - last_gate_tick < 128 * 60) {
            race_step();
            int g = rider_get_gates_passed(r);
            if (g != last_gates) last_gates = g, last_gate_tick = race_tick;
        }
        const dReal *pos = dBodyGetPosition(r->frame_body);
        std::printf("skill %d: %d gates at (%.0f %.0f), laps %.1f %.1f %.1f\n", skill, rider_get_gates_passed(r), pos[0], pos[2],
                    rider_get_lap_time(r, 1), rider_get_lap_time(r, 2), rider_get_lap_time(r, 3));
        EXPECT_GE(rider_get_gates_passed(r), 6) << "skill " << skill;
    }
}
