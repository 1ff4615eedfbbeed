/*
 * Reads a Whisper checkpoint's JSON configuration into the builders' WhisperShape and its optional
 * prompt tokens. config.json gives the shape, and the later checks are measured against it. The
 * preprocessor file, if present, must agree with the fixed front end. generation_config.json
 * supplies the alignment heads and the language and task token ids, which also fill in the shape's
 * language range. Every inconsistency is a std::runtime_error naming the file.
 */
#include "tools/import/whisper_checkpoint_config.h"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace hushscribe::checkpoint_import {
namespace {

using nlohmann::json;

// Audio of the models' front end: 16 kHz, frames of 400 samples every 160, two frames per
// encoder position.
constexpr std::int64_t kSampleRate = 16000;
constexpr std::int64_t kFftLength = 400;
constexpr std::int64_t kHop = 160;
// Key/value cache positions of the engine's decoder, and the prefilled prompt's length.
constexpr std::int64_t kCacheLength = 224;

// One JSON file of the checkpoint, with errors that name it.
class ConfigFile {
 public:
  // A missing optional file leaves content_ null, so present() and has() are false and every key
  // is treated as absent.
  ConfigFile(const std::filesystem::path& path, bool required) : path_(path) {
    std::ifstream stream(path);
    if (!stream) {
      if (required) throw std::runtime_error("Missing " + path.string());
      return;
    }
    // The non-throwing parse turns malformed JSON into a discarded value, which fails the object
    // check.
    content_ = json::parse(stream, nullptr, false);
    if (!content_.is_object()) fail("it is not a JSON object");
  }

  bool present() const { return content_.is_object(); }
  bool has(const char* key) const { return present() && content_.contains(key); }
  const json& at(const char* key) const { return content_.at(key); }

  // A whole number from `least` up.
  std::int64_t number(const char* key, std::int64_t least = 1) const {
    // Absent keys, non-integers and values below `least` are all refused with the same message.
    if (!has(key) || !content_[key].is_number_integer() ||
        content_[key].get<std::int64_t>() < least) {
      fail(
          std::string("\"").append(key).append("\" is missing or not a whole number of at least ") +
          std::to_string(least));
    }
    return content_[key].get<std::int64_t>();
  }

  [[noreturn]] void fail(const std::string& problem) const {
    throw std::runtime_error("Unusable " + path_.string() + ": " + problem);
  }

 private:
  std::filesystem::path path_;
  json content_;
};

model_builders::WhisperShape readShape(const ConfigFile& config) {
  model_builders::WhisperShape s;
  s.width = config.number("d_model");
  s.encoderLayers = config.number("encoder_layers");
  s.decoderLayers = config.number("decoder_layers");
  s.heads = config.number("encoder_attention_heads");
  // The builders take one head count and one feed-forward width for both stacks, so the encoder
  // and decoder values must match.
  if (config.number("decoder_attention_heads") != s.heads) {
    config.fail(R"("encoder_attention_heads" and "decoder_attention_heads" differ)");
  }
  // Each head gets width / heads channels, so width 512 with 8 heads gives 64 each, while 7 heads
  // would fail.
  if (s.width % s.heads != 0) config.fail("\"d_model\" is no multiple of the attention heads");
  s.feedForward = config.number("encoder_ffn_dim");
  if (config.number("decoder_ffn_dim") != s.feedForward) {
    config.fail(R"("encoder_ffn_dim" and "decoder_ffn_dim" differ)");
  }
  s.melCount = config.number("num_mel_bins");
  s.vocabulary = config.number("vocab_size");
  // Each encoder position covers two hops of 160 samples, so 1500 positions give 480000 samples,
  // which is 30 s at 16 kHz.
  s.windowSamples = config.number("max_source_positions") * 2 * kHop;
  // The text context must hold at least the decoder's 224 cache positions.
  s.textContext = config.number("max_target_positions", kCacheLength);
  s.cacheLength = kCacheLength;
  return s;
}

void checkFrontEnd(const ConfigFile& preprocessor, const model_builders::WhisperShape& s) {
  if (!preprocessor.present()) return;
  const std::pair<const char*, std::int64_t> expected[] = {
      {"feature_size", s.melCount},   {"n_fft", kFftLength},          {"hop_length", kHop},
      {"sampling_rate", kSampleRate}, {"n_samples", s.windowSamples},
  };
  for (const auto& [key, value] : expected) {
    // Only keys the file has are compared, and number() refuses a zero or negative value as
    // unusable before any comparison.
    if (preprocessor.has(key) && preprocessor.number(key) != value) {
      preprocessor.fail(std::string("\"").append(key).append("\" is ") +
                        std::to_string(preprocessor.number(key)) + ", the models need " +
                        std::to_string(value));
    }
  }
}

void readAlignmentHeads(const ConfigFile& generation, model_builders::WhisperShape& s) {
  if (!generation.has("alignment_heads")) return;
  const auto& heads = generation.at("alignment_heads");
  const auto unusable = [&] {
    generation.fail("\"alignment_heads\" is not a list of [decoder layer, head] pairs within the " +
                    std::to_string(s.decoderLayers) + " layers of " + std::to_string(s.heads) +
                    " heads");
  };
  if (!heads.is_array()) unusable();
  for (const auto& pair : heads) {
    // Each entry must be a [layer, head] pair of two integers, such as [3, 1], with the layer
    // below decoderLayers and the head below heads.
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number_integer() ||
        !pair[1].is_number_integer()) {
      unusable();
    }
    const auto layer = pair[0].get<std::int64_t>(), head = pair[1].get<std::int64_t>();
    if (layer < 0 || layer >= s.decoderLayers || head < 0 || head >= s.heads) unusable();
    s.alignmentHeads.emplace_back(layer, head);
  }
}

