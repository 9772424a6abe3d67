#include "editor/brushes.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <vector>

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

// The committed surface in the cell from corner (i0, k0) to (i1, k1) at
// (fu, fv) of its sides, on the triangle of its diagonal that holds it: odd
// cells split the other way.
static float cell_at(const Terrain *t, int i0, int k0, int i1, int k1, bool odd, float fu, float fv) {
    float s = odd ? fu : 1.0f - fu;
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
    return cell_at(t, i0, k0, i0 + width, k0 + width, ((ci ^ ck) & 1) != 0, fu, fv);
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

// True when the height was written.
static bool write_height(Terrain *t, int x, int z, float v) {
    if (x < 0 || z < 0 || x >= t->side || z >= t->side || t->locked) return false;
    t->heights[size_t(x) + size_t(t->side) * size_t(z)] = v;
    t->modified = 1;
    if (v > t->max_height) t->max_height = v;
    if (v < t->min_height) t->min_height = v;
    return true;
}

// The columns of each row of a brush's box whose heights a pass changed.
struct ChangedRows {
    int z0 = 0;
    std::vector<int> lo, hi;
};

static void changed_rows_begin(ChangedRows *rows, int z0, int z1) {
    rows->z0 = z0;
    rows->lo.assign(size_t(z1 - z0 + 1), INT_MAX);
    rows->hi.assign(size_t(z1 - z0 + 1), INT_MIN);
}

static void changed_rows_note(ChangedRows *rows, int x, int z) {
    size_t i = size_t(z - rows->z0);
    rows->lo[i] = std::min(rows->lo[i], x);
    rows->hi[i] = std::max(rows->hi[i], x);
}

// A vertex's shade reads its eight neighbours: only those within one vertex
// of a changed height can shade differently, and the rest of the box keeps
// its shading, painted or not, instead of being worked out again.
static void shade_changed(Terrain *t, const ChangedRows &rows) {
    const int n = int(rows.lo.size());
    for (int i = -1; i <= n; i++) {
        int lo = INT_MAX, hi = INT_MIN;
        for (int j = std::max(i - 1, 0); j <= std::min(i + 1, n - 1); j++)
            if (rows.lo[size_t(j)] <= rows.hi[size_t(j)]) {
                lo = std::min(lo, rows.lo[size_t(j)]);
                hi = std::max(hi, rows.hi[size_t(j)]);
            }
        int z = rows.z0 + i;
        if (lo <= hi && z >= 0 && z < t->side) terrain_shading_recompute(t, lo - 1, z, hi + 1, z);
    }
}

static void after_pass(Terrain *t, int x0, int z0, int x1, int z1, const ChangedRows *changed = nullptr) {
    editor_state.pending = 1;
    editor_state.status = "Update needed!";
    if (changed) shade_changed(t, *changed);
    else terrain_shading_recompute(t, x0, z0, x1, z1);
    terrain_heights_changed(t);
}

// The mean of the committed heights over Smooth's disc: rows z - (k-1) ..
// z + (k-1), each half[|dz|] columns either side, clamped samples counted.
// Each disc row is one difference of that row's running sums, so a vertex
// costs one look-up per disc row however wide the disc: at a Strength near
// the track's size a pass stays as quick as at the panel's.
struct SmoothDisc {
    int k;
    int half[1024];
    int count;
    int first_row, last_row;     // the rows of the committed heights summed
    std::vector<double> prefix;  // per row: side + 1 running sums from 0
};

static void smooth_disc_init(SmoothDisc *disc, const Terrain *t, float strength, int z0, int z1) {
    float r = std::floor(strength + 0.5f);
    int k = !(r >= 1) ? 1 : (r > 1024 ? 1024 : int(r));
    disc->k = k;
    for (int j = 0; j < k; j++) disc->half[j] = int(std::floor(std::sqrt(double(k) * k - double(j) * j) + 0.5));
    disc->count = 0;
    for (int dz = -(k - 1); dz <= k - 1; dz++) disc->count += 2 * disc->half[dz < 0 ? -dz : dz] + 1;
    const int side = t->side, last = side - 1;
    disc->first_row = clampi(z0 - (k - 1), 0, last);
    disc->last_row = clampi(z1 + (k - 1), 0, last);
    size_t rows = size_t(disc->last_row - disc->first_row + 1);
    disc->prefix.resize(rows * size_t(side + 1));
    for (size_t i = 0; i < rows; i++) {
        const float *row = editor_state.committed_heights + (size_t(disc->first_row) + i) * size_t(side);
        double *sums = disc->prefix.data() + i * size_t(side + 1);
        double sum = 0;
        sums[0] = 0;
        for (int x = 0; x < side; x++) sums[x + 1] = sum += double(row[x]);
    }
}

// The means of the vertices xa..xb of row z into means[0..]: disc row by disc
// row, each a run of differences of one row's sums, with the samples past
// the grid's edges counted as its edge vertices.
static void smooth_row_means(const Terrain *t, const SmoothDisc *disc, int z, int xa, int xb, double *means) {
    const int k = disc->k, side = t->side, last = side - 1;
    const float *committed = editor_state.committed_heights;
    const int n = xb - xa + 1;
    for (int i = 0; i < n; i++) means[i] = 0;
    for (int dz = -(k - 1); dz <= k - 1; dz++) {
        const int r = clampi(z + dz, 0, last);
        const int h = disc->half[dz < 0 ? -dz : dz];
        const double *sums = disc->prefix.data() + size_t(r - disc->first_row) * size_t(side + 1);
        const double total = sums[last + 1];
        const double left = committed[size_t(r) * size_t(side)];
        const double right = committed[size_t(r) * size_t(side) + size_t(last)];
        // Columns x - h .. x + h: past the left edge where x < h, past the
        // right edge where x > last - h; four runs of x, each without a test.
        const int left_end = std::min(xb, h - 1), right_start = std::max(xa, last - h + 1);
        for (int x = xa; x <= std::min(left_end, right_start - 1); x++)
            means[x - xa] += sums[x + h + 1] + double(h - x) * left;
        for (int x = std::max(xa, h); x <= std::min(xb, last - h); x++) means[x - xa] += sums[x + h + 1] - sums[x - h];
        for (int x = std::max(right_start, h); x <= xb; x++)
            means[x - xa] += total - sums[x - h] + double(x + h - last) * right;
        for (int x = right_start; x <= left_end; x++)
            means[x - xa] += total + double(h - x) * left + double(x + h - last) * right;
    }
    const double count = disc->count;
    for (int i = 0; i < n; i++) means[i] /= count;
}

// The committed surface at the finest level: coarse_at with cells one vertex
// wide, which Smudge samples many times a vertex.
static float finest_at(const Terrain *t, float u, float v) {
    int i = floor_index(u), k = floor_index(v);
    float fu = u - float(i), fv = v - float(k);
    if (!std::isfinite(fu)) fu = 0;
    if (!std::isfinite(fv)) fv = 0;
    if (fu == 0 && fv == 0) return committed_at(t, i, k);
    return cell_at(t, i, k, i + 1, k + 1, ((i ^ k) & 1) != 0, fu, fv);
}

// Smudge's samples along the trail: every half cell while within Strength
// cells. Past smudge_samples_max the same stretch is sampled that many times,
// evenly from its first sample to its last, so a pass costs the same at any
// Strength; below it every sample is taken.
const int smudge_samples_max = 64;

struct SmudgeTrail {
    int samples;
    float step;  // feet between samples
};

static SmudgeTrail smudge_trail(float strength, float cell) {
    SmudgeTrail trail = {0, cell * 0.5f};
    double wanted = std::ceil(2.0 * double(strength));
    if (!(wanted >= 1)) return trail;
    if (wanted <= smudge_samples_max) {
        trail.samples = int(wanted);
        return trail;
    }
    trail.samples = smudge_samples_max;
    trail.step = float((wanted - 1) * 0.5 * double(cell) / (smudge_samples_max - 1));
    return trail;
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

    static ChangedRows changed;
    changed_rows_begin(&changed, z0, z1);
    static SmoothDisc disc;  // kept off the stack, its sums' memory kept for the next pass
    static std::vector<double> row_means;
    if (tool == tool_smooth) {
        smooth_disc_init(&disc, t, strength, z0, z1);
        row_means.resize(size_t(x1 - x0 + 1));
    }
    const SmudgeTrail trail = smudge_trail(strength, cell);
    float smudge_nx = 0, smudge_nz = 0;
    if (tool == tool_smudge) {
        float dx = e.smudge_anchor_x - wx, dz = e.smudge_anchor_z - wz;
        float len = std::sqrt(dx * dx + dz * dz);
        if (len > 0) smudge_nx = dx / len, smudge_nz = dz / len;
    }
    const bool gradient = tool >= tool_gradient_linear_paint && tool <= tool_gradient_radial_add;
    const float step_fraction = strength < 0 ? 0 : (strength > 1 ? 1 : strength);

    for (int z = z0; z <= z1; z++) {
        int xa = x0, xb = x1;
        if (tool == tool_smooth) {
            // Only the row's chord of the outer circle needs its means.
            float dz = float(z) * cell - wz, chord2 = outer * outer - dz * dz;
            if (!(chord2 > 0)) continue;
            float chord = std::sqrt(chord2);
            xa = std::max(x0, clampi(floor_index((wx - chord) / cell), 0, last));
            xb = std::min(x1, clampi(ceil_index((wx + chord) / cell), 0, last));
            if (xa > xb) continue;
            smooth_row_means(t, &disc, z, xa, xb, row_means.data());
        }
        for (int x = xa; x <= xb; x++) {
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
                v = float(row_means[size_t(x - xa)]);
                break;
            case tool_smudge: {
                if (trail.samples <= 0) continue;
                // In vertex units, as the finest coarse surface reads them.
                float u = px / cell, w = pz / cell, du = smudge_nx * trail.step / cell, dw = smudge_nz * trail.step / cell;
                double sum = 0;
                for (int j = 0; j < trail.samples; j++) sum += finest_at(t, u + du * float(j), w + dw * float(j));
                v = float(sum / trail.samples);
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
            if (write_height(t, x, z, target)) changed_rows_note(&changed, x, z);
        }
    }
    after_pass(t, x0, z0, x1, z1, &changed);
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
