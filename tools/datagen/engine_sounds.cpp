// Engine grain tables: for four-stroke and two-stroke engines, recordings of
// eight engine cycles at each of seven engine speeds, under no load and under
// full load, and the ".braap" set-ups of the bike classes that play them.
//
// A cycle is a firing impulse rung through a few damped resonances (the
// crankcase, the head and the pipe), with a burst of band-passed exhaust
// noise. Under load the impulse is strong and intake roar pulses with the
// cycle; off the throttle the pulse is weak and every third cycle crackles.
// Each cycle differs a little from the others, so the loop never sounds
// mechanical. A two-stroke fires every revolution and its expansion chamber
// rings at a pitch that rises with the engine speed.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/datagen/datagen.h"
#include "tools/datagen/datagen_math.h"

namespace {

const double sample_rate = 44100;
const int cycles_per_cell = 8;
const int row_rpm[] = {1500, 3000, 5000, 7000, 9000, 11000, 13000};
const int row_count = sizeof row_rpm / sizeof row_rpm[0];

// A two-pole resonator: rings at its frequency, dying away over decay seconds.
struct Resonator {
    double c1 = 0, c2 = 0, gain = 0, y1 = 0, y2 = 0;
};

Resonator resonator(double frequency, double decay, double gain) {
    Resonator r;
    double radius = datagen_exp(-1 / (decay * sample_rate));
    r.c1 = 2 * radius * datagen_cos(2 * datagen_pi * frequency / sample_rate);
    r.c2 = -radius * radius;
    r.gain = gain * (1 - radius);
    return r;
}

double ring(Resonator &r, double x) {
    double y = r.c1 * r.y1 + r.c2 * r.y2 + r.gain * x;
    r.y2 = r.y1;
    r.y1 = y;
    return y;
}

struct EngineKind {
    const char *name;
    bool two_stroke;
    double body[4][3];  // frequency, decay, gain of the fixed resonances
    double noise;       // exhaust noise level
    double chamber;     // ring of the expansion chamber (x firing frequency), 0 for none
};

const EngineKind four_stroke = {
    "four_stroke", false, {{150, 0.012, 1.0}, {400, 0.006, 0.7}, {900, 0.003, 0.45}, {2100, 0.0015, 0.2}}, 0.18, 0};
const EngineKind two_stroke = {
    "two_stroke", true, {{220, 0.006, 0.6}, {620, 0.004, 0.7}, {1400, 0.0025, 0.55}, {3100, 0.001, 0.25}}, 0.4, 5.5};

// One cell: cycles_per_cell cycles at rpm, load 0 or 1, as float samples.
// Eight warm-up cycles of the same pattern run first, so the resonances ring
// on across the loop's seam as they do between any two cycles.
std::vector<double> cell_samples(const EngineKind &kind, int rpm, int load) {
    double revolutions = kind.two_stroke ? 1 : 2;
    int cycle_length = int(sample_rate * 60 * revolutions / rpm + 0.5);
    double firing = rpm / 60.0 / revolutions;
    DatagenRandom random;
    std::string seed = datagen_format("%s_%d_%d", kind.name, rpm, load);
    datagen_random_init(&random, datagen_seed(seed.c_str()));

    double amplitude[cycles_per_cell], tone[cycles_per_cell];
    for (int c = 0; c < cycles_per_cell; c++) {
        amplitude[c] = 1 + datagen_random_range(&random, -0.1, 0.1);
        tone[c] = 1 + datagen_random_range(&random, -0.04, 0.04);
    }
    Resonator body[4], noise_band, roar_band, crackle_band, chamber;
    noise_band = resonator(kind.two_stroke ? 2400 : 1600, 0.0008, 1);
    roar_band = resonator(480, 0.0012, 1);
    crackle_band = resonator(2800, 0.0007, 1);
    if (kind.chamber > 0) chamber = resonator(firing * kind.chamber, 0.004 + 40.0 / rpm * 0.001, 0.9);
    double strength = load ? 1.0 : 0.3;

    std::vector<double> out;
    out.reserve(size_t(cycle_length) * cycles_per_cell);
    for (int pass = 0; pass < 2 * cycles_per_cell; pass++) {
        int c = pass % cycles_per_cell;
        // The resonances move a little from cycle to cycle.
        for (int k = 0; k < 4; k++) {
            Resonator fresh = resonator(kind.body[k][0] * tone[c], kind.body[k][1], kind.body[k][2]);
            fresh.y1 = body[k].y1;
            fresh.y2 = body[k].y2;
            body[k] = fresh;
        }
        bool crackles = !load && c % 3 == 2;
        int crackle_at[4];
        for (int &at : crackle_at) at = cycle_length / 2 + int(datagen_random_unit(&random) * (cycle_length / 2));
        for (int n = 0; n < cycle_length; n++) {
            double t = n / sample_rate;
            // The firing: a sharp pressure pulse a millisecond or so long.
            double pulse = n < 90 ? strength * amplitude[c] * datagen_exp(-t / 0.0005) * 40 : 0;
            double white = datagen_random_range(&random, -1, 1);
            double v = 0;
            for (Resonator &r : body) v += ring(r, pulse);
            double burst = datagen_exp(-t / (kind.two_stroke ? 0.004 : 0.003));
            v += ring(noise_band, white) * kind.noise * strength * amplitude[c] * burst * 4;
            if (load) {
                double phase = double(n) / cycle_length;
                double swell = 0.6 + 0.4 * datagen_cos(2 * datagen_pi * phase);
                v += ring(roar_band, datagen_random_range(&random, -1, 1)) * 0.35 * swell;
            }
            double spark = 0;
            if (crackles) {
                for (int at : crackle_at) {
                    if (n >= at && n < at + 3) spark += (datagen_random_unit(&random) < 0.5 ? -1 : 1) * 6;
                }
            }
            v += ring(crackle_band, spark);
            if (kind.chamber > 0) v += ring(chamber, pulse * 0.5 + white * 0.05 * strength);
            if (pass >= cycles_per_cell) out.push_back(v);
        }
    }
    return out;
}

std::vector<uint8_t> raw_bytes(const std::vector<double> &samples, double scale) {
    std::vector<uint8_t> bytes;
    bytes.reserve(samples.size() * 2);
    for (double s : samples) {
        double v = s * scale * 32767;
        int q = int(v < 0 ? v - 0.5 : v + 0.5);
        q = q < -32768 ? -32768 : q > 32767 ? 32767 : q;
        uint16_t u = uint16_t(int16_t(q));
        bytes.push_back(uint8_t(u & 0xff));
        bytes.push_back(uint8_t(u >> 8));
    }
    return bytes;
}

void write_table(DatagenArchive *archive, const EngineKind &kind) {
    std::string table = datagen_format("SOUNDTABLE %d 2\n", row_count);
    for (int i = 0; i < row_count; i++) table += datagen_format("%d%s", row_rpm[i], i + 1 < row_count ? " " : "\n");
    table += "0 1\n";
    for (int i = 0; i < row_count; i++) {
        std::vector<double> cells[2];
        double peak = 0;
        for (int load = 0; load < 2; load++) {
            cells[load] = cell_samples(kind, row_rpm[i], load);
            for (double s : cells[load]) peak = s > peak ? s : -s > peak ? -s : peak;
        }
        // Each speed peaks at 0.8 under load; the unloaded cell keeps its
        // weaker level beside it.
        double scale = peak > 0 ? 0.8 / peak : 1;
        for (int load = 0; load < 2; load++) {
            std::string raw = datagen_format("sound/%s_%d_%d.raw", kind.name, row_rpm[i], load);
            datagen_add(archive, raw, raw_bytes(cells[load], scale));
            table += datagen_format("-1 %d @%s\n", cycles_per_cell, raw.c_str());
        }
    }
    datagen_add_text(archive, datagen_format("sound/%s.table", kind.name), table);
}

void write_engine_sounds(DatagenArchive *archive) {
    write_table(archive, four_stroke);
    write_table(archive, two_stroke);
    datagen_add_text(archive, "default250f.braap",
                     "# Four-stroke 250: a long pipe and an uneven beat\n"
                     "pipe 5.0 0.9182071685791016 -0.85 0 15\n"
                     "minrpm 1000\n"
                     "bias 0 35 -25 10\n"
                     "scale 1 1.01 0.99 1\n"
                     "soundtable @sound/four_stroke.table\n");
    datagen_add_text(archive, "default125.braap",
                     "# Two-stroke 125: a short expansion chamber\n"
                     "pipe 1.75 0.3 -0.45 0 15\n"
                     "minrpm 1400\n"
                     "bias 0 20 -15 5 -10\n"
                     "scale 1 1.005 0.995 1 1\n"
                     "soundtable @sound/two_stroke.table\n");
    datagen_add_text(archive, "default50.braap",
                     "# Two-stroke 50: a little pipe, revving high\n"
                     "pipe 1.2 0.2 -0.7 0 15\n"
                     "minrpm 1800\n"
                     "bias 0 25 -20 10\n"
                     "scale 1 1.01 0.99 1\n"
                     "soundtable @sound/two_stroke.table\n");
}

}  // namespace

DATAGEN_CONTENT(engine_sounds, write_engine_sounds);
