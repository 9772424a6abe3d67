#include "race_tick.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/core.h"
#include "game/program.h"
#include "game/race_reset.h"
#include "game/race_state.h"
#include "game/race_step.h"
#include "game/settings.h"
#include "sim/physics.h"
#include "sim/rider.h"
#include "sim/rider_step.h"
#include "sim/statue_contact.h"
#include "sim/timing.h"
#include "support/gl_fixture.h"
#include "support/test_controller.h"
#include "world/timing_gates.h"
#include "world/terrain.h"
#include "world/track.h"
#include "world/roost.h"
#include "world/track_objects.h"
#include "engine/shared_state.h"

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


namespace {
// FNV-1a over raw bits.
struct BitDigest {
    uint64_t h = 1469598103934665603ull;
    void add(const void *v, size_t n) {
        const unsigned char *bytes = static_cast<const unsigned char *>(v);
        for (size_t i = 0; i < n; i++) h = (h ^ bytes[i]) * 1099511628211ull;
    }
};
}  // namespace

void bench_print_state_digest(const char *benchmark) {
    if (!std::getenv("KS_BENCH_STATE_DIGEST")) return;
    BitDigest riders;
    for (Rider *r : rider_slots) {
        if (!r) continue;
        for (dBodyID b : r->bodies) {
            if (!b) continue;
            riders.add(dBodyGetPosition(b), sizeof(dReal) * 3);
            riders.add(dBodyGetQuaternion(b), sizeof(dReal) * 4);
            riders.add(dBodyGetLinearVel(b), sizeof(dReal) * 3);
            riders.add(dBodyGetAngularVel(b), sizeof(dReal) * 3);
        }
    }
    std::printf("%s state digest at tick %ld: %016llx\n", benchmark, long(race_tick), (unsigned long long)riders.h);

    // The dirt in the air, which the riders' bodies do not show while the
    // ground does not erode: every particle's motion, list link and billboard.
    roost_billboards_update();
    BitDigest dirt;
    int flying = 0;
    for (int i = roost_active_list; i >= 0 && flying <= roost_particle_count; i = roost_particles[i].next) flying++;
    for (int i = 0; i < roost_particle_count; i++) {
        const RoostParticle &p = roost_particles[i];
        for (int k = 0; k < 3; k++) dirt.add(&roost_motion.position[k][i], sizeof(float));
        for (int k = 0; k < 3; k++) dirt.add(&roost_motion.velocity[k][i], sizeof(float));
        dirt.add(&p.next, sizeof p.next);
        if (p.billboard >= 0 && size_t(p.billboard) < billboard_list.count) {
            const Billboard *b = grow_array_at<Billboard>(&billboard_list, size_t(p.billboard));
            dirt.add(&b->x, sizeof b->x);
            dirt.add(&b->y, sizeof b->y);
            dirt.add(&b->z, sizeof b->z);
            dirt.add(&b->size, sizeof b->size);
            dirt.add(b->color, sizeof b->color);
            dirt.add(&b->texture, sizeof b->texture);
        }
    }
    dirt.add(&roost_active_list, sizeof roost_active_list);
    dirt.add(&roost_free_list, sizeof roost_free_list);
    std::printf("%s dirt digest: %016llx, %d flying\n", benchmark, (unsigned long long)dirt.h, flying);
}

void bench_field_control() {
    for (Rider *r : rider_slots)
        if (r) test_controller(r, 28.0f + float(r->slot % 7) * 2);
}

bool bench_driven_field(int riders, bool spread) {
    LineupCode codes[rider_slot_count];
    for (LineupCode &c : codes) c = lineup_robot;
    // The reset seeds the random numbers from the tick: the same race
    // whichever benchmark ran before.
    race_tick = 0;
    race_reset(codes, 0, 0, 0, 1000, 0);
    if (!rider_slots[riders - 1] || timing_gate_count == 0) return false;
    for (Rider *r : rider_slots)
        if (r) r->personality_index = 0;
    if (spread) {
        // The first lap passes every gate of the course once (the laps after
        // it pass the same gates again, so counting those would put two
        // riders on one spot). Where two riders share a gate the second
        // waits 30 ft further back.
        int course = first_lap_gate_count, previous = -1;
        for (int i = riders / 2; i < riders; i++) {
            int k = (i - riders / 2) * course / (riders / 2);
            double back = k == previous ? 36 : 6;
            previous = k;
            const TimingGate *g = timing_sequence_gate(k);
            race_place_rider(rider_slots[i], g->x - g->dx * back, g->z - g->dz * back, std::atan2(-g->dx, -g->dz));
            rider_rewind_gates(rider_slots[i], k);
        }
        physics_contact_group_empty();
    }
    race_start_tick = 0;  // the gate is down: everyone rides
    test_controller_reset();
    // A bike on its side is stood up after half a second: a field that
    // lies on the ground would measure nothing of a race.
    test_pick_up_ticks = 128;
    for (int i = 0; i < 256; i++) {
        bench_field_control();
        race_step();
    }
    return true;
}
