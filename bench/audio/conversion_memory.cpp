// Peak resident memory of converting one long recording to 16 kHz mono, on the streaming road
// and on the in-memory road, each run in a process of its own by the `conversion_memory` script.
//
//   conversion_memory write <file> <seconds>   writes a 48 kHz stereo 16-bit WAV of that length
//   conversion_memory stream <file>            streaming road (AudioSourceFactory)
//   conversion_memory memory <file>            in-memory road (AudioConverter)
//   conversion_memory floor                    nothing: the process's own resident floor
//
// Every mode but `write` prints one line "peak_rss_kib=<n> samples=<n> seconds=<s>".

#include <sndfile.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "engines/parakeet/audio_converter.h"
#include "engines/parakeet/audio_source_factory.h"

namespace {

long peakResidentKib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Speech-band tones whose loudness drifts, so the file is neither silent nor trivially periodic.
int writeRecording(const char* path, double seconds) {
  constexpr int kRate = 48000;
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path, SFM_WRITE, &info);
  if (file == nullptr) {
    std::fprintf(stderr, "cannot write %s: %s\n", path, sf_strerror(nullptr));
    return 1;
  }
  std::vector<float> second(2 * kRate);
  const auto total = static_cast<long>(seconds);
  for (long s = 0; s < total; ++s) {
    const double loudness = 0.2 + 0.15 * std::sin(static_cast<double>(s) * 0.37);
    for (int f = 0; f < kRate; ++f) {
      const double t = static_cast<double>(f) / kRate;
      const double voice = std::sin(2 * std::numbers::pi * 220 * t) +
                           0.5 * std::sin(2 * std::numbers::pi * 1330 * t + static_cast<double>(s));
      second[2 * f] = static_cast<float>(loudness * voice);
      second[2 * f + 1] = static_cast<float>(0.8 * loudness * voice);
    }
    sf_writef_float(file, second.data(), kRate);
  }
  sf_close(file);
  return 0;
}

void report(long samples, std::chrono::steady_clock::time_point started) {
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
  std::printf("peak_rss_kib=%ld samples=%ld seconds=%.2f\n", peakResidentKib(), samples,
              elapsed.count());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "write" && argc == 4) return writeRecording(argv[2], std::atof(argv[3]));
  const auto started = std::chrono::steady_clock::now();
  if (mode == "floor") {
    report(0, started);
    return 0;
  }
  if (argc != 3) {
    std::fprintf(stderr,
                 "usage: %s write <file> <seconds> | stream <file> | memory <file> | floor\n",
                 argv[0]);
    return 2;
  }
  if (mode == "stream") {
    const auto source =
        hushscribe::parakeet::AudioSourceFactory().makeDiskBackedSource(argv[2], 16000);
    const long samples = static_cast<long>(source->sampleCount());
    report(samples, started);
    source->cleanup();
    return 0;
  }
  if (mode == "memory") {
    const auto samples = hushscribe::parakeet::AudioConverter().resampleAudioFile(argv[2]);
    report(static_cast<long>(samples.size()), started);
    return 0;
  }
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
