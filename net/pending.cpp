// Least bodies for the calls declared in net/pending.h.
#include "net/pending.h"

// Starts the client unconnected: the negative socket makes net_reliable_send_due return before it
// sends, the slot numbers begin at 40, which stands for none, and the three functions do nothing.
int net_socket = -1;
int32_t net_server_clock = 0;
int32_t net_ping_ticks = 0;
int net_race_entry = 40;
int net_own_slot = 40;
int32_t net_rider_last_tick[40];
int32_t net_lineup[40];
int32_t net_race_start_delay = 0;
const char *net_server_track = nullptr;
const char *net_rider_model[40];
const char *net_rider_gear_texture[40];
const char *net_rider_bike_texture[40];
const char *net_rider_wheel_texture[40];
const char *net_rider_helmet_texture[40];
char net_rider_number[40][4];
void net_disconnect_now() {}
void net_client_tick() {}
void net_cleanup() {}
