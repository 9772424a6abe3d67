#include "editor/brushes.h"

#include <cmath>
#include <cstddef>

#include "editor/editor.h"
#include "editor/gradients.h"
#include "engine/shared_state.h"
#include "world/ground_texture.h"
#include "world/terrain.h"

static int clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Grid indices of any float, bounded first so the conversion stays defined.
static int floor_index(float u) {
    if (!(u > -1.0e9f)) return u != u ? 0 : -1000000000;
    if (u > 1.0e9f) return 1000000000;
    return int(std::floor(u));
}
static int ceil_index(float u) {
    if (!(u < 1.0e9f)) return u != u ? 0 : 1000000000;
    if (u < -1.0e9f) return -1000000000;
    return int(std::ceil(u));
}

static float committed_at(const Terrain *t, int x, int z) {
    int last = t->side - 1;
    x = clampi(x, 0, last);
    z = clampi(z, 0, last);
    return editor_state.committed_heights[size_t(x) + size_t(t->side) * size_t(z)];
}

// ---------------------------------------------------------------------------
// The coarse surface
// ---------------------------------------------------------------------------

// Cells `width` vertices wide, split by the checkerboard diagonal of the
// terrain's own height query applied to coarse cell indices. (u, v) is in
// vertex units.
static float coarse_at(int width, float u, float v) {
    const Terrain *t = editor_state.terrain;
    int i = floor_index(u), k = floor_index(v);
    int ci = i >= 0 ? i / width : -((-i + width - 1) / width);
    int ck = k >= 0 ? k / width : -((-k + width - 1) / width);
    int i0 = ci * width, k0 = ck * width;
    float fu = (u - float(i0)) / float(width), fv = (v - float(k0)) / float(width);
    if (!std::isfinite(fu)) fu = 0;
    if (!std::isfinite(fv)) fv = 0;
    // A corner is its own height, not a sum that rounds near it.
    if (fu == 0 && fv == 0) return committed_at(t, i0, k0);
    bool odd = ((ci ^ ck) & 1) != 0;
    float s = odd ? fu : 1.0f - fu;
    int i1 = i0 + width, k1 = k0 + width;
    float h0, h1, h2, w1, w2;
    if (s + fv <= 1.0f) {
        h0 = committed_at(t, odd ? i0 : i1, k0);
        h1 = committed_at(t, odd ? i1 : i0, k0);
        h2 = committed_at(t, odd ? i0 : i1, k1);
        w1 = s, w2 = fv;
    } else {
        h0 = committed_at(t, odd ? i1 : i0, k1);
        h1 = committed_at(t, odd ? i0 : i1, k1);
        h2 = committed_at(t, odd ? i1 : i0, k0);
        w1 = 1.0f - s, w2 = 1.0f - fv;
    }
    return h0 + w1 * (h1 - h0) + w2 * (h2 - h0);
}

// Level a's cells are 2^(depth - a) vertices wide; a level below 0 stands for
// the whole field (Snap with a Strength as wide as the track).
static int coarse_width(int level) {
    const Terrain *t = editor_state.terrain;
    int shift = clampi(t->depth - level, 0, t->depth + 1);
    return 1 << shift;
}

float coarse_height_at_vertex(int level, int x, int z) {
    return coarse_at(coarse_width(level), float(x), float(z));
}

float coarse_height_at_point(int level, float x, float z) {
    const Terrain *t = editor_state.terrain;
    return coarse_at(coarse_width(level), x / t->cell_size, z / t->cell_size);
}

// ---------------------------------------------------------------------------
// The brush pass
// ---------------------------------------------------------------------------

static void write_height(Terrain *t, int x, int z, float v) {
    if (x < 0 || z < 0 || x >= t->side || z >= t->side || t->locked) return;
    t->heights[size_t(x) + size_t(t->side) * size_t(z)] = v;
    t->modified = 1;
    if (v > t->max_height) t->max_height = v;
    if (v < t->min_height) t->min_height = v;
}

static void after_pass(Terrain *t, int x0, int z0, int x1, int z1) {
    editor_state.pending = 1;
    editor_state.status = "Update needed!";
    terrain_shading_recompute(t, x0, z0, x1, z1);
    terrain_heights_changed(t);
}

