#pragma once

#include <array>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engines/whisper/special_tokens.h"

namespace hushscribe::whisper {

enum class DecodingTask { transcribe, translate };
// How a long recording is cut before transcription: not at all, or at pauses in the speech.
enum class ChunkingStrategy { none, vad };

// One case of an enumeration stored by its raw value.
template <typename Enum>
struct RawValueCase {
  Enum value;
  std::string_view raw;
};

constexpr std::array<RawValueCase<DecodingTask>, 2> kDecodingTaskCases{{
    {DecodingTask::transcribe, "transcribe"},
    {DecodingTask::translate, "translate"},
}};
constexpr const auto& casesOf(DecodingTask) { return kDecodingTaskCases; }

constexpr std::array<RawValueCase<ChunkingStrategy>, 2> kChunkingStrategyCases{{
    {ChunkingStrategy::none, "none"},
    {ChunkingStrategy::vad, "vad"},
}};
constexpr const auto& casesOf(ChunkingStrategy) { return kChunkingStrategyCases; }

// How one transcription decodes. Times are in seconds. A default record is what a caller gets
// without choosing anything; make() applies the rules between fields a caller may leave open.
struct DecodingOptions {
  bool verbose = false;
  DecodingTask task = DecodingTask::transcribe;
  std::optional<std::string> language{};  // absent: "en" in the prompt unless detected
  float temperature = 0.0f;
  float temperatureIncrementOnFallback = 0.2f;
  int temperatureFallbackCount = 5;
  int sampleLength = 224;  // the engine's largest token context
  int topK = 5;
  bool usePrefillPrompt = true;
  bool usePrefillCache = true;
  bool detectLanguage = false;  // not usePrefillPrompt, unless chosen (see make)
  bool skipSpecialTokens = false;
  bool withoutTimestamps = false;
  bool wordTimestamps = false;
  std::optional<float> maxInitialTimestamp{};
  std::optional<int> maxWindowSeek{};  // carried and encoded; decoding does not consult it
  std::vector<float> clipTimestamps{};
  float windowClipTime = 1.0f;
  std::optional<std::vector<TokenId>> promptTokens{};
  std::optional<std::vector<TokenId>> prefixTokens{};
  bool suppressBlank = false;
  std::vector<TokenId> supressTokens{};
  std::optional<float> compressionRatioThreshold = 2.4f;
  std::optional<float> logProbThreshold = -1.0f;
  std::optional<float> firstTokenLogProbThreshold = -1.5f;
  std::optional<float> noSpeechThreshold = 0.6f;
  int concurrentWorkerCount = 16;
  std::optional<ChunkingStrategy> chunkingStrategy{};

  // `fields` with the three values a caller may leave open: detectLanguage (absent: the
  // opposite of usePrefillPrompt, as a run without the language prompt has to find the
  // language), supressTokens (absent: none) and concurrentWorkerCount (absent: 16). The same
  // fields of `fields` are not read.
  static DecodingOptions make(DecodingOptions fields, std::optional<bool> detectLanguage = {},
                              std::optional<std::vector<TokenId>> supressTokens = {},
                              std::optional<int> concurrentWorkerCount = {});

  bool operator==(const DecodingOptions&) const = default;
};

// The JSON object with the field names as keys; absent fields have no key. Reading takes each key
// that is there; a missing (or null) key leaves an optional field absent and any other field at
// its default. A value of the wrong kind throws nlohmann::json::exception.
void to_json(nlohmann::json& json, const DecodingOptions& options);
void from_json(const nlohmann::json& json, DecodingOptions& options);

}  // namespace hushscribe::whisper
