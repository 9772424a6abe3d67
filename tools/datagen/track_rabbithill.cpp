// The start track "rabbithill": its terrain files, tile set, timing gates and
// lighting.
#include <cmath>
#include <cstring>

#include "tools/datagen/datagen.h"
#include "tools/datagen/datagen_math.h"
#include "tools/datagen/png_writer.h"
#include "tools/datagen/rabbithill_decals.h"
#include "tools/datagen/rabbithill_layout.h"
#include "tools/datagen/rabbithill_lighting.h"
#include "tools/datagen/rabbithill_tiles.h"
#include "world/vertex_shade.h"

namespace {

// The sun of "lighting" (binary fractions, like the colours below).
const float (&sun_vector)[3] = rabbithill_sun_vector;
// Each colour part is a multiple of 1/64 or coarser, so the six decimals of "%f" print it exactly
// (27/64 is 0.421875). A value that needs more digits would make the "lighting" text differ from
// the numbers used for the baked vertex shading.
const float sun_color[3] = {1.0f, 0.96875f, 0.875f};
const float ambient[3] = {0.421875f, 0.453125f, 0.515625f};
const float global_ambient[3] = {0.1875f, 0.1875f, 0.21875f};

// Prints the same arrays that write_rabbithill packs for the shading, so a change to the sun
// reaches both. The sun vector goes out at its own length here; only the shading and shadow code
// normalise it.
std::string lighting_text() {
    std::string t;
    t += datagen_format("sun_vector [ %f %f %f ]\n", sun_vector[0], sun_vector[1], sun_vector[2]);
    t += datagen_format("sun_color [ %f %f %f ]\n", sun_color[0], sun_color[1], sun_color[2]);
    t += datagen_format("ambient [ %f %f %f ]\n", ambient[0], ambient[1], ambient[2]);
    t += datagen_format("global_ambient [ %f %f %f ]\n", global_ambient[0], global_ambient[1], global_ambient[2]);
    t += datagen_format("fog [ %f %f %f ] %f\n", rabbithill_fog_color[0], rabbithill_fog_color[1],
                        rabbithill_fog_color[2], rabbithill_fog_density);
    // The sun's glow, a ring halfway to the centre and a small hexagon beyond it.
    t += "flare_element [ 0 1 ] [ 1 1 0.9 ] 0.30 @flare/glow.png\n";
    t += "flare_element [ 0 0.5 ] [ 0.6 0.7 1 ] 0.06 @flare/ring.png\n";
    t += "flare_element [ 0 -0.4 ] [ 0.5 1 0.6 ] 0.04 @flare/hex.png\n";
    t += datagen_format("flare_vector [ %f %f %f ]\n", sun_vector[0], sun_vector[1], sun_vector[2]);
    return t;
}

// A square grid of side x side vertices stored row by row: vertex (i, k) is at i + side * k, with
// i along x and k along z.
struct Field {
    int side;
    float cell;
    float min_height, max_height;
    std::vector<uint16_t> samples;
    std::vector<float> heights;  // as the game reads them back
};

// Maps the layout's heights onto 16 bits, then computes what a reader gets back. Later steps use
// those read-back heights and not the layout's, so that shadows and shading fit the stored
// terrain. The layout needs one height per vertex, and at least one, as the first seeds the
// minimum and maximum.
void field_quantise(Field *f, const RabbithillLayout *layout) {
    f->side = rabbithill_side;
    f->cell = float(rabbithill_cell);
    double lo = layout->heights[0], hi = lo;
    for (double h : layout->heights) {
        if (h < lo) lo = h;
        if (h > hi) hi = h;
    }
    // Whole feet print exactly in "%f" and read back to the same floats.
    f->min_height = float(datagen_floor(lo));
    // The floor plus one keeps the range at 1 ft or more, so a flat field never divides by zero.
    // Heights from -3.2 to 12 give -4 and 13.
    f->max_height = float(datagen_floor(hi) + 1);
    size_t n = layout->heights.size();
    f->samples.resize(n);
    f->heights.resize(n);
    double range = double(f->max_height) - double(f->min_height);
    for (size_t i = 0; i < n; i++) {
        // Rounds to the nearest step. With limits -4 and 13, a height of 4.5 is 8.5 / 17 * 65535 =
        // 32767.5, stored as 32768 and read back as about 4.50013.
        double q = datagen_floor((layout->heights[i] - f->min_height) / range * 65535 + 0.5);
        if (q < 0) q = 0;
        if (q > 65535) q = 65535;
        f->samples[i] = uint16_t(q);
        // The loader's conversion, in single precision.
        f->heights[i] = f->min_height + float(f->samples[i]) * (f->max_height - f->min_height) / 65535.0f;
    }
}

// Indices past an edge take the edge vertex, so the ground seems to go on level outside the grid.
// Shadow rays that leave the field rely on this.
float field_height(const Field *f, int i, int k) {
    i = i < 0 ? 0 : (i >= f->side ? f->side - 1 : i);
    k = k < 0 ? 0 : (k >= f->side ? f->side - 1 : k);
    return f->heights[size_t(i) + size_t(f->side) * k];
}

// Blends the four vertices round a point given in feet. A u of 2.25 takes 3/4 of column 2 and 1/4
// of column 3. Flooring keeps the fractions in 0..1 for negative positions too: -0.25 gives column
// -1 and fraction 0.75, and field_height clamps both columns to 0.
double field_height_bilinear(const Field *f, double x, double z) {
    double u = x / f->cell, v = z / f->cell;
    double fu = datagen_floor(u), fv = datagen_floor(v);
    int i = int(fu), k = int(fv);
    double a = u - fu, b = v - fv;
    return (field_height(f, i, k) * (1 - a) + field_height(f, i + 1, k) * a) * (1 - b) +
           (field_height(f, i, k + 1) * (1 - a) + field_height(f, i + 1, k + 1) * a) * b;
}

// Lit fraction of every vertex, 255 lit: a few jittered rays marched toward the sun.
std::vector<uint8_t> shadow_map(const Field *f) {
    double len = std::sqrt(double(sun_vector[0]) * sun_vector[0] + double(sun_vector[1]) * sun_vector[1] +
                           double(sun_vector[2]) * sun_vector[2]);
    double sx = sun_vector[0] / len, sy = sun_vector[1] / len, sz = sun_vector[2] / len;
    double horizontal = std::sqrt(sx * sx + sz * sz);
    // Steps are measured along the ground, so the sun's direction is split into a horizontal unit
    // vector (hx, hz) and a climb per foot. This needs a sun that is not straight overhead, where
    // the horizontal part would be 0.
    double rise = sy / horizontal;  // feet up per foot toward the sun
    double hx = sx / horizontal, hz = sz / horizontal;
    DatagenRandom random;
    // The fixed seed repeats the same jitter on each run. The offsets are drawn once, before the
    // loops, so all vertices share the same four rays and no noise appears between neighbours.
    datagen_random_init(&random, datagen_seed("rabbithill/shadows.pgm"));
    const int rays = 4;
    double jitter[rays][2];
    for (int r = 0; r < rays; r++) {
        jitter[r][0] = datagen_random_range(&random, -0.8, 0.8);
        jitter[r][1] = datagen_random_range(&random, -0.06, 0.06);
    }
    std::vector<uint8_t> out(size_t(f->side) * f->side);
    for (int k = 0; k < f->side; k++) {
        for (int i = 0; i < f->side; i++) {
            double x0 = i * double(f->cell), z0 = k * double(f->cell);
            // Starts slightly above the ground, so that a surface level with the ray does not
            // count as blocking it.
            double h0 = field_height(f, i, k) + 0.05;
            int lit = 0;
            for (int r = 0; r < rays; r++) {
                // (-hz, hx) is the horizontal direction square to the sun, so the first jitter
                // moves the ray up to 0.8 ft sideways. The second tilts its climb by up to 6
                // percent. Together they soften the shadow's edge.
                double ox = x0 + jitter[r][0] * -hz, oz = z0 + jitter[r][0] * hx;
                double slope = rise * (1 + jitter[r][1]);
                bool blocked = false;
                // Samples every 2 ft out to 140 ft. Ground farther away casts no shadow, and a
                // ridge narrower than a step can fall between two samples.
                for (double t = 2; t <= 140 && !blocked; t += 2) {
                    double y = h0 + slope * t;
                    if (field_height_bilinear(f, ox + hx * t, oz + hz * t) > y) blocked = true;
                }
                if (!blocked) lit++;
            }
            // Adding half the divisor rounds to nearest: 0 to 4 clear rays give 0, 64, 128, 191
            // and 255.
            out[size_t(i) + size_t(f->side) * k] = uint8_t((lit * 255 + rays / 2) / rays);
        }
    }
    return out;
}

std::vector<uint8_t> bytes_of(const std::string &text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Prints a value as the savers do: rounded to float, fixed notation, never -0.
std::string fixed(double v) {
    float f = float(v);
    if (f == 0) f = 0;
    return datagen_format("%f", double(f));
}

// Writes one line per start slot and one per gate, then the gate order of a lap. Gates are
// referred to by their position in the layout, so reordering them there changes the lap.
std::string timing_gates_text(const RabbithillLayout *layout) {
    std::string t = "startinggate:\n";
    for (double x : layout->slot_x)
        t += "[" + fixed(x) + " " + fixed(0) + " " + fixed(layout->grid_z) + "] " + fixed(0) + "\n";
    t += "checkpoints:\n";
    for (const RabbithillGate &g : layout->gates)
        t += fixed(g.radius) + " [" + fixed(g.x) + " " + fixed(g.y) + " " + fixed(g.z) + "] [" + fixed(g.dx) + " " +
             fixed(0) + " " + fixed(g.dz) + "]\n";
    std::string lap;
    // Gate 0 is the finish and closes the lap, so the count starts at 1 and 0 is added last: four
    // gates give "1 2 3 0 ". The first lap and the later ones share this order.
    for (size_t i = 1; i < layout->gates.size(); i++) lap += datagen_format("%zu ", i);
    lap += "0 \n";
    t += "firstlap:\n" + lap + "normallap:\n" + lap;
    return t;
}

// The HUD's map: 4 ft a pixel, x to the right and z down; a light band with a
// dark outline where the ground is dirt, the finish line and the start row
// marked, transparent elsewhere.
std::vector<uint8_t> map_picture(const RabbithillLayout *layout) {
    const int side = 256, corners_side = rabbithill_side / 2 + 1;
    // Pixels outside the picture count as not dirt, so dirt that reaches the border still gets an
    // outline. Rows of corners are corners_side long, which is not the picture's width.
    auto dirt = [&](int i, int k) {
        if (i < 0 || k < 0 || i >= side || k >= side) return false;
        return layout->corners[size_t(i) + size_t(corners_side) * k] != material_grass;
    };
    std::vector<uint8_t> rgba(size_t(side) * side * 4, 0);
    for (int k = 0; k < side; k++)
        for (int i = 0; i < side; i++) {
            if (!dirt(i, k)) continue;
            bool edge = false;
            // A dirt pixel is an edge if one of its eight neighbours is not dirt. The outline
            // therefore lies inside the dirt, one pixel wide, and covers no grass.
            for (int dk = -1; dk <= 1; dk++)
                for (int di = -1; di <= 1; di++) edge |= !dirt(i + di, k + dk);
            uint8_t *p = &rgba[(size_t(i) + size_t(side) * k) * 4];
            p[0] = edge ? 40 : 235, p[1] = edge ? 34 : 228, p[2] = edge ? 28 : 210, p[3] = edge ? 230 : 150;
        }
    auto mark = [&](double x0, double z0, double x1, double z1) {
        // A chequered line of pixels from (x0, z0) to (x1, z1) in feet.
        double dx = x1 - x0, dz = z1 - z0, len = std::sqrt(dx * dx + dz * dz);
        // Steps are under 2 ft, half a pixel, so the line has no gaps. The added 1 keeps the
        // division below valid for a line of no length. A 30 ft line takes 16 steps of 1.875 ft.
        int steps = int(len / 2) + 1;
        for (int n = 0; n <= steps; n++) {
            double t = double(n) / steps;
            int i = int((x0 + dx * t) / 4), k = int((z0 + dz * t) / 4);
            if (i < 0 || k < 0 || i >= side || k >= side) continue;
            // The shade depends on the pixel and not on the step, so several steps landing on one
            // pixel write the same value.
            uint8_t v = ((i + k) & 1) ? 255 : 20;
            uint8_t *p = &rgba[(size_t(i) + size_t(side) * k) * 4];
            p[0] = p[1] = p[2] = v, p[3] = 255;
        }
    };
    const RabbithillGate &finish = layout->gates[0];
    // (dz, -dx) is square to the gate's direction, so the line runs across the track, from one
    // side of the gate's centre to the other.
    mark(finish.x + finish.dz * finish.radius, finish.z - finish.dx * finish.radius,
         finish.x - finish.dz * finish.radius, finish.z + finish.dx * finish.radius);
    mark(layout->slot_x.front(), layout->grid_z - 3, layout->slot_x.back(), layout->grid_z - 3);
    return png_encode(side, side, 4, 8, rgba);
}

// The order matters: the layout gives the quantised field, the field gives the shadows, and field
// and shadows together give the vertex shading. The tile map, gates and map picture come straight
// from the layout.
void write_rabbithill(DatagenArchive *archive) {
    RabbithillLayout layout;
    rabbithill_layout_build(&layout);
    Field field;
    field_quantise(&field, &layout);
    const int side = field.side;

    std::vector<uint8_t> hf = bytes_of(datagen_format("%d %f %f %f\n", rabbithill_depth, double(field.cell),
                                                      double(field.min_height), double(field.max_height)));
    hf.push_back(':');
    // After the colon the samples are raw 16-bit values, low byte first whatever the host's byte
    // order: 32768 becomes 0x00, 0x80.
    for (uint16_t q : field.samples) {
        hf.push_back(uint8_t(q & 0xff));
        hf.push_back(uint8_t(q >> 8));
    }
    datagen_add(archive, "rabbithill/terrain.hf", hf);

    std::vector<uint8_t> lit = shadow_map(&field);
    std::vector<uint8_t> pgm = bytes_of(datagen_format("P5\n%d %d\n255\n", side, side));
    pgm.insert(pgm.end(), lit.begin(), lit.end());
    datagen_add(archive, "rabbithill/shadows.pgm", pgm);

    // The game keeps 255 minus the file's byte: 0 lit.
    std::vector<uint8_t> shadows(lit.size());
    for (size_t i = 0; i < lit.size(); i++) shadows[i] = uint8_t(255 - lit[i]);
    // Four triples in the order set below: unit direction to the sun, sun colour, ambient, global
    // ambient.
    float sun[12];
    float len = std::sqrt(sun_vector[0] * sun_vector[0] + sun_vector[1] * sun_vector[1] + sun_vector[2] * sun_vector[2]);
    for (int c = 0; c < 3; c++) {
        sun[c] = sun_vector[c] / len;
        sun[3 + c] = sun_color[c];
        sun[6 + c] = ambient[c];
        sun[9 + c] = global_ambient[c];
    }
    std::vector<uint8_t> ppm = bytes_of(datagen_format("P6\n%d %d\n255\n", side, side));
    for (int k = 0; k < side; k++)
        for (int i = 0; i < side; i++) {
            uint8_t rgb[3];
            vertex_shade_from_heights(field.heights.data(), side, field.cell, shadows.data(), sun, i, k, rgb);
            ppm.insert(ppm.end(), rgb, rgb + 3);
        }
    datagen_add(archive, "rabbithill/shadingx2.ppm", ppm);

    // Each square takes the tile whose corners match; uniform squares now and
    // then an alternative picture.
    DatagenRandom random;
    // A seed of its own keeps the tile choice independent of the shadow jitter.
    datagen_random_init(&random, datagen_seed("rabbithill/tilemap"));
    const int tiles = rabbithill_tiles, corners_side = side / 2 + 1;
    std::vector<uint8_t> tilemap(size_t(tiles) * tiles);
    for (int k = 0; k < tiles; k++)
        for (int i = 0; i < tiles; i++) {
            // Corners in the order (i, k), (i+1, k), (i, k+1), (i+1, k+1). Neighbouring squares
            // read the same shared corners, which makes their materials agree along the common
            // edge.
            uint8_t c[4] = {layout.corners[size_t(i) + size_t(corners_side) * k],
                            layout.corners[size_t(i + 1) + size_t(corners_side) * k],
                            layout.corners[size_t(i) + size_t(corners_side) * (k + 1)],
                            layout.corners[size_t(i + 1) + size_t(corners_side) * (k + 1)]};
            // Drawn for each square, even where the corners differ, so that editing one square's
            // corners leaves the variants of the others as they were. The result is 0 to 4.
            int variant = int(datagen_random_next(&random) % 5);
            tilemap[size_t(i) + size_t(tiles) * k] = uint8_t(rabbithill_tile_for_corners(c, variant));
        }
    datagen_add(archive, "rabbithill/tilemap", tilemap);
    datagen_add_text(archive, "rabbithill/tileinfo", rabbithill_tileinfo_text());
    rabbithill_add_tile_pictures(archive);
    datagen_add_text(archive, "rabbithill/timing_gates", timing_gates_text(&layout));
    datagen_add_text(archive, "rabbithill/lighting", lighting_text());
    datagen_add_text(archive, "rabbithill/decals", rabbithill_decals_text(&layout));
    rabbithill_add_decal_pictures(archive);
    datagen_add(archive, "rabbithill/map.png", map_picture(&layout));
}

}  // namespace

DATAGEN_CONTENT(track_rabbithill, write_rabbithill);
