#include "world/ground_texture.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

// Framebuffer objects go through the core entry points: the library exports
// them (not the EXT names), and they take the same values as the extension's.

#include "engine/core.h"
#include "engine/gl_caps.h"
#include "engine/image.h"
#include "engine/shared_state.h"
#include "platform/platform.h"
#include "world/lighting.h"
#include "world/terrain.h"
#include "world/vertex_shade.h"

namespace {

const int far_block_leaves = 64;  // leaf squares per far block side (128 cells)
const int shading_piece_cells = 64;

bool driver_checked = false;
bool split_large_decals = false;  // a driver that draws big decal quads wrongly

inline bool bit_get(const uint8_t *bits, size_t i) { return (bits[i >> 3] >> (i & 7)) & 1; }
inline void bit_set(uint8_t *bits, size_t i) { bits[i >> 3] |= uint8_t(1u << (i & 7)); }
inline void bit_clear(uint8_t *bits, size_t i) { bits[i >> 3] &= uint8_t(~(1u << (i & 7))); }

int clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

int cells_per_side(const Terrain *t) { return t->side - 1; }

// Side in texels of low-detail texture column (or row) c.
int low_detail_side(const Terrain *t, int c) {
    int need = cells_per_side(t) - low_detail_core * c + 64;
    int side = 1;
    while (side < need && side < low_detail_side_max) side <<= 1;
    return side;
}

// A stamp of 0 means up to date, so a stale picture never takes frame 0.
int stale_stamp(const Terrain *t) { return t->frame_number > 0 ? t->frame_number : 1; }

// Copies texture (c, r)'s vertices from the shading, edge vertices repeated,
// and builds its mip chain into the scratch image.
void low_detail_fill(Terrain *t, int c, int r, int *w, int *h) {
    *w = low_detail_side(t, c);
    *h = low_detail_side(t, r);
    if (!t->scratch_image) t->scratch_image = static_cast<unsigned char *>(xmalloc(image_mip_chain_bytes(512, 512, 3)));
    unsigned char *out = t->scratch_image;
    int last = t->side - 1;
    for (int v = 0; v < *h; v++) {
        int z = clampi(low_detail_core * r - 32 + v, 0, last);
        for (int u = 0; u < *w; u++) {
            int x = clampi(low_detail_core * c - 32 + u, 0, last);
            const uint8_t *src = t->shading + (size_t(x) + size_t(t->side) * z) * 3;
            unsigned char *dst = out + (size_t(u) + size_t(*w) * v) * 3;
            dst[0] = src[0], dst[1] = src[1], dst[2] = src[2];
        }
    }
    image_build_mips_rgb(out, *w, *h);
}

void upload_chain(const unsigned char *pixels, int w, int h) {
    int level = 0;
    for (;;) {
        glTexImage2D(GL_TEXTURE_2D, level, GL_RGB, w, h, 0, GL_RGB, GL_UNSIGNED_BYTE, pixels);
        if (w == 1 && h == 1) break;
        pixels += size_t(w) * size_t(h) * 3;
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
        level++;
    }
}

void low_detail_upload(Terrain *t, int c, int r, bool create, const unsigned char *picture = nullptr) {
    int w, h;
    if (picture) {
        w = low_detail_side(t, c);
        h = low_detail_side(t, r);
    } else {
        low_detail_fill(t, c, r, &w, &h);
    }
    uint32_t *name = &t->low_detail_textures[c + t->low_detail_count * r];
    if (create) {
        GLuint id = 0;
        glGenTextures(1, &id);
        *name = id;
    }
    glBindTexture(GL_TEXTURE_2D, *name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    upload_chain(picture ? picture : t->scratch_image, w, h);
}

// Ring slot index of level d, row and column in the window.
int ring_index(int level, int row, int col) { return level * ring_slots + row * ring_window + col; }

// Marks what shows cells [x0, x1] x [z0, z1]: the far blocks and, from the
// finest drawn level up, the ring slots (touching boundaries count).
void invalidate_cells(Terrain *t, int x0, int z0, int x1, int z1) {
    int blocks = terrain_far_blocks_per_side(t);
    int block_cells = 2 * far_block_leaves;
    if (t->far_block_dirty) {
        for (int bz = clampi(z0 / block_cells, 0, blocks - 1); bz <= clampi(z1 / block_cells, 0, blocks - 1); bz++)
            for (int bx = clampi(x0 / block_cells, 0, blocks - 1); bx <= clampi(x1 / block_cells, 0, blocks - 1); bx++)
                bit_set(t->far_block_dirty, size_t(bz) * blocks + bx);
    }
    for (int d = ground_texture_min_level < 0 ? 0 : ground_texture_min_level; d < ring_levels; d++) {
        int span = 2 << d;  // cells per level-d texture
        int ox = ground_ring_origin(t, t->view_cell_x, d), oz = ground_ring_origin(t, t->view_cell_z, d);
        for (int row = 0; row < ring_window; row++) {
            int sz0 = (oz + row) * span, sz1 = sz0 + span;
            if (sz1 < z0 || sz0 > z1) continue;
            for (int col = 0; col < ring_window; col++) {
                int sx0 = (ox + col) * span, sx1 = sx0 + span;
                if (sx1 < x0 || sx0 > x1) continue;
                int i = ring_index(d, row, col);
                if (t->ring_stamp[i] == 0) t->ring_stamp[i] = stale_stamp(t);
            }
        }
    }
}

void set_texture_filters_for_rendering() {
    if (gl_has_framebuffer_object) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST);
    } else if (gl_has_generate_mipmap) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP_SGIS, GL_TRUE);
    } else {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    }
}

