/*
 * Joins a race server over UDP and keeps the client's side of the session. net_client_tick drives
 * it: it opens the socket once an address is set, hands waiting datagrams to net_client_handle,
 * checks the time-outs and then sends. The connection is a state machine that goes from contacting
 * through joining and the track, rider and lineup acknowledgments to racing. Server messages move
 * it forward, and until they do the tick repeats the current state's message, because UDP may lose
 * either side's datagrams. A restart leads back to the wait for track information under a new
 * session number. Almost everything is shared through the globals below, which one game thread is
 * expected to use.
 */
#include "net/client.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/core.h"
#include "engine/datafile.h"
#include "engine/ripemd160.h"
#include "engine/shared_state.h"
#include "net/fake_lag.h"
#include "net/reliable.h"
#include "net/wire.h"
#include "sim/rider.h"
#include "sim/rider_frame.h"
#include "world/track.h"

// A negative value means there is no connection. Handlers can close the socket, so code that
// called one has to look at this again before it sends.
int net_socket = -1;
NetAddress net_server_address;
int net_client_state = net_state_offline;
int net_own_slot = int(net_slot_none);
uint32_t net_connection_key = 0;
uint32_t net_session = 0;
uint32_t net_race_time_limit = 0, net_race_laps = 0;
int32_t net_race_start_delay = 0;
const char *net_server_track = nullptr;
unsigned char net_server_track_hash[20];
int net_race_entry = int(net_slot_none);
// The highest slot whose information was taken for this race, or none. It is both the filter for
// repeats and the value acknowledged to the server.
uint32_t net_last_rider_info = net_slot_none;
int32_t net_server_clock = 0;
// The newest server tick seen in this race; 0 means no clock has arrived yet, which makes
// clock_step set race_tick.
uint32_t net_last_server_tick = 0;
// Handlers set this to 0 when they change the state, so the new state's message goes out at the
// next chance instead of after the rest of the resend interval.
double net_last_send_time = 0;
double net_resend_interval = 1.0;
uint32_t net_client_nonce = 0;
uint32_t net_message13_value = 0;
int net_rider_info_dirty = 0;
int net_arcade_forbidden = 0;
char net_connect_buffer[128];
double net_last_heard_time = 0;

// take_rider_info writes 5 for a rider the server described, take_race_start writes 1 for the
// client's own slot, and 0 is a slot with nobody known in it.
int32_t net_lineup[40];
const char *net_rider_model[40];
const char *net_rider_gear_texture[40];
const char *net_rider_bike_texture[40];
const char *net_rider_wheel_texture[40];
const char *net_rider_helmet_texture[40];
char net_rider_number[40][4];
const char *net_rider_name[40];
// Tick of the newest state taken per slot, 0 before the first. Older and repeated states are
// judged against it.
int32_t net_rider_last_tick[40];
int32_t net_slot_ping_ticks[40];
int32_t net_ping_ticks = 0;

// All null until the game fills them, so each hook is tested before it is called.
NetGameHooks net_game_hooks = {};

