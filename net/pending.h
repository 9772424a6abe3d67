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
void net_disconnect_now();
void net_client_tick();
void net_cleanup();
