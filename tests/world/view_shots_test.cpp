// Pictures of the generated track from fixed cameras, with and without the
// shader programs, kept under the build's artefacts folder for a person to
// look at, and checked for what a broken view would lose.
#include <GL/gl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/gl_caps.h"
#include "engine/image.h"
#include "engine/model.h"
#include "engine/texture.h"
#include "engine/shared_state.h"
#include "platform/window_private.h"
#include "support/gl_fixture.h"
#include "world/roost.h"
#include "world/timing_gates.h"
#include "world/track.h"
#include "world/track_objects.h"
#include "world/lighting.h"
#include "world/terrain.h"
#include "world/terrain_mesh.h"
#include "world/terrain_query.h"
#include "world/timing_gates.h"
#include "world/track.h"
#include "world/track_objects.h"
#include "world/view.h"
#include "world_fixture.h"

namespace {

const int shot_width = 640, shot_height = 360;

// A camera at a position looking along forward (need not be unit length).
struct Camera {
    float position[3];
    float matrix[9];
};

Camera camera_looking(const float position[3], float fx, float fy, float fz) {
    Camera c;
    for (int i = 0; i < 3; i++) c.position[i] = position[i];
    float l = std::sqrt(fx * fx + fy * fy + fz * fz);
    float f[3] = {fx / l, fy / l, fz / l};
    float r[3] = {-f[2], 0, f[0]};
    float rl = std::sqrt(r[0] * r[0] + r[2] * r[2]);
    r[0] /= rl, r[2] /= rl;
    float u[3] = {r[1] * f[2] - r[2] * f[1], r[2] * f[0] - r[0] * f[2], r[0] * f[1] - r[1] * f[0]};
    float m[9] = {r[0], u[0], -f[0], r[1], u[1], -f[1], r[2], u[2], -f[2]};
    for (int i = 0; i < 9; i++) c.matrix[i] = m[i];
    return c;
}

struct Shot {
    std::vector<unsigned char> rgb;  // top row first
    // Mean of each channel over rows y0..y1 (fractions of the height, from
    // the top), and the detail: the mean brightness step between neighbouring
    // pixels, near 0 on smooth gradients, large on textured ground.
    void band(float y0, float y1, double mean[3], double *detail) const {
        int r0 = int(y0 * shot_height), r1 = int(y1 * shot_height);
        double sum[3] = {}, steps = 0;
        size_t n = 0;
        for (int y = r0; y < r1; y++)
            for (int x = 0; x < shot_width; x++) {
                const unsigned char *p = &rgb[(size_t(y) * shot_width + x) * 3];
                for (int c = 0; c < 3; c++) sum[c] += p[c];
                if (x > 0) steps += std::fabs(lum(p) - lum(p - 3));
                n++;
            }
        for (int c = 0; c < 3; c++) mean[c] = sum[c] / double(n);
        *detail = steps / double(n);
    }
    static double lum(const unsigned char *p) { return 0.3 * p[0] + 0.59 * p[1] + 0.11 * p[2]; }
};

class ViewShots : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        world_fixture::fresh_folders(true);
        // A window of its own, as big as the pictures; what it loads is
        // purged again before the shared window takes over.
        shots = gl_window_open("Kestrune shots", shot_width, shot_height, 0, 0, 16, 0, 0);
        ASSERT_NE(shots, nullptr) << last_error_message();
        texture_generation++;
        model_generation++;
        gl_init_extensions();
        shaders_built = gl_shaders_init();
        track_terrain = &record;
        snprintf(track_dir, track_dir_size, "%s", "rabbithill");
        ASSERT_EQ(track_load(), 1);
        view_width = shot_width;
        view_height = shot_height;
        // The program's own start-up state.
        glEnable(GL_CULL_FACE);
    }
    void TearDown() override {
        if (!shots) return;
        track_unload();
        track_terrain = nullptr;  // the record ends with this fixture
        texture_generation++;
        model_generation++;
        texture_purge_unused();
        model_cache_purge();
        gl_shaders_enabled = 0;
        gl_window_close(shots);
        gl_fixture_window();
    }
    // Draws enough frames for the ground textures around the camera to be
    // rendered, then reads the last one back.
    Shot take(const Camera &c, const char *name) {
        for (int frame = 0; frame < 120; frame++) {
            terrain_background_step(track_terrain);
            render_world(c.position, c.matrix, -1);
        }
        glFinish();
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        Shot s;
        s.rgb.resize(size_t(shot_width) * shot_height * 3);
        std::vector<unsigned char> rows(s.rgb.size());
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, shot_width, shot_height, GL_RGB, GL_UNSIGNED_BYTE, rows.data());
        for (int y = 0; y < shot_height; y++)
            memcpy(&s.rgb[size_t(y) * shot_width * 3], &rows[size_t(shot_height - 1 - y) * shot_width * 3],
                   size_t(shot_width) * 3);
        std::string dir = std::string(KS_BINARY_DIR) + "/artefacts";
        mkdir(dir.c_str(), 0755);
        std::string path = dir + "/" + name + (gl_shaders_enabled ? "-shaders" : "-fixed") + ".png";
        EXPECT_EQ(image_write_png_rgb(path.c_str(), rows.data(), shot_width, shot_height), 1) << path;
        return s;
    }
    // What every outdoor view must show: not black, a sky above, textured ground below.
    void expect_outdoors(const Shot &s, float sky_to, float ground_from) {
        double mean[3], detail;
        s.band(0, 1, mean, &detail);
        EXPECT_GT(mean[0] + mean[1] + mean[2], 90) << "the frame is nearly black";
        if (sky_to > 0) {
            s.band(0, sky_to, mean, &detail);
            EXPECT_GT(mean[2], mean[0] + 10) << "the sky is not sky-coloured";
            EXPECT_GT(mean[2], 140) << "the sky is not sky-coloured";
        }
        s.band(ground_from, 1, mean, &detail);
        EXPECT_GT(detail, 0.6) << "the ground is not textured";  // a smooth sky gives about 0.2
        EXPECT_GT(mean[1], mean[2]) << "the ground is not ground-coloured";
    }
    Terrain record{};
    Window *shots = nullptr;
    int shaders_built = 0;
};

