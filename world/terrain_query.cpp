#include "world/terrain_query.h"

#include <cmath>

#include "world/terrain.h"

// Grid indices far outside the field all read the edge; bounding them first
// keeps the float-to-int conversion defined for any input.
static int grid_floor(float u) {
    if (!(u > -1.0e9f)) return u != u ? 0 : -1000000000;  // NaN reads vertex 0
    if (u > 1.0e9f) return 1000000000;
    return int(std::floor(u));
}

static float vertex_height(const Terrain *t, int i, int k) {
    int last = t->side - 1;
    i = i < 0 ? 0 : (i > last ? last : i);
    k = k < 0 ? 0 : (k > last ? last : k);
    return t->heights[size_t(i) + size_t(t->side) * size_t(k)];
}

// The triangle under a point: its right-angle corner P0, the neighbour of P0
// along x (P1) and along z (P2), and the weights of P1 and P2 in the plane.
struct GroundTriangle {
    int i[3];
    int k[3];
    float w1;
    float w2;
};

// The diagonal alternates per cell like a checkerboard; height and normal
// queries must pick the same triangle, or bikes hop at cell edges.
static GroundTriangle ground_triangle(const Terrain *t, float x, float z) {
    float u = x / t->cell_size;
    float v = z / t->cell_size;
    int i0 = grid_floor(u);
    int k0 = grid_floor(v);
    float fu = u - float(i0);
    float fv = v - float(k0);
    // Beyond the bounded range every corner reads the same edge vertex, so any
    // finite fraction gives the edge height; an infinite one would give NaN.
    if (!std::isfinite(fu)) fu = 0;
    if (!std::isfinite(fv)) fv = 0;
    bool odd = ((i0 ^ k0) & 1) != 0;
    float s = odd ? fu : 1.0f - fu;
    bool first = s + fv <= 1.0f;
    GroundTriangle tri;
    if (odd) {
        if (first) {
            tri = {{i0, i0 + 1, i0}, {k0, k0, k0 + 1}, s, fv};
        } else {
            tri = {{i0 + 1, i0, i0 + 1}, {k0 + 1, k0 + 1, k0}, 1.0f - s, 1.0f - fv};
        }
    } else {
        if (first) {
            tri = {{i0 + 1, i0, i0 + 1}, {k0, k0, k0 + 1}, s, fv};
        } else {
            tri = {{i0, i0 + 1, i0}, {k0 + 1, k0 + 1, k0}, 1.0f - s, 1.0f - fv};
        }
    }
    return tri;
}

float terrain_height_at(const Terrain *t, float x, float z) {
    // Over the field every corner is in the grid and the fractions are
    // finite: the same triangle and the same arithmetic as below, without the
    // bounds (most questions are asked there: dirt, robots, cameras).
    float u = x / t->cell_size, v = z / t->cell_size;
    const float last = float(t->side - 1);
    if (u >= 0 && v >= 0 && u < last && v < last) {
        int i0 = int(u), k0 = int(v);
        float fu = u - float(i0), fv = v - float(k0);
        bool odd = ((i0 ^ k0) & 1) != 0;
        float s = odd ? fu : 1.0f - fu;
        const float *lo = t->heights + size_t(t->side) * size_t(k0) + size_t(i0), *hi = lo + t->side;
        float h0, h1, h2, w1, w2;
        if (s + fv <= 1.0f) {
            // The corners P0, P1, P2 as ground_triangle names them.
            h0 = odd ? lo[0] : lo[1];
            h1 = odd ? lo[1] : lo[0];
            h2 = odd ? hi[0] : hi[1];
            w1 = s, w2 = fv;
        } else {
            h0 = odd ? hi[1] : hi[0];
            h1 = odd ? hi[0] : hi[1];
            h2 = odd ? lo[1] : lo[0];
            w1 = 1.0f - s, w2 = 1.0f - fv;
        }
        return h0 + w1 * (h1 - h0) + w2 * (h2 - h0);
    }
    GroundTriangle tri = ground_triangle(t, x, z);
    float h0 = vertex_height(t, tri.i[0], tri.k[0]);
    float h1 = vertex_height(t, tri.i[1], tri.k[1]);
    float h2 = vertex_height(t, tri.i[2], tri.k[2]);
    return h0 + tri.w1 * (h1 - h0) + tri.w2 * (h2 - h0);
}

void terrain_prefetch(const Terrain *t, float x, float z) {
    int last = t->side - 1;
    int i = grid_floor(x / t->cell_size), k = grid_floor(z / t->cell_size);
    i = i < 0 ? 0 : (i > last ? last : i);
    k = k < 0 ? 0 : (k > last ? last : k);
    const float *row = t->heights + size_t(i) + size_t(t->side) * size_t(k);
    __builtin_prefetch(row);
    if (k < last) __builtin_prefetch(row + t->side);
}

