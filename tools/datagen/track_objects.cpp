// The start track's objects: the starting gate, hay bales along the grid and
// at the apexes, an announcer tower, banner arches over the finish straight, the
// trees, bushes and crowds as billboards, and the start board, laps board and
// flaggers. Every number is a multiple of 1/64 (or a short decimal), so that
// the game's savers write the files back byte for byte.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/datagen/datagen.h"
#include "tools/datagen/datagen_font.h"
#include "tools/datagen/datagen_math.h"
#include "tools/datagen/png_writer.h"
#include "tools/datagen/rabbithill_layout.h"
#include "tools/datagen/ym_mesh.h"

namespace {

const double two_pi = 2 * datagen_pi;

double q64(double v) { return datagen_floor(v * 64 + 0.5) / 64; }

std::string num(double v) {
    float f = float(v);
    if (f == 0) f = 0;
    return datagen_format("%f", double(f));
}

void add_png(DatagenArchive *archive, const std::string &name, const YmImage &image,
             bool max_alpha = false) {
    std::vector<std::pair<std::string, std::string>> texts;
    if (max_alpha) texts.push_back({"Comment", "[mip_max_alpha]"});
    datagen_add(archive, name, png_encode(image.width, image.height, image.channels, 8, image.pixels, texts));
}

uint8_t clamp_byte(double v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// ---------------------------------------------------------------------------
// Where things may stand
// ---------------------------------------------------------------------------

struct Clearance {
    const RabbithillLayout *layout;
    std::vector<double> half_width;  // per loop sample

    // Distance from (x, z) to the nearest track edge: negative inside the
    // loop band or the spur.
    double edge_distance(double x, double z) const {
        double best = 1e30;
        const RabbithillPath &loop = layout->loop;
        for (size_t i = 0; i < loop.x.size(); i += 2) {
            double dx = x - loop.x[i], dz = z - loop.z[i];
            double d = std::sqrt(dx * dx + dz * dz) - half_width[i];
            if (d < best) best = d;
        }
        const RabbithillPath &spur = layout->spur;
        for (size_t i = 0; i < spur.x.size(); i += 2) {
            double w = rabbithill_spur_half_width(layout, spur.s[i]);
            double dx = x - spur.x[i], dz = z - spur.z[i];
            double d = std::sqrt(dx * dx + dz * dz) - w;
            if (d < best) best = d;
        }
        // The grid pad and the run behind it.
        double ax = std::fabs(x - layout->grid_x) - 100, az = z - (layout->grid_z + 25);
        if (ax < 0 && z > layout->grid_z - 40 && az < 0) best = best < -1 ? best : -1;
        return best;
    }
};

Clearance clearance_of(const RabbithillLayout *layout) {
    Clearance c{layout, {}};
    for (size_t i = 0; i < layout->loop.x.size(); i++)
        c.half_width.push_back(rabbithill_loop_half_width(layout, layout->loop.s[i]));
    return c;
}

bool inside_field(double x, double z, double margin) {
    return x > margin && z > margin && x < 1024 - margin && z < 1024 - margin;
}

// ---------------------------------------------------------------------------
// Meshes and pictures
// ---------------------------------------------------------------------------

void write_startgate(DatagenArchive *archive) {
    // Modelled dropped: a grid plate lying flat from the hinge (z = 0) toward
    // the riders, with a hinge tube along x; both windings.
    YmMesh mesh = ym_mesh(0);
    ym_part(&mesh, 24, 0, 0.6);
    ym_quad_both(&mesh, ym_vec(-1.95, 0.02, 0), ym_vec(3.9, 0, 0), ym_vec(0, 0, 3.2), 0, 0, 1, 1);
    ym_tube(&mesh, ym_vec(-2.0, 0.08, 0), ym_vec(2.0, 0.08, 0), 0.08, 8, YmRect{0, 0, 16, 16});
    datagen_add_text(archive, "startgate.ym", ym_text(mesh));

    // A galvanised grid with yellow stripes near the top edge.
    std::string ppm = datagen_format("P6\n128 128\n255\n");
    for (int y = 0; y < 128; y++)
        for (int x = 0; x < 128; x++) {
            bool bar = (x % 16) < 3 || (y % 16) < 3;
            bool stripe = y >= 104 && ((x + y) / 12) % 2 == 0;
            uint8_t r, g, b;
            if (stripe)
                r = 230, g = 190, b = 30;
            else if (bar)
                r = 176, g = 182, b = 188;
            else
                r = 70, g = 72, b = 76;
            ppm += char(r);
            ppm += char(g);
            ppm += char(b);
        }
    datagen_add_text(archive, "startgate.ppm", ppm);
}

// A bale of straw: 4 ft long along x, 2 x 2 ft, standing on the ground.
void write_haybale(DatagenArchive *archive) {
    YmMesh mesh = ym_mesh(0);
    ym_part(&mesh, 4, 0, 0.05);
    ym_box(&mesh, ym_vec(0, 1, 0), ym_vec(2, 1, 1), YmRect{0, 0, 128, 128});
    datagen_add_text(archive, "statues/haybale.ym", ym_text(mesh));
    DatagenRandom random;
    datagen_random_init(&random, datagen_seed("statues/haybale.png"));
    YmImage image = ym_image(128, 128, 3);
    for (int y = 0; y < 128; y++)
        for (int x = 0; x < 128; x++) {
            double streak = datagen_random_unit(&random) * 50 - 25 + ((y % 8) < 1 ? -30 : 0);
            uint8_t px[4] = {clamp_byte(196 + streak), clamp_byte(164 + streak), clamp_byte(84 + streak * 0.5), 255};
            // Two bands of twine.
            if ((x >= 30 && x < 34) || (x >= 94 && x < 98)) px[0] = 120, px[1] = 90, px[2] = 50;
            ym_set(&image, x, y, px);
        }
    add_png(archive, "statues/haybale.png", image);
    std::string shp = "2\n";
    for (int s = -1; s <= 1; s += 2)
        shp += datagen_format("%f %f %f %f %f %f %f\n", double(s), 1.0, 0.0, 1.0, 0.6, 20000.0, 1000.0);
    datagen_add_text(archive, "statues/haybale.shp", shp);
}

// An announcer tower: four legs, a cabin 12 ft up, a roof.
void write_tower(DatagenArchive *archive) {
    YmMesh mesh = ym_mesh(0);
    ym_part(&mesh, 8, 0, 0.2);
    const YmRect wood = {0, 0, 64, 64}, cabin = {64, 0, 128, 64}, roof = {0, 64, 64, 128};
    for (int sx = -1; sx <= 1; sx += 2)
        for (int sz = -1; sz <= 1; sz += 2) ym_box(&mesh, ym_vec(4.5 * sx, 6, 4.5 * sz), ym_vec(0.35, 6, 0.35), wood);
    ym_box(&mesh, ym_vec(0, 12.25, 0), ym_vec(5.5, 0.25, 5.5), wood);
    ym_box(&mesh, ym_vec(0, 15, 0), ym_vec(5, 2.5, 5), cabin);
    ym_box(&mesh, ym_vec(0, 17.75, 0), ym_vec(6, 0.25, 6), roof);
    datagen_add_text(archive, "statues/tower.ym", ym_text(mesh));
    YmImage image = ym_image(128, 128, 3);
    const uint8_t timber[4] = {122, 88, 56, 255}, wall[4] = {214, 206, 190, 255}, tin[4] = {96, 104, 112, 255};
    ym_fill(&image, wood, timber);
    ym_fill(&image, cabin, wall);
    ym_fill(&image, YmRect{64, 20, 128, 40}, tin);  // the window band
    ym_fill(&image, roof, tin);
    ym_fill(&image, YmRect{64, 64, 128, 128}, timber);
    add_png(archive, "statues/tower.png", image);
    // Spheres up the legs: a bike can ride between them but not through.
    std::string shp = "16\n";
    for (int sx = -1; sx <= 1; sx += 2)
        for (int sz = -1; sz <= 1; sz += 2)
            for (int k = 0; k < 4; k++)
                shp += datagen_format("%f %f %f %f %f %f %f\n", 4.5 * sx, 0.75 + 1.5 * k, 4.5 * sz, 0.75, 0.5,
                                      20000.0, 1000.0);
    datagen_add_text(archive, "statues/tower.shp", shp);
}

// A banner arch 48 ft wide: two posts and a banner 14 to 18 ft up, seen from
// both sides; no shape, the posts stand off the track.
void write_arch(DatagenArchive *archive) {
    YmMesh mesh = ym_mesh(0);
    ym_part(&mesh, 8, 0, 0.2);
    const YmRect post = {0, 192, 32, 256};
    for (int s = -1; s <= 1; s += 2) ym_box(&mesh, ym_vec(24.0 * s, 9, 0), ym_vec(0.5, 9, 0.5), post);
    ym_quad_both(&mesh, ym_vec(-23.5, 14, 0), ym_vec(47, 0, 0), ym_vec(0, 4, 0), 0, 0.25, 1, 1);
    datagen_add_text(archive, "statues/arch.ym", ym_text(mesh));
    YmImage image = ym_image(256, 256, 3);
    const uint8_t red[4] = {200, 36, 30, 255}, white[4] = {240, 240, 236, 255}, grey[4] = {90, 90, 96, 255};
    ym_fill(&image, YmRect{0, 0, 256, 192}, red);
    ym_fill(&image, YmRect{0, 0, 256, 12}, white);
    ym_fill(&image, YmRect{0, 180, 256, 192}, white);
    ym_fill(&image, post, grey);
    std::vector<uint8_t> rgb(size_t(256) * 256 * 3);
    for (size_t i = 0; i < rgb.size(); i++) rgb[i] = image.pixels[i];
    const char *text = "RABBIT HILL MX";
    double em = 40, w = datagen_text_width(datagen_face_sans_bold, em, text);
    if (w > 232) em = em * 232 / w, w = datagen_text_width(datagen_face_sans_bold, em, text);
    datagen_draw_text(&rgb, 256, 256, datagen_face_sans_bold, em, (256 - w) / 2, 108, text, 255, 255, 255);
    image.pixels = rgb;
    add_png(archive, "statues/arch.png", image);
}

// ---------------------------------------------------------------------------
// Billboard pictures (RGBA, alpha kept through the mipmaps)
// ---------------------------------------------------------------------------

YmImage picture(int w, int h) { return ym_image(w, h, 4); }

void put(YmImage *image, int x, int y, double r, double g, double b, double a) {
    if (x < 0 || y < 0 || x >= image->width || y >= image->height) return;
    uint8_t px[4] = {clamp_byte(r), clamp_byte(g), clamp_byte(b), clamp_byte(a)};
    ym_set(image, x, y, px);
}

// Rows run from the top of the picture (row 0) to its foot.
void write_pine(DatagenArchive *archive) {
    DatagenRandom random;
    datagen_random_init(&random, datagen_seed("billboards/pine.png"));
    YmImage image = picture(64, 128);
    for (int y = 0; y < 128; y++)
        for (int x = 0; x < 64; x++) {
            double t = y / 127.0, cx = std::fabs(x + 0.5 - 32) / 32;
            // Tiers of branches, wider toward the foot.
            double tier = (y % 16) / 16.0;
            double width = (0.1 + 0.85 * t) * (0.75 + 0.25 * tier);
            double n = datagen_random_unit(&random);
            if (y < 116 && cx < width && n > 0.12) {
                double shade = 0.6 + 0.4 * (1 - cx / width) + (n - 0.5) * 0.3;
                put(&image, x, y, 34 * shade, 84 * shade, 40 * shade, 255);
            } else if (y >= 112 && cx < 0.08) {
                put(&image, x, y, 92, 64, 40, 255);
            }
        }
    add_png(archive, "billboards/pine.png", image, true);
}

void write_broadleaf(DatagenArchive *archive) {
    DatagenRandom random;
    datagen_random_init(&random, datagen_seed("billboards/broadleaf.png"));
    YmImage image = picture(128, 128);
    // A crown of overlapping blobs over a trunk.
    double blobs[9][3];
    for (auto &b : blobs) {
        b[0] = 64 + datagen_random_range(&random, -34, 34);
        b[1] = 48 + datagen_random_range(&random, -26, 20);
        b[2] = datagen_random_range(&random, 18, 28);
    }
    for (int y = 0; y < 128; y++)
        for (int x = 0; x < 128; x++) {
            double best = 1e9, light = 0;
            for (auto &b : blobs) {
                double dx = x - b[0], dy = y - b[1];
                double d = std::sqrt(dx * dx + dy * dy) / b[2];
                if (d < best) best = d, light = 1 - (dy / b[2]) * 0.4;
            }
            double n = datagen_random_unit(&random);
            if (best < 1 && n > 0.08) {
                double shade = (0.55 + 0.3 * light) * (0.85 + 0.3 * n);
                put(&image, x, y, 60 * shade, 112 * shade, 44 * shade, 255);
            } else if (y > 70 && std::fabs(x - 64) < 5 + (y - 70) * 0.05) {
                put(&image, x, y, 86, 62, 42, 255);
            }
        }
    add_png(archive, "billboards/broadleaf.png", image, true);
}

void write_bush(DatagenArchive *archive) {
    DatagenRandom random;
    datagen_random_init(&random, datagen_seed("billboards/bush.png"));
    YmImage image = picture(128, 64);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 128; x++) {
            double dx = (x + 0.5 - 64) / 64, dy = (y + 0.5 - 64) / 60;
            double r = dx * dx + dy * dy;
            double n = datagen_random_unit(&random);
            if (r < 1 - 0.25 * n) {
                double shade = 0.6 + 0.5 * (1 - r) + (n - 0.5) * 0.2;
                put(&image, x, y, 70 * shade, 104 * shade, 46 * shade, 255);
            }
        }
    add_png(archive, "billboards/bush.png", image, true);
}

// A row of spectators, grey so that a colour prefix tints their clothes.
// A course marker: a yellow board with two black chevrons pointing the way
// the track turns, on a grey post. Rows run from the top.
void write_marker(DatagenArchive *archive, const char *name, bool left) {
    YmImage image = picture(64, 64);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            if (y < 36 && x >= 4 && x < 60) {
                bool edge = y < 2 || y >= 34 || x < 6 || x >= 58;
                // Two chevrons, their points toward the turn.
                int u = left ? x : 63 - x, v = std::abs(y - 18);
                bool chevron = false;
                for (int c = 0; c < 2; c++) {
                    int d = u - (12 + 20 * c) - v;
                    chevron |= d >= 0 && d < 8 && v < 14;
                }
                if (edge || chevron) put(&image, x, y, 20, 20, 20, 255);
                else put(&image, x, y, 236, 196, 32, 255);
            } else if (y >= 36 && x >= 29 && x < 35) {
                put(&image, x, y, 120, 120, 124, 255);
            }
        }
    add_png(archive, name, image, true);
}

