/*
 * Defines the global variables through which the game's layers share the window, input, settings
 * and race state, with the values they hold until something sets them. The initialisers are
 * constants, so the values are in place before any start-up code runs.
 */
#include "engine/shared_state.h"

double clock_now = 0.0;
Window *app_window = nullptr;
AudioDevice *audio_device = nullptr;
int view_width = 0;
// These defaults describe a 4:3 view, so overlay code has usable tangents before a projection is
// set.
float view_tan_half_width = 1.0f;
float view_tan_half_height = 0.75f;
int view_height = 0;

const char *const menu_key_names[menu_key_count] = {
    "up", "down", "left", "right", "enter", "keypad enter",
    "esc", "pause", "cursor-left", "cursor-right", "page up", "page down",
};
uint32_t menu_keys[menu_key_count] = {};
int pointer_x = 0;
int pointer_y = 0;

float terrain_detail_threshold = 0.0025f;
int ground_texture_min_level = 1;
int ground_texture_size = 128;
int roost_frequency = 250;
float roost_erode = 0.0f;
int low_quality_mode = 0;
int print_orientation = 0;
int lines_learning_enabled = 1;
int editor_mode = 0;
double net_fake_lag = 0.0;
int net_fake_loss = 0;
char *net_connect_address = nullptr;
char *net_password = nullptr;
int verbosity = 0;
int model_texture_levels_dropped = 0;
float lod_scale = 1.0f;
float lod_bias = 0.0f;
int no_vertex_arrays = 0;
float camera_position[3] = {0, 0, 0};

// Arrays without an initialiser start as zeros: no riders, and each kind equal to rider_kind_local
// until it is set.
Rider *rider_slots[rider_slot_count];
int rider_kinds[rider_slot_count];
int32_t race_tick = 0;
int32_t race_start_tick = 0;
int32_t race_ready_tick = 0;
int32_t race_time_limit_ticks = 0;
int32_t race_laps = 0;
int32_t race_halfway_lap = race_lap_unknown;
int32_t race_final_lap = race_lap_unknown;
int32_t results_final = 0;
int32_t followed_slot = 0;
int32_t time_trial_active = 0;
RaceOrderEntry race_order[rider_slot_count];
int32_t race_order_count = 0;
RaceOrderEntry race_final_order[rider_slot_count];
