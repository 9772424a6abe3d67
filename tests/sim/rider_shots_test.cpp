// Bikes with their riders drawn on the generated start track: which parts
// each view mode draws, and pictures kept under the build's artefacts folder
// for a person to look at (each class at rest by the start gate, from the
// side and from behind; a rider leaning into a turn; roost thrown under full
// throttle; the bike view with the first-person body).
#include <GL/gl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/font.h"
#include "engine/gl_caps.h"
#include "engine/image.h"
#include "engine/model.h"
#include "engine/shared_state.h"
#include "engine/texture.h"
#include "platform/window_private.h"
#include "sim/contact.h"
#include "sim/physics.h"
#include "sim/rider.h"
#include "sim/rider_draw.h"
#include "sim/rider_step.h"
#include "support/gl_fixture.h"
#include "support/offscreen_frame.h"
#include "world/lighting.h"
#include "world/roost.h"
#include "world/terrain.h"
#include "world/terrain_mesh.h"
#include "world/terrain_query.h"
#include "world/timing_gates.h"
#include "world/track.h"
#include "world/track_objects.h"
#include "world/view.h"
#include "../world/world_fixture.h"

namespace {

// The window, the viewport and the pixel buffers share this size, and many limits below are
// fractions of its 230400 pixels, so a new size moves those limits as well.
const int shot_width = 640, shot_height = 360;

// The matrix is stored row by row with the camera's right, up and backward directions as its
// columns; the third column is the negated line of sight.
struct Camera {
    float position[3];
    float matrix[9];
};

// A camera at a position looking at a point.
Camera camera_at(const float position[3], const float target[3]) {
    // The two points must differ and must not lie on one vertical line, since either case would
    // divide by a zero length below.
    Camera c;
    for (int i = 0; i < 3; i++) c.position[i] = position[i];
    float f[3] = {target[0] - position[0], target[1] - position[1], target[2] - position[2]};
    float l = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
    for (float &v : f) v /= l;
    // Right is forward crossed with world up, which drops the height part. Looking along -z, f =
    // (0, 0, -1) gives r = (1, 0, 0), then u = (0, 1, 0), and the matrix comes out as the
    // identity.
    float r[3] = {-f[2], 0, f[0]};
    // Needed even though f is a unit vector: as soon as the camera looks up or down, the
    // horizontal part of f is shorter than 1.
    float rl = std::sqrt(r[0] * r[0] + r[2] * r[2]);
    r[0] /= rl, r[2] /= rl;
    float u[3] = {r[1] * f[2] - r[2] * f[1], r[2] * f[0] - r[0] * f[2], r[0] * f[1] - r[1] * f[0]};
    float m[9] = {r[0], u[0], -f[0], r[1], u[1], -f[1], r[2], u[2], -f[2]};
    memcpy(c.matrix, m, sizeof m);
    return c;
}

// Returns 0 for an empty slot and leaves out unwritten, so the result has to be checked before out
// is read.
int view_position(int slot, float out[3]) {
    if (!rider_slots[slot]) return 0;
    const dReal *p = dBodyGetPosition(rider_slots[slot]->frame_body);
    for (int i = 0; i < 3; i++) out[i] = float(p[i]);
    return 1;
}
// An empty slot draws nothing; the leaning test relies on this when it clears slot 0 to photograph
// the same scene without the bike.
void view_draw(int slot, int mode, const float eye[3]) {
    if (rider_slots[slot]) rider_draw(rider_slots[slot], mode, eye);
}

struct Shot {
    std::vector<unsigned char> rgb;  // top row first
    // Pixels that differ from another picture of the same size.
    size_t changed_from(const Shot &o, int y0 = 0, int y1 = shot_height) const {
        // Rows are counted from the top of the picture, so y0 and y1 can limit the count to a
        // horizontal band. Both pictures must have the size of the window.
        size_t n = 0;
        for (int y = y0; y < y1; y++)
            for (int x = 0; x < shot_width; x++) {
                size_t i = (size_t(y) * shot_width + x) * 3;
                // The comparison is made last, so each pixel adds 0 or 1. Channel differences of
                // 8, 8 and 8 sum to 24 and do not count; 9, 8 and 8 do.
                n += std::abs(rgb[i] - o.rgb[i]) + std::abs(rgb[i + 1] - o.rgb[i + 1]) +
                         std::abs(rgb[i + 2] - o.rgb[i + 2]) > 24;
            }
        return n;
    }
};

class RiderShots : public GlTest {
protected:
    // track_terrain points at this record from SetUp until the track has been unloaded, so it
    // lives in the fixture and not in a local.
    Terrain record{};
    // Stays null until the window is open, which is how TearDown knows whether the rest of the
    // set-up took place.
    Window *shots = nullptr;
    // Serves both as the last value of the loop over drawing paths and as the value stored in
    // gl_shaders_enabled, so a build without shaders falls back to the fixed path.
    int shaders_built = 0;
    ViewRiderHooks saved_hooks{};

