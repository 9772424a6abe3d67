#include <gtest/gtest.h>

#include <GL/gl.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core.h"
#include "engine/font.h"
#include "engine/texture.h"
#include "game/hud.h"
#include "game/main_loop.h"
#include "race_fixture.h"
#include "sim/drivetrain.h"
#include "support/offscreen_frame.h"
#include "world/terrain_query.h"
#include "world/terrain_mesh.h"
#include "world/view.h"

namespace {

// The world view's projection (a 4:3 field of 90 degrees), as the HUD finds it.
void project(int width, int height) {
    view_width = width;
    view_height = height;
    if (float(width) / height > 4.0f / 3) {
        view_tan_half_height = 0.75f;
        view_tan_half_width = float(width) / height * 0.75f;
    } else {
        view_tan_half_width = 1;
        view_tan_half_height = float(height) / width;
    }
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-0.25 * view_tan_half_width, 0.25 * view_tan_half_width, -0.25 * view_tan_half_height,
              0.25 * view_tan_half_height, 0.25, 5000);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

const float sky[3] = {0.45f, 0.62f, 0.82f};

struct WindowSizeCase {
    int width, height;
    const char *name;
};

struct Frame {
    int width, height;
    std::vector<unsigned char> rgb;
    const unsigned char *at(int x, int y_from_top) const {
        return &rgb[(size_t(height - 1 - y_from_top) * width + x) * 3];
    }
};

// Pixels of a window rectangle (top-left origin, fractions of the window)
// that pass a test.
template <typename F>
int count_in(const Frame &f, double x0, double y0, double x1, double y1, F test) {
    int n = 0;
    for (int y = int(y0 * f.height); y < int(y1 * f.height); y++)
        for (int x = int(x0 * f.width); x < int(x1 * f.width); x++) n += test(f.at(x, y));
    return n;
}
bool dark(const unsigned char *p) { return p[0] < 70 && p[1] < 70 && p[2] < 70; }
// Ink on the pit board's white face, faint at small sizes.
bool inked(const unsigned char *p) { return p[0] < 160 && p[1] < 160 && p[2] < 160; }
bool not_sky(const unsigned char *p) {
    return std::abs(p[0] - int(sky[0] * 255)) + std::abs(p[1] - int(sky[1] * 255)) + std::abs(p[2] - int(sky[2] * 255)) > 24;
}
bool arrow_red(const unsigned char *p) { return p[0] > 200 && p[1] < 40 && p[2] < 40; }

// Loads the fonts and HUD pictures of the staged data once per program.
// Loaded as the program loads them, before any track: kept for good, so the
// race resets' track loads never free them.
void load_hud_pictures() {
    int generation = texture_generation;
    texture_generation = 0;
    if (!font_main.texture) fonts_init();
    hud_tach_texture = texture_load("!@tach.png");
    hud_shifter_texture = texture_load("!@shifter.png");
    hud_pitboard_texture = texture_load("!@pitboard.png");
    texture_generation = generation;
}

Frame draw_hud(int width, int height, int slot, bool overlay) {
    OffscreenFrame off;
    Frame f{width, height, {}};
    if (!offscreen_frame_begin(&off, width, height)) return f;
    project(width, height);
    glClearColor(sky[0], sky[1], sky[2], 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    hud_draw(slot);
    if (overlay) hud_draw_overlay(slot);
    f.rgb = offscreen_frame_read(&off);
    offscreen_frame_end(&off);
    return f;
}

// The red of the followed rider's arrow on the map: its centre in pixels.
bool arrow_centre(const Frame &f, double *x, double *y) {
    double sx = 0, sy = 0;
    int n = 0;
    for (int py = 0; py < f.height / 2; py++)
        for (int px = f.width / 2; px < f.width; px++)
            if (arrow_red(f.at(px, py))) sx += px, sy += py, n++;
    if (n == 0) return false;
    *x = sx / n, *y = sy / n;
    return true;
}

// The generated start track, loaded by the race reset, with the HUD's pictures.
struct HudOnTrack : GeneratedTrack {
    void SetUp() override {
        GeneratedTrack::SetUp();
        load_hud_pictures();
    }
    void TearDown() override {
        settings.draw_fps = settings.draw_time = 0;
        GeneratedTrack::TearDown();
    }
};

void ride(int ticks) {
    for (int i = 0; i < ticks; i++) {
        Rider *r = rider_slots[0];
        if (race_tick > race_start_tick) {
            rider_set_front_brake(r, 0);
            rider_set_rear_brake(r, 0);
            rider_set_clutch(r, 1);
            rider_set_automatic_shifting(r, 1);
            rider_set_throttle(r, 0.55f);
        }
        race_step();
    }
}

}  // namespace

TEST_F(HudOnTrack, FreeRideShowsGaugesBoardsAndAMovingMapDot) {
    LineupCode codes[rider_slot_count] = {lineup_human, lineup_robot};
    race_reset(codes, 0, 0, 0, 1000, 0);
    ASSERT_STREQ(track_dir, "rabbithill");
    ASSERT_NE(track_map_texture, 0u);
    ASSERT_TRUE(rider_slots[0]);
    followed_slot = 0;
    race_start_tick = 64;
    settings.draw_fps = settings.draw_time = 1;
    console_message("Welcome to Rabbit Hill");
    ride(200);
    frame_step_max = 0;  // a first frame that took no measurable time
    Frame first = draw_hud(1280, 720, 0, true);
    ASSERT_FALSE(first.rgb.empty());
    artefact_write_png("hud_free_ride_start_1280x720.png", first.rgb, 1280, 720);
    EXPECT_EQ(frame_step_max, 0);
    EXPECT_EQ(frame_step_min, 1);
    ride(128 * 4);
    frame_step_max = 1.0 / 60;
    Frame later = draw_hud(1280, 720, 0, true);
    artefact_write_png("hud_free_ride_1280x720.png", later.rgb, 1280, 720);
    Frame small = draw_hud(640, 480, 0, true);
    artefact_write_png("hud_free_ride_640x480.png", small.rgb, 640, 480);

    for (const Frame *f : {&later, &small}) {
        SCOPED_TRACE(f->width);
        const double aspect = double(f->width) / f->height;
        // Tachometer: a dark dial at the bottom right, the gear in white at its centre.
        double tach = 0.2334 / aspect;  // its side as a fraction of the width (0.2334 of the height)
        EXPECT_GT(count_in(*f, 1 - tach, 1 - 0.2334, 1, 1, dark), 1000);
        EXPECT_GT(count_in(*f, 1 - tach * 0.66, 1 - 0.2334 * 0.66, 1 - tach * 0.34, 1 - 0.2334 * 0.34,
                           [](const unsigned char *p) { return p[0] > 230 && p[1] > 230 && p[2] > 230; }),
                  50);
        // Pit board at the bottom left: black text on its white face, on the
        // number's line and on the lap and position line.
        double board = 0.6227 / 2 / aspect;
        auto row = [&](double y_board) { return 1 - 0.6227 / 2 * y_board; };
        EXPECT_GT(count_in(*f, board * 0.37, row(0.75), board * 0.9, row(0.68), inked), 30) << "number";
        EXPECT_GT(count_in(*f, board * 0.37, row(0.627), board * 0.95, row(0.539), inked), 30) << "lap and position";
        // Map at the top right; the information lines at the top left.
        double map = 0.4668 / 2 / aspect;
        EXPECT_GT(count_in(*f, 1 - map, 0, 1, 0.4668 / 2, not_sky), 0.1 * map * f->width * 0.2334 * f->height);
        EXPECT_GT(count_in(*f, 0, 0, 0.2, 0.06, [](const unsigned char *p) { return p[0] > 200 && p[1] > 200; }), 20);
    }
    // The rider's arrow moved on the map between the two frames.
    double x0, y0, x1, y1;
    ASSERT_TRUE(arrow_centre(first, &x0, &y0));
    ASSERT_TRUE(arrow_centre(later, &x1, &y1));
    EXPECT_GT(std::hypot(x1 - x0, y1 - y0), 2.0);
    // The race title is shown only in the first seconds.
    EXPECT_GT(count_in(first, 0.3, 0.4, 0.7, 0.6, not_sky), count_in(later, 0.3, 0.4, 0.7, 0.6, not_sky) + 200);
}

TEST_F(HudOnTrack, EmptySlotDrawsOnlyTheMapAndTitle) {
    LineupCode codes[rider_slot_count] = {lineup_robot};
    race_reset(codes, 0, 0, 0, 1000, 0);
    ASSERT_NE(track_map_texture, 0u);
    race_tick = 128 * 10;  // past the title
    Frame f = draw_hud(1280, 720, 5, false);
    EXPECT_EQ(count_in(f, 0, 0.5, 1, 1, not_sky), 0) << "no tachometer or pit board";
    EXPECT_GT(count_in(f, 0.8, 0, 1, 0.2, not_sky), 2000) << "the map";
    // A track without a map draws nothing at all.
    unsigned map = track_map_texture;
    track_map_texture = 0;
    Frame none = draw_hud(1280, 720, 5, false);
    track_map_texture = map;
    EXPECT_EQ(count_in(none, 0, 0, 1, 1, not_sky), 0);
}

TEST_F(HudOnTrack, NeedlePointsByTheEngineSpeed) {
    LineupCode codes[rider_slot_count] = {lineup_human};
    race_reset(codes, 0, 0, 0, 1000, 0);
    race_tick = 128 * 10;
    Rider *r = rider_slots[0];
    ASSERT_TRUE(r);
    struct Case {
        float rpm;
        double dx, dy;  // where the needle lies, in tach half-sizes from the centre (y up)
    };
    // 16.875 degrees a thousand rpm: 2667 rpm lies a quarter turn left of 8000.
    const Case cases[] = {{8000, 0, 0.6}, {0, -0.42, -0.42}, {16000, 0.42, -0.42}, {2667, -0.6, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rpm);
        r->engine_speed = c.rpm / radians_per_second_to_rpm;
        Frame f = draw_hud(1280, 720, 0, false);
        const double s = 0.23340251273656992 * 360;  // tach half-size in pixels
        const double cx = 1280 - s, cy = 720 - s;
        auto red_near = [&](double dx, double dy) {
            int n = 0;
            for (int y = int(cy - dy * s) - 3; y <= int(cy - dy * s) + 3; y++)
                for (int x = int(cx + dx * s) - 3; x <= int(cx + dx * s) + 3; x++) {
                    const unsigned char *p = f.at(x, y);
                    n += p[0] > 150 && p[0] < 205 && p[1] < 30 && p[2] < 30;
                }
            return n;
        };
        EXPECT_GT(red_near(c.dx, c.dy), 10);
        EXPECT_EQ(red_near(-c.dx, -c.dy), 0) << "nothing on the opposite side";
    }
}

// ---------------------------------------------------------------------------
// The boards' arithmetic on the four-gate field (first lap 3 gates, later laps 3)
// ---------------------------------------------------------------------------

namespace {

// Gives a rider gate times: passes gates 0..n-1 at the given ticks.
void pass_gates(Rider *r, const std::vector<int> &ticks) {
    for (size_t k = 0; k < ticks.size(); k++) rider_set_gate_time(r, int(k), ticks[k]);
    r->gates_passed = int32_t(ticks.size());
}

RaceOrderEntry entry(int slot) {
    const Rider *r = rider_slots[slot];
    int g = r->gates_passed;
    return RaceOrderEntry{slot, g, g > 0 ? rider_get_gate_time(r, g - 1) : 0};
}

}  // namespace

TEST_F(RaceField, GapToTheRiderAheadOrBehind) {
    reset_with({{0, lineup_robot}, {1, lineup_robot}, {2, lineup_robot}});
    pass_gates(rider_slots[0], {100, 300, 500, 700});
    pass_gates(rider_slots[1], {120, 330, 560, 760});
    pass_gates(rider_slots[2], {150, 400, 640});
    RaceOrderEntry order[3] = {entry(0), entry(1), entry(2)};
    struct Case {
        int count, p;
        int32_t gap;
    };
    const Case cases[] = {
        {3, 0, 60},    // the leader's lead over the second, on the same gate
        {3, 1, -60},   // the second behind the leader
        {3, 2, -80},   // a gate down: compared at the gate both passed
        {1, 0, 0},     // a lone rider
        {3, 5, 0},     // not in the order
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.p);
        EXPECT_EQ(hud_gap_ticks(order, c.count, c.p), c.gap);
    }
    order[1].last_gate_tick = 0;  // a time not yet known
    EXPECT_EQ(hud_gap_ticks(order, 3, 0), 0);
}

