// The reliable layer's order and repeats, seen from the server's side of the
// wire: every RELIABLE is acknowledged as the tables say, delivered once and
// in order, and nothing the server sends can make the early list grow
// without end.
#include <vector>

#include "net/net_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes chat(uint32_t sequence, const std::string &text) {
    Bytes d = {17};
    server_put32(d, sequence);
    d.push_back(19);
    d.insert(d.end(), text.begin(), text.end());
    return d;
}

struct NetReliable : NetRace {
    void SetUp() override {
        NetRace::SetUp();
        connect();
        ASSERT_TRUE(run_until([&] { return racing(); }, 128 * 10));
        server.received.clear();
        ring_mark = message_ring.next;
    }
    // The chat lines shown since the mark that begin with "m".
    std::vector<std::string> shown() const {
        std::vector<std::string> out;
        for (int i = ring_mark; i != message_ring.next; i = (i + 1) % message_ring_lines)
            if (message_ring.lines[i][0] == 'm') out.push_back(message_ring.lines[i]);
        return out;
    }
    std::vector<uint32_t> acks() {
        race_server_poll(&server, clock_now);
        std::vector<uint32_t> out;
        for (const Bytes &d : race_server_received(&server, 18)) out.push_back(server_get32(d.data() + 9));
        return out;
    }
    void send(const Bytes &d) {
        race_server_send_raw(&server, d);
        step();
    }
};

TEST_F(NetReliable, ArrivalsInAnyOrderAreDeliveredInOrderOnce) {
    struct Case {
        std::vector<uint32_t> arrivals;
        std::vector<std::string> shown;
        uint32_t expected_after;
    };
    const Case cases[] = {
        {{0, 2, 1}, {"m0", "m1", "m2"}, 3},
        {{5, 5, 4}, {}, 0},  // nothing before 4 has come: all wait
        {{0, 1, 2, 3, 5, 5, 4}, {"m0", "m1", "m2", "m3", "m4", "m5"}, 6},
        {{0, 0, 1, 0, 1}, {"m0", "m1"}, 2},  // repeats are acknowledged again, shown once
    };
    for (const Case &c : cases) {
        net_reliable_reset();
        server.received.clear();
        ring_mark = message_ring.next;
        for (uint32_t seq : c.arrivals) send(chat(seq, "m" + std::to_string(seq)));
        EXPECT_EQ(shown(), c.shown);
        EXPECT_EQ(net_reliable_expected_seq, c.expected_after);
        // Every arrival was acknowledged, repeats and early ones included.
        EXPECT_EQ(acks(), c.arrivals);
    }
}

// Early messages are kept up to a bound and a window; one beyond either is
// not acknowledged, so the server sends it again and nothing is lost.
TEST_F(NetReliable, TheEarlyListIsBounded) {
    for (uint32_t seq = 1; seq <= uint32_t(reliable_inbox_max) + 10; seq++)
        race_server_send_raw(&server, chat(seq, "m" + std::to_string(seq)));
    race_server_send_raw(&server, chat(100000, "far"));
    step();
    step();
    EXPECT_EQ(net_reliable_inbox_count(), reliable_inbox_max);
    std::vector<uint32_t> a = acks();
    EXPECT_EQ(a.size(), size_t(reliable_inbox_max));
    EXPECT_EQ(a.back(), uint32_t(reliable_inbox_max));
    // Message 0 arrives: the kept ones follow it, then the refused ones come again.
    send(chat(0, "m0"));
    EXPECT_EQ(net_reliable_expected_seq, uint32_t(reliable_inbox_max) + 1);
    for (uint32_t seq = uint32_t(reliable_inbox_max) + 1; seq <= uint32_t(reliable_inbox_max) + 10; seq++)
        send(chat(seq, "m" + std::to_string(seq)));
    EXPECT_EQ(net_reliable_expected_seq, uint32_t(reliable_inbox_max) + 11);
    EXPECT_EQ(shown().size(), size_t(reliable_inbox_max) + 11);
    EXPECT_EQ(net_reliable_inbox_count(), 0);
}