    void SetUp() override {
        GlTest::SetUp();
        world_fixture::fresh_folders(true);
        shots = gl_window_open("Kestrune riders", shot_width, shot_height, 0, 0, 16, 0, 0);
        ASSERT_NE(shots, nullptr) << last_error_message();
        // GL objects belong to the context they were made in, and this fixture opens a window of
        // its own, so the texture and model generations move on here and again in TearDown before
        // that window closes.
        texture_generation++;
        model_generation++;
        gl_init_extensions();
        shaders_built = gl_shaders_init();
        // The world has to exist before place() builds bodies in it, and TearDown undoes these
        // three calls in the opposite order.
        physics_init();
        physics_world_create();
        physics_contact_group_create();
        track_terrain = &record;
        // The number plates are drawn from the digit fonts, as in the game.
        fonts_init();
        // track_load takes no argument: the track's name and the terrain record are both handed
        // over through globals, so they are set first.
        snprintf(track_dir, track_dir_size, "%s", "rabbithill");
        ASSERT_EQ(track_load(), 1);
        roost_reset();
        view_width = shot_width;
        view_height = shot_height;
        glEnable(GL_CULL_FACE);
        // Saved before being replaced, because the hooks are global and outlive this fixture.
        saved_hooks = view_rider_hooks;
        view_rider_hooks = {view_position, nullptr, nullptr, view_draw};
        // The tick and the random seed start from fixed values, so that pictures and roost do not
        // depend on which tests ran earlier.
        race_tick = 0;
        random_seed(5);
        roost_frequency = 100;
        // The tests place their riders and cameras from starting_gate_slots[0], so a track without
        // gates stops here.
        ASSERT_GT(starting_gate_count, 2);
    }
    void TearDown() override {
        view_rider_hooks = saved_hooks;
        // The reference lets the loop clear the slot itself. Riders own bodies and joints in the
        // physics world, so they are destroyed while that world still stands.
        for (Rider *&r : rider_slots) {
            if (r) rider_destroy(r);
            r = nullptr;
        }
        // A null window means SetUp stopped at its first assertion, before physics, track or roost
        // had been started, and none of them may be shut down.
        if (!shots) return;
        roost_reset();
        track_unload();
        track_terrain = nullptr;
        physics_contact_group_destroy();
        physics_world_destroy();
        physics_close();
        texture_generation++;
        model_generation++;
        texture_purge_unused();
        model_cache_purge();
        // The tests leave this switch on whenever shaders were built, so it is cleared for
        // whatever runs next.
        gl_shaders_enabled = 0;
        gl_window_close(shots);
        gl_fixture_window();
    }
    // A rider of the model in slot, standing on the ground at (x, z) facing
    // angle, the way a race start places it.
    Rider *place(int slot, const char *model, const char *number, float x, float z, float angle,
                 const float axis[3] = nullptr) {
        static const float up[3] = {0, 1, 0};
        if (!axis) axis = up;
        Rider *r = rider_create(model, slot, number, nullptr, nullptr, nullptr, nullptr);
        // The slot is filled at once, so TearDown still destroys the rider if the test stops
        // early.
        rider_slots[slot] = r;
        rider_kinds[slot] = rider_kind_local;
        // The search starts 1 below the ground and climbs in steps of 0.05 until nothing touches.
        // The cap of 400 placements ends it about 19 above the ground, even if there is still
        // contact.
        float h = terrain_height_at(track_terrain, x, z) - 1;
        int tries = 0;
        do {
            // Turning and moving add to the present pose, so each try starts again from the model
            // pose. The turn comes first because it swings the bike about the origin.
            rider_reset_pose(r);
            rider_rotate(r, axis[0], axis[1], axis[2], angle);
            rider_translate(r, x, h, z);
            h += 0.05f;
        } while (rider_collide_terrain(r) && ++tries < 400);
        return r;
    }
    // Ticks in the race step's order for every rider.
    void ride(int ticks) {
        // Terrain contacts and wheel updates come before the world step that uses them. The
        // contacts are emptied straight after it, so that none acts in a second tick.
        for (int i = 0; i < ticks; i++) {
            for (Rider *r : rider_slots)
                if (r) rider_collide_terrain(r), rider_update_wheels(r, 1);
            // A fatal failure inside this helper leaves only ride(); the test that called it
            // carries on.
            ASSERT_NE(physics_world_step(sim_tick_seconds), 0);
            physics_contact_group_empty();
            for (Rider *r : rider_slots)
                if (r) rider_step(r, 1);
            race_tick++;
            roost_update();
        }
    }
    Shot read(const char *name) {
        glFinish();
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        Shot s;
        s.rgb.resize(size_t(shot_width) * shot_height * 3);
        std::vector<unsigned char> rows(s.rgb.size());
        // The default alignment of 4 pads rows whose byte length is not a multiple of 4. Here 640
        // x 3 = 1920 would pass anyway, but another width might not.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, shot_width, shot_height, GL_RGB, GL_UNSIGNED_BYTE, rows.data());
        // GL returns the bottom row first, so row 0 of the shot is copied from row 359 of the
        // read.
        for (int y = 0; y < shot_height; y++)
            memcpy(&s.rgb[size_t(y) * shot_width * 3], &rows[size_t(shot_height - 1 - y) * shot_width * 3],
                   size_t(shot_width) * 3);
        // A null name reads the picture for comparison only and writes no file.
        if (name) {
            std::string dir = std::string(KS_BINARY_DIR) + "/artefacts";
            // The result is ignored because the folder often exists already; a real failure shows
            // up when the picture cannot be written.
            mkdir(dir.c_str(), 0755);
            // The suffix keeps the pictures of the two drawing paths apart. The writer is given
            // the rows as GL read them, bottom first, not the flipped copy.
            std::string path = dir + "/" + name + (gl_shaders_enabled ? "-shaders" : "-fixed") + ".png";
            EXPECT_EQ(image_write_png_rgb(path.c_str(), rows.data(), shot_width, shot_height), 1) << path;
        }
        return s;
    }
    Shot take(const Camera &c, const char *name, int followed = -1) {
        // Terrain work is spread over many calls, so the view is drawn 90 times with one
        // background step each and only the last frame is read. Pictures to be compared go through
        // the same number of frames, so that the ground matches.
        for (int frame = 0; frame < 90; frame++) {
            terrain_background_step(track_terrain);
            render_world(c.position, c.matrix, followed);
        }
        return read(name);
    }
    // A point of a rider's frame in the world.
    static void frame_point(Rider *r, float x, float y, float z, float out[3]) {
        dVector3 w;
        dBodyGetRelPointPos(r->frame_body, x, y, z, w);
        for (int i = 0; i < 3; i++) out[i] = float(w[i]);
    }
};

TEST_F(RiderShots, EachViewModeDrawsItsParts) {
    float x = starting_gate_slots[0][0], z = starting_gate_slots[0][2] + 30;
    Rider *r = place(0, "cr125", "12", x, z, 0);
    // The masks below name these parts, so a missing mesh is reported here and not as a wrong view
    // mode.
    ASSERT_TRUE(r->frame_mesh && r->body_mesh && r->head_mesh && r->rear_wheel_mesh);
    const int bike = drew_frame | drew_fork_upper | drew_fork_lower | drew_front_wheel | drew_front_plate;
    // Side plates are optional for a model; a mask of 0 takes them out of the expectations without
    // a separate table.
    const int plates = r->side_plates_mesh ? drew_side_plates : 0;
    // A model without its own first-person mesh is expected to show the ordinary body in mode 2.
    const int fp_body = r->body_fp_mesh ? drew_body_fp : drew_body;
    // Bits in drawn must all be set and bits in not_drawn must all be clear. A part named in
    // neither is left open, such as the back plate in the crashed case.
    struct Case {
        int mode, crash;
        int drawn, not_drawn;
    };
    const Case cases[] = {
        {0, 0, bike | drew_swingarm | drew_rear_wheel | drew_body | drew_head | drew_back_plate | plates, 0},
        {1, 0, bike | plates, drew_swingarm | drew_rear_wheel | drew_body | drew_body_fp | drew_head | drew_back_plate},
        {2, 0, bike | fp_body | plates, drew_swingarm | drew_rear_wheel | drew_head | drew_back_plate},
        // Crashed, the bike view shows the whole bike, and no head.
        {1, 200, bike | drew_swingarm | drew_rear_wheel | plates, drew_body | drew_head},
    };
    float eye[3] = {x, 10, z + 10};
    // The fixed path is tested in any build; the second pass runs only when gl_shaders_init
    // reported success.
    for (int on = 0; on <= shaders_built; on++) {
        gl_shaders_enabled = on;
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << "mode " << c.mode << " crash " << c.crash << " shaders " << on);
            // Only the timer is set and no tick runs, so the cases differ in what the draw chooses
            // and not in the pose.
            r->crash_timer = c.crash;
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            rider_draw(r, c.mode, eye);
            EXPECT_EQ(rider_draw_parts & c.drawn, c.drawn);
            EXPECT_EQ(rider_draw_parts & c.not_drawn, 0);
            EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        }
    }
    r->crash_timer = 0;
    // The draw leaves the physics bodies as they were.
    const dReal *before = dBodyGetPosition(r->torso_body);
    // dBodyGetPosition returns a pointer into the body itself, so before and after are the same
    // address. The values have to be copied ahead of the draw for the comparison to mean anything.
    float p0[3] = {float(before[0]), float(before[1]), float(before[2])};
    rider_draw(r, 0, eye);
    const dReal *after = dBodyGetPosition(r->torso_body);
    for (int i = 0; i < 3; i++) EXPECT_EQ(float(after[i]), p0[i]);
}

