// The engine as a player hears it: the real program records its sound with
// "--record-audio" while the player's bike idles at the gate of a New Race
// and then rides away under full throttle. The note must be clearly heard at idle, and
// louder and higher once the throttle opens. The two stretches are kept as
// WAV files in build/artefacts.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core.h"
#include "engine/shared_state.h"
#include "game/main_loop.h"
#include "game/menu.h"
#include "game/program.h"
#include "game/race_state.h"
#include "sim/drivetrain.h"
#include "sim/physics.h"
#include "sim/rider.h"
#include "support/child_test.h"
#include "support/key_events.h"
#include "support/own_x_server.h"
#include "support/test_env.h"
#include "world/track.h"
#include "world/view.h"

namespace {

const int ticks_per_second = 128;
const size_t block_bytes = 1380;  // one tick: 690 stereo frames of 8-bit samples

// What the followed bike did at each race tick the child saw.
struct TickState {
    int tick;
    float rpm, throttle, torque, distance;
};
std::vector<TickState> seen;
double started = 0;
int frames = 0;
std::string model_class;

// The player starts a New Race alone at the gate from the main menu, waits
// for the drop with the throttle closed, then holds the throttle key ("x").
double note_now() {
    double now = frame_clock_system.now();
    if (started == 0) started = now;
    if (now - started > 150) quit_requested = 1;  // never hang the suite
    frames++;
    static bool opened = false;
    if (frames % 10 == 5) {
        if (menu_screen == menu_main) push_key(menu_focus == 0 ? SDL_SCANCODE_RETURN : SDL_SCANCODE_UP);
        if (menu_screen == menu_new_race) push_key(menu_focus == 1 ? SDL_SCANCODE_RETURN : SDL_SCANCODE_DOWN);
    }
    Rider *r = followed_slot >= 0 && followed_slot < rider_slot_count ? rider_slots[followed_slot] : nullptr;
    bool riding = r && menu_screen == menu_none && track_dir[0];
    if (riding && (seen.empty() || seen.back().tick != race_tick)) {
        const dReal *p = dBodyGetPosition(rider_get_frame_body(r));
        float d[3] = {camera_position[0] - float(p[0]), camera_position[1] - float(p[1]),
                      camera_position[2] - float(p[2])};
        seen.push_back({race_tick, rider_get_rpm(r), rider_get_throttle(r), engine_torque(r),
                        std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2])});
        model_class = rider_get_model_class(r);
    }
    if (riding && !opened && race_tick >= race_start_tick) {
        push_key_state(SDL_SCANCODE_X, true);
        opened = true;
    }
    if (riding && race_tick > race_start_tick + 5 * ticks_per_second) quit_requested = 1;
    return now;
}
const FrameClock note_clock = {note_now, frame_clock_system.sleep};

// Levels of one stretch of a recording (left channel).
struct Level {
    int low = 255, high = 0;
    double rms = 0;  // about the midpoint 128
    int crossings_per_second = 0;
};

Level measure(const std::string &raw, size_t from_tick, size_t to_tick) {
    Level l;
    double sum = 0;
    size_t n = 0;
    int crossings = 0, last = 0;
    for (size_t tick = from_tick; tick < to_tick && (tick + 1) * block_bytes <= raw.size(); tick++) {
        for (size_t i = 0; i < block_bytes; i += 2) {
            int v = (unsigned char)raw[tick * block_bytes + i];
            l.low = v < l.low ? v : l.low;
            l.high = v > l.high ? v : l.high;
            sum += double(v - 128) * (v - 128);
            int sign = v > 128 ? 1 : v < 128 ? -1 : 0;
            if (sign && last && sign != last) crossings++;
            if (sign) last = sign;
            n++;
        }
    }
    l.rms = n ? std::sqrt(sum / double(n)) : 0;
    l.crossings_per_second = n ? int(crossings * 88320.0 / double(n)) : 0;
    return l;
}

// A stretch of the recording as a WAV file: 8-bit stereo at 88320 Hz.
std::string wav(const std::string &raw, size_t from_tick, size_t to_tick) {
    std::string data = raw.substr(from_tick * block_bytes, (to_tick - from_tick) * block_bytes);
    auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    auto u16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    return "RIFF" + u32(uint32_t(36 + data.size())) + "WAVEfmt " + u32(16) + u16(1) + u16(2) + u32(88320) +
           u32(88320 * 2) + u16(2) + u16(8) + "data" + u32(uint32_t(data.size())) + data;
}

}  // namespace

TEST(EngineNoteChild, RecordsTheGateAndTheLaunch) {
    const char *report = getenv("KS_NOTE_REPORT");
    if (!report) GTEST_SKIP() << "started by EngineNote.IdleIsHeardAndFullThrottleIsLouderAndHigher";
    int status = child_game_record_audio(report, 19, "Empty", &note_clock);
    std::string text = std::to_string(status) + " " + model_class + " " + std::to_string(race_start_tick) + "\n";
    for (const TickState &s : seen) {
        char line[160];
        snprintf(line, sizeof line, "%d %.0f %.2f %.2f %.1f\n", s.tick, double(s.rpm), double(s.throttle),
                 double(s.torque), double(s.distance));
        text += line;
    }
    ASSERT_TRUE(test_write_file(report, text));
}

