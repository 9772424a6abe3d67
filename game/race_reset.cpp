/*
 * Tears down the race that was running and builds the next one in the rider slots, for racing,
 * time trials, playback and network play alike. race_reset drives it: it shuffles the robot
 * roster, saves and clears the racing lines, frees the riders, loads the track if needed, then
 * turns each lineup code into an Identity and that into a placed rider. The order matters, because
 * placing needs the track's terrain and the running order needs the riders. The helpers that hand
 * out robots share the shuffled order and robot_identity_next. time_trial_start_attempt reuses the
 * placing step without a reload.
 */
#include "game/race_reset.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core.h"
#include "engine/model.h"
#include "engine/model_ahead.h"
#include "engine/texture.h"
#include "engine/texture_ahead.h"
#include "game/cmdline.h"
#include "game/demo.h"
#include "game/main_loop.h"
#include "game/net_hooks.h"
#include "game/race_state.h"
#include "game/race_step.h"
#include "game/series.h"
#include "game/program.h"
#include "game/race_order.h"
#include "game/settings.h"
#include "net/client.h"
#include "platform/platform.h"
#include "robots/lines.h"
#include "robots/route.h"
#include "robots/personality.h"
#include "robots/plan.h"
#include "sim/contact.h"
#include "sim/engine_sound.h"
#include "engine/shared_state.h"
#include "sim/rider_draw.h"
#include "sim/rider_limbs.h"
#include "sim/physics.h"
#include "sim/rider.h"
#include "sim/timing.h"
#include "world/roost.h"
#include "world/timing_gates.h"
#include "world/track.h"
#include "world/track_objects.h"
#include "world/view.h"

int32_t time_trial_best_ticks = 0;
int32_t time_trial_last_ticks = 0;
float false_start_origin[3];
int32_t false_start_hold_ticks = 0;
float starting_gate_tilts[rider_slot_count];
// Indexes into robot_roster. Positions below robot_identity_next are already taken in this race.
int robot_identity_order[robot_identity_count];
int robot_identity_next = 0;

// A rider still touching the ground after this many quarter-foot raises is
// left where it is: the ground below is no ground.
static const int placement_tries_max = 4000;

static int view_frame_position(int slot, float out[3]) {
    Rider *rider = rider_slots[slot];
    if (!rider) return 0;
    const dReal *p = dBodyGetPosition(rider_get_frame_body(rider));
    for (int i = 0; i < 3; i++) out[i] = float(p[i]);
    return 1;
}
static int view_online() { return net_socket >= 0; }
// A remote rider whose newest state is a second old or more.
static int view_frame_stale(int slot) {
    // The range test comes first because the slot indexes the arrays that follow. The own slot
    // never counts as stale.
    if (slot < 0 || slot >= rider_slot_count || rider_kinds[slot] != rider_kind_frames || slot == net_own_slot) return 0;
    return double(race_tick - net_rider_last_tick[slot]) * sim_tick_seconds >= 1.0;
}
static void view_draw_rider(int slot, int mode, const float eye[3]) {
    if (rider_slots[slot]) rider_draw(rider_slots[slot], mode, eye);
}

// Fills the function pointers through which the view and timing code reach the race, so it has to
// run before either uses them; race_reset calls it ahead of its other work.
void race_hooks_install() {
    view_rider_hooks.frame_position = view_frame_position;
    view_rider_hooks.online = view_online;
    view_rider_hooks.frame_stale = view_frame_stale;
    view_rider_hooks.draw = view_draw_rider;
    timing_hooks.order_update = race_update_order;
    timing_hooks.record_sample = lines_record_sample;
    timing_hooks.stall_check = lines_stall_check;
    timing_hooks.gate_crossed = lines_gate_crossed;
    timing_hooks.finish_rollout = robot_finish_rollout;
    rider_personality_name = robot_personality_name;
    lines_hooks_install();
    net_hooks_install();
}

// A step with nothing to do gets its line in the log but no frame of its
// own: each frame costs a full-window fill and a swap.
static void loading_frame(const char *text, bool work_follows = true) {
    if (!app_window) return;
    if (!work_follows) {
        log_printf("%s\n", text);
        return;
    }
    FrameSurface *surface = gl_frame_begin(app_window);
    if (!surface) return;
    view_set_projection(surface->width, surface->height);
    render_loading_screen(text);
    gl_frame_end(app_window);
}

// An empty track_dir doubles as the "no track" flag, which is why race_reset clears its first
// character when a load fails.
static bool track_is_loaded() { return track_dir[0] != 0; }

