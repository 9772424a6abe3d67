// The race-server client's handling of server datagrams, in every client
// state. The input's first byte picks the state, its second whether the
// client has a slot, rides in the race and knows a session; then come
// datagrams, each a 16-bit little-endian length and its bytes, handled in
// turn as if from the server. Acknowledgements and replies go to a socket
// of the target's own on loopback that nobody reads.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "engine/shared_state.h"
#include "net/client.h"
#include "net/reliable.h"
#include "fuzz/fuzz_checks.h"
#include "fuzz/fuzz_support.h"

namespace {

const int states[] = {net_state_contacting, net_state_joining,  net_state_track_ack, net_state_rider_ack,
                      net_state_lineup_ack, net_state_racing,   net_state_restart_ack,
                      net_state_disconnecting};
char address[64];
int sink = -1;

const char *track_listed(const char *folder) { return strcmp(folder, "fixture") == 0 ? "fixture" : nullptr; }
void rider_settings(NetRiderSettings *out) { *out = {"cr125", nullptr, nullptr, nullptr, nullptr, "7", "Fuzz"}; }
int starts = 0;
void race_start() { starts++; }

void set_up() {
    fuzz_setup();
    sink = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(sink, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t length = sizeof a;
    getsockname(sink, reinterpret_cast<sockaddr *>(&a), &length);
    snprintf(address, sizeof address, "127.0.0.1:%d", ntohs(a.sin_port));
    net_game_hooks.track_listed = track_listed;
    net_game_hooks.rider_settings = rider_settings;
    net_game_hooks.race_start = race_start;
}

// Drains what the client sent, so the sink's buffer never fills.
void drain_sink() {
    char b[2048];
    while (recv(sink, b, sizeof b, MSG_DONTWAIT) > 0) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = false;
    if (!ready) {
        set_up();
        ready = true;
    }
    static int socket_fd = -1;
    net_client_reset();
    if (socket_fd < 0) socket_fd = net_open_udp(AF_INET);
    net_resolve(&net_server_address, address, net_default_port);
    net_socket = socket_fd;
    net_connect_address = address;
    if (size < 2) return 0;
    net_client_state = states[data[0] % 8];
    if (data[1] & 1) {
        net_own_slot = 2;
        net_connection_key = 0x1234abcd;
    }
    net_race_entry = data[1] & 2 ? 40 : 1;
    net_session = data[1] & 4 ? 7 : 0;
    race_tick = 1000;
    size_t at = 2;
    while (at + 2 <= size) {
        size_t n = size_t(data[at]) | size_t(data[at + 1]) << 8;
        at += 2;
        if (n > size - at) n = size - at;
        net_client_handle(data + at, n);
        at += n;
        // A DISCONNECTED closes the socket: it is opened again for the next input.
        if (net_socket < 0) {
            socket_fd = -1;
            break;
        }
        fuzz_require(net_own_slot >= 0 && net_own_slot <= 40, "own slot out of range");
        fuzz_require(net_race_entry >= 0 && net_race_entry <= 40, "race entry out of range");
        fuzz_require(net_last_rider_info <= 40, "last rider information out of range");
        fuzz_require(net_reliable_inbox_count() <= reliable_inbox_max, "the early list grew past its bound");
    }
    for (int i = 0; i < 40; i++) {
        if (net_rider_name[i]) fuzz_touch(net_rider_name[i], strlen(net_rider_name[i]) + 1);
        if (net_rider_model[i]) fuzz_touch(net_rider_model[i], strlen(net_rider_model[i]) + 1);
        fuzz_require(strlen(net_rider_number[i]) <= 3, "a race number longer than 3");
    }
    drain_sink();
    // The socket stays for the next input; the reset forgets it.
    net_socket = -1;
    net_client_reset();
    return 0;
}
