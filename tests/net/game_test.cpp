// The real program joins our test server: the staged game runs on an X
// server of the test's own with "--connect 127.0.0.1:<port>", and the keys
// come as real X key events. It connects, joins the race on the start
// track, rides (throttle held), shows the two remote riders riding beside
// it, sends a chat line, shows the server's, and says DISCONNECT when the
// player quits from the menu. The screen is read from the X server's frame
// buffer file and written under build/artefacts/.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "net/net_fixture.h"
#include "support/offscreen_frame.h"
#include "support/own_x_server.h"
#include "support/test_env.h"
#include "world/terrain_query.h"
#include "world/timing_gates.h"

namespace {

double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// An X server whose screen is also a file (XWD) that the test reads.
struct FramebufferXServer {
    pid_t pid = -1;
    std::string display, dir;
    FramebufferXServer() {
        dir = test_make_dir("xfb");
        for (int attempt = 0; attempt < 6 && display.empty(); attempt++) {
            std::string name = ":" + std::to_string(200 + (getpid() * 13 + attempt * 97) % 700);
            pid = fork();
            if (pid == 0) {
                if (!freopen("/dev/null", "w", stderr)) _exit(126);
                execlp("Xvfb", "Xvfb", name.c_str(), "-screen", "0", "800x600x24", "-fbdir", dir.c_str(), "-nolisten",
                       "tcp", "-noreset", (char *)nullptr);
                _exit(127);
            }
            if (pid < 0) return;
            for (int wait = 0; wait < 50; wait++) {
                std::string geometry;
                if (run_tool({"xdotool", "getdisplaygeometry"}, name, &geometry) == 0 &&
                    geometry.rfind("800 600", 0) == 0) {
                    display = name;
                    break;
                }
                if (waitpid(pid, nullptr, WNOHANG) == pid) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            if (display.empty()) stop();
        }
    }
    void stop() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }
    ~FramebufferXServer() { stop(); }

    // The screen as RGB rows bottom up (as artefact_write_png takes them).
    bool grab(std::vector<unsigned char> *rgb, int *width, int *height) const {
        std::string xwd = test_read_file(dir + "/Xvfb_screen0");
        if (xwd.size() < 100) return false;
        auto word = [&](size_t i) {
            const unsigned char *p = reinterpret_cast<const unsigned char *>(xwd.data()) + 4 * i;
            return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        };
        uint32_t header = word(0), w = word(4), h = word(5), byte_order = word(7), bpp = word(11), line = word(12);
        uint32_t colours = word(19);
        size_t at = size_t(header) + size_t(colours) * 12;
        if (bpp != 32 || w > 4096 || h > 4096 || xwd.size() < at + size_t(line) * h) return false;
        rgb->assign(size_t(w) * h * 3, 0);
        for (uint32_t y = 0; y < h; y++)
            for (uint32_t x = 0; x < w; x++) {
                const unsigned char *p = reinterpret_cast<const unsigned char *>(xwd.data()) + at + size_t(y) * line + 4 * x;
                uint32_t v = byte_order == 0 ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16
                                             : uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16;
                unsigned char *o = &(*rgb)[(size_t(h - 1 - y) * w + x) * 3];
                o[0] = uint8_t(v >> 16), o[1] = uint8_t(v >> 8), o[2] = uint8_t(v);
            }
        *width = int(w);
        *height = int(h);
        return true;
    }
};

const RaceServer *shared_server = nullptr;
float ground_of_track(float x, float z) { return terrain_height_at(track_terrain, x, z); }

struct NetGame : GeneratedTrack {};

TEST_F(NetGame, TheRealGameJoinsRidesChatsAndQuits) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "needs a display (make test runs under Xvfb)";
    // The start track as the game will load it: its digest, gates and ground.
    strcpy(track_dir, "rabbithill");
    ASSERT_EQ(track_load(), 1);
    ASSERT_GT(starting_gate_count, 2);

    RaceServer server;
    shared_server = &server;
    memcpy(server.digest, track_digest, 20);
    server.track = "rabbithill";
    server.start_delay = 384;  // the gate drops three seconds after the start
    server.move_from = 384;
    server.entry = 1;
    server.track_size = track_terrain->track_size;
    server.min_height = track_terrain->min_height;
    server.ground = ground_of_track;
    // The two remote riders start in gates 1 and 3 (the player in gate 2) and ride ahead.
    for (int k = 0; k < 2; k++) {
        int gate = k == 0 ? 0 : 2;
        float a = starting_gate_angles[gate];
        float x = starting_gate_slots[gate][0] + std::sin(a) * 0.0625f * 10;
        float z = starting_gate_slots[gate][2] + std::cos(a) * 0.0625f * 10;
        server.riders.push_back({uint32_t(k == 0 ? 0 : 5), k == 0 ? "kx250f(2009)|||||\n12\nAnna" : "cr125|||||\n7\nBo",
                                 x, z, -std::sin(a), -std::cos(a), k == 0 ? 22.0f : 26.0f});
    }
    ASSERT_TRUE(race_server_open(&server));

