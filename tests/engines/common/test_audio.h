#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engines/common/audio_io/pcm_buffer.h"

namespace hushscribe::testing {

enum class SoundFileKind { wav16, wavFloat, flac };

// The kind of sound file a test case writes.
struct SoundFileLayout {
  SoundFileKind kind;
  int rate;
  int channels;
};

// One sample of one channel at a frame.
using SampleGenerator = std::function<float(std::int64_t frame, int channel)>;

// Writes a real sound file through libsndfile.
void writeSoundFile(const std::filesystem::path& path, SoundFileKind kind, int sampleRate,
                    int channels, std::int64_t frames, const SampleGenerator& sample);

// Overwrites the second quarter of the file's bytes, so that decoding fails part way through.
void damageMiddle(const std::filesystem::path& path);

// Makes a FLAC file's stream header claim `frames` frames (36 bits; 0 means "unknown"), whatever
// the file holds.
void claimFlacFrames(const std::filesystem::path& path, std::uint64_t frames);

// A sine of `hertz` at `amplitude`, the same on every channel.
SampleGenerator sine(double hertz, double sampleRate, double amplitude = 0.5);
// The same sine sampled at another rate, as the ideal result of a rate conversion.
std::vector<float> sineSamples(double hertz, double sampleRate, std::size_t count,
                               double amplitude = 0.5);
// Largest |a[i] - b[i]| over [from, to).
float maxDifference(const std::vector<float>& a, const std::vector<float>& b, std::size_t from,
                    std::size_t to);

// A buffer in the standard float layout holding channels[c][frame].
audio_io::PcmBuffer makeBuffer(double sampleRate, const std::vector<std::vector<float>>& channels);
std::vector<float> firstChannel(const audio_io::PcmBuffer& buffer);

}  // namespace hushscribe::testing
