/*
 * Draws one frame of the track with fixed-function OpenGL. render_bike_camera_view turns a body's
 * pose into a camera position and a 3 x 3 matrix and hands them to render_world, which draws sky,
 * terrain, solid riders, statues, billboards, faded riders and lens flares in that order, each
 * step relying on the depth, blend and fog state left by the one before. The matrix is stored by
 * rows, and its columns are the camera's right, up and backward axes. view_set_projection must run
 * before the lens flares and the loading screen, which place their quads by the tangents it
 * stores.
 */
#include "world/view.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/gl_caps.h"
#include "engine/model.h"
#include "engine/font.h"
#include "engine/overlay.h"
#include "engine/shared_state.h"
#include "engine/texture.h"
#include "platform/platform.h"
#include "world/ground_texture.h"
#include "world/lighting.h"
#include "world/roost.h"
#include "world/timing_gates.h"
#include "world/track.h"
#include "world/track_objects.h"
#include "world/terrain.h"
#include "world/terrain_mesh.h"
#include "world/track.h"
#include "world/track_objects.h"

// The last drawn camera's matrix, copied by render_world. The view direction is minus the third
// column, elements 2, 5 and 8.
float camera_axes[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
// These three counters are zeroed at the start of render_world, so after a frame they hold that
// frame's numbers.
int texture_change_count = 0;
int billboard_draw_count = 0;
int render_draw_call_count = 0;
float listener_velocity[3];
unsigned title_texture = 0;
GrowArray statue_merge_buffers[2];
// Below 1 only while render_world draws a faded rider. It must return to 1, because
// statue_draw_all takes it as the alpha of the statues' material.
float rider_draw_alpha = 1;

// Filled by position, so the values must keep the order in which ViewSettings declares its fields.
ViewSettings view_settings = {110, 0, 1, 0, 0, 10, 50, 8};
// All hooks start null, and each use below tests its pointer first: a world without riders still
// draws.
ViewRiderHooks view_rider_hooks = {};
void (*view_debug_lines_hook)(const float camera[3]) = nullptr;

// Four sides and a top, with no bottom face. Seen from inside, each face runs upper left, lower
// left, lower right, upper right, the order of the texture coordinates in sky_box_draw.
const float sky_box_corners[5][4][3] = {
    {{-1, 1, -1}, {-1, -1, -1}, {1, -1, -1}, {1, 1, -1}},
    {{1, 1, -1}, {1, -1, -1}, {1, -1, 1}, {1, 1, 1}},
    {{1, 1, 1}, {1, -1, 1}, {-1, -1, 1}, {-1, 1, 1}},
    {{-1, 1, 1}, {-1, -1, 1}, {-1, -1, -1}, {-1, 1, -1}},
    {{-1, 1, 1}, {-1, 1, -1}, {1, 1, -1}, {1, 1, 1}},
};

// render_depth_to_linear has both plane distances worked into its constants, so a change to either
// plane must be carried over there.
static const float near_plane = 0.25f;
static const float far_plane = 5000;
// Corners of the sky cube lie 2886 sqrt(3) = 4999 feet away, just inside the far plane.
static const float sky_box_scale = 2886;
static const float pi = 3.14159265358979f;

// A NaN fails both comparisons and comes back as it is.
static float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// ---------------------------------------------------------------------------
// Projection
// ---------------------------------------------------------------------------

void view_tangents(int width, int height, float *tan_half_width, float *tan_half_height) {
    // A window of no height would otherwise divide by zero in the aspect.
    if (width < 1) width = 1;
    if (height < 1) height = 1;
    // Half the full angle, from degrees to radians. With a setting of 90 the tangent is 1: an 800
    // x 600 window gets half-width 1 and half-height 0.75, a 1600 x 800 one 1.5 and 0.75, a square
    // one 1 and 1.
    float a = view_settings.fov * pi / 360;
    float aspect = float(width) / float(height);
    // The setting is the width of a 4:3 picture: wider windows see more at
    // the sides, taller ones more at top and bottom.
    if (aspect > 4.0f / 3) {
        *tan_half_height = std::tan(a) * 0.75f;
        *tan_half_width = aspect * *tan_half_height;
    } else {
        *tan_half_width = std::tan(a);
        *tan_half_height = *tan_half_width / aspect;
    }
}

// Leaves the modelview matrix selected and set to identity, so a caller loads its camera
// afterwards.
void view_set_projection(int width, int height) {
    if (width < 1) width = 1;
    if (height < 1) height = 1;
    glViewport(0, 0, width, height);
    view_tangents(width, height, &view_tan_half_width, &view_tan_half_height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // The edges are given at the near plane, hence the factor. One foot ahead of the eye the
    // picture reaches exactly the tangents to each side, which is why the flares and the loading
    // screen draw at z = -1 and measure in tangents.
    glFrustum(-near_plane * view_tan_half_width, near_plane * view_tan_half_width, -near_plane * view_tan_half_height,
              near_plane * view_tan_half_height, near_plane, far_plane);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

// Turns a depth buffer value into the distance along the view, 0 at the near plane and 1 at the
// far one. 1250 is near times far, 4999.75 their difference and 0.00020001 its reciprocal. Depth 0
// gives 1250 / 5000 - 0.25 = 0 and depth 1 gives 5000 - 0.25, scaled to 1; depth 0.5 is still only
// a quarter of a foot past the near plane.
float render_depth_to_linear(float d) { return (1250 / (5000 - 4999.75f * d) - 0.25f) * 0.00020001f; }

// ---------------------------------------------------------------------------
// Sky box
// ---------------------------------------------------------------------------

// Opaque faces under a white given per vertex, as the ground's pictures are
// drawn (see opaque_decal_combiner): the GL driver draws them with the
// text's triangle set-up.
static void sky_box_draw() {
    glDisable(GL_BLEND);
    glColor4f(1, 1, 1, 1);
    glEnable(GL_TEXTURE_2D);
    // The coordinates stop 1/128 short of the picture's borders, so that filtering does not reach
    // round to the opposite edge and show a seam between faces.
    static const float st[4][2] = {{1 / 128.0f, 1 / 128.0f},
                                   {1 / 128.0f, 127 / 128.0f},
                                   {127 / 128.0f, 127 / 128.0f},
                                   {127 / 128.0f, 1 / 128.0f}};
    for (int face = 0; face < 5; face++) {
        glBindTexture(GL_TEXTURE_2D, sky_textures[face]);
        bool white = bind_as_decal();
        glBegin(GL_QUADS);
        if (white) glColor4f(1, 1, 1, 1);
        for (int k = 0; k < 4; k++) {
            const float *c = sky_box_corners[face][k];
            glTexCoord2fv(st[k]);
            glVertex3f(c[0] * sky_box_scale, c[1] * sky_box_scale, c[2] * sky_box_scale);
        }
        glEnd();
        render_draw_call_count++;
    }
}

// ---------------------------------------------------------------------------
// Riders
// ---------------------------------------------------------------------------

float view_rider_opacity(int slot, const float *local_rider_position) {
    // Answers -1 for a rider not to be drawn, 1 for a solid one and a value from 0 up to 1 for one
    // to be blended. Online nobody fades; there a rider driven by frames disappears while its
    // frames are stale.
    const ViewRiderHooks &h = view_rider_hooks;
    if (h.online && h.online()) {
        if (rider_kinds[slot] == rider_kind_frames && h.frame_stale && h.frame_stale(slot)) return -1;
        return 1;
    }
    // Only riders driven by frames fade, and only when there is a local rider to measure from.
    if (!local_rider_position || rider_kinds[slot] != rider_kind_frames) return 1;
    float p[3];
    if (!h.frame_position || !h.frame_position(slot, p)) return 1;
    // No fade distance: ghosts are never faded (and never divided by zero).
    float half = view_settings.ghost_fade_distance / 2;
    if (!(half > 0)) return 1;
    float d = std::sqrt((p[0] - local_rider_position[0]) * (p[0] - local_rider_position[0]) +
                        (p[1] - local_rider_position[1]) * (p[1] - local_rider_position[1]) +
                        (p[2] - local_rider_position[2]) * (p[2] - local_rider_position[2]));
    // Invisible up to half the fade distance, solid from the full distance on. With a distance of
    // 40, a ghost 10 feet away gets 0, one at 30 feet 0.5 and one at 40 feet 1.
    return clampf((d - half) / half, 0, 1);
}

// Picks the mode passed to the draw hook: 0 for a rider the camera does not follow, else 1 or 2 by
// the hide_rider setting. A followed slot that matches no rider gives 0 throughout.
static int rider_mode(int slot, int followed) {
    if (slot != followed) return 0;
    return view_settings.hide_rider ? 1 : 2;
}

// ---------------------------------------------------------------------------
// Statues
// ---------------------------------------------------------------------------

static void orientation_to_gl(const float m[9], float out[16]) {
    // OpenGL reads a matrix column by column while ours is stored by rows, so the elements are
    // transposed on the way. The translation stays zero because statue_draw applies it separately.
    const float g[16] = {m[0], m[3], m[6], 0, m[1], m[4], m[7], 0, m[2], m[5], m[8], 0, 0, 0, 0, 1};
    memcpy(out, g, sizeof g);
}

void statue_draw(Statue *s, const float camera[3], int chrome_pass) {
    float v[3] = {camera[0] - s->x, camera[1] - s->y, camera[2] - s->z};
    float d2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    float detail = view_settings.model_detail;
    // The drawing distance grows with the square of the setting: 5 reaches 500 feet and 10 reaches
    // 2000. Above 10 there is no limit.
    if (detail <= 10) {
        float reach = 20 * detail * detail;
        if (d2 > reach * reach) return;
    }
    glPushMatrix();
    glTranslatef(s->x, s->y, s->z);
    float f = s->size_factor;
    // The same as |f - lod_bias| < lod_scale * distance, squared to save a root. If the left side
    // is 10 and lod_scale 0.1, the statue turns beyond 100 feet. A size factor of 0 or less never
    // turns.
    if (f > 0 && (f - lod_bias) * (f - lod_bias) < lod_scale * lod_scale * d2) {
        // Turn toward the camera; nearer than this the statue keeps its last
        // orientation, so it does not spin as the camera walks round it.
        float l = std::sqrt(v[0] * v[0] + v[2] * v[2]);
        // With the camera exactly above or below there is no horizontal direction to face, so the
        // orientation stays.
        if (l > 0) {
            float x[3] = {v[2] / l, 0, -v[0] / l}, z[3] = {v[0] / l, 0, v[2] / l};
            // Written into the statue itself, so the new orientation lasts into later frames. The
            // third column points level toward the camera and the second stays straight up: a
            // camera due +z of the statue gives the identity.
            float *m = s->orientation;
            m[0] = x[0], m[1] = 0, m[2] = z[0];
            m[3] = x[1], m[4] = 1, m[5] = z[1];
            m[6] = x[2], m[7] = 0, m[8] = z[2];
        }
    }
    float g[16];
    orientation_to_gl(s->orientation, g);
    // Multiplied after the translation, so the model turns about its own origin and not the
    // world's.
    glMultMatrixf(g);
    glColor4f(1, 1, 1, 1);
    float world[3] = {s->x, s->y, s->z};
    render_draw_call_count++;
    if (chrome_pass)
        model_draw_chrome(s->model, camera, world, s->orientation, nullptr, nullptr, nullptr, 0);
    else
        model_draw(s->model, camera, world, s->orientation, nullptr, nullptr, nullptr, 0);
    glPopMatrix();
}

// Binds a texture on a unit when it differs from the last one, switching
// texturing on that unit on or off with it.
static void bind_unit(int unit, unsigned texture, unsigned *last) {
    // The value behind last must match what the unit really holds, or a needed bind is skipped. A
    // count of 0 stands for a unit with texturing off, the state both extra units are taken to be
    // in at the start.
    if (texture == *last) return;
    glActiveTexture(GL_TEXTURE0 + unit);
    if (texture) {
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, texture);
    } else {
        glDisable(GL_TEXTURE_2D);
    }
    // Unit 0 is made active again because the plain glBindTexture calls of the callers are meant
    // for it.
    glActiveTexture(GL_TEXTURE0);
    *last = texture;
}

// Draws the list twice: lit and textured first, then the chrome models once more with additive
// blending. The second pass lands on the depths of the first, so it needs the GL_LEQUAL test that
// render_world sets beforehand.
void statue_draw_all(const float camera[3]) {
    bool shaders = gl_shaders_enabled != 0;
    // A normal map takes the second texture unit and a specular map the third; with fewer units
    // the statues are drawn without them.
    bool normal_maps = shaders && gl_texture_unit_count >= 2;
    bool specular_maps = shaders && gl_texture_unit_count >= 3;
    if (shaders) gl_shader_use(1);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    float material[4] = {1, 1, 1, rider_draw_alpha};
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, material);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    // A statue with texture 0 is skipped below, so starting from 0 makes the first drawn statue
    // bind its picture.
    unsigned last = 0, last_normal = 0, last_specular = 0;
    for (size_t i = 0; i < statue_list.count; i++) {
        Statue *s = grow_array_at<Statue>(&statue_list, i);
        if (!s->model || !s->texture) continue;
        if (s->texture != last) {
            glBindTexture(GL_TEXTURE_2D, s->texture);
            last = s->texture;
            texture_change_count++;
        }
        if (shaders) {
            if (normal_maps) bind_unit(1, s->normal_texture, &last_normal);
            if (specular_maps) bind_unit(2, s->specular_texture, &last_specular);
            // A specular map decides first, then a normal map, then the plain shader. With too few
            // units the last values stay 0, so the choice falls back by itself.
            gl_shader_use(last_specular ? 5 : last_normal ? 3 : 1);
        }
        statue_draw(s, camera, 0);
    }
    if (shaders) {
        // Both extra units are switched off and their last values return to 0, so the chrome pass
        // starts from a known state.
        if (specular_maps) bind_unit(2, 0, &last_specular);
        if (normal_maps) bind_unit(1, 0, &last_normal);
        gl_shader_use(2);
    }
    // Chrome: the sky's environment map added on top.
    glDisable(GL_LIGHTING);
    glBlendFunc(GL_ONE, GL_ONE);
    glBindTexture(GL_TEXTURE_2D, sky_env_texture);
    for (size_t i = 0; i < statue_list.count; i++) {
        Statue *s = grow_array_at<Statue>(&statue_list, i);
        if (!s->model || !s->texture || !model_has_chrome(s->model)) continue;
        if (shaders) {
            if (normal_maps) bind_unit(1, s->normal_texture, &last_normal);
            // This pass looks at the normal map alone; the specular unit stays off.
            gl_shader_use(last_normal ? 4 : 2);
        }
        statue_draw(s, camera, 1);
    }
    if (shaders && normal_maps) bind_unit(1, 0, &last_normal);
    // Lighting was turned off for the chrome and stays off, so the billboards that follow show
    // their own colours.
    glDisable(GL_BLEND);
    if (shaders) gl_shader_use(0);
}

// ---------------------------------------------------------------------------
// Billboards
// ---------------------------------------------------------------------------

// In double: a float near 2^24 has no room left for the fraction of a key.
// Keys stay positive within 16384 ft of the origin; a billboard farther
// away (the loader takes any position) is held at the ends of the range,
// and one at no position at all is never in front.
static int depth_key(double along) {
    // One foot is 1024 steps and the origin lies at 2^24. A position 3.5 feet to the negative side
    // gets 16777216 - 3584 = 16773632.
    double key = std::floor(along * 1024 + 16777216.0);
    // The test is negated so that a NaN, which fails any comparison, also takes the largest key.
    if (!(key < 2147483647.0)) return 2147483647;
    return key > 0 ? int(key) : 0;
}

// The two halves of the sort buffer, made big enough for every billboard.
static int *sort_buffer(size_t count) {
    // Room for two lists of count ints plus one int, so that the end mark fits even when the list
    // is empty. The items pointer is read only after the growth, which may move the block.
    GrowArray *a = &billboard_sort_buffer;
    if (!a->element_size) grow_array_init(a, 2 * sizeof(int));
    while (a->count * a->element_size < 2 * count * sizeof(int) + sizeof(int)) grow_array_append(a, nullptr);
    return static_cast<int *>(a->items);
}

// Fills the first half of the sort buffer with the indices of the visible billboards, farthest
// first, ends it with -1 and returns their number. b is the camera's backward axis, so a smaller
// key lies farther ahead: with the camera at key 16777216, a billboard 10 feet in front has
// 16766976.
int billboards_sort(const float camera[3], const float b[3]) {
    // Called before the list is read, so that its changes count in this frame's order.
    roost_billboards_update();
    size_t n = billboard_list.count;
    int *buffer = sort_buffer(n);
    int *from = buffer, *to = buffer + n;
    int camera_key = depth_key(double(camera[0]) * b[0] + double(camera[1]) * b[1] + double(camera[2]) * b[2]);
    int count = 0;
    for (size_t i = 0; i < n; i++) {
        Billboard *bb = grow_array_at<Billboard>(&billboard_list, i);
        double along = double(bb->x) * b[0] + double(bb->y) * b[1] + double(bb->z) * b[2];
        // The roost particles' billboards are the block set aside at load.
        if (i - size_t(roost_first_billboard) < size_t(roost_billboard_count) && i >= size_t(roost_first_billboard))
            along += double(bb->aspect) * bb->size;
        // For a roost particle the position has just been moved toward the camera by one picture
        // width: 2 feet wide means 2048 steps. It is therefore drawn after, and so over, other
        // billboards at its depth.
        bb->depth_key = depth_key(along);
        // Leaves out hidden pictures, fully transparent ones and those at or behind the camera.
        if (bb->texture && bb->color[3] && bb->depth_key < camera_key) from[count++] = int(i);
    }
    // Least significant byte first; every pass is stable, so equal keys keep
    // their list order.
    for (int shift = 0; shift < 32; shift += 8) {
        // One bucket for each value of the current byte. Keys are never negative, so sorting their
        // bytes as unsigned gives the right order.
        int start[256] = {};
        for (int k = 0; k < count; k++) {
            unsigned key = unsigned(grow_array_at<Billboard>(&billboard_list, size_t(from[k]))->depth_key);
            start[(key >> shift) & 255]++;
        }
        int sum = 0;
        // Turns the counts into the first output position of each bucket: counts 2, 0, 3 become 0,
        // 2, 2.
        for (int &s : start) {
            int c = s;
            s = sum;
            sum += c;
        }
        for (int k = 0; k < count; k++) {
            unsigned key = unsigned(grow_array_at<Billboard>(&billboard_list, size_t(from[k]))->depth_key);
            to[start[(key >> shift) & 255]++] = from[k];
        }
        // The output of this pass is the input of the next.
        int *t = from;
        from = to;
        to = t;
    }
    // Four passes end in the first half.
    from[count] = -1;
    return count;
}

// Sideways axis of the billboards; 0 when the camera looks straight up or down.
static int billboard_side(const float b[3], float r[3]) {
    // Only the level part of the backward axis counts, so the pictures stay upright however the
    // camera is pitched. For b = (0, 0, 1) the sideways axis is (1, 0, 0).
    float l = std::sqrt(b[2] * b[2] + b[0] * b[0]);
    if (!(l > 0)) return 0;
    r[0] = b[2] / l, r[1] = 0, r[2] = -b[0] / l;
    return 1;
}

struct BillboardEnds {
    float left[2], right[2];  // x, z of the bottom ends relative to the camera
};

// Gives a billboard's outline as seen from above, where only the left and right ends matter.
static BillboardEnds billboard_ends(const Billboard *bb, const float camera[3], const float r[3]) {
    float half = bb->aspect * bb->size / 2;
    BillboardEnds e;
    e.left[0] = bb->x - r[0] * half - camera[0], e.left[1] = bb->z - r[2] * half - camera[2];
    e.right[0] = bb->x + r[0] * half - camera[0], e.right[1] = bb->z + r[2] * half - camera[2];
    return e;
}

// Positive when q lies to the right of p as seen from the camera, negative when it lies to the
// left.
static float cross_xz(const float p[2], const float q[2]) { return p[0] * q[1] - q[0] * p[1]; }

// Each one's left end must be left of the other's right end. At 10 feet ahead, spans of -5 to 5
// and 4 to 8 overlap (the products are -130 and -10); if the second starts at 6 its product is +10
// and they do not. Heights are ignored, so the test errs toward an overlap.
static bool billboards_overlap(const BillboardEnds &a, const BillboardEnds &b) {
    return cross_xz(b.right, a.left) < 0 && cross_xz(a.right, b.left) < 0;
}

// Brings billboards with the same picture next to each other so that billboards_draw binds fewer
// textures, without changing what covers what. A lookahead of 8 searches the 7 entries after each
// one; 1 or less leaves the order alone.
void billboards_group(int *order, int count, const float camera[3], const float b[3], int lookahead) {
    float r[3];
    if (lookahead <= 1 || !billboard_side(b, r)) return;
    for (int p = 0; p + 1 < count; p++) {
        unsigned texture = grow_array_at<Billboard>(&billboard_list, size_t(order[p]))->texture;
        int q = -1;
        for (int k = p + 1; k < count && k < p + lookahead; k++)
            if (grow_array_at<Billboard>(&billboard_list, size_t(order[k]))->texture == texture) {
                q = k;
                break;
            }
        // Either no match was found or it already follows directly.
        if (q <= p + 1) continue;
        // Moving it nearer the back is safe only past billboards it does not cover.
        BillboardEnds moved = billboard_ends(grow_array_at<Billboard>(&billboard_list, size_t(order[q])), camera, r);
        bool clear = true;
        for (int k = p + 1; k < q && clear; k++)
            clear = !billboards_overlap(
                moved, billboard_ends(grow_array_at<Billboard>(&billboard_list, size_t(order[k])), camera, r));
        if (!clear) continue;
        int index = order[q];
        // The entries between move up one place to make room: A B C A' becomes A A' B C. The count
        // stays the same, and the next round continues the run from A'.
        memmove(order + p + 2, order + p + 1, size_t(q - p - 1) * sizeof(int));
        order[p + 1] = index;
    }
}

int billboards_draw(const int *order, int count, const float b[3]) {
    float r[3];
    // With no sideways axis the quads would have no width, so nothing is drawn and the count is 0.
    if (!billboard_side(b, r)) return 0;
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    // Depth is still tested, so terrain hides the pictures, but not written: the transparent parts
    // of one would otherwise cut holes into those drawn after it. The back to front order does the
    // rest.
    glDepthMask(GL_FALSE);
    unsigned bound = 0;
    bool open = false;
    for (int k = 0; k < count; k++) {
        const Billboard *bb = grow_array_at<Billboard>(&billboard_list, size_t(order[k]));
        // A texture cannot be bound between glBegin and glEnd, so each change of picture closes
        // the batch. Textures 7, 7, 9, 7 take three batches.
        if (bb->texture != bound || !open) {
            if (open) glEnd();
            glBindTexture(GL_TEXTURE_2D, bb->texture);
            bound = bb->texture;
            texture_change_count++;
            render_draw_call_count++;
            glBegin(GL_QUADS);
            open = true;
        }
        float half = bb->aspect * bb->size / 2;
        float x0 = bb->x - r[0] * half, z0 = bb->z - r[2] * half;
        float x1 = bb->x + r[0] * half, z1 = bb->z + r[2] * half;
        glColor4ubv(bb->color);
        glTexCoord2f(0, 1);
        // y is the bottom edge and the picture rises by size above it.
        glVertex3f(x0, bb->y, z0);
        glTexCoord2f(1, 1);
        glVertex3f(x1, bb->y, z1);
        glTexCoord2f(1, 0);
        glVertex3f(x1, bb->y + bb->size, z1);
        glTexCoord2f(0, 0);
        glVertex3f(x0, bb->y + bb->size, z0);
    }
    if (open) glEnd();
    glDepthMask(GL_TRUE);
    glEnable(GL_CULL_FACE);
    return count;
}

static void billboards_pass(const float camera[3], const float matrix[9]) {
    if (!billboard_list.count) return;
    float b[3] = {matrix[2], matrix[5], matrix[8]};
    int count = billboards_sort(camera, b);
    // Fetched after the sort, since sorting may grow the buffer and move its items.
    int *order = static_cast<int *>(billboard_sort_buffer.items);
    billboards_group(order, count, camera, b, view_settings.billboard_optimize_lookahead);
    billboard_draw_count = billboards_draw(order, count, b);
}

// ---------------------------------------------------------------------------
// Lens flares
// ---------------------------------------------------------------------------

void lens_flares_measure(const float c[3], const float m[9]) {
    // Needs the finished scene in the frame buffer, because it reads back a pixel and its depth
    // where each flare's source should appear. Visibility starts at 0, and every early exit below
    // leaves the flare hidden.
    float tw = view_tan_half_width, th = view_tan_half_height;
    for (size_t i = 0; i < flare_list.count; i++) {
        LensFlare *f = grow_array_at<LensFlare>(&flare_list, i);
        f->visibility = 0;
        float v[3];
        // Kind 0 has a place in the world; for other kinds the position serves as a direction,
        // unaffected by where the camera stands.
        for (int k = 0; k < 3; k++) v[k] = f->kind == 0 ? f->position[k] - c[k] : f->position[k];
        float x = v[0] * m[0] + v[1] * m[3] + v[2] * m[6];
        float y = v[0] * m[1] + v[1] * m[4] + v[2] * m[7];
        float z = v[0] * m[2] + v[1] * m[5] + v[2] * m[8];
        // Ahead of the camera z is negative. A source behind it makes the right sides negative and
        // fails, as does a NaN; z = 0 is excluded apart because of the division that follows.
        if (!(std::fabs(x) <= -z * tw && std::fabs(y) <= -z * th) || z == 0) continue;
        float sx = -x / z, sy = -y / z;
        f->screen_x = sx, f->screen_y = sy;
        // Maps -tw .. tw to the pixels of the view: with a width of 800 the middle is pixel 400.
        // The far edge itself gives 800, which the range check then refuses.
        int px = int(clampf((sx + tw) / (2 * tw), 0, 1) * float(view_width));
        int py = int(clampf((sy + th) / (2 * th), 0, 1) * float(view_height));
        if (px < 0 || py < 0 || px >= view_width || py >= view_height) continue;
        // Only a near-white pixel can be the sun itself; anything in front of
        // it hides the flare.
        unsigned char rgb[4] = {0, 0, 0, 0};
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(px, py, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, rgb);
        if (rgb[0] <= 223 || rgb[1] <= 223 || rgb[2] <= 223) continue;
        float depth = 1;
        glReadPixels(px, py, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
        float linear = render_depth_to_linear(depth);
        // Whatever was drawn at the pixel must be at least this far away, on the scale of
        // render_depth_to_linear. A placed flare needs its own distance, so 100 feet ahead needs
        // about 0.02; a directional one needs 0.4, about 2000 feet.
        float needed = f->kind == 0 ? clampf((-z - near_plane) * 0.00020001f, 0, 1) : 0.4f;
        if (linear < needed) continue;
        // The flare fades over a narrow strip along the picture's edge, so it does not vanish at
        // once. With tangents 1 and 0.75 the strip is about 0.023 wide, and a source at 0.99
        // sideways shows at about 0.43.
        float band = (tw < th ? tw : th) / 32;
        float ex = clampf((tw - std::fabs(sx)) / band, 0, 1);
        float ey = clampf((th - std::fabs(sy)) / band, 0, 1);
        f->visibility = ex < ey ? ex : ey;
    }
}

void render_lens_flares(const float position[3], const float matrix[9]) {
    if (!view_settings.lens_flare || !flare_list.count) return;
    lens_flares_measure(position, matrix);
    glMatrixMode(GL_MODELVIEW);
    // Without a camera matrix the quads lie in the plane one foot ahead, where screen_x and
    // screen_y are measured.
    glLoadIdentity();
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    for (size_t i = 0; i < flare_list.count; i++) {
        const LensFlare *f = grow_array_at<LensFlare>(&flare_list, i);
        if (f->visibility == 0) continue;
        float sx = f->screen_x, sy = f->screen_y;
        for (int e = 0; e < f->element_count; e++) {
            const LensFlareElement *el = &f->elements[e];
            float a = el->offset[0], b = el->offset[1], s = el->size;
            // The second offset moves the element along the line from the picture's middle to the
            // source, the first at right angles to it. (0, 1) sits on the source, (0, 0) in the
            // middle and (0, -1) mirrored on the other side.
            float cx = b * sx + a * sy, cy = b * sy - a * sx;
            glBindTexture(GL_TEXTURE_2D, el->texture);
            // The alpha is fixed at 1 and blending adds, so visibility has to dim the colours
            // themselves.
            glColor4f(el->color[0] * f->visibility, el->color[1] * f->visibility, el->color[2] * f->visibility, 1);
            glBegin(GL_QUADS);
            glTexCoord2f(0, 1);
            glVertex3f(cx - s, cy + s, -1);
            glTexCoord2f(0, 0);
            glVertex3f(cx - s, cy - s, -1);
            glTexCoord2f(1, 0);
            glVertex3f(cx + s, cy - s, -1);
            glTexCoord2f(1, 1);
            glVertex3f(cx + s, cy + s, -1);
            glEnd();
            render_draw_call_count++;
        }
    }
    glDisable(GL_BLEND);
}

// ---------------------------------------------------------------------------
// One view
// ---------------------------------------------------------------------------

void render_world(const float position[3], const float matrix[9], int followed) {
    // 1. Statistics and animations.
    model_stat_vertices = model_stat_triangles = 0;
    shader_change_count = 0;
    texture_change_count = 0;
    billboard_draw_count = 0;
    render_draw_call_count = 0;
    track_objects_animate();
    texture_anims_update(race_tick);

    // 2. The camera.
    memcpy(camera_position, position, sizeof camera_position);
    memcpy(camera_axes, matrix, sizeof camera_axes);
    Terrain *terrain = track_terrain;
    if (terrain) {
        memcpy(terrain->view_position, position, sizeof terrain->view_position);
        // The camera looks along minus its backward axis.
        terrain->view_direction[0] = -matrix[2];
        terrain->view_direction[1] = -matrix[5];
        terrain->view_direction[2] = -matrix[8];
        for (int a = 0; a < 3; a++) {
            terrain->view_right[a] = matrix[3 * a];
            terrain->view_up[a] = matrix[3 * a + 1];
        }
        view_tangents(view_width, view_height, &terrain->view_tan_x, &terrain->view_tan_y);
        if (terrain->heights) terrain_update_ground_textures(terrain);
    }
    // Sets viewport and both matrices afresh, so it comes after the ground texture update and
    // before the camera's rotation is loaded.
    view_set_projection(view_width, view_height);
    // The camera's rotation, transposed: world vectors into camera axes.
    const float rotation[16] = {matrix[0], matrix[1], matrix[2], 0, matrix[3], matrix[4], matrix[5], 0,
                                matrix[6], matrix[7], matrix[8], 0, 0,         0,         0,         1};
    // Rotation only: the sky is drawn round the eye and must not shift as the camera moves. The
    // translation is added for the terrain and everything after it.
    glLoadMatrixf(rotation);
    bool shaders = gl_shaders_enabled != 0;
    if (shaders) gl_shader_set_env_matrix(matrix);

    // 3. Sky, drawn where nothing else will be.
    glEnable(GL_DEPTH_TEST);
    // Clearing depth obeys the depth mask, so writing must be on first.
    glDepthMask(GL_TRUE);
    glDisable(GL_LIGHTING);
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_FOG);
    if (low_quality_mode) {
        // Without a sky the colour buffer would keep the last picture, so it is cleared too.
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    } else {
        glClear(GL_DEPTH_BUFFER_BIT);
        // The test always passes instead of being disabled, because OpenGL writes no depth while
        // it is off. The lens flares later read the depth the sky leaves.
        glDepthFunc(GL_ALWAYS);
        sky_box_draw();
    }

    // 4. Fog.
    bool fog = fog_density > 0;
    // Turned on after the sky, which thus stays clear of fog, and off again before the flares.
    if (fog) glEnable(GL_FOG);

    // 5. Terrain, back to front, writing depth for what follows.
    glTranslatef(-position[0], -position[1], -position[2]);
    glDepthFunc(GL_ALWAYS);
    if (terrain && terrain->heights) terrain_draw(terrain);

    // 6. The sun.
    float sun_position[4] = {sun_lighting[0], sun_lighting[1], sun_lighting[2], 0};
    // sun_lighting holds four triples: the sun's vector, its colour, the ambient colour and the
    // global ambient.
    float ambient[4] = {sun_lighting[6], sun_lighting[7], sun_lighting[8], 1};
    float sun_colour[4] = {sun_lighting[3], sun_lighting[4], sun_lighting[5], 1};
    float global_ambient[4] = {sun_lighting[9], sun_lighting[10], sun_lighting[11], 1};
    // OpenGL transforms the vector by the current modelview matrix, so this must follow the
    // camera's rotation. A fourth component of 0 makes it a direction, which the translation does
    // not affect.
    glLightfv(GL_LIGHT0, GL_POSITION, sun_position);
    glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, sun_colour);
    glLightfv(GL_LIGHT0, GL_SPECULAR, sun_colour);
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, global_ambient);
    glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, GL_TRUE);
    // From here on objects are tested against the depth the terrain wrote.
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(GL_GREATER, 0.75f);

    // 7. Riders: the solid ones now, faded ghosts after the billboards.
    float opacity[rider_slot_count];
    float local[3];
    // Stays null online or when no local rider has a position; view_rider_opacity then fades
    // nobody.
    const float *local_position = nullptr;
    const ViewRiderHooks &h = view_rider_hooks;
    if (h.frame_position && !(h.online && h.online()))
        for (int slot = 0; slot < rider_slot_count && !local_position; slot++)
            if (rider_slots[slot] && rider_kinds[slot] == rider_kind_local && h.frame_position(slot, local))
                local_position = local;
    for (int slot = 0; slot < rider_slot_count; slot++) {
        // An empty slot keeps -1, which the loop for faded riders passes over.
        opacity[slot] = -1;
        if (!rider_slots[slot]) continue;
        opacity[slot] = view_rider_opacity(slot, local_position);
        if (opacity[slot] >= 1 && h.draw) h.draw(slot, rider_mode(slot, followed), position);
    }

    // 8. Statues.
    statue_draw_all(position);
    // Billboards and faded riders have parts with alpha of 0.75 or less, which the test would
    // drop.
    glDisable(GL_ALPHA_TEST);

    // 9. Billboards.
    billboards_pass(position, matrix);

    // 10. Faded riders.
    for (int slot = 0; slot < rider_slot_count; slot++) {
        // Faded riders are blended, so they wait until what lies behind them has been drawn.
        if (!(opacity[slot] >= 0 && opacity[slot] < 1) || !h.draw) continue;
        rider_draw_alpha = opacity[slot];
        h.draw(slot, rider_mode(slot, followed), position);
        rider_draw_alpha = 1;
    }

    // 11. Debug lines.
    if (shaders) gl_shader_use(0);
    if (verbosity >= 2 && view_debug_lines_hook) view_debug_lines_hook(position);

    // 12. Lens flares over everything.
    if (fog) glDisable(GL_FOG);
    glLoadIdentity();
    glDepthFunc(GL_ALWAYS);
    render_lens_flares(position, matrix);
}

