// Closest points and penetrations behind every bike contact: a sphere or a
// tyre (a torus: a tube of radius r swept round the wheel's centre circle of
// radius R) against one triangle. Single precision, no state, no allocation.
//
// A triangle is three vertices ordered so that N = (T1 - T0) x (T2 - T0)
// points to the free side (the terrain hands its triangles over with N up).
// Every penetration routine returns a depth (positive = penetration) and
// writes a contact point and a unit normal pointing from the triangle toward
// the body.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

// The correctly rounded square root, the very value std::sqrt gives, taken
// by the processor's own instruction: for std::sqrt the compiler calls the
// library (which may have to set errno), and every register of the
// geometry is saved and restored around each call.
inline float sqrt_f(float v) {
#if defined(__SSE__)
    return _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(v)));
#else
    return std::sqrt(v);
#endif
}

// std::fmin of two values that are never -0, without the library call: the
// smaller, or the one that is a number.
inline float fmin_f(float a, float b) { return a < b || b != b ? a : b; }

// The float next below a positive v (FLT_MAX below infinity), as
// std::nextafter(v, -FLT_MAX) gives it, without the library call.
inline float next_below_positive(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    bits -= 1;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

struct Vec3f {
    float x, y, z;
};

inline Vec3f vec3f(float x, float y, float z) { return Vec3f{x, y, z}; }
inline Vec3f operator+(Vec3f a, Vec3f b) { return Vec3f{a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3f operator-(Vec3f a, Vec3f b) { return Vec3f{a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3f operator-(Vec3f a) { return Vec3f{-a.x, -a.y, -a.z}; }
inline Vec3f operator*(Vec3f a, float s) { return Vec3f{a.x * s, a.y * s, a.z * s}; }
inline Vec3f operator*(float s, Vec3f a) { return Vec3f{a.x * s, a.y * s, a.z * s}; }
inline float vec3f_dot(Vec3f a, Vec3f b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3f vec3f_cross(Vec3f a, Vec3f b) {
    return Vec3f{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float vec3f_length_sq(Vec3f a) { return vec3f_dot(a, a); }
inline float vec3f_length(Vec3f a) { return sqrt_f(vec3f_dot(a, a)); }

// The point of the triangle nearest to p, by the region of the triangle's
// plane that p lies over.
inline Vec3f triangle_closest_point(const Vec3f tri[3], Vec3f p) {
    Vec3f ab = tri[1] - tri[0], ac = tri[2] - tri[0], ap = p - tri[0];
    float d1 = vec3f_dot(ab, ap), d2 = vec3f_dot(ac, ap);
    if (d1 <= 0 && d2 <= 0) return tri[0];
    Vec3f bp = p - tri[1];
    float d3 = vec3f_dot(ab, bp), d4 = vec3f_dot(ac, bp);
    if (d3 >= 0 && d4 <= d3) return tri[1];
    float vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0) return tri[0] + ab * (d1 / (d1 - d3));
    Vec3f cp = p - tri[2];
    float d5 = vec3f_dot(ab, cp), d6 = vec3f_dot(ac, cp);
    if (d6 >= 0 && d5 <= d6) return tri[2];
    float vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) return tri[0] + ac * (d2 / (d2 - d6));
    float va = d3 * d6 - d5 * d4;
    if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0) return tri[1] + (tri[2] - tri[1]) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
    float den = 1 / (va + vb + vc);
    return tri[0] + ab * (vb * den) + ac * (vc * den);
}

// Sphere of centre c and radius r against a triangle.
float sphere_triangle_contact(Vec3f *point, Vec3f *normal, Vec3f c, float r, const Vec3f tri[3]);

// Tyre (centre o, axle a not necessarily unit, centre-circle radius big_r,
// tube radius r) against a triangle. A caller that only wants depths beyond
// deeper_than may pass it: edges, or whole triangles, that cannot give such
// a depth are then not searched. Every answer beyond it is the same as
// without it; any other is no deeper than deeper_than.
float torus_triangle_contact(Vec3f *point, Vec3f *normal, Vec3f o, Vec3f a, float big_r, float r,
                             const Vec3f tri[3], float deeper_than = -FLT_MAX);

// The same two with the triangle's face normal n = (T1 - T0) x (T2 - T0) and
// its length nl given, for a caller that keeps them with the triangle; the
// answers are those of the forms above.
float sphere_triangle_contact_faced(Vec3f *point, Vec3f *normal, Vec3f c, float r, const Vec3f tri[3], Vec3f n,
                                    float nl);
float torus_triangle_contact_faced(Vec3f *point, Vec3f *normal, Vec3f o, Vec3f a, float big_r, float r,
                                   const Vec3f tri[3], Vec3f n, float nl, float deeper_than = -FLT_MAX);

// Distance from the centre circle to the nearest edge or corner of the
// triangle, with the feature's contact point and normal; reference is the
// normal used when the edge runs through the circle itself. Edges that stay
// clearly beyond `within` are not searched.
float circle_triangle_edge_distance(Vec3f *point, Vec3f *normal, Vec3f o, Vec3f a, float big_r, float r,
                                    const Vec3f tri[3], Vec3f reference, float within = FLT_MAX);

// The point of the circle (centre o, axis a, radius big_r) nearest to p; a
// point on the axis still gets a defined answer.
void circle_closest_point(Vec3f *out, Vec3f o, Vec3f a, float big_r, Vec3f p);

// Where the line p + t d meets the plane through q with normal n: 1, or 0
// (and out = p) when the line runs parallel to the plane.
int line_plane_intersect(Vec3f *out, Vec3f p, Vec3f d, Vec3f q, Vec3f n);
