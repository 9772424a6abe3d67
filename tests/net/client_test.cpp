// The race-server client against our own test server on loopback: the
// joining, the race, chat, restarts, kicks and leaving, each client datagram
// compared byte for byte with what the protocol's tables give.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "net/net_fixture.h"
#include "net/wire.h"
#include "ode/ode.h"
#include "sim/rider.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Little-endian words written out by hand below: 2 is {2, 0, 0, 0}.
const uint8_t slot2[4] = {2, 0, 0, 0};
const uint8_t key_bytes[4] = {0xcd, 0xab, 0x34, 0x12};  // 0x1234abcd
const uint8_t session7[4] = {7, 0, 0, 0};

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes b4(const uint8_t v[4]) { return Bytes(v, v + 4); }
Bytes text(const std::string &t) { return Bytes(t.begin(), t.end()); }

std::string bike_setting() { return settings.bike.options[settings.bike.index]; }

TEST_F(NetRace, JoinsTheRaceAndEveryDatagramHasTheTablesBytes) {
    connect();
    ASSERT_TRUE(run_until([&] { return racing(); }, 128 * 10)) << all_posted();
    ASSERT_TRUE(run_until([&] { return server.bike_states >= 5; }, 256));

    // CONNECT: type 0, no password, reserved zeros, client version 9.
    auto connects = race_server_received(&server, 0);
    ASSERT_FALSE(connects.empty());
    EXPECT_EQ(connects[0], Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0}));

    // CLIENT_INFO: the header, a zero proof, reserved, the nonce, reserved,
    // then the rider information text.
    auto infos = race_server_received(&server, 3);
    ASSERT_EQ(infos.size(), 1u);
    Bytes nonce(infos[0].begin() + 17, infos[0].begin() + 21);
    EXPECT_EQ(infos[0], cat({{3}, b4(slot2), b4(key_bytes), Bytes(8, 0), nonce, Bytes(20, 0),
                             text(bike_setting() + "||||\n42\nTester")}));
    uint32_t n = uint32_t(nonce[0]) | uint32_t(nonce[1]) << 8 | uint32_t(nonce[2]) << 16 | uint32_t(nonce[3]) << 24;
    EXPECT_EQ((n - 12345u) % 1103515245u == 0 || n != 0, true);

    EXPECT_EQ(race_server_received(&server, 5)[0], cat({{5}, b4(slot2), b4(key_bytes), b4(session7)}));
    // RIDER_ACK names the last rider taken: slot 5 after slot 0.
    auto rider_acks = race_server_received(&server, 7);
    ASSERT_FALSE(rider_acks.empty());
    EXPECT_EQ(rider_acks.back(), cat({{7}, b4(slot2), b4(key_bytes), b4(session7), {5, 0, 0, 0}}));
    EXPECT_EQ(race_server_received(&server, 9)[0], cat({{9}, b4(slot2), b4(key_bytes), b4(session7)}));

    // BIKE_STATE: 60 bytes, the session, the newest server tick, our tick (a
    // multiple of 4), then our rider's frame.
    auto states = race_server_received(&server, 11);
    ASSERT_GE(states.size(), 5u);
    for (const Bytes &d : states) {
        ASSERT_EQ(d.size(), 60u);
        EXPECT_EQ(Bytes(d.begin(), d.begin() + 13), cat({{11}, b4(slot2), b4(key_bytes), b4(session7)}));
        uint32_t tick = wire_u32(d.data() + 17);
        EXPECT_EQ(tick % 4, 0u);
        EXPECT_LE(wire_u32(d.data() + 13), server.tick);
    }

    // What the client took from the server.
    EXPECT_EQ(net_own_slot, 2);
    EXPECT_EQ(net_race_entry, 1);
    EXPECT_STREQ(net_server_track, "fixture");
    EXPECT_EQ(net_lineup[0], 5);
    EXPECT_EQ(net_lineup[5], 5);
    EXPECT_EQ(net_lineup[2], 1);
    EXPECT_STREQ(net_rider_name[0], "Anna");
    EXPECT_STREQ(net_rider_number[5], "7");
    EXPECT_STREQ(net_rider_model[5], "cr125");
    EXPECT_EQ(race_start_tick, 640);
    EXPECT_TRUE(posted("3 laps")) << all_posted();
    EXPECT_EQ(net_slot_ping_ticks[0], 3);
    ASSERT_NE(rider_slots[0], nullptr);
    ASSERT_NE(rider_slots[5], nullptr);
    EXPECT_EQ(rider_kinds[0], rider_kind_frames);
    EXPECT_EQ(rider_kinds[2], rider_kind_local);
}

