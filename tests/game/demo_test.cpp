// Demos: a race ridden through the real physics is recorded and played back
// frame for frame, Skip and Rewind land where they should and take back the
// gates they pass over, and damaged or hostile demo files are refused or end
// their playback cleanly.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core.h"
#include "engine/datafile.h"
#include "engine/stream.h"
#include "game/cmdline.h"
#include "game/demo.h"
#include "game/race_fixture.h"
#include "sim/crash.h"
#include "sim/engine_sound.h"
#include "sim/rider_frame.h"
#include "support/test_controller.h"
#include "support/frame_pack_reference.h"
#include "support/offscreen_frame.h"
#include "support/test_env.h"
#include "world/terrain_mesh.h"
#include "world/view.h"

namespace {

// The round course, with the home data folder where demos are written.
struct DemoCourse : RoundCourse {
    std::string home;

    void SetUp() override {
        RoundCourse::SetUp();
        home = datadir_get(0);
        playback_request_path = nullptr;
        accurate_skip = 0;
    }
    void TearDown() override {
        demo_playback_close();
        demo_record_close();
        playback_request_path = nullptr;
        accurate_skip = 0;
        RaceField::TearDown();
    }
    void play(const char *path) {
        playback_request_path = path;
        LineupCode codes[rider_slot_count] = {};
        race_reset(codes, 1, 0, 0, 10, 0);
        playback_request_path = nullptr;
    }
};

// A file's frames, tick by tick, after its header.
struct DemoFile {
    std::string bytes;
    size_t header = 0;
    int riders = 0;
    int ticks() const { return int((bytes.size() - header) / (size_t(riders) * packed_frame_bytes)); }
    PackedRiderFrame frame(int tick, int rider) const {
        PackedRiderFrame f;
        std::memcpy(f.bytes, bytes.data() + header + (size_t(tick) * riders + rider) * packed_frame_bytes,
                    packed_frame_bytes);
        return f;
    }
};

DemoFile read_demo(const std::string &path) {
    DemoFile d;
    d.bytes = test_read_file(path);
    size_t at = 0;
    int lines = 0, wanted = 2;
    while (lines < wanted && at < d.bytes.size()) {
        size_t end = d.bytes.find('\n', at);
        if (end == std::string::npos) break;
        if (lines == 0) {
            std::sscanf(d.bytes.c_str() + at, "KS%*d %d", &d.riders);
            wanted = 2 + 2 * d.riders;
        }
        lines++;
        at = end + 1;
    }
    d.header = at;
    return d;
}

// The state a replayed rider shows against the frame it was given: every
// byte alike, but for the dab flag (the drawn foot comes back up over a few
// ticks), the crash count-down, which a frame holds to a sixteenth, and a
// wheel turned half round, which 0 and 255 both stand for.
::testing::AssertionResult same_state(const PackedRiderFrame &shown, const PackedRiderFrame &recorded) {
    for (int i = 0; i < packed_frame_bytes; i++) {
        uint8_t a = shown.bytes[i], b = recorded.bytes[i];
        if (i == frame_at_driving) {
            bool crashed = (b & 7) == 7;
            a &= crashed ? 0x07 : 0xf7;
            b &= crashed ? 0x07 : 0xf7;
        }
        if ((i == frame_at_front_axle || i == frame_at_rear_axle) && (a == 0 || a == 255) && (b == 0 || b == 255))
            continue;
        if (a != b) return ::testing::AssertionFailure() << "byte " << i << ": " << int(a) << " vs " << int(b);
    }
    return ::testing::AssertionSuccess();
}

PackedRiderFrame packed(int slot) {
    PackedRiderFrame f;
    rider_pack_frame(rider_slots[slot], &f);
    return f;
}

// Records a three-lap race of three riders, plays it back, and seeks in it.
TEST_F(DemoCourse, ThreeLapRacePlaysBackFrameForFrameAndSeeks) {
    LineupCode codes[rider_slot_count] = {lineup_robot, lineup_robot, lineup_robot};
    race_reset(codes, 0, 1, 0, 3, 0);
    ASSERT_TRUE(demo_record_file);
    // Bikes left standing tip over: drop the gate at once, and start the
    // recording again so that its header holds the drop.
    race_start_tick = 64;
    demo_record_open();
    demo_record_tick();
    test_controller_reset();
    for (int slot = 0; slot < 3; slot++) rider_slots[slot]->personality_index = 0;
    const float speeds[3] = {28, 25, 22};
    std::vector<std::vector<PackedRiderFrame>> seen;
    std::vector<std::vector<int>> gates_seen;
    auto note = [&]() {
        seen.push_back({packed(0), packed(1), packed(2)});
        gates_seen.push_back({rider_get_gates_passed(rider_slots[0]), rider_get_gates_passed(rider_slots[1]),
                              rider_get_gates_passed(rider_slots[2])});
    };
    note();
    int guard = 128 * 240;
    while (!results_final && guard-- > 0) {
        for (int slot = 0; slot < 3; slot++) test_controller(rider_slots[slot], speeds[slot]);
        race_step();
        note();
    }
    ASSERT_EQ(results_final, 1);
    // A little riding after the flag, as a player would before leaving.
    for (int i = 0; i < 128; i++) {
        race_step();
        note();
    }
    int final_order[3];
    for (int i = 0; i < 3; i++) final_order[i] = race_final_order[i].slot;
    // Every gate time of the race, for the playback's to be held against.
    std::vector<std::vector<int32_t>> gate_times(3);
    for (int k = 0; k < 3; k++)
        for (int g = 0; g < rider_get_gates_passed(rider_slots[k]); g++)
            gate_times[size_t(k)].push_back(rider_get_gate_time(rider_slots[k], g));
    demo_record_close();
    ASSERT_FALSE(demo_record_file);

    // The file holds the header and exactly the frames the race showed.
    DemoFile file = read_demo(home + "demos/default.ksdemo");
    ASSERT_EQ(file.riders, 3);
    EXPECT_GT(file.ticks(), 3 * 30 * 128) << "three laps of 750 ft take a minute and a half";
    EXPECT_EQ(file.bytes.rfind("KS05 3 0 3 64\nfixture\n", 0), 0u) << file.bytes.substr(0, 60);
    ASSERT_EQ(file.ticks(), int(seen.size()));
    for (int t = 0; t < file.ticks(); t++)
        for (int k = 0; k < 3; k++)
            ASSERT_EQ(0, std::memcmp(file.frame(t, k).bytes, seen[t][k].bytes, packed_frame_bytes)) << t << " " << k;

    // Watched: the riders are built from the header and show every frame.
    play("@demos/default.ksdemo");
    ASSERT_TRUE(demo_playback_file);
    EXPECT_EQ(race_start_tick, 64);
    EXPECT_EQ(race_laps, 3);
    for (int k = 0; k < 3; k++) {
        ASSERT_TRUE(rider_slots[k]);
        EXPECT_EQ(rider_kinds[k], rider_kind_frames);
    }
    EXPECT_FALSE(rider_slots[3]);
    for (int t = 0; t < file.ticks(); t++) {
        if (t > 0) race_step();
        ASSERT_EQ(race_tick, t);
        for (int k = 0; k < 3; k++) ASSERT_TRUE(same_state(packed(k), file.frame(t, k))) << "tick " << t << " rider " << k;
    }
    // The replayed riders pass the gates as they did and finish in order.
    EXPECT_EQ(results_final, 1);
    for (int i = 0; i < 3; i++) EXPECT_EQ(race_final_order[i].slot, final_order[i]);
    for (int k = 0; k < 3; k++) EXPECT_EQ(rider_get_gates_passed(rider_slots[k]), gates_seen.back()[k]);
    // ... at the very ticks they passed them in the race, so that the
    // results show the race's own times.
    for (int k = 0; k < 3; k++) {
        std::vector<int32_t> shown;
        for (int g = 0; g < rider_get_gates_passed(rider_slots[k]); g++)
            shown.push_back(rider_get_gate_time(rider_slots[k], g));
        EXPECT_EQ(shown, gate_times[size_t(k)]) << "rider " << k;
    }
    // Past the end every rider stays where it stopped.
    PackedRiderFrame last = packed(0);
    for (int i = 0; i < 10; i++) race_step();
    EXPECT_TRUE(same_state(packed(0), last));

    // Seeking: t = trunc(tick + s x 128 - 1) (not below 0), the frames of
    // ticks t and t + 1 are played and the race stands at t + 1, showing
    // that tick's own frame as it does in play.
    struct Seek {
        int32_t from;
        double seconds;
        int32_t lands;
    };
    const int32_t mid = file.ticks() / 2;
    const Seek seeks[] = {
        {mid, -1, mid - 128},         {mid, 1, mid + 128},  {mid, -0.5, mid - 64}, {mid, 2.5, mid + 320},
        {mid, -1000, 1},              {300, -2.33, 1},      {mid, 0.01, mid + 1},
    };
    for (const Seek &s : seeks) {
        play("@demos/default.ksdemo");
        while (race_tick < s.from) race_step();
        demo_seek(s.seconds);
        ASSERT_EQ(race_tick, s.lands) << s.seconds;
        for (int k = 0; k < 3; k++) EXPECT_TRUE(same_state(packed(k), file.frame(s.lands, k))) << s.seconds;
        // A rewind takes back the gates passed after the new tick: the race
        // stands as it stood at that tick.
        for (int k = 0; k < 3; k++) {
            if (s.lands < s.from) {
                EXPECT_EQ(rider_get_gates_passed(rider_slots[k]), gates_seen[size_t(s.lands)][k]) << s.seconds;
            }
        }
        // Playing on from there reads on from there.
        race_step();
        for (int k = 0; k < 3; k++) EXPECT_TRUE(same_state(packed(k), file.frame(s.lands + 1, k))) << s.seconds;
    }

    // A rewind after the flag reopens the race, and riding on finishes it again.
    play("@demos/default.ksdemo");
    while (!results_final) race_step();
    int32_t finished_at = race_tick;
    demo_seek(-2);
    EXPECT_EQ(results_final, 0);
    while (!results_final && race_tick < finished_at + 10) race_step();
    EXPECT_EQ(results_final, 1);
    for (int i = 0; i < 3; i++) EXPECT_EQ(race_final_order[i].slot, final_order[i]);
    for (int k = 0; k < 3; k++)
        for (int g = 0; g < rider_get_gates_passed(rider_slots[k]); g++)
            EXPECT_EQ(rider_get_gate_time(rider_slots[k], g), gate_times[size_t(k)].at(size_t(g))) << k << " " << g;

    // With "--accurate-skip" a skip simulates every tick on to its target.
    play("@demos/default.ksdemo");
    while (race_tick < mid) race_step();
    accurate_skip = 1;
    demo_seek(1.5);
    ASSERT_EQ(race_tick, mid + 192);
    for (int k = 0; k < 3; k++) EXPECT_TRUE(same_state(packed(k), file.frame(mid + 192, k)));
    // A rewind still seeks.
    demo_seek(-1);
    EXPECT_EQ(race_tick, mid + 64);

    // No seeking while a human races against the demo, or while recording.
    playback_request_path = "@demos/default.ksdemo";
    LineupCode against[rider_slot_count] = {};
    against[3] = lineup_human;
    starting_gate_count = 4;
    starting_gate_slots[3][0] = 246;
    starting_gate_slots[3][2] = 364;
    race_reset(against, 1, 0, 0, 10, 0);
    playback_request_path = nullptr;
    ASSERT_TRUE(demo_playback_file);
    ASSERT_EQ(rider_kinds[3], rider_kind_local);
    for (int i = 0; i < 200; i++) race_step();
    int32_t at = race_tick;
    demo_seek(-1);
    demo_seek(1);
    EXPECT_EQ(race_tick, at);
}

// Writes a demo into the home folder and tries to open it.
char *newest_console_line() { return message_ring.lines[(message_ring.next + message_ring_lines - 1) % message_ring_lines]; }

int open_text(const std::string &home, const std::string &bytes) {
    EXPECT_TRUE(test_write_file(home + "demos/hostile.ksdemo", bytes));
    playback_request_path = "@demos/hostile.ksdemo";
    int ok = demo_playback_open();
    playback_request_path = nullptr;
    return ok;
}

TEST_F(DemoCourse, DamagedAndHostileHeadersAreRefused) {
    const std::string rider = "crf250(2009)|@rider_body.png|@crf250.png|@wheels.png|@rider_head.png\n7\n";
    struct Case {
        const char *name;
        std::string bytes;
    };
    const Case refused[] = {
        {"a thousand riders", "KS05 1000 0 3 100\nfixture\n" + rider},
        {"negative riders", "KS05 -1 0 3 100\nfixture\n" + rider},
        {"track up and out", "KS05 1 0 3 100\n../../x\n" + rider},
        {"absolute track", "KS05 1 0 3 100\n/etc\n" + rider},
        {"track not in the list", "KS05 1 0 3 100\nnowhere\n" + rider},
        {"track as a data name", "KS05 1 0 3 100\n@fixture\n" + rider},
        {"skin climbing out", "KS05 1 0 3 100\nfixture\ncrf250(2009)|@riders/../../../x.png|||\n7\n"},
        {"skin with /.. at its end", "KS05 1 0 3 100\nfixture\ncrf250(2009)||@bikes/..|@wheels.png|\n7\n"},
        {"skin as a plain path", "KS05 1 0 3 100\nfixture\ncrf250(2009)|/etc/passwd|||\n7\n"},
        {"helmet past four bars", "KS05 1 0 3 100\nfixture\ncrf250(2009)||||/etc/x.png\n7\n"},
        {"model climbing out", "KS05 1 0 3 100\nfixture\n../crf|||||\n7\n"},
        {"no model", "KS05 1 0 3 100\nfixture\n|@a.png|||\n7\n"},
        {"first line without LF", "KS05 1 0 3 100"},
        {"track line without LF", "KS05 1 0 3 100\nfixture"},
        {"rider line without LF", "KS05 1 0 3 100\nfixture\ncrf250(2009)|@rider_body.png"},
        {"number line without LF", "KS05 1 0 3 100\nfixture\n" + rider.substr(0, rider.size() - 1)},
        {"a rider missing", "KS05 2 0 3 100\nfixture\n" + rider},
        {"version 6", "KS06 1 0 3 100\nfixture\n" + rider},
        {"two numbers", "KS05 1\nfixture\n" + rider},
        {"no magic", "XX05 1 0 3 100\nfixture\n" + rider},
        {"number too big", "KS05 1 99999999999 3 100\nfixture\n" + rider},
        {"a zero byte in a line", std::string("KS05 1 0 3 100\nfix\0ture\n", 24) + rider},
        {"a line too long", "KS05 1 0 3 100\n" + std::string(1024, 'f') + "\n" + rider},
        {"empty", ""},
    };
    for (const Case &c : refused) {
        newest_console_line()[0] = 0;
        EXPECT_EQ(open_text(home, c.bytes), 0) << c.name;
        EXPECT_FALSE(demo_playback_file) << c.name;
        EXPECT_EQ(demo_rider_count, 0) << c.name;
        EXPECT_STREQ(demo_track, "") << c.name;
        // The player who asked for it is told why nothing plays.
        EXPECT_STRNE(newest_console_line(), "") << c.name;
    }
    // A demo of nobody plays (the race gets its robot), and says why.
    newest_console_line()[0] = 0;
    EXPECT_EQ(open_text(home, "KS05 0 0 3 100\nfixture\n"), 1);
    EXPECT_STREQ(newest_console_line(), "Demo '@demos/hostile.ksdemo' has no riders");
    demo_playback_close();
    newest_console_line()[0] = 0;
    playback_request_path = "@demos/nothing-here.ksdemo";
    EXPECT_EQ(demo_playback_open(), 0);
    playback_request_path = nullptr;
    EXPECT_STREQ(newest_console_line(), "Can't open demo '@demos/nothing-here.ksdemo'");
    // A time trial's ghost is asked for on every lap and is missing until a
    // first lap is done: no word for that.
    newest_console_line()[0] = 0;
    time_trial_active = 1;
    EXPECT_EQ(demo_playback_open(), 0);
    time_trial_active = 0;
    EXPECT_STREQ(newest_console_line(), "");

    // Three numbers: no laps and the default start.
    ASSERT_EQ(open_text(home, "KS05 1 600\nfixture\n" + rider), 1);
    EXPECT_EQ(race_laps, 0);
    EXPECT_EQ(race_start_tick, 1792);
    EXPECT_EQ(race_time_limit_ticks, 600);
    EXPECT_EQ(demo_frames_offset, uint32_t(19 + rider.size()));
    EXPECT_STREQ(demo_riders[0].model, "crf250(2009)");
    EXPECT_STREQ(demo_riders[0].gear, "@rider_body.png");
    EXPECT_STREQ(demo_riders[0].bike, "@crf250.png");
    EXPECT_STREQ(demo_riders[0].wheel, "@wheels.png");
    EXPECT_STREQ(demo_riders[0].helmet, "@rider_head.png");
    EXPECT_STREQ(demo_riders[0].number, "7");
    demo_playback_close();

    // Missing skins stay absent, a sixth part is dropped, the number keeps 3 characters.
    ASSERT_EQ(open_text(home, "KS04 2 0 5 300\nfixture\ncr125\n1234\ncr125|@a.png||||extra\n99\n"), 1);
    EXPECT_EQ(demo_playback_version, 4);
    EXPECT_EQ(demo_rider_count, 2);
    EXPECT_EQ(demo_riders[0].gear, nullptr);
    EXPECT_EQ(demo_riders[0].helmet, nullptr);
    EXPECT_STREQ(demo_riders[0].number, "123");
    EXPECT_STREQ(demo_riders[1].gear, "@a.png");
    EXPECT_EQ(demo_riders[1].helmet, nullptr);
    demo_playback_close();
}

// A demo cut in the middle of a frame plays what it holds and then stands
// its riders still; a version-4 demo reads and seeks by 26-byte frames.
TEST_F(DemoCourse, TruncatedAndOlderDemosPlayCleanly) {
    const std::string rider = "crf250(2009)||||\n7\n";
    const std::string header = "KS05 2 0 3 64\nfixture\n" + rider + rider;
    // Frames made from two riders standing at the start.
    LineupCode codes[rider_slot_count] = {lineup_robot, lineup_robot};
    race_reset(codes, 0, 0, 0, 3, 0);
    PackedRiderFrame a = packed(0), b = packed(1);
    std::string frames;
    for (int t = 0; t < 3; t++) {
        PackedRiderFrame fa = a, fb = b;
        fa.bytes[frame_at_x] = uint8_t(10 * t);  // each tick a hair further along x
        fb.bytes[frame_at_x] = uint8_t(10 * t + 5);
        frames.append(reinterpret_cast<const char *>(fa.bytes), packed_frame_bytes);
        frames.append(reinterpret_cast<const char *>(fb.bytes), packed_frame_bytes);
    }
    // Cut at every length inside tick 2 (a game that died while writing
    // it): the demo plays to tick 1, its last whole tick, and there every
    // rider stops together and falls silent; none takes a part of tick 2.
    for (size_t cut = 1; cut < 2 * size_t(packed_frame_bytes); cut++) {
        ASSERT_TRUE(test_write_file(home + "demos/cut.ksdemo", header + frames.substr(0, frames.size() - cut)));
        play("@demos/cut.ksdemo");
        ASSERT_TRUE(demo_playback_file);
        EXPECT_EQ(packed(0).bytes[frame_at_x], 0);
        race_step();
        EXPECT_EQ(packed(0).bytes[frame_at_x], 10) << cut;
        EXPECT_EQ(packed(1).bytes[frame_at_x], 15) << cut;
        EXPECT_EQ(engine_sounds[0].gain_factor, 1.0f) << cut;
        race_step();
        EXPECT_EQ(packed(0).bytes[frame_at_x], 10) << cut << ": the cut tick is not played";
        EXPECT_EQ(packed(1).bytes[frame_at_x], 15) << cut;
        EXPECT_EQ(engine_sounds[0].gain_factor, 0.0f) << cut << ": a rider whose frames ran out is heard";
        EXPECT_EQ(engine_sounds[1].gain_factor, 0.0f) << cut;
    }
    for (int i = 0; i < 50; i++) race_step();
    EXPECT_EQ(packed(0).bytes[frame_at_x], 10);
    demo_seek(30);
    demo_seek(-60);
    EXPECT_EQ(race_tick, 1);
    EXPECT_EQ(packed(0).bytes[frame_at_x], 10);
    EXPECT_EQ(packed(1).bytes[frame_at_x], 15);
    EXPECT_EQ(engine_sounds[1].gain_factor, 1.0f);

    // The older form: 26 bytes a rider and tick.
    std::string old_frames;
    for (int t = 0; t < 300; t++)
        for (int k = 0; k < 2; k++) {
            PackedRiderFrame f = k ? b : a;
            f.bytes[frame_at_x] = uint8_t(t);
            f.bytes[frame_at_x + 1] = uint8_t(k);
            std::memcpy(f.bytes + 21, (k ? b : a).bytes + frame_at_front_axle, 5);
            old_frames.append(reinterpret_cast<const char *>(f.bytes), packed_frame_v4_bytes);
        }
    ASSERT_TRUE(test_write_file(home + "demos/old.ksdemo", "KS04 2 0 3 64\nfixture\n" + rider + rider + old_frames));
    play("@demos/old.ksdemo");
    ASSERT_EQ(demo_playback_version, 4);
    for (int i = 0; i < 200; i++) race_step();
    EXPECT_EQ(packed(0).bytes[frame_at_x], 200);
    EXPECT_EQ(packed(1).bytes[frame_at_x + 1], 1);
    demo_seek(-1);
    EXPECT_EQ(race_tick, 72);
    EXPECT_EQ(packed(0).bytes[frame_at_x], 72);
    EXPECT_EQ(packed(1).bytes[frame_at_x], 72);
    EXPECT_EQ(packed(1).bytes[frame_at_x + 1], 1);
}

// In a network race the recording takes every rider's received frames 127
// ticks late, so that the file's tick k holds tick k; nothing is written
// before that tick exists. States arrive every fourth tick, as the server
// sends them; the ticks between are blended.
TEST_F(DemoCourse, NetworkRaceRecordsTheReceivedFramesLate) {
    LineupCode codes[rider_slot_count] = {lineup_robot, lineup_robot};
    race_reset(codes, 0, 0, 0, 3, 0);
    PackedRiderFrame base = packed(0);
    rider_kinds[0] = rider_kind_frames;
    rider_kinds[1] = rider_kind_local;
    rider_frame_rings_clear();
    auto marked = [&](int slot, int tick) {
        PackedRiderFrame f = base;
        f.bytes[frame_at_x] = uint8_t(tick);
        f.bytes[frame_at_x + 1] = uint8_t(slot);
        return f;
    };
    net_socket = 1 << 20;  // stands for an open socket: only its sign is read here
    net_race_entry = 1;    // this client rides in the server's race: every rider is recorded
    race_tick = 0;
    demo_record_open();
    ASSERT_TRUE(demo_record_file);
    for (int tick = 0; tick <= 300; tick++) {
        race_tick = tick;
        for (int slot = 0; slot < 2 && tick % 4 == 0; slot++) {
            PackedRiderFrame f = marked(slot, tick);
            rider_frame_ring_store(slot, &f, tick);
        }
        demo_record_tick();
    }
    demo_record_close();
    net_socket = -1;
    net_race_entry = 40;
    DemoFile file = read_demo(home + "demos/default.ksdemo");
    ASSERT_EQ(file.riders, 2);
    ASSERT_EQ(file.ticks(), 300 - 127 + 1);
    for (int t = 0; t < file.ticks(); t++)
        for (int k = 0; k < 2; k++) {
            PackedRiderFrame got = file.frame(t, k);
            if (t % 4 == 0) {
                PackedRiderFrame want = marked(k, t);
                ASSERT_EQ(0, std::memcmp(got.bytes, want.bytes, packed_frame_bytes)) << t << " " << k;
            } else {
                EXPECT_NEAR(got.bytes[frame_at_x], t, 1) << t << " " << k;
                EXPECT_EQ(got.bytes[frame_at_x + 1], k);
            }
        }
}

// "namedemo" moves the recording to its name when it closes, and the
// Playback Race list learns of it.
TEST_F(DemoCourse, NamedRecordingMovesAndIsListed) {
    std::remove((home + "demos/practice.ksdemo").c_str());
    LineupCode codes[rider_slot_count] = {lineup_robot};
    race_reset(codes, 0, 1, 0, 3, 0);
    ASSERT_TRUE(demo_record_file);
    for (int i = 0; i < 20; i++) race_step();
    std::snprintf(demo_save_name, sizeof demo_save_name, "practice.ksdemo");
    race_reset(codes, 0, 0, 0, 3, 0);
    EXPECT_FALSE(demo_record_file);
    EXPECT_STREQ(demo_save_name, "");
    DemoFile moved = read_demo(home + "demos/practice.ksdemo");
    EXPECT_EQ(moved.riders, 1);
    EXPECT_EQ(moved.ticks(), 21);
    bool listed = false;
    for (int i = 0; i < demo_list_count; i++) listed = listed || std::strcmp(demo_list_names[i], "practice") == 0;
    EXPECT_TRUE(listed);
}

// A timed race watched from its demo is judged by its clock, as it was
// ridden: the playback ends it with the same finishers at the same ticks,
// though Playback Race asks for a race of 10 laps without a time limit.
TEST_F(DemoCourse, AWatchedTimedRaceEndsOnItsClock) {
    LineupCode codes[rider_slot_count] = {lineup_robot, lineup_robot};
    race_reset(codes, 0, 1, 30 * 128, 1, 0);
    race_start_tick = 64;
    demo_record_open();
    demo_record_tick();
    test_controller_reset();
    for (int slot = 0; slot < 2; slot++) rider_slots[slot]->personality_index = 0;
    int guard = 128 * 240;
    while (!results_final && guard-- > 0) {
        test_controller(rider_slots[0], 28);
        test_controller(rider_slots[1], 24);
        race_step();
    }
    ASSERT_EQ(results_final, 1);
    int32_t live_end = race_tick;
    RaceOrderEntry live[2] = {race_final_order[0], race_final_order[1]};
    ASSERT_GT(live[0].last_gate_tick, 30 * 128) << "the leader rides past the clock";
    demo_record_close();

    play("@demos/default.ksdemo");
    ASSERT_TRUE(demo_playback_file);
    EXPECT_EQ(race_time_limit_ticks, 30 * 128);
    EXPECT_EQ(race_laps, 1);
    EXPECT_EQ(race_final_lap, race_lap_unknown) << "the clock decides the last lap";
    while (!results_final && race_tick < live_end + 10) race_step();
    EXPECT_EQ(race_tick, live_end);
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(race_final_order[i].slot, live[i].slot) << i;
        EXPECT_EQ(race_final_order[i].last_gate_tick, live[i].last_gate_tick) << i;
    }
}

