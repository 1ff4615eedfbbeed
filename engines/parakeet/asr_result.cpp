/*
 * nlohmann::json conversions for transcription results, their token timings and their performance
 * metrics; the library finds them through argument lookup. Required fields are always written and
 * are read with at(), which throws when a key is missing. Optional fields are written only when
 * set, and they read back as empty when the key is absent or null.
 */
#include "engines/parakeet/asr_result.h"

#include <nlohmann/json.hpp>

namespace hushscribe::parakeet {
namespace {

template <typename T>
void putOptional(nlohmann::json& json, const char* key, const std::optional<T>& value) {
  // An empty optional leaves out the key entirely rather than writing a null.
  if (value) json[key] = *value;
}

template <typename T>
void getOptional(const nlohmann::json& json, const char* key, std::optional<T>& value) {
  const auto found = json.find(key);
  // A null value counts as absent, so JSON that carries explicit nulls decodes the same as JSON
  // missing the key.
  if (found != json.end() && !found->is_null()) {
    value = found->template get<T>();
  } else {
    // Resetting clears any value the target held before decoding, so an absent key never leaves a
    // stale value behind.
    value.reset();
  }
}

}  // namespace

void to_json(nlohmann::json& json, const TokenTiming& timing) {
  json = {{"token", timing.token},
          {"tokenId", timing.tokenId},
          {"startTime", timing.startTime},
          {"endTime", timing.endTime},
          {"confidence", timing.confidence}};
}

void from_json(const nlohmann::json& json, TokenTiming& timing) {
  json.at("token").get_to(timing.token);
  json.at("tokenId").get_to(timing.tokenId);
  json.at("startTime").get_to(timing.startTime);
  json.at("endTime").get_to(timing.endTime);
  json.at("confidence").get_to(timing.confidence);
}

void to_json(nlohmann::json& json, const ASRPerformanceMetrics& metrics) {
  json = {{"preprocessorTime", metrics.preprocessorTime},
          {"encoderTime", metrics.encoderTime},
          {"decoderTime", metrics.decoderTime},
          {"totalProcessingTime", metrics.totalProcessingTime},
          {"rtfx", metrics.rtfx},
          {"peakMemoryMB", metrics.peakMemoryMB}};
  // gpuUtilization is the only optional metric, and it is omitted when it was not measured.
  putOptional(json, "gpuUtilization", metrics.gpuUtilization);
}

void from_json(const nlohmann::json& json, ASRPerformanceMetrics& metrics) {
  json.at("preprocessorTime").get_to(metrics.preprocessorTime);
  json.at("encoderTime").get_to(metrics.encoderTime);
  json.at("decoderTime").get_to(metrics.decoderTime);
  json.at("totalProcessingTime").get_to(metrics.totalProcessingTime);
  json.at("rtfx").get_to(metrics.rtfx);
  json.at("peakMemoryMB").get_to(metrics.peakMemoryMB);
  getOptional(json, "gpuUtilization", metrics.gpuUtilization);
}

void to_json(nlohmann::json& json, const ASRResult& result) {
  json = {{"text", result.text},
          {"confidence", result.confidence},
          {"duration", result.duration},
          {"processingTime", result.processingTime}};
  putOptional(json, "tokenTimings", result.tokenTimings);
  putOptional(json, "performanceMetrics", result.performanceMetrics);
  putOptional(json, "ctcDetectedTerms", result.ctcDetectedTerms);
  putOptional(json, "ctcAppliedTerms", result.ctcAppliedTerms);
}

void from_json(const nlohmann::json& json, ASRResult& result) {
  json.at("text").get_to(result.text);
  json.at("confidence").get_to(result.confidence);
  json.at("duration").get_to(result.duration);
  json.at("processingTime").get_to(result.processingTime);
  getOptional(json, "tokenTimings", result.tokenTimings);
  getOptional(json, "performanceMetrics", result.performanceMetrics);
  getOptional(json, "ctcDetectedTerms", result.ctcDetectedTerms);
  getOptional(json, "ctcAppliedTerms", result.ctcAppliedTerms);
}

}  // namespace hushscribe::parakeet