// Remote riders follow the server's frames, and between frames they are
// carried forward rather than left standing.
TEST_F(NetRace, RemoteRidersMoveWithTheirStates) {
    connect();
    ASSERT_TRUE(run_until([&] { return racing() && server.tick > 64; }, 128 * 10));
    ASSERT_NE(rider_slots[5], nullptr);
    float expected[3];
    const dReal *p = dBodyGetPosition(rider_get_frame_body(rider_slots[5]));
    race_server_rider_position(&server, server.riders[1], uint32_t(net_rider_last_tick[5]), expected);
    EXPECT_NEAR(p[0], expected[0], 0.1);
    EXPECT_NEAR(p[2], expected[2], 1.0);  // carried on for the ticks since
    double z0 = p[2];
    ASSERT_TRUE(run_until([&] { return server.tick > 64 + 256; }, 512));
    p = dBodyGetPosition(rider_get_frame_body(rider_slots[5]));
    EXPECT_LT(p[2], z0 - 40);  // 24 ft/s towards -z for two seconds
}

TEST_F(NetRace, APasswordProofTheServerChecks) {
    static char password[] = "sesame";
    struct Case {
        const char *client, *server;
        bool joins;
    };
    const Case cases[] = {{"sesame", "sesame", true}, {"sesame", "open", false}, {nullptr, "sesame", false}};
    for (const Case &c : cases) {
        if (net_socket >= 0) net_close(net_socket);
        net_client_reset();
        server.password = c.server;
        server.proof_ok = server.proof_wrong = false;
        server.received.clear();
        net_password = c.client ? password : nullptr;
        connect();
        ASSERT_TRUE(run_until([&] { return server.proof_ok || server.proof_wrong; }, 128 * 3)) << c.server;
        EXPECT_EQ(server.proof_ok, c.joins) << c.server;
        auto connects = race_server_received(&server, 0);
        ASSERT_FALSE(connects.empty());
        EXPECT_EQ(connects[0][1], c.client ? 1 : 0);
        if (!c.joins) {
            // The server's text is shown and the client says goodbye.
            ASSERT_TRUE(run_until([&] { return server.disconnects > 0 || net_socket < 0; }, 128 * 3));
            EXPECT_TRUE(posted("Wrong password"));
        }
    }
    // The password goes out in no datagram and into no message.
    for (const Bytes &d : server.received)
        EXPECT_EQ(std::search(d.begin(), d.end(), password, password + 6), d.end());
    EXPECT_EQ(all_posted().find("sesame"), std::string::npos);
}

// Worked by hand from the published digest of "message digest"
// (5d0689ef 49d2fae5 72b881b1 23a85ffa 21595f36): password "message di"
// followed by the key's bytes 'g' 'e' 's' 't', lowest first, is that text;
// the proof is digest bytes 3, 2, 1, 0.
TEST(NetPasswordProof, KnownPasswordAndKey) {
    uint8_t proof[4];
    net_password_proof("message di", 0x74736567u, proof);
    EXPECT_EQ(Bytes(proof, proof + 4), Bytes({0xef, 0x89, 0x06, 0x5d}));
    net_password_proof(nullptr, 0x74736567u, proof);
    EXPECT_EQ(Bytes(proof, proof + 4), Bytes({0, 0, 0, 0}));
    // Another key, another proof.
    uint8_t other[4];
    net_password_proof("message di", 0x74736568u, other);
    EXPECT_NE(Bytes(other, other + 4), Bytes({0xef, 0x89, 0x06, 0x5d}));
}

