// The terrain drawn alone with its ground textures, read back and written as
// pictures under the build's artefacts folder.
#include <gtest/gtest.h>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "engine/gl_caps.h"
#include "engine/image.h"
#include "engine/shared_state.h"
#include "support/gl_fixture.h"
#include "world/ground_texture.h"
#include "world/terrain.h"
#include "world/terrain_mesh.h"
#include "world/terrain_query.h"
#include "world/timing_gates.h"
#include "world_fixture.h"

using namespace world_fixture;

namespace {

const int shot_width = 480;
const int shot_height = 270;

std::string artefact_path(const char *name) {
    std::string dir = std::string(KS_BINARY_DIR) + "/artefacts";
    mkdir(dir.c_str(), 0755);
    return dir + "/" + name;
}

// A colour and depth target of the picture's size, standing in for the window.
struct Target {
    GLuint framebuffer = 0, colour = 0, depth = 0;
    bool floats = false;  // colours kept as floats, unrounded
    void create(GLenum format = GL_RGBA8) {
        floats = format == GL_RGBA32F;
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glGenRenderbuffers(1, &colour);
        glBindRenderbuffer(GL_RENDERBUFFER, colour);
        glRenderbufferStorage(GL_RENDERBUFFER, format, shot_width, shot_height);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
        glGenRenderbuffers(1, &depth);
        glBindRenderbuffer(GL_RENDERBUFFER, depth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, shot_width, shot_height);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
    }
    void bind() const {
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        glDrawBuffer(GL_COLOR_ATTACHMENT0);
    }
    void destroy() {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteRenderbuffers(1, &colour);
        glDeleteRenderbuffers(1, &depth);
    }
};

struct Picture {
    std::vector<unsigned char> rgb;  // rows bottom-up
    std::vector<float> values;       // the same from a target of floats
    const unsigned char *at(int x, int y) const { return &rgb[(size_t(y) * shot_width + x) * 3]; }
};

// The camera looks along direction from position; y is up.
void look_along(const float position[3], const float direction[3]) {
    float f[3] = {direction[0], direction[1], direction[2]};
    float up[3] = {0, 1, 0};
    float s[3] = {f[1] * up[2] - f[2] * up[1], f[2] * up[0] - f[0] * up[2], f[0] * up[1] - f[1] * up[0]};
    float len = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
    for (float &v : s) v /= len;
    float u[3] = {s[1] * f[2] - s[2] * f[1], s[2] * f[0] - s[0] * f[2], s[0] * f[1] - s[1] * f[0]};
    const float m[16] = {s[0], u[0], -f[0], 0, s[1], u[1], -f[1], 0, s[2], u[2], -f[2], 0, 0, 0, 0, 1};
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(m);
    glTranslatef(-position[0], -position[1], -position[2]);
}

class TerrainPicture : public GlTest {
protected:
    Terrain terrain;
    Target target;
    void SetUp() override {
        GlTest::SetUp();
        fresh_folders(true);
        gl_has_generate_mipmap = 1;
        terrain_reset(&terrain);
        track_data_begin();
        target.create();
        ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    }
    // The ground textures are made at load, by framebuffer object or not.
    void load(bool framebuffer_objects) {
        terrain_free(&terrain);
        gl_has_framebuffer_object = framebuffer_objects;
        ASSERT_EQ(terrain_load(&terrain, "@rabbithill"), 1);
    }
    void TearDown() override {
        target.destroy();
        terrain_free(&terrain);
        track_data_end();
        no_vertex_arrays = 0;
        gl_has_framebuffer_object = 1;
    }

    void place_camera(const float position[3], const float direction[3]) {
        memcpy(terrain.view_position, position, sizeof terrain.view_position);
        memcpy(terrain.view_direction, direction, sizeof terrain.view_direction);
    }

    // Every ring texture rendered for this camera: one per update, as in play.
    void fill_rings() {
        for (int frame = 0; frame < ring_levels * ring_slots + 4; frame++) {
            target.bind();
            terrain_update_ground_textures(&terrain);
        }
    }

    Picture draw() { return draw_with([this] { terrain_draw(&terrain); }, false); }

