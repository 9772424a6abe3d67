#include "net/reliable.h"

#include <cstdlib>
#include <cstring>

#include "engine/core.h"
#include "engine/shared_state.h"
#include "net/client.h"
#include "net/wire.h"
#include "sim/rider.h"
#include "sim/timing.h"

uint32_t net_reliable_next_seq = 0;
uint32_t net_reliable_expected_seq = 0;
int32_t net_gates_reported = 0;

namespace {

struct ReliableMessage {
    double next_send_time;  // clock_now; 0 sends once it reaches the head
    ReliableMessage *next;
    uint32_t sequence;
    uint32_t length;
    uint8_t bytes[net_datagram_max];  // the whole datagram
};

ReliableMessage *outbox_head = nullptr, *outbox_tail = nullptr;
int outbox_count = 0;
ReliableMessage *inbox = nullptr;  // sorted by sequence number
int inbox_count = 0;

void free_list(ReliableMessage *m) {
    while (m) {
        ReliableMessage *next = m->next;
        free(m);
        m = next;
    }
}

void send_ack(uint32_t sequence) {
    uint8_t d[13];
    d[0] = net_msg_reliable_ack;
    wire_put_u32(d + 1, uint32_t(net_own_slot));
    wire_put_u32(d + 5, net_connection_key);
    wire_put_u32(d + 9, sequence);
    if (net_send(net_socket, d, sizeof d, &net_server_address) < 0 && net_error_text)
        console_messagef("sendto error (%.100s)", net_error_text);
}

// Posts a text from the wire: up to its end or a zero byte, no control
// characters.
void post_wire_text(const uint8_t *text, size_t length) {
    char line[message_line_chars];
    size_t n = length < sizeof line - 1 ? length : sizeof line - 1;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = text[i];
        if (c == 0) {
            n = i;
            break;
        }
        line[i] = c < 0x20 || c == 0x7f ? '?' : char(c);
    }
    line[n] = 0;
    console_message(line);
}

void take_server_flags(const uint8_t *text, size_t length) {
    if (length != 9 || memcmp(text, "no_arcade", 9) != 0) return;
    net_arcade_forbidden = 1;
    if (net_game_hooks.arcade_chosen && net_game_hooks.arcade_chosen()) console_message("Arcade physics disabled");
    for (int slot = 0; slot < rider_slot_count; slot++)
        if (rider_kinds[slot] == rider_kind_local && rider_slots[slot])
            rider_set_arcade_physics(rider_slots[slot], 0);
}

// A server datagram [0] 17, [1..4] sequence, [5] inner type, [6..] payload.
// One too short for its inner type still takes its place in the sequence
// (it was acknowledged) but carries nothing.
void deliver(const uint8_t *d, size_t n) {
    if (n < 6) return;
    const uint8_t *payload = d + 6;
    size_t length = n - 6;
    switch (d[5]) {
    case reliable_chat: post_wire_text(payload, length); break;
    case reliable_timing: net_apply_timing_records(payload, length); break;
    case reliable_server_flags: take_server_flags(payload, length); break;
    default: break;
    }
}

// Delivers the waiting messages that are now next; a second copy of one
// already delivered is dropped.
void drain_inbox() {
    while (inbox && inbox->sequence <= net_reliable_expected_seq) {
        ReliableMessage *m = inbox;
        inbox = m->next;
        inbox_count--;
        if (m->sequence == net_reliable_expected_seq) {
            net_reliable_expected_seq++;
            deliver(m->bytes, m->length);
        }
        free(m);
    }
}

// Keeps an early message; false when it cannot be kept (then it is not
// acknowledged and the server sends it again later).
bool keep_early(const uint8_t *d, size_t n, uint32_t sequence) {
    ReliableMessage **at = &inbox;
    while (*at && (*at)->sequence < sequence) at = &(*at)->next;
    if (*at && (*at)->sequence == sequence) return true;  // kept already
    if (n > sizeof(ReliableMessage::bytes)) return false;
    if (inbox_count >= reliable_inbox_max || sequence - net_reliable_expected_seq > reliable_early_window) return false;
    ReliableMessage *m = static_cast<ReliableMessage *>(xmalloc(sizeof(ReliableMessage)));
    m->next_send_time = 0;
    m->sequence = sequence;
    m->length = uint32_t(n);
    memcpy(m->bytes, d, n);
    m->next = *at;
    *at = m;
    inbox_count++;
    return true;
}

}  // namespace