namespace {

const size_t model_chars = 32, name_chars = 64;
// Model and name texts live in the slot's own storage rather than in the
// shared strings, which a server sending ever new names would grow.
char rider_model_text[40][model_chars];
// net_rider_name points into this storage, so a rider's name changes in place and the pointer
// stays good.
char rider_name_text[40][name_chars];

// When the client last saw its state change, for the time-outs.
int state_seen = -1;
double state_since = 0;

bool own_slot_valid() { return net_own_slot >= 0 && net_own_slot < int(net_slot_none); }

// Null both without a slot and when no rider has been placed in it yet.
Rider *own_rider() { return own_slot_valid() ? rider_slots[net_own_slot] : nullptr; }

// Fills the 9 bytes that open almost every message to the server: type, own slot at 1, connection
// key at 5. Message bodies start at byte 9.
void header(uint8_t *d, uint8_t type) {
    d[0] = type;
    wire_put_u32(d + 1, uint32_t(net_own_slot));
    wire_put_u32(d + 5, net_connection_key);
}

void post_send_error() {
    if (net_error_text) console_messagef("sendto error (%.100s)", net_error_text);
}

// Sends and posts the failure; 1 when it went out.
int send_datagram(const uint8_t *d, size_t n) {
    if (net_send(net_socket, d, n, &net_server_address) >= 0) return 1;
    post_send_error();
    return 0;
}

void send_u32_message(uint8_t type, uint32_t value) {
    uint8_t d[13];
    header(d, type);
    wire_put_u32(d + 9, value);
    send_datagram(d, sizeof d);
}

// Sent before the server has given a slot or key, so it does without the common header. Byte 1
// tells whether a password is set, the version stands at 9, and the bytes between stay zero.
void send_connect() {
    uint8_t d[13] = {};
    d[0] = net_msg_connect;
    d[1] = net_password && net_password[0] ? 1 : 0;
    wire_put_u32(d + 9, net_client_version);
    send_datagram(d, sizeof d);
}

// Layout: header, password proof at 9, nonce at 17, rider text from 41; the gaps are sent as
// zeros. The text's length is not sent, since it follows from the datagram's size.
void send_client_info() {
    uint8_t d[41 + 982];
    memset(d, 0, 41);
    header(d, net_msg_client_info);
    net_password_proof(net_password, net_connection_key, d + 9);
    wire_put_u32(d + 17, net_client_nonce);
    char text[982];
    size_t n = net_format_rider_info(text, sizeof text);
    memcpy(d + 41, text, n);
    // This message carries the current rider information, so a pending update would only repeat
    // it.
    net_rider_info_dirty = 0;
    send_datagram(d, 41 + n);
}

void send_disconnect() {
    uint8_t d[9];
    header(d, net_msg_disconnect);
    if (net_send(net_socket, d, sizeof d, &net_server_address) >= 0)
        console_message("Disconnecting\n");
    else
        post_send_error();
}

// The order matters: net_client_reset forgets the socket number without closing it.
void close_and_reset() {
    net_close(net_socket);
    net_client_reset();
}

// The format must contain exactly one string conversion; a precision such as "%.150s" in it also
// limits how much of the text is shown.
void post_text(const char *format, const uint8_t *text, size_t length) {
    char line[message_line_chars];
    // A server's own text may run over lines.
    wire_get_text(line, sizeof line, text, length, true);
    console_messagef(format, line);
}

// ---------------------------------------------------------------------------
// Rider information
// ---------------------------------------------------------------------------

int name_compare(const void *key, const void *entry) {
    // bsearch hands over the address of a list element, so the entry is a pointer to a name and
    // needs one more dereference than the key.
    return strcmp(static_cast<const char *>(key), *static_cast<const char *const *>(entry));
}

// A skin from the server: a data name of a file that exists, else none (the
// default skin). A plain path or one leaving the data folders is refused.
const char *skin_from_wire(const char *text) {
    if (!text[0] || text[0] != '@' || !datafile_name_is_safe(text)) return nullptr;
    const char *const *list = datafiles_list();
    size_t count = 0;
    while (list[count]) count++;
    // The list holds names without the leading "@", hence text + 1. The binary search relies on
    // the list being sorted in strcmp order.
    if (!bsearch(text + 1, list, count, sizeof list[0], name_compare)) return nullptr;
    // Interning comes last, after the name was found in the list, so the shared strings grow by no
    // more than the data files that exist.
    return intern_string(text);
}

// Copies up to size - 1 characters, every control character made '?'.
void copy_shown(char *out, size_t size, const char *text, size_t length) {
    // size must be at least 1, since the terminator is always written. With a size of 4, "12345"
    // becomes "123".
    size_t n = length < size - 1 ? length : size - 1;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        out[i] = c < 0x20 || c == 0x7f ? '?' : char(c);
    }
    out[n] = 0;
}

// Applies a state entry's frame, its turns decoded: true when taken, for
// the slot's ring.
bool apply_state_entry(int slot, uint32_t word, int32_t tick, const PackedRiderFrame *frame,
                       const RiderFrameTurns *turns) {
    Rider *r = rider_slots[slot];
    // UDP may repeat datagrams or deliver them out of order, so a state has to be newer than the
    // last one taken for its slot.
    if (rider_kinds[slot] != rider_kind_frames || !r || tick <= net_rider_last_tick[slot]) return false;
    // A client that only watches leaves the rider where it is, but still records the tick and ping
    // and returns true, so that the frame reaches the ring.
    if (net_race_entry != int(net_slot_none)) {
        // The first state of a race has no state before it to take a
        // velocity from: the rider stood at its parking place until now.
        int ticks = net_rider_last_tick[slot] > 0 ? tick - net_rider_last_tick[slot] : 0;
        rider_unpack_frame_decoded(r, frame, turns, ticks);
    }
    // The low six bits of the word are the slot; the rest is that rider's ping in ticks.
    net_slot_ping_ticks[slot] = int32_t(word >> 6);
    net_rider_last_tick[slot] = tick;
    return true;
}

