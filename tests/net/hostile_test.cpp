// The network is hostile: datagrams from anyone but the server are ignored,
// and damaged or random datagrams from the server's own address are checked
// before anything in them is used. The client must come out of each still
// connected and in step with the server.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <vector>

#include "net/net_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes words(uint8_t type, std::initializer_list<uint32_t> ws, size_t extra = 0, uint8_t fill = 0) {
    Bytes d = {type};
    for (uint32_t w : ws) server_put32(d, w);
    d.insert(d.end(), extra, fill);
    return d;
}

struct NetHostile : NetRace {
    int stranger = -1;  // another sender on loopback
    void SetUp() override {
        NetRace::SetUp();
        stranger = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(stranger, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        connect();
        ASSERT_TRUE(run_until([&] { return racing() && server.tick > 64; }, 128 * 10));
        // One server message through, so that sequence 0 is an old one.
        race_server_send_chat(&server, "welcome");
        ASSERT_TRUE(run_until([&] { return net_reliable_expected_seq == 1; }, 128));
    }
    void TearDown() override {
        close(stranger);
        NetRace::TearDown();
    }
    void from_stranger(const Bytes &d) {
        sendto(stranger, d.data(), d.size(), 0, reinterpret_cast<const sockaddr *>(&server.client),
               sizeof server.client);
    }
    // Still racing in the same session, the clocks together, the remote
    // riders' states fresh, and chat still gets through both ways.
    void expect_in_step(const char *what) {
        for (int i = 0; i < 32; i++) step();
        EXPECT_EQ(net_client_state, net_state_racing) << what;
        EXPECT_GE(net_socket, 0) << what;
        EXPECT_EQ(net_session, server.session) << what;
        EXPECT_EQ(net_own_slot, 2) << what;
        EXPECT_LE(std::abs(int64_t(net_last_server_tick) - int64_t(server.tick)), 8) << what;
        EXPECT_LE(std::abs(int64_t(net_server_clock) - int64_t(server.tick)), 8) << what;
        EXPECT_LE(int64_t(server.tick) - net_rider_last_tick[5], 8) << what;
        size_t chats = server.chats.size();
        net_queue_chat("still here");
        race_server_send_chat(&server, "mstill there");
        int mark = message_ring.next;
        ASSERT_TRUE(run_until([&] { return server.chats.size() == chats + 1 && server.outbox.empty(); }, 128 * 2))
            << what;
        EXPECT_EQ(server.chats.back(), "still here") << what;
        bool shown = false;
        for (int i = mark; i != message_ring.next; i = (i + 1) % message_ring_lines)
            shown = shown || strcmp(message_ring.lines[i], "mstill there") == 0;
        EXPECT_TRUE(shown) << what;
    }
};

TEST_F(NetHostile, DamagedDatagramsFromTheServerChangeNothing) {
    uint32_t s = server.session;
    uint32_t old_tick = 10;
    const struct {
        const char *what;
        Bytes d;
    } cases[] = {
        {"empty", {}},
        {"a lone type byte of each kind", {2}},
        {"WELCOME outside its state", words(2, {9, 9, 4})},
        {"TRACK_INFO short of its digest", words(4, {s, 0, 3, 640}, 10)},
        {"TRACK_INFO outside its state", words(4, {s, 0, 3, 640}, 30, 'x')},
        {"RIDER_INFO for slot 41", words(6, {s, 41}, 5, 'a')},
        {"RACE_START outside its state", words(8, {s, 3}, 5, 'a')},
        {"CLOCK cut short", words(10, {s, 500})},
        {"CLOCK of another session", words(10, {s + 1, 500000, 0})},
        {"CLOCK at the top tick", words(10, {s, 0x7fffffffu, 0})},
        {"CLOCK just past the ticks taken", words(10, {s, net_server_tick_max + 1, 0})},
        {"STATES at the top tick", words(11, {s, 0x7fffffffu, 0, 0})},
        {"STATES counting more entries than it holds", words(11, {s, old_tick, 0, 5}, 47 + 20)},
        {"STATES with a huge count", words(11, {s, old_tick, 0, 0xffffffffu}, 30)},
        {"STATES with slots above 39 and top-bit ticks",
         [&] {
             Bytes d = words(11, {s, old_tick, 0, 3});
             for (uint32_t slot : {41u, 63u, 5u}) {
                 server_put32(d, slot);
                 server_put32(d, slot == 5 ? 0x80000001u : 999999u);
                 d.insert(d.end(), 39, 0xee);
             }
             return d;
         }()},
        {"STATES cut inside its header", words(11, {s, old_tick})},
        {"message 13 cut short", {13, 1}},
        {"RESTART cut short", {14, 9}},
        {"RESTART of an older session", words(14, {s - 1})},
        {"RELIABLE without a whole sequence", {17, 1, 2}},
        {"RELIABLE repeat of an old sequence", words(17, {0}, 1, 19)},
        {"RELIABLE_ACK cut short", {18, 0}},
        {"an unknown type", words(200, {1, 2, 3})},
        {"the largest datagram of junk", Bytes(1024, 0xff)},
    };
    for (const auto &c : cases) {
        race_server_send_raw(&server, c.d);
        step();
    }
    expect_in_step("after the damaged datagrams");
}

TEST_F(NetHostile, DatagramsFromAnotherSenderAreIgnored) {
    uint32_t s = server.session;
    from_stranger({15});                               // DISCONNECTED
    from_stranger(words(16, {}, 4, 'x'));              // SERVER_TEXT
    from_stranger(words(14, {s + 5}));                 // RESTART
    from_stranger(words(10, {s, 900000, 1}));          // CLOCK far ahead
    from_stranger(words(17, {0}, 1, 19));              // RELIABLE chat, sequence 0 again
    Bytes states = words(11, {s, server.tick + 100, 0, 1});
    server_put32(states, 5);
    server_put32(states, server.tick + 100);
    states.insert(states.end(), 39, 0);
    from_stranger(states);
    step();
    step();
    EXPECT_FALSE(posted("xxxx"));
    expect_in_step("after a stranger's datagrams");
}

// 100,000 random and mutated datagrams, half from a stranger (anything at
// all) and half from the server's own address (damaged in ways that a
// server could not have meant: wrong sessions, old ticks and sequences, bad
// lengths, slots and counts).
TEST_F(NetHostile, AHundredThousandRandomAndMutatedDatagrams) {
    std::mt19937 random(20261224);
    auto below = [&](uint32_t n) { return uint32_t(random() % n); };
    // Real datagrams of the race to mutate.
    std::vector<Bytes> samples;
    samples.push_back(words(10, {server.session, 100, 0}));
    {
        Bytes d = words(11, {server.session, 100, 0, 2});
        for (uint32_t slot : {0u, 5u}) {
            server_put32(d, slot | 3u << 6);
            server_put32(d, 100);
            uint8_t frame[39];
            race_server_frame(&server, server.riders[0], 100, frame);
            d.insert(d.end(), frame, frame + 39);
        }
        samples.push_back(d);
    }
    samples.push_back(words(17, {0}, 1, 19));
    samples.push_back(words(17, {0, 0, 1, 5, 1, 99}));
    samples.push_back(words(6, {server.session, 3}, 20, '|'));
    samples.push_back(words(4, {server.session, 0, 3, 640}, 30, 'a'));
    samples.push_back(words(8, {server.session, 1}, 12, '\n'));

    int sent = 0;
    while (sent < 100000) {
        for (int k = 0; k < 50 && sent < 100000; k++, sent++) {
            Bytes d;
            if (below(4) == 0) {
                d.resize(below(1100));
                for (uint8_t &b : d) b = uint8_t(random());
                if (!d.empty() && below(2)) d[0] = uint8_t(below(20));
            } else {
                d = samples[below(uint32_t(samples.size()))];
                int flips = int(below(6));
                for (int f = 0; f < flips && !d.empty(); f++) d[below(uint32_t(d.size()))] ^= uint8_t(1u << below(8));
                if (below(3) == 0) d.resize(below(uint32_t(d.size()) + 60), uint8_t(random()));
            }
            if (below(2)) {
                from_stranger(d);
                continue;
            }
            // From the server's address only what no server could mean.
            if (d.empty()) continue;
            uint8_t type = d[0];
            if (type == 15 || type == 16 || type == 18 || type == 1) continue;
            auto put = [&](size_t at, uint32_t v) {
                for (int i = 0; i < 4 && at + i < d.size(); i++) d[at + i] = uint8_t(v >> (8 * i));
            };
            if ((type == 10 || type == 11) && d.size() >= 5) {
                if (below(2)) {
                    put(1, server.session + 1 + below(1000));
                } else {
                    // The right session, but a server tick and entry ticks long past.
                    put(1, server.session);
                    put(5, 1 + below(60));
                    for (size_t at = 17; at + 8 <= d.size(); at += 47) put(at + 4, below(60));
                }
            }
            if (type == 14 && d.size() >= 5) {
                uint32_t older = below(server.session + 1);
                for (int i = 0; i < 4; i++) d[1 + i] = uint8_t(older >> (8 * i));
            }
            if (type == 17 && d.size() >= 5 && server_get32(d.data() + 1) >= net_reliable_expected_seq) continue;
            race_server_send_raw(&server, d);
        }
        step();
    }
    expect_in_step("after 100,000 datagrams");
}

// During a restart, a RIDER_INFO for slot 40 (none) or above is neither
// taken nor acknowledged: the joining goes on with the real riders.
TEST_F(NetHostile, RiderInfoForNoSlotIsIgnoredInARestart) {
    race_server_restart(&server);
    ASSERT_TRUE(run_until([&] { return net_client_state == net_state_track_ack; }, 128 * 3));
    uint32_t s = server.session;
    for (uint32_t slot : {40u, 41u, 0xffffffffu}) {
        race_server_send_raw(&server, words(6, {s, slot}, 12, 'a'));
        net_client_receive();
        EXPECT_EQ(net_client_state, net_state_track_ack) << slot;
        EXPECT_EQ(net_last_rider_info, net_slot_none) << slot;
    }
    // After a rider taken, too.
    ASSERT_TRUE(run_until([&] { return net_last_rider_info != net_slot_none; }, 128 * 3));
    uint32_t taken = net_last_rider_info;
    race_server_send_raw(&server, words(6, {s, 40}, 12, 'a'));
    net_client_receive();
    EXPECT_EQ(net_last_rider_info, taken);
    ASSERT_TRUE(run_until([&] { return racing(); }, 128 * 10)) << all_posted();
    for (const Bytes &ack : race_server_received(&server, 7))
        EXPECT_LT(server_get32(ack.data() + 13), 40u) << "a RIDER_ACK for no slot";
    expect_in_step("after the restart");
}

}  // namespace
