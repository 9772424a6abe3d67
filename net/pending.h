// Network client calls of the main loop and the shutdown that are not built
// yet; each has the least body in net/pending.cpp. Whoever builds one moves its
// declaration to its own header and deletes the stub.
#pragma once

#include <cstdint>

extern int net_socket;  // -1 when none
extern int32_t net_server_clock;
extern int32_t net_ping_ticks;  // the newest round trip, in ticks
extern int net_race_entry;  // 40 while riding outside the server's race
extern int net_own_slot;    // this client's slot, 40 for none
extern int32_t net_rider_last_tick[40];  // race tick of each slot's newest state
// What the server said about the race and its riders.
extern int32_t net_lineup[40];  // LineupCode: 5 remote rider, 1 this client, 0 none
extern int32_t net_race_start_delay;
extern const char *net_server_track;
extern const char *net_rider_model[40];
extern const char *net_rider_gear_texture[40];
extern const char *net_rider_bike_texture[40];
extern const char *net_rider_wheel_texture[40];
extern const char *net_rider_helmet_texture[40];
extern char net_rider_number[40][4];
extern const char *net_rider_name[40];
extern int32_t net_slot_ping_ticks[40];  // each remote rider's ping, for the player table
// Client state: 0 offline, 11 racing, 15 disconnecting; others while joining.
extern int net_client_state;
const int net_state_offline = 0;
const int net_state_racing = 11;
const int net_state_disconnecting = 15;
extern char net_connect_buffer[128];  // net_connect_address points here after a menu connect
extern int net_rider_info_dirty;      // the player changed bike, skins, number or name
extern int net_arcade_forbidden;      // the server forbids arcade physics
extern const char *net_error_text;    // the last failed socket call's text, or none
void net_close(int socket);
void net_client_reset();
// Sends a RESTART_REQUEST; 0 with net_error_text set when the send failed.
int net_send_restart_request();
// Queues a chat line as a reliable message (needs an open socket).
void net_queue_chat(const char *text);
void net_disconnect_now();
void net_client_tick();
void net_cleanup();