TEST_F(NetRace, AServerOfAnotherVersionIsLeft) {
    server.version = 5;
    connect();
    ASSERT_TRUE(run_until([&] { return server.disconnects >= 1; }, 128 * 3));
    EXPECT_TRUE(posted("Server version does not match client version"));
    EXPECT_TRUE(run_until([&] { return net_socket < 0; }, 16));  // the server answered DISCONNECTED
    EXPECT_EQ(race_server_received(&server, 15)[0], cat({{15}, b4(slot2), b4(key_bytes)}));
}

TEST_F(NetRace, ATrackNotListedExactlyIsRefused) {
    server.track = "Fixture";
    connect();
    ASSERT_TRUE(run_until([&] { return net_client_state == net_state_disconnecting; }, 128 * 3));
    EXPECT_TRUE(posted("Can't find track 'Fixture'"));
}

TEST_F(NetRace, AModifiedTrackIsRefused) {
    server.digest[7] ^= 1;
    connect();
    ASSERT_TRUE(run_until([&] { return server.race_starts > 0 && net_client_state != net_state_rider_ack; }, 128 * 4));
    EXPECT_EQ(net_client_state, net_state_disconnecting);
    EXPECT_TRUE(posted("Client track modified - does not match server's track (fixture)"));
}

TEST_F(NetRace, AFullServerKeepsTheClientAsking) {
    server.full = true;
    connect();
    ASSERT_TRUE(run_until([&] { return race_server_received(&server, 0).size() >= 3; }, 128 * 4));
    EXPECT_EQ(net_client_state, net_state_contacting);
    EXPECT_TRUE(posted("Server is full"));
    server.full = false;
    EXPECT_TRUE(run_until([&] { return racing(); }, 128 * 6));
}

TEST_F(NetRace, ChatGoesBothWaysOnceEachInOrder) {
    connect();
    ASSERT_TRUE(run_until([&] { return racing(); }, 128 * 10));
    net_queue_chat("hello");
    net_queue_chat("second line");
    race_server_send_chat(&server, "hi there");
    race_server_send_chat(&server, "and again");
    ASSERT_TRUE(run_until([&] { return server.chats.size() == 2 && server.outbox.empty(); }, 128 * 4));
    EXPECT_EQ(server.chats, std::vector<std::string>({"hello", "second line"}));
    EXPECT_TRUE(posted("hi there"));
    EXPECT_TRUE(posted("and again"));
    // The first client RELIABLE, byte for byte: header, sequence 0, CHAT, text.
    auto reliables = race_server_received(&server, 17);
    ASSERT_FALSE(reliables.empty());
    EXPECT_EQ(reliables[0], cat({{17}, b4(slot2), b4(key_bytes), {0, 0, 0, 0}, {19}, text("hello")}));
    // And our acknowledgement of the server's first.
    auto acks = race_server_received(&server, 18);
    ASSERT_FALSE(acks.empty());
    EXPECT_EQ(acks[0], cat({{18}, b4(slot2), b4(key_bytes), {0, 0, 0, 0}}));
}

TEST_F(NetRace, TimingFlagsAndRiderUpdatesTravelReliably) {
    connect();
    ASSERT_TRUE(run_until([&] { return racing(); }, 128 * 10));
    // Server records: the own slot and slot 41 are skipped, slot 5 is set.
    race_server_send_timing(&server, server.session, {{2, 0, 100}, {41, 0, 100}, {5, 1, 300}});
    race_server_send_flags(&server, "no_arcade");
    ASSERT_TRUE(run_until([&] { return server.outbox.empty(); }, 128 * 3));
    EXPECT_EQ(rider_get_gates_passed(rider_slots[5]), 2);
    EXPECT_EQ(rider_get_gate_time(rider_slots[5], 1), 300);
    EXPECT_EQ(rider_get_gates_passed(rider_slots[2]), 0);
    EXPECT_EQ(net_arcade_forbidden, 1);
    RiderSettings s{};
    settings_fill_rider_settings(&s);
    EXPECT_EQ(s.arcade_forbidden, 1);

    // Our own gate: one TIMING with the session, the gate and its tick.
    rider_set_gate_time(rider_slots[2], 0, 777);
    rider_rewind_gates(rider_slots[2], 1);
    // A rider update waits while the Bike Setup screen is shown.
    net_rider_info_dirty = 1;
    menu_screen = menu_bike_setup;
    ASSERT_TRUE(run_until([&] { return server.timings.size() == 1; }, 128 * 2));
    EXPECT_EQ(server.timings[0].session, server.session);
    EXPECT_EQ(server.timings[0].gate, 0u);
    EXPECT_EQ(server.timings[0].tick, 777u);
    EXPECT_TRUE(server.rider_updates.empty());
    menu_screen = menu_none;
    ASSERT_TRUE(run_until([&] { return server.rider_updates.size() == 1; }, 128 * 2));
    EXPECT_EQ(server.rider_updates[0], bike_setting() + "||||\n42\nTester");
    auto reliables = race_server_received(&server, 17);
    Bytes timing;
    for (const Bytes &d : reliables)
        if (d.size() > 13 && d[13] == 21) timing = d;
    EXPECT_EQ(timing, cat({{17}, b4(slot2), b4(key_bytes), {0, 0, 0, 0}, {21}, b4(session7), {0, 0, 0, 0},
                           {0x09, 0x03, 0, 0}}));
}