// Where the shots are taken: beside the first starting gate, on its ground.
struct Spot {
    float x, z;
};
Spot beside_the_gate() { return {starting_gate_slots[0][0], starting_gate_slots[0][2] + 3}; }

TEST_F(RiderShots, EachClassAtRestBySideAndFromBehind) {
    struct Case {
        const char *model, *name;
    };
    const Case cases[] = {{"crf250(2009)", "rider-250f"}, {"cr125", "rider-125"}, {"rs50cr", "rider-50"}};
    Spot s = beside_the_gate();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        float ground = terrain_height_at(track_terrain, s.x, s.z);
        float centre[3] = {s.x, ground + 2.2f, s.z};
        float side_eye[3] = {s.x + 4.5f, ground + 2.6f, s.z - 0.3f};
        float back_eye[3] = {s.x + 1.5f, ground + 4, s.z + 6};
        Camera side = camera_at(side_eye, centre), back = camera_at(back_eye, centre);
        gl_shaders_enabled = shaders_built;
        // Both empty pictures are taken before the rider is placed and from the same cameras, so
        // the pixels that change later come from the bike and its rider.
        Shot empty_side = take(side, nullptr), empty_back = take(back, nullptr);
        Rider *r = place(0, c.model, "23", s.x, s.z, 0);
        rider_set_sit_dab(r, 1);
        ride(192);
        dVector3 up;
        // up[1] is the cosine of the bike's tilt from vertical, so 0.95 allows about 18 degrees.
        dBodyVectorToWorld(r->frame_body, 0, 1, 0, up);
        EXPECT_GT(up[1], 0.95) << "the bike stands at rest";
        std::string n = c.name;
        Shot from_side = take(side, (n + "-side").c_str());
        Shot from_back = take(back, (n + "-back").c_str());
        // Bike and rider fill a good part of the middle of the picture.
        EXPECT_GT(from_side.changed_from(empty_side), size_t(shot_width * shot_height / 25));
        // A thirtieth of the picture is 7680 pixels; the side view above has to change at least a
        // twenty-fifth, 9216.
        EXPECT_GT(from_back.changed_from(empty_back), size_t(shot_width * shot_height / 30));
        EXPECT_GT(model_stat_triangles, 1000);
        // Clearing the slot keeps this rider out of the next class's empty pictures and stops
        // TearDown from destroying it twice.
        rider_destroy(r);
        rider_slots[0] = nullptr;
    }
}