void draw_decal_quad(const Decal *d, float cx, float cz, float scale) {
    // Half axes in the viewport's units: the first along (cos, -sin), the second along (sin, cos).
    float a1x = d->cos_angle * d->aspect * d->size * 0.5f * scale, a1z = -d->sin_angle * d->aspect * d->size * 0.5f * scale;
    float a2x = d->sin_angle * d->size * 0.5f * scale, a2z = d->cos_angle * d->size * 0.5f * scale;
    int pieces = 1;
    if (split_large_decals && d->size > 256) {
        pieces = 2;
        while (d->size / pieces > 256) pieces *= 2;
    }
    glBegin(GL_QUADS);
    glColor4f(1, 1, 1, 1);  // per vertex: see opaque_decal_combiner
    for (int j = 0; j < pieces; j++) {
        for (int i = 0; i < pieces; i++) {
            float s0 = float(i) / pieces, s1 = float(i + 1) / pieces;
            float t0 = float(j) / pieces, t1 = float(j + 1) / pieces;
            // Corner at texture (s, t) lies at centre + (2s - 1) a1 + (2t - 1) a2.
            auto corner = [&](float s, float tt) {
                glTexCoord2f(s, tt);
                glVertex3f(cx + (2 * s - 1) * a1x + (2 * tt - 1) * a2x, cz + (2 * s - 1) * a1z + (2 * tt - 1) * a2z, -1);
            };
            corner(s0, t0);
            corner(s1, t0);
            corner(s1, t1);
            corner(s0, t1);
        }
    }
    glEnd();
}

}  // namespace

// The ground's pictures are drawn under a white given per vertex, as the
// loading screen's text and pictures are: the software GL driver then draws
// them with the text's triangle set-up instead of building one of their own
// (a colour for the whole draw is no input of the fragment program, so it
// would be another set-up). The program must read all of that colour, yet
// the white, interpolated across a triangle in perspective, is a hair under
// 1 here and there: multiplied in, it would show through fog or blending in
// a pixel now and then. Added times 0 (the unit's constant colour, black),
// it changes nothing.
void opaque_decal_combiner() {
    static const float black[4] = {0, 0, 0, 0};
    glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, black);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_MODULATE_ADD_ATI);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, GL_MODULATE_ADD_ATI);
    glTexEnvi(GL_TEXTURE_ENV, GL_SRC0_RGB, GL_PRIMARY_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_SRC1_RGB, GL_TEXTURE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SRC2_RGB, GL_CONSTANT);
    glTexEnvi(GL_TEXTURE_ENV, GL_SRC0_ALPHA, GL_PRIMARY_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_SRC1_ALPHA, GL_TEXTURE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SRC2_ALPHA, GL_CONSTANT);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB, GL_SRC_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_RGB, GL_SRC_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND2_RGB, GL_SRC_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_ALPHA, GL_SRC_ALPHA);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_ALPHA, GL_SRC_ALPHA);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND2_ALPHA, GL_SRC_ALPHA);
    glTexEnvi(GL_TEXTURE_ENV, GL_RGB_SCALE, 1);
    glTexEnvi(GL_TEXTURE_ENV, GL_ALPHA_SCALE, 1);
}

bool bind_as_decal() {
    GLint alpha_bits = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_ALPHA_SIZE, &alpha_bits);
    if (!alpha_bits) {
        opaque_decal_combiner();
        return true;
    }
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
    return false;
}

int ground_ring_origin(const Terrain *t, int view_cell, int level) {
    // At small depths the coarse rings are wider than the field: the window
    // then starts at the field's corner and the squares beyond it stay empty.
    int hi = (1 << (t->depth - level)) - ring_window;
    if (hi < 0) hi = 0;
    return clampi(((view_cell - (1 << level)) >> (level + 1)) - 1, 0, hi);
}

int ground_low_detail_count(const Terrain *t) { return ((2 << t->depth) / 64 + 6) / 7; }

void ground_low_detail_pictures(Terrain *t, unsigned char **pictures) {
    int w = ground_low_detail_count(t);
    for (int r = 0; r < w; r++)
        for (int c = 0; c < w; c++) {
            int pw, ph;
            low_detail_fill(t, c, r, &pw, &ph);
            size_t bytes = image_mip_chain_bytes(pw, ph, 3);
            pictures[c + w * r] = static_cast<unsigned char *>(xmalloc(bytes));
            memcpy(pictures[c + w * r], t->scratch_image, bytes);
        }
}

void ground_textures_build_low_detail(Terrain *t, unsigned char *const *pictures) {
    int w = ground_low_detail_count(t);
    t->low_detail_count = w;
    t->low_detail_textures = static_cast<uint32_t *>(xcalloc(size_t(w) * w, sizeof(uint32_t)));
    t->low_detail_dirty = static_cast<uint8_t *>(xcalloc((size_t(w) * w + 7) / 8, 1));
    t->edge_texture_scale = 1.0f / float(low_detail_side(t, w - 1));
    for (int r = 0; r < w; r++)
        for (int c = 0; c < w; c++) low_detail_upload(t, c, r, true, pictures ? pictures[c + w * r] : nullptr);
}

// The placeholder picture with its mip chain, freed by the caller.
static unsigned char *placeholder_pixels(int size, int checker, int brightness) {
    unsigned char *pixels = static_cast<unsigned char *>(xmalloc(image_mip_chain_bytes(size, size, 3)));
    if (checker < 1) checker = 1;
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            int white = ((x / checker) ^ (y / checker)) & 1 ? 0 : 255;
            unsigned char v = uint8_t(white * brightness / 255);
            unsigned char *p = pixels + (size_t(x) + size_t(size) * y) * 3;
            p[0] = p[1] = p[2] = v;
        }
    image_build_mips_rgb(pixels, size, size);
    return pixels;
}

