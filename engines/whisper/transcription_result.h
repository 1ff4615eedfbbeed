#pragma once

#include <map>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "engines/whisper/special_tokens.h"
#include "engines/whisper/transcription_timings.h"

namespace hushscribe::whisper {

struct WordTiming {
  std::string word;
  std::vector<TokenId> tokens;
  float start = 0;  // seconds
  float end = 0;
  float probability = 0;

  bool operator==(const WordTiming&) const = default;
};

// One stretch of a window's text with its times in seconds from the start of the samples that
// were transcribed, and the statistics of the decoding attempt that produced it.
struct TranscriptionSegment {
  int id = 0;    // running number within the transcription
  int seek = 0;  // sample index where the segment's window starts
  float start = 0;
  float end = 0;
  std::string text;
  std::vector<TokenId> tokens;
  std::vector<std::map<TokenId, float>> tokenLogProbs;  // one single-entry map per token
  float temperature = 0;
  float avgLogprob = 0;
  float compressionRatio = 0;
  float noSpeechProb = 0;
  std::optional<std::vector<WordTiming>> words;  // only when word timestamps were asked for

  bool operator==(const TranscriptionSegment&) const = default;
};

// A transcription result as a plain value.
struct TranscriptionResultStruct {
  std::string text{};
  std::vector<TranscriptionSegment> segments{};
  std::string language{};  // a Whisper language code
  TranscriptionTimings timings{};
  std::optional<float> seekTime{};  // where the result's audio starts in a longer recording

  bool operator==(const TranscriptionResultStruct&) const = default;
};

// A transcription result that several threads may read and write at once (a batch's workers,
// callbacks): each property has a lock of its own, and reading one hands out a copy.
class TranscriptionResult {
 public:
  explicit TranscriptionResult(TranscriptionResultStruct values = {});

  std::string text() const { return text_.get(); }
  void setText(std::string text) { text_.set(std::move(text)); }
  std::vector<TranscriptionSegment> segments() const { return segments_.get(); }
  void setSegments(std::vector<TranscriptionSegment> segments) {
    segments_.set(std::move(segments));
  }
  std::string language() const { return language_.get(); }
  void setLanguage(std::string language) { language_.set(std::move(language)); }
  TranscriptionTimings timings() const { return timings_.get(); }
  void setTimings(const TranscriptionTimings& timings) { timings_.set(timings); }
  std::optional<float> seekTime() const { return seekTime_.get(); }
  void setSeekTime(std::optional<float> seekTime) { seekTime_.set(seekTime); }

  // Changes the segments in place under their lock.
  template <typename Change>
  void updateSegments(Change&& change) {
    segments_.update(std::forward<Change>(change));
  }

  // The five properties, each read under its own lock.
  TranscriptionResultStruct values() const;

  // "[Segment i] [start --> end] text" for every segment (debug).
  void logSegments() const;
  // A report of where the time went, from "---- Transcription Timings ----" on (info).
  void logTimings() const;

 private:
  template <typename T>
  class Guarded {
   public:
    explicit Guarded(T value) : value_(std::move(value)) {}
    T get() const {
      std::lock_guard lock(mutex_);
      return value_;
    }
    void set(T value) {
      std::lock_guard lock(mutex_);
      value_ = std::move(value);
    }
    template <typename Change>
    void update(Change&& change) {
      std::lock_guard lock(mutex_);
      change(value_);
    }

   private:
    mutable std::mutex mutex_;
    T value_;
  };

  Guarded<std::string> text_;
  Guarded<std::vector<TranscriptionSegment>> segments_;
  Guarded<std::string> language_;
  Guarded<TranscriptionTimings> timings_;
  Guarded<std::optional<float>> seekTime_;
};

// Encoded with the field names as keys ("avgLogprob" included); absent optionals have no key.
void to_json(nlohmann::json& json, const WordTiming& word);
void from_json(const nlohmann::json& json, WordTiming& word);
void to_json(nlohmann::json& json, const TranscriptionSegment& segment);
void from_json(const nlohmann::json& json, TranscriptionSegment& segment);
void to_json(nlohmann::json& json, const TranscriptionTimings& timings);
void from_json(const nlohmann::json& json, TranscriptionTimings& timings);
void to_json(nlohmann::json& json, const TranscriptionResultStruct& result);
void from_json(const nlohmann::json& json, TranscriptionResultStruct& result);
void to_json(nlohmann::json& json, const TranscriptionResult& result);

}  // namespace hushscribe::whisper