// The echo is a tick of this client that the server sends back, so the difference is the round
// trip: at race tick 1000, an echo of 988 gives 12 ticks. Zero means there is nothing to measure
// yet. The subtraction is unsigned so that it cannot overflow.
void set_own_ping(uint32_t echo) {
    if (echo == 0) return;
    net_ping_ticks = int32_t(uint32_t(race_tick) - echo);
    if (own_slot_valid()) net_slot_ping_ticks[net_own_slot] = net_ping_ticks;
}

void post_race_length() {
    if (race_time_limit_ticks > 0) {
        // Rounded to the nearest minute, so 9.6 minutes is shown as 10.
        int minutes = int(double(race_time_limit_ticks) * sim_tick_seconds / 60 + 0.5);
        if (race_laps > 0)
            console_messagef("%d minutes + %d laps", minutes, int(race_laps));
        else
            console_messagef("%d minutes", minutes);
    } else {
        console_messagef("%d laps", int(race_laps));
    }
}

// The clock of CLOCK and STATES. A tick the client could not count on from
// (past net_server_tick_max) is ignored, so the race goes on at the server's
// real ticks.
void clock_step(uint32_t server_tick) {
    if (server_tick > net_server_tick_max) return;
    // Only the first clock of a race sets race_tick; after that the client counts it on its own
    // and just net_server_clock follows the server.
    if (net_last_server_tick == 0) race_tick = int32_t(server_tick);
    // A late datagram must not turn the clock back: after tick 510, one with 500 changes nothing.
    if (server_tick > net_last_server_tick) {
        net_last_server_tick = server_tick;
        net_server_clock = int32_t(server_tick);
    }
    // A clock message shows that the server has the lineup acknowledgment, so the client can stop
    // repeating it and start racing.
    if (net_client_state == net_state_lineup_ack) {
        post_race_length();
        net_client_state = net_state_racing;
    }
}

// ---------------------------------------------------------------------------
// Server messages
// ---------------------------------------------------------------------------

void take_welcome(const uint8_t *d, size_t n) {
    // Taken in the contacting state alone, so a repeated welcome cannot replace the slot and key
    // in use.
    if (net_client_state != net_state_contacting || n < 13) return;
    uint32_t slot = wire_u32(d + 1);
    // Stored before the checks below, because the goodbye that follows a failed check carries the
    // key in its header.
    net_connection_key = wire_u32(d + 5);
    net_last_send_time = 0;
    if (slot >= net_slot_none) {
        // 40 is "none" to this client: without a slot nothing else of the
        // server's could be taken, so it says goodbye.
        net_own_slot = int(net_slot_none);
        console_message("Server gave no rider slot\n");
        net_client_state = net_state_disconnecting;
        return;
    }
    net_own_slot = int(slot);
    if (wire_u32(d + 9) != net_server_version) {
        console_message("Server version does not match client version\n");
        net_client_state = net_state_disconnecting;
    } else {
        net_client_state = net_state_joining;
    }
}

void take_track_info(const uint8_t *d, size_t n) {
    if (net_client_state != net_state_joining && net_client_state != net_state_restart_ack) return;
    if (n < 37) return;
    uint32_t session = wire_u32(d + 1);
    // Session 0 means none is known and takes whatever comes. After a restart the new number is
    // already set, so track information left over from the old race is refused.
    if (net_session != 0 && session != net_session) return;
    net_session = session;
    net_race_time_limit = wire_u32(d + 5);
    net_race_laps = wire_u32(d + 9);
    net_race_start_delay = int32_t(wire_u32(d + 13));
    memcpy(net_server_track_hash, d + 17, 20);
    net_last_send_time = 0;
    char folder[track_dir_size];
    // Cannot wrap around, since shorter datagrams were turned away above.
    size_t length = n - 37;
    const char *listed = nullptr;
    if (length < sizeof folder) {
        memcpy(folder, d + 37, length);
        folder[length] = 0;
        // A name with a zero byte inside it is not the name it would seem.
        if (strlen(folder) == length && net_game_hooks.track_listed) listed = net_game_hooks.track_listed(folder);
    }
    if (!listed) {
        post_text("Can't find track '%.150s'\n", d + 37, length);
        net_client_state = net_state_disconnecting;
        return;
    }
    // Keeps the pointer the hook returned; the folder buffer is gone when this function ends.
    net_server_track = listed;
    // Everything that belongs to the previous race goes before the first rider information of the
    // new one. The zeroed server tick also makes the next clock set race_tick afresh.
    net_rider_tables_clear();
    net_race_entry = int(net_slot_none);
    net_last_rider_info = net_slot_none;
    net_server_clock = 0;
    net_last_server_tick = 0;
    net_gates_reported = 0;
    rider_frame_rings_clear();
    net_client_state = net_state_track_ack;
}

