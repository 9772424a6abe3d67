// Builds low-poly ".ym" meshes from boxes, tubes, rings and spheres, each
// mapped onto one rectangle of a skin atlas, and writes them as text.
// Front faces are counter-clockwise with outward unit normals.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct YmVec {
    double x, y, z;
};

inline YmVec ym_vec(double x, double y, double z) { return YmVec{x, y, z}; }
YmVec ym_add(YmVec a, YmVec b);
YmVec ym_sub(YmVec a, YmVec b);
YmVec ym_scale(YmVec a, double s);
YmVec ym_cross(YmVec a, YmVec b);
double ym_dot(YmVec a, YmVec b);
YmVec ym_normalize(YmVec a);

// A rectangle of the skin in image pixels of a 256 x 256 atlas (row 0 at
// the top).
struct YmRect {
    int x0, y0, x1, y1;
};

const int ym_max_bones = 9;

struct YmVertex {
    YmVec p, n;
    double u, v;
    double weights[ym_max_bones];
};

struct YmPart {
    double shininess;  // -1: chrome, drawn again with the environment map
    double chrome_strength;
    double spec[3];
    std::vector<YmVertex> vertices;
    std::vector<int> triangles;
};

struct YmMesh {
    int bones;  // 0: "YM1"; else "YM2 <bones> rider"
    std::vector<YmPart> parts;
    // Weights given to the vertices added next (bones only).
    double weights[ym_max_bones];
};

YmMesh ym_mesh(int bones);
// Starts a part; the shapes below go into the last part.
void ym_part(YmMesh *mesh, double shininess, double chrome_strength, double spec);
// Every vertex added next takes all its weight from one bone.
void ym_bone(YmMesh *mesh, int bone);

// A box with its centre and half sizes, along the given unit axes (x, y, z).
void ym_box(YmMesh *mesh, YmVec centre, YmVec half, YmRect rect, YmVec ax = {1, 0, 0}, YmVec ay = {0, 1, 0},
            YmVec az = {0, 0, 1});
// A closed tube from a to b.
void ym_tube(YmMesh *mesh, YmVec a, YmVec b, double radius, int sides, YmRect rect);
// A ring (torus) about the axis through centre: ring radius and tube radius.
void ym_torus(YmMesh *mesh, YmVec centre, YmVec axis, double ring_radius, double tube_radius, int ring_sides,
              int tube_sides, YmRect rect);
void ym_sphere(YmMesh *mesh, YmVec centre, double radius, int slices, int stacks, YmRect rect);
// A flat quad seen from both sides: corner + s u + t v for s, t in 0..1;
// texture u runs along u_dir, v along v_dir (v 1 at v_dir's end).
void ym_quad_both(YmMesh *mesh, YmVec corner, YmVec u_dir, YmVec v_dir, double u0, double v0, double u1, double v1);
// A flat disc facing +axis and -axis.
void ym_disc_both(YmMesh *mesh, YmVec centre, YmVec axis, double radius, int sides, YmRect rect);

// A cross-section for ym_loft: count points round centre in the plane of
// the half axes ax (width) and ay (height); squareness 1 gives an ellipse,
// more flattens its sides toward a rounded rectangle.
std::vector<YmVec> ym_section(YmVec centre, YmVec ax, YmVec ay, int count, double squareness);
// A lofted surface through closed cross-sections of equal point counts, with
// smooth normals along and around it and flat caps at both ends; the skin
// rectangle runs around the sections (u) and along the loft (v).
void ym_loft(YmMesh *mesh, const std::vector<std::vector<YmVec>> &sections, YmRect rect);

std::string ym_text(const YmMesh &mesh);

// Skin atlases: 256 x 256 RGB or RGBA images.
struct YmImage {
    int width, height, channels;
    std::vector<uint8_t> pixels;
};
YmImage ym_image(int width, int height, int channels);
void ym_fill(YmImage *image, YmRect rect, const uint8_t *rgba);
void ym_set(YmImage *image, int x, int y, const uint8_t *rgba);
