// The race tests' world, and a small loaded "track" in it: a flat dirt field
// of 512 ft with a starting gate of four slots and a course of four timing
// gates, kept as the loaded track so that race resets use it without reading
// files.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/core.h"
#include "game/program.h"
#include "game/race_order.h"
#include "game/race_reset.h"
#include "game/race_state.h"
#include "game/race_step.h"
#include "game/settings.h"
#include "net/client.h"
#include "sim/physics.h"
#include "sim/rider.h"
#include "sim/timing.h"
#include "world/roost.h"
#include "world/timing_gates.h"
#include "world/track.h"
#include "world/track_objects.h"
#include "world/terrain.h"
#include "world/track.h"
#include "engine/datafile.h"
#include "support/gl_fixture.h"
#include "support/test_env.h"
#include <cstdlib>
#include <string>

// The world every race test rides in: the staged default data, a physics
// world, fresh settings and empty rider slots. Riders are built from the
// staged data (their meshes, skins and collision shapes), so the shared GL
// window is current.
struct RaceWorld : GlTest {
    std::string saved_home;
    // The program's own track list, which a test's list of one stands in for
    // and which comes back afterwards: dropped, what it holds would be lost.
    const char **saved_folders = nullptr, **saved_long_names = nullptr;
    const char *const *saved_list_folders = nullptr, *const *saved_list_long_names = nullptr;
    int saved_count = 0, saved_list_count = 0;

    void SetUp() override {
        GlTest::SetUp();
        saved_folders = track_folders, saved_long_names = track_long_names, saved_count = track_count;
        saved_list_folders = track_list_folders, saved_list_long_names = track_list_long_names;
        saved_list_count = track_list_count;
        const char *home = getenv("KS_HOME");
        saved_home = home ? home : "";
        setenv("KS_HOME", test_stage_dir(), 1);
        datafile_reset();
        physics_init();
        physics_world_create();
        physics_contact_group_create();
        settings_reset();
        race_state_clear_slots();
        race_tick = 0;
        net_socket = -1;
    }
    // Riders go first: the track they stand on is released after them.
    void TearDown() override {
        for (Rider *&r : rider_slots) {
            if (r) rider_destroy(r);
            r = nullptr;
        }
        race_state_clear_slots();
        timing_hooks = {};
        track_release();
        track_terrain = nullptr;
        track_folders = saved_folders, track_long_names = saved_long_names, track_count = saved_count;
        track_list_folders = saved_list_folders, track_list_long_names = saved_list_long_names;
        track_list_count = saved_list_count;
        results_final = 0;
        physics_contact_group_destroy();
        physics_world_destroy();
        physics_close();
        setenv("KS_HOME", saved_home.c_str(), 1);
        datafile_reset();
    }
    virtual void track_release() {}

    // A track list of one track, chosen.
    static void track_list_use(const char **folders, const char **names) { ::track_list_use(folders, names, 1); }
};

// A flat dirt field of its own, kept as the loaded track.
struct RaceField : RaceWorld {
    Terrain terrain;
    std::vector<float> heights;
    std::vector<uint8_t> tiles;
    TimingGate gates[4];
    int laps[6] = {0, 1, 2, 3, 1, 2};  // F = 3, later laps 3 gates
    const char *folders[1] = {"fixture"};
    const char *names[1] = {"Fixture"};