// The pit board's sign tells ahead from behind even when the last gate both
// riders crossed is from before one went by the other.
TEST_F(RaceField, PitBoardGapIsPositiveOnlyWhenAhead) {
    reset_with({{0, lineup_robot}, {1, lineup_robot}, {2, lineup_robot}});
    // Slot 2 was second at gates 0 and 1, then lost its way: slot 1, far back
    // at gate 1, went by and crossed gate 2 at 420.
    pass_gates(rider_slots[0], {110, 250, 350, 450});
    pass_gates(rider_slots[1], {150, 300, 420});
    pass_gates(rider_slots[2], {100, 200});
    RaceOrderEntry order[3] = {entry(0), entry(1), entry(2)};
    struct Case {
        int p;
        uint32_t now;
        int32_t part_gap, board_gap;
    };
    const Case cases[] = {
        {2, 600, 100, -180},  // ahead at gate 1, passed since: behind by at least 600 - 420
        {2, 420, 100, 0},     // just passed at the gate
        {1, 600, -70, -70},   // behind on gate 2: as the rule has it
        {0, 600, 70, 70},     // the leader's lead
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.p);
        EXPECT_EQ(hud_gap_ticks(order, 3, c.p), c.part_gap);
        EXPECT_EQ(hud_pitboard_gap_ticks(order, 3, c.p, c.now), c.board_gap);
    }
    // Once it crosses gate 2 itself the gap is exact again.
    pass_gates(rider_slots[2], {100, 200, 650});
    order[2] = entry(2);
    EXPECT_EQ(hud_pitboard_gap_ticks(order, 3, 2, 700), -230);

    // A leader who went by after the last gate both crossed.
    reset_with({{0, lineup_robot}, {1, lineup_robot}});
    pass_gates(rider_slots[0], {100, 200, 600});
    pass_gates(rider_slots[1], {90, 150});
    RaceOrderEntry two[2] = {entry(0), entry(1)};
    EXPECT_EQ(hud_gap_ticks(two, 2, 0), -50);
    EXPECT_EQ(hud_pitboard_gap_ticks(two, 2, 0, 700), 100);
    EXPECT_EQ(hud_gap_ticks(two, 2, 1), 50);
    EXPECT_EQ(hud_pitboard_gap_ticks(two, 2, 1, 700), -100);
}

