// A poor connection: 30 % of the datagrams lost each way and 200 ms of lag on
// what the client receives. The joining still gets through, the race runs,
// reliable messages arrive once each and in order both ways, and the remote
// riders move on smoothly between the states that do arrive.
#include <cmath>
#include <vector>

#include "net/net_fixture.h"
#include "ode/ode.h"
#include "sim/rider.h"

namespace {

TEST_F(NetRace, ThirtyPercentLossAndTwoHundredMillisecondsOfLag) {
    net_fake_loss = 30;
    net_fake_lag = 0.2;
    server.drop_incoming = 0.3;
    connect();
    ASSERT_TRUE(run_until([&] { return racing() && server.tick > 128; }, 128 * 30)) << all_posted();

    // Twenty lines each way, queued at once.
    std::vector<std::string> ours, theirs;
    for (int i = 0; i < 20; i++) {
        ours.push_back("ours " + std::to_string(i));
        theirs.push_back("m" + std::to_string(i));
        net_queue_chat(ours.back().c_str());
        race_server_send_chat(&server, theirs.back());
    }
    int mark = message_ring.next;

    // Two seconds of the race, the remote rider's place noted every tick.
    ASSERT_NE(rider_slots[5], nullptr);
    std::vector<double> z;
    int32_t tick0 = race_tick;
    uint32_t states0 = uint32_t(server.bike_states);
    for (int i = 0; i < 256; i++) {
        step();
        z.push_back(dBodyGetPosition(rider_get_frame_body(rider_slots[5]))[2]);
    }
    EXPECT_GE(race_tick - tick0, 256);
    EXPECT_GT(server.bike_states - int(states0), 256 / 4 / 2);  // most of ours got through

    // It rides at 24 ft/s towards -z: moving in nearly every tick, never
    // jumping far when a late state corrects it.
    int moved = 0;
    double biggest = 0;
    for (size_t i = 1; i < z.size(); i++) {
        double dz = z[i] - z[i - 1];
        if (dz < -0.05) moved++;
        biggest = std::max(biggest, std::fabs(dz));
    }
    EXPECT_GT(moved, 240) << "frozen between states";
    EXPECT_LT(biggest, 3.0);
    EXPECT_NEAR(z.front() - z.back(), 24.0 * 255 / 128, 8.0);

    ASSERT_TRUE(run_until([&] { return server.chats.size() >= 20 && server.outbox.empty(); }, 128 * 60));
    EXPECT_EQ(server.chats, ours);
    std::vector<std::string> shown;
    for (int i = mark; i != message_ring.next; i = (i + 1) % message_ring_lines)
        if (message_ring.lines[i][0] == 'm') shown.push_back(message_ring.lines[i]);
    EXPECT_EQ(shown, theirs);
    EXPECT_EQ(net_client_state, net_state_racing);
}

}  // namespace
