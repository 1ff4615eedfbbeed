/*
 * Encodes the transcription result types to JSON and back through nlohmann's `to_json`/`from_json`
 * hooks, and builds and snapshots the locked result. Timings go through a table of member
 * pointers, so one loop writes and reads every field under its own name. Decoders read required
 * keys with `at`, so a missing one throws. The optional words and seek time are reset when their
 * key is absent or null. A locked `TranscriptionResult` is encoded from its `values()` snapshot.
 */
#include "engines/whisper/transcription_result.h"

#include <array>
#include <nlohmann/json.hpp>
#include <utility>

namespace hushscribe::whisper {
namespace {

// Pairs a JSON key with a pointer to the `double` member it reads and writes.
struct TimingField {
  const char* key;
  double TranscriptionTimings::*member;
};

// The macro stringizes the member name, so each key always equals its field name.
#define HUSHSCRIBE_TIMING(name) \
  TimingField { #name, &TranscriptionTimings::name }
constexpr std::array kTimingFields{
    HUSHSCRIBE_TIMING(pipelineStart),
    HUSHSCRIBE_TIMING(firstTokenTime),
    HUSHSCRIBE_TIMING(inputAudioSeconds),
    HUSHSCRIBE_TIMING(modelLoading),
    HUSHSCRIBE_TIMING(prewarmLoadTime),
    HUSHSCRIBE_TIMING(encoderLoadTime),
    HUSHSCRIBE_TIMING(decoderLoadTime),
    HUSHSCRIBE_TIMING(encoderSpecializationTime),
    HUSHSCRIBE_TIMING(decoderSpecializationTime),
    HUSHSCRIBE_TIMING(tokenizerLoadTime),
    HUSHSCRIBE_TIMING(audioLoading),
    HUSHSCRIBE_TIMING(audioProcessing),
    HUSHSCRIBE_TIMING(logmels),
    HUSHSCRIBE_TIMING(encoding),
    HUSHSCRIBE_TIMING(prefill),
    HUSHSCRIBE_TIMING(decodingInit),
    HUSHSCRIBE_TIMING(decodingLoop),
    HUSHSCRIBE_TIMING(decodingPredictions),
    HUSHSCRIBE_TIMING(decodingFiltering),
    HUSHSCRIBE_TIMING(decodingSampling),
    HUSHSCRIBE_TIMING(decodingFallback),
    HUSHSCRIBE_TIMING(decodingWindowing),
    HUSHSCRIBE_TIMING(decodingKvCaching),
    HUSHSCRIBE_TIMING(decodingWordTimestamps),
    HUSHSCRIBE_TIMING(decodingNonPrediction),
    HUSHSCRIBE_TIMING(totalAudioProcessingRuns),
    HUSHSCRIBE_TIMING(totalLogmelRuns),
    HUSHSCRIBE_TIMING(totalEncodingRuns),
    HUSHSCRIBE_TIMING(totalDecodingLoops),
    HUSHSCRIBE_TIMING(totalKVUpdateRuns),
    HUSHSCRIBE_TIMING(totalTimestampAlignmentRuns),
    HUSHSCRIBE_TIMING(totalDecodingFallbacks),
    HUSHSCRIBE_TIMING(totalDecodingWindows),
    HUSHSCRIBE_TIMING(fullPipeline),
};
#undef HUSHSCRIBE_TIMING
// Catches a timing field left out of the table, but only while `TranscriptionTimings` holds
// nothing but doubles and no padding.
static_assert(kTimingFields.size() * sizeof(double) == sizeof(TranscriptionTimings),
              "every timing field is encoded");

}  // namespace

TranscriptionResult::TranscriptionResult(TranscriptionResultStruct values)
    : text_(std::move(values.text)),
      segments_(std::move(values.segments)),
      language_(std::move(values.language)),
      timings_(values.timings),
      seekTime_(values.seekTime) {}

// Each getter takes its own lock, so a concurrent writer can change one property between two
// reads.
TranscriptionResultStruct TranscriptionResult::values() const {
  return {text(), segments(), language(), timings(), seekTime()};
}

void to_json(nlohmann::json& json, const WordTiming& word) {
  json = {{"word", word.word},
          {"tokens", word.tokens},
          {"start", word.start},
          {"end", word.end},
          {"probability", word.probability}};
}

void from_json(const nlohmann::json& json, WordTiming& word) {
  json.at("word").get_to(word.word);
  json.at("tokens").get_to(word.tokens);
  json.at("start").get_to(word.start);
  json.at("end").get_to(word.end);
  json.at("probability").get_to(word.probability);
}

void to_json(nlohmann::json& json, const TranscriptionSegment& segment) {
  // JSON object keys are strings, so each token id becomes its decimal text, for example {42:
  // -0.1} becomes {"42": -0.1}.
  nlohmann::json logProbs = nlohmann::json::array();
  for (const auto& entry : segment.tokenLogProbs) {
    nlohmann::json map = nlohmann::json::object();
    for (const auto& [token, logProb] : entry) map[std::to_string(token)] = logProb;
    logProbs.push_back(std::move(map));
  }
  json = {{"id", segment.id},
          {"seek", segment.seek},
          {"start", segment.start},
          {"end", segment.end},
          {"text", segment.text},
          {"tokens", segment.tokens},
          {"tokenLogProbs", std::move(logProbs)},
          {"temperature", segment.temperature},
          {"avgLogprob", segment.avgLogprob},
          {"compressionRatio", segment.compressionRatio},
          {"noSpeechProb", segment.noSpeechProb}};
  // Without word timings the key is left out rather than written as null.
  if (segment.words) json["words"] = *segment.words;
}

void from_json(const nlohmann::json& json, TranscriptionSegment& segment) {
  json.at("id").get_to(segment.id);
  json.at("seek").get_to(segment.seek);
  json.at("start").get_to(segment.start);
  json.at("end").get_to(segment.end);
  json.at("text").get_to(segment.text);
  json.at("tokens").get_to(segment.tokens);
  // Cleared first so that decoding into an existing segment does not append to its old entries.
  segment.tokenLogProbs.clear();
  for (const auto& entry : json.at("tokenLogProbs")) {
    std::map<TokenId, float> map;
    for (const auto& [token, logProb] : entry.items()) {
      // `std::stol` throws on a key that is not a number.
      map[static_cast<TokenId>(std::stol(token))] = logProb.get<float>();
    }
    segment.tokenLogProbs.push_back(std::move(map));
  }
  json.at("temperature").get_to(segment.temperature);
  json.at("avgLogprob").get_to(segment.avgLogprob);
  json.at("compressionRatio").get_to(segment.compressionRatio);
  json.at("noSpeechProb").get_to(segment.noSpeechProb);
  const auto words = json.find("words");
  // A missing or null key both mean no word timings.
  if (words != json.end() && !words->is_null()) {
    segment.words = words->get<std::vector<WordTiming>>();
  } else {
    segment.words.reset();
  }
}

void to_json(nlohmann::json& json, const TranscriptionTimings& timings) {
  json = nlohmann::json::object();
  // Every field in the table is written under its own name.
  for (const auto& field : kTimingFields) json[field.key] = timings.*field.member;
}

void from_json(const nlohmann::json& json, TranscriptionTimings& timings) {
  // Every timing key is required; `at` throws on the first one missing.
  for (const auto& field : kTimingFields) json.at(field.key).get_to(timings.*field.member);
}

void to_json(nlohmann::json& json, const TranscriptionResultStruct& result) {
  json = {{"text", result.text},
          {"segments", result.segments},
          {"language", result.language},
          {"timings", result.timings}};
  // Absent seek time writes no key.
  if (result.seekTime) json["seekTime"] = *result.seekTime;
}

void from_json(const nlohmann::json& json, TranscriptionResultStruct& result) {
  json.at("text").get_to(result.text);
  json.at("segments").get_to(result.segments);
  json.at("language").get_to(result.language);
  json.at("timings").get_to(result.timings);
  const auto seekTime = json.find("seekTime");
  // A missing or null seek time both read back as none.
  if (seekTime != json.end() && !seekTime->is_null()) {
    result.seekTime = seekTime->get<float>();
  } else {
    result.seekTime.reset();
  }
}

// Encodes the snapshot of the five properties; only this encoder is defined here for the locked
// type.
void to_json(nlohmann::json& json, const TranscriptionResult& result) { json = result.values(); }

}  // namespace hushscribe::whisper