TEST_F(ViewShots, StartGridLookingDownTheStartStraight) {
    ASSERT_GT(starting_gate_count, 0);
    float cx = 0, cz = 0;
    for (int i = 0; i < starting_gate_count; i++) cx += starting_gate_slots[i][0], cz += starting_gate_slots[i][2];
    cx /= float(starting_gate_count), cz /= float(starting_gate_count);
    float p[3] = {cx, terrain_height_at(track_terrain, cx, cz + 12) + 6, cz + 12};
    // Bikes at the gate face -z.
    Camera c = camera_looking(p, 0, -0.12f, -1);
    for (int on = 0; on <= shaders_built; on++) {
        gl_shaders_enabled = on;
        expect_outdoors(take(c, "start-grid"), 0.25f, 0.7f);
    }
}

TEST_F(ViewShots, HandMadeStatuesAndBillboardsStandOnTheGrid) {
    ASSERT_GT(starting_gate_count, 0);
    float x = starting_gate_slots[0][0], z = starting_gate_slots[0][2];
    float p[3] = {x, terrain_height_at(track_terrain, x, z + 2) + 4, z + 2};
    Camera c = camera_looking(p, 0, -0.25f, -1);
    Shot empty = take(c, "hand-made-none");
    int track_billboards_seen = billboard_draw_count;  // the track's own, if any are in view

    // A bike frame standing on the ground ahead and three tinted glows beside it.
    Statue s{};
    s.model = model_get("@cr125_frame.ym");
    s.texture = texture_load("@cr125.png");
    ASSERT_TRUE(s.model && s.texture);
    s.x = x, s.z = z - 4, s.y = terrain_height_at(track_terrain, s.x, s.z) + 1.5f;
    for (int i = 0; i < 9; i++) s.orientation[i] = i % 4 == 0 ? 1.0f : 0.0f;
    grow_array_append(&statue_list, &s);
    unsigned glow = texture_load("@flare/glow.png");
    ASSERT_NE(glow, 0u);
    const float sides[3] = {-6, 6, 0};
    for (int i = 0; i < 3; i++) {
        int k = billboard_add(x + sides[i], 0, z - 16 - 6 * i, 10, 1, nullptr);
        Billboard *b = grow_array_at<Billboard>(&billboard_list, size_t(k));
        b->texture = glow;
        b->color[1] = b->color[2] = 60;
    }
    for (int on = 0; on <= shaders_built; on++) {
        gl_shaders_enabled = on;
        Shot objects = take(c, "hand-made-objects");
        EXPECT_EQ(billboard_draw_count, track_billboards_seen + 3);
        EXPECT_GE(texture_change_count, 2);  // the statue's picture, then the glow's
        EXPECT_GT(model_stat_triangles, 0);
        size_t changed = 0;
        for (size_t i = 0; i < empty.rgb.size(); i += 3)
            changed += empty.rgb[i] != objects.rgb[i] || empty.rgb[i + 1] != objects.rgb[i + 1];
        EXPECT_GT(changed, 2000u) << "the objects are not seen";
    }
}

TEST_F(ViewShots, LookingIntoTheSunShowsItsFlares) {
    ASSERT_GT(flare_list.count, 0u);
    float p[3] = {512, 0, 512};
    p[1] = terrain_height_at(track_terrain, p[0], p[2]) + 6;
    // Toward the sun, a little below it, so that it stands in the upper half.
    Camera c = camera_looking(p, sun_lighting[0], sun_lighting[1] - 0.25f, sun_lighting[2]);
    for (int on = 0; on <= shaders_built; on++) {
        gl_shaders_enabled = on;
        expect_outdoors(take(c, "into-the-sun"), 0, 0.8f);
        const LensFlare *f = grow_array_at<LensFlare>(&flare_list, 0);
        EXPECT_FLOAT_EQ(f->visibility, 1);
        EXPECT_GT(f->screen_y, 0);
    }
}

TEST_F(ViewShots, OverTheTableTop) {
    // The first gate stands on the table-top after turn 1: look at it from
    // beside the track, a little before its take-off.
    ASSERT_GT(timing_gate_count, 1);
    const TimingGate &g = timing_gate_table[1];
    float side[2] = {g.dz, -g.dx};
    float p[3] = {g.x - g.dx * 30 + side[0] * 45, 0, g.z - g.dz * 30 + side[1] * 45};
    p[1] = terrain_height_at(track_terrain, p[0], p[2]) + 16;
    Camera c = camera_looking(p, g.x - p[0], g.y + 2 - p[1], g.z - p[2]);
    for (int on = 0; on <= shaders_built; on++) {
        gl_shaders_enabled = on;
        expect_outdoors(take(c, "table-top"), 0.2f, 0.7f);
    }
}

TEST_F(ViewShots, FromHighAbove) {
    float p[3] = {512, 260, 1000};
    Camera c = camera_looking(p, 0, -260, -520);
    for (int on = 0; on <= shaders_built; on++) {
        gl_shaders_enabled = on;
        expect_outdoors(take(c, "high-above"), 0.05f, 0.4f);
    }
}

}  // namespace
