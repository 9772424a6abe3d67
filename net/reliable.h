// Messages that must arrive exactly once and in order: chat, gate timing
// records and rider information updates from the client; chat, timing
// records and server flags from the server. They travel in RELIABLE
// datagrams with a sequence number, each side acknowledging with
// RELIABLE_ACK. One client message is in flight at a time, resent every half
// second until acknowledged; server messages that arrive early wait, in a
// bounded list, until the ones before them have come.
#pragma once

#include <cstddef>
#include <cstdint>

// The byte after the sequence number.
enum ReliableInnerType : uint8_t {
    reliable_rider_info_update = 3,  // client to server
    reliable_chat = 19,              // both ways
    reliable_timing = 21,            // both ways, different layouts
    reliable_server_flags = 24,      // server to client
};

const double reliable_resend_seconds = 0.5;
// Early server messages kept at most, and how far ahead of the expected one
// they may be. One beyond either is neither kept nor acknowledged, so the
// server sends it again.
const int reliable_inbox_max = 256;
const uint32_t reliable_early_window = 1024;
// Client messages waiting at most; more are refused with a message.
const int reliable_outbox_max = 4096;
const size_t chat_text_max = 119;

extern uint32_t net_reliable_next_seq;      // of the next client message queued
extern uint32_t net_reliable_expected_seq;  // of the next server message to deliver
extern int32_t net_gates_reported;          // own gates passed, as last reported

// Appends a client message; 0 when the outbox is full.
int net_reliable_queue(uint8_t inner_type, const void *payload, size_t length);
// Queues a chat line (cut to 119 characters).
void net_queue_chat(const char *text);
// Sends the outbox's head when it is due.
void net_reliable_send_due();
// A RELIABLE or a RELIABLE_ACK datagram from the server.
void net_reliable_receive(const uint8_t *data, size_t length);
void net_reliable_ack_received(const uint8_t *data, size_t length);
// A server TIMING payload (after the inner type byte).
void net_apply_timing_records(const uint8_t *payload, size_t length);
// State 11: queues the own rider's newest gate when it changed.
void net_timing_report();
// Both lists emptied and both sequence numbers 0.
void net_reliable_reset();
int net_reliable_outbox_count();
int net_reliable_inbox_count();
