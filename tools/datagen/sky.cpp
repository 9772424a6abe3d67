// The sky box "@sky-n.ppm" .. "@sky-u.ppm", the chrome environment map
// "@sky-env.ppm" and the lens-flare pictures. Every sky picture samples one
// function of the view direction, so the faces join wherever they meet.
#include <cmath>

#include "tools/datagen/datagen.h"
#include "tools/datagen/datagen_math.h"
#include "tools/datagen/png_writer.h"
#include "tools/datagen/rabbithill_lighting.h"

namespace {

double clamp01(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }
double smoothstep(double a, double b, double v) {
    double t = clamp01((v - a) / (b - a));
    return t * t * (3 - 2 * t);
}
double mix(double a, double b, double t) { return a + (b - a) * t; }

// Integer hash to [0, 1): the same lattice values on every machine.
double lattice(int x, int y, uint32_t seed) {
    uint32_t h = uint32_t(x) * 0x8da6b343u ^ uint32_t(y) * 0xd8163841u ^ seed * 0xcb1ab31fu;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return double(h & 0xffffff) / 16777216.0;
}

double value_noise(double x, double y, uint32_t seed) {
    double fx = datagen_floor(x), fy = datagen_floor(y);
    int ix = int(fx), iy = int(fy);
    double tx = x - fx, ty = y - fy;
    tx = tx * tx * (3 - 2 * tx);
    ty = ty * ty * (3 - 2 * ty);
    double a = lattice(ix, iy, seed), b = lattice(ix + 1, iy, seed);
    double c = lattice(ix, iy + 1, seed), d = lattice(ix + 1, iy + 1, seed);
    return mix(mix(a, b, tx), mix(c, d, tx), ty);
}

double fbm(double x, double y, uint32_t seed) {
    double sum = 0, amplitude = 0.5, total = 0;
    for (int octave = 0; octave < 5; octave++) {
        sum += amplitude * value_noise(x, y, seed + uint32_t(octave));
        total += amplitude;
        x = x * 2.03 + 17.1;
        y = y * 2.03 - 9.7;
        amplitude *= 0.5;
    }
    return sum / total;
}

struct Sun {
    double d[3];
};

Sun sun_direction() {
    const float *v = rabbithill_sun_vector;
    double l = std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
    return Sun{{v[0] / l, v[1] / l, v[2] / l}};
}

// The height of the distant hills above the horizon (as the y of a unit
// direction) at an azimuth; whole multiples of the angle keep it periodic.
double hill_band(double azimuth) {
    double h = 0.045 + 0.02 * datagen_sin(2 * azimuth + 0.4) + 0.012 * datagen_sin(5 * azimuth + 1.9) +
               0.006 * datagen_sin(11 * azimuth + 0.3) + 0.003 * datagen_sin(23 * azimuth + 2.2);
    return h;
}

void sky_colour(const double direction[3], double rgb[3]) {
    double l = std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] + direction[2] * direction[2]);
    double x = direction[0] / l, y = direction[1] / l, z = direction[2] / l;
    const double horizon[3] = {rabbithill_fog_color[0], rabbithill_fog_color[1], rabbithill_fog_color[2]};
    const double zenith[3] = {0.24, 0.42, 0.76};
    const double ground[3] = {0.30, 0.44, 0.24};
    if (y >= 0) {
        double t = std::sqrt(y);
        for (int c = 0; c < 3; c++) rgb[c] = mix(horizon[c], zenith[c], t);
    } else {
        // Below the horizon: hazy far ground, as seen beyond the field's edge.
        double t = smoothstep(0, 0.35, -y);
        for (int c = 0; c < 3; c++) rgb[c] = mix(mix(horizon[c], ground[c], 0.55), ground[c], t);
    }

    // Clouds on a flat layer above the track, thinning toward the horizon.
    if (y > 0.02) {
        double px = x / (y + 0.12) * 1.6, pz = z / (y + 0.12) * 1.6;
        double n = fbm(px + 3.7, pz - 1.3, 0x51c0u);
        double cover = smoothstep(0.50, 0.74, n) * smoothstep(0.02, 0.25, y);
        double shade = 0.82 + 0.18 * smoothstep(0.45, 0.85, fbm(px * 1.7, pz * 1.7, 0x77e1u));
        const double cloud[3] = {0.97 * shade, 0.97 * shade, 0.99 * shade};
        for (int c = 0; c < 3; c++) rgb[c] = mix(rgb[c], cloud[c], cover * 0.9);
    }

    // The hills: a blue-green silhouette half lost in the haze.
    double horizontal = std::sqrt(x * x + z * z);
    if (horizontal > 1e-9 && y > -0.05 && y < 0.1) {
        double azimuth = datagen_atan2(x, z);
        double top = hill_band(azimuth);
        double inside = 1 - smoothstep(top - 0.004, top + 0.004, y);
        double haze = 0.3 + 0.3 * smoothstep(-0.02, top, y);
        const double hill[3] = {0.30, 0.42, 0.36};
        for (int c = 0; c < 3; c++) rgb[c] = mix(rgb[c], mix(hill[c], horizon[c], haze), inside);
    }

    // The sun: a disc of about two degrees on a soft glow.
    Sun sun = sun_direction();
    double k = x * sun.d[0] + y * sun.d[1] + z * sun.d[2];
    double glow = 0.35 * datagen_exp((k - 1) * 60) + 0.25 * datagen_exp((k - 1) * 900);
    const double glow_colour[3] = {1.0, 0.93, 0.78};
    for (int c = 0; c < 3; c++) rgb[c] += glow_colour[c] * glow;
    // cos(1.1 deg) .. cos(0.9 deg)
    double disc = smoothstep(0.999816, 0.999877, k);
    const double disc_colour[3] = {1.0, 1.0, 0.97};
    for (int c = 0; c < 3; c++) rgb[c] = clamp01(mix(rgb[c], disc_colour[c], disc));
}

