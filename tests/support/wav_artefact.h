// Sound artefacts: WAV files under KS_BINARY_DIR/artefacts, so that what a
// test heard can be listened to (or its spectrum looked at) afterwards, and
// a pitch estimate for tests that check what a player would hear.
#pragma once

#include <string>
#include <vector>

// Writes unsigned 8-bit samples (channels interleaved) as a WAV file; the
// path, or an empty string when it could not be written.
std::string artefact_write_wav(const char *name, const std::vector<unsigned char> &samples, int channels, int rate);

// The fundamental frequency of a stretch of samples (Hz) from the first
// strong peak of its normalised autocorrelation between low and high Hz; 0
// when none stands out.
double pitch_estimate(const float *samples, int count, int rate, double low, double high);

// Writes a spectrogram of mono samples as a PNG under the artefacts: time to
// the right, frequency up to max_hz upward, brighter for louder (log scale).
std::string artefact_write_spectrogram(const char *name, const std::vector<float> &samples, int rate, double max_hz);
