#include "world/roost.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/shared_state.h"
#include "world/ground_texture.h"
#include "world/terrain_query.h"
#include "world/terrain.h"
#include "world/track_objects.h"

RoostParticle roost_particles[roost_particle_count];
RoostMotion roost_motion;
int roost_active_list = -1;
int roost_free_list = -1;
static bool roost_lists_made = false;

static int clamp_index(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The highest ground of every 8 x 8-cell block, so that dirt flying well
// above it passes over the exact height test. Kept for one height array and
// version; the dig brush raises it where it piles dirt up.
namespace {
const int bound_shift = 3, bound_cells = 1 << bound_shift;  // a shift finds the block
struct GroundBound {
    const float *heights = nullptr;
    int side = 0, version = 0, blocks = 0;
    int row_shift = 0;  // rows of highest lie 1 << row_shift apart, so that a shift finds a row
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
    g.row_shift = 0;
    while ((1 << g.row_shift) < g.blocks) g.row_shift++;
    g.highest.assign(size_t(g.blocks) << g.row_shift, -HUGE_VALF);
    for (int k = 0; k < t->side; k++)
        for (int i = 0; i < t->side; i++) {
            float h = t->heights[size_t(i) + size_t(t->side) * k];
            // A vertex on a block's edge belongs to the blocks on both sides.
            for (int bk = std::max(0, (k - 1) / bound_cells); bk <= std::min(g.blocks - 1, k / bound_cells); bk++)
                for (int bi = std::max(0, (i - 1) / bound_cells); bi <= std::min(g.blocks - 1, i / bound_cells); bi++) {
                    float &m = g.highest[size_t(bi) + (size_t(bk) << g.row_shift)];
                    if (!(h <= m)) m = h;
                }
        }
}

void ground_bound_raise(int i, int k, float h) {
    GroundBound &g = ground_bound;
    for (int bk = std::max(0, (k - 1) / bound_cells); bk <= std::min(g.blocks - 1, k / bound_cells); bk++)
        for (int bi = std::max(0, (i - 1) / bound_cells); bi <= std::min(g.blocks - 1, i / bound_cells); bi++) {
            float &m = g.highest[size_t(bi) + (size_t(bk) << g.row_shift)];
            if (!(h <= m)) m = h;
        }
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
// particle_flying is a lane mask (-1 flying, 0 free) so that the move keeps
// a free particle where it stopped without a branch; the drag each tick
// takes is worked out at the throw rather than read through the type.
static_assert(roost_particle_count % 4 == 0, "particles are moved four at a time");
alignas(16) static int32_t particle_flying[roost_particle_count];
alignas(16) static float particle_drag_step[roost_particle_count];
static int particle_previous[roost_particle_count];
// A flying particle's billboard is brought up to date only when the
// billboards are drawn (roost_billboards_update): it is read nowhere else,
// and the frames are fewer than the ticks. Its growth and fade follow from
// the ticks it has flown.
static uint32_t roost_ticks;
static uint32_t particle_thrown_at[roost_particle_count];

// What a particle learnt at its last exact test: the cell it was over (i
// + 65536 k, or -1) and a height above anything the exact test can give
// over that cell. While it stays over that cell and above that height it
// cannot land, and the ground under it is not read again. Kept for one
// ground (heights, side, version) and only where no dirt is piled up during
// the tick, as that would change the ground between the tests.
alignas(16) static int32_t particle_cell[roost_particle_count];
alignas(16) static float particle_cell_top[roost_particle_count];
namespace {
struct CellTopsGround {
    const float *heights = nullptr;
    int side = 0, version = 0;
};
CellTopsGround cell_tops_ground;
}  // namespace

static void cell_tops_forget() {
    for (int32_t &c : particle_cell) c = -1;
    cell_tops_ground = CellTopsGround{};
}

// Above every height the exact test can give over a cell with these
// corners: the highest corner, plus far more than the rounding of the
// interpolation can add (a few units in the last place of the largest
// corner), plus a little for heights near zero.
static inline float cell_top(float a, float b, float c, float d) {
    float highest = std::max(std::max(a, b), std::max(c, d)), lowest = std::min(std::min(a, b), std::min(c, d));
    float size = std::max(std::fabs(highest), std::fabs(lowest));
    return highest + (size * 0.00006103515625f + 1e-30f);  // 2^-14 of the size
}

void roost_reset() {
    ground_bound.heights = nullptr;  // a new race may stand on new ground at the same address
    roost_active_list = -1;
    roost_free_list = 0;
    for (int i = 0; i < roost_particle_count; i++) {
        RoostParticle &p = roost_particles[i];
        p = RoostParticle{};
        p.billboard = roost_first_billboard + i;  // the billboards track load set aside
        p.next = i + 1 < roost_particle_count ? i + 1 : -1;
        for (int k = 0; k < 3; k++) roost_motion.position[k][i] = roost_motion.velocity[k][i] = 0;
        particle_flying[i] = 0;
        particle_drag_step[i] = 0;
        if (Billboard *b = particle_billboard(p)) b->texture = 0;
    }
    cell_tops_forget();
    roost_lists_made = true;
}

bool roost_full() { return roost_lists_made && roost_free_list < 0; }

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
        roost_motion.position[k][index] = position[k];
        roost_motion.velocity[k][index] = velocity[k];
    }
    particle_drag_step[index] = float(roost_tick_seconds) * type->drag;
    particle_cell[index] = -1;
    // A NaN amount throws no dirt rather than an undefined count.
    float a = amount > 0 ? (amount < 0.25f ? amount : 0.25f) : 0;
    int dirt = int(a * 1020);
    p.dirt = dirt > 255 ? 255 : dirt;
    p.type = type;
    if (track_terrain && roost_erode != 0)
        terrain_dig_brush(track_terrain, position[0], position[2], -float(p.dirt) * roost_erode / 1020);
    if (Billboard *b = particle_billboard(p)) {
        b->x = position[0];
        b->y = position[1];
        b->z = position[2];
        b->size = type->size;
        b->texture = type->texture;
        for (int c = 0; c < 4; c++) b->color[c] = type->color[c];
    }
    particle_thrown_at[index] = roost_ticks;
    p.next = roost_active_list;
    if (p.next >= 0) particle_previous[p.next] = index;
    particle_previous[index] = -1;
    particle_flying[index] = -1;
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
    particle_flying[index] = 0;
}

// A float chosen by a condition without a branch: the conditions below change
// from particle to particle, and a mispredicted branch would wait on the
// ground's memory before it could go on.
static inline float select_float(bool pick_a, float a, float b) {
    uint32_t ia, ib;
    std::memcpy(&ia, &a, 4);
    std::memcpy(&ib, &b, 4);
    uint32_t mask = 0u - uint32_t(pick_a);
    uint32_t r = (ia & mask) | (ib & ~mask);
    float f;
    std::memcpy(&f, &r, 4);
    return f;
}

// The ground height under grid point (u, v) = (x, z) / cell size over the
// field (0 <= u, v < side - 1): the triangle and arithmetic of
// terrain_height_at, with its corners picked by index rather than by branch.
static inline float ground_height_over_field(const Terrain *t, float u, float v, float *top) {
    int i0 = int(u), k0 = int(v);
    float fu = u - float(i0), fv = v - float(k0);
    int odd = (i0 ^ k0) & 1;
    float s = select_float(odd, fu, 1.0f - fu);
    int first = int(s + fv <= 1.0f);
    const float *lo = t->heights + size_t(t->side) * size_t(k0) + size_t(i0);
    size_t up = size_t(t->side) & (size_t(0) - size_t(first ^ 1));
    // The corners P0 and P1 lie on the row of the triangle's right angle, P2
    // on the other row; o names which of the two columns P0 takes.
    const float *r0 = lo + up, *r2 = lo + (size_t(t->side) - up);
    int o = odd ^ first;
    float h0 = r0[o], h1 = r0[1 - o], h2 = r2[o];
    *top = cell_top(h0, h1, h2, r2[1 - o]);
    float w1 = select_float(first, s, 1.0f - s), w2 = select_float(first, fv, 1.0f - fv);
    return h0 + w1 * (h1 - h0) + w2 * (h2 - h0);
}

// The lanes set in each of the 16 four-bit masks, in order, and their number.
alignas(16) static const int32_t lanes_of[16][4] = {
    {0, 0, 0, 0}, {0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {2, 0, 0, 0}, {0, 2, 0, 0}, {1, 2, 0, 0}, {0, 1, 2, 0},
    {3, 0, 0, 0}, {0, 3, 0, 0}, {1, 3, 0, 0}, {0, 1, 3, 0}, {2, 3, 0, 0}, {0, 2, 3, 0}, {1, 2, 3, 0}, {0, 1, 2, 3}};
static const int last_lane[16] = {0, 0, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3};
static const int lane_count[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};

// Moves every flying particle by one tick, four at a time (a free particle
// keeps its place), and gathers the falling ones that are not above every
// vertex of the block under them, nor (use_tops) above the top of the cell
// they were last tested over, into low; returns their number. Over no
// ground nothing is gathered. divide: the cell size is not a power of two,
// so the grid point needs a division to give the exact test's bits.
template <bool over_ground, bool divide>
static int roost_move(const Terrain *t, float per_cell, bool use_tops, int low[]) {
    const float dt = float(roost_tick_seconds);
    const __m128 step = _mm_set1_ps(dt), fall = _mm_set1_ps(roost_gravity * dt), zero = _mm_setzero_ps();
    const __m128 scale = _mm_set1_ps(over_ground ? (divide ? t->cell_size : per_cell) : 0);
    const __m128 last = _mm_set1_ps(over_ground ? float(t->side - 1) : 0);
    const float *highest = over_ground ? ground_bound.highest.data() : nullptr;
    const __m128i row_shift = _mm_cvtsi32_si128(ground_bound.row_shift);
    const float *heights = over_ground ? t->heights : nullptr;
    const int side = over_ground ? t->side : 0;
    // The height row of a cell (i, k) packed as two 16-bit halves is i + side k.
    const __m128i row_and_side = _mm_set1_epi32(side < 32768 ? 1 | (side << 16) : 0);
    const __m128 tops_on = _mm_castsi128_ps(_mm_set1_epi32(-int32_t(use_tops)));
    float *px = roost_motion.position[0], *py = roost_motion.position[1], *pz = roost_motion.position[2];
    float *vx = roost_motion.velocity[0], *vy = roost_motion.velocity[1], *vz = roost_motion.velocity[2];
    int low_count = 0;
    for (int i = 0; i < roost_particle_count; i += 4) {
        __m128 flying = _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i *>(particle_flying + i)));
        __m128 x = _mm_load_ps(px + i), y = _mm_load_ps(py + i), z = _mm_load_ps(pz + i);
        __m128 u = _mm_load_ps(vx + i), v = _mm_load_ps(vy + i), w = _mm_load_ps(vz + i);
        __m128 c = _mm_load_ps(particle_drag_step + i);
        x = _mm_add_ps(x, _mm_mul_ps(u, step));
        y = _mm_add_ps(y, _mm_mul_ps(v, step));
        z = _mm_add_ps(z, _mm_mul_ps(w, step));
        u = _mm_sub_ps(u, _mm_mul_ps(u, c));
        v = _mm_sub_ps(_mm_sub_ps(v, _mm_mul_ps(v, c)), fall);
        w = _mm_sub_ps(w, _mm_mul_ps(w, c));
        auto keep = [flying](float *at, __m128 moved) {
            _mm_store_ps(at, _mm_or_ps(_mm_and_ps(flying, moved), _mm_andnot_ps(flying, _mm_load_ps(at))));
        };
        keep(px + i, x), keep(py + i, y), keep(pz + i, z);
        keep(vx + i, u), keep(vy + i, v), keep(vz + i, w);
        if (!over_ground) continue;
        // Rising dirt is never tested, even below the ground: it was thrown
        // from a tyre sunk into it.
        __m128 falling = _mm_and_ps(flying, _mm_cmplt_ps(v, zero));
        __m128 gu = divide ? _mm_div_ps(x, scale) : _mm_mul_ps(x, scale);
        __m128 gv = divide ? _mm_div_ps(z, scale) : _mm_mul_ps(z, scale);
        // Only over the field: outside it the exact test reads the edge.
        __m128 over = _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(gu, zero), _mm_cmpge_ps(gv, zero)),
                                 _mm_and_ps(_mm_cmplt_ps(gu, last), _mm_cmplt_ps(gv, last)));
        __m128i cells = _mm_castps_si128(over);
        __m128i ci = _mm_and_si128(_mm_cvttps_epi32(gu), cells), ck = _mm_and_si128(_mm_cvttps_epi32(gv), cells);
        __m128i bi = _mm_srli_epi32(ci, bound_shift), bk = _mm_srli_epi32(ck, bound_shift);
        __m128i block = _mm_add_epi32(bi, _mm_sll_epi32(bk, row_shift));
        __m128 ground = _mm_setr_ps(highest[_mm_cvtsi128_si32(block)], highest[_mm_cvtsi128_si32(_mm_shuffle_epi32(block, 1))],
                                    highest[_mm_cvtsi128_si32(_mm_shuffle_epi32(block, 2))],
                                    highest[_mm_cvtsi128_si32(_mm_shuffle_epi32(block, 3))]);
        __m128 above = _mm_and_ps(over, _mm_cmpgt_ps(y, ground));
        // Or above the top of the cell it was over at its last exact test.
        __m128i cell = _mm_or_si128(ci, _mm_slli_epi32(ck, 16));
        __m128 same_cell = _mm_castsi128_ps(
            _mm_cmpeq_epi32(cell, _mm_load_si128(reinterpret_cast<const __m128i *>(particle_cell + i))));
        __m128 above_top = _mm_and_ps(_mm_cmpgt_ps(y, _mm_load_ps(particle_cell_top + i)), _mm_and_ps(over, same_cell));
        above = _mm_or_ps(above, _mm_and_ps(tops_on, above_top));
        int bits = _mm_movemask_ps(_mm_andnot_ps(above, falling));
        // The low lanes' indices, in order, written as four at once.
        __m128i lanes = _mm_load_si128(reinterpret_cast<const __m128i *>(lanes_of[bits]));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(low + low_count), _mm_add_epi32(_mm_set1_epi32(i), lanes));
        low_count += lane_count[bits];
        // The ground under the last low lane is asked for now, well before
        // the exact test reads it; without one, the field's first row, which
        // stays near (and on a field too wide for the packed sum too).
        alignas(16) int32_t at[4];
        _mm_store_si128(reinterpret_cast<__m128i *>(at), _mm_madd_epi16(cell, row_and_side));
        const float *row = heights + (at[last_lane[bits]] & -int(bits != 0));
        __builtin_prefetch(row);
        __builtin_prefetch(row + side);
    }
    return low_count;
}

