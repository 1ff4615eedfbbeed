/*
 * Adapts the decoder and prefill models to the runtime's named-feature interface. TextDecoderInput
 * serves the decoder's seven inputs by name, straight out of the DecodingInputs it refers to and
 * the window's encoder output. TextDecoderOutput gathers a step's logits and cache updates into
 * one DecoderStepOutput. PrefillInput serves the task and language arrays. trimmedTokenText strips
 * special-token markers so that a language token yields its plain name.
 */
#include "engines/whisper/text_decoder_step.h"

#include <algorithm>

namespace hushscribe::whisper {

std::string trimmedTokenText(const std::string& text) {
  // Strips every leading and trailing '<', '|' or '>' but keeps markers inside the text; e.g.
  // "<|en|>" leaves first on 'e' and last just past 'n'.
  const auto isMarker = [](char c) { return c == '<' || c == '|' || c == '>'; };
  const auto first = std::find_if_not(text.begin(), text.end(), isMarker);
  const auto last = std::find_if_not(text.rbegin(), text.rend(), isMarker).base();
  // A text made only of markers leaves first at the end and last at the beginning, so the check
  // gives an empty string rather than a reversed range.
  return first < last ? std::string(first, last) : std::string();
}

std::vector<std::string> TextDecoderInput::featureNames() const {
  return {"input_ids",
          "cache_length",
          "key_cache",
          "value_cache",
          "kv_cache_update_mask",
          "encoder_output_embeds",
          "decoder_key_padding_mask"};
}

std::optional<runtime::FeatureValue> TextDecoderInput::featureValue(const std::string& name) const {
  const runtime::MultiArray* array = nullptr;
  if (name == "input_ids") array = &inputs_.inputIds;
  if (name == "cache_length") array = &inputs_.cacheLength;
  if (name == "key_cache") array = &inputs_.keyCache;
  if (name == "value_cache") array = &inputs_.valueCache;
  if (name == "kv_cache_update_mask") array = &inputs_.kvCacheUpdateMask;
  if (name == "encoder_output_embeds") array = &encoderOutput_;
  if (name == "decoder_key_padding_mask") array = &inputs_.decoderKeyPaddingMask;
  // Names outside the seven fall through every test and give nothing.
  if (!array) return std::nullopt;
  return runtime::FeatureValue(*array);
}

DecoderStepOutput TextDecoderOutput::step() const {
  return {
      array("logits"),
      {array("key_cache_updates"), array("value_cache_updates"), array("alignment_heads_weights")}};
}

std::optional<runtime::FeatureValue> PrefillInput::featureValue(const std::string& name) const {
  if (name == "task") return runtime::FeatureValue(task_);
  if (name == "language") return runtime::FeatureValue(language_);
  return std::nullopt;
}

}  // namespace hushscribe::whisper