// Rider information and the race start make sense between the track acknowledgment and the lineup
// acknowledgment; at other times they are leftovers.
bool race_message_state() {
    return net_client_state == net_state_track_ack || net_client_state == net_state_rider_ack;
}

void take_rider_info(const uint8_t *d, size_t n) {
    if (!race_message_state() || n < 9 || wire_u32(d + 1) != net_session) return;
    uint32_t slot = wire_u32(d + 5);
    // No rider sits in slot 40 or above (40 means none): acknowledged, such
    // a slot would tell the server that nothing was taken yet.
    if (slot >= net_slot_none) return;
    // Slots have to arrive in rising order. After slot 7, another 7 or a late 5 is dropped, and
    // the resend timer acknowledges 7 again.
    if (net_last_rider_info != net_slot_none && slot <= net_last_rider_info) return;
    net_parse_rider_info(int(slot), d + 9, n - 9);
    net_lineup[slot] = 5;
    net_last_rider_info = slot;
    net_client_state = net_state_rider_ack;
    net_last_send_time = 0;
}

void take_race_start(const uint8_t *d, size_t n) {
    if (!race_message_state() || n < 9 || wire_u32(d + 1) != net_session) return;
    uint32_t entry = wire_u32(d + 5);
    // The index is valid because net_client_handle drops this message type while the client has no
    // slot.
    net_lineup[net_own_slot] = 1;
    net_parse_rider_info(net_own_slot, d + 9, n - 9);
    // A place beyond the 40 gates cannot be ridden from: the client watches.
    net_race_entry = entry < net_slot_none ? int(entry) : int(net_slot_none);
    if (net_game_hooks.race_start) net_game_hooks.race_start();
    net_client_state = net_state_lineup_ack;
    net_last_send_time = 0;
    // Compared after the race_start hook, so the digest is the one that stands once the hook has
    // returned. A mismatch overrides the state set just above, and the zeroed send time lets the
    // goodbye go out without waiting.
    if (memcmp(track_digest, net_server_track_hash, sizeof net_server_track_hash) != 0) {
        console_messagef("Client track modified - does not match server's track (%.100s)\n",
                         net_server_track ? net_server_track : "");
        net_client_state = net_state_disconnecting;
    }
}

// The most entries a datagram the client reads can hold.
const uint32_t states_entries_max = (net_datagram_max - 17) / net_states_entry_bytes;

bool clock_message_state() {
    return net_client_state == net_state_lineup_ack || net_client_state == net_state_racing;
}

// The ping is worked out before clock_step, which may replace race_tick on the first clock; the
// echo belongs to the old count.
void take_clock(const uint8_t *d, size_t n) {
    if (!clock_message_state() || n < 13 || wire_u32(d + 1) != net_session) return;
    set_own_ping(wire_u32(d + 9));
    clock_step(wire_u32(d + 5));
}

