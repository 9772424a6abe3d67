// Forty engines as a player hears them at the start of a full race: the real
// program records its sound with "--record-audio" from the main menu's New
// Race with every gate taken, through the gate drop and the first seconds of
// the race. The mix must stay centred on silence and must not clip. The
// recording is kept as a WAV file in build/artefacts, with a picture of its
// waveform.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/shared_state.h"
#include "game/main_loop.h"
#include "game/menu.h"
#include "game/program.h"
#include "game/race_state.h"
#include "support/child_test.h"
#include "support/key_events.h"
#include "support/offscreen_frame.h"
#include "support/own_x_server.h"
#include "support/test_env.h"
#include "support/wav_artefact.h"
#include "world/track.h"

namespace {

const int ticks_per_second = 128;
const size_t block_bytes = 1380;  // one tick: 690 stereo frames of 8-bit samples

double started = 0;
int frames = 0;
int riders_seen = 0;  // the most rider slots taken at once

// The player starts a New Race from the main menu and sits at the gate; the
// race is recorded until four seconds after the drop.
double crowd_now() {
    double now = frame_clock_system.now();
    if (started == 0) started = now;
    if (now - started > 200) quit_requested = 1;  // never hang the suite
    frames++;
    if (frames % 10 == 5) {
        if (menu_screen == menu_main) push_key(menu_focus == 0 ? SDL_SCANCODE_RETURN : SDL_SCANCODE_UP);
        if (menu_screen == menu_new_race) push_key(menu_focus == 1 ? SDL_SCANCODE_RETURN : SDL_SCANCODE_DOWN);
    }
    int riders = 0;
    for (Rider *r : rider_slots) riders += r != nullptr;
    riders_seen = riders > riders_seen ? riders : riders_seen;
    bool riding = menu_screen == menu_none && track_dir[0];
    if (riding && race_tick > race_start_tick + 4 * ticks_per_second) quit_requested = 1;
    return now;
}
const FrameClock crowd_clock = {crowd_now, frame_clock_system.sleep};

// The waveform of 8-bit stereo samples, both channels, as a picture: one
// column per stretch of samples, drawn from its lowest to its highest value;
// the rows at 0 and 255 are marked, so clipping shows at a glance.
std::vector<unsigned char> waveform(const std::string &raw, int width, int height) {
    std::vector<unsigned char> rgb(size_t(width) * size_t(height) * 3, 255);
    auto put = [&](int x, int y, unsigned char r, unsigned char g, unsigned char b) {
        size_t at = (size_t(y) * size_t(width) + size_t(x)) * 3;  // rows from the bottom
        rgb[at] = r, rgb[at + 1] = g, rgb[at + 2] = b;
    };
    const int half = height / 2;
    for (int c = 0; c < 2; c++) {
        int base = c == 0 ? half : 0;  // left channel on top
        for (int x = 0; x < width; x++) {
            put(x, base, 220, 0, 0), put(x, base + half - 1, 220, 0, 0), put(x, base + half / 2, 180, 180, 180);
            size_t from = raw.size() / 2 * size_t(x) / size_t(width), to = raw.size() / 2 * size_t(x + 1) / size_t(width);
            int low = 255, high = 0;
            for (size_t f = from; f < to; f++) {
                int v = (unsigned char)raw[2 * f + size_t(c)];
                low = std::min(low, v), high = std::max(high, v);
            }
            for (int v = low; v <= high; v++) put(x, base + v * (half - 1) / 255, 0, 0, 140);
        }
    }
    return rgb;
}

}  // namespace

TEST(EngineCrowdChild, RecordsAFullGate) {
    const char *report = getenv("KS_CROWD_REPORT");
    if (!report) GTEST_SKIP() << "started by EngineCrowd.FortyEnginesStayCentredAndDoNotClip";
    int status = child_game_record_audio(report, 20, "Robot", &crowd_clock);
    std::string text =
        std::to_string(status) + " " + std::to_string(race_start_tick) + " " + std::to_string(riders_seen) + "\n";
    ASSERT_TRUE(test_write_file(report, text));
}

TEST(EngineCrowd, FortyEnginesStayCentredAndDoNotClip) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "needs a display (make test runs under Xvfb)";
    OwnXServer server(641, 481);
    ASSERT_FALSE(server.display.empty()) << "Xvfb did not start";
    std::string report = test_make_dir("engine_crowd") + "/report.txt";
    setenv("KS_CROWD_REPORT", report.c_str(), 1);
    int status = child_test_run("EngineCrowdChild.RecordsAFullGate", "DISPLAY", server.display, 260);
    unsetenv("KS_CROWD_REPORT");
    ASSERT_NE(status, -1) << "the program did not end";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    int program_status = -1, start_tick = 0, riders = 0;
    ASSERT_EQ(sscanf(test_read_file(report).c_str(), "%d %d %d", &program_status, &start_tick, &riders), 3);
    EXPECT_EQ(program_status, 0);
    EXPECT_EQ(riders, rider_slot_count);
    std::string raw = test_read_file(report + ".raw");
    ASSERT_GT(raw.size(), size_t(start_tick + 3 * ticks_per_second) * block_bytes);

    // The file's block k is race tick k. From the third second on: the wait
    // at the gate, the drop and the riders pulling away.
    const size_t from = 3 * ticks_per_second * block_bytes;
    std::string kept = raw.substr(from);
    double sum = 0;
    size_t clipped = 0, drop_clipped = 0, drop_count = 0;
    const size_t drop_from = size_t(start_tick - ticks_per_second) * block_bytes,
                 drop_to = size_t(start_tick + 2 * ticks_per_second) * block_bytes;
    for (size_t i = from; i < raw.size(); i++) {
        int v = (unsigned char)raw[i];
        sum += v;
        bool at_end = v == 0 || v == 255;
        clipped += at_end;
        if (i >= drop_from && i < drop_to) drop_clipped += at_end, drop_count++;
    }
    double mean = sum / double(kept.size());
    double share = 100.0 * double(clipped) / double(kept.size());
    double drop_share = drop_count ? 100.0 * double(drop_clipped) / double(drop_count) : 0;
    std::vector<unsigned char> bytes(kept.begin(), kept.end());
    EXPECT_FALSE(artefact_write_wav("engine_crowd_start.wav", bytes, 2, 88320).empty());
    EXPECT_FALSE(artefact_write_png("engine_crowd_start_waveform.png", waveform(kept, 1200, 400), 1200, 400).empty());
    RecordProperty("mix", "mean " + std::to_string(mean) + ", clipped " + std::to_string(share) + "%, around the drop " +
                              std::to_string(drop_share) + "%");
    printf("40-rider start from 3 s: mean %.2f, %.3f%% of samples at 0 or 255 (%.3f%% from 1 s before the drop "
           "to 2 s after)\n",
           mean, share, drop_share);
    EXPECT_NEAR(mean, 128, 3);
    EXPECT_LT(share, 0.1);
    EXPECT_LT(drop_share, 0.1);
}