    // The terrain drawn by body, in a thick fog when asked.
    template <class Body> Picture draw_with(Body body, bool fog) {
        target.bind();
        glViewport(0, 0, shot_width, shot_height);
        glClearColor(0.196078f, 0.6f, 0.8f, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        float near = 0.5f, aspect = float(shot_width) / shot_height, half = near * std::tan(0.5f);
        glFrustum(-half * aspect, half * aspect, -half, half, near, 3000.0f);
        look_along(terrain.view_position, terrain.view_direction);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_ALWAYS);
        glEnable(GL_CULL_FACE);
        glDisable(GL_LIGHTING);
        glDisable(GL_FOG);
        if (fog) {
            const float colour[4] = {0.7f, 0.75f, 0.8f, 1};
            glFogi(GL_FOG_MODE, GL_EXP);
            glFogf(GL_FOG_DENSITY, 0.004f);
            glFogfv(GL_FOG_COLOR, colour);
            glEnable(GL_FOG);
        }
        body();
        glDisable(GL_FOG);
        glDepthFunc(GL_LESS);
        glDisable(GL_TEXTURE_2D);
        Picture p;
        p.rgb.resize(size_t(shot_width) * shot_height * 3);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, shot_width, shot_height, GL_RGB, GL_UNSIGNED_BYTE, p.rgb.data());
        if (target.floats) {
            p.values.resize(p.rgb.size());
            glReadPixels(0, 0, shot_width, shot_height, GL_RGB, GL_FLOAT, p.values.data());
        }
        return p;
    }
};

// Spread of the brightness over a band of rows, and its mean colour.
struct BandStats {
    double mean[3] = {0, 0, 0};
    double spread = 0;
    double sky_like = 0;  // share of pixels of the clear colour
};

BandStats band(const Picture &p, int y0, int y1) {
    BandStats s;
    double sum = 0, sum2 = 0;
    int n = 0, sky = 0;
    for (int y = y0; y < y1; y++)
        for (int x = 0; x < shot_width; x++) {
            const unsigned char *c = p.at(x, y);
            for (int k = 0; k < 3; k++) s.mean[k] += c[k];
            double l = 0.3 * c[0] + 0.59 * c[1] + 0.11 * c[2];
            sum += l, sum2 += l * l, n++;
            if (std::abs(c[0] - 50) < 3 && std::abs(c[1] - 153) < 3 && std::abs(c[2] - 204) < 3) sky++;
        }
    for (double &m : s.mean) m /= n;
    s.spread = std::sqrt(sum2 / n - (sum / n) * (sum / n));
    s.sky_like = double(sky) / n;
    return s;
}

TEST_F(TerrainPicture, TheGroundFromARiderIsTexturedAndTheSameWithOrWithoutVertexArrays) {
    ASSERT_NO_FATAL_FAILURE(load(true));
    // Behind the second timing gate, at a rider's eye, looking where riders go.
    GateLists lists;
    timing_gates_load("@rabbithill/timing_gates");
    ASSERT_GE(timing_gate_count, 2);
    const TimingGate &gate = timing_gate_table[1];
    float heading = std::atan2(gate.dx, gate.dz);
    float x = gate.x - 40 * std::sin(heading), z = gate.z - 40 * std::cos(heading);
    const float position[3] = {x, terrain_height_at(&terrain, x, z) + 6.0f, z};
    const float direction[3] = {0.985f * std::sin(heading), -0.17f, 0.985f * std::cos(heading)};
    timing_gates_free();
    place_camera(position, direction);
    fill_rings();
    Picture arrays = draw();
    int polygons = terrain.ground_polygon_count;
    ASSERT_TRUE(image_write_png_rgb(artefact_path("terrain_rider.png").c_str(), arrays.rgb.data(), shot_width, shot_height));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    // The bottom third is ground near the rider: textured, not the clear colour.
    BandStats near = band(arrays, 0, shot_height / 3);
    EXPECT_LT(near.sky_like, 0.01);
    EXPECT_GT(near.spread, 4.0);
    EXPECT_GT(near.mean[0] + near.mean[1] + near.mean[2], 90.0);  // not black: the rings are drawn
    EXPECT_GT(polygons, 0);

    no_vertex_arrays = 1;
    Picture immediate = draw();
    EXPECT_EQ(terrain.ground_polygon_count, polygons);
    EXPECT_EQ(arrays.rgb, immediate.rgb);
}