// Layout: session, server tick, echo and entry count up to byte 17, then entries of a
// slot-and-ping word, a tick and a packed frame. It works in three passes: copy and decode the
// frames, apply the newer ones to the riders, then store those in the rings.
void take_states(const uint8_t *d, size_t n) {
    if (!clock_message_state() || n < 17 || wire_u32(d + 1) != net_session) return;
    uint32_t server_tick = wire_u32(d + 5), echo = wire_u32(d + 9), count = wire_u32(d + 13);
    // Every whole entry's frame, and its turns decoded in one pass: they hang
    // on the bytes alone, whichever entries are then taken.
    PackedRiderFrame frames[states_entries_max];
    const PackedRiderFrame *listed[states_entries_max];
    // The rider each entry would place, for the bodies' poses.
    const Rider *placing[states_entries_max];
    RiderFrameTurns turns[states_entries_max];
    uint32_t whole = 0;
    // Counts the entries that are really there, whatever the count field says. The subtraction
    // cannot wrap, because the position moves on only past an entry that fitted.
    for (size_t at = 17; whole < count && whole < states_entries_max && n - at >= size_t(net_states_entry_bytes);
         at += net_states_entry_bytes) {
        memcpy(frames[whole].bytes, d + at + 8, sizeof frames[whole].bytes);
        listed[whole] = &frames[whole];
        uint32_t slot = wire_u32(d + at) & 63;
        placing[whole] = slot < net_slot_none && rider_kinds[slot] == rider_kind_frames ? rider_slots[slot] : nullptr;
        whole++;
    }
    // Skipped for a watching client, for which apply_state_entry does not look at the turns.
    if (net_race_entry != int(net_slot_none)) rider_frames_decode_turns(listed, int(whole), turns, placing);
    // The rings, which the race step has pushed out of the caches, take the
    // applied frames after all are placed, every slot's wait at once.
    int32_t stored_slot[states_entries_max], stored_tick[states_entries_max];
    uint32_t stored = 0;
    auto store = [&]() {
        for (uint32_t j = 0; j < stored; j++)
            rider_frame_ring_store(stored_slot[j], &frames[j], stored_tick[j]);
    };
    size_t at = 17;
    for (uint32_t i = 0; i < count; i++, at += net_states_entry_bytes) {
        // Reached when the count promises more entries than the datagram holds. The frames applied
        // so far are still stored, but the clock is not stepped.
        if (i == whole) {
            store();
            console_message("State packet too small");
            return;
        }
        uint32_t word = wire_u32(d + at), tick = wire_u32(d + at + 4);
        uint32_t slot = word & 63;
        // A tick with its top bit set would turn negative as a signed number, so it is refused
        // along with slots of 40 and above.
        if (slot < net_slot_none && !(tick & 0x80000000u) &&
            apply_state_entry(int(slot), word, int32_t(tick), &frames[i], &turns[i])) {
            // Closes the gaps left by refused entries: if entry 0 is refused and entry 1 taken,
            // frame 1 moves to place 0. The target is never past the entry being read, so no
            // unread frame is overwritten.
            if (stored != i) frames[stored] = frames[i];
            stored_slot[stored] = int32_t(slot);
            stored_tick[stored] = int32_t(tick);
            stored++;
        }
        set_own_ping(echo);
    }
    store();
    clock_step(server_tick);
}

}  // namespace

void net_client_handle(const uint8_t *d, size_t n) {
    // Nothing longer is ever read from the socket; a caller handing more is
    // refused here too, so that no list keeps a datagram it cannot hold.
    if (n < 1 || n > size_t(net_datagram_max)) return;
    uint8_t type = d[0];
    // These handlers use the own slot as an index or answer with it, so they must not run without
    // one.
    bool needs_slot = type == net_msg_track_info || type == net_msg_rider_info || type == net_msg_race_start ||
                      type == net_msg_clock || type == net_msg_states || type == net_msg_value13 ||
                      type == net_msg_restart;
    if (needs_slot && !own_slot_valid()) return;
    switch (type) {
    case net_msg_server_full: console_message("Server is full\n"); break;
    case net_msg_welcome: take_welcome(d, n); break;
    case net_msg_track_info: take_track_info(d, n); break;
    case net_msg_rider_info: take_rider_info(d, n); break;
    case net_msg_race_start: take_race_start(d, n); break;
    case net_msg_clock: take_clock(d, n); break;
    case net_msg_states: take_states(d, n); break;
    case net_msg_value13:
        if (clock_message_state() && n >= 5) net_message13_value = wire_u32(d + 1);
        break;
    case net_msg_restart:
        // The session must be higher than the present one, so a repeated restart message has no
        // further effect.
        if (clock_message_state() && n >= 5 && wire_u32(d + 1) > net_session) {
            net_session = wire_u32(d + 1);
            net_client_state = net_state_restart_ack;
        }
        break;
    case net_msg_disconnected:
        console_message("Disconnected\n");
        close_and_reset();
        break;
    // Whatever the server says here ends the connection: the text is shown and the client turns to
    // saying goodbye.
    case net_msg_server_text:
        post_text("%s", d + 1, n - 1);
        net_client_state = net_state_disconnecting;
        net_last_send_time = 0;
        break;
    case net_msg_reliable: net_reliable_receive(d, n); break;
    case net_msg_reliable_ack: net_reliable_ack_received(d, n); break;
    default: break;
    }
}

void net_client_receive() {
    static const char *last_posted = nullptr;
    static double last_posted_time = -1e9;
    uint8_t buffer[net_datagram_max];
    // Bounded, so that a flood cannot hold the game thread: what is left
    // waits in the socket for the next tick.
    for (int i = 0; i < 2048 && net_socket >= 0; i++) {
        NetAddress from;
        int n = net_recv_with_fake_lag(net_socket, buffer, sizeof buffer, &from);
        // A negative result means either that nothing is waiting or that reading failed; the error
        // text tells the two apart.
        if (n < 0) {
            if (net_error_text) {
                // A lasting error is posted once a second, not every tick.
                if (net_error_text != last_posted || clock_now - last_posted_time >= 1.0) {
                    console_messagef("%s", net_error_text);
                    last_posted = net_error_text;
                    last_posted_time = clock_now;
                }
            }
            return;
        }
        // Datagrams from any other address are dropped, though they still count toward the loop's
        // limit.
        if (!net_address_equal(&from, &net_server_address)) continue;
        // Any datagram from the server counts as a sign of life, even one that the handler then
        // ignores.
        net_last_heard_time = clock_now;
        net_client_handle(buffer, size_t(n));
    }
}

