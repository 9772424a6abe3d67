// The loading screen's picture "title.ppm": a dark blue-grey sky, a hill and
// a rider in the air over it, and the game's name.
#include <cmath>

#include "tools/datagen/datagen.h"
#include "tools/datagen/datagen_font.h"
#include "tools/datagen/datagen_math.h"
#include "tools/datagen/png_writer.h"
#include "tools/datagen/title.h"

namespace {

const int title_size = 512;
// The icons' square of the title picture.
const int icon_crop = 216, icon_left = 190, icon_top = 150;

struct Canvas {
    std::vector<uint8_t> rgb;
};

void blend(Canvas *c, int x, int y, const double colour[3], double alpha) {
    if (x < 0 || y < 0 || x >= title_size || y >= title_size || alpha <= 0) return;
    if (alpha > 1) alpha = 1;
    uint8_t *p = c->rgb.data() + (static_cast<size_t>(y) * title_size + x) * 3;
    for (int i = 0; i < 3; i++) p[i] = static_cast<uint8_t>(p[i] + (colour[i] - p[i]) * alpha + 0.5);
}

double clamp01(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// A segment of the given half-thickness, edges smoothed over one pixel.
void stroke(Canvas *c, double ax, double ay, double bx, double by, double half, const double colour[3]) {
    int x0 = static_cast<int>(datagen_floor((ax < bx ? ax : bx) - half - 2));
    int x1 = static_cast<int>(datagen_floor((ax > bx ? ax : bx) + half + 2));
    int y0 = static_cast<int>(datagen_floor((ay < by ? ay : by) - half - 2));
    int y1 = static_cast<int>(datagen_floor((ay > by ? ay : by) + half + 2));
    double dx = bx - ax, dy = by - ay, length2 = dx * dx + dy * dy;
    for (int y = y0; y <= y1; y++) {
        for (int x = x0; x <= x1; x++) {
            double px = x + 0.5 - ax, py = y + 0.5 - ay;
            double t = length2 > 0 ? clamp01((px * dx + py * dy) / length2) : 0;
            double ex = px - t * dx, ey = py - t * dy;
            blend(c, x, y, colour, half + 0.5 - std::sqrt(ex * ex + ey * ey));
        }
    }
}

void ring(Canvas *c, double cx, double cy, double radius, double half, const double colour[3]) {
    for (int y = static_cast<int>(cy - radius - half - 2); y <= cy + radius + half + 2; y++) {
        for (int x = static_cast<int>(cx - radius - half - 2); x <= cx + radius + half + 2; x++) {
            double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
            double d = std::sqrt(dx * dx + dy * dy) - radius;
            blend(c, x, y, colour, half + 0.5 - (d < 0 ? -d : d));
        }
    }
}

void disc(Canvas *c, double cx, double cy, double radius, const double colour[3]) {
    for (int y = static_cast<int>(cy - radius - 2); y <= cy + radius + 2; y++) {
        for (int x = static_cast<int>(cx - radius - 2); x <= cx + radius + 2; x++) {
            double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
            blend(c, x, y, colour, radius + 0.5 - std::sqrt(dx * dx + dy * dy));
        }
    }
}

double hill_top(double x) {
    double u = x / title_size;
    return 392 - 70 * datagen_exp(-(u - 0.36) * (u - 0.36) / 0.03) + 9 * datagen_sin(u * 11.0 + 0.7);
}

// A rider on a bike, nose up, drawn around (cx, cy) and turned by angle.
void rider(Canvas *c, double cx, double cy, double angle, const double colour[3]) {
    double s = datagen_sin(angle), k = datagen_cos(angle);
    auto at = [&](double x, double y, double *ox, double *oy) {
        *ox = cx + x * k - y * s;
        *oy = cy + x * s + y * k;
    };
    struct Point {
        double x, y;
    };
    auto p = [&](double x, double y) {
        Point q;
        at(x, y, &q.x, &q.y);
        return q;
    };
    Point rear = p(-34, 16), front = p(36, 16), seat = p(-8, -10), bars = p(22, -18), peg = p(-2, 8);
    Point hip = p(-10, -20), shoulder = p(4, -44), head = p(10, -56), knee = p(10, -6);
    ring(c, rear.x, rear.y, 15, 3.2, colour);
    ring(c, front.x, front.y, 16, 3.2, colour);
    stroke(c, rear.x, rear.y, peg.x, peg.y, 2.5, colour);      // swingarm
    stroke(c, peg.x, peg.y, seat.x, seat.y, 3.5, colour);      // frame
    stroke(c, seat.x, seat.y, bars.x, bars.y, 4.0, colour);    // tank
    stroke(c, bars.x, bars.y, front.x, front.y, 2.5, colour);  // fork
    stroke(c, hip.x, hip.y, knee.x, knee.y, 4.0, colour);      // thigh
    stroke(c, knee.x, knee.y, peg.x, peg.y, 3.5, colour);      // shin
    stroke(c, hip.x, hip.y, shoulder.x, shoulder.y, 5.5, colour);
    stroke(c, shoulder.x, shoulder.y, bars.x, bars.y, 3.0, colour);
    disc(c, head.x, head.y, 8, colour);
}

// The sky, the hill and the rider in the air: the title picture without its name.
void paint_scene(Canvas &c, const double silhouette[3]) {
    c.rgb.resize(static_cast<size_t>(title_size) * title_size * 3);
    for (int y = 0; y < title_size; y++) {
        double t = static_cast<double>(y) / (title_size - 1);
        const double top[3] = {22, 27, 38}, bottom[3] = {70, 80, 98};
        for (int x = 0; x < title_size; x++) {
            uint8_t *p = c.rgb.data() + (static_cast<size_t>(y) * title_size + x) * 3;
            for (int i = 0; i < 3; i++) p[i] = static_cast<uint8_t>(top[i] + (bottom[i] - top[i]) * t + 0.5);
        }
    }
    const double hill[3] = {14, 17, 23};
    for (int x = 0; x < title_size; x++) {
        double h = hill_top(x + 0.5);
        for (int y = 0; y < title_size; y++) blend(&c, x, y, hill, y + 0.5 - h + 0.5);
    }
    rider(&c, 300, 250, -0.35, silhouette);
}

void write_title(DatagenArchive *archive) {
    Canvas c;
    const double silhouette[3] = {10, 12, 16};
    paint_scene(c, silhouette);

    // The name lies on the dark hill at the foot of the picture: the quit
    // screen writes its own heading and lines over the sky and the rider.
    double em = 72;
    double width = datagen_text_width(datagen_face_sans_bold, em, "KESTRUNE");
    datagen_draw_text(&c.rgb, title_size, title_size, datagen_face_sans_bold, em, (title_size - width) / 2, 478,
                      "KESTRUNE", 232, 234, 238);

    std::string header = datagen_format("P6\n%d %d\n255\n", title_size, title_size);
    std::vector<uint8_t> bytes(header.begin(), header.end());
    bytes.insert(bytes.end(), c.rgb.begin(), c.rgb.end());
    datagen_add(archive, "title.ppm", std::move(bytes));
}

}  // namespace

std::vector<uint8_t> title_icon_png(int size) {
    if (size <= 0 || size > 256) return {};
    Canvas c;
    // On an icon the dark rider would vanish into the dusk: he rides in the
    // colour of a bike's plastics.
    const double plastics[3] = {240, 128, 36};
    paint_scene(c, plastics);
    // The square around the rider and the hill's crest, 4 x 4 samples to a
    // pixel; the corners are rounded off through the alpha channel.
    std::vector<uint8_t> rgba(static_cast<size_t>(size) * size * 4);
    double scale = static_cast<double>(icon_crop) / size, radius = size * 0.18;
    for (int y = 0; y < size; y++) {
        for (int x = 0; x < size; x++) {
            double sum[3] = {0, 0, 0};
            for (int j = 0; j < 4; j++) {
                for (int i = 0; i < 4; i++) {
                    int sx = icon_left + static_cast<int>((x + (i + 0.5) / 4) * scale);
                    int sy = icon_top + static_cast<int>((y + (j + 0.5) / 4) * scale);
                    const uint8_t *p = c.rgb.data() + (static_cast<size_t>(sy) * title_size + sx) * 3;
                    for (int k = 0; k < 3; k++) sum[k] += p[k];
                }
            }
            uint8_t *q = rgba.data() + (static_cast<size_t>(y) * size + x) * 4;
            for (int k = 0; k < 3; k++) q[k] = static_cast<uint8_t>(sum[k] / 16 + 0.5);
            double cx = x + 0.5 < radius ? radius : x + 0.5 > size - radius ? size - radius : x + 0.5;
            double cy = y + 0.5 < radius ? radius : y + 0.5 > size - radius ? size - radius : y + 0.5;
            double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
            q[3] = static_cast<uint8_t>(255 * clamp01(radius + 0.5 - std::sqrt(dx * dx + dy * dy)) + 0.5);
        }
    }
    return png_encode(size, size, 4, 8, rgba);
}

DATAGEN_CONTENT(title_picture, write_title);
