// The views of a race on the start track as the main loop draws them: who is
// drawn how, and where the bike camera sits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "game/main_loop.h"
#include "race_fixture.h"
#include "sim/rider_draw.h"
#include "support/offscreen_frame.h"
#include "world/terrain_mesh.h"
#include "world/view.h"

namespace {

// Each slot's last drawing mode and the parts its first pass drew.
int drawn_mode[rider_slot_count];
int drawn_parts[rider_slot_count];
void (*game_draw)(int, int, const float *) = nullptr;
void recording_draw(int slot, int mode, const float eye[3]) {
    game_draw(slot, mode, eye);
    drawn_mode[slot] = mode;
    drawn_parts[slot] = rider_draw_parts;
}

struct RaceViews : GeneratedTrack {
    OffscreenFrame frame;
    ViewSettings saved_view{};
    void SetUp() override {
        GeneratedTrack::SetUp();
        saved_view = view_settings;
        LineupCode codes[rider_slot_count] = {lineup_human, lineup_robot};
        race_reset(codes, 0, 0, 0, 1000, 0);
        ASSERT_TRUE(rider_slots[0] && rider_slots[1]);
        followed_slot = 0;
        for (int i = 0; i < 128; i++) race_step();
        game_draw = view_rider_hooks.draw;
        view_rider_hooks.draw = recording_draw;
        ASSERT_TRUE(offscreen_frame_begin(&frame, 640, 360));
        view_width = 640, view_height = 360;
    }
    void TearDown() override {
        offscreen_frame_end(&frame);
        if (game_draw) view_rider_hooks.draw = game_draw;
        view_settings = saved_view;
        view_mode = view_bike;
        GeneratedTrack::TearDown();
    }
    // The view drawn as a frame of the main loop, after frames enough for the
    // ground textures around the camera.
    std::vector<unsigned char> draw(int mode, int frames = 60) {
        view_mode = mode;
        for (int i = 0; i < frames; i++) {
            for (int &m : drawn_mode) m = -1;
            terrain_background_step(track_terrain);
            offscreen_frame_bind(&frame);
            view_set_projection(view_width, view_height);
            main_loop_draw_view();
        }
        offscreen_frame_bind(&frame);
        return offscreen_frame_read(&frame);
    }
};

TEST_F(RaceViews, TheChaseAndFreeViewsDrawTheFollowedRiderWhole) {
    const int whole = drew_swingarm | drew_rear_wheel | drew_body | drew_head | drew_back_plate;
    auto chase = draw(view_chase);
    artefact_write_png("chase-view-rider-whole.png", chase, frame.width, frame.height);
    EXPECT_EQ(drawn_mode[0], 0);
    EXPECT_EQ(drawn_parts[0] & whole, whole) << "the followed rider has his rear wheel, body and head";

    // The free camera a few feet beside the bike, looking at it.
    const dReal *p = dBodyGetPosition(rider_slots[0]->frame_body);
    free_camera_position[0] = float(p[0]) + 8, free_camera_position[1] = float(p[1]) + 3;
    free_camera_position[2] = float(p[2]);
    free_camera_yaw = -float(M_PI) / 2, free_camera_pitch = -0.3f;
    draw(view_free, 2);
    EXPECT_EQ(drawn_mode[0], 0);
    EXPECT_EQ(drawn_parts[0] & whole, whole);

    // From the bike, and only there, he is seen from his own head.
    view_settings.hide_rider = 0;
    draw(view_bike, 2);
    EXPECT_EQ(drawn_mode[0], 2);
    EXPECT_EQ(drawn_parts[0] & (drew_head | drew_rear_wheel), 0);
    EXPECT_EQ(drawn_mode[1], 0) << "the robot";
}

// The bike camera sits on the bike's frame body, lifted toward the rider's
// eyes by the "1st Person Height" and looking down by the "1st Person Angle".
TEST_F(RaceViews, TheBikeCameraRidesOnTheFrameBody) {
    struct Case {
        float height, angle;
        const char *shot;
    };
    const Case cases[] = {{0, 0, nullptr}, {1, 0, "bike-view-frame-body.png"}, {0.5f, 20, nullptr}};
    dBodyID body = rider_slots[0]->frame_body;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.height);
        view_settings.first_person_height = c.height;
        view_settings.first_person_angle = c.angle;
        auto shot = draw(view_bike, c.shot ? 60 : 1);
        if (c.shot) artefact_write_png(c.shot, shot, frame.width, frame.height);
        // From the torso's resting place on the frame.
        const BikeModel &m = rider_slots[0]->model;
        dVector3 at;
        dBodyGetRelPointPos(body, m.rider_rest_pos[0] - m.frame_pos[0],
                            m.rider_rest_pos[1] - m.frame_pos[1] + 0.5 + c.height * (1.058383 - 0.5),
                            m.rider_rest_pos[2] - m.frame_pos[2] - 0.4 + c.height * (-1.1933695 + 0.4), at);
        for (int i = 0; i < 3; i++) EXPECT_NEAR(camera_position[i], at[i], 1e-4) << i;
        // The camera's right axis is the frame's; its backward axis the
        // frame's turned down by the angle about that right axis.
        const dReal *r = dBodyGetRotation(body);
        float a = c.angle * float(M_PI) / 180;
        for (int row = 0; row < 3; row++) {
            EXPECT_NEAR(camera_axes[row * 3], r[row * 4], 1e-5);
            EXPECT_NEAR(camera_axes[row * 3 + 2], r[row * 4 + 1] * std::sin(a) + r[row * 4 + 2] * std::cos(a), 1e-5);
        }
    }
}

}  // namespace
