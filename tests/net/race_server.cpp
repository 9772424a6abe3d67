/*
 * Plays the server's side of the race protocol for one client, with all of its state in the
 * RaceServer the caller passes in. Nothing runs by itself: race_server_poll reads what has arrived
 * and answers through handle, and race_server_tick moves the race clock and sends the riders'
 * states. Joining is a chain in which the client's datagrams bring the next answer, so a lost step
 * is repeated only when the client asks again. Reliable messages wait in the outbox, and only its
 * front is sent until the client acknowledges it.
 */
#include "net/race_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/ripemd160.h"

void server_put32(std::vector<uint8_t> &d, uint32_t v) {
    for (int i = 0; i < 4; i++) d.push_back(uint8_t(v >> (8 * i)));
}

// Does not check a length, so callers test the datagram's size before reading a field.
uint32_t server_get32(const uint8_t *p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

namespace {

void put_text(std::vector<uint8_t> &d, const std::string &t) { d.insert(d.end(), t.begin(), t.end()); }

void send_to_client(RaceServer *s, const std::vector<uint8_t> &d) {
    if (!s->have_client) return;
    sendto(s->fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr *>(&s->client), sizeof s->client);
}

// Server datagrams carry no header beyond the type byte.
std::vector<uint8_t> message(uint8_t type) { return std::vector<uint8_t>(1, type); }

// The fixed part is 37 bytes: type, four words and the 20-byte digest. The track name fills the
// rest with no terminator, so the datagram's size gives its length.
void send_track_info(RaceServer *s) {
    std::vector<uint8_t> d = message(4);
    server_put32(d, s->session);
    server_put32(d, s->time_limit);
    server_put32(d, s->laps);
    server_put32(d, s->start_delay);
    d.insert(d.end(), s->digest, s->digest + 20);
    put_text(d, s->track);
    send_to_client(s, d);
}

// Sends all the remaining riders at once. none_yet is needed because slot 0 is a real rider: with
// riders 0 and 5, after = 0 alone would send only rider 5.
void send_rider_infos_after(RaceServer *s, uint32_t after, bool none_yet) {
    for (const ServerRider &r : s->riders) {
        if (!none_yet && r.slot <= after) continue;
        std::vector<uint8_t> d = message(6);
        server_put32(d, s->session);
        server_put32(d, r.slot);
        put_text(d, r.info);
        send_to_client(s, d);
    }
}

void send_race_start(RaceServer *s, const std::string &client_info) {
    std::vector<uint8_t> d = message(8);
    server_put32(d, s->session);
    server_put32(d, s->entry);
    put_text(d, client_info);
    send_to_client(s, d);
    s->race_starts++;
}

void send_reliable_ack(RaceServer *s, uint32_t sequence) {
    std::vector<uint8_t> d = message(18);
    server_put32(d, sequence);
    send_to_client(s, d);
}

// The sequence number is fixed when the message is queued, so a resend repeats the same bytes. A
// message queued into an empty outbox clears next_resend and goes out at the next poll; otherwise
// it waits behind those before it.
void queue_reliable(RaceServer *s, uint8_t inner, const std::vector<uint8_t> &payload) {
    std::vector<uint8_t> d = message(17);
    server_put32(d, s->next_sequence);
    d.push_back(inner);
    d.insert(d.end(), payload.begin(), payload.end());
    s->outbox.push_back({s->next_sequence, d});
    s->next_sequence++;
    if (s->outbox.size() == 1) s->next_resend = 0;
}

// The expected proof: digest bytes 3, 2, 1, 0 of the password and the key's
// four bytes, lowest first.
void expected_proof(const RaceServer *s, uint8_t out[4]) {
    if (s->password.empty()) {
        memset(out, 0, 4);
        return;
    }
    Ripemd160Context c;
    ripemd160_init(&c);
    std::string m = s->password;
    for (int i = 0; i < 4; i++) m.push_back(char(s->key >> (8 * i)));
    ripemd160_update(&c, m.data(), m.size());
    ripemd160_final(&c);
    out[0] = c.digest[3];
    out[1] = c.digest[2];
    out[2] = c.digest[1];
    out[3] = c.digest[0];
}

// The 9-byte header is the type, then the slot at 1 and the key at 5, as WELCOME gave them. The
// size is tested first, so a short datagram is not read past its end; the handlers' own fields
// begin at 9.
bool header_ok(const RaceServer *s, const uint8_t *d, size_t n) {
    return n >= 9 && server_get32(d + 1) == s->slot && server_get32(d + 5) == s->key;
}

void take_reliable(RaceServer *s, const uint8_t *d, size_t n) {
    // 14 bytes are the header, the sequence at 9 and the inner type at 13; the payload may be
    // empty.
    if (n < 14) return;
    uint32_t sequence = server_get32(d + 9);
    // Noted before the acknowledge switch, so the client's resends can still be seen while
    // acknowledging is off.
    s->reliable_seen.push_back(sequence);
    if (!s->acknowledge) return;
    // Repeats are acknowledged too, since the first acknowledgement may have been lost and the
    // client would go on resending. Only the expected sequence gets past the next check, so a
    // payload is taken once.
    send_reliable_ack(s, sequence);
    if (sequence != s->expected) return;  // the client sends one at a time: only repeats come out of order
    s->expected++;
    uint8_t inner = d[13];
    std::string payload(reinterpret_cast<const char *>(d + 14), n - 14);
    if (inner == 19) s->chats.push_back(payload);
    if (inner == 3) s->rider_updates.push_back(payload);
    if (inner == 21 && n == 26)
        s->timings.push_back({server_get32(d + 14), server_get32(d + 18), server_get32(d + 22)});
}

void handle(RaceServer *s, const uint8_t *d, size_t n, double now) {
    (void)now;
    // Recorded before any check, so malformed datagrams and repeats are in received as well.
    s->received.emplace_back(d, d + n);
    switch (d[0]) {
    case 0:  // CONNECT
        if (n != 13) return;
        if (s->full) {
            send_to_client(s, message(1));
            return;
        } else {
            std::vector<uint8_t> w = message(2);
            server_put32(w, s->slot);
            server_put32(w, s->key);
            server_put32(w, s->version);
            send_to_client(s, w);
        }
        return;
    case 3: {  // CLIENT_INFO
        // The proof is at 9 to 12 and the client's info starts at 41; the bytes between are not
        // read. Exactly 41 bytes give an empty info.
        if (!header_ok(s, d, n) || n < 41) return;
        uint8_t proof[4];
        expected_proof(s, proof);
        if (memcmp(proof, d + 9, 4) != 0) {
            s->proof_wrong = true;
            std::vector<uint8_t> t = message(16);
            put_text(t, "Wrong password\n");
            send_to_client(s, t);
            return;
        }
        s->proof_ok = true;
        s->client_info.assign(reinterpret_cast<const char *>(d + 41), n - 41);
        send_track_info(s);
        return;
    }
    case 5:  // TRACK_ACK
        // The session must match, so an acknowledgement from before a restart cannot move the new
        // joining on.
        if (!header_ok(s, d, n) || n < 13 || server_get32(d + 9) != s->session) return;
        // With no riders there is no RIDER_INFO for the client to acknowledge, so the race start
        // must follow directly.
        if (s->riders.empty())
            send_race_start(s, s->client_info);
        else
            send_rider_infos_after(s, 0, true);
        return;
    case 7: {  // RIDER_ACK
        if (!header_ok(s, d, n) || n < 17 || server_get32(d + 9) != s->session) return;
        uint32_t last = server_get32(d + 13);
        // Relies on riders being in ascending slot order, as the last one's slot is taken for the
        // highest. With riders 0 and 5, an acknowledgement of 0 sends rider 5 again and one of 5
        // brings RACE_START.
        if (!s->riders.empty() && last < s->riders.back().slot)
            send_rider_infos_after(s, last, last == 40);
        else
            send_race_start(s, s->client_info);
        return;
    }
    case 9:  // LINEUP_ACK
        if (!header_ok(s, d, n) || n < 13 || server_get32(d + 9) != s->session) return;
        // Only the first LINEUP_ACK sets the clock to 0; a repeat during the race must not turn it
        // back.
        if (!s->racing) {
            s->racing = true;
            s->tick = 0;
        }
        return;
    case 11:  // BIKE_STATE
        // 60 bytes: header 9, session 4, a word not read here, the bike's tick at 17 and the
        // 39-byte frame at 21.
        if (!header_ok(s, d, n) || n != 60 || server_get32(d + 9) != s->session) return;
        s->bike_states++;
        // The tick goes back to the client in the next CLOCK or STATES.
        s->echo = server_get32(d + 17);
        s->last_bike_tick = s->echo;
        memcpy(s->last_bike_frame, d + 21, 39);
        return;
    case 13:  // RESTART_REQUEST
        if (!header_ok(s, d, n) || n < 13) return;
        // The request's session is not compared, so a repeated request raises the session once
        // more.
        race_server_restart(s);
        return;
    case 14:  // RESTART_ACK
        if (!header_ok(s, d, n) || n < 13 || server_get32(d + 9) != s->session) return;
        // Joining resumes at TRACK_INFO, without a new CONNECT or CLIENT_INFO; the client_info
        // already held serves for the next RACE_START.
        send_track_info(s);
        return;
    case 15:  // DISCONNECT
        if (!header_ok(s, d, n)) return;
        s->disconnects++;
        send_to_client(s, message(15));
        s->racing = false;
        return;
    case 17:  // RELIABLE
        if (header_ok(s, d, n)) take_reliable(s, d, n);
        return;
    case 18:  // RELIABLE_ACK
        if (!header_ok(s, d, n) || n < 13) return;
        // Only the front's acknowledgement counts, so a late repeat for a message already gone
        // removes nothing. Clearing next_resend lets the next message leave at the end of this
        // same poll.
        if (!s->outbox.empty() && server_get32(d + 9) == s->outbox.front().sequence) {
            s->outbox.pop_front();
            s->next_resend = 0;
        }
        return;
    default: return;
    }
}

// Gives 0 to 32767, in the same order for the same starting random_state.
uint32_t next_random(RaceServer *s) {
    s->random_state = s->random_state * 1103515245u + 12345u;
    return (s->random_state >> 16) & 0x7fff;
}

// A field of n bits over [lo, hi], as the frame table stores it.
uint32_t field(double v, double lo, double hi, int bits) {
    // Values outside the range are clamped and the result is rounded down: 0 over [-1, 1] in 16
    // bits is 0.5 * 65535 = 32767.5, stored as 32767. bits must stay below 32 for the shift.
    double f = (std::min(std::max(v, lo), hi) - lo) / (hi - lo);
    return uint32_t(std::floor(f * double((1u << bits) - 1)));
}

void put_bits(uint8_t *at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; i++) at[i] = uint8_t(v >> (8 * i));
}

}  // namespace

