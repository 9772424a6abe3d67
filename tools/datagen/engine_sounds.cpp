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
#include <cmath>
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

// The exhaust pipe a ".braap" file gives the game: its comb filter echoes
// every cell, so a cell's loudness is set as it is heard through it.
struct Pipe {
    double length, spread, gain;
};
const Pipe pipe_250f = {5.0, 0.9182071685791016, -0.4};
const Pipe pipe_125 = {1.75, 0.3, -0.4};
const Pipe pipe_50 = {1.2, 0.2, -0.4};

// Loudness heard (root mean square of the game's output, 1 is full scale)
// under full load: rising with the engine speed; off the throttle a little
// over half of it.
double loaded_level(int rpm) { return 0.22 + 0.18 * (rpm - row_rpm[0]) / double(row_rpm[row_count - 1] - row_rpm[0]); }
const double unloaded_share = 0.6;
// The loudest sample heard, clear of the byte range's ends.
const double heard_peak_max = 0.9;

// The game's sixteen taps of a pipe from its first to its last tap.
void pipe_taps(const Pipe &pipe, int delays[16], double gains[16]) {
    const int n = 16, d = 15;
    double m = pipe.length < pipe.spread ? pipe.length : pipe.spread;
    for (int k = 0; k < n; k++) {
        double length = pipe.length - m * (k + double(k * k) / (d * d)) / n;
        delays[k] = int(float(2 * length * sample_rate / 1140.63));
        gains[k] = pipe.gain / n;
    }
}

// The level and the peak of a cell looped through the pipe, once its echoes
// have settled.
void heard_through(const std::vector<double> &cell, const Pipe &pipe, double *rms, double *peak) {
    int delays[16];
    double gains[16];
    pipe_taps(pipe, delays, gains);
    const size_t n = cell.size(), loops = 4;
    std::vector<double> out(n * loops, 0.0);
    double sum = 0;
    *peak = 0;
    for (size_t i = 0; i < out.size(); i++) {
        double y = cell[i % n];
        for (int k = 0; k < 16; k++)
            if (i >= size_t(delays[k])) y += gains[k] * out[i - size_t(delays[k])];
        out[i] = y;
        if (i >= n * (loops - 1)) {
            sum += y * y;
            *peak = y > *peak ? y : -y > *peak ? -y : *peak;
        }
    }
    *rms = n ? std::sqrt(sum / double(n)) : 0;
}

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

void write_table(DatagenArchive *archive, const EngineKind &kind, const Pipe &pipe) {
    std::string table = datagen_format("SOUNDTABLE %d 2\n", row_count);
    for (int i = 0; i < row_count; i++) table += datagen_format("%d%s", row_rpm[i], i + 1 < row_count ? " " : "\n");
    table += "0 1\n";
    for (int i = 0; i < row_count; i++) {
        for (int load = 0; load < 2; load++) {
            std::vector<double> cell = cell_samples(kind, row_rpm[i], load);
            // Squeezed a little at its peaks, as a hard-driven exhaust is: the
            // firing spike alone would otherwise set how loud the cell can be.
            double top = 0;
            for (double v : cell) top = v > top ? v : -v > top ? -v : top;
            if (top > 0)
                for (double &v : cell) {
                    double x = v / top;
                    v = x * (1.25 - 0.25 * x * x);
                }
            // Each cell is as loud as its speed and load ask, heard through
            // the pipe, without the echoes driving it past the byte range.
            double rms = 0, peak = 0, raw_peak = 0;
            heard_through(cell, pipe, &rms, &peak);
            for (double v : cell) raw_peak = v > raw_peak ? v : -v > raw_peak ? -v : raw_peak;
            double wanted = loaded_level(row_rpm[i]) * (load ? 1 : unloaded_share);
            double scale = rms > 0 ? wanted / rms : 1;
            if (peak * scale > heard_peak_max) scale = heard_peak_max / peak;
            if (raw_peak * scale > 0.99) scale = 0.99 / raw_peak;
            std::string raw = datagen_format("sound/%s_%d_%d.raw", kind.name, row_rpm[i], load);
            datagen_add(archive, raw, raw_bytes(cell, scale));
            table += datagen_format("-1 %d @%s\n", cycles_per_cell, raw.c_str());
        }
    }
    datagen_add_text(archive, datagen_format("sound/%s.table", kind.name), table);
}

std::string pipe_line(const Pipe &pipe) {
    return datagen_format("pipe %.2f %.16g %.2f 0 15\n", pipe.length, pipe.spread, pipe.gain);
}

void write_engine_sounds(DatagenArchive *archive) {
    write_table(archive, four_stroke, pipe_250f);
    write_table(archive, two_stroke, pipe_125);
    datagen_add_text(archive, "default250f.braap",
                     "# Four-stroke 250: a long pipe and an uneven beat\n" + pipe_line(pipe_250f) +
                         "minrpm 1000\n"
                         "bias 0 35 -25 10\n"
                         "scale 1 1.01 0.99 1\n"
                         "soundtable @sound/four_stroke.table\n");
    datagen_add_text(archive, "default125.braap",
                     "# Two-stroke 125: a short expansion chamber\n" + pipe_line(pipe_125) +
                         "minrpm 1400\n"
                         "bias 0 20 -15 5 -10\n"
                         "scale 1 1.005 0.995 1 1\n"
                         "soundtable @sound/two_stroke.table\n");
    datagen_add_text(archive, "default50.braap",
                     "# Two-stroke 50: a little pipe, revving high\n" + pipe_line(pipe_50) +
                         "minrpm 1800\n"
                         "bias 0 25 -20 10\n"
                         "scale 1 1.01 0.99 1\n"
                         "soundtable @sound/two_stroke.table\n");
}

}  // namespace

DATAGEN_CONTENT(engine_sounds, write_engine_sounds);
