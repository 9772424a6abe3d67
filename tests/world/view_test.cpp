#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/shared_state.h"
#include "support/gl_fixture.h"
#include "world/lighting.h"
#include "world/track_objects.h"
#include "world/view.h"
#include "world/track.h"

namespace {

const float pi = 3.14159265358979f;

TEST(ViewProjection, FieldOfViewIsTheWidthOfAFourByThreePicture) {
    Window *window = gl_fixture_window();
    ASSERT_NE(window, nullptr);
    struct Case {
        int width, height;
        float fov;
        float tw, th;
    };
    const float t55 = std::tan(55 * pi / 180), t30 = std::tan(30 * pi / 180);
    const Case cases[] = {
        {640, 480, 110, t55, t55 * 0.75f},
        // Wider: the same height as 4:3, more at the sides.
        {1280, 720, 110, t55 * 0.75f * 16 / 9, t55 * 0.75f},
        // Taller: the same width, more at top and bottom.
        {480, 640, 60, t30, t30 * 4 / 3},
        {100, 100, 60, t30, t30},
    };
    ViewSettings saved = view_settings;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        view_settings.fov = c.fov;
        view_set_projection(c.width, c.height);
        EXPECT_NEAR(view_tan_half_width, c.tw, 1e-5);
        EXPECT_NEAR(view_tan_half_height, c.th, 1e-5);
        // The frustum is that wide at the near plane of 0.25 ft.
        float m[16];
        glGetFloatv(GL_PROJECTION_MATRIX, m);
        EXPECT_NEAR(m[0], 1 / c.tw, 1e-4);
        EXPECT_NEAR(m[5], 1 / c.th, 1e-4);
        float near = m[14] / (m[10] - 1), far = m[14] / (m[10] + 1);
        EXPECT_NEAR(near, 0.25f, 1e-3);
        EXPECT_NEAR(far, 5000, 5);
    }
    view_settings = saved;
}

TEST(ViewProjection, DepthToLinearRunsFromNearToFarPlane) {
    EXPECT_NEAR(render_depth_to_linear(0), 0, 1e-6);
    EXPECT_NEAR(render_depth_to_linear(1), 1, 1e-3);
    // Half the depth range is still very near the camera.
    EXPECT_LT(render_depth_to_linear(0.5f), 0.001f);
}

// ---------------------------------------------------------------------------
// Billboards
// ---------------------------------------------------------------------------

// A hand-made list: the 2000 hidden roost billboards of every track, then the
// billboards of a test.
class Billboards : public testing::Test {
protected:
    void SetUp() override {
        grow_array_init(&billboard_list, sizeof(Billboard));
        grow_array_init(&billboard_sort_buffer, 2 * sizeof(int));
        for (int i = 0; i < roost_billboard_count; i++) add(0, 0, 0, 0);
    }
    void TearDown() override {
        grow_array_free(&billboard_list);
        grow_array_free(&billboard_sort_buffer);
    }
    // Returns the index among the test's billboards (after the roost).
    int add(float x, float z, unsigned texture, float width = 2, unsigned char alpha = 255) {
        Billboard b{};
        b.x = x, b.z = z, b.size = 4, b.aspect = width / 4, b.texture = texture;
        for (unsigned char &c : b.color) c = 255;
        b.color[3] = alpha;
        int zero[2] = {0, 0};
        grow_array_append(&billboard_sort_buffer, zero);
        grow_array_append(&billboard_list, &b);
        return int(billboard_list.count) - 1 - roost_billboard_count;
    }
    // The sorted list as test indices.
    std::vector<int> sorted(const float camera[3], const float backward[3], int lookahead = 1) {
        int n = billboards_sort(camera, backward);
        int *order = static_cast<int *>(billboard_sort_buffer.items);
        EXPECT_EQ(order[n], -1);
        billboards_group(order, n, camera, backward, lookahead);
        std::vector<int> out;
        for (int i = 0; i < n; i++) out.push_back(order[i] - roost_billboard_count);
        return out;
    }
    const float camera[3] = {0, 5, 0};
    const float looking_north[3] = {0, 0, 1};  // backward axis: the camera looks toward -z
};