bool race_server_open(RaceServer *s) {
    s->fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (s->fd < 0) return false;
    // race_server_poll reads until nothing is left, so a blocking socket would hang it there.
    fcntl(s->fd, F_SETFL, fcntl(s->fd, F_GETFL, 0) | O_NONBLOCK);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port; getsockname then tells which.
    a.sin_port = 0;
    if (bind(s->fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return false;
    socklen_t length = sizeof a;
    getsockname(s->fd, reinterpret_cast<sockaddr *>(&a), &length);
    s->port = ntohs(a.sin_port);
    return true;
}

void race_server_close(RaceServer *s) {
    if (s->fd >= 0) close(s->fd);
    s->fd = -1;
}

void race_server_poll(RaceServer *s, double now) {
    uint8_t buffer[2048];
    // The bound keeps a steady stream of datagrams from holding the caller here.
    for (int i = 0; i < 4096; i++) {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        ssize_t n = recvfrom(s->fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &length);
        if (n <= 0) break;
        if (from.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) continue;
        if (s->have_client && (from.sin_port != s->client.sin_port)) {
            // A new client only by CONNECT, else it is someone else.
            if (buffer[0] != 0) {
                s->foreign++;
                continue;
            }
        }
        // A drop rate of 0.3 gives a limit of 9830 out of 32768 values. A dropped datagram does
        // not reach handle, so it is missing from received too.
        if (s->drop_incoming > 0 && next_random(s) < uint32_t(s->drop_incoming * 32768)) continue;
        // The address must be stored before handle runs, because the answer to CONNECT is sent to
        // it.
        if (buffer[0] == 0) {
            s->client = from;
            s->have_client = true;
        }
        handle(s, buffer, size_t(n), now);
    }
    // Comes after the reading, so an acknowledgement that has just arrived counts first. Until one
    // does, the front is sent again every half second at most.
    if (!s->outbox.empty() && now >= s->next_resend) {
        send_to_client(s, s->outbox.front().bytes);
        s->next_resend = now + 0.5;
    }
}

// Worked out from the tick alone, so any tick can be asked for in any order. With move_from 384,
// tick 512 is one second of riding: speed 24 along dz = -1 gives z0 - 24. x and z are set first
// because the ground height depends on them.
void race_server_rider_position(const RaceServer *s, const ServerRider &r, uint32_t tick, float out[3]) {
    float t = tick > s->move_from ? float(tick - s->move_from) / 128.0f : 0.0f;
    out[0] = r.x0 + r.dx * r.speed * t;
    out[2] = r.z0 + r.dz * r.speed * t;
    out[1] = (s->ground ? s->ground(out[0], out[2]) : 0) + 2;
}

void race_server_frame(const RaceServer *s, const ServerRider &r, uint32_t tick, uint8_t out[39]) {
    float p[3];
    race_server_rider_position(s, r, tick, p);
    double S = s->track_size, m = s->min_height;
    put_bits(out + 0, field(p[0], 0, S, 24), 3);
    // The height uses the same span as x and z, starting at the lowest ground instead of 0.
    put_bits(out + 3, field(p[1], m, m + S, 24), 3);
    put_bits(out + 6, field(p[2], 0, S, 24), 3);
    // Facing along (dx, dz): the bike faces -z, so it turns about y by
    // atan2(-dx, -dz). Quaternion w, x, y, z.
    double heading = std::atan2(-r.dx, -r.dz);
    double q[4] = {std::cos(heading / 2), 0, std::sin(heading / 2), 0};
    for (int i = 0; i < 4; i++) put_bits(out + 9 + 2 * i, field(q[i], -1, 1, 16), 2);
    out[17] = 127;  // steering straight on
    out[18] = 128;  // swingarm and fork half way
    out[19] = 128;
    const double torso[3] = {0, 1.6, 0.3};  // the rider above the seat
    for (int i = 0; i < 3; i++) put_bits(out + 20 + 2 * i, field(torso[i], -16, 16, 16), 2);
    for (int i = 0; i < 4; i++) put_bits(out + 26 + 2 * i, field(q[i], -1, 1, 16), 2);
    out[34] = uint8_t(tick * 7);  // the wheels turning
    out[35] = uint8_t(tick * 7);
    out[36] = uint8_t(3 | (10 << 4));  // third gear, two thirds throttle
    put_bits(out + 37, field(6000, 0, 32768, 16), 2);
}

void race_server_tick(RaceServer *s) {
    if (!s->racing || !s->clock_running) return;
    s->tick++;
    // At 128 ticks a second this sends 32 datagrams a second.
    if (s->tick % 4 != 0) return;
    std::vector<uint8_t> d;
    // STATES begins with the same session, tick and echo as CLOCK, so one of the two is enough.
    if (s->send_states) {
        d = message(11);
        server_put32(d, s->session);
        server_put32(d, s->tick);
        server_put32(d, s->echo);
        server_put32(d, uint32_t(s->riders.size()));
        for (const ServerRider &r : s->riders) {
            // The slot is in the low six bits and the ping above them: slot 5 gives 5 + 192 = 197.
            server_put32(d, r.slot | (3u << 6));  // a ping of 3 ticks
            server_put32(d, s->tick);
            uint8_t frame[39];
            race_server_frame(s, r, s->tick, frame);
            d.insert(d.end(), frame, frame + 39);
        }
    } else {
        d = message(10);
        server_put32(d, s->session);
        server_put32(d, s->tick);
        server_put32(d, s->echo);
    }
    send_to_client(s, d);
}

void race_server_send_raw(RaceServer *s, const std::vector<uint8_t> &bytes) { send_to_client(s, bytes); }

void race_server_send_chat(RaceServer *s, const std::string &text) {
    queue_reliable(s, 19, std::vector<uint8_t>(text.begin(), text.end()));
}

void race_server_send_flags(RaceServer *s, const std::string &text) {
    queue_reliable(s, 24, std::vector<uint8_t>(text.begin(), text.end()));
}

// The session is the caller's, not taken from s. The payload is 8 bytes plus 12 for each record,
// so two records make 32.
void race_server_send_timing(RaceServer *s, uint32_t session, const std::vector<ServerTimingRecord> &records) {
    std::vector<uint8_t> p;
    server_put32(p, session);
    server_put32(p, uint32_t(records.size()));
    for (const ServerTimingRecord &r : records) {
        server_put32(p, r.slot);
        server_put32(p, r.gate);
        server_put32(p, r.tick);
    }
    queue_reliable(s, 21, p);
}

// RESTART is sent once, and the clock stands still until a LINEUP_ACK for the new session. The
// outbox and the sequence numbers carry on unchanged.
void race_server_restart(RaceServer *s) {
    s->session++;
    s->racing = false;
    std::vector<uint8_t> d = message(14);
    server_put32(d, s->session);
    send_to_client(s, d);
}

void race_server_kick(RaceServer *s) {
    send_to_client(s, message(15));
    s->racing = false;
}

void race_server_send_text(RaceServer *s, const std::string &text) {
    std::vector<uint8_t> d = message(16);
    put_text(d, text);
    send_to_client(s, d);
}

// Returns copies in order of arrival, including datagrams that handle rejected.
std::vector<std::vector<uint8_t>> race_server_received(const RaceServer *s, uint8_t type) {
    std::vector<std::vector<uint8_t>> out;
    for (const auto &d : s->received)
        if (!d.empty() && d[0] == type) out.push_back(d);
    return out;
}