TEST_F(NetRace, ARestartRunsTheJoiningAgain) {
    connect();
    ASSERT_TRUE(run_until([&] { return racing(); }, 128 * 10));
    ASSERT_EQ(net_send_restart_request(), 1);
    ASSERT_TRUE(run_until([&] { return net_session == 8 && racing(); }, 128 * 10)) << all_posted();
    EXPECT_EQ(server.race_starts >= 2, true);
    EXPECT_EQ(race_server_received(&server, 13)[0], cat({{13}, b4(slot2), b4(key_bytes), {1, 0, 0, 0}}));
    auto restart_acks = race_server_received(&server, 14);
    ASSERT_FALSE(restart_acks.empty());
    EXPECT_EQ(restart_acks[0], cat({{14}, b4(slot2), b4(key_bytes), {8, 0, 0, 0}}));
    EXPECT_TRUE(posted("Sending restart"));
}

TEST_F(NetRace, AKickEndsTheConnection) {
    connect();
    ASSERT_TRUE(run_until([&] { return racing(); }, 128 * 10));
    race_server_kick(&server);
    ASSERT_TRUE(run_until([&] { return net_socket < 0; }, 16));
    EXPECT_EQ(net_client_state, net_state_offline);
    EXPECT_EQ(net_connect_address, nullptr);
    EXPECT_TRUE(posted("Disconnected"));
}

TEST_F(NetRace, LeavingSaysDisconnect) {
    connect();
    ASSERT_TRUE(run_until([&] { return racing(); }, 128 * 10));
    net_disconnect_now();
    race_server_poll(&server, clock_now);
    EXPECT_EQ(server.disconnects, 1);
    EXPECT_EQ(net_socket, -1);
    EXPECT_TRUE(posted("Disconnecting"));
    // The Multiplayer screen's Disconnect: DISCONNECT once a second until answered.
    connect();
    ASSERT_TRUE(run_until([&] { return racing(); }, 128 * 10));
    net_client_state = net_state_disconnecting;
    EXPECT_TRUE(run_until([&] { return net_socket < 0; }, 128 * 2));
}

// A server that stops answering is given up with a message, and a
// disconnect that is never answered ends by itself.
TEST_F(NetRace, ASilentServerIsGivenUp) {
    connect();
    ASSERT_TRUE(run_until([&] { return racing(); }, 128 * 10));
    race_server_close(&server);
    ASSERT_TRUE(run_until([&] { return net_client_state == net_state_disconnecting; }, 128 * 31));
    EXPECT_TRUE(posted("Server not responding"));
    EXPECT_TRUE(run_until([&] { return net_socket < 0; }, 128 * 11));
}

TEST_F(NetRace, AWatcherSendsNoStatesButStaysInTouch) {
    server.entry = 40;
    connect();
    ASSERT_TRUE(run_until([&] { return racing(); }, 128 * 10));
    size_t acks = race_server_received(&server, 9).size();
    for (int i = 0; i < 128 * 3; i++) step();
    EXPECT_EQ(net_race_entry, 40);
    EXPECT_EQ(server.bike_states, 0);
    EXPECT_GE(race_server_received(&server, 9).size(), acks + 2);
}