TEST_F(Billboards, SortedBackToFrontOnlyThoseInFrontAndShown) {
    add(0, -10, 1);         // 0
    add(3, -40, 1);         // 1: farthest
    add(0, 10, 1);          // 2: behind the camera
    add(-3, -25, 0);        // 3: no picture
    add(5, -25, 1, 2, 0);   // 4: fully transparent
    add(-5, -25, 1);        // 5
    add(0, 0, 1);           // 6: exactly at the camera's depth
    add(0, -1 / 2048.0f, 1);  // 7: half a key in front: drawn last
    EXPECT_EQ(sorted(camera, looking_north), (std::vector<int>{1, 5, 0, 7}));
}

TEST_F(Billboards, EqualKeysKeepTheirListOrder) {
    for (int i = 0; i < 6; i++) add(float(i * 3 - 9), -20, 1 + unsigned(i % 2));
    add(0, -30, 1);
    EXPECT_EQ(sorted(camera, looking_north), (std::vector<int>{6, 0, 1, 2, 3, 4, 5}));
}

TEST_F(Billboards, KeysSortAcrossAllFourBytes) {
    // Depths far apart and close together, in a scrambled list order.
    const float z[] = {-3, -900, -0.5f, -4000, -33, -12000, -0.25f, -250};
    for (float v : z) add(0, v, 1);
    EXPECT_EQ(sorted(camera, looking_north), (std::vector<int>{5, 3, 1, 7, 4, 0, 2, 6}));
}