TEST_F(RaceField, LappingBarNamesRidersAboutToLap) {
    reset_with({{0, lineup_robot}, {1, lineup_robot}});
    strcpy(rider_slots[0]->race_number, "12");
    // The followed rider (slot 1) passed gates 0..3; gate 3 at tick 1000.
    pass_gates(rider_slots[1], {200, 500, 800, 1000});
    struct Case {
        int leader_after;  // ticks after the followed rider's gate at the same place
        bool listed;
    };
    const Case cases[] = {{int(2.5 * 128), true}, {3 * 128, false}, {0, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.leader_after);
        // One lap ahead: the leader's last gate (6) lies where the follower's gate 3 is.
        pass_gates(rider_slots[0], {100, 200, 300, 400, 600, 800, 1000 + c.leader_after});
        RaceOrderEntry order[2] = {entry(0), entry(1)};
        char list[64];
        hud_lapping_riders(order, 2, 1, list, sizeof list);
        EXPECT_STREQ(list, c.listed ? " 12 " : "");
    }
    // A course without lap gates has nobody to lap and divides by nothing.
    int saved = lap_gate_count;
    lap_gate_count = 0;
    RaceOrderEntry order[2] = {entry(0), entry(1)};
    char list[64] = "x";
    hud_lapping_riders(order, 2, 1, list, sizeof list);
    EXPECT_STREQ(list, "");
    EXPECT_EQ(hud_laps_from_gates(5), 1);
    lap_gate_count = saved;
    EXPECT_EQ(hud_laps_from_gates(2), 0);
    EXPECT_EQ(hud_laps_from_gates(3), 1);
    EXPECT_EQ(hud_laps_from_gates(6), 2);
}

