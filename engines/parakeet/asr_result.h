#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace hushscribe::parakeet {

struct TokenTiming {
  std::string token;  // the vocabulary text, word-start marker as a space
  int tokenId = 0;
  double startTime = 0;  // seconds from the start of the input
  double endTime = 0;
  float confidence = 0;

  bool operator==(const TokenTiming&) const = default;
};

struct ASRPerformanceMetrics {
  double preprocessorTime = 0;
  double encoderTime = 0;
  double decoderTime = 0;
  double totalProcessingTime = 0;
  float rtfx = 0;
  float peakMemoryMB = 0;
  std::optional<float> gpuUtilization;

  bool operator==(const ASRPerformanceMetrics&) const = default;
};

struct ASRResult {
  std::string text;
  float confidence = 0;       // 0.1 to 1.0
  double duration = 0;        // seconds of input, before padding
  double processingTime = 0;  // seconds from the start of the work to the result
  std::optional<std::vector<TokenTiming>> tokenTimings;
  std::optional<ASRPerformanceMetrics> performanceMetrics;
  std::optional<std::vector<std::string>> ctcDetectedTerms;
  std::optional<std::vector<std::string>> ctcAppliedTerms;

  bool operator==(const ASRResult&) const = default;
};

// Encoded with the field names as keys; absent optionals are left out.
void to_json(nlohmann::json& json, const TokenTiming& timing);
void from_json(const nlohmann::json& json, TokenTiming& timing);
void to_json(nlohmann::json& json, const ASRPerformanceMetrics& metrics);
void from_json(const nlohmann::json& json, ASRPerformanceMetrics& metrics);
void to_json(nlohmann::json& json, const ASRResult& result);
void from_json(const nlohmann::json& json, ASRResult& result);

}  // namespace hushscribe::parakeet
