// The HUD's pictures: the tachometer face, the gear atlas and the pit board,
// each 256 x 256 RGBA with a transparent surround.
#include <cmath>
#include <string>

#include "tools/datagen/datagen.h"
#include "tools/datagen/datagen_font.h"
#include "tools/datagen/datagen_math.h"
#include "tools/datagen/png_writer.h"

namespace {

const int side = 256;

// Four floats a pixel, row by row from the top: pixel (x, y) starts at (y * side + x) * 4.
struct Picture {
    std::vector<float> rgba;  // premultiplied-free straight colour 0..1
};

Picture picture_new() {
    Picture p;
    p.rgba.assign(size_t(side) * side * 4, 0.0f);
    return p;
}

double clamp01(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// Paints colour over the pixel with coverage alpha (source over).
void paint(Picture *p, int x, int y, const double colour[3], double alpha) {
    // Callers rely on this clipping: stroke and centred_text pass coordinates without checking
    // them against the canvas.
    if (x < 0 || y < 0 || x >= side || y >= side) return;
    alpha = clamp01(alpha);
    if (alpha <= 0) return;
    float *px = &p->rgba[(size_t(y) * side + x) * 4];
    // Colour is stored unmultiplied, so the blend is divided by the new alpha. White at 0.5 over
    // black at 0.5 gives alpha 0.75 and colour 0.5 / 0.75 = 0.67.
    double da = px[3], out_a = alpha + da * (1 - alpha);
    for (int c = 0; c < 3; c++)
        px[c] = float(out_a > 0 ? (colour[c] * alpha + px[c] * da * (1 - alpha)) / out_a : 0);
    px[3] = float(out_a);
}

std::vector<uint8_t> encode(const Picture &p) {
    std::vector<uint8_t> bytes(p.rgba.size());
    // Adding 0.5 rounds to the nearest byte: 0.5 becomes 128. An alpha below half a step rounds to
    // 0, and the next loop then turns that pixel white.
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = uint8_t(clamp01(p.rgba[i]) * 255 + 0.5);
    // Fully transparent pixels carry white, so filtered edges never darken.
    for (size_t i = 0; i < bytes.size(); i += 4)
        if (bytes[i + 3] == 0) bytes[i] = bytes[i + 1] = bytes[i + 2] = 255;
    return png_encode(side, side, 4, 8, bytes);
}

// A filled disc ring between radii r0 and r1 around (cx, cy), limited to the
// angles a0..a1 (radians clockwise from straight up), edges smoothed.
void annulus(Picture *p, double cx, double cy, double r0, double r1, double a0, double a1, const double colour[3],
             double alpha) {
    for (int y = 0; y < side; y++) {
        for (int x = 0; x < side; x++) {
            double dx = x + 0.5 - cx, dy = y + 0.5 - cy, d = std::sqrt(dx * dx + dy * dy);
            // Each round edge fades over one pixel, with cover 0.5 exactly on the radius. For r0 =
            // 0 the inner factor must not bite: around (128, 128) the nearest pixel centre is 0.71
            // away, which still gives 1.
            double cover = clamp01(r1 + 0.5 - d) * clamp01(d - r0 + 0.5);
            if (cover <= 0) continue;
            // Passing dx first and -dy second puts angle 0 straight up and makes it grow
            // clockwise: a pixel due right gives pi / 2. The ends at a0 and a1 are cut by whole
            // pixels; only the round edges fade.
            double a = datagen_atan2(dx, -dy);
            if (a < a0 || a > a1) continue;
            paint(p, x, y, colour, cover * alpha);
        }
    }
}

// A segment of half-thickness half, edges smoothed over one pixel.
void stroke(Picture *p, double ax, double ay, double bx, double by, double half, const double colour[3]) {
    // The box reaches two pixels past the half-thickness, more than the half pixel over which the
    // edge fades.
    int x0 = int(datagen_floor((ax < bx ? ax : bx) - half - 2)), x1 = int(datagen_floor((ax > bx ? ax : bx) + half + 2));
    int y0 = int(datagen_floor((ay < by ? ay : by) - half - 2)), y1 = int(datagen_floor((ay > by ? ay : by) + half + 2));
    double dx = bx - ax, dy = by - ay, length2 = dx * dx + dy * dy;
    for (int y = y0; y <= y1; y++) {
        for (int x = x0; x <= x1; x++) {
            double px = x + 0.5 - ax, py = y + 0.5 - ay;
            // The nearest point of the segment, as a share of its length. Clamping it gives round
            // ends, and a segment of no length becomes a dot instead of dividing by zero.
            double t = length2 > 0 ? clamp01((px * dx + py * dy) / length2) : 0;
            double ex = px - t * dx, ey = py - t * dy;
            // May be negative or above 1, since paint clamps it. With half = 1.5, distance 1 gives
            // full cover, 1.5 gives 0.5 and 2 gives none.
            paint(p, x, y, colour, half + 0.5 - std::sqrt(ex * ex + ey * ey));
        }
    }
}

// Coverage of a text in a grid of its own, ink box centred on (cx, cy).
struct Ink {
    int width = 0, height = 0;
    std::vector<float> cover;
};

// Works in two passes: the first sets the glyphs along the pen and finds the box around their ink,
// the second copies their coverage into a grid of that size plus pad on each side.
Ink text_ink(DatagenFace face, double em, const char *text, int pad) {
    std::vector<DatagenGlyph> glyphs;
    double pen = 0;
    // The limits start inside out, so the first glyph with ink replaces them all. Text without ink
    // leaves right below left and returns an empty grid.
    int top = -100000, bottom = 100000, left = 100000, right = -100000;
    std::vector<double> pens;
    for (const char *c = text; *c; c++) {
        glyphs.push_back(datagen_glyph(face, em, 1, (unsigned char)*c));
        const DatagenGlyph &g = glyphs.back();
        pens.push_back(pen);
        int gl = int(std::lround(pen)) + g.left;
        if (g.width > 0) {
            left = left < gl ? left : gl;
            right = right > gl + g.width ? right : gl + g.width;
            top = top > g.top ? top : g.top;
            // top and bottom count upwards from the baseline: a glyph with top 16 and height 20
            // has its bottom at -4.
            bottom = bottom < g.top - g.height ? bottom : g.top - g.height;
        }
        pen += g.advance;
    }
    Ink ink;
    if (right <= left) return ink;
    ink.width = right - left + 2 * pad;
    ink.height = top - bottom + 2 * pad;
    ink.cover.assign(size_t(ink.width) * ink.height, 0);
    for (size_t i = 0; i < glyphs.size(); i++) {
        const DatagenGlyph &g = glyphs[i];
        // The pen must be rounded just as in the first pass, or a glyph could land outside the box
        // measured there.
        int ox = int(std::lround(pens[i])) + g.left - left + pad, oy = top - g.top + pad;
        for (int gy = 0; gy < g.height; gy++)
            for (int gx = 0; gx < g.width; gx++) {
                float &v = ink.cover[size_t(oy + gy) * ink.width + ox + gx];
                float a = g.coverage[size_t(gy) * g.width + gx] / 255.0f;
                // The larger coverage wins where glyphs overlap, so the sum cannot pass 1.
                v = v > a ? v : a;
            }
    }
    return ink;
}

// Paints text centred on (cx, cy), with a dark outline of the given radius
// when outline > 0.
void centred_text(Picture *p, DatagenFace face, double em, const char *text, double cx, double cy,
                  const double colour[3], double outline, const double outline_colour[3]) {
    // Leaves the outline room inside the grid: a radius of 4 gives a pad of 6, and the outline
    // fades out at 4.5.
    int pad = int(outline) + 2;
    Ink ink = text_ink(face, em, text, pad);
    int x0 = int(std::lround(cx - ink.width / 2.0)), y0 = int(std::lround(cy - ink.height / 2.0));
    // The outline goes down first so that the text lies on top of it.
    if (outline > 0) {
        int reach = int(outline) + 1;
        for (int y = 0; y < ink.height; y++)
            for (int x = 0; x < ink.width; x++) {
                double best = 0;
                for (int dy = -reach; dy <= reach; dy++)
                    for (int dx = -reach; dx <= reach; dx++) {
                        int sx = x + dx, sy = y + dy;
                        if (sx < 0 || sy < 0 || sx >= ink.width || sy >= ink.height) continue;
                        // The outline is the strongest ink nearby, weighted by distance. For
                        // radius 4, ink 3 pixels away counts fully, 4 pixels away half, and 5
                        // pixels away not at all.
                        double w = clamp01(outline + 0.5 - std::sqrt(double(dx * dx + dy * dy)));
                        double v = ink.cover[size_t(sy) * ink.width + sx] * w;
                        best = best > v ? best : v;
                    }
                paint(p, x0 + x, y0 + y, outline_colour, best);
            }
    }
    for (int y = 0; y < ink.height; y++)
        for (int x = 0; x < ink.width; x++) paint(p, x0 + x, y0 + y, colour, ink.cover[size_t(y) * ink.width + x]);
}

const double white[3] = {1, 1, 1};
const double near_black[3] = {0.06, 0.06, 0.07};

// Straight up is 8,000 rpm; 0 and 16,000 lie 135 degrees either side.
double rpm_angle(double rpm) { return (rpm / 16000 - 0.5) * 270 * datagen_pi / 180; }

std::vector<uint8_t> tach_picture() {
    Picture p = picture_new();
    const double c = side / 2.0, r = side / 2.0 - 2;
    const double face[3] = {0.10, 0.11, 0.13}, rim[3] = {0.62, 0.64, 0.68}, red[3] = {0.85, 0.08, 0.05};
    // Face, rim, red band and then marks, each over the last. The face stays slightly see-through
    // at 0.92.
    annulus(&p, c, c, 0, r, -datagen_pi, datagen_pi, face, 0.92);
    annulus(&p, c, c, r - 4, r, -datagen_pi, datagen_pi, rim, 1);
    annulus(&p, c, c, 0.80 * r, 0.95 * r, rpm_angle(13000), rpm_angle(16000), red, 1);
    for (int k = 0; k <= 16; k++) {
        // The y part is negated because y grows downwards. For k = 8 the angle is 0 and the mark
        // is at the top; for k = 0 it is -135 degrees, at the lower left.
        double a = rpm_angle(k * 1000.0), sx = datagen_sin(a), sy = -datagen_cos(a);
        double inner = (k % 2 == 0 ? 0.78 : 0.85) * r, outer = 0.95 * r;
        stroke(&p, c + sx * inner, c + sy * inner, c + sx * outer, c + sy * outer, k % 2 == 0 ? 2.2 : 1.3, white);
        if (k % 2 == 0) {
            std::string label = datagen_format("%d", k);
            centred_text(&p, datagen_face_sans_bold, 22, label.c_str(), c + sx * 0.62 * r, c + sy * 0.62 * r, white, 0,
                         near_black);
        }
    }
    // Sits in the 90 degrees at the bottom that the 270-degree scale leaves free.
    centred_text(&p, datagen_face_sans, 11, "x1000 rpm", c, c + 0.80 * r, rim, 0, near_black);
    return encode(p);
}

// Gear g (0 = first) in column g mod 3, row g div 3; the last row stays empty.
std::vector<uint8_t> shifter_picture() {
    Picture p = picture_new();
    const double cell = side / 3.0;
    for (int g = 0; g < 6; g++) {
        std::string label = datagen_format("%d", g + 1);
        // g / 3 is a whole-number division and must stay so to pick the row: g = 4 gives column 1,
        // row 1 and the centre (128, 128).
        double cx = (g % 3 + 0.5) * cell, cy = (g / 3 + 0.5) * cell;
        centred_text(&p, datagen_face_sans_bold, 74, label.c_str(), cx, cy, white, 4, near_black);
    }
    return encode(p);
}

// A white board with a dark frame filling the rows the HUD shows (48 to
// 224), a chequered flag in the corner the text leaves free.
std::vector<uint8_t> pitboard_picture() {
    Picture p = picture_new();
    const double frame[3] = {0.12, 0.12, 0.14}, board[3] = {0.97, 0.97, 0.94};
    const int x0 = 3, x1 = 253, y0 = 50, y1 = 222;
    const double corner = 12, border = 6;
    for (int y = y0 - 2; y <= y1 + 2; y++)
        for (int x = x0 - 2; x <= x1 + 2; x++) {
            // Distance inside a rounded rectangle (positive inside).
            double px = x + 0.5, py = y + 0.5;
            // Distance past the straight part of each side, negative within it. The half sizes are
            // 125 and 86, less the corner radius of 12.
            double qx = std::fabs(px - (x0 + x1) / 2.0) - ((x1 - x0) / 2.0 - corner);
            double qy = std::fabs(py - (y0 + y1) / 2.0) - ((y1 - y0) / 2.0 - corner);
            double ox = qx > 0 ? qx : 0, oy = qy > 0 ? qy : 0;
            // Past both straight parts this is the distance to the corner's arc; elsewhere the
            // nearer side decides. Near the middle, qx = -112.5 and qy = -73.5 give -73.5 - 12 =
            // -85.5, well inside.
            double outside = std::sqrt(ox * ox + oy * oy) + (qx > qy ? (qx < 0 ? qx : 0) : (qy < 0 ? qy : 0)) - corner;
            double inside = -outside;
            paint(&p, x, y, frame, inside + 0.5);
            // The board is the same shape shrunk by the border, so painting it second leaves six
            // pixels of frame showing.
            paint(&p, x, y, board, inside - border + 0.5);
        }
    const double square = 10;
    for (int row = 0; row < 5; row++)
        for (int col = 0; col < 7; col++) {
            // Squares start on whole pixels and are painted in full, so they need no smoothing.
            // The flag covers x 16 to 85 and y 64 to 113.
            const double *colour = (row + col) % 2 ? board : frame;
            for (int y = 0; y < square; y++)
                for (int x = 0; x < square; x++)
                    paint(&p, int(16 + col * square + x), int(64 + row * square + y), colour, 1);
        }
    stroke(&p, 14, 62, 14, 140, 1.5, frame);  // the flag's staff
    return encode(p);
}

void write_hud_pictures(DatagenArchive *archive) {
    datagen_add(archive, "tach.png", tach_picture());
    datagen_add(archive, "shifter.png", shifter_picture());
    datagen_add(archive, "pitboard.png", pitboard_picture());
}

}  // namespace

DATAGEN_CONTENT(hud_pictures, write_hud_pictures);