void write_crowd(DatagenArchive *archive) {
    DatagenRandom random;
    datagen_random_init(&random, datagen_seed("billboards/crowd.png"));
    YmImage image = picture(256, 128);
    for (int p = 0; p < 22; p++) {
        double cx = 8 + p * 11.5 + datagen_random_range(&random, -3, 3);
        double height = datagen_random_range(&random, 84, 112);
        double shirt = datagen_random_range(&random, 150, 250);
        double skin = datagen_random_range(&random, 150, 230);
        double head_y = 128 - height + 9;
        for (int y = 0; y < 128; y++)
            for (int x = int(cx) - 10; x <= int(cx) + 10; x++) {
                double dx = x - cx;
                if ((dx * dx + (y - head_y) * (y - head_y)) < 64)
                    put(&image, x, y, skin, skin * 0.8, skin * 0.65, 255);
                else if (y > head_y + 7 && y < head_y + 50 && std::fabs(dx) < 8)
                    put(&image, x, y, shirt, shirt, shirt, 255);
                else if (y >= head_y + 50 && std::fabs(dx) < 6 && std::fabs(dx) > 0.8)
                    put(&image, x, y, 60, 64, 90, 255);
            }
    }
    add_png(archive, "billboards/crowd.png", image, true);
}

// A flagger in orange with a yellow flag: lowered, or raised and waving.
void write_flagger(DatagenArchive *archive, const std::string &name, bool raised) {
    YmImage image = picture(64, 128);
    for (int y = 0; y < 128; y++)
        for (int x = 0; x < 64; x++) {
            double dx = x - 32;
            if (dx * dx + (y - 30) * (y - 30) < 49)
                put(&image, x, y, 210, 170, 140, 255);
            else if (y > 38 && y < 80 && std::fabs(dx) < 9)
                put(&image, x, y, 240, 120, 30, 255);
            else if (y >= 80 && y < 128 && std::fabs(dx) < 8 && std::fabs(dx) > 1)
                put(&image, x, y, 50, 56, 80, 255);
        }
    // Pole and flag.
    int top = raised ? 4 : 60;
    for (int y = top; y < top + 50; y++) put(&image, 46, y, 60, 60, 60, 255);
    for (int y = top; y < top + 20; y++)
        for (int x = 47; x < 64; x++) {
            double wave = raised ? 3 * datagen_sin((x - 47) * 0.5) : 0;
            if (y - top > wave) put(&image, x, y, 250, 226, 30, 255);
        }
    add_png(archive, name, image, true);
}