// A ring texture's storage, its chain included, with no picture: a slot is
// drawn only once a ring render has filled it, and the chain is then made
// from that (or, without mipmaps, never read), so nothing need go up now.
static uint32_t ring_storage_create(int size) {
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    for (int level = 0, side = size;; level++) {
        glTexImage2D(GL_TEXTURE_2D, level, GL_RGB, side, side, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
        if (side == 1) break;
        side /= 2;
    }
    set_texture_filters_for_rendering();
    return id;
}

static uint32_t placeholder_upload(const unsigned char *pixels, int size) {
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // The whole chain goes up level by level: the driver need not make it
    // again, so automatic generation is switched on only afterwards.
    upload_chain(pixels, size, size);
    set_texture_filters_for_rendering();
    return id;
}

uint32_t ground_texture_create(Terrain *t, int checker, int brightness) {
    unsigned char *pixels = placeholder_pixels(t->ring_texture_size, checker, brightness);
    uint32_t id = placeholder_upload(pixels, t->ring_texture_size);
    free(pixels);
    return id;
}

void ground_textures_create(Terrain *t) {
    if (gl_has_framebuffer_object) {
        GLuint fbo = 0;
        glGenFramebuffers(1, &fbo);
        t->ground_framebuffer = fbo;
        console_message("Using frame buffer objects");
        t->ring_texture_size = ground_texture_size;
    } else {
        t->ring_texture_size = ground_texture_size < 256 ? ground_texture_size : 256;
    }
    if (t->ring_texture_size < 1) t->ring_texture_size = 128;
    int size = t->ring_texture_size;
    for (int d = 0; d < ring_levels; d++) {
        for (int i = 0; i < ring_slots; i++) {
            t->ring_textures[d * ring_slots + i] = 0;  // made by the slot's first render
            t->ring_state[d * ring_slots + i] = 0;
            t->ring_stamp[d * ring_slots + i] = 0;
        }
    }
    int blocks = terrain_far_blocks_per_side(t);
    size_t count = size_t(blocks) * blocks;
    t->far_block_textures = static_cast<uint32_t *>(xcalloc(count, sizeof(uint32_t)));
    t->far_block_dirty = static_cast<uint8_t *>(xcalloc((count + 7) / 8, 1));
    t->far_block_mips_pending = static_cast<uint8_t *>(xcalloc((count + 7) / 8, 1));
    t->far_block_standin = static_cast<uint8_t *>(xcalloc((count + 7) / 8, 1));
    t->far_block_unpictured = static_cast<uint8_t *>(xcalloc((count + 7) / 8, 1));
    unsigned char *black = placeholder_pixels(size, 16, 0);
    for (size_t i = 0; i < count; i++) {
        t->far_block_textures[i] = placeholder_upload(black, size);
        bit_set(t->far_block_dirty, i);
        bit_set(t->far_block_unpictured, i);
    }
    free(black);
}

void ground_textures_free(Terrain *t) {
    t->ring_mips_pending_count = 0;
    free(t->far_block_standin);
    t->far_block_standin = nullptr;
    free(t->far_block_unpictured);
    t->far_block_unpictured = nullptr;
    if (t->far_block_standin_texture) {
        GLuint id = t->far_block_standin_texture;
        glDeleteTextures(1, &id);
        t->far_block_standin_texture = 0;
    }
    if (t->ground_framebuffer) {
        GLuint fbo = t->ground_framebuffer;
        glDeleteFramebuffers(1, &fbo);
        t->ground_framebuffer = 0;
    }
    for (uint32_t &name : t->ring_textures) {
        if (name) {
            GLuint id = name;
            glDeleteTextures(1, &id);
        }
        name = 0;
    }
    int blocks = t->depth >= 6 ? terrain_far_blocks_per_side(t) : 0;
    if (t->far_block_textures) {
        for (size_t i = 0; i < size_t(blocks) * blocks; i++) {
            GLuint id = t->far_block_textures[i];
            if (id) glDeleteTextures(1, &id);
        }
        free(t->far_block_textures);
        t->far_block_textures = nullptr;
    }
    if (t->low_detail_textures) {
        for (size_t i = 0; i < size_t(t->low_detail_count) * t->low_detail_count; i++) {
            GLuint id = t->low_detail_textures[i];
            if (id) glDeleteTextures(1, &id);
        }
        free(t->low_detail_textures);
        t->low_detail_textures = nullptr;
    }
}

static void render_square(Terrain *t, uint32_t texture, int x0, int z0, int count, bool mipmaps,
                          bool standin = false);

// What a tile square shows from afar, as the stand-in draws it: the tile
// texture's last mipmap (its mean) over white, as the decal mode gives it; an
// unloaded tile draws white, as an incomplete texture does.
static void tile_mean_colours(const Terrain *t, uint8_t out[tile_count_max][3]) {
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    for (int tile = 0; tile < tile_count_max; tile++) {
        out[tile][0] = out[tile][1] = out[tile][2] = 255;
        if (!t->tile_textures[tile]) continue;
        glBindTexture(GL_TEXTURE_2D, t->tile_textures[tile]);
        GLint w = 0, h = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
        int last = 0;
        while ((w >> last) > 1 || (h >> last) > 1) last++;
        GLint levels_w = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, last, GL_TEXTURE_WIDTH, &levels_w);
        if (w < 1 || levels_w != 1) continue;  // no chain down to one texel
        unsigned char rgba[4] = {255, 255, 255, 255};
        glGetTexImage(GL_TEXTURE_2D, last, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        for (int c = 0; c < 3; c++) out[tile][c] = uint8_t((rgba[c] * rgba[3] + 255 * (255 - rgba[3]) + 127) / 255);
    }
}

// The stand-ins' tile layer for the whole field, a texel a tile square, made
// once for all the blocks a frame gives stand-ins (an upload between two of
// them would wait for the one before to be drawn).
static void standin_texture_upload(Terrain *t, const uint8_t colours[tile_count_max][3]) {
    int tiles = terrain_tiles_per_side(t);
    static std::vector<unsigned char> texels;
    texels.resize(size_t(tiles) * tiles * 3);
    for (size_t i = 0; i < size_t(tiles) * tiles; i++) memcpy(&texels[i * 3], colours[t->tilemap[i]], 3);
    if (!t->far_block_standin_texture) {
        GLuint id = 0;
        glGenTextures(1, &id);
        t->far_block_standin_texture = id;
    }
    glBindTexture(GL_TEXTURE_2D, t->far_block_standin_texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, tiles, tiles, 0, GL_RGB, GL_UNSIGNED_BYTE, texels.data());
}

// A stand-in's tile layer: its part of the field's texture, a texel to each
// pixel pair (pixel centres never fall on a texel's edge).
static void standin_tiles_draw(Terrain *t, int x0, int z0, int count) {
    float tiles = float(terrain_tiles_per_side(t));
    float s0 = float(x0) / tiles, s1 = float(x0 + count) / tiles;
    float t0 = float(z0) / tiles, t1 = float(z0 + count) / tiles;
    glBindTexture(GL_TEXTURE_2D, t->far_block_standin_texture);
    glBegin(GL_QUADS);
    glColor4f(1, 1, 1, 1);
    glTexCoord2f(s0, t0);
    glVertex3f(-1, -1, -1);
    glTexCoord2f(s1, t0);
    glVertex3f(1, -1, -1);
    glTexCoord2f(s1, t1);
    glVertex3f(1, 1, -1);
    glTexCoord2f(s0, t1);
    glVertex3f(-1, 1, -1);
    glEnd();
}

void ground_texture_render(Terrain *t, uint32_t texture, int x0, int z0, int count) {
    render_square(t, texture, x0, z0, count, true);
}

static void render_square(Terrain *t, uint32_t texture, int x0, int z0, int count, bool mipmaps,
                          bool standin) {
    int size = t->ring_texture_size;
    glDepthMask(GL_FALSE);
    glDisable(GL_DEPTH_TEST);
    // The view may itself be drawn into a framebuffer object (screenshots,
    // benchmarks): give it back afterwards.
    GLint drawn_into = 0;
    if (t->ground_framebuffer) {
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &drawn_into);
        glBindFramebuffer(GL_FRAMEBUFFER, t->ground_framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
        if (status != GL_FRAMEBUFFER_COMPLETE) {
            console_messagef("Framebuffer error %x", unsigned(status));
            glBindFramebuffer(GL_FRAMEBUFFER, GLuint(drawn_into));
            glDepthMask(GL_TRUE);
            return;
        }
    }
    glViewport(0, 0, size, size);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-0.5, 0.5, -0.5, 0.5, 0.5, 2);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_TEXTURE_2D);

    // Tiles. Squares beyond the field (coarse rings at small depths) stay black.
    // The quads neither overlap nor blend, so they go out grouped by tile:
    // one batch per texture instead of one per square, the same picture.
    int tiles = terrain_tiles_per_side(t);
    float step = 2.0f / count;
    glDisable(GL_BLEND);
    opaque_decal_combiner();  // the stand-ins' picture is opaque; tiles choose for themselves
    glColor4f(1, 1, 1, 1);
    uint32_t bound = 0xffffffffu;
    if (standin) {
        standin_tiles_draw(t, x0, z0, count);
        bound = t->far_block_standin_texture;
    } else {
        static std::vector<uint32_t> squares;  // (k << 16 | i) of each square, by tile
        int first[tile_count_max + 1] = {};
        for (int pass = 0; pass < 2; pass++) {
            if (pass == 1) {
                for (int n = 0; n < tile_count_max; n++) first[n + 1] += first[n];
                squares.resize(size_t(first[tile_count_max]));
            }
            int next[tile_count_max];
            if (pass == 1) memcpy(next, first, sizeof next);
            for (int k = 0; k < count; k++) {
                int tz = z0 + k;
                if (tz < 0 || tz >= tiles) continue;
                for (int i = 0; i < count; i++) {
                    int tx = x0 + i;
                    if (tx < 0 || tx >= tiles) continue;
                    int tile = t->tilemap[size_t(tx) + size_t(tiles) * tz];
                    if (pass == 0)
                        first[tile + 1]++;
                    else
                        squares[size_t(next[tile]++)] = uint32_t(k) << 16 | uint32_t(i);
                }
            }
        }
        bool open = false;
        for (int tile = 0; tile < tile_count_max; tile++) {
            if (first[tile] == first[tile + 1]) continue;
            uint32_t tex = t->tile_textures[tile];
            if (tex != bound) {
                if (open) glEnd();
                glBindTexture(GL_TEXTURE_2D, tex);
                bound = tex;
                bool white = bind_as_decal();
                glBegin(GL_QUADS);
                if (white) glColor4f(1, 1, 1, 1);
                open = true;
            }
            for (int n = first[tile]; n < first[tile + 1]; n++) {
                float qx0 = -1 + int(squares[size_t(n)] & 0xffff) * step, qz0 = -1 + int(squares[size_t(n)] >> 16) * step;
                glTexCoord2f(0.0625f, 0.0625f);
                glVertex3f(qx0, qz0, -1);
                glTexCoord2f(0.9375f, 0.0625f);
                glVertex3f(qx0 + step, qz0, -1);
                glTexCoord2f(0.9375f, 0.9375f);
                glVertex3f(qx0 + step, qz0 + step, -1);
                glTexCoord2f(0.0625f, 0.9375f);
                glVertex3f(qx0, qz0 + step, -1);
            }
        }
        if (open) glEnd();
    }
    t->ground_quad_count += count * count;

    // Decals, in index order.
    float square_feet = float(count) * 2 * t->cell_size;
    float fx0 = float(x0) * 2 * t->cell_size, fz0 = float(z0) * 2 * t->cell_size;
    if (t->decals.items && t->decals.count) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glColor4f(1, 1, 1, 1);
        const GrowArray *list = terrain_decal_grid_query(t, fx0, fz0, fx0 + square_feet, fz0 + square_feet);
        float scale = 2.0f / square_feet;
        for (size_t n = 0; n < list->count; n++) {
            int index = *grow_array_at<int>(list, n);
            const Decal *d = grow_array_at<Decal>(&t->decals, size_t(index));
            if (d->texture != bound) {
                glBindTexture(GL_TEXTURE_2D, d->texture);
                bound = d->texture;
            }
            draw_decal_quad(d, -1 + (d->x - fx0) * scale, -1 + (d->z - fz0) * scale, scale);
        }
        t->ground_quad_count += int(list->count);
    }

    // Shading: 2 x picture x shading, so 128 leaves the picture unchanged.
    glEnable(GL_BLEND);
    glBlendFunc(GL_DST_COLOR, GL_SRC_COLOR);
    opaque_decal_combiner();  // the shading's pictures are opaque
    int cx0 = 2 * x0, cz0 = 2 * z0, cx1 = 2 * (x0 + count), cz1 = 2 * (z0 + count);
    int field = cells_per_side(t);
    if (cx1 > field) cx1 = field;
    if (cz1 > field) cz1 = field;
    int w = t->low_detail_count;
    float cell_to_view = 2.0f / (2 * count);
    for (int pz = cz0; pz < cz1; pz = (pz / shading_piece_cells + 1) * shading_piece_cells) {
        int pz1 = (pz / shading_piece_cells + 1) * shading_piece_cells;
        if (pz1 > cz1) pz1 = cz1;
        int r = clampi(pz / low_detail_core, 0, w - 1);
        float tscale = r == w - 1 ? t->edge_texture_scale : 1.0f / low_detail_side_max;
        for (int px = cx0; px < cx1; px = (px / shading_piece_cells + 1) * shading_piece_cells) {
            int px1 = (px / shading_piece_cells + 1) * shading_piece_cells;
            if (px1 > cx1) px1 = cx1;
            int c = clampi(px / low_detail_core, 0, w - 1);
            float sscale = c == w - 1 ? t->edge_texture_scale : 1.0f / low_detail_side_max;
            uint32_t tex = t->low_detail_textures[c + w * r];
            if (tex != bound) {
                glBindTexture(GL_TEXTURE_2D, tex);
                bound = tex;
            }
            float s0 = (px - low_detail_core * c + 32 + 0.5f) * sscale, s1 = (px1 - low_detail_core * c + 32 + 0.5f) * sscale;
            float t0 = (pz - low_detail_core * r + 32 + 0.5f) * tscale, t1 = (pz1 - low_detail_core * r + 32 + 0.5f) * tscale;
            float vx0 = -1 + (px - cx0) * cell_to_view, vx1 = -1 + (px1 - cx0) * cell_to_view;
            float vz0 = -1 + (pz - cz0) * cell_to_view, vz1 = -1 + (pz1 - cz0) * cell_to_view;
            glBegin(GL_QUADS);
            glColor4f(1, 1, 1, 1);
            glTexCoord2f(s0, t0);
            glVertex3f(vx0, vz0, -1);
            glTexCoord2f(s1, t0);
            glVertex3f(vx1, vz0, -1);
            glTexCoord2f(s1, t1);
            glVertex3f(vx1, vz1, -1);
            glTexCoord2f(s0, t1);
            glVertex3f(vx0, vz1, -1);
            glEnd();
        }
    }
    glDisable(GL_BLEND);

    if (t->ground_framebuffer) {
        glBindFramebuffer(GL_FRAMEBUFFER, GLuint(drawn_into));
        glBindTexture(GL_TEXTURE_2D, texture);
        if (mipmaps) {
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 1000);
            glGenerateMipmap(GL_TEXTURE_2D);
        } else {
            // Complete without its chain: the old mipmaps must not show.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        }
    } else {
        glBindTexture(GL_TEXTURE_2D, texture);
        glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, size, size);
    }
    glDepthMask(GL_TRUE);
}