// A token id of the vocabulary, from generation_config.json's `table` under `key`.
std::int64_t tokenId(const ConfigFile& generation, const json& table, const std::string& key,
                     std::int64_t vocabulary, const std::string& where) {
  if (!table.contains(key) || !table[key].is_number_integer() ||
      table[key].get<std::int64_t>() < 0 || table[key].get<std::int64_t>() >= vocabulary) {
    generation.fail(where + " has no token id below the vocabulary size " +
                    std::to_string(vocabulary) + " for \"" + key + "\"");
  }
  return table[key].get<std::int64_t>();
}

std::optional<WhisperPromptTokens> readPrompt(const ConfigFile& generation,
                                              model_builders::WhisperShape& s) {
  // Without both the language and task tables no prompt is read, and the result is empty.
  if (!generation.has("lang_to_id") || !generation.has("task_to_id")) return std::nullopt;
  const auto& languages = generation.at("lang_to_id");
  const auto& tasks = generation.at("task_to_id");
  if (!languages.is_object() || languages.empty() || !tasks.is_object()) {
    generation.fail(R"("lang_to_id" and "task_to_id" must map names to token ids)");
  }
  WhisperPromptTokens prompt;
  // The start token may be 0, so least is lowered from its default of 1.
  prompt.startOfTranscript = generation.number("decoder_start_token_id", 0);
  if (prompt.startOfTranscript >= s.vocabulary) {
    generation.fail("\"decoder_start_token_id\" lies outside the vocabulary");
  }
  prompt.transcribe = tokenId(generation, tasks, "transcribe", s.vocabulary, "\"task_to_id\"");
  prompt.translate = tokenId(generation, tasks, "translate", s.vocabulary, "\"task_to_id\"");
  // Starting at the vocabulary size, which is above every valid id, lets the first language's id
  // replace it through min.
  prompt.firstLanguage = s.vocabulary;
  for (const auto& [name, id] : languages.items()) {
    const auto language = tokenId(generation, languages, name, s.vocabulary, "\"lang_to_id\"");
    prompt.firstLanguage = std::min(prompt.firstLanguage, language);
    prompt.lastLanguage = std::max(prompt.lastLanguage, language);
  }
  s.firstLanguageToken = prompt.firstLanguage;
  // The count spans the lowest to the highest id, gaps included: ids 100, 101 and 104 give 5.
  s.languageCount = prompt.lastLanguage - prompt.firstLanguage + 1;
  return prompt;
}

}  // namespace

WhisperCheckpointConfig WhisperCheckpointConfig::read(const std::filesystem::path& folder) {
  WhisperCheckpointConfig config;
  config.shape = readShape(ConfigFile(folder / kConfigFile, true));
  // The preprocessor file is optional, while generation_config.json is required even when it holds
  // no prompt tables.
  checkFrontEnd(ConfigFile(folder / kPreprocessorConfigFile, false), config.shape);
  const ConfigFile generation(folder / kGenerationConfigFile, true);
  readAlignmentHeads(generation, config.shape);
  config.prompt = readPrompt(generation, config.shape);
  return config;
}

}  // namespace hushscribe::checkpoint_import