TEST(HudText, FramesPerSecondAndRaceLength) {
    struct Fps {
        double step;
        int fps;
    };
    const Fps fps[] = {{1.0 / 60, 60}, {0.1, 10}, {0, 0}, {-1, 0}, {std::nan(""), 0}, {1e-12, INT_MAX}};
    for (const Fps &c : fps) EXPECT_EQ(hud_frames_per_second(c.step), c.fps) << c.step;

    struct Length {
        int32_t limit, laps;
        const char *text;
    };
    const Length lengths[] = {{0, 3, "3 laps"},
                              {10 * 60 * 128, 0, "10 minutes"},
                              {15 * 60 * 128 + 40 * 128, 2, "16 minutes + 2 laps"},
                              {20 * 128, 0, "0 minutes"}};
    int32_t saved_limit = race_time_limit_ticks, saved_laps = race_laps;
    for (const Length &c : lengths) {
        race_time_limit_ticks = c.limit;
        race_laps = c.laps;
        char text[64];
        race_length_text(text, sizeof text);
        EXPECT_STREQ(text, c.text);
    }
    race_time_limit_ticks = saved_limit;
    race_laps = saved_laps;
}

// A two-lap race whose gate times are written in: the board appears once the
// leader has finished, and shows its rows over the view.
TEST_F(RaceField, ResultsBoardAfterAShortRace) {
    load_hud_pictures();
    reset_with({{0, lineup_robot}, {1, lineup_robot}, {2, lineup_robot}}, 2);
    followed_slot = 1;
    race_start_tick = 64;
    for (int s = 0; s < 3; s++) strcpy(rider_slots[s]->race_number, s == 0 ? "7" : s == 1 ? "42" : "999");
    pass_gates(rider_slots[0], {900, 2000, 3100, 4200, 5300});
    pass_gates(rider_slots[1], {950, 2100, 3300, 4500, 5700});
    pass_gates(rider_slots[2], {1000, 2200, 3400, 4600});
    message_ring.visible = 0;
    race_tick = 6300;
    race_update_order();
    Frame before = draw_hud(1280, 720, 1, true);
    rider_set_gate_time(rider_slots[0], 5, 6400);
    rider_slots[0]->gates_passed = 6;
    race_tick = 6500;
    race_update_order();
    ASSERT_EQ(results_final, 0) << "two riders still on their last lap";
    Frame leader_in = draw_hud(1280, 720, 1, true);
    Rider *second = rider_slots[1];
    rider_set_gate_time(second, 5, 6700);
    second->gates_passed = 6;
    Rider *third = rider_slots[2];
    for (int k = 4; k < 6; k++) rider_set_gate_time(third, k, 5600 + 700 * (k - 4));
    third->gates_passed = 6;
    race_tick = 7000;
    race_update_order();
    ASSERT_EQ(results_final, 1);
    Frame final = draw_hud(1280, 720, 1, true);
    artefact_write_png("hud_results_1280x720.png", final.rgb, 1280, 720);
    artefact_write_png("hud_results_unofficial_1280x720.png", leader_in.rgb, 1280, 720);
    // The board stands at the top left, 17 of the 50 lines wide.
    const double board_right = 17.25 * 720 / 50 / 1280;
    auto board_pixels = [&](const Frame &f) { return count_in(f, 0.005, 0.01, board_right, 0.25, not_sky); };
    EXPECT_LT(board_pixels(before), 200) << "no board before the leader finishes";
    EXPECT_GT(board_pixels(leader_in), 5000);
    EXPECT_GT(board_pixels(final), board_pixels(leader_in) + 2000) << "the final board lists every rider and the race time";
}

