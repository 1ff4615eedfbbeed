#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace hushscribe::model_builders {

// The sizes of a scripted Whisper decoder: a "TextDecoder" whose scores the test writes down.
struct ScriptedDecoderShape {
  std::int64_t vocabulary = 64;
  std::int64_t cacheWidth = 8;    // E: the key/value cache rows
  std::int64_t cacheLength = 32;  // S: the cache positions
  std::int64_t width = 4;         // encoder embedding width
  std::int64_t frames = 6;        // encoder frames
};

// A decoder whose logits at step "cache_length" = i are row i of `logitsTable` ([S, vocabulary],
// row-major). Its "key_cache_updates" column holds the step's "input_ids" in every row and its
// "value_cache_updates" column the step's "cache_length", so a test can see where each step was
// written. Without `withCacheUpdates` the model has only the "logits" output.
void writeScriptedWhisperDecoder(const std::filesystem::path& modelFolder,
                                 const ScriptedDecoderShape& shape,
                                 std::span<const float> logitsTable, bool withCacheUpdates = true);

// A "TextDecoderContextPrefill" of `prefillLength` positions whose key cache holds the "language"
// input and whose value cache holds the "task" input, in every element.
void writeScriptedWhisperPrefill(const std::filesystem::path& modelFolder,
                                 const ScriptedDecoderShape& shape, std::int64_t prefillLength);

}  // namespace hushscribe::model_builders
