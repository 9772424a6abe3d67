#include "game/race_step.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/core.h"
#include "engine/stream.h"
#include "game/demo.h"
#include "platform/platform.h"
#include "game/race_order.h"
#include "game/race_reset.h"
#include "game/race_state.h"
#include "game/settings.h"
#include "net/client.h"
#include "robots/route.h"
#include "sim/contact.h"
#include "sim/engine_sound.h"
#include "engine/shared_state.h"
#include "sim/rider_draw.h"
#include "sim/rider_limbs.h"
#include "sim/physics.h"
#include "sim/rider.h"
#include "sim/rider_frame.h"
#include "sim/rider_step.h"
#include "sim/statue_contact.h"
#include "sim/timing.h"
#include "world/roost.h"
#include "world/timing_gates.h"
#include "world/track.h"
#include "world/track_objects.h"
#include "world/terrain_query.h"

void (*race_robot_update)(Rider *rider) = robot_update;

static bool online() { return net_socket >= 0; }

static int32_t laps_of_slot(int slot) {
    Rider *r = rider_slots[slot];
    return r ? rider_get_laps_completed(r) : -1;
}

// Remote riders follow their received frames: warm-up riders show the
// state of 127 ticks ago, racers are carried forward from their last state.
static void place_remote_riders() {
    for (int slot = 0; slot < rider_slot_count; slot++) {
        Rider *r = rider_slots[slot];
        if (!r || rider_kinds[slot] != rider_kind_frames) continue;
        if (net_race_entry == 40) {
            PackedRiderFrame frame;
            rider_frame_at_tick(slot, &frame, race_tick - 127);
            rider_unpack_frame(r, &frame, 5, 1);
        } else {
            int32_t d = race_tick - net_rider_last_tick[slot];
            if (d > 0) rider_extrapolate(r, d < 64 ? d : 64);
        }
    }
}

// The riders sorted as heap_sort sorts them by rider_compare_speed, each
// speed read once rather than at every comparison: the comparisons, and so
// the order the sort leaves equal speeds in, are the same.
namespace {
struct SpeedKey {
    float speed_sq;
    Rider *rider;
};
int speed_key_compare(const void *a, const void *b) {
    float sa = static_cast<const SpeedKey *>(a)->speed_sq, sb = static_cast<const SpeedKey *>(b)->speed_sq;
    if (sa > sb) return -1;
    if (sa < sb) return 1;
    return 0;
}
void sort_by_speed(Rider **list, size_t n) {
    SpeedKey keys[rider_slot_count];
    for (size_t i = 0; i < n; i++) keys[i] = {rider_frame_speed_sq(list[i]), list[i]};
    heap_sort(keys, n, sizeof keys[0], speed_key_compare);
    for (size_t i = 0; i < n; i++) list[i] = keys[i].rider;
}
}  // namespace

void race_collide_riders_offline(Rider **list, size_t n) {
    sort_by_speed(list, n);
    // Contacts push but do not move the bodies, so each reach holds for the
    // whole pass.
    RiderReach reach[rider_slot_count];
    for (size_t i = 0; i < n; i++) reach[i] = rider_contact_reach(list[i]);
    for (size_t i = 0; i < n; i++)
        for (size_t j = i + 1; j < n; j++)
            if (!riders_out_of_reach(reach[i], reach[j]))
                rider_collide_rider_in_reach(list[i], list[j], reach[j], 0);
}

size_t race_collide_world_offline(Rider **list) {
    size_t n = 0;
    for (int slot = 0; slot < rider_slot_count; slot++) {
        Rider *r = rider_slots[slot];
        if (!r || rider_kinds[slot] == rider_kind_frames) continue;
        statue_collide_rider(r);
        list[n++] = r;
    }
    return n;
}

static void make_contacts() {
    Rider *list[rider_slot_count];
    size_t n = 0;
    if (!online()) {
        n = race_collide_world_offline(list);
        race_collide_riders_offline(list, n);
        return;
    }
    // Online only this client's rider is tested against the others.
    for (int slot = 0; slot < rider_slot_count; slot++) {
        Rider *r = rider_slots[slot];
        if (!r || rider_kinds[slot] != rider_kind_frames) continue;
        bool fresh = double(race_tick - net_rider_last_tick[slot]) * sim_tick_seconds < 1.0;
        if (fresh || slot == net_own_slot) list[n++] = r;
    }
    if (net_own_slot < 0 || net_own_slot >= rider_slot_count) return;
    Rider *own = rider_slots[net_own_slot];
    if (!own) return;
    statue_collide_rider(own);
    if (net_race_entry == 40) return;
    sort_by_speed(list, n);
    for (size_t i = 0; i < n; i++)
        if (list[i] != own) rider_collide_rider(own, list[i], 1);
}