// Types the server may only send with the client's slot known, and every
// state's table of what it takes.
TEST_F(NetRace, MessagesOutOfTheirStateAreIgnored) {
    connect();
    ASSERT_TRUE(run_until([&] { return net_client_state == net_state_joining; }, 16));
    // Before TRACK_INFO: a RACE_START, CLOCK and RESTART change nothing.
    race_server_send_raw(&server, cat({{8}, b4(session7), {0, 0, 0, 0}}));
    race_server_send_raw(&server, cat({{10}, b4(session7), {100, 0, 0, 0}, {0, 0, 0, 0}}));
    race_server_send_raw(&server, cat({{14}, {99, 0, 0, 0}}));
    step();
    EXPECT_EQ(server.race_starts, 0);
    EXPECT_EQ(net_server_clock, 0);
    EXPECT_NE(net_session, 99u);
}

// The first clock of a race sets the race tick; later ones only raise the
// server's clock. An echo of 0 leaves the ping alone. A state no newer than
// the slot's last is not applied and leaves its ring as it was, and a tick
// with its top bit set is no tick of this race.
TEST_F(NetRace, TheClockAndStatesFollowTheServersTicks) {
    server.clock_running = false;
    connect();
    ASSERT_TRUE(run_until([&] { return net_client_state == net_state_lineup_ack && server.racing; }, 128 * 10));
    auto handle = [&](const Bytes &d) {
        race_server_send_raw(&server, d);
        net_client_receive();
    };
    auto clock = [&](uint32_t tick, uint32_t echo) {
        Bytes d = {10};
        for (uint32_t w : {server.session, tick, echo}) server_put32(d, w);
        return d;
    };
    net_ping_ticks = 77;
    handle(clock(1000, 0));
    EXPECT_EQ(net_client_state, net_state_racing);
    EXPECT_EQ(race_tick, 1000);
    EXPECT_EQ(net_server_clock, 1000);
    EXPECT_EQ(net_ping_ticks, 77);
    handle(clock(900, 990));
    EXPECT_EQ(net_server_clock, 1000);
    EXPECT_EQ(net_ping_ticks, 10);
    race_tick = 1010;
    handle(clock(2000, 0));
    EXPECT_EQ(race_tick, 1010);
    EXPECT_EQ(net_server_clock, 2000);
    // Ticks the client could not count on from are no ticks of this race.
    for (uint32_t tick : {0x80000000u, 0x7fffffffu, net_server_tick_max + 1}) {
        handle(clock(tick, 0));
        EXPECT_EQ(net_server_clock, 2000) << tick;
        EXPECT_EQ(net_last_server_tick, 2000u) << tick;
    }

    auto states = [&](uint32_t tick, uint8_t fill) {
        Bytes d = {11};
        for (uint32_t w : {server.session, 2001u, 0u, 1u, 5u | 9u << 6, tick}) server_put32(d, w);
        uint8_t frame[39];
        race_server_frame(&server, server.riders[1], 100, frame);
        frame[36] = fill;
        d.insert(d.end(), frame, frame + 39);
        return d;
    };
    const RiderFrameRing &ring = rider_frame_rings[5];
    handle(states(1100, 0x31));
    EXPECT_EQ(net_rider_last_tick[5], 1100);
    EXPECT_EQ(net_slot_ping_ticks[5], 9);
    EXPECT_EQ(ring.ticks[ring.newest], 1100);
    int newest = ring.newest;
    handle(states(1100, 0x52));
    EXPECT_EQ(ring.newest, newest);
    EXPECT_EQ(ring.frames[newest].bytes[36], 0x31);
    handle(states(0x80000005u, 0x52));
    EXPECT_EQ(net_rider_last_tick[5], 1100);
    EXPECT_EQ(ring.newest, newest);

    // The highest tick taken still leaves the clock room to count on.
    handle(clock(net_server_tick_max, 0));
    EXPECT_EQ(net_server_clock, int32_t(net_server_tick_max));
    for (int i = 0; i < 4; i++) net_client_tick();
    EXPECT_EQ(net_server_clock, int32_t(net_server_tick_max) + 4);
}

}  // namespace