// ---------------------------------------------------------------------------
// Bike camera
// ---------------------------------------------------------------------------

void render_bike_camera_view(dBodyID body, const float seat[3], int slot) {
    if (!body) return;
    // The height slides both the upward and the backward offset: 0 gives 0.5 and -0.4, 0.5 gives
    // about 0.78 and -0.80, 1 gives 1.058 and -1.193.
    float h = clampf(view_settings.first_person_height, 0, 1);
    // From the rider's chest (0) up to his eyes (1).
    float offset[3] = {0, 0.5f + h * (1.058383f - 0.5f), -0.4f + h * (-1.1933695f + 0.4f)};
    if (seat)
        for (int i = 0; i < 3; i++) offset[i] += seat[i];
    dVector3 p;
    dBodyGetRelPointPos(body, offset[0], offset[1], offset[2], p);
    float position[3] = {float(p[0]), float(p[1]), float(p[2])};
    const dReal *r = dBodyGetRotation(body);
    // ODE keeps a rotation as three rows of four values, so elements 3 and 7 are padding and are
    // skipped.
    float m[9] = {float(r[0]), float(r[1]), float(r[2]), float(r[4]), float(r[5]),
                  float(r[6]), float(r[8]), float(r[9]), float(r[10])};
    if (print_orientation)
        printf("t=%f p0=%f p1=%f p2=%f x0=%f x1=%f x2=%f z0=%f z1=%f z2=%f\n", race_tick / 128.0, position[0],
               position[1], position[2], m[0], m[3], m[6], m[2], m[5], m[8]);
    // Pitches the camera about its right axis by mixing the up and backward columns. A positive
    // angle looks down: at 90 degrees the old up axis becomes the backward one.
    float a = view_settings.first_person_angle * pi / 180;
    float ca = std::cos(a), sa = std::sin(a);
    for (int row = 0; row < 3; row++) {
        float s1 = m[row * 3 + 1], s2 = m[row * 3 + 2];
        m[row * 3 + 1] = s1 * ca - s2 * sa;
        m[row * 3 + 2] = s1 * sa + s2 * ca;
    }
    const dReal *v = dBodyGetLinearVel(body);
    for (int i = 0; i < 3; i++) listener_velocity[i] = float(v[i]);
    render_world(position, m, slot);
}

