/*
 * Computes the constant matrices of the audio front ends: Hann windows, a windowed real Fourier
 * basis, a Slaney mel filterbank and sinusoidal position embeddings. All arithmetic is in double,
 * and results are stored as float. The filterbank converts between hertz and mel through the two
 * private helpers.
 */
#include "tools/model_builders/audio_features.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace hushscribe::model_builders {

std::vector<float> hannWindow(std::int64_t length, bool periodic) {
  // A periodic window divides by length; a symmetric one divides by length - 1, so its last sample
  // returns to 0. For length 4, periodic gives 0, 0.5, 1, 0.5 and symmetric gives 0, 0.75, 0.75,
  // 0.
  const double period = static_cast<double>(periodic ? length : length - 1);
  std::vector<float> window(static_cast<std::size_t>(length));
  for (std::int64_t t = 0; t < length; ++t) {
    window[static_cast<std::size_t>(t)] = static_cast<float>(
        0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(t) / period));
  }
  return window;
}

std::vector<float> fourierBasis(std::int64_t fftLength, const std::vector<float>& frameWindow) {
  const std::int64_t bins = fftLength / 2 + 1;
  const auto windowLength = static_cast<std::int64_t>(frameWindow.size());
  // For fftLength 512 and a 400-sample window, offset is 56, with zeros on both sides.
  const std::int64_t offset = (fftLength - windowLength) / 2;
  std::vector<double> window(static_cast<std::size_t>(fftLength), 0.0);
  for (std::int64_t t = 0; t < windowLength; ++t) {
    window[static_cast<std::size_t>(offset + t)] = frameWindow[static_cast<std::size_t>(t)];
  }
  std::vector<float> basis(static_cast<std::size_t>(2 * bins * fftLength));
  for (std::int64_t f = 0; f < bins; ++f) {
    for (std::int64_t t = 0; t < fftLength; ++t) {
      // Reducing f * t modulo fftLength gives the same angle modulo 2π but keeps the argument
      // small, which limits rounding error.
      const double angle = 2 * std::numbers::pi * static_cast<double>((f * t) % fftLength) /
                           static_cast<double>(fftLength);
      const double w = window[static_cast<std::size_t>(t)];
      basis[static_cast<std::size_t>(f * fftLength + t)] = static_cast<float>(w * std::cos(angle));
      basis[static_cast<std::size_t>((bins + f) * fftLength + t)] =
          static_cast<float>(-w * std::sin(angle));
    }
  }
  return basis;
}

namespace {

// Linear below 1 kHz, logarithmic above.
double hzToMel(double hz) {
  // Below 1 kHz each mel is 200/3 Hz, so 1000 Hz maps to mel 15. Above it, every 27 mels multiply
  // the frequency by 6.4.
  constexpr double step = 200.0 / 3, logStart = 1000.0 / step;
  const double logStep = std::log(6.4) / 27.0;
  return hz < 1000.0 ? hz / step : logStart + std::log(hz / 1000.0) / logStep;
}

double melToHz(double mel) {
  constexpr double step = 200.0 / 3, logStart = 1000.0 / step;
  const double logStep = std::log(6.4) / 27.0;
  return mel < logStart ? mel * step : 1000.0 * std::exp(logStep * (mel - logStart));
}

}  // namespace

std::vector<float> melFilterbank(std::int64_t melCount, std::int64_t fftLength, double sampleRate,
                                 double lowHz, double highHz) {
  const std::int64_t bins = fftLength / 2 + 1;
  // There are melCount + 2 edges, evenly spaced on the mel scale. Filter m rises from edge m to
  // edge m + 1 and falls to edge m + 2.
  std::vector<double> edges(static_cast<std::size_t>(melCount + 2));
  const double low = hzToMel(lowHz), high = hzToMel(highHz);
  for (std::size_t i = 0; i < edges.size(); ++i) {
    edges[i] = melToHz(low + (high - low) * static_cast<double>(i) /
                                 static_cast<double>(edges.size() - 1));
  }
  std::vector<float> filters(static_cast<std::size_t>(melCount * bins), 0.0f);
  for (std::int64_t m = 0; m < melCount; ++m) {
    const auto i = static_cast<std::size_t>(m);
    // The peak height 2 / width gives every triangle an area of 1, whatever its width in hertz.
    const double norm = 2.0 / (edges[i + 2] - edges[i]);
    for (std::int64_t b = 0; b < bins; ++b) {
      const double hz = sampleRate * static_cast<double>(b) / static_cast<double>(fftLength);
      const double rising = (hz - edges[i]) / (edges[i + 1] - edges[i]);
      const double falling = (edges[i + 2] - hz) / (edges[i + 2] - edges[i + 1]);
      // Clamping at zero drops the bins outside the triangle, where one slope turns negative.
      filters[static_cast<std::size_t>(m * bins + b)] =
          static_cast<float>(std::max(0.0, std::min(rising, falling)) * norm);
    }
  }
  return filters;
}

std::vector<float> sinusoids(const std::vector<double>& positions, std::int64_t width) {
  const std::int64_t half = width / 2;
  std::vector<float> table(positions.size() * static_cast<std::size_t>(width), 0.0f);
  // Frequencies fall geometrically from 1 to 1/10000 over i = 0 … half - 1. The max with 1 avoids
  // a division by zero when width is 2 or 3. An odd width leaves its last column 0.
  const double increment =
      std::log(10000.0) / static_cast<double>(std::max<std::int64_t>(1, half - 1));
  for (std::size_t p = 0; p < positions.size(); ++p) {
    for (std::int64_t i = 0; i < half; ++i) {
      const double angle = positions[p] * std::exp(-increment * static_cast<double>(i));
      table[p * static_cast<std::size_t>(width) + static_cast<std::size_t>(i)] =
          static_cast<float>(std::sin(angle));
      table[p * static_cast<std::size_t>(width) + static_cast<std::size_t>(half + i)] =
          static_cast<float>(std::cos(angle));
    }
  }
  return table;
}

}  // namespace hushscribe::model_builders
