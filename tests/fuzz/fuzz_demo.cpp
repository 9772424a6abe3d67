// A demo as players share it: its header, its rider lines and its frames,
// read by demo_playback_open, its riders built from the header the way the
// race reset builds them (skins and meshes loaded), then played tick by tick
// and seeked in as the game does. Besides the sanitizers, every file the
// game opens or looks at meanwhile must lie inside the data folders: a demo
// names skins, and a skin must never reach a file elsewhere.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/datafile.h"
#include "engine/shared_state.h"
#include "fuzz/fuzz_checks.h"
#include "fuzz/fuzz_file_watch.h"
#include "fuzz/fuzz_support.h"
#include "game/cmdline.h"
#include "game/demo.h"
#include "game/program.h"
#include "game/race_order.h"
#include "game/race_state.h"
#include "game/settings.h"
#include "sim/physics.h"
#include "sim/rider.h"
#include "sim/rider_frame.h"
#include "world/terrain.h"
#include "world/track.h"

static Terrain terrain;
static float heights[129 * 129];
static uint8_t tiles[64 * 64];
static const char *folders[] = {"fuzztrack"};

static void setup_once() {
    static bool done = false;
    if (done) return;
    done = true;
    fuzz_setup();
    terrain.depth = 6;
    terrain.side = 129;
    terrain.cell_size = 4;
    terrain.track_size = 512;
    terrain.min_height = 0;
    terrain.max_height = 10;
    for (float &h : heights) h = 5;
    terrain.heights = heights;
    terrain.tilemap = tiles;
    track_terrain = &terrain;
    std::snprintf(track_dir, track_dir_size, "fuzztrack");
    track_list_use(folders, folders, 1);
    settings_reset();
    physics_init();
    physics_world_create();
    physics_contact_group_create();
}

// The riders of the last inputs, by slot, with the header entry each was
// built from. Building a rider (its skins, meshes, maps and number plate)
// costs many times what playing its frames does, and most inputs keep the
// rider lines of the one they were made from: a rider built from the same
// entry opens the same files, so it is built again only when its entry
// changes, and otherwise put back in its rest pose as a race reset does.
struct KeptRider {
    Rider *rider = nullptr;
    std::string entry;
};
static KeptRider kept[rider_slot_count];

static Rider *kept_rider(int slot, const DemoRiderInfo &d) {
    auto part = [](const char *s) { return std::string(s ? s : "") + '\0'; };
    std::string entry = part(d.model) + part(d.number) + part(d.gear) + part(d.helmet) + part(d.bike) + part(d.wheel);
    KeptRider &k = kept[slot];
    if (k.rider && k.entry == entry) {
        rider_reset_pose(k.rider);
    } else {
        if (k.rider) rider_destroy(k.rider);
        k.rider = rider_create(bike_model_renamed(d.model), slot, d.number, d.gear, d.helmet, d.bike, d.wheel);
        k.entry = entry;
    }
    if (k.rider) rider_disable_bodies(k.rider);
    return k.rider;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    setup_once();
    fuzz_write_data_file("demos/fuzz.ksdemo", data, size);
    fuzz_watching = true;
    playback_request_path = "@demos/fuzz.ksdemo";
    int opened = demo_playback_open();
    playback_request_path = nullptr;
    if (opened) {
        fuzz_require(demo_rider_count >= 0 && demo_rider_count <= rider_slot_count, "rider count out of range");
        fuzz_require(demo_playback_version == 4 || demo_playback_version == 5, "version out of range");
        fuzz_require(std::strcmp(demo_track, "fuzztrack") == 0, "a track not in the list");
        race_state_clear_slots();
        race_tick = 0;
        for (int k = 0; k < demo_rider_count; k++) {
            const DemoRiderInfo &d = demo_riders[k];
            fuzz_require(d.model && std::strlen(d.number) <= 3, "a rider entry without a model");
            rider_slots[k] = kept_rider(k, d);
            rider_kinds[k] = rider_kind_frames;
        }
        demo_playback_tick();
        for (int t = 0; t < 48; t++) {
            race_tick++;
            demo_playback_tick();
        }
        demo_seek(-0.2);
        demo_seek(0.1);
        demo_seek(1000);
        demo_playback_tick();
        for (Rider *&r : rider_slots) r = nullptr;  // kept for the next input
        race_state_clear_slots();
        demo_playback_close();
    }
    fuzz_require(!demo_playback_file, "the demo stayed open");
    fuzz_watching = false;
    return 0;
}
