#include "world/vertex_shade.h"

#include <cmath>
#include <cstddef>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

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
#if defined(__SSE2__)
    // Four triangles a lane: each lane does the scalar steps in the same
    // order (division and square root round exactly as scalar ones do), and
    // the sums stay in triangle order, so the bytes match the scalar formula.
    // A lane whose length is not positive adds +0, which leaves n unchanged.
    alignas(16) float unit[3][8];
    for (int half = 0; half < 8; half += 4) {
        __m128 b0 = _mm_setr_ps(e[half][0], e[half + 1][0], e[half + 2][0], e[half + 3][0]);
        __m128 b1 = _mm_setr_ps(e[half][1], e[half + 1][1], e[half + 2][1], e[half + 3][1]);
        __m128 b2 = _mm_setr_ps(e[half][2], e[half + 1][2], e[half + 2][2], e[half + 3][2]);
        int a = half + 1, a1 = half + 2, a2 = half + 3, a3 = (half + 4) % 8;
        __m128 c0a = _mm_setr_ps(e[a][0], e[a1][0], e[a2][0], e[a3][0]);
        __m128 c1a = _mm_setr_ps(e[a][1], e[a1][1], e[a2][1], e[a3][1]);
        __m128 c2a = _mm_setr_ps(e[a][2], e[a1][2], e[a2][2], e[a3][2]);
        __m128 c0 = _mm_sub_ps(_mm_mul_ps(c1a, b2), _mm_mul_ps(c2a, b1));
        __m128 c1 = _mm_sub_ps(_mm_mul_ps(c2a, b0), _mm_mul_ps(c0a, b2));
        __m128 c2 = _mm_sub_ps(_mm_mul_ps(c0a, b1), _mm_mul_ps(c1a, b0));
        __m128 len = _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(c0, c0), _mm_mul_ps(c1, c1)), _mm_mul_ps(c2, c2)));
        __m128 positive = _mm_cmpgt_ps(len, _mm_setzero_ps());
        _mm_store_ps(unit[0] + half, _mm_and_ps(positive, _mm_div_ps(c0, len)));
        _mm_store_ps(unit[1] + half, _mm_and_ps(positive, _mm_div_ps(c1, len)));
        _mm_store_ps(unit[2] + half, _mm_and_ps(positive, _mm_div_ps(c2, len)));
    }
    for (int k = 0; k < 8; k++) {
        n[0] += unit[0][k];
        n[1] += unit[1][k];
        n[2] += unit[2][k];
    }
#else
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
#endif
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