void sky_face_direction(int face, double s, double t, double out[3]) {
    // The four cube corners of each face, as the sky box draws them; texture
    // corner (1/128, 1/128) sits on the first, (1/128, 127/128) on the
    // second and (127/128, 1/128) on the fourth.
    static const double corners[5][4][3] = {
        {{-1, 1, -1}, {-1, -1, -1}, {1, -1, -1}, {1, 1, -1}},
        {{1, 1, -1}, {1, -1, -1}, {1, -1, 1}, {1, 1, 1}},
        {{1, 1, 1}, {1, -1, 1}, {-1, -1, 1}, {-1, 1, 1}},
        {{-1, 1, 1}, {-1, -1, 1}, {-1, -1, -1}, {-1, 1, -1}},
        {{-1, 1, 1}, {-1, 1, -1}, {1, 1, -1}, {1, 1, 1}},
    };
    double a = (s - 1.0 / 128) / (126.0 / 128), b = (t - 1.0 / 128) / (126.0 / 128);
    const double(*c)[3] = corners[face];
    for (int i = 0; i < 3; i++) out[i] = c[0][i] + b * (c[1][i] - c[0][i]) + a * (c[3][i] - c[0][i]);
}

void sky_env_direction(double u, double v, double out[3]) {
    double du = u - 0.5, dv = v - 0.5;
    double rho = std::sqrt(du * du + dv * dv);
    double angle = 2 * datagen_pi * (rho < 0.5 ? rho : 0.5);
    double side = datagen_sin(angle);
    out[1] = datagen_cos(angle);
    out[0] = rho > 1e-12 ? side * du / rho : 0;
    out[2] = rho > 1e-12 ? side * dv / rho : 0;
}

const int sky_size = 512;
const int flare_size = 64;

std::vector<uint8_t> ppm(const std::vector<uint8_t> &rgb, int size) {
    std::string header = datagen_format("P6\n%d %d\n255\n", size, size);
    std::vector<uint8_t> bytes(header.begin(), header.end());
    bytes.insert(bytes.end(), rgb.begin(), rgb.end());
    return bytes;
}