// A board with big lettering or a flag.
void write_board(DatagenArchive *archive, const std::string &name, const char *text, int kind) {
    YmImage image = ym_image(128, 128, 3);
    std::vector<uint8_t> rgb(size_t(128) * 128 * 3, 0);
    for (int y = 0; y < 128; y++)
        for (int x = 0; x < 128; x++) {
            uint8_t *p = &rgb[(size_t(y) * 128 + x) * 3];
            bool frame = x < 6 || y < 6 || x >= 122 || y >= 122;
            uint8_t v = frame ? 40 : 245;
            if (kind == 2 && !frame) v = 255;                                 // white flag
            if (kind == 3 && !frame) v = (((x - 6) / 29 + (y - 6) / 29) % 2) ? 20 : 245;  // chequered
            if (kind == 1 && !frame) {                                         // edge-on: a dark bar
                v = std::fabs(x - 64) < 6 ? 50 : 0;
            }
            p[0] = p[1] = p[2] = v;
            if (kind == 4 && !frame) p[0] = 250, p[1] = 210, p[2] = 40;  // halfway: yellow
        }
    if (text && text[0]) {
        double em = 84;
        double w = datagen_text_width(datagen_face_sans_bold, em, text);
        if (w > 110) em = em * 110 / w, w = 110;
        datagen_draw_text(&rgb, 128, 128, datagen_face_sans_bold, em, (128 - w) / 2, 96, text, 20, 20, 20);
    }
    image.pixels = rgb;
    add_png(archive, name, image);
}