void race_slot_free(int slot) {
    // The sound goes before the rider because engine_sound_load was given that rider.
    engine_sound_free(&engine_sounds[slot]);
    if (rider_slots[slot]) rider_destroy(rider_slots[slot]);
    rider_slots[slot] = nullptr;
    rider_kinds[slot] = rider_kind_frames;
}

static void free_riders() {
    log_printf("Deallocating bikes\n");
    for (int i = 0; i < rider_slot_count; i++) race_slot_free(i);
    // The running order names slots, and those are now empty.
    race_order_count = 0;
    log_printf("Finished deallocating bikes\n");
}

void race_start_position(int g, float *x, float *z, float *angle) {
    // Gates beyond the slot count start a further row behind the first. With 20 slots, gate 27
    // gets slot 7 in row 1, which is (1 + 0.0625) * 10 = 10.625 behind it; row 0 stands 0.625
    // behind.
    int k = starting_gate_count;
    if (k > 0) {
        int s = g % k, row = g / k;
        float a = starting_gate_angles[s];
        float back = (float(row) + 0.0625f) * 10;
        *x = starting_gate_slots[s][0] + std::sin(a) * back;
        *z = starting_gate_slots[s][2] + std::cos(a) * back;
        *angle = a;
        return;
    }
    float middle = track_terrain ? track_terrain->track_size / 2 : 0;
    *x = 5.0f * float(g) + middle;
    *z = middle;
    *angle = 0;
}

static float ground_vertex_height(float x, float z) {
    const Terrain *t = track_terrain;
    // Without usable heights the ground counts as 0, so placing still has a height to start from.
    if (!t || !t->heights || t->side <= 0 || !(t->cell_size > 0)) return 0;
    auto index = [t](float v) {
        float c = v / t->cell_size;
        if (!(c > 0)) return 0;  // negative or not a number
        // Clamps to the last vertex, so a point off the track's edge reads the border height
        // instead of running past the array.
        if (c >= float(t->side - 1)) return t->side - 1;
        return int(c);
    };
    return t->heights[size_t(index(x)) + size_t(t->side) * size_t(index(z))];
}

void race_place_rider(Rider *r, float x, float z, float angle) {
    float height = ground_vertex_height(x, z);
    int tries = 0;
    do {
        // The pose is rebuilt from rest on each try, since turning and moving on top of the last
        // try would add up. The first try is at ground height; the last of 4000 is 3999 quarter
        // feet, or 999.75 feet, higher.
        rider_reset_pose(r);
        rider_rotate(r, 0, 1, 0, angle);
        rider_translate(r, x, height, z);
        height += 0.25f;
    } while (rider_collide_terrain(r) && ++tries < placement_tries_max);
}

// Who rides in a gate.
struct Identity {
    const char *model;
    // Borrowed text, like the other strings here. For a series robot it points into the caller's
    // number buffer, which must stay alive until the rider is created.
    const char *number;
    const char *gear, *helmet, *bike, *wheel;
    // Null for everyone but robots.
    const char *personality;
    int kind;
};

// Swaps the last identity (in shuffled order) whose model holds the text into
// the next position.
static void identity_bring_forward(const char *model_part, const char *number) {
    int next = robot_identity_next;
    if (next >= robot_identity_count) return;
    // Searches from the end and stops above next, so identities already placed are never moved.
    // Without a match the order stays as it is and the robot simply takes whoever is next.
    for (int p = robot_identity_count - 1; p > next; p--) {
        const RobotRosterEntry &e = robot_roster[robot_identity_order[p]];
        bool match = model_part ? (e.model && std::strstr(e.model, model_part))
                                : (e.number && std::strcmp(e.number, number) == 0);
        if (match) {
            // A swap, not an overwrite: the displaced identity stays in the roster for a later
            // gate and nobody appears twice.
            int keep = robot_identity_order[next];
            robot_identity_order[next] = robot_identity_order[p];
            robot_identity_order[p] = keep;
            return;
        }
    }
}

// Picks the identity at robot_identity_next but does not advance it; race_reset does that once the
// rider exists. Fails when the roster is used up.
static bool robot_identity(LineupCode code, Identity *id, char *number_text, size_t number_size) {
    if (code == 3) identity_bring_forward("125", nullptr);
    if (code == 4) identity_bring_forward("250", nullptr);
    bool series = code >= 1000;
    if (series) {
        // Code 1007 asks for number "7". The rider wears that number even when no roster entry has
        // it.
        std::snprintf(number_text, number_size, "%d", code - 1000);
        identity_bring_forward(nullptr, number_text);
    }
    if (robot_identity_next >= robot_identity_count) return false;
    const RobotRosterEntry &e = robot_roster[robot_identity_order[robot_identity_next]];
    *id = Identity{e.model, series ? number_text : e.number, e.gear_texture, e.helmet_texture,
                   e.bike_texture, e.wheel_texture, e.personality, rider_kind_robot};
    return true;
}

