// The network client's share of a tick beside the race step of a full
// field of 40 riders on the generated track. Every other tick the 39 riders
// after slot 0 are taken as remote riders for the client's tick: their
// present states arrive from a server socket on loopback (two STATES
// datagrams, since one holds at most 21 entries) and the client reads both
// and places all 39 riders from their frames, which puts each back where it
// was; the other ticks time the race step of the same field. Both sides
// alternate in one run on the same race.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_main.h"
#include "race_tick.h"
#include "engine/core.h"
#include "engine/shared_state.h"
#include "game/race_reset.h"
#include "game/race_state.h"
#include "game/race_step.h"
#include "net/client.h"
#include "net/wire.h"
#include "sim/physics.h"
#include "sim/rider.h"
#include "sim/rider_frame.h"
#include "sim/timing.h"
#include "support/test_controller.h"
#include "world/timing_gates.h"
#include "world/track.h"

namespace {

const int64_t ticks_per_run = 1280;

int server_fd = -1;
int client_fd = -1;
sockaddr_in client_address{};
bool field_ready = false;
double client_us_per_tick = 0, race_us_per_tick = 0;

bool open_sockets() {
    if (server_fd >= 0) return true;
    server_fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(server_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return false;
    socklen_t length = sizeof a;
    getsockname(server_fd, reinterpret_cast<sockaddr *>(&a), &length);
    static char address[64];
    snprintf(address, sizeof address, "127.0.0.1:%d", ntohs(a.sin_port));
    net_client_reset();
    net_connect_address = address;
    if (!net_resolve(&net_server_address, address, net_default_port)) return false;
    client_fd = net_open_udp(AF_INET);
    if (client_fd < 0) return false;
    // The client's port, from a first datagram.
    uint8_t hello = 0;
    net_send(client_fd, &hello, 1, &net_server_address);
    length = sizeof client_address;
    return recvfrom(server_fd, &hello, 1, 0, reinterpret_cast<sockaddr *>(&client_address), &length) == 1;
}

bool field_set_up() {
    if (field_ready && bench_field_owner == 3) return true;
    if (!bench_world_ready() || !open_sockets()) return false;
    bench_field_owner = 3;
    if (!bench_driven_field(rider_slot_count, false)) return false;
    // The client as a server's race leaves it: racing in slot 0.
    net_own_slot = 0;
    net_connection_key = 1;
    net_session = 7;
    net_race_entry = 0;
    net_client_state = net_state_racing;
    net_rider_tables_clear();
    rider_frame_rings_clear();
    net_last_server_tick = uint32_t(race_tick);
    net_server_clock = race_tick;
    field_ready = true;
    return true;
}

// The two STATES datagrams of one tick, each remote rider's present state.
void send_states(uint32_t tick) {
    std::vector<uint8_t> d;
    for (int first = 1; first < rider_slot_count; first += 20) {
        int last = first + 20 < rider_slot_count ? first + 20 : rider_slot_count;
        d.assign(17, 0);
        d[0] = 11;
        wire_put_u32(&d[1], net_session);
        wire_put_u32(&d[5], tick);
        wire_put_u32(&d[9], uint32_t(race_tick));
        wire_put_u32(&d[13], uint32_t(last - first));
        for (int slot = first; slot < last; slot++) {
            size_t at = d.size();
            d.resize(at + 47);
            wire_put_u32(&d[at], uint32_t(slot) | 2u << 6);
            wire_put_u32(&d[at + 4], tick);
            PackedRiderFrame f;
            rider_pack_frame(rider_slots[slot], &f);
            memcpy(&d[at + 8], f.bytes, 39);
        }
        sendto(server_fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr *>(&client_address),
               sizeof client_address);
    }
}

void drain_server() {
    uint8_t b[2048];
    while (recv(server_fd, b, sizeof b, MSG_DONTWAIT) > 0) {
    }
}

void print_summary() {
    if (race_us_per_tick <= 0) return;
    std::printf("net client 39 remote riders: %.1f us per tick, %.3f of the race step\n", client_us_per_tick,
                client_us_per_tick / race_us_per_tick);
}

// The race step runs with the socket put away: with one open it would be
// a network race's step, in which robots touch no ground.
void race_step_offline() {
    net_socket = -1;
    race_step();
}

void BM_NetClient39(benchmark::State &state) {
    if (!field_set_up()) {
        state.SkipWithError("the network race could not be set up");
        return;
    }
    double client_total = 0, race_total = 0;
    int64_t client_ticks = 0, race_ticks = 0;
    int applied = 0;
    for (auto _ : state) {
        bench_field_control();
        clock_now += sim_tick_seconds;
        double s;
        if (race_tick % 2 == 0) {
            send_states(uint32_t(race_tick));
            for (int slot = 1; slot < rider_slot_count; slot++) rider_kinds[slot] = rider_kind_frames;
            net_socket = client_fd;
            int32_t before = net_rider_last_tick[rider_slot_count - 1];
            BenchClock::time_point t0 = BenchClock::now();
            net_client_tick();
            s = bench_seconds_since(t0);
            applied += net_rider_last_tick[rider_slot_count - 1] != before;
            for (int slot = 1; slot < rider_slot_count; slot++) rider_kinds[slot] = rider_kind_robot;
            client_total += s;
            client_ticks++;
            race_step_offline();
            if (client_ticks % 64 == 0) drain_server();
        } else {
            BenchClock::time_point t0 = BenchClock::now();
            race_step_offline();
            s = bench_seconds_since(t0);
            race_total += s;
            race_ticks++;
        }
        state.SetIterationTime(s);
    }
    if (applied != client_ticks || net_client_state != net_state_racing) {
        state.SkipWithError("the remote riders' states were not all applied");
        return;
    }
    // The bodies the client placed were raced on: their digest shows that a
    // faster placing puts every rider where it did, to the bit.
    bench_print_state_digest("net client 39 remote riders");
    client_us_per_tick = client_total / double(client_ticks) * 1e6;
    race_us_per_tick = race_total / double(race_ticks) * 1e6;
    state.counters["client us/tick"] = client_us_per_tick;
    state.counters["race step us/tick"] = race_us_per_tick;
    bench_summary_add(print_summary);
}

BENCHMARK(BM_NetClient39)->Iterations(2 * ticks_per_run)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