// ---------------------------------------------------------------------------
// The track's object files
// ---------------------------------------------------------------------------

struct Placement {
    std::string statues, billboards;
    int billboard_count = 0;
};

void statue(Placement *p, double x, double yoff, double z, double angle, const char *mesh, const char *texture,
            const char *shape) {
    p->statues += "[" + num(q64(x)) + " " + num(q64(yoff)) + " " + num(q64(z)) + "] " + num(q64(angle)) + " " +
                  mesh + " " + texture + " " + shape + "\n";
}

void billboard(Placement *p, double x, double z, double size, double aspect, const std::string &texture) {
    p->billboards += "[" + num(q64(x)) + " " + num(0) + " " + num(q64(z)) + "] " + num(size) + " " + num(aspect) +
                     " " + texture + "\n";
    p->billboard_count++;
}

// Heading that lays a statue's local x axis along the direction (dx, dz).
double angle_along(double dx, double dz) { return datagen_atan2(-dz, dx); }

// Whether (x, z) lies within `margin` feet of the straight way from one gate
// to the next, which a rider who has lost the course rides to find it.
bool near_gate_chord(const RabbithillLayout *layout, double x, double z, double margin) {
    size_t n = layout->gates.size();
    for (size_t i = 0; i < n; i++) {
        const RabbithillGate &a = layout->gates[i], &b = layout->gates[(i + 1) % n];
        double ux = b.x - a.x, uz = b.z - a.z, wx = x - a.x, wz = z - a.z;
        double len2 = ux * ux + uz * uz;
        double t = len2 > 0 ? std::clamp((wx * ux + wz * uz) / len2, 0.0, 1.0) : 0;
        double ex = wx - t * ux, ez = wz - t * uz;
        if (ex * ex + ez * ez < margin * margin) return true;
    }
    return false;
}

