#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "world/terrain.h"
#include "world/terrain_query.h"

namespace {

// A small field of uneven heights: queries read only side, cell_size, heights.
struct QueryField {
    Terrain t{};
    std::vector<float> h;
    QueryField(int side, float cell, float (*height)(int, int)) {
        t.side = side;
        t.cell_size = cell;
        h.resize(size_t(side) * side);
        for (int k = 0; k < side; k++)
            for (int i = 0; i < side; i++) h[i + side * k] = height(i, k);
        t.heights = h.data();
    }
    float at(int i, int k) const { return h[i + t.side * k]; }
};

float bumpy(int i, int k) { return float((i * 7 + k * 13) % 5) * 1.5f - float(i * k % 3); }

// The two triangles of cell (i0, k0) as the checkerboard cuts it, vertex by vertex.
struct Tri { int i[3], k[3]; };
void cell_triangles(int i0, int k0, Tri out[2]) {
    if (((i0 + k0) & 1) == 0) {  // diagonal (i0, k0) - (i0+1, k0+1)
        out[0] = {{i0, i0 + 1, i0 + 1}, {k0, k0, k0 + 1}};
        out[1] = {{i0, i0 + 1, i0}, {k0, k0 + 1, k0 + 1}};
    } else {  // diagonal (i0+1, k0) - (i0, k0+1)
        out[0] = {{i0, i0 + 1, i0}, {k0, k0, k0 + 1}};
        out[1] = {{i0 + 1, i0 + 1, i0}, {k0, k0 + 1, k0 + 1}};
    }
}

// The plane through a triangle, found from its three corner points without
// the production formula: upward normal, then y at (x, z).
void plane_of(const QueryField &f, const Tri &tri, float x, float z, float *height, double normal[3]) {
    double c = f.t.cell_size;
    double p[3][3];
    for (int v = 0; v < 3; v++) p[v][0] = tri.i[v] * c, p[v][1] = f.at(tri.i[v], tri.k[v]), p[v][2] = tri.k[v] * c;
    double a[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
    double b[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
    double n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    if (n[1] < 0) n[0] = -n[0], n[1] = -n[1], n[2] = -n[2];
    *height = float(p[0][1] - (n[0] * (x - p[0][0]) + n[2] * (z - p[0][2])) / n[1]);
    for (int i = 0; i < 3; i++) normal[i] = n[i] / n[1] * c * c;  // scaled to y = cell^2
}

bool inside(const QueryField &f, const Tri &tri, float x, float z) {
    double c = f.t.cell_size;
    double px = x / c, pz = z / c;
    double s = 0;
    int sign = 0;
    for (int e = 0; e < 3; e++) {
        int a = e, b = (e + 1) % 3;
        double cross = (tri.i[b] - tri.i[a]) * (pz - tri.k[a]) - (tri.k[b] - tri.k[a]) * (px - tri.i[a]);
        if (std::fabs(cross) < 1e-6) continue;
        int sg = cross > 0 ? 1 : -1;
        if (sign && sg != sign) return false;
        sign = sg;
        s += cross;
    }
    return true;
}

}  // namespace

TEST(TerrainQuery, HeightAndNormalFollowTheCheckerboardPlanes) {
    QueryField f(9, 2.0f, bumpy);
    // Points on cell edges, on both kinds of diagonal, at corners and inside.
    const float points[][2] = {
        {0, 0},       {2, 0},       {3, 0},      {1, 1},      {3, 1},     {1, 3},     {3, 3},
        {2.5f, 3.5f}, {3.5f, 2.5f}, {5, 5},      {4, 6},      {6.2f, 4},  {2, 2.7f},  {9.9f, 1.1f},
        {7.0f, 9.0f}, {8.5f, 9.5f}, {11, 12.5f}, {13, 14},    {15.9f, 15.9f}, {0.25f, 1.9f},
        {4.0f, 4.0f}, {5.0f, 7.0f}, {7.0f, 5.0f}, {12.0f, 10.0f}, {10.0f, 12.0f}, {14.5f, 0.5f},
    };
    for (const auto &pt : points) {
        float x = pt[0], z = pt[1];
        int i0 = int(std::floor(x / 2)), k0 = int(std::floor(z / 2));
        Tri tris[2];
        cell_triangles(i0, k0, tris);
        int hits = 0;
        for (const Tri &tri : tris) {
            if (!inside(f, tri, x, z)) continue;
            hits++;
            float want;
            double n[3];
            plane_of(f, tri, x, z, &want, n);
            EXPECT_NEAR(terrain_height_at(&f.t, x, z), want, 1e-4) << x << "," << z;
            // On the shared diagonal either triangle gives the height, but the
            // normal is the first triangle's (the one the height query uses).
            if (hits == 1) {
                float got[3];
                terrain_normal_at(&f.t, x, z, got);
                bool on_diagonal = inside(f, tris[1], x, z) && inside(f, tris[0], x, z);
                if (!on_diagonal) {
                    for (int c = 0; c < 3; c++) EXPECT_NEAR(got[c], n[c], 1e-3) << x << "," << z << " axis " << c;
                }
            }
        }
        EXPECT_GE(hits, 1) << x << "," << z;
    }
}

TEST(TerrainQuery, GridPointsGiveVertexHeightsAndEdgesExtendOutward) {
    QueryField f(9, 2.0f, bumpy);
    for (int k = 0; k < 9; k++)
        for (int i = 0; i < 9; i++) EXPECT_FLOAT_EQ(terrain_height_at(&f.t, i * 2.0f, k * 2.0f), f.at(i, k));
    // Beyond the field the ground continues at the nearest edge vertex.
    EXPECT_FLOAT_EQ(terrain_height_at(&f.t, -50, -50), f.at(0, 0));
    EXPECT_FLOAT_EQ(terrain_height_at(&f.t, 100, -3), f.at(8, 0));
    EXPECT_FLOAT_EQ(terrain_height_at(&f.t, 1e30f, 1e30f), f.at(8, 8));
    EXPECT_FLOAT_EQ(terrain_height_at(&f.t, -4, 6), f.at(0, 3));
    // Wild inputs answer from the field instead of reading outside it.
    EXPECT_TRUE(std::isfinite(terrain_height_at(&f.t, NAN, 3)));
    EXPECT_TRUE(std::isfinite(terrain_height_at(&f.t, -INFINITY, INFINITY)));
}

TEST(TerrainQuery, NormalOfASlopeIsScaledByCellArea) {
    QueryField f(9, 2.0f, [](int i, int) { return float(i) * 1.0f; });  // slope 0.5 along x
    float n[3];
    for (float x : {0.3f, 3.7f, 9.1f}) {
        terrain_normal_at(&f.t, x, 5.5f, n);
        EXPECT_FLOAT_EQ(n[0], -2.0f);  // 4 * -0.5
        EXPECT_FLOAT_EQ(n[1], 4.0f);
        EXPECT_FLOAT_EQ(n[2], 0.0f);
    }
}

TEST(TerrainQuery, DiscAverageOfAPlaneIsThePlane) {
    auto plane = [](int i, int k) { return 10.0f + 0.8f * float(i) - 0.3f * float(k); };
    QueryField f(65, 2.0f, plane);
    auto want = [](float x, float z) { return 10.0f + 0.4f * x - 0.15f * z; };
    // Where the grid is symmetric about the point the mean is exact.
    const float symmetric[][2] = {{64, 64}, {30, 50}, {31, 51}, {65, 61}, {40, 41}};
    for (const auto &p : symmetric)
        EXPECT_NEAR(terrain_sample_disc_average(&f.t, p[0], p[1], 10), want(p[0], p[1]), 1e-3);
    // Elsewhere it stays within a small fraction of a cell's rise.
    for (float x = 30; x < 34; x += 0.37f)
        EXPECT_NEAR(terrain_sample_disc_average(&f.t, x, 70.6f, 10), want(x, 70.6f), 0.05);
    // Radius 0 between vertices: only the vertices nearer than a cell, linearly.
    QueryField g(9, 2.0f, [](int i, int) { return i == 2 ? 6.0f : 0.0f; });
    float got = terrain_sample_disc_average(&g.t, 4.5f, 4.0f, 0);
    // (2,2) is 0.5 ft away (weight 0.75), (3,2) 1.5 ft away (weight 0.25).
    EXPECT_NEAR(got, 0.75f * 6.0f / 1.0f, 1e-4);
}

// The disc average with an unbounded window, every height read clamped to the field.
double disc_reference(const QueryField &f, double x, double z, double r) {
    double c = f.t.cell_size;
    int last = f.t.side - 1;
    double sum = 0, weights = 0;
    for (long k = long(std::floor((z - r) / c)); k <= long(std::ceil((z + r) / c)); k++)
        for (long i = long(std::floor((x - r) / c)); i <= long(std::ceil((x + r) / c)); i++) {
            double d = std::hypot(double(i) * c - x, double(k) * c - z);
            double w = d < r ? 1 : (d < r + c ? (r + c - d) / c : 0);
            sum += w * f.at(int(std::min<long>(std::max<long>(i, 0), last)), int(std::min<long>(std::max<long>(k, 0), last)));
            weights += w;
        }
    return sum / weights;
}

TEST(TerrainQuery, DiscAverageFarOutsideIsTheMeanAlongTheEdge) {
    QueryField f(9, 2.0f, bumpy);
    const float points[][2] = {{-20, 7}, {-200, 7}, {-2000.5f, 7}, {7, -200}, {-200, -200}, {300, 9.3f},
                               {300, 300}, {9.3f, 1e5f}, {-20, 30}, {7, 7}};
    for (const auto &p : points) {
        SCOPED_TRACE(std::to_string(p[0]) + ", " + std::to_string(p[1]));
        EXPECT_NEAR(terrain_sample_disc_average(&f.t, p[0], p[1], 10), disc_reference(f, p[0], p[1], 10), 1e-3);
    }
    // Far out along the same line of cells the answer does not change.
    EXPECT_NEAR(terrain_sample_disc_average(&f.t, -200, 7, 10), terrain_sample_disc_average(&f.t, -20, 7, 10), 1e-4);
    EXPECT_TRUE(std::isfinite(terrain_sample_disc_average(&f.t, -1e30f, 7, 10)));
}

TEST(TerrainQuery, ObjectMatrix) {
    QueryField flat(9, 2.0f, [](int, int) { return 3.0f; });
    float m[9];
    terrain_object_matrix(&flat.t, m, 5, 5, 4.0f);
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int i = 0; i < 9; i++) EXPECT_FLOAT_EQ(m[i], identity[i]);
    QueryField slope(9, 2.0f, [](int i, int) { return float(i) * 2.0f; });
    for (float angle : {0.7f, -7.0f}) {
        const Terrain *t = angle < -6.3f ? &slope.t : &flat.t;  // upright even on a slope
        terrain_object_matrix(t, m, 5, 5, angle);
        float c = std::cos(angle), s = std::sin(angle);
        const float want[9] = {c, 0, s, 0, 1, 0, -s, 0, c};
        for (int i = 0; i < 9; i++) EXPECT_NEAR(m[i], want[i], 1e-6) << angle << " " << i;
    }
    // On the slope the up axis leans against it.
    terrain_object_matrix(&slope.t, m, 5, 5, 0);
    EXPECT_NEAR(m[1], -1 / std::sqrt(2.0f), 1e-5);
    EXPECT_NEAR(m[4], 1 / std::sqrt(2.0f), 1e-5);
}