void terrain_normal_at(const Terrain *t, float x, float z, float normal[3]) {
    GroundTriangle tri = ground_triangle(t, x, z);
    float c = t->cell_size;
    float h0 = vertex_height(t, tri.i[0], tri.k[0]);
    float e1[3] = {float(tri.i[1] - tri.i[0]) * c, vertex_height(t, tri.i[1], tri.k[1]) - h0,
                   float(tri.k[1] - tri.k[0]) * c};
    float e2[3] = {float(tri.i[2] - tri.i[0]) * c, vertex_height(t, tri.i[2], tri.k[2]) - h0,
                   float(tri.k[2] - tri.k[0]) * c};
    normal[0] = e1[1] * e2[2] - e1[2] * e2[1];
    normal[1] = e1[2] * e2[0] - e1[0] * e2[2];
    normal[2] = e1[0] * e2[1] - e1[1] * e2[0];
    if (normal[1] < 0) {
        normal[0] = -normal[0];
        normal[1] = -normal[1];
        normal[2] = -normal[2];
    }
}

static int grid_ceil(float u) {
    if (!(u < 1.0e9f)) return u != u ? 0 : 1000000000;
    if (u < -1.0e9f) return -1000000000;
    return int(std::ceil(u));
}

// Beyond an edge every vertex of the disc reads that edge's row or column, so
// sliding the disc toward the field by whole cells, until its window just
// reaches the edge, changes no weight and no height read.
static float slide_to_edge(float p, float r, float c, int last) {
    if (!std::isfinite(p) || !(r >= 0) || !std::isfinite(r)) return p;
    double lo = std::floor((double(p) - r) / c), hi = std::ceil((double(p) + r) / c);
    double cells = 0;
    if (hi < 0)
        cells = -hi;
    else if (lo > last)
        cells = last - lo;
    return cells == 0 ? p : float(double(p) + cells * c);
}

float terrain_sample_disc_average(const Terrain *t, float x, float z, float r) {
    float c = t->cell_size;
    x = slide_to_edge(x, r, c, t->side - 1);
    z = slide_to_edge(z, r, c, t->side - 1);
    int i_lo = grid_floor((x - r) / c), i_hi = grid_ceil((x + r) / c);
    int k_lo = grid_floor((z - r) / c), k_hi = grid_ceil((z + r) / c);
    // A window far wider than the field (a wild radius) reads only edge
    // vertices beyond it: bound it so that it cannot stall the frame.
    const int reach = 2 * t->side + 2;
    if (i_lo < -reach) i_lo = -reach;
    if (k_lo < -reach) k_lo = -reach;
    if (i_hi > reach) i_hi = reach;
    if (k_hi > reach) k_hi = reach;
    float r2 = r * r;
    float outer = r + c;
    float outer2 = outer * outer;
    float sum = 0, weights = 0;
    for (int k = k_lo; k <= k_hi; k++) {
        float dz = float(k) * c - z;
        for (int i = i_lo; i <= i_hi; i++) {
            float dx = float(i) * c - x;
            float d2 = dx * dx + dz * dz;
            float w;
            if (d2 < r2)
                w = 1;
            else if (d2 < outer2)
                w = (outer - std::sqrt(d2)) / c;
            else
                continue;
            sum += w * vertex_height(t, i, k);
            weights += w;
        }
    }
    if (weights == 0) return vertex_height(t, i_lo, k_lo);
    return sum / weights;
}

void terrain_object_matrix(const Terrain *t, float m[9], float x, float z, float angle) {
    if (angle >= 3.25f) {
        for (int i = 0; i < 9; i++) m[i] = (i % 4 == 0) ? 1.0f : 0.0f;
        return;
    }
    float a[3] = {std::cos(angle), 0, -std::sin(angle)};
    float n[3] = {0, 1, 0};
    if (angle > -6.2831855f) {
        float h0 = terrain_height_at(t, x, z);
        float h1 = terrain_height_at(t, x + 1, z);
        float h2 = terrain_height_at(t, x, z + 1);
        float dx = (x + 1) - x;
        float dz = (z + 1) - z;
        n[0] = -(h1 - h0) * dz;
        n[1] = dx * dz;
        n[2] = -(h2 - h0) * dx;
        float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        if (len > 0) {
            n[0] /= len;
            n[1] /= len;
            n[2] /= len;
        } else {
            n[0] = 0, n[1] = 1, n[2] = 0;
        }
    }
    float c[3] = {a[1] * n[2] - a[2] * n[1], a[2] * n[0] - a[0] * n[2], a[0] * n[1] - a[1] * n[0]};
    float cl = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    if (cl > 0) {
        c[0] /= cl;
        c[1] /= cl;
        c[2] /= cl;
    }
    float b[3] = {n[1] * c[2] - n[2] * c[1], n[2] * c[0] - n[0] * c[2], n[0] * c[1] - n[1] * c[0]};
    m[0] = b[0], m[1] = n[0], m[2] = c[0];
    m[3] = b[1], m[4] = n[1], m[5] = c[1];
    m[6] = b[2], m[7] = n[2], m[8] = c[2];
}