// The loop's turning at each sample: the cross product of the tangents eight
// samples either side, per sample between them.
std::vector<double> loop_curvature(const RabbithillPath &loop) {
    size_t n = loop.x.size();
    std::vector<double> curve(n);
    for (size_t i = 0; i < n; i++) {
        size_t a = (i + n - 8) % n, b = (i + 8) % n;
        curve[i] = (loop.tx[a] * loop.tz[b] - loop.tz[a] * loop.tx[b]) / 16.0;
    }
    return curve;
}

// A turn's apex: at least the given turning, and the most within 40 samples.
bool turn_peak(const std::vector<double> &curve, size_t i, double least) {
    size_t n = curve.size();
    double c = std::fabs(curve[i]);
    if (c < least) return false;
    bool peak = true;
    for (size_t j = 1; j <= 40 && peak; j++)
        peak = c >= std::fabs(curve[(i + j) % n]) && c > std::fabs(curve[(i + n - j) % n]);
    return peak;
}

void place_haybales(Placement *p, const RabbithillLayout *layout, const Clearance &clear) {
    const char *mesh = "@statues/haybale.ym", *tex = "@statues/haybale.png", *shp = "@statues/haybale.shp";
    // Along both sides of the grid pad, end to end along z.
    for (int side = -1; side <= 1; side += 2)
        for (double z = layout->grid_z - 26; z <= layout->grid_z + 18; z += 4.5)
            statue(p, layout->grid_x + side * 96, 0, z, datagen_pi / 2, mesh, tex, shp);
    // A row behind the grid, where nobody rides.
    for (double x = layout->grid_x - 92; x <= layout->grid_x + 92; x += 4.5)
        statue(p, x, 0, layout->grid_z + 22, 0, mesh, tex, shp);
    // At the apex of every turn, a few feet inside the track's edge, but none
    // on the straight way from gate to gate: that is where a rider who cuts
    // the corner or has lost the course heads, and the keys have no reverse
    // to get him off a bale.
    const RabbithillPath &loop = layout->loop;
    size_t n = loop.x.size();
    std::vector<double> curve = loop_curvature(loop);
    for (size_t i = 0; i < n; i++) {
        if (!turn_peak(curve, i, 1.0 / 70)) continue;
        // The inside of the turn: the side the tangent turns toward.
        double side = curve[i] > 0 ? 1 : -1;
        for (int k = -1; k <= 1; k++) {
            size_t at = size_t((long(i) + long(n) + k * 5) % long(n));
            double nx = -loop.tz[at] * side, nz = loop.tx[at] * side;
            double off = clear.half_width[at] + 4;
            double x = loop.x[at] + nx * off, z = loop.z[at] + nz * off;
            if (clear.edge_distance(x, z) < 2.5 || near_gate_chord(layout, x, z, 30))
                continue;
            statue(p, x, 0, z, angle_along(loop.tx[at], loop.tz[at]), mesh, tex, shp);
        }
    }
}

