/*
 * Applies DecodingOptions' defaulting rules and converts the record to and from JSON. to_json
 * writes every plain field and only the optional fields that are present. from_json reads the same
 * keys through the read overloads, which leave plain fields untouched on a missing or null key,
 * clear optional fields, and map enum fields through their raw-value tables.
 */
#include "engines/whisper/decoding_options.h"

#include <nlohmann/json.hpp>
#include <type_traits>
#include <utility>

#include "engines/common/enum_table.h"

namespace hushscribe::whisper {
namespace {

// Looks the string up among Enum's raw values. An unknown string throws a nlohmann other_error
// naming the key, so a bad enum surfaces as the same exception type as a value of the wrong kind.
template <typename Enum>
Enum enumFromJson(const nlohmann::json& json, const char* key) {
  const auto raw = json.get<std::string>();
  if (const auto value = fromRaw<Enum>(raw)) return *value;
  throw nlohmann::json::other_error::create(
      501, std::string("unknown value \"") + raw + "\" for \"" + key + "\"", &json);
}

// An absent optional writes no key, so reading it back leaves it absent rather than null.
template <typename T>
void put(nlohmann::json& json, const char* key, const std::optional<T>& value) {
  if (value) json[key] = *value;
}

// A missing or null key keeps the field's current value. Enums go through enumFromJson because
// their JSON form is the raw string.
template <typename T>
void read(const nlohmann::json& json, const char* key, T& field) {
  const auto found = json.find(key);
  if (found == json.end() || found->is_null()) return;
  if constexpr (std::is_enum_v<T>) {
    field = enumFromJson<T>(*found, key);
  } else {
    field = found->template get<T>();
  }
}

// Unlike the plain overload, a missing or null key resets the optional. Otherwise the plain
// overload reads into a default T, so enums inside optionals, such as chunkingStrategy, also go
// through their raw strings.
template <typename T>
void read(const nlohmann::json& json, const char* key, std::optional<T>& field) {
  const auto found = json.find(key);
  if (found == json.end() || found->is_null()) {
    field.reset();
    return;
  }
  T value{};
  read(json, key, value);
  field = std::move(value);
}

}  // namespace

// Example: with usePrefillPrompt true and no detectLanguage given, detectLanguage becomes false;
// an explicit true is kept whatever usePrefillPrompt says.
DecodingOptions DecodingOptions::make(DecodingOptions fields, std::optional<bool> detectLanguage,
                                      std::optional<std::vector<TokenId>> supressTokens,
                                      std::optional<int> concurrentWorkerCount) {
  fields.detectLanguage = detectLanguage.value_or(!fields.usePrefillPrompt);
  fields.supressTokens = std::move(supressTokens).value_or(std::vector<TokenId>{});
  fields.concurrentWorkerCount = concurrentWorkerCount.value_or(16);
  return fields;
}

// Starting from an empty object drops any keys json held before.
void to_json(nlohmann::json& json, const DecodingOptions& o) {
  json = nlohmann::json::object();
  json["verbose"] = o.verbose;
  json["task"] = rawValue(o.task);
  put(json, "language", o.language);
  json["temperature"] = o.temperature;
  json["temperatureIncrementOnFallback"] = o.temperatureIncrementOnFallback;
  json["temperatureFallbackCount"] = o.temperatureFallbackCount;
  json["sampleLength"] = o.sampleLength;
  json["topK"] = o.topK;
  json["usePrefillPrompt"] = o.usePrefillPrompt;
  json["usePrefillCache"] = o.usePrefillCache;
  json["detectLanguage"] = o.detectLanguage;
  json["skipSpecialTokens"] = o.skipSpecialTokens;
  json["withoutTimestamps"] = o.withoutTimestamps;
  json["wordTimestamps"] = o.wordTimestamps;
  put(json, "maxInitialTimestamp", o.maxInitialTimestamp);
  put(json, "maxWindowSeek", o.maxWindowSeek);
  json["clipTimestamps"] = o.clipTimestamps;
  json["windowClipTime"] = o.windowClipTime;
  put(json, "promptTokens", o.promptTokens);
  put(json, "prefixTokens", o.prefixTokens);
  json["suppressBlank"] = o.suppressBlank;
  json["supressTokens"] = o.supressTokens;
  put(json, "compressionRatioThreshold", o.compressionRatioThreshold);
  put(json, "logProbThreshold", o.logProbThreshold);
  put(json, "firstTokenLogProbThreshold", o.firstTokenLogProbThreshold);
  put(json, "noSpeechThreshold", o.noSpeechThreshold);
  json["concurrentWorkerCount"] = o.concurrentWorkerCount;
  // Written as its raw string and only when set, the form the optional reader expects.
  if (o.chunkingStrategy) json["chunkingStrategy"] = rawValue(*o.chunkingStrategy);
}

// A missing key leaves the plain field as o already held it, so reading into a non-default record
// merges the JSON into it rather than replacing it.
void from_json(const nlohmann::json& json, DecodingOptions& o) {
  read(json, "verbose", o.verbose);
  read(json, "task", o.task);
  read(json, "language", o.language);
  read(json, "temperature", o.temperature);
  read(json, "temperatureIncrementOnFallback", o.temperatureIncrementOnFallback);
  read(json, "temperatureFallbackCount", o.temperatureFallbackCount);
  read(json, "sampleLength", o.sampleLength);
  read(json, "topK", o.topK);
  read(json, "usePrefillPrompt", o.usePrefillPrompt);
  read(json, "usePrefillCache", o.usePrefillCache);
  read(json, "detectLanguage", o.detectLanguage);
  read(json, "skipSpecialTokens", o.skipSpecialTokens);
  read(json, "withoutTimestamps", o.withoutTimestamps);
  read(json, "wordTimestamps", o.wordTimestamps);
  read(json, "maxInitialTimestamp", o.maxInitialTimestamp);
  read(json, "maxWindowSeek", o.maxWindowSeek);
  read(json, "clipTimestamps", o.clipTimestamps);
  read(json, "windowClipTime", o.windowClipTime);
  read(json, "promptTokens", o.promptTokens);
  read(json, "prefixTokens", o.prefixTokens);
  read(json, "suppressBlank", o.suppressBlank);
  read(json, "supressTokens", o.supressTokens);
  read(json, "compressionRatioThreshold", o.compressionRatioThreshold);
  read(json, "logProbThreshold", o.logProbThreshold);
  read(json, "firstTokenLogProbThreshold", o.firstTokenLogProbThreshold);
  read(json, "noSpeechThreshold", o.noSpeechThreshold);
  read(json, "concurrentWorkerCount", o.concurrentWorkerCount);
  read(json, "chunkingStrategy", o.chunkingStrategy);
}

}  // namespace hushscribe::whisper