TEST_F(RiderShots, ARiderLeansIntoATurn) {
    Spot s = beside_the_gate();
    const float roll_axis[3] = {0, 0, 1};
    // A turn of -0.6 radians about z leans the bike some 34 degrees toward +x, which is its
    // right-hand side when it faces -z.
    Rider *r = place(0, "crf250(2009)", "5", s.x, s.z, -0.6f, roll_axis);
    // Riding into a right-hand turn: sliding a little to the right.
    for (dBodyID b : r->bodies) dBodySetLinearVel(b, 8, 0, -30);
    float ground = terrain_height_at(track_terrain, s.x, s.z);
    float centre[3] = {s.x + 0.8f, ground + 2, s.z};
    float eye[3] = {s.x - 1.5f, ground + 3.5f, s.z - 7};
    gl_shaders_enabled = shaders_built;
    // No tick is run, so the velocities set above never move the bike: it is photographed exactly
    // as placed.
    Shot shot = take(camera_at(eye, centre), "rider-leaning");
    // The rider is only taken out of its slot, not destroyed, and is put back afterwards so that
    // TearDown still finds it.
    rider_slots[0] = nullptr;
    Shot empty = take(camera_at(eye, centre), nullptr);
    rider_slots[0] = r;
    EXPECT_GT(shot.changed_from(empty), size_t(shot_width * shot_height / 100));
}