void roost_update() {
    const Terrain *t = track_terrain && track_terrain->heights ? track_terrain : nullptr;
    if (t) ground_bound_refresh(t);
    roost_ticks++;
    // Moving the particles decides nothing; which are falling, and of those
    // which are low enough to test against the ground, are gathered without
    // a branch, as it changes from particle to particle; the few low ones
    // are tested last.
    int low[roost_particle_count + 3];  // four are written past the last low one
    // A power-of-two cell (the default tracks' 2 ft) divides exactly as a
    // multiplication, several times faster.
    int exponent = 0;
    float per_cell = t && std::frexp(t->cell_size, &exponent) == 0.5f ? 1 / t->cell_size : 0;
    // Cells are named by i + 65536 k, unique on any field up to 65536 vertices a side.
    bool use_tops = t && roost_erode == 0 && t->side <= 65536;
    if (use_tops && (cell_tops_ground.heights != t->heights || cell_tops_ground.side != t->side ||
                     cell_tops_ground.version != t->version)) {
        cell_tops_forget();
        cell_tops_ground = CellTopsGround{t->heights, t->side, t->version};
    }
    int low_count = !t ? roost_move<false, false>(t, 0, false, low)
                  : per_cell ? roost_move<true, false>(t, per_cell, use_tops, low)
                             : roost_move<true, true>(t, 0, use_tops, low);
    const float *px = roost_motion.position[0], *py = roost_motion.position[1], *pz = roost_motion.position[2];
    if (roost_erode != 0) {
        // Where dirt lands it piles up at once, and the dirt tested after it
        // meets the new ground.
        for (int n = 0; n < low_count; n++) {
            int index = low[n];
            if (!(terrain_height_at(t, px[index], pz[index]) > py[index])) continue;
            RoostParticle &p = roost_particles[index];
            if (Billboard *b = particle_billboard(p)) b->texture = 0;
            terrain_dig_brush(track_terrain, px[index], pz[index], float(p.dirt) * roost_erode / 1020);
            particle_land(index);
        }
        return;
    }
    // Without a branch on the answer the ground under every low particle is
    // asked for at once rather than one after the other.
    int landed[roost_particle_count];
    int landed_count = 0;
    const float last = float(t ? t->side - 1 : 0);
    for (int n = 0; n < low_count; n++) {
        int index = low[n];
        float x = px[index], z = pz[index];
        float u = per_cell ? x * per_cell : x / t->cell_size, v = per_cell ? z * per_cell : z / t->cell_size;
        float ground;
        if (u >= 0 && v >= 0 && u < last && v < last) {
            ground = ground_height_over_field(t, u, v, &particle_cell_top[index]);
            particle_cell[index] = int32_t(uint32_t(u) | (uint32_t(v) << 16));
        } else {
            ground = terrain_height_at(t, x, z);
        }
        landed[landed_count] = index;
        landed_count += int(ground > py[index]);
    }
    for (int n = 0; n < landed_count; n++) {
        RoostParticle &p = roost_particles[landed[n]];
        if (Billboard *b = particle_billboard(p)) b->texture = 0;
        particle_land(landed[n]);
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
        b->x = roost_motion.position[0][index];
        b->y = roost_motion.position[1][index];
        b->z = roost_motion.position[2][index];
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
