/*
 * Builds the standard float layout, checks a format and renders it as text for log lines and
 * errors; each function reads only the AudioFormat's own four fields.
 */
#include "engines/common/audio_io/audio_format.h"

#include <fmt/format.h>

#include <cmath>

namespace hushscribe::audio_io {
namespace {

const char* sampleFormatName(SampleFormat format) {
  switch (format) {
    case SampleFormat::float32:
      return "Float32";
    case SampleFormat::float64:
      return "Float64";
    case SampleFormat::int16:
      return "Int16";
    case SampleFormat::int32:
      return "Int32";
  }
  // Reached only for a value outside the four named sample formats.
  return "unknown";
}

}  // namespace

AudioFormat AudioFormat::standard(double sampleRate, std::uint32_t channelCount) {
  return AudioFormat{sampleRate, channelCount, SampleFormat::float32, false};
}

bool AudioFormat::isValid() const {
  // Zero, a negative rate, NaN and infinity all fail here, as does a format with no channels.
  return std::isfinite(sampleRate) && sampleRate > 0 && channelCount > 0;
}

std::string AudioFormat::description() const {
  return fmt::format("{} ch, {} Hz, {}, {}", channelCount, sampleRate,
                     sampleFormatName(commonFormat),
                     interleaved ? "interleaved" : "non-interleaved");
}

}  // namespace hushscribe::audio_io