// ---------------------------------------------------------------------------
// Sending
// ---------------------------------------------------------------------------

static void send_bike_state() {
    if (net_race_entry == int(net_slot_none)) return;
    Rider *r = own_rider();
    // One state goes out for every four race ticks, which limits the traffic.
    if (!r || race_tick % 4 != 0) return;
    uint8_t d[60];
    header(d, net_msg_bike_state);
    wire_put_u32(d + 9, net_session);
    // Carries the newest server tick seen and then the client's own tick, with the packed frame
    // from byte 21.
    wire_put_u32(d + 13, net_last_server_tick);
    wire_put_u32(d + 17, uint32_t(race_tick));
    PackedRiderFrame frame;
    rider_pack_frame(r, &frame);
    memcpy(d + 21, frame.bytes, sizeof frame.bytes);
    send_datagram(d, sizeof d);
}

// Called once per resend interval outside racing. It does not change the state, so the same
// message is repeated until an answer or a time-out does.
static void send_state_message() {
    switch (net_client_state) {
    case net_state_contacting:
        send_connect();
        console_message("Contacting server\n");
        break;
    case net_state_joining:
        console_message("Sending client info\n");
        send_client_info();
        break;
    case net_state_track_ack:
        console_message("Sending track acknowledgment\n");
        send_u32_message(net_msg_track_ack, net_session);
        break;
    case net_state_rider_ack: {
        console_messagef("Sending bike acknowledgment %d\n", int(net_last_rider_info));
        uint8_t d[17];
        header(d, net_msg_rider_ack);
        wire_put_u32(d + 9, net_session);
        wire_put_u32(d + 13, net_last_rider_info);
        send_datagram(d, sizeof d);
        break;
    }
    case net_state_lineup_ack: send_u32_message(net_msg_lineup_ack, net_session); break;
    case net_state_restart_ack:
        console_message("Sending restart\n");
        send_u32_message(net_msg_restart_ack, net_session);
        break;
    case net_state_disconnecting: send_disconnect(); break;
    default: break;
    }
}

// A client that the server leaves waiting gives up, with a message.
static void check_time_outs() {
    // State changes are noticed here by comparison, so the code that changes the state need not
    // touch the timer.
    if (net_client_state != state_seen) {
        state_seen = net_client_state;
        state_since = clock_now;
    }
    // The goodbye is repeated while waiting for the server's confirmation; when none comes in
    // time, the connection is closed from this side.
    if (net_client_state == net_state_disconnecting) {
        if (clock_now - state_since >= net_disconnect_timeout_seconds) {
            console_message("Disconnected\n");
            close_and_reset();
        }
        return;
    }
    bool silent = clock_now - net_last_heard_time >= net_silence_timeout_seconds;
    // Contacting and racing have no time limit of their own; there only the server's silence
    // counts.
    bool joining = net_client_state != net_state_contacting && net_client_state != net_state_racing;
    bool stuck = joining && clock_now - state_since >= net_join_timeout_seconds;
    if (!silent && !stuck) return;
    console_message("Server not responding\n");
    // Before the welcome there is no slot to give back, so the socket is simply closed. Later the
    // server is told first.
    if (net_client_state == net_state_contacting) {
        close_and_reset();
    } else {
        net_client_state = net_state_disconnecting;
        net_last_send_time = 0;
    }
}

static void connect_now() {
    if (!net_resolve(&net_server_address, net_connect_address, net_default_port)) {
        console_message("Can't resolve address\n");
        // Clearing the address stops net_client_tick from trying again, and posting the same
        // message, at every tick.
        net_connect_address = nullptr;
        return;
    }
    // The socket must be of the same address family as the resolved server address, IPv4 or IPv6.
    int family = reinterpret_cast<const sockaddr *>(&net_server_address.address)->sa_family;
    net_socket = net_open_udp(family);
    if (net_socket < 0) {
        console_message("Can't create socket\n");
        net_connect_address = nullptr;
        return;
    }
    net_client_state = net_state_contacting;
    // Sets the timers by hand so that both start at this attempt and not at some earlier
    // connection.
    state_seen = net_client_state;
    state_since = clock_now;
    net_last_heard_time = clock_now;
    double fraction = clock_now - floor(clock_now);
    // Takes the microseconds within the current second and mixes them in unsigned arithmetic,
    // which wraps around at 32 bits instead of overflowing.
    net_client_nonce = uint32_t(int64_t(fraction * 1000000)) * 1103515245u + 12345u;
    net_last_send_time = clock_now;
    send_connect();
    if (net_socket >= 0 && !net_error_text) console_message("Contacting server\n");
}