static bool net_identity(int slot, Identity *id, int kind) {
    *id = Identity{net_rider_model[slot], net_rider_number[slot], net_rider_gear_texture[slot],
                   net_rider_helmet_texture[slot], net_rider_bike_texture[slot], net_rider_wheel_texture[slot],
                   nullptr, kind};
    return true;
}

static const char *chosen_bike() {
    const UiChoice &c = settings.bike;
    if (!c.options || c.index < 0 || c.index >= c.option_count) return nullptr;
    return c.options[c.index];
}

// The meshes and skin pictures of the riders this reset makes, for workers to
// read while the track loads: robots in the shuffled roster's order and the
// player's own bike. Only a guess past those plain codes; what is not listed
// is read when it is asked for.
static void rider_meshes_ahead(const LineupCode *codes) {
    if (!codes) return;
    std::vector<std::string> names, skins;
    int next = 0;
    for (int i = 0; i < rider_slot_count; i++) {
        LineupCode code = codes[i];
        if (code == lineup_human) {
            const char *model = bike_model_renamed(chosen_bike());
            const char *gear = settings_skin_path(skin_riding_gear), *helmet = settings_skin_path(skin_helmet);
            const char *bike = settings_skin_path(skin_bike_graphics), *wheel = settings_skin_path(skin_wheel_graphics);
            rider_part_mesh_names(model, gear, helmet, bike, wheel, names);
            rider_skin_names(model, gear, helmet, bike, wheel, skins);
        } else if (code == lineup_robot && next < robot_identity_count) {
            const RobotRosterEntry &e = robot_roster[robot_identity_order[next++]];
            const char *model = bike_model_renamed(e.model);
            rider_part_mesh_names(model, e.gear_texture, e.helmet_texture, e.bike_texture, e.wheel_texture, names);
            rider_skin_names(model, e.gear_texture, e.helmet_texture, e.bike_texture, e.wheel_texture, skins);
        } else if (code != lineup_empty) {
            // The other robot codes reorder the roster through identity_bring_forward, so from
            // here on the simple count in next would no longer tell who rides.
            break;
        }
    }
    model_ahead_add(names);
    texture_ahead_add(skins);
}

