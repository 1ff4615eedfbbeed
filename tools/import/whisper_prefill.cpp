/*
 * Computes the prefill model's key and value tables by replaying every prompt through the imported
 * decoder over a silent window. The tables are task-major: the transcribe rows of all languages,
 * then the translate rows. Each row holds prefillLength columns of every cache row. weights hands
 * the tables to writeWhisperPrefill by name.
 */
#include "tools/import/whisper_prefill.h"

#include <stdexcept>

#include "engines/runtime/runtime.h"
#include "tools/import/whisper_decoder_steps.h"

namespace hushscribe::checkpoint_import {
namespace {

using runtime::DataType;
using runtime::Model;
using runtime::MultiArray;

// The encoder output of a window of silence.
MultiArray silentWindowEncoding(const std::filesystem::path& models,
                                const model_builders::WhisperShape& s) {
  // One window's worth of samples goes through the written mel model and then the written encoder.
  const MultiArray silence({s.windowSamples}, DataType::float32);
  const auto mel =
      predictArrays(*Model::load(models / "MelSpectrogram.mlmodelc"), {{"audio", silence}});
  return predictArrays(*Model::load(models / "AudioEncoder.mlmodelc"), mel)
      .at("encoder_output_embeds");
}

}  // namespace

WhisperPrefillTables::WhisperPrefillTables(
    const std::filesystem::path& models, const model_builders::WhisperShape& s,
    const WhisperPromptTokens& prompt,
    const std::function<void(std::int64_t done, std::int64_t all)>& progress) {
  // rowWidth is the number of floats in one prompt's row. There are two tasks times languageCount
  // rows.
  const std::int64_t rowWidth = s.cacheWidth() * s.prefillLength;
  keys_.resize(static_cast<std::size_t>(2 * s.languageCount * rowWidth));
  values_.resize(keys_.size());
  WhisperDecoderSteps decoder(models / "TextDecoder.mlmodelc", s, silentWindowEncoding(models, s));
  // The start of transcript comes first in every prompt: its column is written once.
  decoder.step(prompt.startOfTranscript, 0);
  for (std::int64_t language = 0; language < s.languageCount; ++language) {
    // The language token fills column 1, overwriting the previous language's column; column 0
    // keeps the start of transcript.
    decoder.step(s.firstLanguageToken + language, 1);
    for (const std::int64_t task : {0, 1}) {
      // Both tasks write column 2, so translate sees the same columns 0 and 1 as transcribe.
      decoder.step(task == 0 ? prompt.transcribe : prompt.translate, 2);
      decoder.copyColumns(s.prefillLength, keys_, values_,
                          static_cast<std::size_t>((task * s.languageCount + language) * rowWidth));
    }
    if (progress) progress(language + 1, s.languageCount);
  }
}

std::vector<float> WhisperPrefillTables::weights(const std::string& name,
                                                 const runtime::Shape& shape,
                                                 model_builders::Draw) {
  // The table is picked before the name is checked. The check rejects any other name and any shape
  // whose element count differs; the caller receives a copy.
  const auto& table = name == "key_table" ? keys_ : values_;
  if ((name != "key_table" && name != "value_table") || shape.size() != 2 ||
      static_cast<std::size_t>(shape[0] * shape[1]) != table.size()) {
    throw std::logic_error("the prefill tables hold no " + name + " of that shape");
  }
  return table;
}

}  // namespace hushscribe::checkpoint_import