TEST_F(RiderShots, FullThrottleOnDirtThrowsRoost) {
    Spot s = beside_the_gate();
    Rider *r = place(0, "cr125", "8", s.x, s.z, 0);
    rider_set_sit_dab(r, 1);
    ride(128);
    // Revved against the clutch, then the clutch dropped.
    rider_set_clutch(r, 0);
    rider_set_throttle(r, 1);
    ride(96);
    rider_set_sit_dab(r, 0);
    // 0 holds the clutch in and 1 lets it grip, so the engine speed built up during the 96 ticks
    // reaches the rear wheel at once.
    rider_set_clutch(r, 1);
    roost_frequency = 250;
    ride(40);
    EXPECT_GT(roost_active_count(), 40) << "the rear wheel throws dirt";
    // From behind and to the side, on the ground.
    float p[3];
    // The bike faces -z in its own frame, so +4 is a point behind it, where the dirt flies.
    frame_point(r, 0, 0, 4, p);
    p[1] = terrain_height_at(track_terrain, p[0], p[2]) + 2.5f;
    float eye[3] = {p[0] + 5, 0, p[2] + 6};
    eye[1] = terrain_height_at(track_terrain, eye[0], eye[2]) + 4;
    gl_shaders_enabled = shaders_built;
    // These frames only finish the terrain. Nothing here calls roost_update, so the dirt stays as
    // the last tick of the ride left it.
    for (int frame = 0; frame < 90; frame++) {
        terrain_background_step(track_terrain);
        Camera c = camera_at(eye, p);
        render_world(c.position, c.matrix, -1);
    }
    read("rider-roost");
    EXPECT_GT(billboard_draw_count, 20);
}

