// The generated bike and rider data: every name the bike models use exists,
// and the meshes keep the contracts the rider record and drawing rely on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sim/bike_model.h"
#include "support/test_env.h"

namespace {

// The staged base archive's entries by name.
const std::map<std::string, std::string> &staged_entries() {
    // Parsed once and kept for later calls. Nothing is added before the whole directory has been
    // read, so a missing or cut-off archive leaves the map empty and the next call tries again.
    static std::map<std::string, std::string> entries;
    if (!entries.empty()) return entries;
    std::string bytes = test_read_file(std::string(test_stage_dir()) + "/zzzz.saf");
    std::vector<std::pair<std::string, size_t>> directory;
    size_t pos = 0;
    // The directory is one "size name" line per entry, closed by a line with just "-"; the
    // entries' bytes follow without separators.
    while (pos < bytes.size()) {
        size_t end = bytes.find('\n', pos);
        if (end == std::string::npos) return entries;
        std::string line = bytes.substr(pos, end - pos);
        pos = end + 1;
        if (line == "-") break;
        // The split is at the first space, so the size comes first and the rest of the line is the
        // name.
        size_t space = line.find(' ');
        directory.push_back({line.substr(space + 1), std::stoul(line.substr(0, space))});
    }
    // No offsets are stored: each entry starts where the one before it ended, so the directory's
    // order must be kept. Sizes 1, 0 and 2 put the third entry at offset 1 of the data.
    for (const auto &d : directory) {
        entries[d.first] = bytes.substr(pos, d.second);
        pos += d.second;
    }
    return entries;
}

// A mesh vertex: position, normal, texture coordinates and one weight per bone, with w empty for a
// mesh without bones.
struct Vertex {
    double p[3], n[3], uv[2];
    std::vector<double> w;
};
// One separately shaded piece of a mesh; tri holds three indexes per triangle, counted within this
// part's own vertices.
struct Part {
    double shininess;
    std::vector<Vertex> v;
    std::vector<int> tri;
};
struct Mesh {
    int bones = 0;
    std::vector<Part> parts;
};

// Reads the text mesh format into mesh. YM2 adds a bone count and a skeleton word after the magic,
// while YM1 has neither and leaves bones at 0. Returns false for an unknown magic, a part that
// breaks off or a mesh with no parts.
bool parse_ym(const std::string &text, Mesh *mesh) {
    std::istringstream in(text);
    std::string magic;
    in >> magic;
    if (magic == "YM2") {
        std::string skeleton;
        in >> mesh->bones >> skeleton;
    } else if (magic != "YM1") {
        return false;
    }
    for (;;) {
        Part part;
        double chrome, spec[3];
        int nv, nt;
        // A header that cannot be read ends the list of parts, which is how the normal end of the
        // text is noticed.
        if (!(in >> part.shininess >> chrome >> spec[0] >> spec[1] >> spec[2] >> nv >> nt)) break;
        for (int i = 0; i < nv; i++) {
            Vertex v;
            for (double &x : v.p) in >> x;
            for (double &x : v.n) in >> x;
            in >> v.uv[0] >> v.uv[1];
            // Weights are read only as far as this size goes, so a YM1 vertex ends after its
            // texture coordinates.
            v.w.resize(mesh->bones);
            for (double &x : v.w) in >> x;
            part.v.push_back(v);
        }
        for (int i = 0; i < 3 * nt; i++) {
            int k;
            in >> k;
            part.tri.push_back(k);
        }
        // Failed reads in the loops above are caught here once per part, before the part is kept.
        if (!in) return false;
        mesh->parts.push_back(part);
    }
    return !mesh->parts.empty();
}

// Records a test failure and returns an empty or partly read mesh when the entry is absent or
// malformed, so callers must check before using parts[0] or the weights.
Mesh staged_mesh(const std::string &name) {
    Mesh mesh;
    auto it = staged_entries().find(name);
    EXPECT_NE(it, staged_entries().end()) << name;
    if (it != staged_entries().end()) {
        EXPECT_TRUE(parse_ym(it->second, &mesh)) << name;
    }
    return mesh;
}

// Walks the model list up to its null end and looks up each mesh, shape and skin name in the
// staged archive, so a renamed or forgotten entry is reported with its model.
TEST(BikeParts, EveryModelFindsEveryPartAndSkin) {
    for (int i = 0; bike_models[i]; i++) {
        const BikeModel *m = bike_models[i];
        const char *names[] = {m->frame_mesh_name,       m->frame_shape_name,       m->default_bike_skin,
                               m->fork_upper_mesh_name,  m->fork_upper_shape_name,  m->fork_lower_mesh_name,
                               m->fork_lower_shape_name, m->swingarm_mesh_name,     m->swingarm_shape_name,
                               m->front_wheel_mesh_name, m->front_wheel_shape_name, m->rear_wheel_mesh_name,
                               m->rear_wheel_shape_name, m->default_wheel_skin,     m->head_mesh_name,
                               m->default_helmet_skin,   m->body_mesh_name,         m->body_fp_mesh_name,
                               m->rider_shape_name,      m->default_gear_skin,      m->side_plates_mesh_name,
                               m->front_plate_mesh_name, m->back_plate_mesh_name};
        // The names carry one leading character that the archive's entries lack, hence n + 1.
        for (const char *n : names) EXPECT_EQ(staged_entries().count(n + 1), 1u) << m->name << ": " << n;
    }
}

// Goes by the start of the name alone, so the callers test the extension themselves.
bool bike_or_rider_file(const std::string &name) {
    const char *starts[] = {"crf250", "kx250f", "rmz250", "yz250f", "cr125", "kx125",
                            "rm125",  "yz125",  "125sx",  "wheels", "rider_", "front_wheel", "rear_wheel"};
    for (const char *s : starts) {
        if (name.compare(0, std::strlen(s), s) == 0) return true;
    }
    return false;
}

// Reads the image size straight from the PNG header, without decoding, and counts the dashes in
// each skin's name.
TEST(BikeParts, SkinsArePowerOfTwoImagesWithOneDashAtMost) {
    int skins = 0;
    for (const auto &e : staged_entries()) {
        const std::string &name = e.first;
        if (!bike_or_rider_file(name) || name.size() < 4 || name.substr(name.size() - 4) != ".png") continue;
        skins++;
        SCOPED_TRACE(name);
        const std::string &png = e.second;
        // The size fields take up bytes 16 to 23, so a shorter entry must stop the test before
        // they are read.
        ASSERT_GT(png.size(), 24u);
        auto be32 = [&](size_t at) {
            return (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16) |
                   (uint32_t(uint8_t(png[at + 2])) << 8) | uint32_t(uint8_t(png[at + 3]));
        };
        // The 8-byte signature and the first chunk's length and type come before the width at 16
        // and the height at 20, both big-endian.
        uint32_t w = be32(16), h = be32(20);
        // A power of two shares no bit with the number below it: 256 & 255 is 0, while 96 & 95 is
        // 64.
        EXPECT_EQ(w & (w - 1), 0u);
        EXPECT_EQ(h & (h - 1), 0u);
        // Two dashes would make riders look for mesh variants of the skin.
        size_t dashes = 0;
        for (char c : name) dashes += c == '-';
        EXPECT_LE(dashes, 1u);
    }
    // Without a lower bound the test would pass on an empty archive, or if the name filter matched
    // nothing.
    EXPECT_GE(skins, 10 + 3 + 8);
}

// Indices in range, unit normals, chrome parts last.
TEST(BikeParts, MeshesAreWellFormed) {
    int meshes = 0;
    for (const auto &e : staged_entries()) {
        const std::string &name = e.first;
        if (!bike_or_rider_file(name) || name.size() < 3 || name.substr(name.size() - 3) != ".ym") continue;
        SCOPED_TRACE(name);
        Mesh mesh;
        ASSERT_TRUE(parse_ym(e.second, &mesh));
        bool chrome_seen = false;
        for (const Part &part : mesh.parts) {
            // A shininess of -1 marks a chrome part; once one has been seen, an ordinary part
            // after it is an error.
            if (part.shininess == -1) {
                chrome_seen = true;
            } else {
                EXPECT_FALSE(chrome_seen) << "chrome parts come last";
            }
            ASSERT_FALSE(part.tri.empty());
            for (int k : part.tri) {
                // The range checks are fatal, so a bad index ends the test at once.
                ASSERT_GE(k, 0);
                ASSERT_LT(k, int(part.v.size()));
            }
            for (const Vertex &v : part.v) {
                double l = std::sqrt(v.n[0] * v.n[0] + v.n[1] * v.n[1] + v.n[2] * v.n[2]);
                EXPECT_NEAR(l, 1, 1e-4);
                EXPECT_GE(v.uv[0], 0);
                EXPECT_LE(v.uv[0], 1);
            }
        }
        meshes++;
    }
    // At least 60 meshes must have been checked, so a filter that matches too little cannot pass
    // unnoticed.
    EXPECT_GE(meshes, 9 * 6 + 6);
}

// Counter-clockwise front faces: each triangle's winding agrees with its
// vertices' normals (the riders are drawn with back faces culled).
TEST(BikeParts, TrianglesFaceTheirNormals) {
    const char *names[] = {"crf250_frame.ym", "cr125_fork_upper.ym", "front_wheel.ym", "rear_wheel.ym",
                           "rider_body.ym",   "rider_head.ym",       "kx125_swingarm.ym"};
    for (const char *name : names) {
        Mesh mesh = staged_mesh(name);
        int wrong = 0, total = 0;
        for (const Part &part : mesh.parts) {
            for (size_t t = 0; t + 2 < part.tri.size(); t += 3) {
                const Vertex &a = part.v[part.tri[t]], &b = part.v[part.tri[t + 1]], &c = part.v[part.tri[t + 2]];
                double e1[3], e2[3], n[3];
                for (int k = 0; k < 3; k++) {
                    e1[k] = b.p[k] - a.p[k];
                    e2[k] = c.p[k] - a.p[k];
                }
                // The cross product of two edges points to the side from which a, b, c run
                // counter-clockwise. For (0,0,0), (1,0,0), (0,1,0) it is (0,0,1), which agrees
                // with normals along +z.
                n[0] = e1[1] * e2[2] - e1[2] * e2[1];
                n[1] = e1[2] * e2[0] - e1[0] * e2[2];
                n[2] = e1[0] * e2[1] - e1[1] * e2[0];
                double area = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
                // The length is twice the triangle's area; a triangle with almost none has no
                // usable direction and is left out of the count.
                if (area < 1e-9) continue;
                double sum[3] = {a.n[0] + b.n[0] + c.n[0], a.n[1] + b.n[1] + c.n[1], a.n[2] + b.n[2] + c.n[2]};
                total++;
                // Only the sign matters, so the sum of the three normals serves without being
                // averaged or scaled.
                if (n[0] * sum[0] + n[1] * sum[1] + n[2] * sum[2] <= 0) wrong++;
            }
        }
        // Keeps a mesh that failed to load, or holds only degenerate triangles, from passing with
        // no wrong ones.
        EXPECT_GT(total, 0) << name;
        EXPECT_EQ(wrong, 0) << name;
    }
}

// Measures each wheel's first part around the x axis: the farthest point must lie at ring radius
// plus tube radius, and the half width must equal the tube radius.
TEST(BikeParts, WheelsAreToriOfTheModelsSizes) {
    const BikeModel *m = bike_models[0];
    struct Case { const char *name; double ring, tube; };
    const Case cases[] = {{"front_wheel.ym", m->front_wheel_radius, m->front_tube_radius},
                          {"rear_wheel.ym", m->rear_wheel_radius, m->rear_tube_radius}};
    for (const Case &c : cases) {
        Mesh mesh = staged_mesh(c.name);
        ASSERT_FALSE(mesh.parts.empty());
        double outer = 0, max_x = 0;
        for (const Vertex &v : mesh.parts[0].v) {
            // Distance from the axle, so x is left out.
            outer = std::fmax(outer, std::sqrt(v.p[1] * v.p[1] + v.p[2] * v.p[2]));
            max_x = std::fmax(max_x, std::fabs(v.p[0]));
        }
        EXPECT_NEAR(outer, c.ring + c.tube, 0.01) << c.name;
        EXPECT_NEAR(max_x, c.tube, 0.01) << c.name;  // the axle runs along x
    }
}

// Checks the skinned rider meshes in three steps: weights and size of all three, then which bone
// leads in each region of the body, then the gap between back and plate. Left and right are told
// apart by the sign of x throughout.
TEST(BikeParts, RiderBodyIsSkinnedOnNineBonesInTheBindPose) {
    const BikeModel *m = bike_models[0];
    const char *names[] = {"rider_body.ym", "rider_body_fp.ym", "rider_plate.ym"};
    for (const char *name : names) {
        Mesh mesh = staged_mesh(name);
        // Fatal because the code below indexes weights up to 8, which needs nine bones.
        ASSERT_EQ(mesh.bones, 9) << name;
        size_t vertices = 0;
        for (const Part &part : mesh.parts) {
            vertices += part.v.size();
            for (const Vertex &v : part.v) {
                double sum = 0;
                for (double w : v.w) sum += w;
                // Weights that do not add up to 1 would shrink or stretch the skin as the bones
                // move.
                EXPECT_NEAR(sum, 1, 1e-5) << name;
            }
        }
        EXPECT_LT(vertices, 2000u) << name;
    }
    // The bone a point follows, read off the heaviest weight.
    Mesh body = staged_mesh("rider_body.ym");
    // On equal weights the lower bone number wins, as only a larger weight replaces the best.
    auto heaviest = [](const Vertex &v) {
        int best = 0;
        for (int b = 1; b < 9; b++)
            if (v.w[b] > v.w[best]) best = b;
        return best;
    };
    double lowest = 0, widest = 0;
    int blended_elbows = 0;
    for (const Vertex &v : body.parts[0].v) {
        lowest = std::fmin(lowest, v.p[1]);
        widest = std::fmax(widest, std::fabs(v.p[0]));
        const float *elbow = m->skeleton_points[v.p[0] < 0 ? 0 : 1];
        // Stays -1 for a point outside the named regions, which is then not checked. A later rule
        // overrides an earlier one: x = -2.5 with y = -3.5 expects bone 4, not 0.
        int expect = -1;
        if (std::fabs(v.p[0]) > 2.0) expect = v.p[0] < 0 ? 0 : 1;               // hands on the forearms
        if (v.p[1] < -3.0) expect = v.p[0] < 0 ? 4 : 5;                         // boots on the shins
        if (std::fabs(v.p[1]) < 0.3 && std::fabs(v.p[0]) < 0.3) expect = 8;    // torso on the pelvis
        if (std::fabs(v.p[1] + 1.6) < 0.2) expect = v.p[0] < 0 ? 6 : 7;        // thighs
        if (expect >= 0) {
            EXPECT_EQ(heaviest(v), expect) << v.p[0] << " " << v.p[1] << " " << v.p[2];
        }
        // Near an elbow both bones of that arm must pull noticeably, 0 and 2 for negative x and 1
        // and 3 otherwise, so that the sleeve bends smoothly. Depth (z) is not compared.
        if (std::fabs(v.p[0] - elbow[0]) < 0.01 && std::fabs(v.p[1] - elbow[1]) < 0.3) {
            blended_elbows++;
            EXPECT_GT(v.w[v.p[0] < 0 ? 2 : 3], 0.2);
            EXPECT_GT(v.w[v.p[0] < 0 ? 0 : 1], 0.2);
        }
    }
    // Shows that the loop met elbow vertices at all; otherwise the blending checks would never
    // have run.
    EXPECT_GT(blended_elbows, 0);
    EXPECT_NEAR(lowest, -3.91, 0.02);  // boot soles on the pegs
    EXPECT_NEAR(widest, 2.606, 0.02);  // hands

    // The back plate stands clear of the jersey's back, wherever its arms
    // pull the back's top corners.
    double back = 0;
    // Finds the rearmost point (largest z) in the middle strip of the back, over all parts of the
    // body.
    for (const Part &part : body.parts)
        for (const Vertex &v : part.v)
            if (std::fabs(v.p[0]) <= 0.5 && v.p[1] >= -0.1 && v.p[1] <= 1.0) back = std::fmax(back, v.p[2]);
    Mesh plate = staged_mesh("rider_plate.ym");
    for (const Vertex &v : plate.parts[0].v) {
        EXPECT_GT(v.p[2], back + 0.15);
        // The plate hangs wholly on bone 8, the one the torso follows, so it moves rigidly with
        // it.
        EXPECT_EQ(v.w[8], 1);
    }
}

}  // namespace
