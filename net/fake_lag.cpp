/*
 * Simulates a poor connection by draining the socket into a fixed queue, dropping some datagrams
 * at random and releasing the oldest once its delay has passed. Each receive call returns at most
 * one datagram, or -1 while none is due.
 */
#include "net/fake_lag.h"

#include <errno.h>

#include <cstdint>
#include <cstring>

#include "engine/core.h"
#include "engine/shared_state.h"

namespace {

struct FakeLagSlot {
    double arrival_time;  // clock_now when it was taken from the socket
    uint8_t data[net_datagram_max];
    uint32_t length;
    NetAddress from;
};

FakeLagSlot *slots = nullptr;
// The first `waiting` entries are the datagrams held, oldest first; the
// rest point to free slots.
FakeLagSlot *queue[fake_lag_slot_count];
int waiting = 0;

void queue_fill() {
    if (slots) return;
    slots = static_cast<FakeLagSlot *>(xcalloc(fake_lag_slot_count, sizeof(FakeLagSlot)));
    for (int i = 0; i < fake_lag_slot_count; i++) queue[i] = &slots[i];
    waiting = 0;
}

}  // namespace

int fake_lag_waiting() { return waiting; }

// Slots stay allocated and queue keeps its pointers, so refilling can start at once.
void fake_lag_clear() { waiting = 0; }

int net_recv_with_fake_lag(int socket, void *buffer, size_t size, NetAddress *from) {
    if (net_fake_lag == 0 && net_fake_loss == 0) return net_recv(socket, buffer, size, from);
    queue_fill();
    // When the queue is full, further datagrams stay unread in the socket. A dropped one leaves
    // waiting unchanged, so the next read overwrites its slot.
    while (waiting < fake_lag_slot_count) {
        FakeLagSlot *slot = queue[waiting];
        slot->arrival_time = clock_now;
        int n = net_recv(socket, slot->data, sizeof slot->data, &slot->from);
        if (n < 0) break;
        slot->length = uint32_t(n);
        // 100 % still lets the draws of 32700 to 32767 through.
        if (runtime_rand15() < net_fake_loss * 327) continue;
        waiting++;
    }
    if (waiting == 0) return -1;
    FakeLagSlot *oldest = queue[0];
    // The comparison is strict: with zero lag, a datagram stamped 5.0 is held until clock_now
    // exceeds 5.0.
    if (!(oldest->arrival_time + net_fake_lag < clock_now)) return -1;
    size_t n = oldest->length < size ? oldest->length : size;
    memcpy(buffer, oldest->data, n);
    *from = oldest->from;
    // Moving the freed pointer behind the held ones keeps every slot in queue exactly once.
    memmove(&queue[0], &queue[1], sizeof queue[0] * size_t(waiting - 1));
    queue[waiting - 1] = oldest;
    waiting--;
    errno = 0;
    return int(n);
}