// One step of the connection, meant to be called every tick. The own frame is recorded first, then
// incoming messages are handled before time-outs are judged and anything is sent, so answers that
// just arrived count.
void net_client_tick() {
    if (!net_connect_address) return;
    if (net_socket < 0) {
        connect_now();
        if (net_socket < 0) return;
    }
    // Counts the server's clock on between its messages and stops short of signed overflow. Zero
    // means no clock has come yet, so there is nothing to count.
    if (net_server_clock > 0 && net_server_clock < INT32_MAX) net_server_clock++;
    if (net_race_entry >= 0 && net_race_entry < int(net_slot_none)) {
        if (Rider *r = own_rider()) {
            const RiderFrameRing &ring = rider_frame_rings[net_own_slot];
            // Stores one frame per race tick, so a tick during which race_tick stood still adds
            // nothing.
            if (ring.ticks[ring.newest] != race_tick) {
                PackedRiderFrame frame;
                rider_pack_frame(r, &frame);
                rider_frame_ring_store(net_own_slot, &frame, race_tick);
            }
        }
    }
    net_client_receive();
    // Handling a message may have closed the connection, and so may the time-out check below; in
    // both cases nothing more may be sent.
    if (net_socket < 0) return;
    check_time_outs();
    if (net_socket < 0) return;
    net_reliable_send_due();
    bool due = clock_now >= net_last_send_time + net_resend_interval;
    if (net_client_state != net_state_racing) {
        if (!due) return;
        net_last_send_time = clock_now;
        send_state_message();
        return;
    }
    // Racing: a client that sends no states (it watches, or has no rider)
    // still says once a second that it is there.
    bool sends_states = net_race_entry != int(net_slot_none) && own_rider();
    if (!sends_states && due) {
        net_last_send_time = clock_now;
        send_u32_message(net_msg_lineup_ack, net_session);
    }
    net_timing_report();
    send_bike_state();
    bool held = net_game_hooks.rider_info_held && net_game_hooks.rider_info_held();
    // While the hook holds the update back the flag stays set, so the change goes out once it is
    // released.
    if (net_rider_info_dirty && !held) {
        // Smaller than the buffer in send_client_info, so a long set of skin names may be sent
        // there in full and here in the short form.
        char text[465];
        size_t n = net_format_rider_info(text, sizeof text);
        net_reliable_queue(reliable_rider_info_update, text, n);
        net_rider_info_dirty = 0;
    }
}

// Sent once and not repeated; the result tells only whether it left this machine.
int net_send_restart_request() {
    uint8_t d[13];
    header(d, net_msg_restart_request);
    wire_put_u32(d + 9, 1);
    return net_send(net_socket, d, sizeof d, &net_server_address) >= 0 ? 1 : 0;
}

// Says goodbye once and closes without waiting for an answer. The reset also runs without a
// socket, which cancels a connection that was requested but not yet opened.
void net_disconnect_now() {
    if (net_socket >= 0) {
        send_disconnect();
        net_close(net_socket);
    }
    net_client_reset();
}

// Does not close the socket, so the caller has to do that first. The rider tables and the server's
// track stay as they are until the next track information.
void net_client_reset() {
    net_socket = -1;
    net_own_slot = int(net_slot_none);
    net_race_entry = int(net_slot_none);
    net_connect_address = nullptr;
    net_connection_key = 0;
    net_session = 0;
    net_server_clock = 0;
    net_last_server_tick = 0;
    net_gates_reported = 0;
    net_client_state = net_state_offline;
    net_last_send_time = 0;
    net_race_time_limit = 0;
    net_race_laps = 0;
    net_race_start_delay = 0;
    net_rider_info_dirty = 0;
    net_arcade_forbidden = 0;
    net_ping_ticks = 0;
    state_seen = -1;
    net_reliable_reset();
}

