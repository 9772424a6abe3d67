#include "world/vertex_shade.h"

#include <cmath>
#include <cstddef>

static int clamp_index(int v, int last) { return v < 0 ? 0 : (v > last ? last : v); }

static float height_clamped(const float *heights, int side, int x, int z) {
    int last = side - 1;
    return heights[size_t(clamp_index(x, last)) + size_t(side) * size_t(clamp_index(z, last))];
}

void vertex_shade_from_heights(const float *heights, int side, float cell, const uint8_t *shadows,
                               const float sun[9], int x, int z, uint8_t out[3]) {
    static const int neighbours[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}};
    x = clamp_index(x, side - 1);
    z = clamp_index(z, side - 1);
    float h0 = height_clamped(heights, side, x, z);
    float e[8][3];
    for (int k = 0; k < 8; k++) {
        e[k][0] = float(neighbours[k][0]) * cell;
        e[k][1] = height_clamped(heights, side, x + neighbours[k][0], z + neighbours[k][1]) - h0;
        e[k][2] = float(neighbours[k][1]) * cell;
    }
    // The normalised sum of the unit normals of the eight triangles around the vertex.
    float n[3] = {0, 0, 0};
    for (int k = 0; k < 8; k++) {
        const float *a = e[(k + 1) % 8], *b = e[k];
        float c[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
        float len = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
        if (len > 0) {
            n[0] += c[0] / len;
            n[1] += c[1] / len;
            n[2] += c[2] / len;
        }
    }
    float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (len > 0) {
        n[0] /= len;
        n[1] /= len;
        n[2] /= len;
    }
    float d = sun[0] * n[0] + sun[1] * n[1] + sun[2] * n[2];
    if (d < 0) d = 0;
    if (d > 1) d = 1;
    float shadow = shadows ? float(shadows[size_t(x) + size_t(side) * size_t(z)]) : 0.0f;
    float light = d * (1.0f - shadow / 255.0f);
    for (int c = 0; c < 3; c++) {
        float v = (sun[3 + c] * light + sun[6 + c]) * 0.5f * 255.0f;
        // Damaged lighting can give values no int holds.
        int iv = v > -1.0e6f && v < 1.0e6f ? int(v) : 0;
        out[c] = uint8_t(clamp_index(iv, 255));
    }
}
