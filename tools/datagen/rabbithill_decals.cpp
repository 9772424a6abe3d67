#include "tools/datagen/rabbithill_decals.h"

#include <cstdint>
#include <vector>

#include "tools/datagen/datagen.h"
#include "tools/datagen/datagen_math.h"
#include "tools/datagen/png_writer.h"
#include "tools/datagen/rabbithill_layout.h"

namespace {

const int rut_width = 32, rut_length = 128;
const char *const rut_name = "rabbithill/rut.png";

// A dark groove across the picture's width, soft at its sides and ends, with
// the knobs of a tread printed in it every eighth of its length.
std::vector<uint8_t> rut_picture() {
    std::vector<uint8_t> rgba(size_t(rut_width) * rut_length * 4);
    for (int y = 0; y < rut_length; y++) {
        double end = y < 16 ? y / 16.0 : (y >= rut_length - 16 ? (rut_length - 1 - y) / 16.0 : 1.0);
        bool knob = (y / 4) % 2 == 0;
        for (int x = 0; x < rut_width; x++) {
            double across = 1 - (x - (rut_width - 1) / 2.0) / (rut_width / 2.0) * ((x - (rut_width - 1) / 2.0) / (rut_width / 2.0));
            if (across < 0) across = 0;
            double alpha = 0.6 * across * end * (knob && x > 8 && x < 23 ? 1.0 : 0.7);
            uint8_t *p = &rgba[(size_t(y) * rut_width + x) * 4];
            p[0] = 62, p[1] = 45, p[2] = 30;
            p[3] = uint8_t(alpha * 255 + 0.5);
        }
    }
    return png_encode(rut_width, rut_length, 4, 8, rgba);
}

}  // namespace

std::string rabbithill_decals_text(const RabbithillLayout *layout) {
    const RabbithillPath &loop = layout->loop;
    DatagenRandom random;
    datagen_random_init(&random, datagen_seed("rabbithill/decals"));
    std::string text;
    // Two lines of ruts, either side of the centre, from the start straight on.
    for (int line = 0; line < 2; line++) {
        double side = line == 0 ? -2.5 : 2.5;
        for (size_t i = 0; i < loop.s.size(); i++) {
            double s = loop.s[i];
            // The centre line is sampled every foot: a rut every nine.
            if (s < 30 || s > 330 || i % 9 != 0) continue;
            double wander = datagen_random_range(&random, -0.6, 0.6);
            double x = loop.x[i] + loop.tz[i] * (side + wander), z = loop.z[i] - loop.tx[i] * (side + wander);
            double angle = datagen_atan2(loop.tx[i], loop.tz[i]);
            text += datagen_format("[%f %f] %f %f %f @%s\n", x, z, angle, 10.0, 0.2, rut_name);
        }
    }
    return text;
}

void rabbithill_add_decal_pictures(DatagenArchive *archive) { datagen_add(archive, rut_name, rut_picture()); }