TEST_F(Billboards, GroupingBringsSameTexturesTogetherButNeverPastAnOverlap) {
    // Back to front: A(tex 1), B(tex 2), C(tex 1), D(tex 2), E(tex 1), side by side.
    add(-40, -50, 1);  // 0: A, far left
    add(-20, -40, 2);  // 1: B
    add(0, -30, 1);    // 2: C
    add(20, -20, 2);   // 3: D
    add(40, -10, 1);   // 4: E
    EXPECT_EQ(sorted(camera, looking_north, 1), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(sorted(camera, looking_north, 8), (std::vector<int>{0, 2, 4, 1, 3}));
    // Lookahead 2 sees only the next entry: nothing to gain.
    EXPECT_EQ(sorted(camera, looking_north, 2), (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(Billboards, GroupingLeavesABillboardBehindOneItCovers) {
    add(0, -50, 1);  // 0
    add(0, -40, 2);  // 1: straight in front of 0
    add(0, -30, 1);  // 2: in front of both: it may not jump behind 1
    add(30, -29, 2);  // 3: off to the side: it may join 1
    EXPECT_EQ(sorted(camera, looking_north, 8), (std::vector<int>{0, 1, 3, 2}));
}

TEST_F(Billboards, NoneDrawnWhenTheCameraLooksStraightDown) {
    Window *window = gl_fixture_window();
    ASSERT_NE(window, nullptr);
    add(0, 0, 1);
    const float up[3] = {0, 1, 0};
    const float high[3] = {0, 100, 0};
    int n = billboards_sort(high, up);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(billboards_draw(static_cast<int *>(billboard_sort_buffer.items), n, up), 0);
    EXPECT_EQ(billboards_draw(static_cast<int *>(billboard_sort_buffer.items), n, looking_north), 1);
}

// ---------------------------------------------------------------------------
// Lens flares
// ---------------------------------------------------------------------------

class LensFlares : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        grow_array_init(&flare_list, sizeof(LensFlare));
        view_width = view_height = 64;
        view_set_projection(64, 64);
    }
    void TearDown() override { grow_array_free(&flare_list); }
    LensFlare *add(int kind, float x, float y, float z) {
        LensFlare f{};
        f.kind = kind;
        f.position[0] = x, f.position[1] = y, f.position[2] = z;
        return static_cast<LensFlare *>(grow_array_append(&flare_list, &f));
    }
    // The whole frame one colour at one depth.
    void frame(unsigned char grey, float depth) {
        glDisable(GL_SCISSOR_TEST);
        glClearColor(grey / 255.0f, grey / 255.0f, grey / 255.0f, 1);
        glClearDepth(depth);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glClearDepth(1);
    }
    float visibility(int i) { return grow_array_at<LensFlare>(&flare_list, size_t(i))->visibility; }
    const float camera[3] = {0, 0, 0};
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
};

TEST_F(LensFlares, OnlyANearWhitePixelFarEnoughAwayShowsTheSun) {
    add(1, 0, 0, -1);           // straight ahead, a direction
    add(1, 0, 0, 1);            // behind the camera
    add(0, 0, 0, -3000);        // a point flare beyond everything drawn at depth 0.99
    struct Case {
        unsigned char grey;
        float depth;
        float direction, behind, point;
    };
    // Depth 0.99995 is half-way to the far plane, 0.99 very near.
    const Case cases[] = {
        {255, 1, 1, 0, 1},
        {224, 1, 1, 0, 1},
        {223, 1, 0, 0, 0},  // not near white: hidden whatever the depth
        {255, 0.99f, 0, 0, 0},
        {255, 0.99995f, 1, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.grey) << " at " << c.depth);
        frame(c.grey, c.depth);
        lens_flares_measure(camera, identity);
        EXPECT_FLOAT_EQ(visibility(0), c.direction);
        EXPECT_FLOAT_EQ(visibility(1), c.behind);
        EXPECT_FLOAT_EQ(visibility(2), c.point);
    }
}

TEST_F(LensFlares, FadeOutOverTheBandAtTheScreensEdge) {
    float tw = view_tan_half_width, band = tw / 32;
    add(1, tw * (1 - band / tw * 0.5f), 0, -1);   // half-way into the edge band
    add(1, tw * 0.5f, -tw * 0.5f, -1);             // well inside
    add(1, tw * 1.01f, 0, -1);                     // just outside the view
    frame(255, 1);
    lens_flares_measure(camera, identity);
    EXPECT_NEAR(visibility(0), 0.5f, 0.05f);
    EXPECT_FLOAT_EQ(visibility(1), 1);
    EXPECT_FLOAT_EQ(visibility(2), 0);
    // Its screen point is in tangent units: right of the centre, at the height of the centre.
    const LensFlare *f = grow_array_at<LensFlare>(&flare_list, 1);
    EXPECT_NEAR(f->screen_x, tw * 0.5f, 1e-5);
    EXPECT_NEAR(f->screen_y, -tw * 0.5f, 1e-5);
}

// ---------------------------------------------------------------------------
// Statues
// ---------------------------------------------------------------------------

TEST(ViewStatues, AViewerFacingStatueStopsTurningWithinItsSizeFactor) {
    Window *window = gl_fixture_window();
    ASSERT_NE(window, nullptr);
    float saved_bias = lod_bias, saved_scale = lod_scale;
    lod_bias = 0, lod_scale = 1;
    Statue s{};
    s.angle = 5;
    s.size_factor = 32;  // 2^5
    for (int i = 0; i < 9; i++) s.orientation[i] = i % 4 == 0 ? 1.0f : 0.0f;
    // 40 ft to the east: it turns its +z axis toward the camera.
    const float east[3] = {40, 0, 0};
    statue_draw(&s, east, 0);
    EXPECT_NEAR(s.orientation[2], 1, 1e-6);  // z axis, x component
    EXPECT_NEAR(s.orientation[8], 0, 1e-6);
    EXPECT_NEAR(s.orientation[0], 0, 1e-6);  // x axis = (vz, 0, -vx)
    EXPECT_NEAR(s.orientation[6], -1, 1e-6);
    EXPECT_NEAR(s.orientation[4], 1, 1e-6);
    // Within 32 ft, from the north, it keeps facing east.
    const float near_north[3] = {0, 0, -31};
    statue_draw(&s, near_north, 0);
    EXPECT_NEAR(s.orientation[2], 1, 1e-6);
    const float far_north[3] = {0, 0, -33};
    statue_draw(&s, far_north, 0);
    EXPECT_NEAR(s.orientation[8], -1, 1e-6);
    lod_bias = saved_bias, lod_scale = saved_scale;
}

// ---------------------------------------------------------------------------
// Riders
// ---------------------------------------------------------------------------

struct FakeRiders {
    static float positions[rider_slot_count][3];
    static int online, stale_slot;
    struct Call {
        int slot, mode;
        float alpha;
    };
    static std::vector<Call> calls;
    static int frame_position(int slot, float out[3]) {
        memcpy(out, positions[slot], sizeof positions[slot]);
        return 1;
    }
    static int is_online() { return online; }
    static int frame_stale(int slot) { return slot == stale_slot; }
    static void draw(int slot, int mode, const float *) { calls.push_back({slot, mode, rider_draw_alpha}); }
};
float FakeRiders::positions[rider_slot_count][3];
int FakeRiders::online = 0, FakeRiders::stale_slot = -1;
std::vector<FakeRiders::Call> FakeRiders::calls;

class ViewRiders : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        saved_hooks = view_rider_hooks;
        saved_settings = view_settings;
        saved_terrain = track_terrain;
        track_terrain = nullptr;  // riders alone: no ground of an earlier test
        view_rider_hooks = {FakeRiders::frame_position, FakeRiders::is_online, FakeRiders::frame_stale,
                            FakeRiders::draw};
        FakeRiders::online = 0;
        FakeRiders::stale_slot = -1;
        FakeRiders::calls.clear();
        memset(FakeRiders::positions, 0, sizeof FakeRiders::positions);
        view_settings.ghost_fade_distance = 10;
        view_width = view_height = 64;
    }
    void TearDown() override {
        view_rider_hooks = saved_hooks;
        view_settings = saved_settings;
        track_terrain = saved_terrain;
        for (int i = 0; i < rider_slot_count; i++) rider_slots[i] = nullptr, rider_kinds[i] = 0;
    }
    void put(int slot, int kind, float x) {
        rider_slots[slot] = reinterpret_cast<Rider *>(&dummy);
        rider_kinds[slot] = kind;
        FakeRiders::positions[slot][0] = x;
    }
    void draw_view(int followed) {
        const float position[3] = {0, 5, 20};
        const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        render_world(position, identity, followed);
    }
    ViewRiderHooks saved_hooks;
    ViewSettings saved_settings;
    Terrain *saved_terrain = nullptr;
    int dummy = 0;
};