// Each fan drawn as a plain decal of its ground texture under one white.
void draw_fan_as_decal(void *, const TerrainFan *fan) {
    glEnable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
    glBindTexture(GL_TEXTURE_2D, fan->texture);
    glColor4f(1, 1, 1, 1);
    glBegin(GL_TRIANGLE_FAN);
    for (int k = 0; k < fan->count; k++) {
        glTexCoord2fv(fan->texcoord[k]);
        glVertex3fv(fan->position[k]);
    }
    glEnd();
}

// The terrain's state is chosen for the GL driver's sake, not for its
// looks: in fog, with vertex arrays or without, it must give the very pixels
// of its ground textures drawn as decals. Drawn into floats, where a colour a
// hair off shows before rounding hides it in all but a few pixels.
TEST_F(TerrainPicture, TheGroundInFogIsItsTexturesDrawnAsDecals) {
    ASSERT_NO_FATAL_FAILURE(load(true));
    target.destroy();
    target.create(GL_RGBA32F);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    float x = terrain.track_size * 0.3f, z = terrain.track_size * 0.5f;
    const float position[3] = {x, terrain_height_at(&terrain, x, z) + 30.0f, z};
    const float direction[3] = {0.6f, -0.12f, 0.79f};
    place_camera(position, direction);
    fill_rings();
    Picture decals = draw_with([this] { terrain_draw_to(&terrain, draw_fan_as_decal, nullptr); }, true);
    Picture arrays = draw_with([this] { terrain_draw(&terrain); }, true);
    no_vertex_arrays = 1;
    Picture immediate = draw_with([this] { terrain_draw(&terrain); }, true);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    BandStats all = band(arrays, 0, shot_height);
    EXPECT_GT(all.spread, 4.0) << "the ground is drawn";
    EXPECT_TRUE(arrays.values == decals.values) << "with vertex arrays";
    EXPECT_TRUE(immediate.values == decals.values) << "without vertex arrays";
}

// Without framebuffer objects the ground textures are drawn in the back
// buffer and copied; the ground looks the same.
TEST_F(TerrainPicture, GroundTexturesFromTheBackBufferLookLikeThoseFromAFramebuffer) {
    ASSERT_NO_FATAL_FAILURE(load(true));
    float x = terrain.track_size * 0.35f, z = terrain.track_size * 0.45f;
    const float position[3] = {x, terrain.max_height + 120.0f, z};
    const float direction[3] = {0.2f, -0.8f, 0.56f};
    place_camera(position, direction);
    fill_rings();
    Picture with_fbo = draw();
    ASSERT_TRUE(image_write_png_rgb(artefact_path("terrain_high_fbo.png").c_str(), with_fbo.rgb.data(), shot_width,
                                    shot_height));

    ASSERT_NO_FATAL_FAILURE(load(false));
    place_camera(position, direction);
    fill_rings();
    Picture back_buffer = draw();
    ASSERT_TRUE(image_write_png_rgb(artefact_path("terrain_high_backbuffer.png").c_str(), back_buffer.rgb.data(),
                                    shot_width, shot_height));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    BandStats a = band(with_fbo, 0, shot_height), b = band(back_buffer, 0, shot_height);
    EXPECT_LT(a.sky_like, 0.01);
    EXPECT_GT(a.spread, 4.0);
    EXPECT_GT(b.spread, 4.0);
    for (int k = 0; k < 3; k++) EXPECT_NEAR(a.mean[k], b.mean[k], 6.0) << k;
}

}  // namespace