// The mean of the committed heights over Smooth's disc: rows z - (k-1) ..
// z + (k-1), each half[|dz|] columns either side, clamped samples counted.
// Kept as a running sum along a row: one step right drops a column at the
// left of each disc row and takes one at the right.
struct SmoothDisc {
    int k;
    int half[1024];
    int count;
    double sum;
    int last_x, last_z;  // the vertex of the last mean, or -1
};

static void smooth_disc_init(SmoothDisc *disc, float strength) {
    float r = std::floor(strength + 0.5f);
    int k = !(r >= 1) ? 1 : (r > 1024 ? 1024 : int(r));
    disc->k = k;
    for (int j = 0; j < k; j++) disc->half[j] = int(std::floor(std::sqrt(double(k) * k - double(j) * j) + 0.5));
    disc->count = 0;
    for (int dz = -(k - 1); dz <= k - 1; dz++) disc->count += 2 * disc->half[dz < 0 ? -dz : dz] + 1;
    disc->last_x = disc->last_z = -1;
    disc->sum = 0;
}

static float smooth_mean(const Terrain *t, SmoothDisc *disc, int x, int z) {
    int k = disc->k;
    int last = t->side - 1;
    bool inside = z - (k - 1) >= 0 && z + (k - 1) <= last && x - disc->half[0] - 1 >= 0 && x + disc->half[0] <= last;
    if (inside && disc->last_z == z && disc->last_x == x - 1) {
        // The whole disc and the column it leaves lie in the grid: no clamping.
        const float *centre = editor_state.committed_heights + size_t(t->side) * size_t(z) + size_t(x);
        double sum = disc->sum;
        for (int dz = -(k - 1); dz <= k - 1; dz++) {
            int half = disc->half[dz < 0 ? -dz : dz];
            const float *row = centre + ptrdiff_t(dz) * t->side;
            sum += double(row[half]) - double(row[-half - 1]);
        }
        disc->sum = sum;
    } else if (disc->last_z == z && disc->last_x == x - 1) {
        for (int dz = -(k - 1); dz <= k - 1; dz++) {
            int half = disc->half[dz < 0 ? -dz : dz];
            disc->sum += double(committed_at(t, x + half, z + dz)) - double(committed_at(t, x - half - 1, z + dz));
        }
    } else {
        double sum = 0;
        for (int dz = -(k - 1); dz <= k - 1; dz++) {
            int half = disc->half[dz < 0 ? -dz : dz];
            for (int dx = -half; dx <= half; dx++) sum += double(committed_at(t, x + dx, z + dz));
        }
        disc->sum = sum;
    }
    disc->last_x = x, disc->last_z = z;
    return float(disc->sum / disc->count);
}