TEST(EngineNote, IdleIsHeardAndFullThrottleIsLouderAndHigher) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "needs a display (make test runs under Xvfb)";
    OwnXServer server(643, 487);
    ASSERT_FALSE(server.display.empty()) << "Xvfb did not start";
    std::string report = test_make_dir("engine_note") + "/report.txt";
    setenv("KS_NOTE_REPORT", report.c_str(), 1);
    int status = child_test_run("EngineNoteChild.RecordsTheGateAndTheLaunch", "DISPLAY", server.display, 200);
    unsetenv("KS_NOTE_REPORT");
    ASSERT_NE(status, -1) << "the program did not end";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);

    std::istringstream lines(test_read_file(report));
    int program_status = -1, start_tick = 0;
    std::string bike_class;
    ASSERT_TRUE(lines >> program_status >> bike_class >> start_tick);
    EXPECT_EQ(program_status, 0);
    std::vector<TickState> ticks;
    TickState s;
    while (lines >> s.tick >> s.rpm >> s.throttle >> s.torque >> s.distance) ticks.push_back(s);
    ASSERT_GT(ticks.size(), 100u);
    std::string raw = test_read_file(report + ".raw");
    ASSERT_GT(raw.size(), size_t(start_tick + 4 * ticks_per_second) * block_bytes);

    // The file's block k is race tick k. Idle: the last two seconds before the
    // drop, throttle closed. Full throttle: the ticks after the drop with the
    // throttle wide open, from the first second on.
    size_t idle_from = size_t(start_tick - 2 * ticks_per_second), idle_to = size_t(start_tick);
    size_t open_from = size_t(start_tick + ticks_per_second), open_to = size_t(start_tick + 4 * ticks_per_second);
    float idle_rpm = 0, open_rpm = 0, idle_throttle = 0, open_throttle = 1, idle_distance = 0, open_distance = 0;
    int idle_n = 0, open_n = 0;
    for (const TickState &t : ticks) {
        if (t.tick >= int(idle_from) && t.tick < int(idle_to)) {
            idle_rpm += t.rpm, idle_distance += t.distance, idle_n++;
            idle_throttle = std::fmax(idle_throttle, t.throttle);
        } else if (t.tick >= int(open_from) && t.tick < int(open_to)) {
            open_rpm += t.rpm, open_distance += t.distance, open_n++;
            open_throttle = std::fmin(open_throttle, t.throttle);
        }
    }
    ASSERT_GT(idle_n, 0);
    ASSERT_GT(open_n, 0);
    idle_rpm /= float(idle_n), open_rpm /= float(open_n);
    idle_distance /= float(idle_n), open_distance /= float(open_n);
    Level idle = measure(raw, idle_from, idle_to), open = measure(raw, open_from, open_to);
    std::string dir = std::string(KS_BINARY_DIR) + "/artefacts";
    EXPECT_TRUE(test_write_file(dir + "/engine_note_idle.wav", wav(raw, idle_from, idle_to)));
    EXPECT_TRUE(test_write_file(dir + "/engine_note_full_throttle.wav", wav(raw, open_from, open_to)));
    char summary[400];
    snprintf(summary, sizeof summary,
             "class %s; idle: %.0f rpm, throttle up to %.2f, %.1f ft, bytes %d..%d, rms %.1f, %d crossings/s; "
             "full throttle: %.0f rpm, throttle at least %.2f, %.1f ft, bytes %d..%d, rms %.1f, %d crossings/s",
             bike_class.c_str(), double(idle_rpm), double(idle_throttle), double(idle_distance), idle.low, idle.high,
             idle.rms, idle.crossings_per_second, double(open_rpm), double(open_throttle), double(open_distance),
             open.low, open.high, open.rms, open.crossings_per_second);
    RecordProperty("levels", summary);
    printf("engine note: %s\n", summary);

    // What was recorded is what the test means: an idling bike, then one
    // riding away on a wide-open throttle.
    ASSERT_LT(idle_throttle, 0.1f) << summary;
    ASSERT_GT(open_throttle, 0.9f) << summary;
    ASSERT_GT(open_rpm, idle_rpm * 2) << summary;
    // Heard clearly at idle, and louder and higher with the throttle open.
    EXPECT_GE(idle.high - idle.low, 60) << summary;
    EXPECT_GT(open.rms, 18) << summary;
    EXPECT_GT(open.rms, idle.rms * 1.5) << summary;
    EXPECT_LT(open.high - open.low, 250) << summary << ": clipped";
    EXPECT_GT(open.crossings_per_second, idle.crossings_per_second) << summary;
}