namespace {

std::vector<unsigned char> texture_level(GLuint texture, int level, int size) {
    std::vector<unsigned char> rgb(size_t(size) * size * 3);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, level, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    return rgb;
}

bool block_bit(const uint8_t *bits, int i) { return (bits[i >> 3] >> (i & 7)) & 1; }

// Far blocks not yet rendered at all: neither in full nor as stand-ins.
int blocks_unrendered(const Terrain &t) {
    int blocks = terrain_far_blocks_per_side(&t), n = 0;
    for (int i = 0; i < blocks * blocks; i++) n += block_bit(t.far_block_dirty, i) && !block_bit(t.far_block_standin, i);
    return n;
}

int blocks_dirty(const Terrain &t) {
    int blocks = terrain_far_blocks_per_side(&t), n = 0;
    for (int i = 0; i < blocks * blocks; i++) n += block_bit(t.far_block_dirty, i);
    return n;
}

double mean_brightness(const std::vector<unsigned char> &rgb) {
    double sum = 0;
    for (unsigned char c : rgb) sum += c;
    return sum / double(rgb.size());
}

// A new track's first frame gives the far blocks it can show stand-ins (each
// tile square its tile's mean colour) and makes no mipmap chain (each costs a
// wait for the picture). The full pictures follow one a frame and the chains
// in the background steps; then every block holds just what rendering it at
// once gives.
TEST_F(TerrainPicture, FarBlocksShowStandInsFirstAndEndAsIfRenderedAtOnce) {
    ASSERT_NO_FATAL_FAILURE(load(true));
    const float position[3] = {terrain.track_size / 2, terrain.max_height + 50, terrain.track_size / 2};
    const float direction[3] = {0, -0.5f, 0.866f};
    place_camera(position, direction);
    target.bind();
    terrain_update_ground_textures(&terrain);
    const int size = terrain.ring_texture_size;
    const int blocks = terrain_far_blocks_per_side(&terrain);
    const int count = blocks * blocks;
    ASSERT_GT(count, 1);
    const std::vector<unsigned char> black(size_t(size / 2) * (size / 2) * 3, 0);
    std::vector<std::vector<unsigned char>> standins(static_cast<size_t>(count));
    int with_standin = 0;
    for (int i = 0; i < count; i++) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(block_bit(terrain.far_block_dirty, i)) << "no block has its full picture yet";
        if (!block_bit(terrain.far_block_standin, i)) continue;
        with_standin++;
        standins[size_t(i)] = texture_level(terrain.far_block_textures[i], 0, size);
        EXPECT_NE(standins[size_t(i)], std::vector<unsigned char>(size_t(size) * size * 3, 0)) << "the stand-in is drawn";
        EXPECT_EQ(texture_level(terrain.far_block_textures[i], 1, size / 2), black) << "no mipmap chain yet";
        GLint top = -1;
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, &top);
        EXPECT_EQ(top, 0) << "drawn from its full-size picture alone";
    }
    EXPECT_GE(with_standin, count / 2) << "the blocks ahead";
    Picture early = draw();
    BandStats e = band(early, 0, shot_height);
    EXPECT_GT(e.mean[0] + e.mean[1] + e.mean[2], 90.0) << "the far ground is not black in the first frame";

    int frames = 0;
    while (blocks_dirty(terrain) > 0 && frames < 2 * count) {
        target.bind();
        terrain_update_ground_textures(&terrain);
        frames++;
    }
    EXPECT_EQ(frames, count) << "a full picture a frame";
    int steps = 0;
    while (terrain_ground_mips_step(&terrain, 1) == 1) steps++;
    EXPECT_EQ(steps, count) << "one chain per background step";
    GLuint reference = ground_texture_create(&terrain, 16, 0);
    for (int i = 0; i < count; i++) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(block_bit(terrain.far_block_standin, i));
        int bx = i % blocks, bz = i / blocks;
        ground_texture_render(&terrain, reference, bx * 64, bz * 64, 64);
        target.bind();
        for (int level = 0, s = size; s >= 1 && level < 4; level++, s /= 2)
            EXPECT_EQ(texture_level(terrain.far_block_textures[i], level, s), texture_level(reference, level, s))
                << "level " << level;
        // The stand-in showed the same ground from afar.
        if (!standins[size_t(i)].empty()) {
            EXPECT_NEAR(mean_brightness(standins[size_t(i)]), mean_brightness(texture_level(reference, 0, size)), 6.0);
        }
        GLint top = -1;
        glBindTexture(GL_TEXTURE_2D, terrain.far_block_textures[i]);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, &top);
        EXPECT_GE(top, 1000);
    }
    glDeleteTextures(1, &reference);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// A change to the ground of blocks that have had their full pictures (the