TEST_F(RiderShots, TheBikeViewShowsTheFirstPersonBody) {
    Spot s = beside_the_gate();
    s.z += 20;
    Rider *r = place(0, "crf250(2009)", "1", s.x, s.z, 0);
    rider_set_sit_dab(r, 1);
    ride(128);
    gl_shaders_enabled = shaders_built;
    // The settings are global, so the whole set is copied here and put back at the end of the
    // test.
    ViewSettings saved = view_settings;
    // From the rider's eyes, looking down at the bars.
    view_settings.hide_rider = 1;
    view_settings.first_person_height = 1;
    view_settings.first_person_angle = 30;
    float seat[3];
    // One reading of the seat serves both pictures, because no tick runs between them.
    rider_seat_point(r, seat);
    for (int frame = 0; frame < 90; frame++) {
        terrain_background_step(track_terrain);
        render_bike_camera_view(r->frame_body, seat, 0);
    }
    Shot hidden = read("bike-view-hidden");
    view_settings.hide_rider = 0;
    // A single frame is enough here: the 90 before it have already brought the terrain up to date
    // for this view.
    render_bike_camera_view(r->frame_body, seat, 0);
    Shot shown = read("bike-view");
    EXPECT_TRUE(rider_draw_parts & (drew_body | drew_body_fp));
    EXPECT_FALSE(rider_draw_parts & drew_head);
    // The bike camera sits below the rider's chest; from his own eyes (the
    // followed rider's first-person mode) his arms reach down to the grips.
    float eye[3], ahead[3];
    dVector3 w;
    dBodyGetRelPointPos(r->torso_body, r->model.head_point[0], r->model.head_point[1], r->model.head_point[2], w);
    for (int i = 0; i < 3; i++) eye[i] = float(w[i]);
    // Taken on the upper fork, so the aim follows the steering. Using 0 for x aims at the middle
    // of the bars instead of the left grip.
    dBodyGetRelPointPos(r->fork_upper_body, 0, r->model.grip_left[1], r->model.grip_left[2], w);
    for (int i = 0; i < 3; i++) ahead[i] = float(w[i]);
    ahead[1] -= 1;
    Camera c = camera_at(eye, ahead);
    // The same camera draws both pictures and only hide_rider changes, so the pixels that differ
    // show the rider's own body.
    view_settings.hide_rider = 1;
    render_world(c.position, c.matrix, 0);
    Shot eyes_hidden = read(nullptr);
    view_settings.hide_rider = 0;
    render_world(c.position, c.matrix, 0);
    Shot eyes = read("bike-view-eyes");
    EXPECT_GT(eyes.changed_from(eyes_hidden), size_t(shot_width * shot_height / 40));
    view_settings = saved;
    (void)hidden, (void)shown;
}

}  // namespace

namespace {

// The generated rider meshes on their nine bones: the bind pose leaves every
// vertex where the file has it, and moving every bone alike moves the whole
// mesh with it (the weights of each vertex add up to one).
TEST_F(RiderShots, SkinningWithTheBindPoseKeepsTheMesh) {
    const BikeModel *model = bike_models[0];
    ASSERT_NE(model->skeleton_points, nullptr);
    float origins[rider_bone_count * 3], moved[rider_bone_count * 3], identity[rider_bone_count * 9];
    for (int b = 0; b < rider_bone_count; b++)
        for (int k = 0; k < 3; k++) {
            origins[b * 3 + k] = model->skeleton_points[b][k];
            // Each axis gets its own shift, 1 in x, 2 in y and 3 in z, so swapped axes would show.
            moved[b * 3 + k] = origins[b * 3 + k] + float(k + 1);
            for (int j = 0; j < 3; j++) identity[b * 9 + k * 3 + j] = k == j ? 1.0f : 0.0f;
        }
    for (const char *name : {"@rider_body.ym", "@rider_body_fp.ym", "@rider_body_lod5.ym", "@rider_plate.ym"}) {
        SCOPED_TRACE(name);
        Model *m = model_get(name);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(m->bone_count, rider_bone_count);
        size_t n = size_t(m->vertex_count) * 3;
        // positions and normals hold two copies one after the other: the skinned result in the
        // first n floats and the rest pose from the file in the next n.
        const float *rest = m->positions + n, *rest_normals = m->normals + n;
        mesh_skin_part(m, origins, origins, identity, rider_bone_count);
        for (size_t i = 0; i < n; i++) {
            ASSERT_NEAR(m->positions[i], rest[i], 1e-5f) << "vertex " << i / 3;
            ASSERT_NEAR(m->normals[i], rest_normals[i], 1e-5f) << "vertex " << i / 3;
        }
        // Skinning starts from the rest pose, not from the previous result, so this call needs no
        // reset in between.
        mesh_skin_part(m, origins, moved, identity, rider_bone_count);
        for (size_t i = 0; i < n; i++) ASSERT_NEAR(m->positions[i], rest[i] + float(i % 3 + 1), 1e-4f) << "vertex " << i / 3;
    }
}

}  // namespace