// The pause banner: one centred line near the top of a 30-line frame, at any
// window shape; a window of no height draws nothing and does not fail.
TEST_F(HudOnTrack, BannerIsCentredOnItsLine) {
    const struct {
        int width, height;
    } sizes[] = {{1280, 720}, {640, 480}};
    for (const auto &s : sizes) {
        SCOPED_TRACE(s.width);
        OffscreenFrame off;
        ASSERT_TRUE(offscreen_frame_begin(&off, s.width, s.height));
        project(s.width, s.height);
        glClearColor(sky[0], sky[1], sky[2], 1);
        glClear(GL_COLOR_BUFFER_BIT);
        banner_draw("Paused", 1);
        banner_draw("Warmup mode - collisions disabled", 28);
        Frame f{s.width, s.height, offscreen_frame_read(&off)};
        offscreen_frame_end(&off);
        if (s.width == 1280) artefact_write_png("banners_1280x720.png", f.rgb, s.width, s.height);
        const double line = 1.0 / 30;
        for (int n : {1, 28}) {
            // Ink on the banner's line, centred across the window.
            int left = f.width, right = -1;
            for (int y = int((n - 1) * line * f.height); y < int(n * line * f.height); y++)
                for (int x = 0; x < f.width; x++)
                    if (not_sky(f.at(x, y))) left = std::min(left, x), right = std::max(right, x);
            ASSERT_GE(right, left) << n;
            EXPECT_NEAR((left + right) / 2.0, f.width / 2.0, 4) << n;
        }
        EXPECT_EQ(count_in(f, 0, 2 * line, 1, 26 * line, not_sky), 0);
    }
    float saved = view_tan_half_height;
    view_tan_half_height = 0;
    banner_draw("Paused", 1);
    view_tan_half_height = saved;
}