// A RELIABLE too short for its inner type takes its place in the sequence
// (it is acknowledged) and carries nothing; one without a whole sequence
// number is not a message at all.
TEST_F(NetReliable, ShortReliablesKeepTheSequence) {
    send({17, 0, 0});  // no sequence number: ignored, not acknowledged
    EXPECT_TRUE(acks().empty());
    send({17, 0, 0, 0, 0});  // sequence 0, no inner type
    Bytes timing = {17, 1, 0, 0, 0, 21, 7, 0};  // TIMING cut inside its session
    send(timing);
    send(chat(2, "m2"));
    EXPECT_EQ(acks(), std::vector<uint32_t>({0, 1, 2}));
    EXPECT_EQ(shown(), std::vector<std::string>({"m2"}));
    EXPECT_EQ(net_reliable_expected_seq, 3u);
}

// Timing records: an older session changes nothing; a count larger than the
// datagram holds reads only the records that are there.
TEST_F(NetReliable, TimingRecordsAreCheckedBeforeUse) {
    int order_updates = 0;
    static int *counter = nullptr;
    counter = &order_updates;
    net_game_hooks.order_update = [] { (*counter)++; };
    auto timing = [](uint32_t seq, uint32_t session, uint32_t count, std::vector<uint32_t> words) {
        Bytes d = {17};
        server_put32(d, seq);
        d.push_back(21);
        server_put32(d, session);
        server_put32(d, count);
        for (uint32_t w : words) server_put32(d, w);
        return d;
    };
    send(timing(0, server.session - 1, 1, {5, 0, 50}));
    EXPECT_EQ(rider_get_gates_passed(rider_slots[5]), 0);
    EXPECT_EQ(order_updates, 0);
    send(timing(1, server.session, 1000000, {5, 0, 50, 0, 1, 60, 0}));  // one and a half records
    EXPECT_EQ(rider_get_gates_passed(rider_slots[5]), 1);
    EXPECT_EQ(rider_get_gates_passed(rider_slots[0]), 2);
    EXPECT_EQ(order_updates, 1);
    send(timing(2, server.session, 2, {5, 2000000000u, 9, 9, 0, 9}));  // a gate beyond reach, an empty slot
    EXPECT_EQ(rider_get_gates_passed(rider_slots[5]), 1);
    EXPECT_EQ(order_updates, 2);
}

TEST_F(NetReliable, ServerFlagsForbidArcadePhysicsOnlyForTheirExactText) {
    settings.arcade.index = 1;
    rider_set_arcade_physics(rider_slots[2], 1);
    auto flags = [](uint32_t seq, const std::string &text) {
        Bytes d = {17};
        server_put32(d, seq);
        d.push_back(24);
        d.insert(d.end(), text.begin(), text.end());
        return d;
    };
    send(flags(0, "no_arcade2"));
    send(flags(1, "no_arcad"));
    EXPECT_EQ(net_arcade_forbidden, 0);
    send(flags(2, "no_arcade"));
    EXPECT_EQ(net_arcade_forbidden, 1);
    EXPECT_EQ(rider_slots[2]->option_bits & rider_option_arcade_physics, 0);
    EXPECT_TRUE(posted("Arcade physics disabled"));
}

// Our own messages: one in flight, resent each half second until
// acknowledged, in queue order, once each.
TEST_F(NetReliable, OwnMessagesGoOneAtATimeUntilAcknowledged) {
    server.acknowledge = false;
    server.reliable_seen.clear();
    net_queue_chat("c");
    net_queue_chat("d");
    for (int i = 0; i < 128 * 2; i++) step();
    EXPECT_EQ(net_reliable_outbox_count(), 2);
    ASSERT_GE(server.reliable_seen.size(), 4u);
    EXPECT_LE(server.reliable_seen.size(), 5u);
    for (uint32_t seq : server.reliable_seen) EXPECT_EQ(seq, 0u);  // only the head goes out
    server.acknowledge = true;
    ASSERT_TRUE(run_until([&] { return net_reliable_outbox_count() == 0; }, 128 * 2));
    EXPECT_EQ(server.chats, std::vector<std::string>({"c", "d"}));
}

}  // namespace
