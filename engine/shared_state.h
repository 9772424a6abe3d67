// State that the game (race control and the front end) owns but lower rooms read.
// It is defined here so that the arrows of the build point one way.
#pragma once

#include <cstdint>

struct Window;
struct AudioDevice;

extern double clock_now;          // seconds, advanced by every frame step
extern Window *app_window;        // the one open window, or none
extern AudioDevice *audio_device; // the opened audio output, none when silent
extern int view_width;            // drawable size in pixels
extern int view_height;
// Tangents of the half fields of view, set with the projection of the world
// view: at depth 1 the view spans -tan..+tan on each axis. 2D overlays read them.
extern float view_tan_half_width;
extern float view_tan_half_height;

// The named keys that menus, widgets and the editor compare, looked up once at
// start-up by main (0 until then), and the pointer in window pixels, read by
// the main loop once per frame.
enum MenuKey {
    menu_key_up,
    menu_key_down,
    menu_key_left,
    menu_key_right,
    menu_key_enter,
    menu_key_keypad_enter,
    menu_key_esc,
    menu_key_pause,
    menu_key_cursor_left,
    menu_key_cursor_right,
    menu_key_page_up,
    menu_key_page_down,
    menu_key_count
};
// The key names behind menu_keys, in MenuKey order.
extern const char *const menu_key_names[menu_key_count];
extern uint32_t menu_keys[menu_key_count];
extern int pointer_x;
extern int pointer_y;

// Start-up settings and command-line options that lower rooms read; the game
// sets them before the window opens.
extern float terrain_detail_threshold;  // terrain mesh error threshold, copied at track load
extern int ground_texture_min_level;    // finest ground-texture level drawn (0..10)
extern int ground_texture_size;         // ground-texture ring size in texels (32..1024)
extern int roost_frequency;             // roost particles per wheel refresh, x100
extern float roost_erode;               // how much landing dirt digs the terrain (0..1)
extern int low_quality_mode;            // "--fugly": plain drawing and flat shading
extern int print_orientation;           // print the followed bike's orientation each frame
extern int lines_learning_enabled;      // learned racing lines are written
extern int editor_mode;                 // the track editor is available
extern double net_fake_lag;             // seconds every received datagram is held (0..1)
extern int net_fake_loss;               // percent of received datagrams dropped (0..100)
extern char *net_connect_address;       // server to connect to, null offline
// The server password. Never written to the log, the console or the screen.
extern char *net_password;
extern int verbosity;                     // 1 with "--debug", 2 with "--super-debug"
extern int model_texture_levels_dropped;  // largest mip levels left out of textures (0..10)
extern float lod_scale;                   // model level-of-detail distance factor
extern float lod_bias;                    // feet taken from each level's distance
extern int no_vertex_arrays;              // "--novertexarrays": models and terrain in immediate mode
// The camera of the view being drawn, copied by the world view; read by the
// models' level of detail.
extern float camera_position[3];

// ---------------------------------------------------------------------------
// Race state that race control owns and the simulation, robots and network
// client read. The rest of the race state is in game/race_state.h.
// ---------------------------------------------------------------------------

struct Rider;

const int rider_slot_count = 40;

// Slot kinds in rider_kinds.
const int rider_kind_local = 0;   // driven by this computer's controls
const int rider_kind_frames = 1;  // driven by packed frames: remote, demo, or empty
const int rider_kind_robot = 2;

extern Rider *rider_slots[rider_slot_count];  // none for an empty slot
extern int rider_kinds[rider_slot_count];

// Counted up by one per race step; compared and converted as a signed number.
extern int32_t race_tick;
extern int32_t race_start_tick;        // the gate drop
extern int32_t race_ready_tick;        // the start board begins its sequence
extern int32_t race_time_limit_ticks;  // 0 for a race by laps
extern int32_t race_laps;
const int32_t race_lap_unknown = 1000000;  // halfway and final lap of a timed race not yet fixed
extern int32_t race_halfway_lap;
extern int32_t race_final_lap;
extern int32_t results_final;  // 1 once the race is over and its results are written
extern int32_t followed_slot;  // the camera follows it and the local controls drive it
extern int32_t time_trial_active;

struct RaceOrderEntry {
    int32_t slot;
    int32_t gates_passed;
    int32_t last_gate_tick;  // 0 when none passed
};
extern RaceOrderEntry race_order[rider_slot_count];  // leader first
extern int32_t race_order_count;
extern RaceOrderEntry race_final_order[rider_slot_count];
