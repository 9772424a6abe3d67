// Meshes and skins of the bikes and riders: one low-poly bike geometry for
// every part prefix (the 125s with an expansion chamber), wheels, the rider's
// body on a nine-bone skeleton, the helmet, the number-plate carriers, and a
// 256 x 256 skin atlas per prefix coloured from a palette.
//
// Every mesh is in its body's frame: the origin is the body's rest position in
// bike model space, x to the rider's right, y up, -z forward.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/datagen/datagen.h"
#include "tools/datagen/datagen_math.h"
#include "tools/datagen/png_writer.h"
#include "tools/datagen/ym_mesh.h"

namespace {

// Where the bodies sit at rest (bike model space).
const YmVec frame_origin = {0, 1.98, 3.6};
const YmVec fork_upper_origin = {0, 2.9, 2.16};
const YmVec fork_lower_origin = {0, 1.77, 1.59};
const YmVec swingarm_origin = {0, 1.34, 4.99};
const YmVec front_axle = {0, 1.09, 1.11};
const YmVec rear_axle = {0, 1.04, 6.0};
const YmVec swingarm_pivot = {0, 1.58, 4.17};

YmVec rel(YmVec model_point, YmVec origin) { return ym_sub(model_point, origin); }

// The bike skin atlas: 64 x 64 cells.
const YmRect plastic = {0, 0, 64, 64};
const YmRect stripe = {64, 0, 128, 64};
const YmRect frame_paint = {128, 0, 192, 64};
const YmRect engine = {192, 0, 256, 64};
const YmRect seat = {0, 64, 64, 128};
const YmRect panel = {64, 64, 128, 128};  // number-plate background
const YmRect pipe = {128, 64, 192, 128};
const YmRect dark = {192, 64, 256, 128};
const YmRect stanchion = {0, 128, 64, 192};

struct Palette {
    const char *prefix;
    uint8_t main[3], second[3], frame[3];
    bool two_stroke;
};

const Palette palettes[] = {
    {"crf250", {200, 24, 24}, {240, 240, 240}, {170, 170, 175}, false},
    {"kx250f", {70, 190, 40}, {20, 20, 20}, {60, 150, 40}, false},
    {"rmz250", {240, 205, 20}, {20, 50, 170}, {170, 170, 175}, false},
    {"yz250f", {25, 55, 200}, {240, 240, 240}, {40, 60, 150}, false},
    {"cr125", {210, 30, 30}, {245, 245, 245}, {160, 160, 165}, true},
    {"kx125", {60, 180, 40}, {240, 240, 240}, {55, 140, 35}, true},
    {"rm125", {235, 200, 25}, {25, 25, 25}, {165, 165, 170}, true},
    {"yz125", {30, 60, 190}, {245, 210, 30}, {45, 65, 140}, true},
    {"125sx", {245, 115, 15}, {25, 25, 25}, {235, 100, 10}, true},
};

// Recolourings for the optional skin choices: the main and second colours
// swapped, or the main colour darkened.
void alt_palette(const Palette &base, int variant, Palette *out) {
    *out = base;
    for (int c = 0; c < 3; c++) {
        if (variant == 1) {
            out->main[c] = base.second[c];
            out->second[c] = base.main[c];
        } else {
            out->main[c] = static_cast<uint8_t>(base.main[c] / 2);
            out->second[c] = base.second[c];
        }
    }
}

void add_png(DatagenArchive *archive, const std::string &name, const YmImage &image) {
    datagen_add(archive, name, png_encode(image.width, image.height, image.channels, 8, image.pixels));
}

void add_mesh(DatagenArchive *archive, const std::string &name, const YmMesh &mesh) {
    datagen_add_text(archive, name, ym_text(mesh));
}

// A cell with a little grain, so flat colours do not look painted on.
// A far level of detail: every part merged into one (the first part's
// specular kept; chrome parts become plain, drawn with their skin's metal), so
// a distant bike costs one draw per body and none in the chrome pass.
YmMesh merged_far_level(const YmMesh &mesh) {
    YmMesh out = mesh;
    out.parts.clear();
    for (const YmPart &p : mesh.parts) {
        if (out.parts.empty()) {
            out.parts.push_back(p);
            continue;
        }
        YmPart &m = out.parts.front();
        int base = int(m.vertices.size());
        m.vertices.insert(m.vertices.end(), p.vertices.begin(), p.vertices.end());
        for (int t : p.triangles) m.triangles.push_back(t + base);
    }
    return out;
}


void fill_grain(YmImage *image, YmRect rect, const uint8_t *rgb, DatagenRandom *random, int amount) {
    for (int y = rect.y0; y < rect.y1; y++) {
        for (int x = rect.x0; x < rect.x1; x++) {
            int delta = static_cast<int>(datagen_random_next(random) % (2 * amount + 1)) - amount;
            uint8_t px[4] = {0, 0, 0, 255};
            for (int c = 0; c < 3; c++) {
                int v = rgb[c] + delta;
                px[c] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
            ym_set(image, x, y, px);
        }
    }
}

// Paints the pixels of a rectangle where the shape (u, v in 0..1 across the
// rectangle, v down) says so, with the same light grain as the fills.
template <typename Shape>
void paint_where(YmImage *image, YmRect rect, const uint8_t *rgb, DatagenRandom *random, int amount, Shape shape) {
    for (int y = rect.y0; y < rect.y1; y++)
        for (int x = rect.x0; x < rect.x1; x++) {
            int delta = static_cast<int>(datagen_random_next(random) % (2 * amount + 1)) - amount;
            double u = (x - rect.x0 + 0.5) / (rect.x1 - rect.x0), v = (y - rect.y0 + 0.5) / (rect.y1 - rect.y0);
            if (!shape(u, v)) continue;
            uint8_t px[4] = {0, 0, 0, 255};
            for (int c = 0; c < 3; c++) {
                int value = rgb[c] + delta;
                px[c] = static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
            }
            ym_set(image, x, y, px);
        }
}

double fraction(double x) { return x - double(static_cast<long long>(x < 0 ? x - 1 : x)); }

YmImage bike_skin(const Palette &p, const std::string &name) {
    DatagenRandom random;
    datagen_random_init(&random, datagen_seed(name.c_str()));
    YmImage image = ym_image(256, 256, 3);
    fill_grain(&image, {0, 0, 256, 256}, p.main, &random, 6);
    fill_grain(&image, stripe, p.main, &random, 6);
    // Shroud graphics: a sweeping band of the second colour with a white
    // pinstripe along it, and a darker wedge at the front.
    const uint8_t white[3] = {236, 236, 236};
    paint_where(&image, stripe, p.second, &random, 4, [](double u, double v) {
        double d = v + 0.55 * u;
        return d > 0.45 && d < 0.78;
    });
    paint_where(&image, stripe, white, &random, 3, [](double u, double v) {
        double d = v + 0.55 * u;
        return d > 0.82 && d < 0.87;
    });
    paint_where(&image, stripe, p.frame, &random, 4, [](double u, double v) { return u < 0.18 && v > 0.2 + u; });
    fill_grain(&image, frame_paint, p.frame, &random, 5);
    const uint8_t grey[3] = {110, 110, 112}, black[3] = {24, 24, 26}, plate_dark[3] = {18, 18, 22},
                  silver[3] = {205, 205, 210}, gold[3] = {200, 160, 60};
    fill_grain(&image, engine, grey, &random, 12);
    fill_grain(&image, seat, black, &random, 4);
    // Seat cover: gripper ribs across it and a band of the bike's colour
    // down its sides.
    const uint8_t rib[3] = {52, 52, 56};
    paint_where(&image, seat, rib, &random, 3, [](double, double v) { return fraction(v * 14) < 0.3; });
    paint_where(&image, seat, p.main, &random, 4, [](double u, double) { return u < 0.12 || u > 0.88; });
    fill_grain(&image, panel, plate_dark, &random, 2);
    // Side panels: the bike's colour round a dark background.
    paint_where(&image, panel, p.main, &random, 4,
                [](double u, double v) { return u < 0.1 || u > 0.9 || v < 0.1 || v > 0.9; });
    fill_grain(&image, pipe, silver, &random, 8);
    fill_grain(&image, dark, black, &random, 6);
    fill_grain(&image, stanchion, gold, &random, 6);
    return image;
}

// ---------------------------------------------------------------------------
// Bike parts
// ---------------------------------------------------------------------------

// Sections round a path (a curve of points), each perpendicular to it, with
// its own half width (across, along x) and half height.
std::vector<std::vector<YmVec>> swept_sections(const std::vector<YmVec> &path, const std::vector<double> &width,
                                               const std::vector<double> &height, int count, double squareness) {
    std::vector<std::vector<YmVec>> out;
    size_t n = path.size();
    for (size_t i = 0; i < n; i++) {
        YmVec t = ym_normalize(ym_sub(path[i + 1 < n ? i + 1 : i], path[i > 0 ? i - 1 : i]));
        YmVec side = ym_normalize(ym_cross({0, 1, 0}, t));
        if (ym_dot(side, side) < 0.5) side = {1, 0, 0};
        YmVec up = ym_normalize(ym_cross(t, side));
        out.push_back(ym_section(path[i], ym_scale(side, width[i]), ym_scale(up, height[i]), count, squareness));
    }
    return out;
}

// Sections stacked along z (the bike's length), each centred at (0, y, z).
std::vector<std::vector<YmVec>> length_sections(const std::vector<double> &z, const std::vector<double> &y,
                                                const std::vector<double> &width, const std::vector<double> &height,
                                                int count, double squareness) {
    std::vector<std::vector<YmVec>> out;
    for (size_t i = 0; i < z.size(); i++)
        out.push_back(ym_section({0, y[i], z[i]}, {width[i], 0, 0}, {0, height[i], 0}, count, squareness));
    return out;
}

// The frame and everything fixed to it; coarse gives the far level of detail
// (rounder shapes with fewer points, no fins).
YmMesh frame_mesh(bool two_stroke, bool coarse = false) {
    auto pts = [coarse](int n) { return coarse ? (n / 2 > 4 ? n / 2 : 4) : n; };
    YmMesh m = ym_mesh(0);
    ym_part(&m, 24, 0, 0.4);
    // Engine: cases below, an upright cylinder with its fins and head.
    ym_box(&m, {0, -0.62, -0.25}, {0.26, 0.3, 0.5}, engine);
    if (!coarse) {
        ym_disc_both(&m, {0.27, -0.62, -0.3}, {1, 0, 0}, 0.26, 12, engine);
        ym_disc_both(&m, {-0.27, -0.62, -0.2}, {1, 0, 0}, 0.2, 12, engine);
    }
    YmVec cyl_base = {0, -0.35, -0.55}, cyl_top = {0, 0.12, -0.66};
    ym_tube(&m, cyl_base, cyl_top, 0.15, pts(10), engine);
    YmVec cyl_axis = ym_normalize(ym_sub(cyl_top, cyl_base));
    for (int k = 1; k <= (coarse ? 0 : 4); k++)
        ym_torus(&m, ym_add(cyl_base, ym_scale(ym_sub(cyl_top, cyl_base), k / 5.0)), cyl_axis, 0.17, 0.035, 10, 3,
                 engine);
    ym_box(&m, {0, 0.18, -0.67}, {0.2, 0.07, 0.2}, engine, {1, 0, 0}, cyl_axis, ym_normalize({0, 0.12, 0.47}));
    // Radiator shrouds flowing into the tank: wide at the radiators, narrow
    // where the knees grip it, low into the seat.
    ym_loft(&m, length_sections({-1.45, -1.25, -1.0, -0.7, -0.4, -0.1}, {0.42, 0.34, 0.42, 0.58, 0.68, 0.72},
                                {0.2, 0.46, 0.48, 0.36, 0.29, 0.24}, {0.22, 0.4, 0.36, 0.26, 0.18, 0.12}, pts(14), 1.25),
            stripe);
    // The long flat seat, running back over the side panels.
    ym_loft(&m, length_sections({-0.25, 0.1, 0.6, 1.1, 1.5, 1.75}, {0.8, 0.86, 0.9, 0.93, 0.95, 0.94},
                                {0.22, 0.23, 0.22, 0.2, 0.17, 0.12}, {0.07, 0.08, 0.08, 0.08, 0.07, 0.05}, pts(12), 1.6),
            seat);
    // Rear fender: a thin sheet rising behind the seat and sweeping down.
    ym_loft(&m, length_sections({1.3, 1.8, 2.3, 2.7, 3.0}, {0.84, 0.88, 0.92, 0.9, 0.84},
                                {0.3, 0.3, 0.27, 0.22, 0.16}, {0.03, 0.03, 0.03, 0.03, 0.025}, pts(10), 1.5),
            plastic);
    // Rails from the head tube down to the pivot and back under the seat.
    YmVec head = rel(fork_upper_origin, frame_origin);
    YmVec pivot = rel(swingarm_pivot, frame_origin);
    ym_tube(&m, ym_add(head, {0, -0.2, 0.1}), ym_add(head, {0, -1.0, -0.3}), 0.1, pts(8), frame_paint);
    for (double side : {-0.22, 0.22}) {
        ym_tube(&m, ym_add(head, {side * 0.5, -0.1, 0.15}), {side, 0.55, 0.2}, 0.07, pts(6), frame_paint);
        ym_tube(&m, {side, 0.55, 0.2}, {side, 0.75, 1.7}, 0.05, pts(6), frame_paint);
        ym_tube(&m, ym_add(head, {side * 0.5, -0.5, 0.1}), {side, -0.85, -0.6}, 0.07, pts(6), frame_paint);
        ym_tube(&m, {side, -0.85, -0.6}, ym_add(pivot, {side, 0, 0}), 0.07, pts(6), frame_paint);
        ym_tube(&m, ym_add(pivot, {side, 0, 0}), {side, 0.55, 0.2}, 0.07, pts(6), frame_paint);
        // Footpegs on their brackets.
        double s = side < 0 ? -1 : 1;
        ym_box(&m, {s * 0.42, -0.78, 0.02}, {0.16, 0.035, 0.06}, dark);
    }
    // Side panels under the seat, behind the side number plates.
    for (double s : {-1.0, 1.0}) {
        std::vector<std::vector<YmVec>> panel_sections;
        const double zs[4] = {0.7, 1.0, 1.35, 1.7}, hs[4] = {0.22, 0.28, 0.27, 0.18};
        for (int k = 0; k < 4; k++)
            panel_sections.push_back(ym_section({s * 0.4, 0.6, zs[k]}, {0.04, 0, 0}, {0, hs[k], 0}, pts(8), 1.5));
        ym_loft(&m, panel_sections, panel);
    }
    // The exhaust: chrome, last.
    ym_part(&m, -1, 0.6, 1.0);
    if (two_stroke) {
        // Expansion chamber: swelling under the engine, tapering up the side
        // into a thin silencer.
        ym_loft(&m, swept_sections({{0, -0.15, -0.9}, {0.05, -0.6, -0.85}, {0.12, -0.85, -0.5}, {0.22, -0.85, -0.05},
                                    {0.3, -0.6, 0.4}, {0.36, -0.15, 0.75}},
                                   {0.07, 0.1, 0.16, 0.19, 0.14, 0.07}, {0.07, 0.1, 0.16, 0.19, 0.14, 0.07}, pts(12), 1),
                pipe);
        ym_loft(&m, swept_sections({{0.36, -0.15, 0.75}, {0.38, 0.2, 1.1}, {0.4, 0.5, 1.6}, {0.41, 0.72, 2.1}},
                                   {0.07, 0.12, 0.12, 0.09}, {0.07, 0.12, 0.12, 0.09}, pts(10), 1.1),
                pipe);
    } else {
        // Four-stroke: a thin header round the front of the engine and an
        // oval silencer up the side.
        ym_loft(&m, swept_sections({{0, -0.05, -0.9}, {0.12, -0.4, -0.8}, {0.26, -0.45, -0.4}, {0.32, -0.2, 0.2},
                                    {0.36, 0.3, 0.85}},
                                   {0.07, 0.07, 0.07, 0.075, 0.08}, {0.07, 0.07, 0.07, 0.075, 0.08}, pts(10), 1),
                pipe);
        ym_loft(&m, swept_sections({{0.36, 0.3, 0.85}, {0.38, 0.42, 1.15}, {0.4, 0.62, 1.75}, {0.41, 0.78, 2.25}},
                                   {0.1, 0.16, 0.16, 0.12}, {0.08, 0.13, 0.13, 0.1}, pts(12), 1.15),
                pipe);
    }
    return m;
}

// Steering axis, unit, in the fork bodies' frames.
const YmVec steer_axis = {0, 0.893, 0.450};

YmMesh fork_upper_mesh() {
    YmMesh m = ym_mesh(0);
    ym_part(&m, 40, 0, 0.6);
    YmVec down = ym_scale(steer_axis, -1);
    YmVec clamp_z = ym_normalize(ym_cross({1, 0, 0}, steer_axis));  // across the clamp, fore-aft
    ym_box(&m, ym_scale(steer_axis, 0.1), {0.55, 0.06, 0.14}, dark, {1, 0, 0}, steer_axis, clamp_z);
    ym_box(&m, ym_scale(down, 0.35), {0.55, 0.07, 0.16}, dark, {1, 0, 0}, steer_axis, clamp_z);
    for (double side : {-0.417, 0.417}) {
        YmVec top = ym_add({side, 0, 0}, ym_scale(steer_axis, 0.15));
        ym_tube(&m, top, ym_add({side, 0, 0}, ym_scale(down, 1.3)), 0.09, 8, stanchion);
    }
    // Bar risers and the bar through both grips.
    ym_tube(&m, ym_scale(steer_axis, 0.15), {0, 1.1, 0.7}, 0.06, 6, dark);
    ym_tube(&m, {-1.097, 1.145, 0.753}, {1.097, 1.145, 0.753}, 0.045, 6, dark);
    ym_tube(&m, {-1.2, 1.145, 0.753}, {-0.85, 1.145, 0.753}, 0.07, 8, seat);
    ym_tube(&m, {0.85, 1.145, 0.753}, {1.2, 1.145, 0.753}, 0.07, 8, seat);
    // Front fender over the tyre, and the panel behind the front plate.
    YmVec wheel = rel(front_axle, fork_upper_origin);
    ym_box(&m, ym_add(wheel, {0, 1.3, -0.1}), {0.22, 0.03, 0.75}, plastic);
    ym_box(&m, {0, 0.75, -0.35}, {0.36, 0.3, 0.02}, panel);
    return m;
}

YmMesh fork_lower_mesh() {
    YmMesh m = ym_mesh(0);
    ym_part(&m, 24, 0, 0.4);
    YmVec axle = {0, -0.68, -0.48};
    for (double side : {-0.417, 0.417}) {
        YmVec top = ym_add({side, 0, 0}, ym_scale(steer_axis, 0.35));
        ym_tube(&m, ym_add(axle, {side, 0, 0}), top, 0.11, 8, dark);
    }
    ym_tube(&m, ym_add(axle, {-0.45, 0, 0}), ym_add(axle, {0.45, 0, 0}), 0.05, 6, pipe);
    // Front fender: a thin sheet arched over the tyre, from ahead of it to
    // just behind its top.
    std::vector<std::vector<YmVec>> fender;
    for (int k = 0; k <= 6; k++) {
        double a = datagen_pi * (0.22 + 0.6 * k / 6);  // from the front, over the top
        YmVec radial = {0, datagen_sin(a), -datagen_cos(a)};
        YmVec centre = ym_add(axle, ym_scale(radial, 1.32));
        fender.push_back(ym_section(centre, {k == 0 || k == 6 ? 0.2 : 0.26, 0, 0}, ym_scale(radial, 0.03), 8, 1.5));
    }
    ym_loft(&m, fender, plastic);
    return m;
}

YmMesh swingarm_mesh() {
    YmMesh m = ym_mesh(0);
    ym_part(&m, 30, 0, 0.5);
    YmVec pivot = {0, 0.24, -0.82}, axle = {0, -0.30, 1.01};
    for (double side : {-0.417, 0.417}) {
        ym_tube(&m, ym_add(pivot, {side, 0, 0}), ym_add(axle, {side, 0, 0}), 0.08, 6, frame_paint);
    }
    ym_tube(&m, ym_add(pivot, {-0.45, 0, 0}), ym_add(pivot, {0.45, 0, 0}), 0.09, 8, frame_paint);
    ym_tube(&m, ym_add(axle, {-0.45, 0, 0}), ym_add(axle, {0.45, 0, 0}), 0.04, 6, pipe);
    return m;
}

// The number texture holds its digits in its middle, about 80 of its 128
// texels wide and 50 high: the plates show that part, so the number fills them.
const double plate_u0 = 0.15, plate_v0 = 0.25, plate_u1 = 0.85, plate_v1 = 0.75;

// Plates: quads 0.02 ft proud of their panels, both windings. Digits read from
// outside: u runs toward +z on the left, toward -z on the right, toward -x on
// the front.
YmMesh side_plates_mesh() {
    YmMesh m = ym_mesh(0);
    ym_part(&m, 10, 0, 0.2);
    double h = 0.26, l = 0.36;
    ym_quad_both(&m, {-0.50, 0.6 - h, 1.3 - l}, {0, 0, 2 * l}, {0, 2 * h, 0}, plate_u0, plate_v0, plate_u1, plate_v1);
    ym_quad_both(&m, {0.50, 0.6 - h, 1.3 + l}, {0, 0, -2 * l}, {0, 2 * h, 0}, plate_u0, plate_v0, plate_u1, plate_v1);
    return m;
}

YmMesh front_plate_mesh() {
    YmMesh m = ym_mesh(0);
    ym_part(&m, 10, 0, 0.2);
    ym_quad_both(&m, {0.33, 0.48, -0.39}, {-0.66, 0, 0}, {0, 0.54, 0}, plate_u0, plate_v0, plate_u1, plate_v1);
    return m;
}

// ---------------------------------------------------------------------------
// Wheels
// ---------------------------------------------------------------------------

const YmRect tyre = {0, 0, 256, 128};
const YmRect rim = {0, 128, 128, 192};
const YmRect hub = {128, 128, 256, 192};
const YmRect disc = {0, 192, 128, 256};
const YmRect spoke = {128, 192, 256, 256};

// A wheel; far away (coarse) it keeps its outline with a quarter of the
// triangles and no spokes.
YmMesh wheel_mesh(double ring_radius, bool front, bool coarse = false) {
    const double tube = 0.3333333;
    YmMesh m = ym_mesh(0);
    ym_part(&m, 8, 0, 0.15);
    ym_torus(&m, {0, 0, 0}, {1, 0, 0}, ring_radius, tube, coarse ? 12 : 24, coarse ? 4 : 8, tyre);
    ym_part(&m, 60, 0, 0.8);
    double rim_radius = ring_radius - tube + 0.03;
    ym_torus(&m, {0, 0, 0}, {1, 0, 0}, rim_radius, 0.05, coarse ? 12 : 24, coarse ? 3 : 4, rim);
    ym_tube(&m, {-0.22, 0, 0}, {0.22, 0, 0}, 0.1, coarse ? 5 : 8, hub);
    for (int k = 0; k < (coarse ? 0 : 12); k++) {
        double a = 2 * datagen_pi * k / 12;
        double side = k % 2 ? 0.16 : -0.16;
        YmVec end = {0, rim_radius * datagen_cos(a), rim_radius * datagen_sin(a)};
        ym_tube(&m, {side, 0.08 * datagen_cos(a), 0.08 * datagen_sin(a)}, end, 0.012, 3, spoke);
    }
    ym_disc_both(&m, {front ? -0.18 : 0.18, 0, 0}, {1, 0, 0}, front ? 0.38 : 0.32, coarse ? 8 : 16, disc);
    return m;
}

YmImage wheel_skin(const std::string &name, const uint8_t *rim_colour) {
    DatagenRandom random;
    datagen_random_init(&random, datagen_seed(name.c_str()));
    YmImage image = ym_image(256, 256, 3);
    const uint8_t rubber[3] = {28, 28, 30}, knob[3] = {52, 50, 48}, grey[3] = {120, 120, 125},
                  steel[3] = {185, 185, 190};
    fill_grain(&image, tyre, rubber, &random, 4);
    // Knobs: blocks across the tread, staggered row by row.
    for (int row = 0; row < 16; row++) {
        for (int col = 0; col < 4; col++) {
            int x0 = row * 16 + 2, y0 = 40 + col * 12 + (row % 2) * 6;
            fill_grain(&image, {x0, y0, x0 + 10, y0 + 8}, knob, &random, 6);
        }
    }
    fill_grain(&image, rim, rim_colour, &random, 8);
    fill_grain(&image, hub, grey, &random, 8);
    fill_grain(&image, disc, grey, &random, 14);
    fill_grain(&image, spoke, steel, &random, 6);
    return image;
}

// ---------------------------------------------------------------------------
// Rider
// ---------------------------------------------------------------------------

const YmRect jersey = {0, 0, 128, 128};
const YmRect pants = {128, 0, 256, 128};
const YmRect gloves = {0, 128, 64, 192};
const YmRect boots = {64, 128, 128, 192};
const YmRect belt = {128, 128, 256, 192};
const YmRect jersey_back = {0, 192, 128, 256};

// Bones: 0/1 forearms, 2/3 upper arms, 4/5 shins, 6/7 thighs, 8 the pelvis
// carrying the torso; left before right (left is -x).
const double blend = 0.075;  // half the width over which joints blend

// Weight of the outer bone across a joint at c along a limb (0 inside, 1 outside).
double outer_share(double along, double c) {
    double t = (along - (c - blend)) / (2 * blend);
    return t < 0 ? 0 : t > 1 ? 1 : t;
}

void rider_weights(YmVertex *v) {
    for (double &w : v->weights) w = 0;
    double x = v->p.x, y = v->p.y;
    int side = x < 0 ? 0 : 1;
    double ax = x < 0 ? -x : x;
    if (y > 0.45 && ax > 0.45) {
        // Arm: shoulder at 0.556, elbow at 1.456 along x.
        double upper = outer_share(ax, 0.556), fore = outer_share(ax, 1.456);
        v->weights[8] = 1 - upper;
        v->weights[2 + side] = upper * (1 - fore);
        v->weights[0 + side] = upper * fore;
    } else if (y < -0.80 && ax > 0.02) {
        // Leg: hip at -0.88, knee at -2.208 down y.
        double thigh = outer_share(-y, 0.88), shin = outer_share(-y, 2.208);
        v->weights[8] = 1 - thigh;
        v->weights[6 + side] = thigh * (1 - shin);
        v->weights[4 + side] = thigh * shin;
    } else {
        v->weights[8] = 1;
    }
}

// The riding gear on its nine bones; sides is the roundness of the limbs
// (fewer for the far level of detail).
YmMesh rider_body_mesh(bool first_person, int sides = 8) {
    YmMesh m = ym_mesh(9);
    ym_part(&m, 12, 0, 0.2);
    if (!first_person) {
        ym_box(&m, {0, 0.35, 0.01}, {0.5, 0.65, 0.3}, jersey);
        ym_box(&m, {0, 0.35, 0.315}, {0.48, 0.62, 0.01}, jersey_back);
        ym_tube(&m, {0, 0.95, 0.0}, {0, 1.2, 0.0}, 0.18, sides, jersey);
    }
    ym_box(&m, {0, -0.6, 0.01}, {0.42, 0.32, 0.28}, belt);
    for (double s : {-1.0, 1.0}) {
        double y = 0.875, z = 0.01;
        // Each joint gets a ring of its own, so its skin bends there. Seen
        // from the rider's own eyes the shoulders and upper arms would fill
        // the sides of the view: the first-person body starts at the elbow.
        if (!first_person) {
            ym_tube(&m, {s * 0.35, y, z}, {s * 0.556, y, z}, 0.2, sides, jersey);
            ym_tube(&m, {s * 0.556, y, z}, {s * 0.63, y, z}, 0.2, sides, jersey);
            ym_tube(&m, {s * 0.63, y, z}, {s * 1.38, y, z}, 0.18, sides, jersey);
        }
        ym_tube(&m, {s * 1.38, y, z}, {s * 1.456, y, z}, 0.16, sides, jersey);
        ym_tube(&m, {s * 1.456, y, z}, {s * 1.53, y, z}, 0.16, sides, jersey);
        ym_tube(&m, {s * 1.53, y, z}, {s * 2.35, y, z}, 0.15, sides, jersey);
        ym_box(&m, {s * 2.478, y, z}, {0.128, 0.12, 0.1}, gloves);
        double lx = s * 0.269;
        ym_tube(&m, {lx, -0.7, z}, {lx, -0.88, z}, 0.24, sides, pants);
        ym_tube(&m, {lx, -0.88, z}, {lx, -0.95, z}, 0.24, sides, pants);
        ym_tube(&m, {lx, -0.95, z}, {lx, -2.13, z}, 0.22, sides, pants);
        ym_tube(&m, {lx, -2.13, z}, {lx, -2.208, z}, 0.19, sides, pants);
        ym_tube(&m, {lx, -2.208, z}, {lx, -2.28, z}, 0.19, sides, pants);
        ym_tube(&m, {lx, -2.28, z}, {lx, -3.3, z}, 0.17, sides, boots);
        // Boot: sole on the peg, toes toward -z.
        ym_box(&m, {lx, -3.6, -0.1}, {0.16, 0.31, 0.35}, boots);
    }
    for (YmVertex &v : m.parts.back().vertices) rider_weights(&v);
    return m;
}

YmMesh rider_plate_mesh() {
    YmMesh m = ym_mesh(9);
    ym_part(&m, 10, 0, 0.2);
    ym_bone(&m, 8);
    // A racing number as large as the jersey's back carries.
    ym_quad_both(&m, {-0.42, -0.05, 0.5}, {0.84, 0, 0}, {0, 0.75, 0}, plate_u0, plate_v0, plate_u1, plate_v1);
    return m;
}

const YmRect shell = {0, 0, 256, 160};
const YmRect chin = {0, 160, 128, 224};
const YmRect lens = {128, 160, 256, 224};
const YmRect peak = {0, 224, 256, 256};

YmMesh rider_head_mesh(bool coarse = false) {
    YmMesh m = ym_mesh(0);
    ym_part(&m, 50, 0, 0.7);
    ym_sphere(&m, {0, 0.35, 0}, 0.5, coarse ? 8 : 14, coarse ? 5 : 9, shell);
    ym_box(&m, {0, 0.05, -0.4}, {0.26, 0.14, 0.14}, chin);
    ym_box(&m, {0, 0.78, -0.48}, {0.34, 0.025, 0.2}, peak, {1, 0, 0}, ym_normalize({0, 1, -0.25}),
           ym_normalize({0, 0.25, 1}));
    ym_box(&m, {0, 0.42, -0.45}, {0.32, 0.09, 0.06}, lens);
    return m;
}

YmImage rider_body_skin(const std::string &name, const uint8_t *main, const uint8_t *second) {
    DatagenRandom random;
    datagen_random_init(&random, datagen_seed(name.c_str()));
    YmImage image = ym_image(256, 256, 3);
    fill_grain(&image, jersey, main, &random, 6);
    fill_grain(&image, {0, 40, 128, 56}, second, &random, 4);  // chest band
    // Chevrons down the sleeves and the body of the jersey.
    paint_where(&image, jersey, second, &random, 4, [](double u, double v) {
        double c = fraction(v * 3 + (u < 0.5 ? 0.5 - u : u - 0.5) * 1.5);
        return c < 0.14 && (v < 0.3 || v > 0.45);
    });
    fill_grain(&image, pants, second, &random, 6);
    fill_grain(&image, {128, 50, 256, 62}, main, &random, 4);
    // Knee panels and a side flash on the pants.
    paint_where(&image, pants, main, &random, 4, [](double u, double v) {
        double w = fraction(u * 2);
        return (v > 0.62 && v < 0.8 && w > 0.3 && w < 0.7) || (w < 0.06 || w > 0.94);
    });
    const uint8_t glove[3] = {40, 40, 44}, boot[3] = {225, 225, 228}, strap[3] = {30, 30, 30};
    fill_grain(&image, gloves, glove, &random, 6);
    fill_grain(&image, boots, boot, &random, 6);
    fill_grain(&image, {64, 150, 128, 158}, strap, &random, 3);
    fill_grain(&image, belt, strap, &random, 5);
    fill_grain(&image, jersey_back, main, &random, 6);
    return image;
}

YmImage rider_head_skin(const std::string &name, const uint8_t *main, const uint8_t *second) {
    DatagenRandom random;
    datagen_random_init(&random, datagen_seed(name.c_str()));
    YmImage image = ym_image(256, 256, 3);
    fill_grain(&image, shell, main, &random, 5);
    // Stripes over the crown, front to back.
    for (int k = 0; k < 3; k++) fill_grain(&image, {96 + k * 24, 0, 104 + k * 24, 160}, second, &random, 3);
    const uint8_t black[3] = {20, 20, 24}, glass[3] = {60, 90, 120};
    fill_grain(&image, chin, main, &random, 5);
    fill_grain(&image, lens, glass, &random, 8);
    fill_grain(&image, peak, second, &random, 5);
    fill_grain(&image, {0, 208, 128, 224}, black, &random, 3);
    return image;
}

void write_bikes(DatagenArchive *archive) {
    for (const Palette &p : palettes) {
        std::string prefix = p.prefix;
        add_mesh(archive, prefix + "_frame.ym", frame_mesh(p.two_stroke));
        add_mesh(archive, prefix + "_frame_lod5.ym", merged_far_level(frame_mesh(p.two_stroke, true)));
        add_mesh(archive, prefix + "_fork_upper.ym", fork_upper_mesh());
        add_mesh(archive, prefix + "_fork_lower.ym", fork_lower_mesh());
        add_mesh(archive, prefix + "_swingarm.ym", swingarm_mesh());
        add_mesh(archive, prefix + "_side_plates.ym", side_plates_mesh());
        add_mesh(archive, prefix + "_front_plate.ym", front_plate_mesh());
        add_png(archive, prefix + ".png", bike_skin(p, prefix + ".png"));
        // Skin choices: two for the four-strokes, one for the 125s; one "-"
        // in the name, so no mesh variants are looked for.
        int variants = p.two_stroke ? 1 : 2;
        if (prefix == "125sx") variants = 0;
        for (int v = 1; v <= variants; v++) {
            Palette alt;
            alt_palette(p, v, &alt);
            std::string name = prefix + "-alt" + std::to_string(v) + ".png";
            add_png(archive, name, bike_skin(alt, name));
        }
    }
    // The special edition: white with the blue as its second colour.
    Palette se = palettes[3];
    const uint8_t white[3] = {240, 240, 240}, blue[3] = {25, 55, 200};
    for (int c = 0; c < 3; c++) {
        se.main[c] = white[c];
        se.second[c] = blue[c];
    }
    add_png(archive, "yz250f_se.png", bike_skin(se, "yz250f_se.png"));
}
DATAGEN_CONTENT(bike_parts, write_bikes);

void write_wheels(DatagenArchive *archive) {
    add_mesh(archive, "front_wheel.ym", wheel_mesh(0.8333333, true));
    add_mesh(archive, "rear_wheel.ym", wheel_mesh(0.75, false));
    // Levels of detail for a full field: from 16 ft (2^4) on.
    add_mesh(archive, "front_wheel_lod4.ym", merged_far_level(wheel_mesh(0.8333333, true, true)));
    add_mesh(archive, "rear_wheel_lod4.ym", merged_far_level(wheel_mesh(0.75, false, true)));
    const uint8_t silver[3] = {200, 200, 205}, black[3] = {40, 40, 44}, gold[3] = {200, 160, 60};
    add_png(archive, "wheels.png", wheel_skin("wheels.png", silver));
    add_png(archive, "wheels-alt1.png", wheel_skin("wheels-alt1.png", black));
    add_png(archive, "wheels-alt2.png", wheel_skin("wheels-alt2.png", gold));
}
DATAGEN_CONTENT(bike_wheels, write_wheels);

void write_rider(DatagenArchive *archive) {
    add_mesh(archive, "rider_body.ym", rider_body_mesh(false));
    add_mesh(archive, "rider_body_fp.ym", rider_body_mesh(true));
    add_mesh(archive, "rider_plate.ym", rider_plate_mesh());
    add_mesh(archive, "rider_head.ym", rider_head_mesh());
    // Far levels of detail (from 32 ft) for a full field on screen.
    add_mesh(archive, "rider_body_lod5.ym", rider_body_mesh(false, 4));
    add_mesh(archive, "rider_head_lod5.ym", rider_head_mesh(true));
    struct Colours { const char *suffix; uint8_t main[3], second[3]; };
    const Colours colours[] = {
        {"", {30, 60, 170}, {235, 235, 235}},
        {"-alt1", {190, 25, 25}, {25, 25, 25}},
        {"-alt2", {245, 200, 25}, {30, 30, 120}},
        {"-alt3", {40, 160, 60}, {240, 240, 240}},
    };
    for (const Colours &c : colours) {
        std::string body = std::string("rider_body") + c.suffix + ".png";
        std::string head = std::string("rider_head") + c.suffix + ".png";
        add_png(archive, body, rider_body_skin(body, c.main, c.second));
        add_png(archive, head, rider_head_skin(head, c.second, c.main));
    }
}
DATAGEN_CONTENT(bike_rider, write_rider);

}  // namespace