// The HUD over the drawn track from the bike's camera, as a player sees it.
TEST_F(HudOnTrack, HudOverTheWorldFromTheBike) {
    LineupCode codes[rider_slot_count] = {lineup_human, lineup_robot};
    race_reset(codes, 0, 0, 0, 1000, 0);
    ASSERT_TRUE(rider_slots[0]);
    followed_slot = 0;
    race_start_tick = 64;
    settings.draw_fps = 1;
    ride(128 * 3);
    frame_step_max = 1.0 / 30;
    for (const WindowSizeCase &s : {WindowSizeCase{1280, 720, "hud_over_world_1280x720.png"},
                                    WindowSizeCase{640, 480, "hud_over_world_640x480.png"}}) {
        SCOPED_TRACE(s.name);
        OffscreenFrame off;
        ASSERT_TRUE(offscreen_frame_begin(&off, s.width, s.height));
        view_width = s.width;
        view_height = s.height;
        view_mode = view_bike;  // as the main loop draws it
        // Frames enough for the ground textures around the camera to be made.
        for (int frame = 0; frame < 40; frame++) {
            terrain_background_step(track_terrain);
            ASSERT_TRUE(offscreen_frame_bind(&off));
            view_set_projection(s.width, s.height);
            main_loop_draw_view();
        }
        ASSERT_TRUE(offscreen_frame_bind(&off));
        view_set_projection(s.width, s.height);
        main_loop_draw_view();
        ASSERT_TRUE(offscreen_frame_bind(&off)) << "the world view left the frame";
        hud_draw(0);
        hud_draw_overlay(0);
        Frame f{s.width, s.height, offscreen_frame_read(&off)};
        offscreen_frame_end(&off);
        artefact_write_png(s.name, f.rgb, s.width, s.height);
        const double aspect = double(s.width) / s.height;
        // The dial and the white board still stand out over the scene.
        EXPECT_GT(count_in(f, 1 - 0.2334 / aspect, 1 - 0.2334, 1, 1, dark), 500);
        EXPECT_GT(count_in(f, 0.01, 1 - 0.2, 0.6227 / 2 / aspect - 0.01, 1 - 0.05,
                           [](const unsigned char *p) { return p[0] > 230 && p[1] > 230 && p[2] > 220; }),
                  500);
    }
}