TEST_F(ViewRiders, GhostsFadeNearTheLocalRider) {
    put(0, rider_kind_local, 0);
    const float here[3] = {0, 0, 0};
    struct Case {
        float distance, fade, opacity;
    };
    const Case cases[] = {{2.5f, 10, 0}, {7.5f, 10, 0.5f}, {10, 10, 1}, {40, 10, 1}, {1, 0, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.distance);
        view_settings.ghost_fade_distance = c.fade;
        put(1, rider_kind_frames, c.distance);
        put(2, rider_kind_robot, c.distance);
        EXPECT_FLOAT_EQ(view_rider_opacity(1, here), c.opacity);
        EXPECT_FLOAT_EQ(view_rider_opacity(2, here), 1);
        // Without a local rider nobody fades.
        EXPECT_FLOAT_EQ(view_rider_opacity(1, nullptr), 1);
    }
    // Online nobody fades, but a remote rider whose frames stopped is not drawn.
    FakeRiders::online = 1;
    FakeRiders::stale_slot = 1;
    put(1, rider_kind_frames, 1);
    EXPECT_LT(view_rider_opacity(1, here), 0);
    put(3, rider_kind_frames, 1);
    EXPECT_FLOAT_EQ(view_rider_opacity(3, here), 1);
}

TEST_F(ViewRiders, TheFollowedRiderIsDrawnHiddenOrWholeAndGhostsLast) {
    put(0, rider_kind_local, 0);
    put(1, rider_kind_frames, 7.5f);  // a ghost half faded
    put(2, rider_kind_robot, 30);
    for (int hide = 0; hide < 2; hide++) {
        SCOPED_TRACE(hide);
        view_settings.hide_rider = hide;
        FakeRiders::calls.clear();
        draw_view(0);
        ASSERT_EQ(FakeRiders::calls.size(), 3u);
        EXPECT_EQ(FakeRiders::calls[0].slot, 0);
        EXPECT_EQ(FakeRiders::calls[0].mode, hide ? 1 : 2);
        EXPECT_FLOAT_EQ(FakeRiders::calls[0].alpha, 1);
        EXPECT_EQ(FakeRiders::calls[1].slot, 2);
        EXPECT_EQ(FakeRiders::calls[1].mode, 0);
        EXPECT_EQ(FakeRiders::calls[2].slot, 1);
        EXPECT_FLOAT_EQ(FakeRiders::calls[2].alpha, 0.5f);
        EXPECT_FLOAT_EQ(rider_draw_alpha, 1);
    }
}

}  // namespace