void race_reset(const LineupCode *lineup_codes, int playback, int record, int32_t time_limit_ticks, int laps,
                int skill) {
    // Network play is recognised by the address of the array, not its contents: a copy of
    // net_lineup would start an ordinary race.
    bool network = lineup_codes == net_lineup;
    race_hooks_install();

    // Runs while the old race's riders, order and ticks still stand; they are cleared further
    // down.
    series_record_moto();
    // With no track yet, the track's own loading screen comes at once.
    loading_frame("Resetting...", track_is_loaded());

    for (int i = 0; i < robot_identity_count; i++) robot_identity_order[i] = i;
    // The seed is the tick the old race had reached, so this must come before race_tick is set to
    // 0.
    random_seed(uint32_t(race_tick));
    for (int j = robot_identity_count - 1; j >= 1; j--) {
        // Takes the upper bits of the random number. k is always below j, so each step swaps two
        // different entries.
        int k = int((random_next() >> 16) % uint32_t(j));
        int keep = robot_identity_order[j];
        robot_identity_order[j] = robot_identity_order[k];
        robot_identity_order[k] = keep;
    }
    robot_identity_next = 0;
    if (!network && !playback) rider_meshes_ahead(lineup_codes);

    loading_frame("Remembering lines...", track_is_loaded());
    if (track_is_loaded()) {
        // The lines belong to the skill they were loaded for, so they are saved under the old
        // lines_loaded_skill before the new one replaces it. A skill outside 0 to 2 has no file.
        if (lines_loaded_skill >= 0 && lines_loaded_skill < 3) lines_file_save(lines_file_names[lines_loaded_skill]);
        lines_database_clear();
        demo_playback_close();
    }
    demo_record_close();
    demo_rider_count = 0;

    bool riders_present = false;
    for (Rider *rider : rider_slots) riders_present |= rider != nullptr;
    loading_frame("Cleaning up...", riders_present);
    free_riders();

    race_tick = 0;
    race_time_limit_ticks = time_limit_ticks;
    race_laps = laps;
    race_ready_tick = 640;
    uint32_t u31 = random_next() & 0x7fffffffu;
    // Between 13 and 15 seconds at 128 ticks each, so tick 1664 to 1919; a draw of half the range
    // gives 14 * 128 = 1792. A network race takes the server's delay instead.
    race_start_tick = int32_t((13.0 + 2.0 * (double(u31) / 2147483648.0)) * 128);
    if (network) race_start_tick = net_race_start_delay;
    time_trial_active = lineup_codes ? 0 : 1;

    char folder[256] = "";
    const char *wanted = nullptr;
    // Opening the demo comes first because its track name is wanted here. If it does not open, the
    // choice falls through to the network or menu track.
    if (playback && demo_playback_open()) wanted = demo_track;
    else if (network) wanted = net_server_track;
    else if (track_choice.index >= 0 && track_choice.index < track_count && track_folders)
        wanted = track_folders[track_choice.index];
    if (wanted) std::snprintf(folder, sizeof folder, "%s", wanted);

    // A network race reloads a track changed in memory even when the folder name is the same.
    bool modified = network && track_terrain && track_terrain->modified;
    if (!track_is_loaded() || std::strcmp(track_dir, folder) != 0 || modified) {
        if (track_is_loaded()) track_unload();
        texture_generation++;
        model_generation++;
        texture_memory_bytes = 0;
        // track_load takes no argument, so the folder has to be in track_dir before the call.
        std::snprintf(track_dir, 256, "%s", folder);
        if (!folder[0] || !track_load()) {
            track_dir[0] = 0;
            // The riders were freed above, so leaving here keeps the slots empty.
            return;
        }
    }
    if (network && track_terrain) track_terrain->locked = 1;

    LineupCode codes[rider_slot_count] = {};
    if (lineup_codes) {
        std::memcpy(codes, lineup_codes, sizeof codes);
    } else {
        codes[0] = lineup_human;
        time_trial_best_ticks = 0;
        time_trial_last_ticks = 0;
        // Puts the clock far past the start tick drawn above, so the ride does not wait for a gate
        // drop.
        race_tick = 38400;
    }

    int first = -1;
    for (int i = 0; i < rider_slot_count && first < 0; i++)
        if (codes[i] != lineup_empty) first = i;
    if (first >= 0) followed_slot = first;
    else if (demo_rider_count == 0) codes[0] = lineup_robot;
    else followed_slot = 0;
    bool human_seen = false;
    for (int i = 0; i < rider_slot_count; i++) {
        if (codes[i] != lineup_human) continue;
        // Only the first human gate is kept, and it overrides the slot chosen above as the one to
        // follow.
        if (human_seen) codes[i] = lineup_empty;
        else followed_slot = i;
        human_seen = true;
    }

    lines_loaded_skill = skill;
    if (skill >= 0 && skill < 3) lines_load(lines_file_names[skill]);
    loading_frame("Analyzing lines...");
    // Pruning comes before planning, so the robots plan on the reduced set of lines.
    for (int s = 0; s < sections_first_lap; s++) lines_prune_section(s);
    robot_plan_all();

    loading_frame("Loading bikes...");
    int demo_next = 0;
    for (int i = 0; i < rider_slot_count; i++) {
        rider_kinds[i] = rider_kind_frames;
        int g = i;
        // An entry of 40 is no gate, so the own slot number is used for the place instead.
        if (network && codes[i] == lineup_human) g = net_race_entry != 40 ? net_race_entry : net_own_slot;
        float x, z, angle;
        if (network && codes[i] != lineup_human) {
            // Remote riders wait in a spaced row, slot 3 at x = 100, until received frames move
            // them.
            x = 25.0f + 25.0f * float(i);
            z = 25;
            angle = 0;
        } else {
            race_start_position(g, &x, &z, &angle);
        }

        Identity id = {};
        char number_text[16];
        bool occupied = false;
        LineupCode code = codes[i];
        if (code == lineup_empty) {
            // Demo riders fill the empty slots in the order the demo lists them.
            if (demo_playback_file && demo_next < demo_rider_count) {
                const DemoRiderInfo &d = demo_riders[demo_next++];
                id = Identity{d.model, d.number, d.gear, d.helmet, d.bike, d.wheel, nullptr, rider_kind_frames};
                occupied = true;
            }
        } else if (code == lineup_human) {
            if (network) {
                occupied = net_identity(i, &id, rider_kind_local);
            } else {
                id = Identity{chosen_bike(),
                              settings.number.text,
                              settings_skin_path(skin_riding_gear),
                              settings_skin_path(skin_helmet),
                              settings_skin_path(skin_bike_graphics),
                              settings_skin_path(skin_wheel_graphics),
                              nullptr,
                              rider_kind_local};
                occupied = true;
            }
        } else if (code == 5) {
            occupied = net_identity(i, &id, rider_kind_frames);
        } else if (code == 2 || code == 3 || code == 4 || code >= 1000) {
            occupied = robot_identity(code, &id, number_text, sizeof number_text);
        }
        if (!occupied) continue;

        Rider *r = rider_create(bike_model_renamed(id.model), i, id.number, id.gear, id.helmet, id.bike, id.wheel);
        if (!r) continue;
        rider_slots[i] = r;
        rider_kinds[i] = id.kind;
        engine_sound_load(&engine_sounds[i], r, id.bike);
        race_place_rider(r, x, z, angle);
        if (id.kind == rider_kind_local) {
            const dReal *p = dBodyGetPosition(r->frame_body);
            // race_false_start_check measures from here how far the rider has moved, so it is
            // taken after placing.
            for (int a = 0; a < 3; a++) false_start_origin[a] = float(p[a]);
            false_start_hold_ticks = 0;
        }
        // Frames set the motion of these riders, so the physics must not move them as well.
        if (id.kind == rider_kind_frames) rider_disable_bodies(r);
        else rider_enable_bodies(r);
        if (id.kind == rider_kind_robot) {
            rider_set_personality(r, practice_mode ? "tester" : id.personality);
            // Advances only for a robot that was really created; otherwise the next robot gate is
            // offered the same identity.
            robot_identity_next++;
        }
    }

    if (record) demo_record_open();
    roost_reset();
    lines_picks_reset();
    console_messagef("%d MB texture memory used\n", int(texture_memory_bytes >> 20));
    // Purging waits until the new riders exist, so that what they use is not thrown out and read
    // again.
    texture_purge_unused();
    model_cache_purge();

    // A played demo's header has set the race's own limit by now.
    if (race_time_limit_ticks == 0) {
        race_final_lap = race_laps;
        // Rounds up: 5 laps give lap 3, 4 laps give lap 2.
        race_halfway_lap = (race_laps + 1) / 2;
    } else {
        race_final_lap = race_lap_unknown;
        race_halfway_lap = race_lap_unknown;
    }
    for (float &tilt : starting_gate_tilts) tilt = 1.0f;
    if (time_trial_active) time_trial_start_attempt();
    // Records the starting state, since race_step records only after it has raised race_tick.
    demo_record_tick();
    demo_playback_tick();

    results_final = 0;
    race_update_order();
    // The chosen slot may have stayed empty, so the view falls back to the leader, or to slot 0
    // with nobody in the order.
    if (followed_slot < 0 || followed_slot >= rider_slot_count || !rider_slots[followed_slot])
        followed_slot = race_order_count > 0 ? race_order[0].slot : 0;
    physics_contact_group_empty();

    Rider *followed = rider_slots[followed_slot];
    if (followed && rider_kinds[followed_slot] == rider_kind_local) rider_apply_settings(followed);
    if (followed) {
        const dReal *p = dBodyGetPosition(followed->frame_body);
        free_camera_position[0] = float(p[0]);
        free_camera_position[1] = float(p[1]) + 5;
        free_camera_position[2] = float(p[2]);
    }
}

void time_trial_start_attempt() {
    demo_playback_close();
    demo_rider_count = 0;
    demo_record_close();
    // Slot 0 is the player's in a time trial; the others hold ghosts of the last attempt.
    for (int slot = 1; slot < rider_slot_count; slot++) race_slot_free(slot);

    Rider *r = rider_slots[0];
    if (!r || timing_gate_count <= 0 || !timing_sequence_gate(0)) return;
    // Two lap-list gates before the lap line, facing along the course.
    int g = first_lap_gate_count - 2 > 0 ? first_lap_gate_count - 2 : 0;
    const TimingGate *gate = timing_sequence_gate(g);
    if (!gate) return;
    // A rider at angle a faces (-sin a, -cos a), hence both minus signs: a gate direction of (0,
    // -1) gives angle 0.
    race_place_rider(r, gate->x, gate->z, std::atan2(-gate->dx, -gate->dz));
    physics_contact_group_empty();
    // Sets the rider's gate progress to match the new place, before the running order is worked
    // out from it.
    rider_rewind_gates(r, g);
    time_trial_last_ticks = 0;
    race_update_order();
}
