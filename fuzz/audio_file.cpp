// The road a sound file takes into transcription: opened and read by libsndfile (WAV, FLAC, Ogg
// and whatever else it recognises), then mixed to mono and converted to 16 kHz.
#include "engines/common/audio_io/audio_file.h"

#include <cstddef>
#include <cstdint>

#include "engines/parakeet/audio_converter.h"
#include "engines/parakeet/audio_converter_error.h"
#include "fuzz/scratch_folder.h"

using namespace hushscribe;

namespace {

// About a minute of stereo speech: enough for every code path, few enough samples that an input
// whose header claims hours does not slow the fuzzer down.
constexpr std::int64_t kMostSamples = std::int64_t{4} << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto path = fuzzing::scratchFolder() / "recording";
  fuzzing::writeInput(path, data, size);
  try {
    audio_io::AudioFile file(path);
    if (file.length() * static_cast<std::int64_t>(file.processingFormat().channelCount) >
        kMostSamples)
      return 0;
    static parakeet::AudioConverter converter;
    converter.resampleAudioFile(file);
  } catch (const audio_io::AudioFileError&) {
  } catch (const parakeet::AudioConverterError&) {
  }
  return 0;
}