int net_reliable_queue(uint8_t inner_type, const void *payload, size_t length) {
    if (length > sizeof(ReliableMessage::bytes) - 14) length = sizeof(ReliableMessage::bytes) - 14;
    if (outbox_count >= reliable_outbox_max) {
        console_message("Too many messages waiting for the server");
        return 0;
    }
    ReliableMessage *m = static_cast<ReliableMessage *>(xmalloc(sizeof(ReliableMessage)));
    m->next_send_time = 0;
    m->next = nullptr;
    m->sequence = net_reliable_next_seq++;
    m->length = uint32_t(14 + length);
    m->bytes[0] = net_msg_reliable;
    wire_put_u32(m->bytes + 9, m->sequence);
    m->bytes[13] = inner_type;
    if (length) memcpy(m->bytes + 14, payload, length);
    if (outbox_tail)
        outbox_tail->next = m;
    else
        outbox_head = m;
    outbox_tail = m;
    outbox_count++;
    return 1;
}

void net_queue_chat(const char *text) {
    if (!text) return;
    size_t n = strlen(text);
    net_reliable_queue(reliable_chat, text, n < chat_text_max ? n : chat_text_max);
}

void net_reliable_send_due() {
    ReliableMessage *m = outbox_head;
    // A message waits while the server has not taken this client: its slot
    // and key are what the server checks, and they are written as it goes out.
    if (!m || net_socket < 0 || net_own_slot < 0 || net_own_slot >= int(net_slot_none)) return;
    if (!(clock_now > m->next_send_time)) return;
    m->next_send_time = clock_now + reliable_resend_seconds;
    wire_put_u32(m->bytes + 1, uint32_t(net_own_slot));
    wire_put_u32(m->bytes + 5, net_connection_key);
    if (net_send(net_socket, m->bytes, m->length, &net_server_address) < 0 && net_error_text)
        console_messagef("sendto error (%.100s)", net_error_text);
}

void net_reliable_ack_received(const uint8_t *d, size_t n) {
    if (n < 5 || !outbox_head || wire_u32(d + 1) != outbox_head->sequence) return;
    ReliableMessage *m = outbox_head;
    outbox_head = m->next;
    if (!outbox_head) outbox_tail = nullptr;
    outbox_count--;
    free(m);
}

void net_reliable_receive(const uint8_t *d, size_t n) {
    if (n < 5) return;  // no sequence number to acknowledge
    uint32_t sequence = wire_u32(d + 1);
    if (sequence < net_reliable_expected_seq) {
        send_ack(sequence);  // a repeat: the acknowledgement was lost
        return;
    }
    if (sequence > net_reliable_expected_seq) {
        if (keep_early(d, n, sequence)) send_ack(sequence);
        return;
    }
    send_ack(sequence);
    net_reliable_expected_seq++;
    deliver(d, n);
    drain_inbox();
}

void net_apply_timing_records(const uint8_t *payload, size_t length) {
    if (length < 8 || wire_u32(payload) != net_session) return;
    uint32_t count = wire_u32(payload + 4);
    size_t at = 8;
    for (uint32_t i = 0; i < count && length - at >= 12; i++, at += 12) {
        uint32_t slot = wire_u32(payload + at), gate = wire_u32(payload + at + 4);
        int32_t tick = int32_t(wire_u32(payload + at + 8));
        if (slot >= net_slot_none || int(slot) == net_own_slot || !rider_slots[slot]) continue;
        // A gate index the list could never reach is refused, not grown to.
        if (gate >= uint32_t(gate_index_max)) continue;
        rider_set_gate_time(rider_slots[slot], int(gate), tick);
        rider_rewind_gates(rider_slots[slot], int(gate) + 1);
    }
    if (net_game_hooks.order_update) net_game_hooks.order_update();
}

void net_timing_report() {
    if (net_own_slot < 0 || net_own_slot >= int(net_slot_none) || net_race_entry == int(net_slot_none)) return;
    Rider *r = rider_slots[net_own_slot];
    if (!r) return;
    int g = rider_get_gates_passed(r);
    if (g < 1 || g == net_gates_reported) return;
    net_gates_reported = g;
    uint8_t payload[12];
    wire_put_u32(payload, net_session);
    wire_put_u32(payload + 4, uint32_t(g - 1));
    wire_put_u32(payload + 8, uint32_t(rider_get_gate_time(r, g - 1)));
    net_reliable_queue(reliable_timing, payload, sizeof payload);
}

void net_reliable_reset() {
    free_list(outbox_head);
    outbox_head = outbox_tail = nullptr;
    outbox_count = 0;
    free_list(inbox);
    inbox = nullptr;
    inbox_count = 0;
    net_reliable_next_seq = 0;
    net_reliable_expected_seq = 0;
}

int net_reliable_outbox_count() { return outbox_count; }
int net_reliable_inbox_count() { return inbox_count; }
