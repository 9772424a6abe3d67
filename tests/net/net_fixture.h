// The network tests' world: the flat race field of the race tests, our own
// race server on 127.0.0.1 and the client pointed at it. Every step is one
// tick of the game's order: the server reads and answers, the client ticks,
// the server's clock moves, and the race steps once the server's clock has
// come.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "engine/core.h"
#include "engine/shared_state.h"
#include "game/net_hooks.h"
#include "game/race_fixture.h"
#include "game/settings.h"
#include "net/client.h"
#include "net/fake_lag.h"
#include "net/race_server.h"
#include "net/reliable.h"
#include "sim/rider_frame.h"
#include "world/track.h"

struct NetRace : RaceField {
    RaceServer server;
    char address[64] = "";
    int ring_mark = 0;  // the message ring's next line when the test began

    void SetUp() override {
        RaceField::SetUp();
        net_hooks_install();
        net_client_reset();
        rider_frame_rings_clear();
        net_fake_lag = 0;
        net_fake_loss = 0;
        fake_lag_clear();
        net_password = nullptr;
        memcpy(server.digest, track_digest, 20);
        server.riders = {
            {0, "kx250f(2009)|||||\n12\nAnna", 200, 390, 0, -1, 20},
            {5, "cr125|||||\n7\nBo", 212, 390, 0, -1, 24},
        };
        server.ground = [](float, float) { return 10.0f; };  // the field's flat ground
        ASSERT_TRUE(race_server_open(&server));
        snprintf(address, sizeof address, "127.0.0.1:%d", server.port);
        ui_text_set_from_string(&settings.name, "Tester");
        ui_text_set_from_string(&settings.number, "42");
        clock_now = 100;
        ring_mark = message_ring.next;
    }
    void TearDown() override {
        if (net_socket >= 0) net_close(net_socket);
        net_client_reset();
        race_server_close(&server);
        net_fake_lag = 0;
        net_fake_loss = 0;
        fake_lag_clear();
        net_password = nullptr;
        RaceField::TearDown();
    }
    void connect() { net_connect_address = address; }

    void step() {
        clock_now += sim_tick_seconds;
        race_server_poll(&server, clock_now);
        net_client_tick();
        race_server_tick(&server);
        if (net_connect_address && net_server_clock > 0 && track_dir[0]) race_step();
    }
    // Steps until done() holds, at most max_ticks; whether it held.
    bool run_until(const std::function<bool()> &done, int max_ticks) {
        for (int i = 0; i < max_ticks; i++) {
            if (done()) return true;
            step();
        }
        return done();
    }
    bool racing() { return net_client_state == net_state_racing && server.racing; }

    // Whether a line posted since the test began starts with text.
    bool posted(const char *text) const {
        for (int i = ring_mark; i != message_ring.next; i = (i + 1) % message_ring_lines)
            if (strncmp(message_ring.lines[i], text, strlen(text)) == 0) return true;
        return false;
    }
    std::string all_posted() const {
        std::string s;
        for (int i = ring_mark; i != message_ring.next; i = (i + 1) % message_ring_lines) {
            s += message_ring.lines[i];
            s += "|";
        }
        return s;
    }
};
