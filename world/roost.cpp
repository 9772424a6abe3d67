#include "world/roost.h"

#include <cmath>
#include <algorithm>
#include <vector>

#include "engine/shared_state.h"
#include "world/ground_texture.h"
#include "world/terrain_query.h"
#include "world/terrain.h"
#include "world/track_objects.h"

RoostParticle roost_particles[roost_particle_count];
int roost_active_list = -1;
int roost_free_list = -1;
static bool roost_lists_made = false;

static int clamp_index(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The highest ground of every 8 x 8-cell block, so that dirt flying well
// above it passes over the exact height test. Kept for one height array and
// version; the dig brush raises it where it piles dirt up.
namespace {
const int bound_cells = 8;
struct GroundBound {
    const float *heights = nullptr;
    int side = 0, version = 0, blocks = 0;
    std::vector<float> highest;
};
GroundBound ground_bound;

bool ground_bound_current(const Terrain *t) {
    return ground_bound.heights == t->heights && ground_bound.side == t->side && ground_bound.version == t->version;
}

void ground_bound_refresh(const Terrain *t) {
    if (ground_bound_current(t)) return;
    GroundBound &g = ground_bound;
    g.heights = t->heights;
    g.side = t->side;
    g.version = t->version;
    g.blocks = (t->side - 1 + bound_cells - 1) / bound_cells;
    g.highest.assign(size_t(g.blocks) * size_t(g.blocks), -HUGE_VALF);
    for (int k = 0; k < t->side; k++)
        for (int i = 0; i < t->side; i++) {
            float h = t->heights[size_t(i) + size_t(t->side) * k];
            // A vertex on a block's edge belongs to the blocks on both sides.
            for (int bk = std::max(0, (k - 1) / bound_cells); bk <= std::min(g.blocks - 1, k / bound_cells); bk++)
                for (int bi = std::max(0, (i - 1) / bound_cells); bi <= std::min(g.blocks - 1, i / bound_cells); bi++) {
                    float &m = g.highest[size_t(bi) + size_t(g.blocks) * bk];
                    if (!(h <= m)) m = h;
                }
        }
}

void ground_bound_raise(int i, int k, float h) {
    GroundBound &g = ground_bound;
    for (int bk = std::max(0, (k - 1) / bound_cells); bk <= std::min(g.blocks - 1, k / bound_cells); bk++)
        for (int bi = std::max(0, (i - 1) / bound_cells); bi <= std::min(g.blocks - 1, i / bound_cells); bi++) {
            float &m = g.highest[size_t(bi) + size_t(g.blocks) * bk];
            if (!(h <= m)) m = h;
        }
}

// Whether a point lies above every vertex of the block under it (over the
// field only: outside it the exact test reads the edge). Without a branch:
// the answer changes from particle to particle. per_cell: 1 / cell size when
// that divides exactly as a multiplication (a power of two), else 0.
bool surely_above_ground(const Terrain *t, float per_cell, const float position[3]) {
    float u = per_cell ? position[0] * per_cell : position[0] / t->cell_size;
    float v = per_cell ? position[2] * per_cell : position[2] / t->cell_size;
    float last = float(t->side - 1);
    bool over = (u >= 0) & (v >= 0) & (u < last) & (v < last);
    int bi = over ? int(u) / bound_cells : 0, bk = over ? int(v) / bound_cells : 0;
    return over & (position[1] > ground_bound.highest[size_t(bi) + size_t(ground_bound.blocks) * bk]);
}
}  // namespace

static const double roost_tick_seconds = 1.0 / 128;
static const float roost_gravity = 32;

static Billboard *particle_billboard(const RoostParticle &p) {
    if (p.billboard < 0 || size_t(p.billboard) >= billboard_list.count) return nullptr;
    return grow_array_at<Billboard>(&billboard_list, size_t(p.billboard));
}

// The flying particles are moved in index order, each beside the next in
// memory: in the active list's order every particle was a cache miss after
// the physics step. The list is doubly linked so that a landed particle
// leaves it at once.
static bool particle_flying[roost_particle_count];
static int particle_previous[roost_particle_count];
// A flying particle's billboard is brought up to date only when the
// billboards are drawn (roost_billboards_update): it is read nowhere else,
// and the frames are fewer than the ticks. Its growth and fade follow from
// the ticks it has flown.
static uint32_t roost_ticks;
static uint32_t particle_thrown_at[roost_particle_count];

void roost_reset() {
    ground_bound.heights = nullptr;  // a new race may stand on new ground at the same address
    roost_active_list = -1;
    roost_free_list = 0;
    for (int i = 0; i < roost_particle_count; i++) {
        RoostParticle &p = roost_particles[i];
        p = RoostParticle{};
        p.billboard = roost_first_billboard + i;  // the billboards track load set aside
        p.next = i + 1 < roost_particle_count ? i + 1 : -1;
        particle_flying[i] = false;
        if (Billboard *b = particle_billboard(p)) b->texture = 0;
    }
    roost_lists_made = true;
}

int roost_active_count() {
    int n = 0;
    for (int i = roost_active_list; i >= 0; i = roost_particles[i].next) n++;
    return n;
}

int roost_spawn(const float position[3], const float velocity[3], float amount, const RoostType *type) {
    if (!roost_lists_made) roost_reset();
    if (roost_free_list < 0 || !type) return 0;
    int index = roost_free_list;
    RoostParticle &p = roost_particles[index];
    roost_free_list = p.next;
    for (int k = 0; k < 3; k++) {
        p.position[k] = position[k];
        p.velocity[k] = velocity[k];
    }
    // A NaN amount throws no dirt rather than an undefined count.
    float a = amount > 0 ? (amount < 0.25f ? amount : 0.25f) : 0;
    int dirt = int(a * 1020);
    p.dirt = dirt > 255 ? 255 : dirt;
    p.type = type;
    if (track_terrain && roost_erode != 0)
        terrain_dig_brush(track_terrain, p.position[0], p.position[2], -float(p.dirt) * roost_erode / 1020);
    if (Billboard *b = particle_billboard(p)) {
        b->x = p.position[0];
        b->y = p.position[1];
        b->z = p.position[2];
        b->size = type->size;
        b->texture = type->texture;
        for (int c = 0; c < 4; c++) b->color[c] = type->color[c];
    }
    particle_thrown_at[index] = roost_ticks;
    p.next = roost_active_list;
    if (p.next >= 0) particle_previous[p.next] = index;
    particle_previous[index] = -1;
    particle_flying[index] = true;
    roost_active_list = index;
    return 1;
}

// Takes a landed particle out of the active list and puts it at the head of
// the free list.
static void particle_land(int index) {
    RoostParticle &p = roost_particles[index];
    int before = particle_previous[index];
    if (before >= 0) roost_particles[before].next = p.next;
    else roost_active_list = p.next;
    if (p.next >= 0) particle_previous[p.next] = before;
    p.next = roost_free_list;
    roost_free_list = index;
    particle_flying[index] = false;
}

void roost_update() {
    const float dt = float(roost_tick_seconds);
    const Terrain *t = track_terrain && track_terrain->heights ? track_terrain : nullptr;
    if (t) ground_bound_refresh(t);
    // Moving the particles decides nothing; which are falling, and of those
    // which are low enough to test against the ground, are gathered without
    // a branch, as it changes from particle to particle; the few low ones
    // are tested last.
    roost_ticks++;
    int falling[roost_particle_count], low[roost_particle_count];
    int falling_count = 0, low_count = 0;
    // A power-of-two cell (the default tracks' 2 ft) divides exactly as a
    // multiplication, several times faster.
    int exponent = 0;
    float per_cell = t && std::frexp(t->cell_size, &exponent) == 0.5f ? 1 / t->cell_size : 0;
    for (int index = 0; index < roost_particle_count; index++) {
        if (!particle_flying[index]) continue;
        RoostParticle &p = roost_particles[index];
        for (int k = 0; k < 3; k++) p.position[k] += p.velocity[k] * dt;
        float c = dt * p.type->drag;
        for (float &v : p.velocity) v -= v * c;
        p.velocity[1] -= roost_gravity * dt;
        // Rising dirt is never tested, even below the ground: it was thrown
        // from a tyre sunk into it.
        falling[falling_count] = index;
        falling_count += int(t != nullptr) & int(p.velocity[1] < 0);
    }
    for (int n = 0; n < falling_count; n++) {
        low[low_count] = falling[n];
        low_count += int(!surely_above_ground(t, per_cell, roost_particles[falling[n]].position));
    }
    // Where dirt lands it piles up once every landing of the tick was found.
    for (int n = 0; n < low_count; n++) {
        RoostParticle &p = roost_particles[low[n]];
        if (!(terrain_height_at(t, p.position[0], p.position[2]) > p.position[1])) continue;
        if (Billboard *b = particle_billboard(p)) b->texture = 0;
        if (roost_erode != 0)
            terrain_dig_brush(track_terrain, p.position[0], p.position[2], float(p.dirt) * roost_erode / 1020);
        particle_land(low[n]);
    }
}

void roost_billboards_update() {
    const float dt = float(roost_tick_seconds);
    for (int index = 0; index < roost_particle_count; index++) {
        if (!particle_flying[index]) continue;
        const RoostParticle &p = roost_particles[index];
        Billboard *b = particle_billboard(p);
        if (!b) continue;
        uint32_t ticks = roost_ticks - particle_thrown_at[index];
        b->x = p.position[0];
        b->y = p.position[1];
        b->z = p.position[2];
        b->size = p.type->size + float(ticks) * (p.type->grow * dt);
        // A fade of one sign each tick, held in 0..255 each tick, ends where
        // the whole change held in 0..255 once ends.
        for (int ch = 0; ch < 4; ch++) {
            int64_t v = int64_t(p.type->color[ch]) + int64_t(p.type->fade[ch]) * int64_t(ticks);
            b->color[ch] = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
    }
}

void terrain_dig_brush(Terrain *t, float x, float z, float amount) {
    if (!(amount != 0) || !std::isfinite(amount) || !t || !t->heights || !t->shading) return;
    float u = x / t->cell_size, v = z / t->cell_size;
    if (!std::isfinite(u) || !std::isfinite(v) || std::fabs(u) > 1e8f || std::fabs(v) > 1e8f) return;
    int i0 = int(std::floor(u)) - 1, k0 = int(std::floor(v)) - 1;
    float w[4][4];
    float total = 0;
    for (int dk = 0; dk < 4; dk++)
        for (int di = 0; di < 4; di++) {
            float du = float(i0 + di) - u, dv = float(k0 + dk) - v;
            float d = std::sqrt(du * du + dv * dv);
            float s = d / 2;
            w[dk][di] = d <= 2 ? 1 - 3 * s * s + 2 * s * s * s : 0;
            total += w[dk][di];
        }
    if (!(total > 0)) return;
    const int last = t->side - 1;
    const int dirt[3] = {-32, -64, -64};
    bool heights_changed = false;
    bool bound_kept = ground_bound_current(t);  // raised below where dirt piles up
    for (int dk = 0; dk < 4; dk++)
        for (int di = 0; di < 4; di++) {
            int i = i0 + di, k = k0 + dk;
            float share = w[dk][di] / total;
            // The painted part of the 3 x 3 vertices around: their lighting
            // follows the new slope while their paint stays.
            int painted[3][3][3];
            int at[3][3][2];
            for (int a = 0; a < 3; a++)
                for (int b = 0; b < 3; b++) {
                    int px = clamp_index(i + b - 1, 0, last), pz = clamp_index(k + a - 1, 0, last);
                    at[a][b][0] = px;
                    at[a][b][1] = pz;
                    uint8_t lit[3];
                    terrain_vertex_shade(t, px, pz, lit);
                    const uint8_t *s = t->shading + (size_t(px) + size_t(t->side) * pz) * 3;
                    for (int c = 0; c < 3; c++) painted[a][b][c] = int(s[c]) - int(lit[c]);
                }
            bool inside = i >= 0 && k >= 0 && i <= last && k <= last;
            if (inside && !t->locked) {
                float &h = t->heights[size_t(i) + size_t(t->side) * k];
                h += amount * share;
                t->modified = 1;
                if (h > t->max_height) t->max_height = h;
                if (h < t->min_height) t->min_height = h;
                if (bound_kept) ground_bound_raise(i, k, h);
                heights_changed = true;
            }
            for (int a = 0; a < 3; a++)
                for (int b = 0; b < 3; b++) terrain_paint_vertex(t, at[a][b][0], at[a][b][1], 1, painted[a][b]);
            terrain_paint_vertex(t, i, k, share * 0.0625f, dirt);
        }
    // The worn ground is shown: its shading is uploaded again (which refreshes
    // the ground textures over it), and new heights get a new version so the
    // level-of-detail errors and any cached contact data are renewed.
    terrain_shading_mark_dirty(t, clamp_index(i0 - 1, 0, last), clamp_index(k0 - 1, 0, last), clamp_index(i0 + 4, 0, last),
                               clamp_index(k0 + 4, 0, last));
    if (heights_changed) terrain_heights_changed(t);
    if (bound_kept) ground_bound.version = t->version;
}