static void update_wheels() {
    Rider *list[rider_slot_count];
    int kinds[rider_slot_count];
    uint32_t n = 0;
    for (int slot = 0; slot < rider_slot_count; slot++) {
        if (!rider_slots[slot]) continue;
        kinds[n] = rider_kinds[slot];
        list[n++] = rider_slots[slot];
    }
    // The first rider served turns over from tick to tick.
    for (uint32_t k = 0; k < n; k++) {
        uint32_t at = (uint32_t(race_tick) + k) % n;
        rider_update_wheels(list[at], kinds[at] != rider_kind_frames);
    }
}

void race_false_start_check(Rider *r) {
    if (false_start_hold_ticks > 0) {
        false_start_hold_ticks--;
        rider_set_front_brake(r, 1);
        rider_set_rear_brake(r, 1);
        rider_set_back_up(r, 0);
        rider_set_clutch(r, 0);
        rider_set_throttle(r, 0);
        rider_set_sit_dab(r, 1);
        return;
    }
    if (race_tick > race_start_tick) return;
    const dReal *p = dBodyGetPosition(r->frame_body);
    double dx = p[0] - false_start_origin[0], dy = p[1] - false_start_origin[1], dz = p[2] - false_start_origin[2];
    if (dx * dx + dy * dy + dz * dz >= 9) {
        false_start_hold_ticks = false_start_penalty_ticks + (race_start_tick - race_tick);
        console_message("15 second false start penalty");
    }
}

// Offline, a player waiting behind the gate who works neither the throttle
// nor a brake has his bike held on both brakes until the drop, as a rider
// holds it there (and as the robots hold theirs). Free, a bike set down on
// ground that slopes under its slot rolls off downhill with its bars
// flopping and faces the wrong way when the gate drops.
bool race_gate_holds(const Rider *r) {
    if (time_trial_active || starting_gate_count <= 0 || race_tick > race_start_tick) return false;
    return !(r->throttle > 0) && !(r->front_brake_lever > 0) && !(r->rear_brake_pedal > 0);
}

// Ticks after the drop for which bikes pressing against a gate piece hold it
// up: a rider on the throttle at the drop would otherwise keep his gate
// raised, and after ten seconds raised for good.
const int gate_hold_ticks_max = 16;
static int gate_held_ticks[rider_slot_count];

void race_step_starting_gate() {
    if (double(race_tick) * sim_tick_seconds > double(race_start_tick) * sim_tick_seconds + 10) return;
    for (int s = 0; s < starting_gate_count && s < rider_slot_count; s++) {
        if (race_tick <= race_start_tick) gate_held_ticks[s] = 0;
        int index = starting_gate_statues[s];
        if (index < 0 || size_t(index) >= statue_list.count || !(starting_gate_tilts[s] > 0)) continue;
        Statue *st = grow_array_at<Statue>(&statue_list, size_t(index));
        if (race_tick > race_start_tick) {
            // A piece a bike is pushing against stays put for the tick, for
            // a while.
            if (st->last_hit_tick == race_tick && gate_held_ticks[s] < gate_hold_ticks_max) {
                gate_held_ticks[s]++;
                continue;
            }
            starting_gate_tilts[s] -= float(8 * sim_tick_seconds);
            if (starting_gate_tilts[s] < 0) starting_gate_tilts[s] = 0;
        }
        float upright[9];
        terrain_object_matrix(track_terrain, upright, st->x, st->z, st->angle);
        float a = starting_gate_tilts[s] * starting_gate_raised_radians;
        float c = std::cos(a), sn = std::sin(a);
        // upright x rotation about the piece's own x axis, raising its far
        // end (+z, toward the riders) so that it stands over their wheels.
        for (int row = 0; row < 3; row++) {
            const float *u = upright + 3 * row;
            st->orientation[3 * row + 0] = u[0];
            st->orientation[3 * row + 1] = u[1] * c - u[2] * sn;
            st->orientation[3 * row + 2] = u[1] * sn + u[2] * c;
        }
    }
}

// The ticks of one lap of a time trial (from the gate that ends the first lap
// to the one that ends the next), 0 when a gate of it has no time.
static int32_t time_trial_lap_ticks(const Rider *r) {
    int from = first_lap_gate_count - 1, to = first_lap_gate_count + lap_gate_count - 1;
    for (int k = from; k <= to; k++)
        if (rider_get_gate_time(r, k) == -1) return 0;
    return rider_get_gate_time(r, to) - rider_get_gate_time(r, from);
}

static bool better_lap(int32_t ticks) {
    return ticks > 0 && (time_trial_best_ticks == 0 || ticks < time_trial_best_ticks);
}

static void track_file_name(char *out, size_t size, const char *file) {
    std::snprintf(out, size, "@%.255s/%s", track_dir, file);
}