// Hashes the password followed by the connection key with RIPEMD-160 and sends the first four
// digest bytes in reverse order, so the password itself does not travel. Without a password the
// proof is four zero bytes.
void net_password_proof(const char *password, uint32_t key, uint8_t out[4]) {
    if (!password || !password[0]) {
        memset(out, 0, 4);
        return;
    }
    Ripemd160Context c;
    ripemd160_init(&c);
    ripemd160_update(&c, password, strlen(password));
    uint8_t k[4];
    wire_put_u32(k, key);
    ripemd160_update(&c, k, sizeof k);
    ripemd160_final(&c);
    out[0] = c.digest[3];
    out[1] = c.digest[2];
    out[2] = c.digest[1];
    out[3] = c.digest[0];
    memset(&c, 0, sizeof c);
}

// Three lines: model and skins separated by bars, then number, then name. The text returned is cut
// to fit, and its length excludes the terminator.
size_t net_format_rider_info(char *buffer, size_t size) {
    if (size == 0) return 0;
    NetRiderSettings s{};
    if (net_game_hooks.rider_settings) net_game_hooks.rider_settings(&s);
    auto text = [](const char *t) { return t ? t : ""; };
    int n = snprintf(buffer, size, "%s|%s|%s|%s|%s\n%s\n%s", text(s.model), text(s.gear), text(s.bike_graphics),
                     text(s.wheel_graphics), text(s.helmet), text(s.number), text(s.name));
    // When the full form does not fit, the skins are left out so that number and name still arrive
    // whole if possible.
    if (n < 0 || size_t(n) >= size) n = snprintf(buffer, size, "%s\n%s\n%s", text(s.model), text(s.number), text(s.name));
    if (n < 0) return 0;
    // snprintf reports the length it wanted, not what it wrote; a cut text in a 465-byte buffer
    // counts as 464.
    return size_t(n) < size ? size_t(n) : size - 1;
}

// Splits a local copy in place. Lines or fields that are absent leave the slot's earlier values
// alone, while an empty skin field sets the default skin.
void net_parse_rider_info(int slot, const uint8_t *wire, size_t length) {
    if (slot < 0 || slot >= int(net_slot_none)) return;
    char text[net_datagram_max + 1];
    if (length > net_datagram_max) length = net_datagram_max;
    memcpy(text, wire, length);
    text[length] = 0;
    char *line2 = strchr(text, '\n');
    if (line2) *line2++ = 0;
    char *line3 = line2 ? strchr(line2, '\n') : nullptr;
    if (line3) *line3++ = 0;
    if (line3) {
        if (char *end = strchr(line3, '\n')) *end = 0;
    }

    // The first line: model|gear|bike|wheel|helmet, a sixth field ignored.
    char *field = text;
    // Splitting by hand keeps empty fields in their places: in "cr125||@a.png" the second field is
    // empty and the third is still the bike skin. The short form has no bars, so the loop ends
    // after the model.
    for (int i = 0; i < 5 && field; i++) {
        char *bar = strchr(field, '|');
        if (bar) *bar++ = 0;
        switch (i) {
        case 0:
            copy_shown(rider_model_text[slot], model_chars, field, strlen(field));
            net_rider_model[slot] = rider_model_text[slot][0] ? rider_model_text[slot] : nullptr;
            break;
        case 1: net_rider_gear_texture[slot] = skin_from_wire(field); break;
        case 2: net_rider_bike_texture[slot] = skin_from_wire(field); break;
        case 3: net_rider_wheel_texture[slot] = skin_from_wire(field); break;
        case 4: net_rider_helmet_texture[slot] = skin_from_wire(field); break;
        }
        field = bar;
    }
    if (line2) copy_shown(net_rider_number[slot], sizeof net_rider_number[slot], line2, strlen(line2));
    if (line3) {
        copy_shown(rider_name_text[slot], name_chars, line3, strlen(line3));
        net_rider_name[slot] = rider_name_text[slot];
    }
}

// Null pointers and empty texts mark a slot nobody has described yet. The zeroed ticks let the
// first state of the next race through and mark it as having none before it.
void net_rider_tables_clear() {
    for (int i = 0; i < int(net_slot_none); i++) {
        net_lineup[i] = 0;
        net_rider_model[i] = nullptr;
        net_rider_gear_texture[i] = nullptr;
        net_rider_bike_texture[i] = nullptr;
        net_rider_wheel_texture[i] = nullptr;
        net_rider_helmet_texture[i] = nullptr;
        net_rider_name[i] = nullptr;
        net_rider_number[i][0] = 0;
        net_rider_last_tick[i] = 0;
        net_slot_ping_ticks[i] = 0;
        rider_model_text[i][0] = 0;
        rider_name_text[i][0] = 0;
    }
}