// Whether any ground of a far block can be in the view: a block wholly
// behind the plane through the camera across its view is not seen, whatever
// the field of view; with the view's field known, neither is one wholly
// beyond one of its sides (taken a quarter wider, for views drawn with a
// field of their own). Heights are taken with room to spare, for ground the
// editor has raised.
static bool far_block_maybe_seen(const Terrain *t, int bx, int bz) {
    const float *p = t->view_position, *d = t->view_direction, *r = t->view_right, *u = t->view_up;
    float side = float(2 * far_block_leaves) * t->cell_size;
    const float ys[2] = {t->min_height - 500, t->max_height + 500};
    bool field = t->view_tan_x > 0 && t->view_tan_y > 0;
    float tx = t->view_tan_x * 1.25f, ty = t->view_tan_y * 1.25f;
    bool ahead = false, beyond[4] = {true, true, true, true};
    for (int k = 0; k < 8; k++) {
        float v[3] = {(float(bx) + float(k & 1)) * side - p[0], ys[k >> 2] - p[1],
                      (float(bz) + float((k >> 1) & 1)) * side - p[2]};
        float along = v[0] * d[0] + v[1] * d[1] + v[2] * d[2];
        if (!(along < 0)) ahead = true;  // a broken camera sees everything
        float x = v[0] * r[0] + v[1] * r[1] + v[2] * r[2], y = v[0] * u[0] + v[1] * u[1] + v[2] * u[2];
        if (!(x > along * tx)) beyond[0] = false;
        if (!(-x > along * tx)) beyond[1] = false;
        if (!(y > along * ty)) beyond[2] = false;
        if (!(-y > along * ty)) beyond[3] = false;
    }
    if (!ahead) return false;
    return !field || !(beyond[0] || beyond[1] || beyond[2] || beyond[3]);
}