// The roll gauge against the flat field: a ring segment that grows with the
// lean from the horizontal, black up to 36 degrees and red beyond.
TEST_F(RaceField, RollGaugeTurnsRedPastThirtySixDegrees) {
    reset_with({{0, lineup_human}});
    followed_slot = 0;
    race_tick = 128 * 10;
    ASSERT_EQ(settings.lean_indicator.index, 1);
    struct Case {
        float degrees;
        int red, dark;  // pixels expected at the segment's middle
    };
    const Case cases[] = {{45, 1, 0}, {20, 0, 1}, {-45, 1, 0}, {0, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.degrees);
        dMatrix3 turn;
        float roll = c.degrees * 3.14159265f / 180;
        dRFromAxisAndAngle(turn, 0, 0, 1, roll);
        dBodySetRotation(rider_get_frame_body(rider_slots[0]), turn);
        Frame f = draw_hud(1280, 720, 0, false);
        // The middle of the segment, at 0.9 of the gauge's radius: for a lean
        // to the right the segment runs from (roll - 90) to -90 degrees.
        float middle = roll >= 0 ? (roll - 3.14159265f) / 2 + 0.0f : (3.14159265f + roll) / 2;
        if (c.degrees == 0) middle = -3.14159265f / 2;
        const double radius = 0.9336 * 360 * 0.9;
        int x = int(640 + std::sin(middle) * radius), y = int(360 - std::cos(middle) * radius);
        const unsigned char *p = f.at(x, y);
        const int clear_r = int(sky[0] * 255), clear_g = int(sky[1] * 255);
        bool red = p[0] > clear_r + 20 && p[1] < clear_g - 20;
        bool darker = p[0] < clear_r - 20 && p[1] < clear_g - 20;
        EXPECT_EQ(red, c.red == 1) << int(p[0]) << " " << int(p[1]) << " " << int(p[2]);
        EXPECT_EQ(darker, c.dark == 1) << int(p[0]) << " " << int(p[1]) << " " << int(p[2]);
    }
}

// The HUD's flat shapes (the needle, the roll gauge, the lapping bar, the
// riders' dots and the arrow on the map) are drawn through the font's white
// block, so that the GL driver draws them with what it built for the text:
// their pixels are those of the same shapes drawn untextured.
TEST_F(RaceField, FlatShapesThroughTheFontAreThePlainOnes) {
    load_hud_pictures();
    reset_with({{0, lineup_robot}, {1, lineup_robot}});
    followed_slot = 1;
    race_tick = 128;
    // Slot 0 about to lap the followed rider, who leans 45 degrees.
    strcpy(rider_slots[0]->race_number, "12");
    pass_gates(rider_slots[1], {200, 500, 800, 1000});
    pass_gates(rider_slots[0], {100, 200, 300, 400, 600, 800, 1000 + 128});
    race_order[0] = entry(0);
    race_order[1] = entry(1);
    race_order_count = 2;
    dMatrix3 turn;
    dRFromAxisAndAngle(turn, 0, 0, 1, 45 * 3.14159265f / 180);
    dBodySetRotation(rider_get_frame_body(rider_slots[1]), turn);
    const std::vector<unsigned char> grey((16 + 4 + 1) * 3, 90);  // a 4 x 4 map with its mip levels
    unsigned saved_map = track_map_texture;
    track_map_texture = texture_create(grey.data(), 4, 4, 3);
    ASSERT_TRUE(font_main.has_solid);
    Frame through = draw_hud(640, 480, 1, true);
    font_main.has_solid = false;
    Frame plain = draw_hud(640, 480, 1, true);
    font_main.has_solid = true;
    GLuint map = track_map_texture;
    glDeleteTextures(1, &map);
    track_map_texture = saved_map;
    artefact_write_png("hud_flat_shapes_640x480.png", through.rgb, 640, 480);
    ASSERT_EQ(through.rgb.size(), plain.rgb.size());
    int differing = 0;
    for (size_t i = 0; i < through.rgb.size(); i++) differing += through.rgb[i] != plain.rgb[i];
    EXPECT_EQ(differing, 0);
    // The shapes are there to compare: the red gauge and the needle, the
    // blue lapping bar along the bottom, the riders' dots on the grey map.
    EXPECT_GT(count_in(through, 0, 0, 1, 1, [](const unsigned char *p) { return p[0] > 150 && p[1] < 100; }), 200);
    EXPECT_GT(count_in(through, 0, 0.95, 1, 1, [](const unsigned char *p) { return p[2] > 200 && p[0] < 100; }),
              1000);
    EXPECT_GT(count_in(through, 0.75, 0, 1, 0.35, [](const unsigned char *p) { return p[0] < 40 && p[1] < 40; }),
              4);
}