// editor's) renders those in the view in full at once, with no stand-in.
TEST_F(TerrainPicture, AFewChangedFarBlocksAreRenderedInFullAtOnce) {
    ASSERT_NO_FATAL_FAILURE(load(true));
    const float position[3] = {terrain.track_size / 2, terrain.max_height + 50, terrain.track_size / 2};
    const float direction[3] = {0, -0.5f, 0.866f};
    place_camera(position, direction);
    for (int frame = 0; frame < 64 && blocks_dirty(terrain) > 0; frame++) {
        target.bind();
        terrain_update_ground_textures(&terrain);
    }
    ASSERT_EQ(blocks_dirty(terrain), 0);
    // New shading over one block ahead of the camera, the next frame.
    const int blocks = terrain_far_blocks_per_side(&terrain);
    int bx = blocks / 2, bz = blocks / 2 + 1;
    ASSERT_LT(bz, blocks);
    int cells = 128;
    terrain_shading_recompute(&terrain, bx * cells + 10, bz * cells + 10, bx * cells + 20, bz * cells + 20);
    int uploads = 0;
    while (blocks_dirty(terrain) == 0 && uploads++ < 64) terrain_shading_upload(&terrain, 1);
    int changed = blocks_dirty(terrain);
    ASSERT_GT(changed, 2);
    ASSERT_TRUE(block_bit(terrain.far_block_dirty, bz * blocks + bx));
    target.bind();
    terrain_update_ground_textures(&terrain);
    EXPECT_FALSE(block_bit(terrain.far_block_dirty, bz * blocks + bx)) << "rendered in full in the same frame";
    EXPECT_LE(blocks_dirty(terrain), changed - 2);
    for (int i = 0; i < blocks * blocks; i++) EXPECT_FALSE(block_bit(terrain.far_block_standin, i)) << i;
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

}  // namespace

namespace {

// The first frame of a new track renders the far blocks it can show; those
// wholly behind the camera follow one a frame.
TEST_F(TerrainPicture, FarBlocksBehindTheCameraWaitTheirTurn) {
    ASSERT_NO_FATAL_FAILURE(load(true));
    // At the middle of the field's south edge, looking north.
    const float position[3] = {terrain.track_size / 2, terrain.max_height + 20, terrain.track_size - 10};
    const float direction[3] = {0, -0.2f, -0.98f};
    place_camera(position, direction);
    target.bind();
    terrain_update_ground_textures(&terrain);
    const int blocks = terrain_far_blocks_per_side(&terrain);
    EXPECT_EQ(blocks_unrendered(terrain), 0) << "from the edge every block is ahead";

    // From the middle looking north, the southern half is behind.
    terrain_free(&terrain);
    ASSERT_NO_FATAL_FAILURE(load(true));
    const float middle[3] = {terrain.track_size / 2, terrain.max_height + 20, terrain.track_size / 2 - 1};
    place_camera(middle, direction);
    target.bind();
    terrain_update_ground_textures(&terrain);
    EXPECT_GE(blocks_unrendered(terrain), blocks * blocks / 2 - blocks - 1) << "the blocks behind wait";
    Picture first = draw();
    for (int frame = 0; frame < blocks * blocks; frame++) {
        target.bind();
        terrain_update_ground_textures(&terrain);
    }
    for (int i = 0; i < blocks * blocks; i++) EXPECT_FALSE((terrain.far_block_dirty[i >> 3] >> (i & 7)) & 1) << i;
    // The far ground ahead was whole from the first frame: textured, not black.
    BandStats a = band(first, 0, shot_height / 3);
    EXPECT_LT(a.sky_like, 0.01);
    EXPECT_GT(a.mean[0] + a.mean[1] + a.mean[2], 90.0);
}

}  // namespace

namespace {

// The ring texture rendered in a new track's first frame waits for its
// mipmaps as the far blocks do (the driver's first chain is slow), is drawn
// from its full-size picture meanwhile, and after the next background step
// holds just what rendering it at once gives; later frames make theirs at once.
TEST_F(TerrainPicture, TheFirstFramesRingTextureGetsItsMipmapsInTheBackground) {
    ASSERT_NO_FATAL_FAILURE(load(true));
    const float position[3] = {terrain.track_size / 2, terrain.max_height + 50, terrain.track_size / 2};
    const float direction[3] = {0, -0.5f, 0.866f};
    place_camera(position, direction);
    target.bind();
    terrain_update_ground_textures(&terrain);
    ASSERT_EQ(terrain.ring_mips_pending_count, 1);
    int slot = -1;
    for (int i = 0; i < ring_levels * ring_slots; i++) {
        if (!terrain.ring_state[i]) continue;
        EXPECT_EQ(slot, -1) << "one ring texture a frame";
        slot = i;
    }
    ASSERT_GE(slot, 0);
    GLuint ring = terrain.ring_textures[slot];
    EXPECT_EQ(terrain.ring_mips_pending[0], ring);
    GLint top = -1;
    glBindTexture(GL_TEXTURE_2D, ring);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, &top);
    EXPECT_EQ(top, 0) << "drawn from its full-size picture alone";