static void copy_last_lap_to_fastest() {
    char from[300], to[300];
    track_file_name(from, sizeof from, "lastlap.ksdemo");
    track_file_name(to, sizeof to, "fastlap.ksdemo");
    Stream *in = stream_new(from, "rb");
    if (!in) return;
    Stream *out = stream_new(to, "wb");
    if (out) {
        char block[1024];
        size_t got;
        while ((got = stream_read(in, block, sizeof block)) > 0) stream_write(out, block, got);
        stream_delete(out);
    }
    stream_delete(in);
}

static void time_trial_lap_closed(int32_t player_laps_before) {
    Rider *player = rider_slots[0];
    if (!player || rider_get_laps_completed(player) == player_laps_before) return;
    int gp0 = rider_get_gates_passed(player);
    int gp1 = rider_slots[1] ? rider_get_gates_passed(rider_slots[1]) : -1;

    demo_playback_close();
    demo_rider_count = 0;
    // A lap that could not be written leaves an older "lastlap.ksdemo",
    // which must not become the ghost of this lap's time.
    bool lap_recorded = demo_record_close() != 0;
    for (int slot = 1; slot < rider_slot_count; slot++) race_slot_free(slot);

    if (timing_gate_count > 0) {
        char name[300];
        track_file_name(name, sizeof name, "fastlap.ksdemo");
        Stream *probe = stream_new(name, "rb");
        bool had_fastest = probe != nullptr;
        if (probe) stream_delete(probe);
        int32_t lap = time_trial_lap_ticks(player);
        if (better_lap(lap)) time_trial_best_ticks = lap;
        time_trial_last_ticks = lap;
        if (lap_recorded && (!had_fastest || (gp1 < gp0 && gp0 >= 0 && lap > 0))) copy_last_lap_to_fastest();
    }

    // The fastest lap rides again as the ghost; the next lap is recorded.
    demo_playback_open();
    demo_record_open();
    int g = first_lap_gate_count - 1 > 0 ? first_lap_gate_count - 1 : 0;
    for (int k = 0; k < demo_rider_count && k < rider_slot_count - 1; k++) {
        const DemoRiderInfo &d = demo_riders[k];
        Rider *ghost = rider_create(bike_model_renamed(d.model), k + 1, d.number, d.gear, d.helmet, d.bike, d.wheel);
        rider_slots[k + 1] = ghost;
        rider_kinds[k + 1] = rider_kind_frames;
        engine_sound_load(&engine_sounds[k + 1], ghost, d.bike);
        rider_disable_bodies(ghost);
        rider_rewind_gates(ghost, g);
    }
    rider_rewind_gates(player, g);
    rider_timing_update(player);
    race_update_order();
}

void race_step() {
    if (online()) place_remote_riders();
    // A demo's riders take the tick's frame before anything meets or times
    // them: a recorded frame holds the state that the race step before it
    // made and timed, so that gates passed in playback carry the race's own
    // ticks.
    demo_playback_tick();
    int32_t laps0 = 0, laps1 = 0;
    if (time_trial_active) {
        laps0 = laps_of_slot(0);
        laps1 = laps_of_slot(1);
    }

    make_contacts();
    update_wheels();
    if (online())
        for (int slot = 0; slot < rider_slot_count; slot++)
            if (rider_slots[slot] && rider_kinds[slot] == rider_kind_frames) rider_save_velocities(rider_slots[slot]);
    physics_world_step(sim_tick_seconds);
    physics_contact_group_empty();
    if (online())
        for (int slot = 0; slot < rider_slot_count; slot++)
            if (rider_slots[slot] && rider_kinds[slot] == rider_kind_frames)
                rider_restore_velocities(rider_slots[slot]);

    for (int slot = 0; slot < rider_slot_count; slot++) {
        Rider *r = rider_slots[slot];
        if (!r) continue;
        int kind = rider_kinds[slot];
        if (kind == rider_kind_robot) race_robot_update(r);
        if (online() && kind == rider_kind_frames) rider_disable_bodies(r);
        if (online() && kind == rider_kind_local) race_false_start_check(r);
        bool held = !online() && kind == rider_kind_local && race_gate_holds(r);
        float brakes[2] = {r->front_brake_lever, r->rear_brake_pedal};
        if (held) {
            rider_set_front_brake(r, 1);
            rider_set_rear_brake(r, 1);
        }
        rider_step(r, kind != rider_kind_frames);
        if (held) {
            // The player's own controls stay as he set them.
            r->front_brake_lever = brakes[0];
            r->rear_brake_pedal = brakes[1];
        }
        if (!online() || kind == rider_kind_local) rider_timing_update(r);
        demo_record_note(slot);
    }

    roost_update();
    race_step_starting_gate();
    race_tick++;
    demo_record_tick();

    if (time_trial_active) {
        Rider *ghost = rider_slots[1];
        if (ghost && rider_get_laps_completed(ghost) != laps1) {
            int32_t lap = time_trial_lap_ticks(ghost);
            if (better_lap(lap)) time_trial_best_ticks = lap;
        }
        time_trial_lap_closed(laps0);
    }
}