void place_tower_and_arches(Placement *p, const RabbithillLayout *layout, const Clearance &clear) {
    // The tower looks over the grid from its east side.
    double tx = layout->grid_x + 120, tz = layout->grid_z - 10;
    if (clear.edge_distance(tx, tz) > 8 && inside_field(tx, tz, 20))
        statue(p, tx, 0, tz, 0, "@statues/tower.ym", "@statues/tower.png", "@statues/tower.shp");
    // Arches across the finish straight, one over the finish line, their
    // posts off the track.
    const RabbithillGate &finish = layout->gates[0];
    for (double back : {0.0, 60.0}) {
        double x = finish.x - finish.dx * back, z = finish.z - finish.dz * back;
        statue(p, x, 0, z, angle_along(-finish.dz, finish.dx), "@statues/arch.ym", "@statues/arch.png", "null");
    }
}

void place_billboards(Placement *p, const RabbithillLayout *layout, const Clearance &clear) {
    DatagenRandom random;
    datagen_random_init(&random, datagen_seed("rabbithill/billboards"));
    // Crowds along the grid's sides and around the hairpin, tinted.
    const char *tints[] = {"#ff8040#", "#40a0ff#", "#ffe040#", "#60d060#", "#e04060#", ""};
    auto crowd = [&](double x, double z) {
        int t = int(datagen_random_next(&random) % 6);
        std::string name = std::string(tints[t]) + "@billboards/crowd.png";
        billboard(p, x, z, 6, 2.5, name);
    };
    for (int side = -1; side <= 1; side += 2)
        for (double z = layout->grid_z - 40; z <= layout->grid_z + 20; z += 15) {
            crowd(layout->grid_x + side * 104, z);
            crowd(layout->grid_x + side * 112, z + 7);
        }
    for (double x = layout->grid_x - 90; x <= layout->grid_x + 90; x += 15) crowd(x, layout->grid_z + 32);
    // The hairpin: the sharpest turn, watched from its outside.
    const RabbithillPath &loop = layout->loop;
    size_t n = loop.x.size(), sharp = 0;
    double sharpest = 0;
    for (size_t i = 0; i < n; i++) {
        size_t a = (i + n - 8) % n, b = (i + 8) % n;
        double c = std::fabs(loop.tx[a] * loop.tz[b] - loop.tz[a] * loop.tx[b]);
        if (c > sharpest) sharpest = c, sharp = i;
    }
    for (int k = -40; k <= 40; k += 8) {
        size_t at = size_t((long(sharp) + long(n) + k) % long(n));
        size_t a = (at + n - 8) % n, b = (at + 8) % n;
        double turn = loop.tx[a] * loop.tz[b] - loop.tz[a] * loop.tx[b];
        double side = turn > 0 ? -1 : 1;  // the outside
        for (double off : {12.0, 19.0}) {
            double nx = -loop.tz[at] * side, nz = loop.tx[at] * side;
            double w = clear.half_width[at] + off;
            double x = loop.x[at] + nx * w, z = loop.z[at] + nz * w;
            if (clear.edge_distance(x, z) > 8) crowd(x, z);
        }
    }
    // Trees and bushes in clusters over the field, clear of the track.
    struct Kind {
        const char *texture;
        double size, aspect, clearance;
    };
    const Kind pine = {"@billboards/pine.png", 35, 0.45, 18}, leaf = {"@billboards/broadleaf.png", 28, 0.9, 22},
               bush = {"@billboards/bush.png", 6, 1.6, 7};
    int placed = 0, tries = 0;
    while (placed < 1450 && tries < 200000) {
        tries++;
        double cx = datagen_random_range(&random, 30, 994), cz = datagen_random_range(&random, 30, 994);
        if (clear.edge_distance(cx, cz) < 20) continue;
        double pick = datagen_random_unit(&random);
        const Kind &kind = pick < 0.45 ? pine : (pick < 0.75 ? leaf : bush);
        int count = 8 + int(datagen_random_next(&random) % 18);
        double spread = kind.size == 6 ? 18 : 45;
        for (int k = 0; k < count && placed < 1450; k++) {
            double a = datagen_random_unit(&random) * two_pi, r = datagen_random_unit(&random) * spread;
            double x = cx + datagen_cos(a) * r, z = cz + datagen_sin(a) * r;
            if (!inside_field(x, z, 12) || clear.edge_distance(x, z) < kind.clearance) continue;
            // Bushes gather round the feet of the trees too.
            const Kind &k2 = (kind.size != 6 && datagen_random_unit(&random) < 0.25) ? bush : kind;
            double size = k2.size * datagen_random_range(&random, 0.8, 1.2);
            billboard(p, x, z, datagen_floor(size * 4 + 0.5) / 4, k2.aspect, k2.texture);
            placed++;
        }
    }
}