namespace {


// A title picture of tightly packed bytes, sampled without filtering.
static GLuint nearest_texture(int width, int height, GLenum format, const void *pixels) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(format), width, height, 0, format, GL_UNSIGNED_BYTE, pixels);
    return texture;
}

TEST(LoadingScreen, TheTitlePictureSitsInTheMiddleOfABlackView) {
    Window *window = gl_fixture_window();
    ASSERT_NE(window, nullptr);
    view_width = view_height = 64;
    view_set_projection(64, 64);
    // A picture red at the top and green at the bottom.
    unsigned char rgb[4][4][3];
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) {
            rgb[y][x][0] = y < 2 ? 255 : 0;
            rgb[y][x][1] = y < 2 ? 0 : 255;
            rgb[y][x][2] = 0;
        }
    GLuint texture = nearest_texture(4, 4, GL_RGB, rgb);
    unsigned saved = title_texture;
    title_texture = texture;
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_CULL_FACE);  // as the program sets it up at start
    render_loading_screen("");
    glFinish();
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE)) << "the world is drawn culled again afterwards";
    glDisable(GL_CULL_FACE);
    unsigned char frame[64][64][3];
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, 64, 64, GL_RGB, GL_UNSIGNED_BYTE, frame);
    title_texture = saved;
    glDeleteTextures(1, &texture);
    // A square of half the view's height: rows and columns 16 .. 47, the
    // picture's top row at the top (frame rows count from the bottom).
    auto is = [&](int x, int y, int r, int g, int b) {
        const unsigned char *p = frame[y][x];
        return p[0] == r && p[1] == g && p[2] == b;
    };
    EXPECT_TRUE(is(32, 40, 255, 0, 0));
    EXPECT_TRUE(is(32, 20, 0, 255, 0));
    for (int k : {2, 12, 51, 61}) {
        EXPECT_TRUE(is(k, 32, 0, 0, 0)) << k;
        EXPECT_TRUE(is(32, k, 0, 0, 0)) << k;
    }
}

}  // namespace

#include "engine/font.h"
#include "engine/texture.h"
#include "support/offscreen_frame.h"
#include "world_fixture.h"

namespace {

TEST(LoadingScreen, ShowsTheProgressTextOverTheTitle) {
    Window *window = gl_fixture_window();
    ASSERT_NE(window, nullptr);
    world_fixture::fresh_folders(true);
    if (!font_main.texture) fonts_init();
    ASSERT_NE(font_main.texture, 0u);
    unsigned saved = title_texture;
    title_texture = texture_load("!@title.ppm");
    ASSERT_NE(title_texture, 0u);
    OffscreenFrame frame;
    ASSERT_TRUE(offscreen_frame_begin(&frame, 640, 360));
    view_width = 640, view_height = 360;
    view_set_projection(640, 360);
    render_loading_screen("");
    std::vector<unsigned char> silent = offscreen_frame_read(&frame);
    render_loading_screen("Loading track...");
    std::vector<unsigned char> rgb = offscreen_frame_read(&frame);
    offscreen_frame_end(&frame);
    title_texture = saved;
    artefact_write_png("loading-screen.png", rgb, 640, 360);
    // White text in the top line (rows are bottom-up), grey build stamp at
    // the bottom right, black at the sides of the picture.
    auto count_in = [&](const std::vector<unsigned char> &rgb, int x0, int x1, int y0, int y1, int low, int high) {
        int n = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++) {
                const unsigned char *p = &rgb[(size_t(y) * 640 + x) * 3];
                n += p[0] >= low && p[0] <= high && p[1] >= low && p[1] <= high && p[2] >= low && p[2] <= high;
            }
        return n;
    };
    auto count = [&](int x0, int x1, int y0, int y1, int low, int high) {
        return count_in(rgb, x0, x1, y0, y1, low, high);
    };
    EXPECT_GT(count(0, 200, 360 - 15, 360, 120, 255), 40) << "no white text at the top left";
    EXPECT_EQ(count_in(silent, 0, 200, 360 - 15, 360, 1, 255), 0) << "text drawn without a text";
    EXPECT_GT(count(500, 640, 0, 12, 100, 200), 10) << "no grey stamp at the bottom right";
    EXPECT_EQ(count(500, 640, 0, 12, 201, 255), 0) << "the stamp is not grey";
    EXPECT_EQ(count(0, 100, 100, 260, 1, 255), 0) << "the sides are not black";
    EXPECT_GT(count(260, 380, 120, 240, 1, 255), 5000) << "no title picture in the middle";
}

