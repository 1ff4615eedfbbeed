#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "engines/whisper/audio_encoding.h"
#include "engines/whisper/audio_input_config.h"
#include "engines/whisper/audio_processor.h"
#include "engines/whisper/feature_extracting.h"
#include "engines/whisper/model_compute_options.h"
#include "engines/whisper/segment_seeker.h"
#include "engines/whisper/text_decoder.h"
#include "engines/whisper/voice_activity_detector.h"
#include "engines/whisper/whisper_logging.h"

namespace hushscribe::whisper {

// How to build a Sotterra engine. Every field is stored as given; an absent component means the
// engine's own. Written with designated initializers in this order.
struct SotterraConfig {
  std::optional<std::string> model{};  // folder name in the repository: "openai_whisper-small"
  // Root of the hub client's downloads, and the tokenizer folder when none is given.
  std::optional<std::filesystem::path> downloadBase{};
  std::optional<std::string> modelRepo{};      // absent: WhisperModelStore::kDefaultRepository
  std::optional<std::string> modelToken{};     // absent: the environment's hub token
  std::optional<std::string> modelEndpoint{};  // absent: the hub the environment names
  // A folder that already holds the models; when present nothing is downloaded.
  std::optional<std::string> modelFolder{};
  std::optional<std::filesystem::path> tokenizerFolder{};
  std::optional<ModelComputeOptions> computeOptions{};
  std::optional<AudioInputConfig> audioInputConfig{};
  std::shared_ptr<AudioProcessor> audioProcessor{};
  std::shared_ptr<FeatureExtracting> featureExtractor{};
  std::shared_ptr<AudioEncoding> audioEncoder{};
  std::shared_ptr<TextDecoder> textDecoder{};
  std::shared_ptr<const SegmentSeeking> segmentSeeker{};
  std::shared_ptr<const VoiceActivityDetector> voiceActivityDetector{};
  bool verbose = false;  // false switches the engine's log off whatever logLevel says
  Logging::LogLevel logLevel = Logging::LogLevel::info;
  std::optional<bool> prewarm{};
  // Absent: load when modelFolder is given.
  std::optional<bool> load{};
  bool download = true;  // allowed when no modelFolder is given
  // Kept and handed on; the hub client here has one way of downloading.
  bool useBackgroundDownloadSession = false;
};

}  // namespace hushscribe::whisper