namespace {

// A rider ahead is known by his number: from behind, two riders who differ
// only by their numbers must look different at racing distances, in a small
// window and in a large one.
TEST_F(RiderShots, NumberPlatesReadAtRacingDistances) {
    Spot s = beside_the_gate();
    s.z += 30;
    const float distances[] = {10, 20, 40};
    const char *numbers[] = {"14", "83"};
    const int sizes[][2] = {{640, 360}, {1280, 720}};
    // Indexed by window size, then distance. The 0 for the small window at 40 ft holds for any
    // count, so that case is only printed.
    const size_t least[2][3] = {{45, 10, 0}, {150, 40, 8}};
    std::vector<unsigned char> shots[2][2][3];  // number, size, distance
    gl_shaders_enabled = shaders_built;
    for (int n = 0; n < 2; n++) {
        // Seed and tick are reset for each rider so that both settle alike and the number remains
        // the only difference.
        random_seed(5);
        race_tick = 0;
        Rider *r = place(0, "crf250(2009)", numbers[n], s.x, s.z, 0);
        rider_set_sit_dab(r, 1);
        ride(128);
        float plate[3];
        dVector3 w;
        dBodyGetRelPointPos(r->torso_body, 0, 0, 0.4, w);
        for (int i = 0; i < 3; i++) plate[i] = float(w[i]);
        for (int d = 0; d < 3; d++) {
            // Behind and a little to the side, at a rider's eye height.
            float eye[3] = {plate[0] + distances[d] * 0.25f, 0, plate[2] + distances[d] * 0.97f};
            // The offsets 0.25 and 0.97 form a direction of length about 1.002, so the eye stands
            // at the stated distance: at 40 ft, 10 to the side and 38.8 behind. Its height is
            // taken from the ground under the eye, not under the bike.
            eye[1] = terrain_height_at(track_terrain, eye[0], eye[2]) + 5;
            Camera c = camera_at(eye, plate);
            for (int frame = 0; frame < 90; frame++) {
                terrain_background_step(track_terrain);
                render_world(c.position, c.matrix, -1);
            }
            for (int z = 0; z < 2; z++) {
                OffscreenFrame frame;
                ASSERT_TRUE(offscreen_frame_begin(&frame, sizes[z][0], sizes[z][1]));
                // The view size has to match the offscreen frame while drawing into it, or the
                // picture would be shaped for the window.
                view_width = sizes[z][0], view_height = sizes[z][1];
                for (int again = 0; again < 2; again++) {
                    ASSERT_TRUE(offscreen_frame_bind(&frame));
                    render_world(c.position, c.matrix, -1);
                }
                glFinish();
                shots[n][z][d] = offscreen_frame_read(&frame);
                offscreen_frame_end(&frame);
                char name[48];
                // Number, distance, height and drawing path all go into the name, as in
                // plates-14-10ft-360-shaders.png, so that no picture overwrites another.
                snprintf(name, sizeof name, "plates-%s-%dft-%d%s.png", numbers[n], int(distances[d]), sizes[z][1],
                         gl_shaders_enabled ? "-shaders" : "-fixed");
                artefact_write_png(name, shots[n][z][d], sizes[z][0], sizes[z][1]);
            }
            // The next distance starts with frames drawn to the window, so view size and viewport
            // return to the window's.
            view_width = shot_width, view_height = shot_height;
            glViewport(0, 0, shot_width, shot_height);
        }
        rider_destroy(r);
        rider_slots[0] = nullptr;
    }
    for (int z = 0; z < 2; z++)
        for (int d = 0; d < 3; d++) {
            const std::vector<unsigned char> &a = shots[0][z][d], &b = shots[1][z][d];
            size_t differ = 0;
            // An empty picture yields no pixels and a count of 0, which fails wherever the limit
            // is above 0.
            for (size_t i = 0; i + 2 < a.size(); i += 3)
                differ += std::abs(a[i] - b[i]) + std::abs(a[i + 1] - b[i + 1]) + std::abs(a[i + 2] - b[i + 2]) > 24;
            printf("plates at %d ft in %d x %d: %zu pixels differ between \"%s\" and \"%s\"\n", int(distances[d]),
                   sizes[z][0], sizes[z][1], differ, numbers[0], numbers[1]);
            // Measured 89 and 20 in the small window, 308, 87 and 17 in the
            // large one; at 40 ft the small window's plate is a few pixels.
            EXPECT_GE(differ, least[z][d]) << distances[d] << " ft in " << sizes[z][0] << " x " << sizes[z][1];
        }
}

}  // namespace

