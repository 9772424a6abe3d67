// Low-poly mesh building for the default data.
#include "tools/datagen/ym_mesh.h"

#include <cmath>

#include "tools/datagen/datagen.h"
#include "tools/datagen/datagen_math.h"

// Builds triangle meshes in memory and prints them as text, and fills the small images used as
// their skins. A mesh starts empty, so a part has to be opened before a shape is added; shapes
// append vertices and triangles to the last part, with indices that count from 0 in that part. The
// bone weights held in the mesh are copied into each new vertex, so a bone is chosen before the
// shapes that follow it. Atlas rectangles are turned into texture coordinates by one shared
// helper, and the text writer walks the finished parts in order.
YmVec ym_add(YmVec a, YmVec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
YmVec ym_sub(YmVec a, YmVec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
YmVec ym_scale(YmVec a, double s) { return {a.x * s, a.y * s, a.z * s}; }
YmVec ym_cross(YmVec a, YmVec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double ym_dot(YmVec a, YmVec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// A vector of no length becomes straight up instead of dividing by zero, so a degenerate shape
// still gets unit normals.
YmVec ym_normalize(YmVec a) {
    double l = std::sqrt(ym_dot(a, a));
    return l > 0 ? ym_scale(a, 1 / l) : YmVec{0, 1, 0};
}

// With bones, the last one holds all the weight until ym_bone picks another. The count must not
// exceed ym_max_bones, the size of the weight array.
YmMesh ym_mesh(int bones) {
    YmMesh mesh{};
    mesh.bones = bones;
    if (bones > 0) mesh.weights[bones - 1] = 1;
    return mesh;
}

void ym_part(YmMesh *mesh, double shininess, double chrome_strength, double spec) {
    YmPart part{};
    part.shininess = shininess;
    part.chrome_strength = chrome_strength;
    part.spec[0] = part.spec[1] = part.spec[2] = spec;
    mesh->parts.push_back(part);
}

// Affects later vertices only, as add_vertex copies the weights. A bone out of range leaves all
// weights at 0.
void ym_bone(YmMesh *mesh, int bone) {
    for (double &w : mesh->weights) w = 0;
    if (bone >= 0 && bone < ym_max_bones) mesh->weights[bone] = 1;
}

// Texture coordinates of a point (s, t) in 0..1 of a rectangle; the file's
// v is 1 at the image's top row.
static void rect_uv(YmRect r, double s, double t, double *u, double *v) {
    *u = (r.x0 + s * (r.x1 - r.x0)) / 256.0;
    *v = 1.0 - (r.y0 + t * (r.y1 - r.y0)) / 256.0;
}

// Returns the vertex's index within the last part. The normal may have any length, as it is
// normalised here, which lets callers pass plain cross products.
static int add_vertex(YmMesh *mesh, YmVec p, YmVec n, double u, double v) {
    YmPart &part = mesh->parts.back();
    YmVertex vertex{};
    vertex.p = p;
    vertex.n = ym_normalize(n);
    vertex.u = u;
    vertex.v = v;
    for (int i = 0; i < ym_max_bones; i++) vertex.weights[i] = mesh->weights[i];
    part.vertices.push_back(vertex);
    return static_cast<int>(part.vertices.size() - 1);
}

// The three indices must come from add_vertex calls on the same part, since they are stored
// without an offset.
static void add_triangle(YmMesh *mesh, int a, int b, int c) {
    YmPart &part = mesh->parts.back();
    part.triangles.push_back(a);
    part.triangles.push_back(b);
    part.triangles.push_back(c);
}

// One flat face, counter-clockwise seen from the side its normal points to.
static void face(YmMesh *mesh, YmVec c, YmVec du, YmVec dv, YmRect rect) {
    // du and dv are half edges from the centre c, and their cross product gives both the normal
    // and the winding. Swapping them would turn the face round.
    YmVec n = ym_cross(du, dv);
    YmVec corners[4] = {ym_sub(ym_sub(c, du), dv), ym_sub(ym_add(c, du), dv), ym_add(ym_add(c, du), dv),
                        ym_add(ym_sub(c, du), dv)};
    // Image rows run downward while dv points up the face, so the two corners at -dv take t = 1,
    // the rectangle's bottom row. For the rectangle 0, 0, 64, 32 they get v = 0.875 and the upper
    // two get v = 1.
    const double st[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    int index[4];
    for (int i = 0; i < 4; i++) {
        double u, v;
        rect_uv(rect, st[i][0], st[i][1], &u, &v);
        // Faces share no vertices, which keeps each one's normal flat up to its edges.
        index[i] = add_vertex(mesh, corners[i], n, u, v);
    }
    add_triangle(mesh, index[0], index[1], index[2]);
    add_triangle(mesh, index[0], index[2], index[3]);
}

// Each pair of half edges is ordered so that its cross product points out of the box, for example
// -z cross y = +x. That holds for right-handed axes and positive half sizes; a mirrored set would
// turn all six faces inward. The four side faces use y as their upward edge, so their picture
// stands upright.
void ym_box(YmMesh *mesh, YmVec centre, YmVec half, YmRect rect, YmVec ax, YmVec ay, YmVec az) {
    YmVec x = ym_scale(ax, half.x), y = ym_scale(ay, half.y), z = ym_scale(az, half.z);
    face(mesh, ym_add(centre, x), ym_scale(z, -1), y, rect);  // +x
    face(mesh, ym_sub(centre, x), z, y, rect);                // -x
    face(mesh, ym_add(centre, y), x, ym_scale(z, -1), rect);  // +y
    face(mesh, ym_sub(centre, y), x, z, rect);                // -y
    face(mesh, ym_add(centre, z), x, y, rect);                // +z
    face(mesh, ym_sub(centre, z), ym_scale(x, -1), y, rect);  // -z
}

// Two unit vectors across a direction.
static void basis(YmVec d, YmVec *e1, YmVec *e2) {
    // The helper must not be nearly parallel to d, or the cross product would shrink toward zero.
    // For unit d, e1 x e2 = d, and the windings of the tube, torus and disc depend on that.
    YmVec helper = std::fabs(d.x) < 0.9 ? YmVec{1, 0, 0} : YmVec{0, 1, 0};
    *e1 = ym_normalize(ym_cross(d, helper));
    *e2 = ym_cross(d, *e1);
}

// The wall has sides + 1 pairs of vertices: the last pair repeats the first position with u at the
// rectangle's far edge, so the texture does not run backward across the seam. The caps repeat the
// rims with normals along the axis for a sharp edge. Six sides make 14 + 2 + 14 = 30 vertices and
// 24 triangles.
void ym_tube(YmMesh *mesh, YmVec a, YmVec b, double radius, int sides, YmRect rect) {
    YmVec d = ym_normalize(ym_sub(b, a));
    YmVec e1, e2;
    basis(d, &e1, &e2);
    // The part may already hold other shapes, so indices are counted from here.
    int first = static_cast<int>(mesh->parts.back().vertices.size());
    for (int i = 0; i <= sides; i++) {
        double angle = 2 * datagen_pi * i / sides;
        YmVec n = ym_add(ym_scale(e1, datagen_cos(angle)), ym_scale(e2, datagen_sin(angle)));
        double u, v0, v1;
        rect_uv(rect, double(i) / sides, 0, &u, &v0);
        rect_uv(rect, double(i) / sides, 1, &u, &v1);
        add_vertex(mesh, ym_add(a, ym_scale(n, radius)), n, u, v0);
        add_vertex(mesh, ym_add(b, ym_scale(n, radius)), n, u, v1);
    }
    for (int i = 0; i < sides; i++) {
        // End a has the even offsets and end b the odd ones: with first 0, step 1 uses 2 and 3,
        // then 4 and 5.
        int a0 = first + 2 * i, b0 = a0 + 1, a1 = a0 + 2, b1 = a0 + 3;
        add_triangle(mesh, a0, a1, b1);
        add_triangle(mesh, a0, b1, b0);
    }
    // End caps.
    double cu, cv;
    rect_uv(rect, 0.5, 0.5, &cu, &cv);
    // All cap vertices share the texture point at the rectangle's middle, so the caps show a
    // single colour.
    int ca = add_vertex(mesh, a, ym_scale(d, -1), cu, cv);
    int cb = add_vertex(mesh, b, d, cu, cv);
    int ring_a = static_cast<int>(mesh->parts.back().vertices.size());
    for (int i = 0; i <= sides; i++) {
        double angle = 2 * datagen_pi * i / sides;
        YmVec n = ym_add(ym_scale(e1, datagen_cos(angle)), ym_scale(e2, datagen_sin(angle)));
        add_vertex(mesh, ym_add(a, ym_scale(n, radius)), ym_scale(d, -1), cu, cv);
        add_vertex(mesh, ym_add(b, ym_scale(n, radius)), d, cu, cv);
    }
    for (int i = 0; i < sides; i++) {
        int a0 = ring_a + 2 * i, a1 = a0 + 2;
        // The caps face opposite ways, so the rim is walked backward at a and forward at b.
        add_triangle(mesh, ca, a1, a0);
        add_triangle(mesh, cb, a0 + 1, a1 + 1);
    }
}

// Sweeps a circle of tube_sides steps round the ring. Both directions repeat their first position
// at the end for the texture seam, so 12 by 6 sides need 13 * 7 = 91 vertices and 144 triangles.
void ym_torus(YmMesh *mesh, YmVec centre, YmVec axis, double ring_radius, double tube_radius, int ring_sides,
              int tube_sides, YmRect rect) {
    YmVec d = ym_normalize(axis);
    YmVec e1, e2;
    basis(d, &e1, &e2);
    int first = static_cast<int>(mesh->parts.back().vertices.size());
    for (int i = 0; i <= ring_sides; i++) {
        double a = 2 * datagen_pi * i / ring_sides;
        YmVec radial = ym_add(ym_scale(e1, datagen_cos(a)), ym_scale(e2, datagen_sin(a)));
        for (int j = 0; j <= tube_sides; j++) {
            double b = 2 * datagen_pi * j / tube_sides;
            // radial and d are perpendicular unit vectors, so n is already a unit vector and
            // serves as both normal and offset. With radii 10 and 2, the outermost point is 12
            // from the centre and the innermost 8.
            YmVec n = ym_add(ym_scale(radial, datagen_cos(b)), ym_scale(d, datagen_sin(b)));
            YmVec p = ym_add(centre, ym_add(ym_scale(radial, ring_radius), ym_scale(n, tube_radius)));
            double u, v;
            rect_uv(rect, double(i) / ring_sides, double(j) / tube_sides, &u, &v);
            add_vertex(mesh, p, n, u, v);
        }
    }
    int row = tube_sides + 1;
    for (int i = 0; i < ring_sides; i++) {
        for (int j = 0; j < tube_sides; j++) {
            int a0 = first + i * row + j, a1 = a0 + row, b0 = a0 + 1, b1 = a1 + 1;
            add_triangle(mesh, a0, a1, b1);
            add_triangle(mesh, a0, b1, b0);
        }
    }
}

// Rows run from the top pole to the bottom and columns round the y axis. Each pole is a whole row
// of vertices at one point, each with its own u, so one of the two triangles in a square touching
// a pole has no area.
void ym_sphere(YmMesh *mesh, YmVec centre, double radius, int slices, int stacks, YmRect rect) {
    int first = static_cast<int>(mesh->parts.back().vertices.size());
    for (int i = 0; i <= stacks; i++) {
        double phi = datagen_pi * i / stacks;  // 0 at the top
        for (int j = 0; j <= slices; j++) {
            double theta = 2 * datagen_pi * j / slices;
            YmVec n = {datagen_sin(phi) * datagen_sin(theta), datagen_cos(phi), datagen_sin(phi) * datagen_cos(theta)};
            double u, v;
            rect_uv(rect, double(j) / slices, double(i) / stacks, &u, &v);
            add_vertex(mesh, ym_add(centre, ym_scale(n, radius)), n, u, v);
        }
    }
    int row = slices + 1;
    for (int i = 0; i < stacks; i++) {
        for (int j = 0; j < slices; j++) {
            // Here b is the row below and a1 the next column, unlike in the torus, so the
            // triangles go down first to face outward.
            int a0 = first + i * row + j, b0 = a0 + row, a1 = a0 + 1, b1 = b0 + 1;
            add_triangle(mesh, a0, b0, b1);
            add_triangle(mesh, a0, b1, a1);
        }
    }
}

// The texture values are used as given, not as atlas pixels, so rect_uv is not involved. Each side
// has its own four vertices because a vertex holds just one normal; the back ones reuse the
// positions with the normal and winding reversed.
void ym_quad_both(YmMesh *mesh, YmVec corner, YmVec u_dir, YmVec v_dir, double u0, double v0, double u1, double v1) {
    YmVec n = ym_cross(u_dir, v_dir);
    YmVec p[4] = {corner, ym_add(corner, u_dir), ym_add(ym_add(corner, u_dir), v_dir), ym_add(corner, v_dir)};
    const double uv[4][2] = {{u0, v0}, {u1, v0}, {u1, v1}, {u0, v1}};
    int front[4], back[4];
    for (int i = 0; i < 4; i++) front[i] = add_vertex(mesh, p[i], n, uv[i][0], uv[i][1]);
    for (int i = 0; i < 4; i++) back[i] = add_vertex(mesh, p[i], ym_scale(n, -1), uv[i][0], uv[i][1]);
    add_triangle(mesh, front[0], front[1], front[2]);
    add_triangle(mesh, front[0], front[2], front[3]);
    add_triangle(mesh, back[0], back[2], back[1]);
    add_triangle(mesh, back[0], back[3], back[2]);
}

void ym_disc_both(YmMesh *mesh, YmVec centre, YmVec axis, double radius, int sides, YmRect rect) {
    YmVec d = ym_normalize(axis);
    YmVec e1, e2;
    basis(d, &e1, &e2);
    for (int side = 0; side < 2; side++) {
        YmVec n = side ? ym_scale(d, -1) : d;
        double cu, cv;
        rect_uv(rect, 0.5, 0.5, &cu, &cv);
        int c = add_vertex(mesh, centre, n, cu, cv);
        int ring = static_cast<int>(mesh->parts.back().vertices.size());
        for (int i = 0; i <= sides; i++) {
            double a = 2 * datagen_pi * i / sides;
            double ca = datagen_cos(a), sa = datagen_sin(a);
            double u, v;
            // Maps the disc onto the ellipse that fits the rectangle, so the rectangle's corners
            // stay unused. Both sides use the same coordinates per position, which shows the
            // picture mirrored from behind.
            rect_uv(rect, 0.5 + 0.5 * ca, 0.5 + 0.5 * sa, &u, &v);
            add_vertex(mesh, ym_add(centre, ym_add(ym_scale(e1, radius * ca), ym_scale(e2, radius * sa))), n, u, v);
        }
        for (int i = 0; i < sides; i++) {
            // e1 x e2 = d: counter-clockwise seen from +d.
            if (side == 0) add_triangle(mesh, c, ring + i, ring + i + 1);
            else add_triangle(mesh, c, ring + i + 1, ring + i);
        }
    }
}

// The points start at +ax and turn toward ay, and the first is not repeated at the end, as ym_loft
// closes the ring itself.
std::vector<YmVec> ym_section(YmVec centre, YmVec ax, YmVec ay, int count, double squareness) {
    std::vector<YmVec> points;
    for (int i = 0; i < count; i++) {
        double a = 2 * datagen_pi * i / count;
        // A circle grown by the squareness and clipped to the unit square.
        double c = datagen_cos(a) * squareness, s = datagen_sin(a) * squareness;
        // Clipping flattens the sides: at squareness 1.2 the point at 0 degrees is cut from 1.2 to
        // 1, while the one at 45 degrees stays at about 0.85 on both axes. From about 1.42 upward
        // the 45 degree point reaches the rectangle's corner.
        c = c > 1 ? 1 : c < -1 ? -1 : c;
        s = s > 1 ? 1 : s < -1 ? -1 : s;
        points.push_back(ym_add(centre, ym_add(ym_scale(ax, c), ym_scale(ay, s))));
    }
    return points;
}

// The mean of the points. The ring must not be empty; ym_loft checks this before it calls.
static YmVec centroid(const std::vector<YmVec> &ring) {
    YmVec c = {0, 0, 0};
    for (const YmVec &p : ring) c = ym_add(c, p);
    return ym_scale(c, 1.0 / double(ring.size()));
}

// Adds nothing if there are fewer than two sections, fewer than three points in one, or unequal
// counts. The caller gets no sign of it. The sections may run in either direction, since normals
// and windings are corrected below.
void ym_loft(YmMesh *mesh, const std::vector<std::vector<YmVec>> &sections, YmRect rect) {
    int rings = int(sections.size());
    if (rings < 2) return;
    int n = int(sections[0].size());
    for (const auto &r : sections)
        if (int(r.size()) != n || n < 3) return;
    // Wraps j round the section, so neighbours exist at the seam: with 8 points, -1 gives point 7
    // and 8 gives point 0.
    auto at = [&](int i, int j) { return sections[size_t(i)][size_t((j % n + n) % n)]; };
    int first = static_cast<int>(mesh->parts.back().vertices.size());
    for (int i = 0; i < rings; i++) {
        YmVec c = centroid(sections[size_t(i)]);
        for (int j = 0; j <= n; j++) {
            YmVec p = at(i, j);
            YmVec around = ym_sub(at(i, j + 1), at(i, j - 1));
            // The slope along the loft spans both neighbouring sections, but just one at the first
            // and last, where the missing neighbour is replaced by the section itself.
            YmVec along = ym_sub(at(i < rings - 1 ? i + 1 : i, j), at(i > 0 ? i - 1 : i, j));
            YmVec nrm = ym_normalize(ym_cross(around, along));
            // Outward, away from the section's middle.
            if (ym_dot(nrm, ym_sub(p, c)) < 0) nrm = ym_scale(nrm, -1);
            double u, v;
            rect_uv(rect, double(j) / n, double(i) / (rings - 1), &u, &v);
            add_vertex(mesh, p, nrm, u, v);
        }
    }
    // Refers to the part and not to its vertices, so it stays valid while the caps add more.
    // Opening a new part in between could move it.
    const YmPart &part = mesh->parts.back();
    auto tri = [&](int a, int b, int c) {
        // Counter-clockwise seen from outside: agree with the normals.
        YmVec pa = part.vertices[size_t(a)].p, pb = part.vertices[size_t(b)].p, pc = part.vertices[size_t(c)].p;
        YmVec g = ym_cross(ym_sub(pb, pa), ym_sub(pc, pa));
        YmVec avg = ym_add(ym_add(part.vertices[size_t(a)].n, part.vertices[size_t(b)].n), part.vertices[size_t(c)].n);
        // Swaps two corners if the triangle's own normal goes against the sum of its vertex
        // normals. The vertices must therefore have their final normals before this is called.
        if (ym_dot(g, avg) < 0)
            add_triangle(mesh, a, c, b);
        else
            add_triangle(mesh, a, b, c);
    };
    for (int i = 0; i + 1 < rings; i++)
        for (int j = 0; j < n; j++) {
            // A row has n + 1 vertices because of the seam: with n = 8 and first = 0, square (1,
            // 2) has a0 = 11 and b0 = 20.
            int a0 = first + i * (n + 1) + j, a1 = a0 + 1, b0 = a0 + (n + 1), b1 = b0 + 1;
            tri(a0, a1, b1);
            tri(a0, b1, b0);
        }
    // Flat caps.
    double cu, cv;
    rect_uv(rect, 0.5, 0.5, &cu, &cv);
    for (int end = 0; end < 2; end++) {
        int i = end ? rings - 1 : 0;
        YmVec c = centroid(sections[size_t(i)]);
        // Points from the neighbouring section's middle to this one's, which is outward at either
        // end.
        YmVec out = ym_normalize(ym_sub(c, centroid(sections[size_t(end ? rings - 2 : 1)])));
        int centre = add_vertex(mesh, c, out, cu, cv);
        int ring = static_cast<int>(mesh->parts.back().vertices.size());
        for (int j = 0; j < n; j++) add_vertex(mesh, at(i, j), out, cu, cv);
        // The last point joins back to the first by the modulo. No seam vertex is needed, as the
        // cap has a single texture point.
        for (int j = 0; j < n; j++) tri(centre, ring + j, ring + (j + 1) % n);
    }
}

static std::string number(double v) {
    // Rounded to float first, printed fixed, never "-0.000000".
    float f = static_cast<float>(v);
    // The check is made on the printed text because small negatives round to zero only there:
    // -0.0000001 is not 0 but prints as "-0.000000".
    std::string text = datagen_format("%f", static_cast<double>(f));
    if (text == "-0.000000") text = "0.000000";
    return text;
}

// Each part's line ends with its vertex and triangle counts, followed by exactly that many lines
// of each. Weights are written for the mesh's own bone count, so a mesh without bones has eight
// numbers per vertex.
std::string ym_text(const YmMesh &mesh) {
    std::string out = mesh.bones > 0 ? datagen_format("YM2\n%d rider\n", mesh.bones) : std::string("YM1\n");
    for (const YmPart &part : mesh.parts) {
        out += number(part.shininess) + " " + number(part.chrome_strength) + " " + number(part.spec[0]) + " " +
               number(part.spec[1]) + " " + number(part.spec[2]) +
               datagen_format(" %d %d\n", static_cast<int>(part.vertices.size()),
                              static_cast<int>(part.triangles.size() / 3));
        for (const YmVertex &v : part.vertices) {
            out += number(v.p.x) + " " + number(v.p.y) + " " + number(v.p.z) + " " + number(v.n.x) + " " +
                   number(v.n.y) + " " + number(v.n.z) + " " + number(v.u) + " " + number(v.v);
            for (int b = 0; b < mesh.bones; b++) out += " " + number(v.weights[b]);
            out += "\n";
        }
        for (size_t t = 0; t + 2 < part.triangles.size(); t += 3) {
            out += datagen_format("%d %d %d\n", part.triangles[t], part.triangles[t + 1], part.triangles[t + 2]);
        }
    }
    return out;
}

// The pixels start at 0, which is black, and fully transparent where there is a fourth channel.
YmImage ym_image(int width, int height, int channels) {
    YmImage image{width, height, channels, {}};
    image.pixels.assign(static_cast<size_t>(width) * height * channels, 0);
    return image;
}

// Points outside the image are ignored, so callers need not clip. The colour must have at least as
// many bytes as the image has channels; an RGB image leaves a fourth byte unread.
void ym_set(YmImage *image, int x, int y, const uint8_t *rgba) {
    if (x < 0 || y < 0 || x >= image->width || y >= image->height) return;
    uint8_t *p = &image->pixels[(static_cast<size_t>(y) * image->width + x) * image->channels];
    for (int c = 0; c < image->channels; c++) p[c] = rgba[c];
}

// x1 and y1 are exclusive: 0, 0, 64, 32 fills 64 * 32 = 2048 pixels. A rectangle with x1 <= x0 or
// y1 <= y0 fills nothing.
void ym_fill(YmImage *image, YmRect rect, const uint8_t *rgba) {
    for (int y = rect.y0; y < rect.y1; y++)
        for (int x = rect.x0; x < rect.x1; x++) ym_set(image, x, y, rgba);
}