    void SetUp() override {
        RaceWorld::SetUp();
        memset(&terrain, 0, sizeof terrain);
        terrain.depth = 7;
        terrain.side = 2 * (1 << 7) + 1;
        terrain.cell_size = 2;
        terrain.track_size = 512;
        heights.assign(size_t(terrain.side) * terrain.side, 10.0f);
        tiles.assign(size_t(1) << 14, 0);
        terrain.heights = heights.data();
        terrain.tilemap = tiles.data();
        for (int i = 0; i < tile_curve_points; i++) {
            terrain.friction_speed[0][i] = float(i * 10);
            terrain.friction_coefficient[0][i] = 1;
            terrain.rolling_speed[0][i] = float(i * 10);
            terrain.rolling_coefficient[0][i][0] = 5;
            terrain.rolling_coefficient[0][i][1] = 15;
        }
        track_terrain = &terrain;

        // Four slots 6 ft apart facing -z at z = 400.
        starting_gate_count = 4;
        for (int s = 0; s < 4; s++) {
            starting_gate_slots[s][0] = 200.0f + 6.0f * s;
            starting_gate_slots[s][1] = 0;
            starting_gate_slots[s][2] = 400;
            starting_gate_angles[s] = 0;
            starting_gate_statues[s] = -1;
        }
        gates[0] = TimingGate{210, 10, 300, 0, 0, -1, 30, 0};
        gates[1] = TimingGate{210, 10, 150, 0, 0, -1, 30, 0};
        gates[2] = TimingGate{210, 10, 80, 0, 0, -1, 30, 0};
        gates[3] = TimingGate{210, 10, 450, 0, 0, -1, 30, 0};
        timing_gate_table = gates;
        timing_gate_count = 4;
        lap_gate_list = laps;
        first_lap_gate_count = 3;
        lap_gate_count = 3;
        sections_first_lap = 3;

        track_list_use(folders, names);
        strcpy(track_dir, "fixture");
    }
    // The field and its gates are this fixture's own: nothing to free.
    void track_release() override {
        track_dir[0] = 0;
        timing_gate_table = nullptr;
        timing_gate_count = 0;
        lap_gate_list = nullptr;
        first_lap_gate_count = lap_gate_count = sections_first_lap = 0;
        starting_gate_count = 0;
        time_trial_active = 0;
    }

    static void reset_with(std::initializer_list<std::pair<int, LineupCode>> gates_codes, int laps = 3,
                           int32_t limit = 0) {
        LineupCode codes[rider_slot_count] = {};
        for (auto &gc : gates_codes) codes[gc.first] = gc.second;
        race_reset(codes, 0, 0, limit, laps, 0);
    }
    static const dReal *frame_pos(int slot) { return dBodyGetPosition(rider_slots[slot]->frame_body); }
};

// A round course on the flat field: eight gates on a circle of 120 ft about
// the middle, passed anticlockwise seen from above, the start on its south
// side, three slots side by side just behind gate 0, facing +x.
struct RoundCourse : RaceField {
    TimingGate ring[8];
    int ring_laps[16] = {1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7, 0};

    void SetUp() override {
        RaceField::SetUp();
        const float pi_f = 3.14159265f;
        for (int g = 0; g < 8; g++) {
            float a = g * pi_f / 4;  // position angle: gate 0 due south (+z)
            ring[g] = TimingGate{256 + 120 * std::sin(a), 10, 256 + 120 * std::cos(a),
                                 std::cos(a), 0, -std::sin(a), 25, 0};
        }
        timing_gate_table = ring;
        timing_gate_count = 8;
        lap_gate_list = ring_laps;
        first_lap_gate_count = 8;
        lap_gate_count = 8;
        sections_first_lap = 8;
        starting_gate_count = 3;
        for (int s = 0; s < 3; s++) {
            starting_gate_slots[s][0] = 246;
            starting_gate_slots[s][2] = 376.0f - 6 * s + 6;
            starting_gate_angles[s] = -pi_f / 2;
        }
    }
};

// The generated start track, loaded by the race reset itself.
struct GeneratedTrack : RaceWorld {
    Terrain terrain;
    const char *folders[1] = {"rabbithill"};

    void SetUp() override {
        RaceWorld::SetUp();
        terrain_reset(&terrain);
        track_terrain = &terrain;
        track_list_use(folders, folders);
        track_dir[0] = 0;
    }
    void track_release() override { track_unload(); }
};
