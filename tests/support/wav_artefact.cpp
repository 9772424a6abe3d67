/*
 * Turns a test's sound into something a person or an assertion can check: a WAV file, an estimated
 * pitch or a spectrogram picture. The WAV writer builds its header in memory with little-endian
 * helpers. The pitch estimate compares the samples with delayed copies of themselves. The
 * spectrogram runs a Fourier transform over a sliding window, scales the levels to the loudest one
 * and hands the pixels to the PNG artefact writer.
 */
#include "support/wav_artefact.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>

static void put32(std::vector<unsigned char> &out, uint32_t v) {
    for (int i = 0; i < 4; i++) out.push_back((unsigned char)(v >> (8 * i)));
}
static void put16(std::vector<unsigned char> &out, uint16_t v) {
    out.push_back((unsigned char)(v & 0xff));
    out.push_back((unsigned char)(v >> 8));
}

std::string artefact_write_wav(const char *name, const std::vector<unsigned char> &samples, int channels, int rate) {
    std::string dir = std::string(KS_BINARY_DIR) + "/artefacts";
    // The result is ignored, as the folder may exist already; if it could not be made, the fopen
    // below fails and the path comes back empty.
    mkdir(dir.c_str(), 0755);
    std::string path = dir + "/" + name;
    std::vector<unsigned char> out;
    for (char c : std::string("RIFF")) out.push_back((unsigned char)c);
    // The RIFF size leaves out its own first 8 bytes: 1000 samples give 1036 here and a file of
    // 1044 bytes.
    put32(out, uint32_t(36 + samples.size()));
    for (char c : std::string("WAVEfmt ")) out.push_back((unsigned char)c);
    put32(out, 16);
    put16(out, 1);
    put16(out, uint16_t(channels));
    put32(out, uint32_t(rate));
    // Bytes per second; a sample is one byte, so no further factor is needed.
    put32(out, uint32_t(rate * channels));
    put16(out, uint16_t(channels));
    put16(out, 8);
    for (char c : std::string("data")) out.push_back((unsigned char)c);
    put32(out, uint32_t(samples.size()));
    FILE *file = fopen(path.c_str(), "wb");
    if (!file) return std::string();
    // The header, then the samples straight from the caller's block.
    bool ok = fwrite(out.data(), 1, out.size(), file) == out.size();
    ok = ok && (samples.empty() || fwrite(samples.data(), 1, samples.size(), file) == samples.size());
    ok = fclose(file) == 0 && ok;
    return ok ? path : std::string();
}

double pitch_estimate(const float *samples, int count, int rate, double low, double high) {
    int lag_min = int(rate / high), lag_max = int(rate / low);
    // The longest period must fit in less than half the samples: at 22050 Hz with low 50, lag_max
    // is 441 and count must be at least 884.
    if (lag_max >= count / 2 || lag_min < 1) return 0;
    double mean = 0;
    for (int i = 0; i < count; i++) mean += samples[i];
    // A constant offset would correlate at every lag and hide the real period, so it is taken out
    // first.
    mean /= count;
    std::vector<double> x(static_cast<size_t>(count));
    for (int i = 0; i < count; i++) x[size_t(i)] = samples[i] - mean;
    auto correlation = [&](int lag) {
        double sum = 0, a = 0, b = 0;
        for (int i = 0; i + lag < count; i++) {
            sum += x[size_t(i)] * x[size_t(i + lag)];
            a += x[size_t(i)] * x[size_t(i)];
            b += x[size_t(i + lag)] * x[size_t(i + lag)];
        }
        // Dividing by the energy of both overlapping stretches keeps long lags, which sum fewer
        // terms, comparable with short ones; silence gives 0.
        return a > 0 && b > 0 ? sum / std::sqrt(a * b) : 0.0;
    };
    // One entry beyond lag_max, because the peak test reads the right-hand neighbour.
    std::vector<double> r(size_t(lag_max + 2), 0.0);
    double best = 0;
    for (int lag = lag_min; lag <= lag_max + 1; lag++) {
        r[size_t(lag)] = correlation(lag);
        if (lag <= lag_max && r[size_t(lag)] > best) best = r[size_t(lag)];
    }
    if (best < 0.3) return 0;
    // The first peak near the best one: a period's multiples correlate as well.
    for (int lag = lag_min + 1; lag <= lag_max; lag++) {
        double v = r[size_t(lag)];
        if (v >= 0.85 * best && v >= r[size_t(lag - 1)] && v >= r[size_t(lag + 1)]) {
            double a = r[size_t(lag - 1)], b = v, c = r[size_t(lag + 1)];
            double denominator = a - 2 * b + c;
            // The top of the parabola through the three points gives a fraction of a lag. With
            // 0.8, 0.9 and 0.86 around lag 100 the shift is about 0.21, so 22050 Hz gives 220.0
            // rather than 220.5.
            double shift = denominator != 0 ? 0.5 * (a - c) / denominator : 0;
            return rate / (lag + shift);
        }
    }
    return 0;
}

