// A small race server of our own for the tests: one client at a time on
// 127.0.0.1, a free port. It is written from the protocol's tables without
// the client's code (its own byte order helpers, its own frame encoding), so
// that a misreading of a table shows as a failure instead of being shared.
// Nothing runs by itself: the test calls race_server_poll and
// race_server_tick, so every loop stays bounded.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

// A remote rider the server makes up: it rides a straight line from
// (x0, z0) along (dx, dz) at speed feet per second from the race's tick 0.
struct ServerRider {
    uint32_t slot;
    std::string info;  // its rider information text
    float x0, z0, dx, dz, speed;
};

struct ServerTiming {
    uint32_t session, gate, tick;
};
// One record of a server TIMING message.
struct ServerTimingRecord {
    uint32_t slot, gate, tick;
};

struct RaceServer {
    // Set before the client connects.
    std::string password;  // empty: none asked for
    uint32_t key = 0x1234abcd;
    uint32_t slot = 2;     // given to the client
    uint32_t version = 4;  // the protocol version WELCOME names
    bool full = false;     // answers SERVER_FULL
    uint32_t session = 7;
    uint32_t time_limit = 0, laps = 3, start_delay = 640;
    uint8_t digest[20] = {};
    std::string track = "fixture";
    uint32_t entry = 1;  // the client's place in the race, 40 to watch
    std::vector<ServerRider> riders;  // in increasing slot order
    float track_size = 512, min_height = 0;
    uint32_t move_from = 0;  // the made-up riders stand until this tick
    float (*ground)(float x, float z) = nullptr;  // the frame body rides this high above it plus 2 ft
    double drop_incoming = 0;  // share of the client's datagrams lost on the way
    bool send_states = true;   // STATES every 4 ticks once racing, else CLOCK
    bool acknowledge = true;   // answers the client's RELIABLE datagrams
    bool clock_running = true;  // race_server_tick moves the race on

    // The socket and the one client.
    int fd = -1;
    uint16_t port = 0;
    sockaddr_in client{};
    bool have_client = false;

    // What happened.
    bool racing = false;      // the client acknowledged the race start
    uint32_t tick = 0;        // the server's race tick
    uint32_t echo = 0;        // the client's newest race tick, echoed back
    int race_starts = 0;      // RACE_START datagrams sent
    int disconnects = 0;      // DISCONNECT datagrams received
    int bike_states = 0;      // BIKE_STATE datagrams received
    int foreign = 0;          // datagrams from another sender
    bool proof_ok = false;
    bool proof_wrong = false;
    std::vector<std::vector<uint8_t>> received;  // every datagram from the client, in order
    std::vector<std::string> chats;              // client chat lines delivered
    std::vector<ServerTiming> timings;           // client timing records delivered
    std::vector<std::string> rider_updates;      // client rider information updates
    std::vector<uint32_t> reliable_seen;         // sequence numbers of every client RELIABLE
    uint32_t expected = 0;                       // next client sequence to deliver
    uint8_t last_bike_frame[39] = {};
    uint32_t last_bike_tick = 0;
    std::string client_info;  // the client's rider information, for RACE_START

    // The server's own reliable messages: one in flight, resent each half second.
    struct Outgoing {
        uint32_t sequence;
        std::vector<uint8_t> bytes;
    };
    std::deque<Outgoing> outbox;
    uint32_t next_sequence = 0;
    double next_resend = 0;
    uint32_t random_state = 12345;
};

// Binds 127.0.0.1 on a free port; false when it cannot.
bool race_server_open(RaceServer *s);
void race_server_close(RaceServer *s);
// Reads every pending datagram (a bounded number) and answers them; resends
// the reliable head when due (now in seconds).
void race_server_poll(RaceServer *s, double now);
// One server tick once racing: every fourth sends STATES (or CLOCK).
void race_server_tick(RaceServer *s);

// Sends bytes to the client as they are.
void race_server_send_raw(RaceServer *s, const std::vector<uint8_t> &bytes);
// Reliable messages to the client.
void race_server_send_chat(RaceServer *s, const std::string &text);
void race_server_send_flags(RaceServer *s, const std::string &text);
void race_server_send_timing(RaceServer *s, uint32_t session, const std::vector<ServerTimingRecord> &records);
// A newer session: RESTART, then the joining again.
void race_server_restart(RaceServer *s);
// Ends the client's connection: DISCONNECTED.
void race_server_kick(RaceServer *s);
// Sends SERVER_TEXT.
void race_server_send_text(RaceServer *s, const std::string &text);

// A remote rider's frame at a tick, packed by hand from the frame table.
void race_server_frame(const RaceServer *s, const ServerRider &r, uint32_t tick, uint8_t out[39]);
// Where a remote rider's frame body is at a tick.
void race_server_rider_position(const RaceServer *s, const ServerRider &r, uint32_t tick, float out[3]);

// Little-endian helpers of the server's own.
void server_put32(std::vector<uint8_t> &d, uint32_t v);
uint32_t server_get32(const uint8_t *p);
// The datagrams the client sent of one type.
std::vector<std::vector<uint8_t>> race_server_received(const RaceServer *s, uint8_t type);