// ---------------------------------------------------------------------------
// Loading screen
// ---------------------------------------------------------------------------

// Texture unit 0 combining as MODULATE does with a picture that has alpha,
// whatever the picture bound.
static void text_combiner() {
    // The mode stays until another is set; render_loading_screen returns to GL_MODULATE after the
    // title.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_MODULATE);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, GL_MODULATE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SRC0_RGB, GL_TEXTURE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SRC1_RGB, GL_PREVIOUS);
    glTexEnvi(GL_TEXTURE_ENV, GL_SRC0_ALPHA, GL_TEXTURE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SRC1_ALPHA, GL_PREVIOUS);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB, GL_SRC_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_RGB, GL_SRC_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_ALPHA, GL_SRC_ALPHA);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_ALPHA, GL_SRC_ALPHA);
    glTexEnvi(GL_TEXTURE_ENV, GL_RGB_SCALE, 1);
    glTexEnvi(GL_TEXTURE_ENV, GL_ALPHA_SCALE, 1);
}

// The viewport black, as a full-view quad would leave it, by a clear: the
// software GL driver builds no shader and no triangle set-up for a clear.
// The scissor keeps the clear inside the viewport (and inside a scissor
// already set); one that covers the whole surface costs the driver nothing.
static void clear_view_black() {
    GLint viewport[4], box[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    GLboolean scissored = glIsEnabled(GL_SCISSOR_TEST);
    // The area to clear is the overlap of viewport and scissor: a viewport from 0 to 800 and a
    // scissor from 600 to 1000 leave 600 to 800. With no overlap nothing is cleared or changed.
    GLint x0 = viewport[0], y0 = viewport[1], x1 = x0 + viewport[2], y1 = y0 + viewport[3];
    if (scissored) {
        glGetIntegerv(GL_SCISSOR_BOX, box);
        x0 = std::max(x0, box[0]), y0 = std::max(y0, box[1]);
        x1 = std::min(x1, box[0] + box[2]), y1 = std::min(y1, box[1] + box[3]);
        if (x1 <= x0 || y1 <= y0) return;
    } else {
        glEnable(GL_SCISSOR_TEST);
    }
    GLfloat colour[4];
    // The clear colour is saved and put back, since the black is meant for this clear alone.
    glGetFloatv(GL_COLOR_CLEAR_VALUE, colour);
    glScissor(x0, y0, x1 - x0, y1 - y0);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(colour[0], colour[1], colour[2], colour[3]);
    if (scissored) glScissor(box[0], box[1], box[2], box[3]);
    else glDisable(GL_SCISSOR_TEST);
}

// Draws over whatever projection is current and sizes everything by the stored tangents, so
// view_set_projection must have run for this window.
void render_loading_screen(const char *text) {
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_LIGHTING);
    glDisable(GL_FOG);
    // Drawn unculled whatever way the caller's transform winds it.
    GLboolean culling = glIsEnabled(GL_CULL_FACE);
    glDisable(GL_CULL_FACE);
    float tw = view_tan_half_width, th = view_tan_half_height;
    clear_view_black();
    // What a black fill would have left set.
    glDisable(GL_TEXTURE_2D);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_BLEND);
    glColor4f(0, 0, 0, 1);
    glPushMatrix();
    glTranslatef(0, 0, -1);
    if (title_texture) {
        // An opaque picture under white: modulated it is its own colours,
        // as with a decal, and with the white given per vertex, as the text
        // gives its colour, the GL driver draws it with the text's triangle
        // set-up. Combined as the text's picture with alpha is, the title and
        // the text share one fragment program too: a picture without alpha
        // reads as alpha 1. A picture with alpha stays a decal over white.
        glEnable(GL_TEXTURE_2D);
        glDisable(GL_BLEND);
        glBindTexture(GL_TEXTURE_2D, title_texture);
        GLint alpha_bits = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_ALPHA_SIZE, &alpha_bits);
        if (alpha_bits) glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
        else text_combiner();
        // The view is 2 th high at this distance, so the title is a square of half its height,
        // centred.
        float s = th / 2;
        glBegin(GL_QUADS);
        glColor4f(1, 1, 1, 1);
        glTexCoord2f(0, 0);
        glVertex2f(-s, s);
        glTexCoord2f(0, 1);
        glVertex2f(-s, -s);
        glTexCoord2f(1, 1);
        glVertex2f(s, -s);
        glTexCoord2f(1, 0);
        glVertex2f(s, s);
        glEnd();
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);  // the text's, next
    }
    glPopMatrix();
    if (text && *text) {
        log_printf("%s\n", text);
        ui_begin_lines(25);
        font_draw_text(1, 1, 1, 1, text);
        ui_end();
    }
    glPushMatrix();
    // Moves the origin to the lower right corner of the view, from which the text runs to the
    // left.
    glTranslatef(tw, -th, -1);
    // The text's unit becomes 1/32 of the view's height.
    float line = th / 16;
    glScalef(line, line, 1);
    font_draw_text_right_shadowed(0.75f, 0.75f, 0.75f, 1, 0, "2011-07-22 snapshot");
    glPopMatrix();
    // Culling returns to what the caller had; depth test, lighting and fog stay off.
    if (culling) glEnable(GL_CULL_FACE);
}