void editor_brush_apply(float wx, float wz, float outer, float inner) {
    EditorState &e = editor_state;
    Terrain *t = e.terrain;
    if (!t || !e.committed_heights) return;
    const float cell = t->cell_size;
    const int last = t->side - 1;
    const int tool = e.tool;
    const float strength = float(editor_strength.value);
    const int submode = editor_submode.index;

    int x0 = clampi(floor_index((wx - outer) / cell), 0, last), x1 = clampi(ceil_index((wx + outer) / cell), 0, last);
    int z0 = clampi(floor_index((wz - outer) / cell), 0, last), z1 = clampi(ceil_index((wz + outer) / cell), 0, last);

    static SmoothDisc disc;  // 4 KiB of table: kept off the stack
    if (tool == tool_smooth) smooth_disc_init(&disc, strength);
    float smudge_nx = 0, smudge_nz = 0;
    if (tool == tool_smudge) {
        float dx = e.smudge_anchor_x - wx, dz = e.smudge_anchor_z - wz;
        float len = std::sqrt(dx * dx + dz * dz);
        if (len > 0) smudge_nx = dx / len, smudge_nz = dz / len;
    }
    const bool gradient = tool >= tool_gradient_linear_paint && tool <= tool_gradient_radial_add;
    const float step_fraction = strength < 0 ? 0 : (strength > 1 ? 1 : strength);

    for (int z = z0; z <= z1; z++) {
        for (int x = x0; x <= x1; x++) {
            float px = float(x) * cell, pz = float(z) * cell;
            float d = std::sqrt((px - wx) * (px - wx) + (pz - wz) * (pz - wz));
            if (!(d < outer)) continue;
            float weight = 1;
            if (!(d < inner)) {
                float u = (d - inner) / (outer - inner);
                weight = 1 - 3 * u * u + 2 * u * u * u;
            }
            size_t at = size_t(x) + size_t(t->side) * size_t(z);
            float h = e.committed_heights[at];
            float v;
            switch (tool) {
            case tool_raise:
                v = h + strength;
                break;
            case tool_lower:
                v = h - strength;
                break;
            case tool_smooth:
                v = smooth_mean(t, &disc, x, z);
                break;
            case tool_smudge: {
                float reach = strength * cell;
                if (!(reach > 0)) continue;
                double sum = 0;
                int samples = 0;
                for (float s = 0; s < reach && samples < 1 << 20; s += cell * 0.5f, samples++)
                    sum += coarse_height_at_point(t->depth, px + smudge_nx * s, pz + smudge_nz * s);
                v = float(sum / samples);
                break;
            }
            case tool_gradient_linear_paint:
                v = gradient_linear_eval(px, pz);
                break;
            case tool_gradient_linear_add:
                v = gradient_linear_eval(px, pz) + h;
                break;
            case tool_gradient_radial_paint:
                v = gradient_radial_eval(px, pz);
                break;
            case tool_gradient_radial_add:
                v = gradient_radial_eval(px, pz) + h;
                break;
            default:
                return;
            }
            float target = h + (v - h) * weight;
            float c = t->heights[at];
            // Within a stroke a vertex only moves further from its committed
            // height, so passes at one place add nothing.
            if (!(std::fabs(target - h) > std::fabs(c - h))) continue;
            if (gradient) {
                float step = step_fraction * (target - h);
                if (step >= 0) {
                    if (target > c + step) target = c + step;
                } else if (target < c + step) {
                    target = c + step;
                }
            }
            if (submode == submode_raise_only && target < h) target = h;
            if (submode == submode_lower_only && target > h) target = h;
            write_height(t, x, z, target);
        }
    }
    after_pass(t, x0, z0, x1, z1);
}

void editor_brush_pass() {
    EditorState &e = editor_state;
    if (!e.terrain) return;
    float wx, wz;
    editor_pointer_world(&wx, &wz);
    if (e.tool == tool_smudge) {
        float dx = e.smudge_anchor_x - wx, dz = e.smudge_anchor_z - wz;
        float len2 = dx * dx + dz * dz;
        if (len2 < 1) return;
        float len = std::sqrt(len2);
        e.smudge_anchor_x = wx + dx / len;
        e.smudge_anchor_z = wz + dz / len;
    }
    float wpp = editor_units_per_pixel();
    float outer = float(editor_radius.value) * wpp;
    float inner = float(editor_radius.value * editor_focus.value) * wpp;
    editor_brush_apply(wx, wz, outer, inner);
}

// ---------------------------------------------------------------------------
// Snap
// ---------------------------------------------------------------------------

void editor_snap_pass() {
    EditorState &e = editor_state;
    Terrain *t = e.terrain;
    if (!t || !e.committed_heights) return;
    float wx, wz;
    editor_pointer_world(&wx, &wz);
    const float cell = t->cell_size;
    const int last = t->side - 1;
    int c = 0;
    // Past depth + 1 the coarse cell covers the whole field.
    while (c <= t->depth && double(cell) * std::exp2(c) < editor_strength.value) c++;
    int width = 1 << c;
    int x0 = clampi(floor_index(wx / cell) & ~(width - 1), 0, last), x1 = clampi(x0 + width, 0, last);
    int z0 = clampi(floor_index(wz / cell) & ~(width - 1), 0, last), z1 = clampi(z0 + width, 0, last);
    int level = t->depth - c;
    for (int z = z0; z <= z1; z++)
        for (int x = x0; x <= x1; x++) write_height(t, x, z, coarse_height_at_vertex(level, x, z));
    after_pass(t, x0 - 1, z0 - 1, x1 + 1, z1 + 1);
}
