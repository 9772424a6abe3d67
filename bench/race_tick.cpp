#include "race_tick.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/core.h"
#include "game/program.h"
#include "game/race_state.h"
#include "game/race_step.h"
#include "game/settings.h"
#include "sim/physics.h"
#include "sim/rider.h"
#include "sim/rider_step.h"
#include "sim/statue_contact.h"
#include "sim/timing.h"
#include "support/gl_fixture.h"
#include "world/terrain.h"
#include "world/track.h"

int bench_field_owner = 0;

static bool world_ready = false;

bool bench_world_ready() {
    bool &ready = world_ready;
    if (ready) return true;
    if (!gl_fixture_window()) return false;
    physics_init();
    physics_world_create();
    physics_contact_group_create();
    settings_reset();
    static Terrain terrain;
    terrain_reset(&terrain);
    track_terrain = &terrain;
    static const char *folders[] = {"rabbithill"};
    track_list_use(folders, folders, 1);
    ready = true;
    return true;
}

void bench_race_tear_down() {
    for (Rider *&r : rider_slots) {
        if (r) rider_destroy(r);
        r = nullptr;
    }
    race_state_clear_slots();
    track_unload();
    track_terrain = nullptr;
    track_folders = track_long_names = nullptr;
    track_count = 0;
    physics_contact_group_destroy();
    physics_world_destroy();
    physics_close();
    world_ready = false;
    bench_field_owner = 0;
}

// The race step's work in its order, with only the library's step timed.
double bench_world_step_tick() {
    Rider *list[rider_slot_count];
    size_t n = race_collide_world_offline(list);
    race_collide_riders_offline(list, n);
    for (size_t i = 0; i < n; i++) rider_update_wheels(list[i], 1);

    BenchClock::time_point t0 = BenchClock::now();
    physics_world_step(sim_tick_seconds);
    double s = bench_seconds_since(t0);

    physics_contact_group_empty();
    for (size_t i = 0; i < n; i++) {
        rider_step(list[i], 1);
        rider_timing_update(list[i]);
    }
    race_step_starting_gate();
    race_tick++;
    return s;
}


void bench_print_state_digest(const char *benchmark) {
    if (!std::getenv("KS_BENCH_STATE_DIGEST")) return;
    uint64_t h = 1469598103934665603ull;  // FNV-1a over the raw bits
    auto add = [&h](const dReal *v, int n) {
        unsigned char bytes[sizeof(dReal) * 4];
        std::memcpy(bytes, v, sizeof(dReal) * size_t(n));
        for (size_t i = 0; i < sizeof(dReal) * size_t(n); i++) h = (h ^ bytes[i]) * 1099511628211ull;
    };
    for (Rider *r : rider_slots) {
        if (!r) continue;
        for (dBodyID b : r->bodies) {
            if (!b) continue;
            add(dBodyGetPosition(b), 3);
            add(dBodyGetQuaternion(b), 4);
            add(dBodyGetLinearVel(b), 3);
            add(dBodyGetAngularVel(b), 3);
        }
    }
    std::printf("%s state digest at tick %ld: %016llx\n", benchmark, long(race_tick), (unsigned long long)h);
}