#include <complex>

#include "support/offscreen_frame.h"

// In-place radix-2 transform; the length must be a power of two.
static void fft(std::vector<std::complex<double>> &a) {
    size_t n = a.size();
    // Puts the input in bit-reversed order: j counts with its carry running down from the top bit,
    // so for n = 8 index 1 pairs with 4 and 3 with 6. The i < j test swaps a pair just once.
    for (size_t i = 1, j = 0; i < n; i++) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t length = 2; length <= n; length <<= 1) {
        double angle = -2 * M_PI / double(length);
        std::complex<double> w_step(std::cos(angle), std::sin(angle));
        for (size_t i = 0; i < n; i += length) {
            std::complex<double> w(1);
            for (size_t k = 0; k < length / 2; k++) {
                std::complex<double> u = a[i + k], v = a[i + k + length / 2] * w;
                a[i + k] = u + v;
                a[i + k + length / 2] = u - v;
                w *= w_step;
            }
        }
    }
}

std::string artefact_write_spectrogram(const char *name, const std::vector<float> &samples, int rate, double max_hz) {
    const size_t size = 4096;
    size_t hop = size_t(rate) / 50;  // 20 ms columns
    // Bin b stands for b * rate / 4096 Hz: 8000 Hz at a rate of 44100 gives 743 bins.
    int bins = int(max_hz * double(size) / rate);
    if (samples.size() < size || bins < 2) return std::string();
    int columns = int((samples.size() - size) / hop) + 1;
    std::vector<double> level(size_t(columns) * size_t(bins));
    // Starts just above zero so that silence does not divide by zero below.
    double top = 1e-9;
    std::vector<std::complex<double>> buffer(size);
    for (int c = 0; c < columns; c++) {
        for (size_t i = 0; i < size; i++) {
            // A Hann window fades both ends to zero, which limits the smearing of a tone into
            // neighbouring bins.
            double window = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(size - 1));
            buffer[i] = samples[size_t(c) * hop + i] * window;
        }
        fft(buffer);
        for (int b = 0; b < bins; b++) {
            double v = std::abs(buffer[size_t(b)]);
            level[size_t(c) * size_t(bins) + size_t(b)] = v;
            top = v > top ? v : top;
        }
    }
    // Rows bottom up: row r shows the bins of its share of the frequency range.
    const int height = 400;
    std::vector<unsigned char> rgb(size_t(columns) * height * 3);
    for (int r = 0; r < height; r++) {
        int b = r * bins / height;
        for (int c = 0; c < columns; c++) {
            double v = level[size_t(c) * size_t(bins) + size_t(b)] / top;
            double db = v > 0 ? 20 * std::log10(v) : -120;
            double x = (db + 60) / 60;  // 60 dB of range
            x = x < 0 ? 0 : x > 1 ? 1 : x;
            unsigned char *p = &rgb[(size_t(r) * size_t(columns) + size_t(c)) * 3];
            // Black at -60 dB or less, through pink at -30 dB (x = 0.5), to yellow at the loudest
            // level.
            p[0] = (unsigned char)(255 * std::min(1.0, 2 * x));
            p[1] = (unsigned char)(255 * std::max(0.0, 2 * x - 1));
            p[2] = (unsigned char)(255 * (x < 0.5 ? x : 1 - x));
        }
    }
    return artefact_write_png(name, rgb, columns, height);
}
