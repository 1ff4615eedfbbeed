/*
 * Writes a Whisper model set whose text decoder replays a fixed score table, together with the
 * tokenizer that gives those scores meaning. Ids 0–7 are the sentence's words, 8–19 single-letter
 * fillers, 20–30 the special tokens and 31–63 timestamps. decoderScript() favours one id per row:
 * German on the first row, then the sentence, then end of text. The mel spectrogram and audio
 * encoder come from the builders' "test" shape.
 */
#include "tools/whisper_scripted_model_set.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <vector>

#include "tools/model_builders/whisper_models.h"
#include "tools/model_builders/whisper_scripted_models.h"
#include "tools/tokenizer_json.h"

namespace hushscribe::tools {
namespace {

// The vocabulary, laid out as Whisper's: words first, then the special tokens, then timestamps.
constexpr std::array<const char*, 8> kWords = {"Ġthe",   "Ġquick", "Ġbrown", "Ġfox",
                                               "Ġjumps", "Ġover",  "Ġlazy",  "Ġdog"};
// Indices into kWords for the sentence's nine tokens; "Ġthe" occurs at positions 0 and 6.
constexpr int kSentence[] = {0, 1, 2, 3, 4, 5, 0, 6, 7};
constexpr int kEndOfText = 20;
constexpr int kFirstSpecial = 20;
constexpr std::array<const char*, 11> kSpecialTokens = {
    "<|endoftext|>",   "<|startoftranscript|>", "<|en|>",         "<|de|>",          "<|fr|>",
    "<|es|>",          "<|translate|>",         "<|transcribe|>", "<|startofprev|>", "<|nospeech|>",
    "<|notimestamps|>"};
// The id of "<|de|>", kFirstSpecial + 3.
constexpr int kGerman = 23;
// The first id after the 11 special tokens: 20 + 11.
constexpr int kFirstTimestamp = 31;
constexpr int kPromptLength = 4;  // start of transcript, language, task, no timestamps

const model_builders::ScriptedDecoderShape kDecoderShape{
    .vocabulary = 64, .cacheWidth = 8, .cacheLength = 32, .width = 64, .frames = 50};

std::string tokenizerJson() {
  nlohmann::json vocabulary = nlohmann::json::object();
  for (std::size_t id = 0; id < kWords.size(); ++id) vocabulary[kWords[id]] = id;
  for (int id = static_cast<int>(kWords.size()); id < kFirstSpecial; ++id) {
    // The fillers 'i' to 't' occupy ids 8 to 19, so the special tokens start right at 20.
    vocabulary[std::string(1, static_cast<char>('a' + id))] = id;
  }
  std::vector<std::pair<int, std::string>> specialTokens;
  for (std::size_t i = 0; i < kSpecialTokens.size(); ++i) {
    specialTokens.emplace_back(kFirstSpecial + static_cast<int>(i), kSpecialTokens[i]);
  }
  for (int id = kFirstTimestamp; id < kDecoderShape.vocabulary; ++id) {
    char time[16];
    // Id 31 becomes "<|0.00|>" and id 63 "<|0.64|>", in 0.02 s steps.
    std::snprintf(time, sizeof time, "<|%.2f|>", (id - kFirstTimestamp) * 0.02);
    specialTokens.emplace_back(id, time);
  }
  return byteLevelTokenizerJson(std::move(vocabulary), specialTokens, {});
}

// Row i: the scores of the token after the one at position i. The prompt's positions are forced,
// except that language detection reads the first row.
std::vector<float> decoderScript() {
  const auto vocabulary = static_cast<std::size_t>(kDecoderShape.vocabulary);
  std::vector<float> table(static_cast<std::size_t>(kDecoderShape.cacheLength) * vocabulary, 0.0f);
  const auto favour = [&](std::size_t row, int token) {
    table[row * vocabulary + static_cast<std::size_t>(token)] = 10.0f;
  };
  favour(0, kGerman);
  // The prompt fills positions 0 to 3, so the first word follows position 3. Rows 3 to 11 favour
  // the nine words, and rows 12 to 31 favour end of text.
  std::size_t row = kPromptLength - 1;
  for (const int word : kSentence) favour(row++, word);
  for (; row < static_cast<std::size_t>(kDecoderShape.cacheLength); ++row) favour(row, kEndOfText);
  return table;
}

}  // namespace

void writeWhisperScriptedModelSet(const std::filesystem::path& modelFolder) {
  std::filesystem::create_directories(modelFolder);
  const auto shape = model_builders::WhisperShape::named("test");
  model_builders::writeWhisperMelSpectrogram(modelFolder / "MelSpectrogram.mlmodelc", shape);
  model_builders::writeWhisperAudioEncoder(modelFolder / "AudioEncoder.mlmodelc", shape,
                                           model_builders::Precision::f32,
                                           model_builders::WeightSupply::random(11));
  model_builders::writeScriptedWhisperDecoder(modelFolder / "TextDecoder.mlmodelc", kDecoderShape,
                                              decoderScript());
  std::ofstream(modelFolder / "tokenizer.json") << tokenizerJson();
}

}  // namespace hushscribe::tools