    FramebufferXServer x;
    ASSERT_FALSE(x.display.empty()) << "no X server";
    std::string home = test_make_dir("game_home"), xdg = test_make_dir("game_xdg");
    ASSERT_TRUE(test_write_file(xdg + "/Kestrune/config", "video_mode=Windowed\nxres=640\nyres=480\nname=Player\n"));
    std::string address = "127.0.0.1:" + std::to_string(server.port);
    std::string program = std::string(test_stage_dir()) + "/kestrune";
    pid_t game = fork();
    if (game == 0) {
        setenv("DISPLAY", x.display.c_str(), 1);
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_DATA_HOME", xdg.c_str(), 1);
        unsetenv("KS_HOME");
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("ALSOFT_DRIVERS", "null", 1);
        if (chdir(test_stage_dir()) != 0) _exit(126);
        execl(program.c_str(), program.c_str(), "--connect", address.c_str(), "--nosound", (char *)nullptr);
        _exit(127);
    }
    ASSERT_GT(game, 0);

    // The server runs at the race's pace while the steps go on; every wait
    // is bounded.
    double start = now_seconds(), last_tick = start;
    auto serve_for = [&](double seconds, const std::function<bool()> &until) {
        double end = now_seconds() + seconds;
        while (now_seconds() < end) {
            double t = now_seconds();
            race_server_poll(&server, t);
            while (last_tick + 1.0 / 128 <= t) {
                race_server_tick(&server);
                last_tick += 1.0 / 128;
            }
            if (until && until()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return until ? until() : true;
    };
    auto keys = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        return run_tool(args, x.display);
    };
    auto screenshot = [&](const char *name) {
        std::vector<unsigned char> rgb;
        int w = 0, h = 0;
        if (x.grab(&rgb, &w, &h)) artefact_write_png(name, rgb, w, h);
        return rgb;
    };

    ASSERT_TRUE(serve_for(60, [&] { return server.racing && server.tick > server.start_delay + 32; }))
        << "the game did not join the race";
    std::string window;
    run_tool({"xdotool", "search", "--name", "Kestrune"}, x.display, &window);
    ASSERT_FALSE(window.empty());
    window = window.substr(0, window.find('\n'));
    keys({"windowfocus", "--sync", window});
    screenshot("net_01_at_the_gate.png");

    // Ride: the throttle held for three seconds.
    uint32_t frame_ticks_before = server.last_bike_tick;
    uint8_t frame_before[39];
    memcpy(frame_before, server.last_bike_frame, 39);
    keys({"keydown", "--window", window, "x"});
    serve_for(1.5, nullptr);
    std::vector<unsigned char> riding_a = screenshot("net_02_riding.png");
    serve_for(1.5, nullptr);
    std::vector<unsigned char> riding_b = screenshot("net_03_riding_later.png");
    keys({"keyup", "--window", window, "x"});
    EXPECT_GT(server.last_bike_tick, frame_ticks_before + 128);
    EXPECT_NE(memcmp(frame_before, server.last_bike_frame, 9), 0) << "the player's bike did not move";
    EXPECT_NE(riding_a, riding_b);

    // Chat both ways: the Chat key, a line, enter; and one from the server.
    race_server_send_chat(&server, "Welcome to the test server");
    keys({"key", "--window", window, "t"});
    serve_for(0.5, nullptr);
    keys({"type", "--window", window, "hello from the game"});
    serve_for(0.3, nullptr);
    keys({"key", "--window", window, "Return"});
    EXPECT_TRUE(serve_for(5, [&] { return !server.chats.empty() && server.outbox.empty(); }));
    ASSERT_FALSE(server.chats.empty());
    EXPECT_EQ(server.chats[0], "hello from the game");
    serve_for(0.3, nullptr);
    screenshot("net_04_chat.png");
    keys({"key", "--window", window, "Escape"});  // closes the console
    serve_for(0.5, nullptr);

    // The Multiplayer screen lists the riders of the race.
    keys({"key", "--window", window, "Escape"});
    serve_for(0.5, nullptr);
    for (int i = 0; i < 4; i++) {
        keys({"key", "--window", window, "Down"});
        serve_for(0.15, nullptr);
    }
    keys({"key", "--window", window, "Return"});
    serve_for(0.8, nullptr);
    screenshot("net_05_multiplayer.png");
    keys({"key", "--window", window, "Return"});  // "Back to Main Menu"
    serve_for(0.5, nullptr);

    // Quit from the main menu: down to Quit (the last row), enter, y.
    for (int i = 0; i < 8; i++) {
        keys({"key", "--window", window, "Down"});
        serve_for(0.15, nullptr);
    }
    keys({"key", "--window", window, "Return"});
    serve_for(0.5, nullptr);
    keys({"key", "--window", window, "y"});
    int status = -1;
    bool ended = serve_for(20, [&] { return waitpid(game, &status, WNOHANG) == game; });
    if (!ended) {
        kill(game, SIGKILL);
        waitpid(game, &status, 0);
    }
    serve_for(0.3, nullptr);
    EXPECT_TRUE(ended) << "the game did not quit";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(server.disconnects, 1) << "no DISCONNECT when it quit";
    auto disconnect = race_server_received(&server, 15);
    ASSERT_FALSE(disconnect.empty());
    EXPECT_EQ(disconnect.back().size(), 9u);

    std::string log = test_read_file(xdg + "/Kestrune/lastlog.txt");
    EXPECT_NE(log.find("Contacting server"), std::string::npos) << log;
    EXPECT_NE(log.find("Welcome to the test server"), std::string::npos) << log;
    EXPECT_NE(log.find("Disconnecting"), std::string::npos) << log;
    test_write_file(std::string(KS_BINARY_DIR) + "/artefacts/net_game_lastlog.txt", log);
    race_server_close(&server);
    (void)start;
}

}  // namespace