// Markers along the outside of every turn, beyond the track's edge and off
// the racing line: a rider who has left the track sees where it goes.
void place_turn_markers(Placement *p, const RabbithillLayout *layout, const Clearance &clear) {
    const RabbithillPath &loop = layout->loop;
    size_t n = loop.x.size();
    std::vector<double> curve = loop_curvature(loop);
    for (size_t i = 0; i < n; i++) {
        if (!turn_peak(curve, i, 1.0 / 150)) continue;
        // The outside of the turn: away from the side the tangent turns toward.
        double side = curve[i] > 0 ? -1 : 1;
        bool left = curve[i] < 0;
        for (int k = -2; k <= 2; k++) {
            size_t at = size_t((long(i) + long(n) + k * 18) % long(n));
            double nx = -loop.tz[at] * side, nz = loop.tx[at] * side;
            double off = clear.half_width[at] + 12;
            double x = loop.x[at] + nx * off, z = loop.z[at] + nz * off;
            if (clear.edge_distance(x, z) < 8 || !inside_field(x, z, 12)) continue;
            billboard(p, x, z, 4, 1, left ? "@billboards/marker_left.png" : "@billboards/marker_right.png");
        }
    }
}

std::string flaggers_text(const RabbithillLayout *layout, const Clearance &clear) {
    // The start board stands ahead of the grid's east end and swings down
    // into view; the laps board stands by the finish line.
    double bx = layout->grid_x + 100, bz = layout->grid_z - 34;
    std::string t = "[" + num(q64(bx)) + " " + num(2) + " " + num(q64(bz)) + "] [" + num(q64(bx)) + " " + num(6) +
                    " " + num(q64(bz)) + "] " + num(4) + " " + num(1) + " " + num(0.5) +
                    " @flag/board_30.png @flag/board_turn.png @flag/board_edge.png @flag/board_5_up.png "
                    "@flag/board_5.png\n";
    const RabbithillGate &finish = layout->gates[0];
    double lx = finish.x - finish.dz * (finish.radius + 6), lz = finish.z + finish.dx * (finish.radius + 6);
    t += "[" + num(q64(lx)) + " " + num(5) + " " + num(q64(lz)) + "] " + num(4) + " " + num(1) +
         " @flag/laps.png @flag/laps_half.png @flag/laps_white.png @flag/laps_chequered.png\n";
    // A flagger beside the track before each gate that follows a jump or a
    // blind rise, watching that gate.
    int gate_count = int(layout->gates.size());
    for (int g = 2; g < gate_count; g++) {
        const RabbithillGate &gate = layout->gates[size_t(g)];
        double back = 40;
        double x = gate.x - gate.dx * back - gate.dz * (gate.radius + 4);
        double z = gate.z - gate.dz * back + gate.dx * (gate.radius + 4);
        if (clear.edge_distance(x, z) < 4 || !inside_field(x, z, 12)) continue;
        t += "[" + num(q64(x)) + " " + num(0) + " " + num(q64(z)) + "] " + num(6) + " " + num(0.5) +
             datagen_format(" %d -1 -1 -1", g) + " @flag/flagger.png @flag/flagger_warn.png\n";
    }
    return t;
}

