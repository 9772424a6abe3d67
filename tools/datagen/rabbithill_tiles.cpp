/*
 * Paints the ground tile pictures as seeded noise, writes the text that gives them their physics,
 * and picks a tile number for a square from its four corner materials. The pictures draw on
 * lattices that patterns_init fills once, so it must run before a colour is computed. Neighbouring
 * tiles join without a seam because the materials use the same wrapping pattern in their plain,
 * alternative and transition pictures, and added details fade out before the edges. The numbering
 * ties the parts together: the order of the tileinfo entries, the corner masks and the picture
 * names must change together.
 */
#include "tools/datagen/rabbithill_tiles.h"

#include <cmath>

#include "tools/datagen/datagen.h"
#include "tools/datagen/datagen_math.h"
#include "tools/datagen/png_writer.h"
#include "tools/datagen/rabbithill_layout.h"

namespace {

const int picture_side = 128;
// Only texture coordinates 1/16..15/16 are drawn, so the pattern repeats every
// 112 texels and the 8-texel margins continue it.
const int pattern_period = 112;
const int pattern_margin = 8;

// A square lattice of random values, stored row by row with x fastest. The number of cells along a
// side sets the grain: over 112 texels, 8 cells give blobs 14 texels wide and 28 cells give 4.
struct Periodic {
    int cells;
    std::vector<double> v;
};

// The values are drawn in storage order, so a different cell count or an extra draw from the same
// generator changes the patterns made after it too.
void periodic_init(Periodic *p, int cells, DatagenRandom *random) {
    p->cells = cells;
    p->v.resize(size_t(cells) * cells);
    for (double &x : p->v) x = datagen_random_unit(random);
}

double smooth(double t) { return t * t * (3 - 2 * t); }

// Value noise that wraps every pattern_period texels.
double periodic_at(const Periodic *p, double x, double y) {
    // Scales texels to lattice cells. With 8 cells, x = 21 gives u = 1.5, halfway between columns
    // 1 and 2; x = 112 gives u = 8, which wraps to column 0, so the pattern meets itself.
    double u = x * p->cells / pattern_period, v = y * p->cells / pattern_period;
    double fu = datagen_floor(u), fv = datagen_floor(v);
    int i = int(fu), k = int(fv);
    double a = smooth(u - fu), b = smooth(v - fv);
    auto at = [p](int i, int k) {
        // The second modulo is for negative indices, where % gives a negative result in C++: with
        // 8 cells, -1 becomes 7. The wrap also serves the i + 1 and k + 1 neighbours in the last
        // cell.
        i = ((i % p->cells) + p->cells) % p->cells;
        k = ((k % p->cells) + p->cells) % p->cells;
        return p->v[size_t(i) + size_t(p->cells) * k];
    };
    return (at(i, k) * (1 - a) + at(i + 1, k) * a) * (1 - b) + (at(i, k + 1) * (1 - a) + at(i + 1, k + 1) * a) * b;
}

struct Material {
    const char *name;
    double colour[3];  // about 0.7 of the wanted brightness: the shading brightens it
    // Largest relative swing of the brightness: noise from 0 to 1 scales the dirt colour by 0.65
    // to 1.35.
    double contrast;
    Periodic coarse, fine;
};

// Indexed by RabbithillMaterial, so the order must follow that enum, as in physics_text. The names
// also seed the random generators: renaming a material changes its pattern.
Material materials[3] = {
    {"dirt", {104, 78, 56}, 0.35, {}, {}},
    {"grass", {58, 92, 42}, 0.30, {}, {}},
    {"mud", {62, 48, 36}, 0.25, {}, {}},
};
// One noise for both transition sets, so that borders crossing from one transition tile to the
// next meet at the same point.
Periodic shared_edge_noise;
bool patterns_made = false;

void patterns_init() {
    if (patterns_made) return;
    patterns_made = true;
    for (int m = 0; m < 3; m++) {
        // A generator of its own for each material keeps the patterns independent: changing one
        // material's lattices leaves the others as they were.
        DatagenRandom random;
        datagen_random_init(&random, datagen_seed(materials[m].name));
        periodic_init(&materials[m].coarse, 8, &random);
        periodic_init(&materials[m].fine, 28, &random);
    }
    DatagenRandom random;
    datagen_random_init(&random, datagen_seed("tile-edges"));
    periodic_init(&shared_edge_noise, 8, &random);
}

// The colour of material m at pattern texel (x, y) (any integers).
void pattern_colour(int m, double x, double y, double out[3]) {
    const Material &mat = materials[m];
    double n = 0.65 * periodic_at(&mat.coarse, x, y) + 0.35 * periodic_at(&mat.fine, x, y);
    double f = 1 + mat.contrast * (n - 0.5) * 2;
    for (int c = 0; c < 3; c++) out[c] = mat.colour[c] * f;
}

// Weight of a detail that fades out 14 texels before every visible edge.
double inner_weight(int x, int y) {
    // d becomes the distance to the nearest visible edge, which lie at 8 and 120. The weight is 0
    // up to 14 texels inside and 1 from 24 on: for x alone, 0 at 22, one half at 27 and 1 from 32
    // to 96.
    int d = x - pattern_margin;
    if (picture_side - pattern_margin - x < d) d = picture_side - pattern_margin - x;
    if (y - pattern_margin < d) d = y - pattern_margin;
    if (picture_side - pattern_margin - y < d) d = picture_side - pattern_margin - y;
    double t = (d - 14) / 10.0;
    return t <= 0 ? 0 : (t >= 1 ? 1 : smooth(t));
}

std::vector<uint8_t> picture_bytes(const std::vector<double> &rgb) {
    std::vector<uint8_t> pixels(rgb.size());
    for (size_t i = 0; i < rgb.size(); i++) {
        // Adding 0.5 turns the truncating cast into rounding. The clamp has to come before the
        // cast, since converting a double outside the range of uint8_t is undefined.
        double v = rgb[i] + 0.5;
        pixels[i] = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
    return png_encode(picture_side, picture_side, 3, 8, pixels);
}

std::vector<uint8_t> plain_picture(int m, int alternative) {
    std::vector<double> rgb(size_t(picture_side) * picture_side * 3);
    DatagenRandom random;
    // The alternative shifts the seed, so the two alternatives of a material get different spots.
    // The ground noise under them comes from the shared lattices and stays the same.
    datagen_random_init(&random, datagen_seed(materials[m].name) + uint64_t(alternative) * 977);
    // Details of the alternatives: spots (pebbles, clumps) and, for the second
    // dirt picture, two ruts along z.
    struct Spot {
        double x, y, r, shade;
    } spots[24];
    int spot_count = alternative ? 24 : 0;
    for (int i = 0; i < spot_count; i++) {
        spots[i].x = datagen_random_range(&random, 24, 104);
        spots[i].y = datagen_random_range(&random, 24, 104);
        spots[i].r = datagen_random_range(&random, 1.2, 3.2);
        // Factors below 1 make dark clumps in grass, factors above 1 make light pebbles in dirt.
        spots[i].shade = m == material_grass ? datagen_random_range(&random, 0.7, 0.85)
                                             : datagen_random_range(&random, 1.25, 1.5);
    }
    for (int y = 0; y < picture_side; y++) {
        for (int x = 0; x < picture_side; x++) {
            double c[3];
            // Maps the margins into the pattern as well: x = 0 reads pattern column 104, and x =
            // 120 reads column 0, the same as x = 8.
            int px = ((x - pattern_margin) % pattern_period + pattern_period) % pattern_period;
            int py = ((y - pattern_margin) % pattern_period + pattern_period) % pattern_period;
            pattern_colour(m, px, py, c);
            double w = inner_weight(x, y);
            double f = 1;
            if (w > 0) {
                for (int i = 0; i < spot_count; i++) {
                    double dx = x - spots[i].x, dy = y - spots[i].y;
                    double d2 = dx * dx + dy * dy, r2 = spots[i].r * spots[i].r;
                    // The spot is strongest at its centre and fades to nothing at its radius:
                    // shade 1.4 at full weight gives 1.3 at half the radius. It sets f rather than
                    // multiplying it, so where spots overlap the last one wins and brightness does
                    // not pile up.
                    if (d2 < r2) f = 1 + (spots[i].shade - 1) * w * (1 - d2 / r2);
                }
                if (m == material_dirt && alternative == 2) {
                    for (double rut : {46.0, 82.0}) {
                        double d = (x - rut) / 3.0;
                        // A rut is 6 texels wide and up to 25 percent darker in its middle. It
                        // multiplies f, so pebbles still show in it, and the weight ends it before
                        // the top and bottom edges.
                        if (d > -1 && d < 1) f *= 1 - 0.25 * w * (1 - d * d);
                    }
                }
            }
            size_t o = (size_t(x) + size_t(picture_side) * y) * 3;
            for (int k = 0; k < 3; k++) rgb[o + k] = c[k] * f;
        }
    }
    return picture_bytes(rgb);
}

// Corner bits: bit 3 is the corner at -x-z (the image's top left), bit 2 +x-z,
// bit 1 -x+z, bit 0 +x+z; a set bit shows the second material.
std::vector<uint8_t> transition_picture(int first, int second, int mask) {
    std::vector<double> rgb(size_t(picture_side) * picture_side * 3);
    double c00 = (mask >> 3) & 1, c10 = (mask >> 2) & 1, c01 = (mask >> 1) & 1, c11 = mask & 1;
    for (int y = 0; y < picture_side; y++) {
        for (int x = 0; x < picture_side; x++) {
            int px = ((x - pattern_margin) % pattern_period + pattern_period) % pattern_period;
            int py = ((y - pattern_margin) % pattern_period + pattern_period) % pattern_period;
            double u = double(x - pattern_margin) / pattern_period, v = double(y - pattern_margin) / pattern_period;
            // The blend position is clamped where the pattern position wraps: a margin keeps the
            // material of the edge beside it instead of taking that of the opposite edge.
            u = u < 0 ? 0 : (u > 1 ? 1 : u);
            v = v < 0 ? 0 : (v > 1 ? 1 : v);
            double w = (c00 * (1 - u) + c10 * u) * (1 - v) + (c01 * (1 - u) + c11 * u) * v;
            double n = periodic_at(&shared_edge_noise, px, py);
            // The factor 4w(1 - w) is 0 where w is 0 or 1, so an edge between equal corners stays
            // pure. At w = 0.5 the noise shifts the value by up to 0.4, which lets the border
            // wander between about w = 0.22 and w = 0.78.
            double value = w + 0.8 * (n - 0.5) * 4 * w * (1 - w);
            // A soft threshold at 0.5, a couple of texels wide.
            double t = (value - 0.5) / 0.06 + 0.5;
            // The ramp runs from value 0.47, all first material, to 0.53, all second.
            t = t < 0 ? 0 : (t > 1 ? 1 : smooth(t));
            double a[3], b[3];
            pattern_colour(first, px, py, a);
            pattern_colour(second, px, py, b);
            size_t o = (size_t(x) + size_t(picture_side) * y) * 3;
            for (int k = 0; k < 3; k++) rgb[o + k] = a[k] * (1 - t) + b[k] * t;
        }
    }
    return picture_bytes(rgb);
}

std::vector<uint8_t> roost_picture() {
    const int side = 32;
    std::vector<uint8_t> pixels(size_t(side) * side * 4);
    for (int y = 0; y < side; y++) {
        for (int x = 0; x < side; x++) {
            double dx = (x + 0.5 - side / 2.0) / (side / 2.0), dy = (y + 0.5 - side / 2.0) / (side / 2.0);
            double d2 = dx * dx + dy * dy;
            // Squaring lets the alpha reach 0 at the rim with no slope, so the puff has no visible
            // outline; the corners beyond the circle stay transparent.
            double a = d2 >= 1 ? 0 : (1 - d2) * (1 - d2);
            size_t o = (size_t(x) + size_t(side) * y) * 4;
            pixels[o] = pixels[o + 1] = pixels[o + 2] = 255;  // tinted by each tile's roost colour
            pixels[o + 3] = uint8_t(a * 255 + 0.5);
        }
    }
    return png_encode(side, side, 4, 8, pixels);
}

// Indexed by RabbithillMaterial. Each text must end with a newline, because "addtile" is appended
// straight after it.
const char *physics_text[3] = {
    "friction 1.05 1\nfriction 0.95 40\nfriction 0.85 80\nroll_resist 5 15 1\nroll_resist 8 20 60\n"
    "roost size=0.3 grow=3 count=10 r=120 g=92 b=66 fade_a=-200\n",
    "friction 0.75 1\nfriction 0.65 60\nroll_resist 7 18 1\n"
    "roost size=0.25 grow=3 count=8 r=72 g=112 b=52 fade_a=-200\n",
    "friction 0.55 1\nfriction 0.45 60\nroll_resist 25 60 1\n"
    "roost splash=1 size=0.35 grow=2 count=12 r=70 g=55 b=40 fade_a=-150\n",
};

int bit_count(int mask) { return (mask & 1) + ((mask >> 1) & 1) + ((mask >> 2) & 1) + ((mask >> 3) & 1); }

// Highest bit first, the order of the corners: mask 5 gives "0101". Both the tileinfo text and the
// archive names use it, so they agree.
std::string mask_digits(int mask) {
    std::string s;
    for (int b = 3; b >= 0; b--) s += char('0' + ((mask >> b) & 1));
    return s;
}

// Tile numbers: 0 dirt, 1 grass, 2 mud, 3-4 dirt alternatives, 5-6 grass
// alternatives, 7-20 dirt-grass masks 1-14, 21-34 mud-dirt masks 1-14.
const int first_dirt_grass = 7, first_mud_dirt = 21;

}  // namespace

int rabbithill_tile_for_corners(const uint8_t corners[4], int variant) {
    bool has_grass = false, has_mud = false, has_dirt = false;
    for (int i = 0; i < 4; i++) {
        has_grass |= corners[i] == material_grass;
        has_mud |= corners[i] == material_mud;
        has_dirt |= corners[i] == material_dirt;
    }
    int m = corners[0];
    if (corners[1] == m && corners[2] == m && corners[3] == m) {
        // Mud has no alternative pictures, so the variant is ignored.
        if (m == material_mud) return 2;
        if (variant == 3 || variant == 4) return (m == material_dirt ? 3 : 5) + variant - 3;
        // Works because dirt and grass have the same values as materials and as tile numbers, 0
        // and 1.
        return m;
    }
    int mask = 0;
    if (has_mud && !has_grass) {
        // The first corner ends up in bit 3, as transition_picture expects. Mud, mud, dirt, dirt
        // gives mask 0011 = 3 and tile 21 + 3 - 1 = 23; the 1 is taken off because the masks start
        // at 1.
        for (int i = 0; i < 4; i++) mask = mask << 1 | (corners[i] == material_dirt ? 1 : 0);
        return first_mud_dirt + mask - 1;
    }
    // Mud never borders grass directly; should it, it shows as dirt.
    (void)has_dirt;
    // Mud counts as not grass here. Grass at the first corner alone gives mask 1000 = 8 and tile 7
    // + 8 - 1 = 14.
    for (int i = 0; i < 4; i++) mask = mask << 1 | (corners[i] == material_grass ? 1 : 0);
    if (mask == 0) return 0;
    if (mask == 15) return 1;
    return first_dirt_grass + mask - 1;
}

// Tiles are numbered by the order of these entries: seven uniform ones, then 14 masks from 7 and
// 14 from 21, 35 in all. Inserting one shifts the numbers after it away from those
// rabbithill_tile_for_corners returns.
std::string rabbithill_tileinfo_text() {
    std::string text;
    auto add = [&text](const std::string &name, int physics) {
        text += "texture @" + name + ".png\n";
        text += physics_text[physics];
        text += "addtile\n";
    };
    add("dirt", material_dirt);
    add("grass", material_grass);
    add("mud", material_mud);
    add("dirt-alt1", material_dirt);
    add("dirt-alt2", material_dirt);
    add("grass-alt1", material_grass);
    add("grass-alt2", material_grass);
    // Transitions take the physics of the corners' majority (the first material on a tie).
    for (int mask = 1; mask <= 14; mask++)
        add("dirt-grass-" + mask_digits(mask), bit_count(mask) > 2 ? material_grass : material_dirt);
    // A set bit means dirt here, so 0111 rides as dirt while the tie 0011 rides as mud.
    for (int mask = 1; mask <= 14; mask++)
        add("mud-dirt-" + mask_digits(mask), bit_count(mask) > 2 ? material_dirt : material_mud);
    return text;
}

void rabbithill_add_tile_pictures(DatagenArchive *archive) {
    // Has to come first: with empty lattices periodic_at would take a modulo by zero.
    patterns_init();
    datagen_add(archive, "dirt.png", plain_picture(material_dirt, 0));
    datagen_add(archive, "grass.png", plain_picture(material_grass, 0));
    datagen_add(archive, "mud.png", plain_picture(material_mud, 0));
    datagen_add(archive, "dirt-alt1.png", plain_picture(material_dirt, 1));
    datagen_add(archive, "dirt-alt2.png", plain_picture(material_dirt, 2));
    datagen_add(archive, "grass-alt1.png", plain_picture(material_grass, 1));
    datagen_add(archive, "grass-alt2.png", plain_picture(material_grass, 2));
    for (int mask = 1; mask <= 14; mask++)
        datagen_add(archive, "dirt-grass-" + mask_digits(mask) + ".png",
                    transition_picture(material_dirt, material_grass, mask));
    // Mud is the first material and dirt the second, matching the dirt bits set in
    // rabbithill_tile_for_corners; swapped, the pictures would show the opposite corners.
    for (int mask = 1; mask <= 14; mask++)
        datagen_add(archive, "mud-dirt-" + mask_digits(mask) + ".png",
                    transition_picture(material_mud, material_dirt, mask));
    datagen_add(archive, "roost.png", roost_picture());
}