uint8_t byte_of(double v) { return uint8_t(clamp01(v) * 255 + 0.5); }

std::vector<uint8_t> sky_face(int face) {
    std::vector<uint8_t> rgb(size_t(sky_size) * sky_size * 3);
    for (int py = 0; py < sky_size; py++)
        for (int px = 0; px < sky_size; px++) {
            double d[3], c[3];
            sky_face_direction(face, (px + 0.5) / sky_size, (py + 0.5) / sky_size, d);
            sky_colour(d, c);
            uint8_t *p = &rgb[(size_t(py) * sky_size + px) * 3];
            for (int i = 0; i < 3; i++) p[i] = byte_of(c[i]);
        }
    return rgb;
}

std::vector<uint8_t> sky_env() {
    std::vector<uint8_t> rgb(size_t(sky_size) * sky_size * 3);
    const double ground[3] = {0.36, 0.33, 0.26};
    for (int py = 0; py < sky_size; py++)
        for (int px = 0; px < sky_size; px++) {
            double d[3], c[3];
            sky_env_direction((px + 0.5) / sky_size, (py + 0.5) / sky_size, d);
            sky_colour(d, c);
            // Chrome below the horizon mirrors the dirt.
            double below = smoothstep(0.0, -0.06, d[1]);
            uint8_t *p = &rgb[(size_t(py) * sky_size + px) * 3];
            for (int i = 0; i < 3; i++) p[i] = byte_of(mix(c[i], ground[i], below));
        }
    return rgb;
}

// Flare art is added to the picture: black and transparent outside the shape.
template <class Shape>
std::vector<uint8_t> flare_picture(Shape shape) {
    std::vector<uint8_t> rgba(size_t(flare_size) * flare_size * 4);
    for (int py = 0; py < flare_size; py++)
        for (int px = 0; px < flare_size; px++) {
            double x = (px + 0.5) / flare_size * 2 - 1, y = (py + 0.5) / flare_size * 2 - 1;
            double a = clamp01(shape(x, y));
            uint8_t *p = &rgba[(size_t(py) * flare_size + px) * 4];
            p[0] = p[1] = p[2] = byte_of(a);
            p[3] = byte_of(a);
        }
    return rgba;
}

void write_sky(DatagenArchive *archive) {
    static const char *const names[5] = {"sky-n.ppm", "sky-e.ppm", "sky-s.ppm", "sky-w.ppm", "sky-u.ppm"};
    for (int face = 0; face < 5; face++) datagen_add(archive, names[face], ppm(sky_face(face), sky_size));
    datagen_add(archive, "sky-env.ppm", ppm(sky_env(), sky_size));

    auto glow = [](double x, double y) {
        double r = std::sqrt(x * x + y * y);
        return r >= 1 ? 0.0 : (1 - r) * (1 - r) * (0.6 + 0.4 * datagen_exp(-r * r * 20));
    };
    auto ring = [](double x, double y) {
        double r = std::sqrt(x * x + y * y);
        double band = (r - 0.78) / 0.08;
        return r >= 1 ? 0.0 : 0.85 * datagen_exp(-band * band) + 0.12 * (1 - r);
    };
    auto hex = [](double x, double y) {
        // The largest of the three distances across a hexagon's sides.
        double ax = x < 0 ? -x : x, ay = y < 0 ? -y : y;
        double d = ay;
        double e = ax * 0.8660254037844386 + ay * 0.5;
        if (e > d) d = e;
        return 0.7 * (1 - smoothstep(0.72, 0.8, d)) * (0.55 + 0.45 * d);
    };
    datagen_add(archive, "flare/glow.png", png_encode(flare_size, flare_size, 4, 8, flare_picture(glow)));
    datagen_add(archive, "flare/ring.png", png_encode(flare_size, flare_size, 4, 8, flare_picture(ring)));
    datagen_add(archive, "flare/hex.png", png_encode(flare_size, flare_size, 4, 8, flare_picture(hex)));
}

}  // namespace

DATAGEN_CONTENT(sky, write_sky);