// The title is the picture's own colours to the last bit: every byte value
// in each channel, one texel to a square of pixels. A picture with alpha is
// a decal over white.
TEST(LoadingScreen, TheTitleKeepsThePicturesOwnColours) {
    Window *window = gl_fixture_window();
    ASSERT_NE(window, nullptr);
    auto texel = [](int i, int j, int c) {
        int v = 16 * j + i;
        return (unsigned char)(c == 0 ? v : c == 1 ? 255 - v : c == 2 ? (v * 7) % 256 : (v * 13) % 256);
    };
    for (int channels : {3, 4}) {
        SCOPED_TRACE(channels);
        std::vector<unsigned char> pixels(16 * 16 * size_t(channels));
        for (int j = 0; j < 16; j++)
            for (int i = 0; i < 16; i++)
                for (int c = 0; c < channels; c++) pixels[(size_t(j) * 16 + i) * channels + c] = texel(i, j, c);
        GLuint texture = nearest_texture(16, 16, channels == 4 ? GL_RGBA : GL_RGB, pixels.data());
        unsigned saved = title_texture;
        title_texture = texture;
        OffscreenFrame frame;
        ASSERT_TRUE(offscreen_frame_begin(&frame, 256, 256));
        view_set_projection(256, 256);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_ADD);  // whatever the last drawing left
        render_loading_screen("");
        std::vector<unsigned char> shot = offscreen_frame_read(&frame);
        offscreen_frame_end(&frame);
        title_texture = saved;
        glDeleteTextures(1, &texture);
        // The title spans the middle half of the view: pixels 64 .. 191, eight
        // to a texel, the picture's top row at the top (rows are read bottom up).
        int wrong = 0;
        for (int j = 0; j < 16; j++)
            for (int i = 0; i < 16; i++) {
                int x = 64 + 8 * i + 4, row = 255 - (64 + 8 * j + 4);
                const unsigned char *p = &shot[(size_t(row) * 256 + x) * 3];
                for (int c = 0; c < 3; c++) {
                    int want = texel(i, j, c);
                    if (channels == 4) {
                        int a = texel(i, j, 3);
                        want = (255 * (255 - a) + want * a + 127) / 255;
                        wrong += std::abs(p[c] - want) > 1;
                    } else {
                        wrong += p[c] != want;
                    }
                }
            }
        EXPECT_EQ(wrong, 0);
    }
}