// A rider who skipped a gate gets the time he gained added; the final board
// lists him in red under the race time.
TEST_F(RaceField, PenaltyLinesUnderTheFinalResults) {
    load_hud_pictures();
    reset_with({{0, lineup_robot}, {1, lineup_robot}}, 2);
    followed_slot = 0;
    race_start_tick = 64;
    message_ring.visible = 0;
    // Both ride two laps; slot 1 cuts from gate 3 straight to gate 5 in far
    // less time than the field's usual split.
    pass_gates(rider_slots[0], {900, 2000, 3100, 4200, 5300, 6400});
    pass_gates(rider_slots[1], {950, 2100, 3200, 4300, -1, 4500});
    race_tick = 7000;
    race_update_order();
    ASSERT_EQ(results_final, 1);
    const RaceOrderEntry *cut = nullptr;
    for (int i = 0; i < race_final_order_count; i++)
        if (race_final_order[i].slot == 1) cut = &race_final_order[i];
    ASSERT_TRUE(cut);
    ASSERT_GT(cut->last_gate_tick, 4500) << "the cut earned a penalty";
    Frame f = draw_hud(1280, 720, 0, true);
    artefact_write_png("hud_results_penalty_1280x720.png", f.rgb, 1280, 720);
    int red = count_in(f, 0, 0, 0.25, 0.3, [](const unsigned char *p) { return p[0] > p[2] + 40 && p[0] > p[1] + 40; });
    EXPECT_GT(red, 30);
}

// The HUD draws over whatever the world view left switched on (a depth
// buffer full of near ground, fog) and hands that state back unchanged.
TEST_F(HudOnTrack, DrawsOverTheViewsStateAndRestoresIt) {
    LineupCode codes[rider_slot_count] = {lineup_human};
    race_reset(codes, 0, 0, 0, 1000, 0);
    race_tick = 128 * 10;
    OffscreenFrame off;
    ASSERT_TRUE(offscreen_frame_begin(&off, 640, 480));
    project(640, 480);
    glClearColor(sky[0], sky[1], sky[2], 1);
    glClearDepth(0);  // everything nearer than the HUD fails the depth test
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glClearDepth(1);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glEnable(GL_FOG);
    glEnable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ZERO);
    hud_draw(0);
    hud_draw_overlay(0);
    banner_draw("Paused", 1);
    Frame f{640, 480, offscreen_frame_read(&off)};
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_TRUE(glIsEnabled(GL_FOG));
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    GLint source = 0;
    glGetIntegerv(GL_BLEND_SRC, &source);
    EXPECT_EQ(source, GL_ONE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_FOG);
    glDisable(GL_CULL_FACE);
    offscreen_frame_end(&off);
    EXPECT_GT(count_in(f, 1 - 0.2334 / (4.0 / 3), 1 - 0.2334, 1, 1, dark), 500) << "the dial shows";
}

// Every rider who has finished has his line, in order: a lapped rider who
// has finished is listed although one ahead of him is still on his last lap.
TEST_F(RaceField, ResultsBoardListsEveryFinishedRiderInOrder) {
    reset_with({{0, lineup_robot}, {1, lineup_robot}, {2, lineup_robot}, {3, lineup_robot}}, 2);
    struct Case {
        const char *finished;  // by place: 1 finished, 0 still riding
        std::vector<int> rows;
    };
    const Case cases[] = {
        {"0111", {}},  // nothing before the leader is in
        {"1000", {0}},
        {"1011", {0, 2, 3}},
        {"1101", {0, 1, 3}},
        {"1111", {0, 1, 2, 3}},
    };
    RaceOrderEntry order[4];
    for (int place = 0; place < 4; place++) order[place] = RaceOrderEntry{3 - place, 0, 0};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.finished);
        for (int place = 0; place < 4; place++) rider_slots[order[place].slot]->finished = c.finished[place] == '1';
        int rows[4] = {-1, -1, -1, -1};
        int n = hud_results_rows(order, 4, rows);
        EXPECT_EQ(std::vector<int>(rows, rows + n), c.rows);
    }
}
