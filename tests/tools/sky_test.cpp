// The generated sky pictures against the sky box that draws them.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/test_env.h"
#include "world/view.h"

namespace {

// An RGB picture of three bytes per pixel, rows one after another. A width and height of 0 mark a
// file whose pixel data did not have the promised length.
struct Picture {
    int width = 0, height = 0;
    std::string rgb;
    // Bilinear, as the texture is filtered, at texture coordinates (s, t).
    void sample(double s, double t, double out[3]) const {
        // Pixel centres lie at half steps, so s = 0.5 on a width of 512 gives x = 255.5: an even
        // mix of columns 255 and 256.
        double x = s * width - 0.5, y = t * height - 0.5;
        int x0 = int(std::floor(x)), y0 = int(std::floor(y));
        double fx = x - x0, fy = y - y0;
        for (int c = 0; c < 3; c++) {
            auto at = [&](int px, int py) {
                // Neighbours outside the picture repeat its border pixel, so samples near the edge
                // never blend in the opposite side.
                px = px < 0 ? 0 : px >= width ? width - 1 : px;
                py = py < 0 ? 0 : py >= height ? height - 1 : py;
                // Without the cast to uint8_t, bytes above 127 would turn negative where char is
                // signed.
                return double(uint8_t(rgb[(size_t(py) * width + px) * 3 + c]));
            };
            double top = at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx;
            double bottom = at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx;
            out[c] = top * (1 - fy) + bottom * fy;
        }
    }
};

Picture read_ppm(const std::string &path) {
    Picture p;
    std::string bytes = test_read_file(path);
    int maxval = 0, used = 0;
    // %n stores how many characters were read but is not counted in the result, so a full header
    // gives 3.
    if (sscanf(bytes.c_str(), "P6 %d %d %d%n", &p.width, &p.height, &maxval, &used) != 3 || maxval != 255)
        return p;
    // Exactly one whitespace byte separates the header from the pixels; skipping more could
    // swallow a pixel whose value looks like a space.
    p.rgb = bytes.substr(size_t(used) + 1);
    if (p.rgb.size() != size_t(p.width) * p.height * 3) p.width = p.height = 0;
    return p;
}

class Sky : public testing::Test {
protected:
    // Runs once for the whole suite, so the tests share one run of the generator and must leave
    // the pictures unchanged.
    static void SetUpTestSuite() {
        loose = new std::string(test_make_dir("sky_loose"));
        std::string command = std::string(KS_DATAGEN_PATH) + " --out " + test_make_dir("sky_out") + " --loose " +
                              *loose + " > /dev/null 2>&1";
        int status = system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        // The first five names must stay in the order of sky_box_corners, because one index picks
        // both the picture and its corners. The environment map comes last and has no face on the
        // box.
        static const char *const names[6] = {"sky-n.ppm", "sky-e.ppm", "sky-s.ppm",
                                             "sky-w.ppm", "sky-u.ppm", "sky-env.ppm"};
        for (int i = 0; i < 6; i++) faces[i] = read_ppm(*loose + "/" + names[i]);
    }
    static void TearDownTestSuite() { delete loose; }
    static std::string *loose;
    static Picture faces[6];
};
std::string *Sky::loose = nullptr;
Picture Sky::faces[6];

// Where a point of the cube lies in a face's picture, by the sky box's own
// corner table; false when it is not on that face.
bool face_coordinates(int face, const double p[3], double *s, double *t) {
    // Corner 0 to corner 3 runs along s, and corner 0 to corner 1 along t. The cube's edges are 2
    // long, so dividing the dot products by 4, the squared length, gives fractions from 0 to 1.
    const float(*c)[3] = sky_box_corners[face];
    double a = 0, b = 0, off = 0;
    for (int i = 0; i < 3; i++) {
        a += (p[i] - c[0][i]) * (c[3][i] - c[0][i]) / 4;
        b += (p[i] - c[0][i]) * (c[1][i] - c[0][i]) / 4;
    }
    // The projection ignores distance from the face's plane, so the point is rebuilt from a and b
    // and compared with the original.
    for (int i = 0; i < 3; i++) {
        double q = c[0][i] + a * (c[3][i] - c[0][i]) + b * (c[1][i] - c[0][i]);
        off += std::fabs(q - p[i]);
    }
    // The fractions map to 1/128 through 127/128, which on a 512-pixel face keeps the cube's edge
    // 4 pixels inside the picture's border.
    if (off > 1e-6 || a < -1e-9 || a > 1 + 1e-9 || b < -1e-9 || b > 1 + 1e-9) return false;
    *s = 1.0 / 128 + a * 126 / 128;
    *t = 1.0 / 128 + b * 126 / 128;
    return true;
}

TEST_F(Sky, FacesAreSquarePicturesOfOneSize) {
    for (const Picture &p : faces) {
        EXPECT_EQ(p.width, 512);
        EXPECT_EQ(p.height, 512);
    }
}

TEST_F(Sky, EveryCubeEdgeJoinsWithoutASeam) {
    int edges = 0;
    double worst = 0;
    for (int f = 0; f < 5; f++)
        for (int k = 0; k < 4; k++) {
            const float *a = sky_box_corners[f][k], *b = sky_box_corners[f][(k + 1) % 4];
            // Starting at f + 1 counts each shared edge once. Both ends lying on face g means the
            // whole edge does.
            for (int g = f + 1; g < 5; g++) {
                double s, t;
                double pa[3] = {a[0], a[1], a[2]}, pb[3] = {b[0], b[1], b[2]};
                if (!face_coordinates(g, pa, &s, &t) || !face_coordinates(g, pb, &s, &t)) continue;
                edges++;
                // The 63 inner points are compared; the cube's corners themselves are left out.
                for (int i = 1; i < 64; i++) {
                    double u = i / 64.0, p[3];
                    for (int c = 0; c < 3; c++) p[c] = a[c] + (b[c] - a[c]) * u;
                    double sf, tf, sg, tg, cf[3], cg[3];
                    ASSERT_TRUE(face_coordinates(f, p, &sf, &tf));
                    ASSERT_TRUE(face_coordinates(g, p, &sg, &tg));
                    faces[f].sample(sf, tf, cf);
                    faces[g].sample(sg, tg, cg);
                    for (int c = 0; c < 3; c++) {
                        double d = std::fabs(cf[c] - cg[c]);
                        if (d > worst) worst = d;
                        EXPECT_LE(d, 4) << "faces " << f << " and " << g << " at " << p[0] << " " << p[1] << " "
                                        << p[2];
                    }
                }
            }
        }
    // The four walls' sides and the tops of the walls against the up face.
    EXPECT_EQ(edges, 8);
    RecordProperty("worst_edge_difference", std::to_string(worst));
}

TEST_F(Sky, TheSunIsABrightDiscWhereTheLightingPutsItAndTheSkyIsBlue) {
    // The sun of the start track's lighting, on the cube.
    double sun[3] = {-0.4375, 0.625, 0.625}, m = 0.625;
    // Dividing by the largest component moves the direction onto the cube's surface, here to
    // (-0.7, 1, 1). That is on an edge, so more than one face may hold it and each must show the
    // disc.
    for (double &v : sun) v /= m;
    int found = 0;
    for (int f = 0; f < 5; f++) {
        double s, t;
        if (!face_coordinates(f, sun, &s, &t)) continue;
        found++;
        double c[3];
        faces[f].sample(s, t, c);
        for (double v : c) EXPECT_GE(v, 240) << "face " << f;
    }
    EXPECT_GE(found, 1);
    // Straight up, and up in the environment map's centre: blue sky.
    double zenith[3], env[3];
    faces[4].sample(0.5, 0.5, zenith);
    faces[5].sample(0.5, 0.5, env);
    for (const double *c : {zenith, env}) {
        EXPECT_GT(c[2], c[0] + 40);
        EXPECT_GT(c[2], 150);
    }
    // The bottom of every wall is the hazy ground beyond the field, darker than the sky.
    for (int f = 0; f < 4; f++) {
        // t grows downwards on the walls, so 0.95 is near the bottom and 0.2 near the top.
        double low[3], high[3];
        faces[f].sample(0.5, 0.95, low);
        faces[f].sample(0.5, 0.2, high);
        EXPECT_LT(low[2], high[2]) << f;
    }
}

}  // namespace