// A ring texture; in a frame that rendered far blocks (a new track's first)
// its mipmaps wait for the next background step, as theirs do.
static void ring_render(Terrain *t, int slot, int x0, int z0, int count, bool blocks_rendered) {
    // A slot gets its texture when it is first rendered: a new track's first
    // frame renders one of them.
    uint32_t &texture = t->ring_textures[slot];
    if (!texture) texture = ring_storage_create(t->ring_texture_size);
    bool later = blocks_rendered && t->ground_framebuffer && t->ring_mips_pending_count < ring_levels * ring_slots;
    render_square(t, texture, x0, z0, count, !later);
    if (later) t->ring_mips_pending[t->ring_mips_pending_count++] = texture;
}

// Each mipmap chain costs the driver a wait for the picture; a new track has
// every block dirty at once, so the chains wait for the background steps.
// A block given its stand-in (the field's stand-in texture made) stays dirty.
static void far_block_render(Terrain *t, size_t i, bool *blocks_rendered, bool standin = false) {
    int blocks = terrain_far_blocks_per_side(t);
    int bx = int(i % size_t(blocks)), bz = int(i / size_t(blocks));
    bool later = t->ground_framebuffer && t->far_block_mips_pending;
    render_square(t, t->far_block_textures[i], bx * far_block_leaves, bz * far_block_leaves, far_block_leaves, !later,
                  standin);
    if (later) bit_set(t->far_block_mips_pending, i), *blocks_rendered = true;
    if (standin) {
        bit_set(t->far_block_standin, i);
        return;
    }
    bit_clear(t->far_block_dirty, i);
    if (t->far_block_standin) bit_clear(t->far_block_standin, i), bit_clear(t->far_block_unpictured, i);
}

