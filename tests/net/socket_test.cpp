// The socket layer: address texts, the error names, empty and oversized
// receives, and the simulated lag and loss in front of it.
#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "engine/shared_state.h"
#include "net/fake_lag.h"
#include "net/socket.h"

namespace {

int port_of(const NetAddress &a) {
    const sockaddr *s = reinterpret_cast<const sockaddr *>(&a.address);
    if (s->sa_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in *>(s)->sin_port);
    return ntohs(reinterpret_cast<const sockaddr_in6 *>(s)->sin6_port);
}
int family_of(const NetAddress &a) { return reinterpret_cast<const sockaddr *>(&a.address)->sa_family; }

TEST(NetResolve, AddressForms) {
    struct Case {
        const char *text;
        int ok, family, port;
    };
    // Only numeric forms and "localhost", so that no name server is asked.
    const Case cases[] = {
        {"127.0.0.1", 1, AF_INET, 19800},
        {"localhost:99", 1, AF_INET, 99},  // IPv4 first for a name that has both
        {"127.0.0.1:1234", 1, AF_INET, 1234},
        {"127.0.0.1:70000", 1, AF_INET, 70000 & 0xffff},  // the port keeps its low 16 bits
        {"127.0.0.1:-1", 1, AF_INET, 0xffff},
        {"127.0.0.1:1234x", 1, AF_INET, 1234},  // read as "%d" reads it
        {"127.0.0.1:abc", 0, 0, 0},  // the colon and letters become part of the host name
        {"127.0.0.1:", 0, 0, 0},
        {"1.2.3.4:5:6", 0, 0, 0},  // only the last colon separates the port
        {"::1", 1, AF_INET6, 19800},
        {"[::1]", 1, AF_INET6, 19800},
        {"[::1]:4321", 1, AF_INET6, 4321},
        {"[::1]x", 0, 0, 0},
        {"[::1", 0, 0, 0},
        {"", 0, 0, 0},
    };
    for (const Case &c : cases) {
        NetAddress a;
        memset(&a, 0x5a, sizeof a);
        int ok = net_resolve(&a, c.text, 19800);
        EXPECT_EQ(ok, c.ok) << c.text;
        if (!ok || !c.ok) continue;
        EXPECT_EQ(family_of(a), c.family) << c.text;
        EXPECT_EQ(port_of(a), c.port) << c.text;
    }
    NetAddress a;
    EXPECT_EQ(net_resolve(&a, nullptr, 19800), 0);
}

TEST(NetSocket, ErrorNames) {
    EXPECT_EQ(net_error_name(EAGAIN), nullptr);
    EXPECT_EQ(net_error_name(EINTR), nullptr);
    EXPECT_STREQ(net_error_name(EMSGSIZE), "WSAEMSGSIZE");
    EXPECT_STREQ(net_error_name(ENOTSOCK), "WSAENOTSOCK");
    EXPECT_STREQ(net_error_name(ECONNREFUSED), "WSAECONNRESET");
    EXPECT_STREQ(net_error_name(ENETDOWN), "WSAENETDOWN");
    EXPECT_STREQ(net_error_name(EPERM), "Programmer too lazy error");
}

// A bound loopback socket standing for the server, and the client's socket.
struct Loopback : testing::Test {
    int server = -1, client = -1;
    NetAddress server_address{}, client_address{};
    void SetUp() override {
        server = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(server, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        socklen_t length = sizeof a;
        getsockname(server, reinterpret_cast<sockaddr *>(&a), &length);
        char text[64];
        snprintf(text, sizeof text, "127.0.0.1:%d", ntohs(a.sin_port));
        ASSERT_EQ(net_resolve(&server_address, text, 19800), 1);
        client = net_open_udp(AF_INET);
        ASSERT_GE(client, 0);
        // The client's port, known once it has sent.
        ASSERT_EQ(net_send(client, "x", 1, &server_address), 1);
        char b[4];
        client_address.length = sizeof client_address.address;
        ASSERT_EQ(recvfrom(server, b, sizeof b, 0, reinterpret_cast<sockaddr *>(&client_address.address),
                           &client_address.length),
                  1);
        net_fake_lag = 0;
        net_fake_loss = 0;
        fake_lag_clear();
    }
    void TearDown() override {
        close(server);
        net_close(client);
        net_fake_lag = 0;
        net_fake_loss = 0;
        fake_lag_clear();
        clock_now = 0;
    }
    void from_server(const std::vector<uint8_t> &bytes) {
        ASSERT_EQ(sendto(server, bytes.data(), bytes.size(), 0,
                         reinterpret_cast<const sockaddr *>(&client_address.address), client_address.length),
                  ssize_t(bytes.size()));
    }
};

TEST_F(Loopback, EmptyReceiveHasNoErrorText) {
    uint8_t b[net_datagram_max];
    NetAddress from;
    EXPECT_EQ(net_recv(client, b, sizeof b, &from), -1);
    EXPECT_EQ(net_error_text, nullptr);
}

// 1024 bytes come whole, a longer datagram is dropped without being cut, and
// the one after it is read.
TEST_F(Loopback, LongDatagramsAreDroppedWholeNotCut) {
    uint64_t dropped = net_oversize_dropped;
    from_server(std::vector<uint8_t>(1024, 7));
    from_server(std::vector<uint8_t>(1025, 8));
    from_server(std::vector<uint8_t>(3, 9));
    uint8_t b[net_datagram_max];
    NetAddress from;
    EXPECT_EQ(net_recv(client, b, sizeof b, &from), 1024);
    EXPECT_EQ(b[1023], 7);
    EXPECT_TRUE(net_address_equal(&from, &server_address));
    EXPECT_EQ(net_recv(client, b, sizeof b, &from), 3);
    EXPECT_EQ(b[0], 9);
    EXPECT_EQ(net_oversize_dropped, dropped + 1);
    // The same through the lag queue.
    net_fake_lag = 0.01;
    from_server(std::vector<uint8_t>(1025, 8));
    from_server(std::vector<uint8_t>(1024, 6));
    clock_now = 1;
    EXPECT_EQ(net_recv_with_fake_lag(client, b, sizeof b, &from), -1);
    clock_now = 1.02;
    EXPECT_EQ(net_recv_with_fake_lag(client, b, sizeof b, &from), 1024);
    EXPECT_EQ(b[1023], 6);
}

// A datagram taken at t comes out on the first call after t + lag.
TEST_F(Loopback, LagHoldsEachDatagramItsTime) {
    net_fake_lag = 0.2;
    clock_now = 10;
    from_server({1, 2, 3});
    uint8_t b[net_datagram_max];
    NetAddress from;
    EXPECT_EQ(net_recv_with_fake_lag(client, b, sizeof b, &from), -1);
    EXPECT_EQ(net_error_text, nullptr);
    EXPECT_EQ(fake_lag_waiting(), 1);
    clock_now = 10.2;
    EXPECT_EQ(net_recv_with_fake_lag(client, b, sizeof b, &from), -1);
    from_server({4});
    clock_now = 10.2001;
    EXPECT_EQ(net_recv_with_fake_lag(client, b, sizeof b, &from), 3);
    EXPECT_EQ(b[2], 3);
    EXPECT_TRUE(net_address_equal(&from, &server_address));
    EXPECT_EQ(net_recv_with_fake_lag(client, b, sizeof b, &from), -1);  // the second came later
    clock_now = 10.41;
    EXPECT_EQ(net_recv_with_fake_lag(client, b, sizeof b, &from), 1);
}

// Loss alone still hands a datagram out only once the clock has moved on.
// At 100 % only the draws of 32700 and above pass: about 2 in 1000.
TEST_F(Loopback, FullLossDropsNearlyEverything) {
    uint8_t b[net_datagram_max];
    NetAddress from;
    auto passing = [&](int percent) {
        net_fake_loss = percent;
        int passed = 0;
        for (int round = 0; round < 20; round++) {
            for (int i = 0; i < 100; i++) from_server({uint8_t(i)});
            EXPECT_EQ(net_recv_with_fake_lag(client, b, sizeof b, &from), -1);
            clock_now += 0.01;
            while (net_recv_with_fake_lag(client, b, sizeof b, &from) >= 0) passed++;
        }
        return passed;
    };
    EXPECT_LT(passing(100), 20);
    int passed = passing(30);
    EXPECT_GT(passed, 1200);
    EXPECT_LT(passed, 1600);
}

// A full queue reads nothing more until one is handed out. (The socket
// holds a few hundred small datagrams: the queue is filled in batches.)
TEST_F(Loopback, AFullQueueStopsReading) {
    net_fake_lag = 0.5;
    clock_now = 1;
    uint8_t b[net_datagram_max];
    NetAddress from;
    int sent = 0;
    while (sent < fake_lag_slot_count + 10) {
        for (int i = 0; i < 100 && sent < fake_lag_slot_count + 10; i++, sent++)
            from_server({uint8_t(sent), uint8_t(sent >> 8)});
        EXPECT_EQ(net_recv_with_fake_lag(client, b, sizeof b, &from), -1);
    }
    EXPECT_EQ(fake_lag_waiting(), fake_lag_slot_count);
    clock_now = 2;
    ASSERT_EQ(net_recv_with_fake_lag(client, b, sizeof b, &from), 2);
    EXPECT_EQ(b[0] | b[1] << 8, 0);
    EXPECT_EQ(fake_lag_waiting(), fake_lag_slot_count - 1);
    // The next call reads one more into the freed slot.
    ASSERT_EQ(net_recv_with_fake_lag(client, b, sizeof b, &from), 2);
    EXPECT_EQ(fake_lag_waiting(), fake_lag_slot_count - 1);
    // Those read now are held their own half second.
    int n = 2;
    while (net_recv_with_fake_lag(client, b, sizeof b, &from) >= 0) n++;
    EXPECT_EQ(n, fake_lag_slot_count);
    clock_now = 3;
    while (net_recv_with_fake_lag(client, b, sizeof b, &from) >= 0) n++;
    EXPECT_EQ(n, fake_lag_slot_count + 10);
    EXPECT_EQ(b[0] | b[1] << 8, fake_lag_slot_count + 9);
}

}  // namespace
