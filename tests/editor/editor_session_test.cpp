// A track maker's session in the real program, with real keys and mouse on an
// X server of the test's own: raise a hill, paint tiles, move a gate, copy a
// statue and a decal, undo once, save; then the game rides the saved track.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "editor/editor.h"
#include "engine/ripemd160.h"
#include "engine/shared_state.h"
#include "support/gl_fixture.h"
#include "support/own_x_server.h"
#include "support/test_env.h"
#include "world/terrain.h"
#include "world/terrain_query.h"
#include "world/timing_gates.h"
#include "world/track.h"
#include "world/track_objects.h"
#include "world/world_fixture.h"

using namespace world_fixture;

namespace {

// Stands in as the terrain of the test process itself: SetUp points track_terrain here, and the
// in-process loads fill it. The game runs as a separate process and shares nothing with it but the
// files on disk.
Terrain track_record;
// The window size that pixel_of, visible and panel_row reckon with. The config text written for
// the game spells out 640 and 480 again, so both places must change together.
const int win_w = 640, win_h = 480;

// Forks and executes the staged game. The environment changes are made in the child, so the test's
// own DISPLAY and HOME stay as they were. The caller must reap the returned pid with wait_exit.
pid_t start_game(const std::string &xdg, const std::string &display, const std::vector<std::string> &args) {
    std::string exe = std::string(test_stage_dir()) + "/kestrune";
    pid_t pid = fork();
    if (pid == 0) {
        setenv("XDG_DATA_HOME", xdg.c_str(), 1);
        setenv("HOME", (xdg + "/home").c_str(), 1);
        setenv("KS_HOME", test_stage_dir(), 1);
        setenv("DISPLAY", display.c_str(), 1);
        unsetenv("SDL_VIDEODRIVER");
        // The pointers borrow the strings of exe and args, which outlive the execv call. The list
        // has to end in a null pointer.
        std::vector<char *> argv = {const_cast<char *>(exe.c_str())};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        // Reached when execv fails. _exit ends the child at once, so that it does not go on
        // running the tests as a second copy; wait_exit then reports 127.
        _exit(127);
    }
    return pid;
}

// Polls every 20 ms. Returns the exit code, or 128 plus the signal number for a process killed by
// a signal, or -1 when time runs out. A game that simply died of SIGTERM would give 128 + 15 =
// 143, so expecting 0 after SIGTERM demands an orderly shutdown.
int wait_exit(pid_t pid, double seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(seconds * 1000));
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (std::chrono::steady_clock::now() > until) {
            kill(pid, SIGKILL);
            // Blocks until the killed child is reaped, so no zombie stays behind.
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

size_t count_of(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// Counts over the whole log from its start, so times is a running total and not the number of new
// lines since the call.
bool wait_count(const std::string &path, const std::string &text, size_t times, double seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(seconds * 1000));
    while (std::chrono::steady_clock::now() < until) {
        if (count_of(test_read_file(path), text) >= times) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Is satisfied by text written before the call too, so it suits messages that name a state not
// reached before, such as a particular number of undo levels.
bool wait_for(const std::string &path, const std::string &text, double seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(seconds * 1000));
    while (std::chrono::steady_clock::now() < until) {
        if (test_read_file(path).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Window pixels of a world point in the editor's opening view (Zoom 1,
// centred on the track).
struct Pixel {
    int x, y;
};
// At Zoom 1 the window's height covers half the track, and both axes scale by that height. With a
// track of 1024, span is 512 and x = 640 gives 128 / 512 * 480 + 320 = pixel 440.
Pixel pixel_of(float x, float z, float track_size) {
    float span = track_size / 2;
    return {int(std::lround((x - track_size / 2) / span * win_h)) + win_w / 2,
            int(std::lround((z - track_size / 2) / span * win_h)) + win_h / 2};
}
// The wide left margin keeps targets off the tool panel: 21 units of 480 / 64 = 7.5 pixels reach
// to about 158.
bool visible(Pixel p) { return p.x > 200 && p.x < win_w - 20 && p.y > 20 && p.y < win_h - 20; }

// The centre of a panel row in window pixels.
Pixel panel_row(int row) {
    // Rows are 1.5 units apart and the tool's enum value is the row number. Row 0 gives (75, 7),
    // row 2 gives y = 4 * 7.5 = 30.
    float unit = win_h / 64.0f;
    return {int(10 * unit), int((0.5f + 1.5f * row + 0.5f) * unit)};
}

std::string digest_hex() {
    char hex[41];
    ripemd160_to_hex(track_digest, hex);
    return hex;
}

// Lets the test process load the track by itself, outside the editor, to learn where things are
// before the game runs and to check what was saved afterwards.
class EditorSession : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        track_terrain = &track_record;
        saved_mode = editor_mode;
        editor_mode = 0;
        editor_attach();
    }
    // Runs after a failed assertion or a skip as well as after a full run, so the unloading here
    // may repeat what the test body has already done, or find nothing loaded.
    void TearDown() override {
        track_unload();
        track_data_end();
        editor_mode = saved_mode;
        editor_attach();
    }
    // Each successful call is to be paired with track_unload and then track_data_end before the
    // next load.
    bool load() {
        track_data_begin();
        snprintf(track_dir, track_dir_size, "%s", "rabbithill");
        return track_load() == 1;
    }
    int saved_mode = 0;
};

}  // namespace

TEST_F(EditorSession, ATrackMakersSessionIsSavedAndRidden) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "needs a display (make test runs under Xvfb)";
    if (run_tool({"xdotool", "version"}) != 0) GTEST_SKIP() << "needs xdotool (make deps)";

    // Where things are on the generated track, from the track itself.
    std::string xdg = test_make_dir("editor_session");
    // Gives this process the same data folders that start_game gives the child, so both see the
    // same track and the later load finds what the game saved.
    setenv("XDG_DATA_HOME", xdg.c_str(), 1);
    setenv("KS_HOME", test_stage_dir(), 1);
    datafile_reset();
    ASSERT_TRUE(load());
    float size = track_terrain->track_size;
    int gate = -1;
    for (int i = 0; i < timing_gate_count && gate < 0; i++)
        if (visible(pixel_of(timing_gate_table[i].x, timing_gate_table[i].z, size))) gate = i;
    ASSERT_GE(gate, 0) << "no gate in the opening view";
    // A copy, because the table's contents do not outlast the unloading below; the statue and the
    // decal are copied for the same reason.
    TimingGate gate_before = timing_gate_table[gate];
    int statue = -1;
    for (size_t i = size_t(first_track_statue); i < statue_list.count && statue < 0; i++) {
        const Statue *s = grow_array_at<Statue>(&statue_list, i);
        Pixel p = pixel_of(s->x, s->z, size);
        Pixel g = pixel_of(gate_before.x, gate_before.z, size);
        // The distance keeps clicks apart: the gate is later dragged by (12, 8), about 14 pixels,
        // so it still ends more than 25 pixels from the statue.
        if (visible(p) && std::hypot(p.x - g.x, p.y - g.y) > 40) statue = int(i);
    }
    ASSERT_GE(statue, 0) << "no statue in the opening view";
    Statue statue_before = *grow_array_at<Statue>(&statue_list, size_t(statue));
    size_t statues_before = statue_list.count;
    int decal = -1;
    for (size_t i = 0; i < track_terrain->decals.count && decal < 0; i++) {
        const Decal *d = grow_array_at<Decal>(&track_terrain->decals, i);
        if (visible(pixel_of(d->x, d->z, size))) decal = int(i);
    }
    ASSERT_GE(decal, 0) << "no decal in the opening view";
    Decal decal_before = *grow_array_at<Decal>(&track_terrain->decals, size_t(decal));
    size_t decals_before = track_terrain->decals.count;
    // The hill goes on the track just past the gate, where riders pass.
    float len = std::hypot(gate_before.dx, gate_before.dz);
    // Dividing by the length makes the step 40 units whatever the scale of the direction: for (3,
    // 4) the length is 5 and the offset (24, 32).
    float hill_x = gate_before.x + gate_before.dx / len * 40, hill_z = gate_before.z + gate_before.dz / len * 40;
    float ground_before = terrain_height_at(track_terrain, hill_x, hill_z);
    track_unload();
    track_data_end();

    OwnXServer server(win_w, win_h);
    ASSERT_FALSE(server.display.empty()) << "Xvfb did not start";
    ASSERT_TRUE(test_write_file(xdg + "/Kestrune/config", "video_mode=Windowed\nxres=640\nyres=480\n"));
    std::string log = xdg + "/Kestrune/lastlog.txt";
    pid_t pid = start_game(xdg, server.display, {"--editor", "--track", "rabbithill", "--super-debug"});
    ASSERT_GT(pid, 0);
    bool started = wait_for(log, "Main loop started", 60);
    std::string window;
    started = started && run_tool({"xdotool", "search", "--sync", "--name", "^Kestrune$"}, server.display, &window) == 0;
    // The search prints one window id per line; the first is kept, without its newline.
    if (window.find('\n') != std::string::npos) window = window.substr(0, window.find('\n'));
    auto x = [&](std::vector<std::string> args) {
        return run_tool(args, server.display) == 0;
    };
    // Every event is sent and then awaited in the game's log, so that a busy
    // machine's slow frames lose nothing.
    std::map<std::string, size_t> seen;
    // Keeps a running total for each message, to match wait_count: the third mouse press waits for
    // the third such line. The total rises only if the tool succeeded, since a failed send puts
    // nothing in the log.
    auto sent = [&](std::vector<std::string> args, const std::string &what) {
        return x(args) && wait_count(log, what, ++seen[what], 15);
    };
    auto at = [](Pixel p) { return std::vector<std::string>{std::to_string(p.x), std::to_string(p.y)}; };
    // Pointer motion is not awaited in the log as presses are, so a short sleep gives the game
    // time to take the new position before a button goes down.
    auto move = [&](Pixel p) { return x({"xdotool", "mousemove", "--window", window, at(p)[0], at(p)[1], "sleep", "0.15"}); };
    auto down = [&]() { return sent({"xdotool", "mousedown", "1"}, "Input 0x2000 pressed"); };
    auto up = [&]() { return sent({"xdotool", "mouseup", "1"}, "Input 0x2000 released"); };
    auto click = [&](Pixel p) { return move(p) && down() && up(); };
    // With equal ends this is a stroke in place, held for twice the hold time.
    auto drag = [&](Pixel from, Pixel to, double hold) {
        bool ok = move(from) && down();
        std::this_thread::sleep_for(std::chrono::milliseconds(int(hold * 1000)));
        ok = ok && move(to);
        std::this_thread::sleep_for(std::chrono::milliseconds(int(hold * 1000)));
        // The release comes first in the expression so that it is sent even when an earlier step
        // failed; otherwise the button would stay down for the following steps.
        return up() && ok;
    };
    auto key = [&](const char *name, const char *code) {
        return sent({"xdotool", "key", name}, std::string("Input ") + code + " pressed");
    };
    bool ok = started && x({"xdotool", "windowfocus", "--sync", window}) && key("Escape", "0x1b");

    // 1. A hill: strokes of Raise until the editor view takes them.
    Pixel hill = pixel_of(hill_x, hill_z, size);
    bool raised = false;
    // The result of the drag is ignored, as the commit message alone tells whether the stroke
    // reached the editor. A Tab that goes unseen uses up one try.
    for (int tries = 0; ok && tries < 6 && !raised; tries++) {
        if (!key("Tab", "0x9")) continue;
        drag(hill, hill, 0.3);
        raised = wait_for(log, "Editor commit: 2 undo levels", 3);
    }
    ASSERT_TRUE(raised) << test_read_file(log).substr(0, 3000);
    drag(hill, hill, 0.3);  // higher still
    bool second = wait_for(log, "Editor commit: 3 undo levels", 3);
    drag({hill.x + 60, hill.y + 60}, {hill.x + 60, hill.y + 60}, 0.3);  // one stroke too many
    bool third = wait_for(log, "Editor commit: 4 undo levels", 3);

    // 2. Tiles, 3. the gate, 4. a copy of a statue.
    Pixel tiles = {hill.x - 60, hill.y + 40};
    // From here on each step is joined to ok, so the first failure skips the remaining input and
    // is reported after the game has been stopped.
    ok = ok && click(panel_row(tool_tilemap_edit)) && drag(tiles, {tiles.x + 30, tiles.y}, 0.4);
    Pixel g = pixel_of(gate_before.x, gate_before.z, size);
    ok = ok && key("9", "0x39") && drag(g, {g.x + 12, g.y + 8}, 0.3);
    Statue &sb = statue_before;
    Pixel sp = pixel_of(sb.x, sb.z, size);
    ok = ok && click(panel_row(tool_statues)) && click(sp) && move({sp.x + 25, sp.y + 25}) && key("d", "0x64");
    // 5. A decal: pick one of the ruts, then lay a copy beside it.
    Pixel dp = pixel_of(decal_before.x, decal_before.z, size);
    ok = ok && click(panel_row(tool_decals)) && click(dp) && click({dp.x + 30, dp.y - 30});
    // 6. Undo the stroke too many, 7. save.
    ok = ok && key("BackSpace", "0x8") && wait_for(log, "Editor undo: 3 undo levels", 5);
    ok = ok && key("s", "0x73");
    // The log wait confirms the key press, not the end of the writing, so the game gets time to
    // save before SIGTERM.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    kill(pid, SIGTERM);
    EXPECT_EQ(wait_exit(pid, 60), 0);
    // Checked after the game has exited, so that a failure here leaves no process running.
    ASSERT_TRUE(ok && second && third) << test_read_file(log).substr(0, 3000);
    EXPECT_FALSE(test_read_file(xdg + "/Kestrune/rabbithill/terrain.png").empty()) << "Save wrote the track";
    // Passes if either of the two files has content.
    EXPECT_FALSE(test_read_file(xdg + "/Kestrune/rabbithill/edinfo").empty() &&
                 test_read_file(xdg + "/Kestrune/rabbithill/statues").empty());

    // The saved track loads twice with one digest and holds the edits.
    datafile_reset();
    ASSERT_TRUE(load());
    std::string digest = digest_hex();
    // Two strokes should add 16. The bounds of 12 and 17 leave room for the pointer being rounded
    // to a whole pixel, yet one stroke alone, at 8, falls short.
    EXPECT_GT(terrain_height_at(track_terrain, hill_x, hill_z), ground_before + 12) << "two strokes of 8 feet";
    EXPECT_LT(terrain_height_at(track_terrain, hill_x, hill_z), ground_before + 17) << "the third was undone";
    EXPECT_NE(timing_gate_table[gate].x, gate_before.x) << "the gate moved";
    EXPECT_EQ(statue_list.count, statues_before + 1) << "the statue's copy";
    EXPECT_EQ(track_terrain->decals.count, decals_before + 1) << "the decal's copy";
    track_unload();
    track_data_end();
    ASSERT_TRUE(load());
    // A second load from the same files must give the same digest, so nothing left over from the
    // first may leak into it.
    EXPECT_EQ(digest_hex(), digest);
    track_unload();
    track_data_end();

    // Riding it: the game (no editor) starts on the saved track and runs.
    std::string ride_log = xdg + "/Kestrune/lastlog.txt";
    // The editor run's log already holds "Main loop started", which would satisfy the wait below
    // at once.
    unlink(ride_log.c_str());
    pid = start_game(xdg, server.display, {"--track", "rabbithill"});
    bool ridden = wait_for(ride_log, "Main loop started", 60);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    kill(pid, SIGTERM);
    EXPECT_EQ(wait_exit(pid, 60), 0);
    EXPECT_TRUE(ridden);
    // Read after the exit, because the unloading message belongs to the shutdown.
    std::string text = test_read_file(ride_log);
    EXPECT_EQ(text.find("Can't open '@rabbithill"), std::string::npos) << text.substr(0, 3000);
    EXPECT_NE(text.find("Finished deallocating track"), std::string::npos) << "it loaded, ran and let the track go";
}
