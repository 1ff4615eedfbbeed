#pragma once

#include <cstdint>
#include <vector>

namespace hushscribe::model_builders {

// The fixed matrices of the audio front ends, computed when a model is built.

// A Hann window of `length`, periodic or symmetric.
std::vector<float> hannWindow(std::int64_t length, bool periodic);

// Rows 0 … n/2 hold window · cos(2π f t / n), rows n/2+1 … n+1 hold -window · sin(2π f t / n),
// each `fftLength` long: multiplying frames by its transpose gives the real and imaginary parts of
// their spectra. The window (at most `fftLength` long) sits centred in the frame.
std::vector<float> fourierBasis(std::int64_t fftLength, const std::vector<float>& window);

// Triangular filters on the Slaney mel scale, area-normalised: [melCount, fftLength / 2 + 1].
std::vector<float> melFilterbank(std::int64_t melCount, std::int64_t fftLength, double sampleRate,
                                 double lowHz, double highHz);

// Sinusoidal embeddings [positions.size(), width]: sines of every position at geometrically
// spaced frequencies in the first half, cosines in the second.
std::vector<float> sinusoids(const std::vector<double>& positions, std::int64_t width);

}  // namespace hushscribe::model_builders