void write_track_objects(DatagenArchive *archive) {
    write_startgate(archive);
    write_haybale(archive);
    write_tower(archive);
    write_arch(archive);
    write_pine(archive);
    write_broadleaf(archive);
    write_bush(archive);
    write_crowd(archive);
    write_marker(archive, "billboards/marker_left.png", true);
    write_marker(archive, "billboards/marker_right.png", false);
    write_flagger(archive, "flag/flagger.png", false);
    write_flagger(archive, "flag/flagger_warn.png", true);
    write_board(archive, "flag/board_30.png", "30", 0);
    write_board(archive, "flag/board_turn.png", "", 0);
    write_board(archive, "flag/board_edge.png", "", 1);
    write_board(archive, "flag/board_5_up.png", "5", 0);
    write_board(archive, "flag/board_5.png", "5", 0);
    write_board(archive, "flag/laps.png", "", 0);
    write_board(archive, "flag/laps_half.png", "1/2", 4);
    write_board(archive, "flag/laps_white.png", "", 2);
    write_board(archive, "flag/laps_chequered.png", "", 3);

    RabbithillLayout layout;
    rabbithill_layout_build(&layout);
    Clearance clear = clearance_of(&layout);
    Placement p;
    place_haybales(&p, &layout, clear);
    place_tower_and_arches(&p, &layout, clear);
    place_turn_markers(&p, &layout, clear);
    place_billboards(&p, &layout, clear);
    datagen_add_text(archive, "rabbithill/statues", p.statues);
    datagen_add_text(archive, "rabbithill/billboards", p.billboards);
    datagen_add_text(archive, "rabbithill/flaggers", flaggers_text(&layout, clear));
}

}  // namespace

DATAGEN_CONTENT(track_objects, write_track_objects);