    EXPECT_EQ(terrain_ground_mips_step(&terrain, 1), 1) << "one far block's chain beside the ring's";
    EXPECT_EQ(terrain.ring_mips_pending_count, 0);
    const int size = terrain.ring_texture_size;
    int d = slot / ring_slots, row = slot % ring_slots / ring_window, col = slot % ring_window;
    int ox = ground_ring_origin(&terrain, terrain.view_cell_x, d), oz = ground_ring_origin(&terrain, terrain.view_cell_z, d);
    GLuint reference = ground_texture_create(&terrain, 16, 0);
    ground_texture_render(&terrain, reference, (ox + col) << d, (oz + row) << d, 1 << d);
    target.bind();
    for (int level = 0, s = size; s >= 1 && level < 4; level++, s /= 2)
        EXPECT_EQ(texture_level(ring, level, s), texture_level(reference, level, s)) << "level " << level;
    glBindTexture(GL_TEXTURE_2D, ring);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, &top);
    EXPECT_GE(top, 1000);
    glDeleteTextures(1, &reference);

    // Once the far blocks have their full pictures, a frame renders none of
    // them and its ring texture has its chain at once.
    for (int frame = 0; frame < 64 && blocks_dirty(terrain) > 0; frame++) {
        target.bind();
        terrain_update_ground_textures(&terrain);
    }
    ASSERT_EQ(blocks_dirty(terrain), 0);
    while (terrain_ground_mips_step(&terrain, 0) > 0) {
    }
    target.bind();
    terrain_update_ground_textures(&terrain);
    EXPECT_EQ(terrain.ring_mips_pending_count, 0);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

}  // namespace

namespace {

// With the view's field known, the far blocks wholly beside it wait as those
// behind do, and the first picture is the one rendering them all would give.
TEST_F(TerrainPicture, FarBlocksBesideTheViewWaitAndThePictureStaysTheSame) {
    // From the middle of the field looking east, low over the ground: the
    // nearer blocks to the north and south are out of the view.
    float position[3], direction[3] = {1, -0.05f, 0};
    float length = std::sqrt(direction[0] * direction[0] + direction[1] * direction[1]);
    for (float &d : direction) d /= length;
    auto aim = [&] {
        position[0] = position[2] = terrain.track_size / 2 + 1;
        position[1] = terrain.max_height + 10;
        place_camera(position, direction);
    };
    auto waiting = [&] { return blocks_unrendered(terrain); };
    ASSERT_NO_FATAL_FAILURE(load(true));
    aim();
    target.bind();
    terrain_update_ground_textures(&terrain);
    int behind_only = waiting();
    Picture all_ahead = draw();

    ASSERT_NO_FATAL_FAILURE(load(true));
    aim();
    // The camera's axes as draw() sets them (look_along), and its field.
    const float up[3] = {0, 1, 0};
    float *r = terrain.view_right, *u = terrain.view_up;
    r[0] = direction[1] * up[2] - direction[2] * up[1];
    r[1] = direction[2] * up[0] - direction[0] * up[2];
    r[2] = direction[0] * up[1] - direction[1] * up[0];
    float rl = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    for (int a = 0; a < 3; a++) r[a] /= rl;
    u[0] = r[1] * direction[2] - r[2] * direction[1];
    u[1] = r[2] * direction[0] - r[0] * direction[2];
    u[2] = r[0] * direction[1] - r[1] * direction[0];
    terrain.view_tan_y = std::tan(0.5f);
    terrain.view_tan_x = terrain.view_tan_y * float(shot_width) / shot_height;
    target.bind();
    terrain_update_ground_textures(&terrain);
    EXPECT_GT(waiting(), behind_only) << "blocks beside the view wait too";
    Picture in_view = draw();
    EXPECT_TRUE(in_view.rgb == all_ahead.rgb) << "the first picture is unchanged";

    int blocks = terrain_far_blocks_per_side(&terrain);
    for (int frame = 0; frame < blocks * blocks; frame++) {
        target.bind();
        terrain_update_ground_textures(&terrain);
    }
    EXPECT_EQ(blocks_dirty(terrain), 0) << "the waiting blocks follow one a frame";
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

}  // namespace
