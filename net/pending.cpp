// Least bodies for the calls declared in net/pending.h.
#include "net/pending.h"

int net_socket = -1;
int32_t net_server_clock = 0;
int net_race_entry = 40;
int net_own_slot = 40;
int32_t net_rider_last_tick[40];
void net_disconnect_now() {}
void net_client_tick() {}
void net_cleanup() {}
