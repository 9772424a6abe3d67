/*
 * Fills the network client's hook table with functions that read the menu settings and the track
 * list or drive the race. The client thus reaches game code through pointers alone. program_main
 * installs them once, before the main loop runs.
 */
#include "game/net_hooks.h"

#include <cstring>

#include "game/program.h"
#include "game/race_order.h"
#include "game/race_reset.h"
#include "game/race_state.h"
#include "game/settings.h"
#include "net/client.h"

namespace {

// The lineup, time limit and lap count are read at the moment of the call, so they must be set
// beforehand.
void race_start() {
    race_reset(net_lineup, 0, settings.record.index, int32_t(net_race_time_limit), int(net_race_laps), 0);
}

// Exactly as listed, letter case included: the server names the one folder.
const char *track_listed(const char *folder) {
    // A match returns the list's own string, not the caller's; track_list_build frees it when it
    // builds the list again.
    for (int i = 0; i < track_count; i++)
        if (track_folders[i] && strcmp(track_folders[i], folder) == 0) return track_folders[i];
    return nullptr;
}

// With three bike options, index 3 or -1 gives an empty model instead of reading outside the
// array.
void rider_settings(NetRiderSettings *out) {
    const UiChoice &bike = settings.bike;
    out->model = bike.options && bike.index >= 0 && bike.index < bike.option_count ? bike.options[bike.index] : "";
    out->gear = settings_skin_path(skin_riding_gear);
    out->bike_graphics = settings_skin_path(skin_bike_graphics);
    out->wheel_graphics = settings_skin_path(skin_wheel_graphics);
    out->helmet = settings_skin_path(skin_helmet);
    out->number = settings.number.text;
    out->name = settings.name.text;
}

int rider_info_held() { return menu_screen == menu_bike_setup || menu_screen == menu_list_chooser; }

int arcade_chosen() { return settings.arcade.index == 1; }

}  // namespace

void net_hooks_install() {
    net_game_hooks.race_start = race_start;
    net_game_hooks.track_listed = track_listed;
    net_game_hooks.rider_settings = rider_settings;
    net_game_hooks.rider_info_held = rider_info_held;
    net_game_hooks.order_update = race_update_order;
    net_game_hooks.arcade_chosen = arcade_chosen;
}