// A game killed in the middle of a recorded race leaves its demo under its
// own name, whole up to the last tick it finished and with no temporary
// file beside it, and the demo plays back to where the game stopped.
TEST_F(DemoCourse, ADemoOutlivesAGameKilledMidRace) {
    std::string folder = home + "demos/", path = folder + "default.ksdemo";
    std::remove(path.c_str());
    auto listing = [&]() {
        std::vector<std::string> names;
        if (DIR *dir = opendir(folder.c_str())) {
            while (dirent *e = readdir(dir))
                if (e->d_name[0] != '.') names.push_back(e->d_name);
            closedir(dir);
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    // Demos other tests of this program left stay as they are.
    std::vector<std::string> expected = listing();
    expected.push_back("default.ksdemo");
    std::sort(expected.begin(), expected.end());
    LineupCode codes[rider_slot_count] = {lineup_robot, lineup_robot};
    race_reset(codes, 0, 1, 0, 3, 0);
    ASSERT_TRUE(demo_record_file);
    race_start_tick = 64;
    const int ticks_before_kill = 300;
    std::fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        test_controller_reset();
        for (int i = 0; i < ticks_before_kill; i++) {
            for (int slot = 0; slot < 2; slot++) test_controller(rider_slots[slot], 25);
            race_step();
        }
        raise(SIGKILL);
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    // The parent's own handle on the file goes without a tick of its own.
    stream_delete(demo_record_file);
    demo_record_file = nullptr;

    EXPECT_EQ(listing(), expected) << "the demo under its own name, and no other file";
    DemoFile file = read_demo(path);
    ASSERT_EQ(file.riders, 2);
    ASSERT_EQ(file.ticks(), ticks_before_kill + 1) << "tick 0 and every tick the race ran";
    EXPECT_EQ((file.bytes.size() - file.header) % (2 * size_t(packed_frame_bytes)), 0u);

    play("@demos/default.ksdemo");
    ASSERT_TRUE(demo_playback_file);
    for (int t = 0; t < file.ticks(); t++) {
        if (t > 0) race_step();
        for (int k = 0; k < 2; k++) ASSERT_TRUE(same_state(packed(k), file.frame(t, k))) << "tick " << t;
    }
    auto x_of = [](const PackedRiderFrame &f) {
        return int(f.bytes[frame_at_x]) | int(f.bytes[frame_at_x + 1]) << 8 | int(f.bytes[frame_at_x + 2]) << 16;
    };
    EXPECT_NE(x_of(file.frame(0, 0)), x_of(file.frame(ticks_before_kill, 0)))
        << "the riders rode before the game died";
    race_step();
    EXPECT_TRUE(same_state(packed(0), file.frame(ticks_before_kill, 0))) << "it stops where the game stopped";
    EXPECT_EQ(engine_sounds[0].gain_factor, 0.0f);
}

// A recording that fails (a full disk) is named on the console and keeps
// what it could write under its own name, but does not move to the name
// "namedemo" gave it.
TEST_F(DemoCourse, AFailedRecordingIsSaidAndNotMoved) {
    std::string path = home + "demos/default.ksdemo", named = home + "demos/failed.ksdemo";
    std::remove(named.c_str());
    LineupCode codes[rider_slot_count] = {lineup_robot};
    for (auto &line : message_ring.lines) line[0] = 0;
    race_reset(codes, 0, 1, 0, 3, 0);
    ASSERT_TRUE(demo_record_file);
    for (int i = 0; i < 40; i++) race_step();
    stream_fail(demo_record_file);
    std::snprintf(demo_save_name, sizeof demo_save_name, "failed.ksdemo");
    EXPECT_EQ(demo_record_close(), 0);

    EXPECT_EQ(read_demo(path).ticks(), 41);
    FILE *moved = std::fopen(named.c_str(), "rb");
    EXPECT_EQ(moved, nullptr);
    if (moved) std::fclose(moved);
    bool said = false;
    for (const char *line : message_ring.lines) said = said || std::strstr(line, "Can't write \"demos/default.ksdemo\"");
    EXPECT_TRUE(said);
}

}  // namespace

namespace {

// A race of 40 robots on the start track, recorded from the reset until
// well after the gate drop, falls and all: every frame in the file holds
// the bytes the format defines for that rider at that tick, and the open
// recording ends on its last tick. The robots rarely fall by themselves
// now, so one is thrown off on the way to the first corner.
TEST_F(GeneratedTrack, ARobotRaceIsRecordedInTheFormatsOwnBytes) {
    std::string path = std::string(datadir_get(0)) + "demos/default.ksdemo";
    LineupCode codes[rider_slot_count];
    for (LineupCode &c : codes) c = lineup_robot;
    race_tick = 0;
    race_reset(codes, 0, 1, 0, 1000, 0);
    ASSERT_TRUE(demo_record_file);
    ASSERT_TRUE(rider_slots[rider_slot_count - 1]);
    race_start_tick = 128;
    std::vector<PackedRiderFrame> expected;
    auto expect_tick = [&expected] {
        for (int slot = 0; slot < rider_slot_count; slot++) {
            PackedRiderFrame f;
            reference_pack_frame(rider_slots[slot], &f);
            expected.push_back(f);
        }
    };
    expect_tick();  // tick 0, written by the reset
    const int ticks = 128 + 60 * 128;
    int fallen = 0;
    bool down[rider_slot_count] = {};
    // Where the processor has the lanes, the ticks take them and the
    // one-value-at-a-time packing in turn: both must give the format's bytes.
    const bool wide_here = rider_frame_wide_pack;
    for (int t = 0; t < ticks; t++) {
        rider_frame_wide_pack = wide_here && t % 2 == 0;
        if (t == 128 + 10 * 128) rider_throw_off(rider_slots[7]);
        race_step();
        expect_tick();
        for (int slot = 0; slot < rider_slot_count; slot++) {
            bool now = rider_is_crashed(rider_slots[slot]);
            fallen += now && !down[slot];
            down[slot] = now;
        }
    }
    rider_frame_wide_pack = wide_here;
    struct stat open_st;
    ASSERT_EQ(stat(path.c_str(), &open_st), 0);
    demo_record_close();

    DemoFile file = read_demo(path);
    ASSERT_EQ(file.riders, rider_slot_count);
    ASSERT_EQ(file.bytes.size(), file.header + expected.size() * packed_frame_bytes);
    EXPECT_EQ(size_t(open_st.st_size), file.bytes.size()) << "the open recording ends on its last tick";
    int differ = 0;
    std::string first;
    for (int t = 0; t <= ticks; t++)
        for (int k = 0; k < rider_slot_count; k++) {
            PackedRiderFrame got = file.frame(t, k);
            const PackedRiderFrame &want = expected[size_t(t) * rider_slot_count + size_t(k)];
            for (int i = 0; i < packed_frame_bytes; i++)
                if (got.bytes[i] != want.bytes[i] && differ++ == 0)
                    first = "tick " + std::to_string(t) + " rider " + std::to_string(k) + " byte " + std::to_string(i) +
                            ": " + std::to_string(got.bytes[i]) + " vs " + std::to_string(want.bytes[i]);
        }
    EXPECT_EQ(differ, 0) << first;
    EXPECT_GT(fallen, 0) << "the race had its falls";
}

// A time trial on the start track: the first lap line starts the recording,
// the lap after it becomes the fastest lap, and the next attempt races its
// ghost, which rides where the recorded lap rode.
TEST_F(GeneratedTrack, TimeTrialLapBecomesTheGhostOfTheNextAttempt) {
    std::string home = datadir_get(0);
    std::string fast = home + "rabbithill/fastlap.ksdemo", last = home + "rabbithill/lastlap.ksdemo";
    std::remove(fast.c_str());
    std::remove(last.c_str());
    race_reset(nullptr, 0, 0, 0, 1000, 0);
    ASSERT_STREQ(track_dir, "rabbithill");
    ASSERT_TRUE(time_trial_active);
    Rider *player = rider_slots[0];
    ASSERT_TRUE(player);
    followed_slot = 0;
    test_controller_reset();
    // The test controller can circle a gate it meets at a sharp angle: after
    // ten seconds without one the bike is set down before it, facing it,
    // with its progress kept (as the controller picks up a fallen bike).
    int last_gates = -1, since = 0;
    auto keep_going = [&]() {
        int gates = rider_get_gates_passed(player);
        since = gates == last_gates ? since + 1 : 0;
        last_gates = gates;
        if (since < 1280) return;
        since = 0;
        const TimingGate *gate = timing_sequence_gate(gates);
        if (!gate) return;
        int finished = player->finished;
        size_t times = player->gate_times.count;
        race_place_rider(player, gate->x - 15 * gate->dx, gate->z - 15 * gate->dz, std::atan2(-gate->dx, -gate->dz));
        player->gates_passed = gates;
        player->gate_times.count = times;
        player->finished = finished;
        physics_contact_group_empty();
    };
    // A lap closes when the player first reaches the lap line, and after that
    // whenever its gates go back to the lap line's at the close.
    int closes = 0;
    auto ride_to_close = [&](int wanted, float speed, std::vector<std::array<double, 3>> *track) {
        int guard = 128 * 600;
        while (closes < wanted && guard-- > 0) {
            keep_going();
            test_controller(player, speed);
            int before = rider_get_gates_passed(player);
            race_step();
            int after = rider_get_gates_passed(player);
            if ((closes == 0 && after >= first_lap_gate_count) || after < before) closes++;
            if (track && closes < wanted) {
                const dReal *p = dBodyGetPosition(player->frame_body);
                track->push_back({p[0], p[1], p[2]});
            }
        }
        ASSERT_EQ(closes, wanted);
    };
    // Over the lap line: the lap recording starts; there is no ghost yet.
    ride_to_close(1, 24, nullptr);
    EXPECT_FALSE(rider_slots[1]);
    EXPECT_TRUE(demo_record_file);
    // One whole lap, recorded: it becomes "fastlap.ksdemo" and its ghost appears.
    std::vector<std::array<double, 3>> lap_path;
    ride_to_close(2, 24, &lap_path);
    std::string bytes = test_read_file(fast);
    ASSERT_EQ(bytes.rfind("KS05 1 0 1000 ", 0), 0u) << bytes.substr(0, 40);
    EXPECT_NE(bytes.find("\nrabbithill\n"), std::string::npos);
    Rider *ghost = rider_slots[1];
    ASSERT_TRUE(ghost);
    EXPECT_EQ(rider_kinds[1], rider_kind_frames);
    EXPECT_GT(time_trial_best_ticks, 0);
    EXPECT_TRUE(demo_playback_file);

    // The next attempt, ridden slower: the ghost follows the recorded lap.
    size_t ticks = std::min(lap_path.size(), size_t(128 * 4));
    for (size_t j = 0; j < ticks; j++) {
        test_controller(player, 16);
        race_step();
        const dReal *g = dBodyGetPosition(ghost->frame_body);
        for (int k = 0; k < 3; k++) ASSERT_NEAR(g[k], lap_path[j][k], 0.01) << "tick " << j;
    }
    const dReal *g = dBodyGetPosition(ghost->frame_body), *p = dBodyGetPosition(player->frame_body);
    double gap = std::sqrt((g[0] - p[0]) * (g[0] - p[0]) + (g[2] - p[2]) * (g[2] - p[2]));
    EXPECT_GT(gap, 12) << "the ghost rides its faster lap ahead";

    // The ghost drawn ahead of the rider, from the bike's camera.
    const int w = 1280, h = 720;
    auto draw = [&]() {
        OffscreenFrame off;
        EXPECT_TRUE(offscreen_frame_begin(&off, w, h));
        view_width = w;
        view_height = h;
        for (int frame = 0; frame < 40; frame++) {
            terrain_background_step(track_terrain);
            offscreen_frame_bind(&off);
            view_set_projection(w, h);
            float seat[3];
            rider_seat_point(player, seat);
            render_bike_camera_view(rider_get_frame_body(player), seat, 0);
        }
        std::vector<unsigned char> rgb = offscreen_frame_read(&off);
        offscreen_frame_end(&off);
        return rgb;
    };
    std::vector<unsigned char> with_ghost = draw();
    artefact_write_png("time_trial_ghost_1280x720.png", with_ghost, w, h);
    rider_slots[1] = nullptr;
    std::vector<unsigned char> without = draw();
    rider_slots[1] = ghost;
    int differing = 0;
    for (size_t i = 0; i + 2 < with_ghost.size(); i += 3)
        differing += std::abs(with_ghost[i] - without[i]) + std::abs(with_ghost[i + 1] - without[i + 1]) +
                         std::abs(with_ghost[i + 2] - without[i + 2]) >
                     30;
    EXPECT_GT(differing, 500) << "the ghost is drawn";

    demo_playback_close();
    demo_record_close();
    std::remove(fast.c_str());
    std::remove(last.c_str());
}

}  // namespace