// The black covers the viewport and no more (nor more than a scissor the
// caller set), as a quad over the view would; the clear colour and the
// scissor the world uses are left as they were.
TEST(LoadingScreen, TheBlackCoversJustTheViewportAndLeavesTheClearColour) {
    Window *window = gl_fixture_window();
    ASSERT_NE(window, nullptr);
    Font saved_font = font_main;
    font_main = Font{};  // no stamp: only the black is drawn
    unsigned saved_title = title_texture;
    title_texture = 0;
    struct Case {
        bool scissored;
        int box[4];    // the caller's scissor
        int black[4];  // x0, y0, x1, y1 of what turns black
    };
    const Case cases[] = {
        {false, {0, 0, 0, 0}, {8, 4, 48, 44}},
        {true, {20, 0, 64, 30}, {20, 4, 48, 30}},
        {true, {50, 50, 10, 10}, {0, 0, 0, 0}},  // outside the viewport: nothing
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.box[0]);
        OffscreenFrame frame;
        ASSERT_TRUE(offscreen_frame_begin(&frame, 64, 64));
        glDisable(GL_SCISSOR_TEST);
        glClearColor(0, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        const float world_clear[4] = {0.196078f, 0.6f, 0.8f, 0.0f};
        glClearColor(world_clear[0], world_clear[1], world_clear[2], world_clear[3]);
        view_set_projection(40, 40);
        glViewport(8, 4, 40, 40);
        if (c.scissored) {
            glEnable(GL_SCISSOR_TEST);
            glScissor(c.box[0], c.box[1], c.box[2], c.box[3]);
        }
        render_loading_screen("");
        EXPECT_EQ(glIsEnabled(GL_SCISSOR_TEST), c.scissored ? GL_TRUE : GL_FALSE);
        if (c.scissored) {
            GLint box[4];
            glGetIntegerv(GL_SCISSOR_BOX, box);
            for (int i = 0; i < 4; i++) EXPECT_EQ(box[i], c.box[i]) << i;
        }
        GLfloat clear[4];
        glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
        for (int i = 0; i < 4; i++) EXPECT_FLOAT_EQ(clear[i], world_clear[i]) << i;
        glDisable(GL_SCISSOR_TEST);
        std::vector<unsigned char> rgba(64 * 64 * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, 64, 64, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        offscreen_frame_end(&frame);
        int wrong = 0;
        for (int y = 0; y < 64; y++)
            for (int x = 0; x < 64; x++) {
                bool black = x >= c.black[0] && x < c.black[2] && y >= c.black[1] && y < c.black[3];
                const unsigned char *p = &rgba[(size_t(y) * 64 + x) * 4];
                const unsigned char want[4] = {0, 0, (unsigned char)(black ? 0 : 255), 255};
                wrong += memcmp(p, want, 4) != 0;
            }
        EXPECT_EQ(wrong, 0);
    }
    title_texture = saved_title;
    font_main = saved_font;
}

}  // namespace

namespace {

// The roost particles' depth term belongs to their own block, wherever load
// set it aside; billboards before it sort by their position alone.
TEST(BillboardKeys, TheRoostTermFollowsTheReservedBlock) {
    grow_array_init(&billboard_list, sizeof(Billboard));
    grow_array_init(&billboard_sort_buffer, 2 * sizeof(int));
    const int before = 3;
    int saved_first = roost_first_billboard;
    roost_first_billboard = before;
    for (int i = 0; i < before + roost_billboard_count + 2; i++) {
        Billboard b{};
        b.z = -10, b.size = 4, b.aspect = 2, b.texture = 1;
        for (unsigned char &c : b.color) c = 255;
        grow_array_append(&billboard_list, &b);
    }
    const float camera[3] = {0, 0, 0}, backward[3] = {0, 0, 1};
    billboards_sort(camera, backward);
    const int plain = int(std::floor(-10 * 1024.0 + 16777216.0)), roost = int(std::floor(-2 * 1024.0 + 16777216.0));
    for (int i : {0, before - 1, before + roost_billboard_count, before + roost_billboard_count + 1})
        EXPECT_EQ(grow_array_at<Billboard>(&billboard_list, size_t(i))->depth_key, plain) << i;
    for (int i : {before, before + 1, before + roost_billboard_count - 1})
        EXPECT_EQ(grow_array_at<Billboard>(&billboard_list, size_t(i))->depth_key, roost) << i;
    roost_first_billboard = saved_first;
    grow_array_free(&billboard_list);
    grow_array_free(&billboard_sort_buffer);
}

}  // namespace

// Two million feet away (a track file may say so) a key would not fit an
// int: the farthest in front still sorts first, the farthest behind is not
// drawn, and one at no position is never drawn.
TEST_F(Billboards, FarAwayAndBrokenPositionsKeepTheirKeysInRange) {
    add(0, -20, 1);                       // 0
    add(0, -2.0e6f, 1);                   // 1: far in front
    add(0, 2.0e6f, 1);                    // 2: far behind
    add(0, -3.0e9f, 1);                   // 3: farther still in front
    add(0, std::nanf(""), 1);             // 4: no position
    add(std::numeric_limits<float>::infinity(), -5, 1);  // 5
    std::vector<int> order = sorted(camera, looking_north);
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[2], 0);
    EXPECT_TRUE((order[0] == 1 && order[1] == 3) || (order[0] == 3 && order[1] == 1));
}
