// Network client calls of the main loop and the shutdown that are not built
// yet; each has the least body in net/pending.cpp. Whoever builds one moves its
// declaration to its own header and deletes the stub.
#pragma once

#include <cstdint>

extern int net_socket;  // -1 when none
extern int32_t net_server_clock;
extern int net_race_entry;  // 40 while riding outside the server's race
extern int net_own_slot;    // this client's slot, 40 for none
extern int32_t net_rider_last_tick[40];  // race tick of each slot's newest state
void net_disconnect_now();
void net_client_tick();
void net_cleanup();