void terrain_update_ground_textures(Terrain *t) {
    if (!driver_checked) {
        driver_checked = true;
        const char *renderer = reinterpret_cast<const char *>(glGetString(GL_RENDERER));
        if (renderer && strstr(renderer, "ATI Radeon X1270")) {
            split_large_decals = true;
            log_printf("Working around ATI Radeon X1270 bug\n");
        }
    }
    int old_ox[ring_levels], old_oz[ring_levels];
    for (int d = 0; d < ring_levels; d++) {
        if (t->view_cell_x <= view_cell_refresh) {
            old_ox[d] = old_oz[d] = view_cell_refresh;
        } else {
            old_ox[d] = ground_ring_origin(t, t->view_cell_x, d);
            old_oz[d] = ground_ring_origin(t, t->view_cell_z, d);
        }
    }
    int blocks = terrain_far_blocks_per_side(t);
    bool blocks_rendered = false;
    // A new track's first frame renders only the far ground it can show, and
    // that as stand-ins (each tile's square its mean colour: its many small
    // quads are most of the driver's work). The full pictures follow one a
    // frame, the stand-ins in the view first and then the blocks out of it,
    // in frames that render no block the view needs at once. A block that
    // has had its full picture is rendered in full when it changes.
    static std::vector<size_t> needed;
    needed.clear();
    size_t standin = size_t(-1), unseen = size_t(-1);
    bool standins = false;
    for (int bz = 0; bz < blocks; bz++)
        for (int bx = 0; bx < blocks; bx++) {
            size_t i = size_t(bz) * blocks + bx;
            if (!bit_get(t->far_block_dirty, i)) continue;
            if (!far_block_maybe_seen(t, bx, bz)) {
                if (unseen == size_t(-1)) unseen = i;
            } else if (t->far_block_standin && bit_get(t->far_block_standin, i)) {
                if (standin == size_t(-1)) standin = i;
            } else {
                needed.push_back(i);
                if (t->far_block_unpictured && bit_get(t->far_block_unpictured, i)) standins = true;
            }
        }
    standins = standins && t->ground_framebuffer;
    if (standins) {
        uint8_t colours[tile_count_max][3];
        tile_mean_colours(t, colours);
        standin_texture_upload(t, colours);
    }
    for (size_t i : needed)
        far_block_render(t, i, &blocks_rendered, standins && bit_get(t->far_block_unpictured, i));
    if (needed.empty()) {
        size_t next = standin != size_t(-1) ? standin : unseen;
        if (next != size_t(-1)) far_block_render(t, next, &blocks_rendered);
    }
    float vx = t->view_position[0] / t->cell_size, vz = t->view_position[2] / t->cell_size;
    t->view_cell_x = vx > -1.0e8f && vx < 1.0e8f ? int(std::floor(vx)) : 0;
    t->view_cell_z = vz > -1.0e8f && vz < 1.0e8f ? int(std::floor(vz)) : 0;
    t->ground_quad_count = 0;

    for (int d = ring_levels - 1; d >= 0; d--) {
        int nox = ground_ring_origin(t, t->view_cell_x, d), noz = ground_ring_origin(t, t->view_cell_z, d);
        if (nox == old_ox[d] && noz == old_oz[d]) continue;
        // Rotate by the shift modulo 4: squares still in the window keep their
        // textures; the slots that entered get the textures of those that left.
        uint32_t tex[ring_slots];
        int state[ring_slots], stamp[ring_slots];
        long long sx = (long long)nox - old_ox[d], sz = (long long)noz - old_oz[d];
        int rx = int(((sx % 4) + 4) % 4), rz = int(((sz % 4) + 4) % 4);
        for (int row = 0; row < ring_window; row++)
            for (int col = 0; col < ring_window; col++) {
                int from = ring_index(d, (row + rz) % 4, (col + rx) % 4);
                int slot = row * ring_window + col;
                tex[slot] = t->ring_textures[from];
                long long tcol = (long long)nox + col - old_ox[d], trow = (long long)noz + row - old_oz[d];
                bool kept = tcol >= 0 && tcol < 4 && trow >= 0 && trow < 4;
                state[slot] = kept ? t->ring_state[from] : 0;
                stamp[slot] = kept ? t->ring_stamp[from] : 0;
            }
        for (int slot = 0; slot < ring_slots; slot++) {
            t->ring_textures[d * ring_slots + slot] = tex[slot];
            t->ring_state[d * ring_slots + slot] = state[slot];
            t->ring_stamp[d * ring_slots + slot] = stamp[slot];
        }
    }

    int min_level = ground_texture_min_level < 0 ? 0 : ground_texture_min_level;
    for (int d = ring_levels - 1; d >= min_level; d--) {
        int ox = ground_ring_origin(t, t->view_cell_x, d), oz = ground_ring_origin(t, t->view_cell_z, d);
        for (int row = 0; row < ring_window; row++)
            for (int col = 0; col < ring_window; col++) {
                int i = ring_index(d, row, col);
                if (t->ring_state[i] != 0) continue;
                ring_render(t, i, (ox + col) << d, (oz + row) << d, 1 << d, blocks_rendered);
                t->ring_state[i] = 1;
                t->ring_stamp[i] = 0;
                return;
            }
    }
    int best = -1, best_level = 0, best_row = 0, best_col = 0;
    for (int d = min_level; d < ring_levels; d++)
        for (int row = 0; row < ring_window; row++)
            for (int col = 0; col < ring_window; col++) {
                int i = ring_index(d, row, col);
                int s = t->ring_stamp[i];
                if (s != 0 && (best < 0 || s < t->ring_stamp[best])) best = i, best_level = d, best_row = row, best_col = col;
            }
    if (best >= 0) {
        int ox = ground_ring_origin(t, t->view_cell_x, best_level), oz = ground_ring_origin(t, t->view_cell_z, best_level);
        ring_render(t, best, (ox + best_col) << best_level, (oz + best_row) << best_level, 1 << best_level,
                    blocks_rendered);
        t->ring_state[best] = 1;
        t->ring_stamp[best] = 0;
    }
}

