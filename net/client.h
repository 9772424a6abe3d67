// The client side of the race-server protocol. The client contacts the
// server, joins with the player's rider information, learns the track and
// the other riders, follows the server's race starts and restarts, sends its
// own rider's state every fourth tick, applies the other riders' states,
// keeps its race clock in step with the server's and leaves cleanly. It runs
// on the game thread: net_client_tick once per simulation tick, and the
// menus and the console.
//
// The server is another program and the network is hostile: a datagram from
// any other address is ignored, every slot, length, count and name from the
// wire is checked before use, and a client that the server leaves waiting
// gives up with a message.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/socket.h"

// Every datagram starts with one of these type bytes.
enum NetMessageType : uint8_t {
    net_msg_connect = 0,
    net_msg_server_full = 1,
    net_msg_welcome = 2,
    net_msg_client_info = 3,
    net_msg_track_info = 4,
    net_msg_track_ack = 5,
    net_msg_rider_info = 6,
    net_msg_rider_ack = 7,
    net_msg_race_start = 8,
    net_msg_lineup_ack = 9,
    net_msg_clock = 10,
    net_msg_states = 11,  // from the server; the client's BIKE_STATE has the same byte
    net_msg_bike_state = 11,
    net_msg_value13 = 13,  // from the server; the client's RESTART_REQUEST has the same byte
    net_msg_restart_request = 13,
    net_msg_restart = 14,  // from the server; the client's RESTART_ACK has the same byte
    net_msg_restart_ack = 14,
    net_msg_disconnected = 15,  // from the server; the client's DISCONNECT has the same byte
    net_msg_disconnect = 15,
    net_msg_server_text = 16,
    net_msg_reliable = 17,
    net_msg_reliable_ack = 18,
};

// Client states (net_client_state); each names what the client repeats in it.
const int net_state_contacting = 0;  // CONNECT once a second
const int net_state_offline = 0;     // with no socket open
const int net_state_joining = 3;     // CLIENT_INFO
const int net_state_track_ack = 5;
const int net_state_rider_ack = 7;
const int net_state_lineup_ack = 9;
const int net_state_racing = 11;  // the race runs: states, timing, rider updates
const int net_state_restart_ack = 14;
const int net_state_disconnecting = 15;  // DISCONNECT until the server answers

const uint32_t net_slot_none = 40;
const uint32_t net_client_version = 9;
const uint32_t net_server_version = 4;  // the server protocol this client speaks
const int net_states_entry_bytes = 47;
// The highest server tick the client takes. Its server clock and the race's
// tick count up from it by one a tick as signed 32-bit numbers, so a tick is
// taken only with a day of racing left below their top; a tick nearer it, or
// past it, could not be counted on from and is ignored.
const uint32_t net_server_tick_max = 0x7fffffffu - 128u * 60 * 60 * 24;

// Giving up on a server: no datagram from it for this long (any state but
// the disconnect), so long in one joining state, or so long waiting for the
// answer to a DISCONNECT.
const double net_silence_timeout_seconds = 30;
const double net_join_timeout_seconds = 60;
const double net_disconnect_timeout_seconds = 10;

extern int net_socket;  // -1 when none
extern NetAddress net_server_address;
extern int net_client_state;
extern int net_own_slot;  // given by WELCOME, 40 for none
extern uint32_t net_connection_key;
extern uint32_t net_session;  // from TRACK_INFO or RESTART, 0 for none yet
extern uint32_t net_race_time_limit, net_race_laps;
extern int32_t net_race_start_delay;
extern const char *net_server_track;  // the listed track folder the server names
extern unsigned char net_server_track_hash[20];
extern int net_race_entry;  // this client's place in the server's race, 40 while watching
extern uint32_t net_last_rider_info;  // slot of the last RIDER_INFO taken, 40 for none
extern int32_t net_server_clock;  // the server's tick as estimated here, 0 while unknown
extern uint32_t net_last_server_tick;
extern double net_last_send_time;  // 0 sends the state's message on the next tick
extern double net_resend_interval;
extern uint32_t net_client_nonce;
extern uint32_t net_message13_value;  // kept; nothing uses it
extern int net_rider_info_dirty;  // the player changed bike, skins, number or name
extern int net_arcade_forbidden;  // the server forbids arcade physics
extern char net_connect_buffer[128];  // net_connect_address points here after a menu connect
extern double net_last_heard_time;  // clock_now of the last datagram from the server

// What the server said about each slot, cleared by every TRACK_INFO.
extern int32_t net_lineup[40];  // lineup codes: 5 remote rider, 1 this client, 0 none
extern const char *net_rider_model[40];
extern const char *net_rider_gear_texture[40];
extern const char *net_rider_bike_texture[40];
extern const char *net_rider_wheel_texture[40];
extern const char *net_rider_helmet_texture[40];
extern char net_rider_number[40][4];
extern const char *net_rider_name[40];
extern int32_t net_rider_last_tick[40];  // race tick of each slot's newest state applied
extern int32_t net_slot_ping_ticks[40];  // each rider's ping as the server reports it
extern int32_t net_ping_ticks;           // this client's own newest round trip

// What the client needs from race control and the front end, which sit
// above it: the game sets these.
struct NetRiderSettings {
    const char *model;  // the "Bike" setting
    // Data names of the chosen skins, none for "default".
    const char *gear, *bike_graphics, *wheel_graphics, *helmet;
    const char *number, *name;
};
struct NetGameHooks {
    // Starts the server's race: the race reset with net_lineup.
    void (*race_start)();
    // The listed track folder spelled exactly so, or none.
    const char *(*track_listed)(const char *folder);
    void (*rider_settings)(NetRiderSettings *out);
    // 1 while the player may still be changing the rider (Bike Setup or the
    // list chooser shown): its update waits.
    int (*rider_info_held)();
    void (*order_update)();      // rebuild the running order
    int (*arcade_chosen)();      // the "Arcade Physics" setting is Yes
};
extern NetGameHooks net_game_hooks;

// Once per simulation tick: connects when an address is set, receives,
// resends and sends what the state asks for.
void net_client_tick();
// Reads and handles every pending datagram from the server.
void net_client_receive();
// Handles one datagram known to come from the server.
void net_client_handle(const uint8_t *data, size_t length);
// Sends a RESTART_REQUEST; 0 with net_error_text set when the send failed.
int net_send_restart_request();
// One DISCONNECT when a socket is open, then the socket closed and the
// client reset.
void net_disconnect_now();
// Back to offline: every connection value, both sequence numbers and both
// reliable lists.
void net_client_reset();

// CLIENT_INFO bytes 9..12: digest bytes 3, 2, 1, 0 of the password followed
// by the key in little-endian order; four zeros without a password.
void net_password_proof(const char *password, uint32_t key, uint8_t out[4]);

// The rider information text, "model|gear|bike|wheel|helmet\nnumber\nname"
// (or "model\nnumber\nname" when the long form does not fit), built from
// the settings in a buffer of size bytes; its length.
size_t net_format_rider_info(char *buffer, size_t size);
// Splits a received rider information text into the slot's tables; fields
// that are missing keep what the slot had. Skins must be data files that
// exist, else the slot gets the default skin.
void net_parse_rider_info(int slot, const uint8_t *text, size_t length);
// Clears every slot's table entries.
void net_rider_tables_clear();
