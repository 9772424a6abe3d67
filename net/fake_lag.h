// Simulated lag and loss: every received datagram can be held for a fixed
// time ("--fake-lag", net_fake_lag seconds) and a share of them dropped at
// random ("--fake-loss", net_fake_loss percent), to try network play under a
// poor connection while on a good one. Only reception is affected.
#pragma once

#include <cstddef>

#include "net/socket.h"

const int fake_lag_slot_count = 1024;

// As net_recv: a datagram's length (cut to size) with its sender, or -1 when
// none is ready. A plain net_recv while neither lag nor loss is asked for.
int net_recv_with_fake_lag(int socket, void *buffer, size_t size, NetAddress *from);
// Datagrams waiting in the queue.
int fake_lag_waiting();
// Empties the queue (tests; the game keeps waiting datagrams across
// connections and hands them out when they are due).
void fake_lag_clear();