int terrain_ground_mips_step(Terrain *t, int count) {
    for (int n = 0; n < t->ring_mips_pending_count; n++) {
        glBindTexture(GL_TEXTURE_2D, t->ring_mips_pending[n]);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 1000);
        glGenerateMipmap(GL_TEXTURE_2D);
    }
    t->ring_mips_pending_count = 0;
    if (!t->far_block_mips_pending || !t->far_block_textures) return 0;
    int blocks = terrain_far_blocks_per_side(t);
    size_t total = size_t(blocks) * blocks;
    int made = 0;
    for (size_t i = 0; i < total && (count <= 0 || made < count); i++) {
        if (!bit_get(t->far_block_mips_pending, i)) continue;
        glBindTexture(GL_TEXTURE_2D, t->far_block_textures[i]);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 1000);
        glGenerateMipmap(GL_TEXTURE_2D);
        bit_clear(t->far_block_mips_pending, i);
        made++;
    }
    return made;
}

// ---------------------------------------------------------------------------
// Decal grid
// ---------------------------------------------------------------------------

static void decal_bounds(const Terrain *t, const Decal *d, float *x0, float *z0, float *x1, float *z1) {
    (void)t;
    float hx = std::fabs(d->aspect * d->size * d->cos_angle / 2) + std::fabs(d->size * d->sin_angle / 2);
    float hz = std::fabs(d->aspect * d->size * d->sin_angle / 2) + std::fabs(d->size * d->cos_angle / 2);
    *x0 = d->x - hx, *x1 = d->x + hx, *z0 = d->z - hz, *z1 = d->z + hz;
}

static int grid_cell(const Terrain *t, float v) {
    float f = std::floor(v / t->track_size * decal_grid_cells);
    if (!(f >= 0)) return 0;
    if (f > decal_grid_cells - 1) return decal_grid_cells - 1;
    return int(f);
}

static int cell_of_feet(const Terrain *t, float v) {
    float c = v / t->cell_size;
    if (!(c > -1.0e8f)) return -100000000;
    if (c > 1.0e8f) return 100000000;
    return int(c);
}

void terrain_decal_invalidate(Terrain *t, int index) {
    if (!t->decals.items || index < 0 || size_t(index) >= t->decals.count) return;
    float x0, z0, x1, z1;
    decal_bounds(t, grow_array_at<Decal>(&t->decals, size_t(index)), &x0, &z0, &x1, &z1);
    invalidate_cells(t, cell_of_feet(t, x0), cell_of_feet(t, z0), cell_of_feet(t, x1), cell_of_feet(t, z1));
}

// The grid cells a listed decal reaches, once its ground is marked to be
// textured again (it is about to change); false for an index off the list.
static bool decal_cells_touch(Terrain *t, int index, int *cx0, int *cz0, int *cx1, int *cz1) {
    if (!t->decals.items || index < 0 || size_t(index) >= t->decals.count) return false;
    terrain_decal_invalidate(t, index);
    float x0, z0, x1, z1;
    decal_bounds(t, grow_array_at<Decal>(&t->decals, size_t(index)), &x0, &z0, &x1, &z1);
    *cx0 = grid_cell(t, x0), *cz0 = grid_cell(t, z0), *cx1 = grid_cell(t, x1), *cz1 = grid_cell(t, z1);
    return true;
}

void terrain_decal_grid_add(Terrain *t, int index) {
    int cx0, cz0, cx1, cz1;
    if (!decal_cells_touch(t, index, &cx0, &cz0, &cx1, &cz1)) return;
    for (int cz = cz0; cz <= cz1; cz++)
        for (int cx = cx0; cx <= cx1; cx++) {
            GrowArray *cell = &t->decal_grid[cz * decal_grid_cells + cx];
            size_t at = 0;
            while (at < cell->count && *grow_array_at<int>(cell, at) <= index) at++;
            if (at > 0 && *grow_array_at<int>(cell, at - 1) == index) continue;
            grow_array_append(cell, nullptr);
            int *items = static_cast<int *>(cell->items);
            memmove(items + at + 1, items + at, (cell->count - 1 - at) * sizeof(int));
            items[at] = index;
        }
}

void terrain_decal_grid_remove(Terrain *t, int index) {
    int cx0, cz0, cx1, cz1;
    if (!decal_cells_touch(t, index, &cx0, &cz0, &cx1, &cz1)) return;
    for (int cz = cz0; cz <= cz1; cz++)
        for (int cx = cx0; cx <= cx1; cx++) {
            GrowArray *cell = &t->decal_grid[cz * decal_grid_cells + cx];
            for (size_t at = 0; at < cell->count; at++)
                if (*grow_array_at<int>(cell, at) == index) {
                    grow_array_remove(cell, at);
                    break;
                }
        }
}

void terrain_decal_grid_rebuild(Terrain *t) {
    if (!t->decals.items) return;
    for (GrowArray &cell : t->decal_grid) cell.count = 0;
    for (size_t i = 0; i < t->decals.count; i++) terrain_decal_grid_add(t, int(i));
}

const GrowArray *terrain_decal_grid_query(Terrain *t, float x0, float z0, float x1, float z1) {
    int cx0 = grid_cell(t, x0), cx1 = grid_cell(t, x1), cz0 = grid_cell(t, z0), cz1 = grid_cell(t, z1);
    if (cx0 == cx1 && cz0 == cz1) return &t->decal_grid[cz0 * decal_grid_cells + cx0];
    GrowArray *result = &t->decal_scratch[0], *other = &t->decal_scratch[1];
    result->count = 0;
    for (int cz = cz0; cz <= cz1; cz++)
        for (int cx = cx0; cx <= cx1; cx++) {
            const GrowArray *cell = &t->decal_grid[cz * decal_grid_cells + cx];
            other->count = 0;
            size_t a = 0, b = 0;
            while (a < result->count || b < cell->count) {
                int va = a < result->count ? *grow_array_at<int>(result, a) : 0x7fffffff;
                int vb = b < cell->count ? *grow_array_at<int>(cell, b) : 0x7fffffff;
                int v = va < vb ? va : vb;
                if (va == v) a++;
                if (vb == v) b++;
                grow_array_append(other, &v);
            }
            GrowArray *swap = result;
            result = other;
            other = swap;
        }
    return result;
}

// ---------------------------------------------------------------------------
// Vertex shading
// ---------------------------------------------------------------------------

void terrain_vertex_shade(const Terrain *t, int x, int z, uint8_t out[3]) {
    vertex_shade_from_heights(t->heights, t->side, t->cell_size, t->shadows, sun_lighting, x, z, out);
}

void terrain_shading_mark_dirty(Terrain *t, int x0, int z0, int x1, int z1) {
    if (!t->low_detail_dirty) return;
    int w = t->low_detail_count;
    for (int r = clampi(z0 / low_detail_core, 0, w - 1); r <= clampi(z1 / low_detail_core, 0, w - 1); r++)
        for (int c = clampi(x0 / low_detail_core, 0, w - 1); c <= clampi(x1 / low_detail_core, 0, w - 1); c++)
            bit_set(t->low_detail_dirty, size_t(c) + size_t(w) * r);
}

void terrain_shading_recompute(Terrain *t, int x0, int z0, int x1, int z1) {
    int last = t->side - 1;
    x0 = clampi(x0, 0, last), x1 = clampi(x1, 0, last), z0 = clampi(z0, 0, last), z1 = clampi(z1, 0, last);
    for (int z = z0; z <= z1; z++)
        for (int x = x0; x <= x1; x++) terrain_vertex_shade(t, x, z, t->shading + (size_t(x) + size_t(t->side) * z) * 3);
    terrain_shading_mark_dirty(t, x0, z0, x1, z1);
}

void terrain_shading_upload(Terrain *t, int count) {
    int w = t->low_detail_count;
    int total = w * w, done = 0;
    for (int step = 0; step < total; step++) {
        int i = t->shading_upload_cursor;
        t->shading_upload_cursor = (i + 1) % total;
        if (!bit_get(t->low_detail_dirty, size_t(i))) continue;
        int c = i % w, r = i / w;
        low_detail_upload(t, c, r, false);
        bit_clear(t->low_detail_dirty, size_t(i));
        // What shows the texture's core must be drawn again.
        int x0 = low_detail_core * c, z0 = low_detail_core * r;
        invalidate_cells(t, x0, z0, x0 + low_detail_core, z0 + low_detail_core);
        if (++done == count) break;
    }
}

void terrain_paint_vertex(Terrain *t, int x, int z, float amount, const int target[3]) {
    if (x < 0 || z < 0 || x >= t->side || z >= t->side) return;
    uint8_t lit[3];
    terrain_vertex_shade(t, x, z, lit);
    uint8_t *shade = t->shading + (size_t(x) + size_t(t->side) * z) * 3;
    // The threshold makes repeated small changes average out to the exact amount.
    uint32_t seed = (uint32_t(race_tick) + uint32_t(x) + uint32_t(z)) * 1103515245u + 12345u;
    float threshold = float((seed >> 16) & 4095) / 4095.0f;
    for (int c = 0; c < 3; c++) {
        float painted = float(shade[c]) - float(lit[c]);
        float delta = (float(target[c]) - painted) * amount;
        float whole = std::floor(delta);
        int change = int(whole) + (delta - whole > threshold ? 1 : 0);
        shade[c] = uint8_t(clampi(int(shade[c]) + change, 0, 255));
    }
}
