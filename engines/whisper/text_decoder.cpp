#include "engines/whisper/text_decoder.h"

#include <stdexcept>

namespace hushscribe::whisper {
namespace {

[[noreturn]] void notYetBuilt() { throw std::logic_error("the text decoder is being built"); }

}  // namespace

std::optional<DecodingCache> TextDecoderContextPrefill::prefillKVCache(
    const runtime::MultiArray&, const runtime::MultiArray&, const std::stop_token&) const {
  notYetBuilt();
}

std::optional<std::int64_t> TextDecoder::logitsSize() const { return outputDimension("logits", 2); }
std::optional<std::int64_t> TextDecoder::kvCacheEmbedDim() const {
  return inputDimension("key_cache", 1);
}
std::optional<std::int64_t> TextDecoder::kvCacheMaxSequenceLength() const {
  return inputDimension("key_cache", 3);
}
std::optional<std::int64_t> TextDecoder::windowSize() const {
  return inputDimension("encoder_output_embeds", 3);
}
std::optional<std::int64_t> TextDecoder::embedSize() const {
  return inputDimension("encoder_output_embeds", 1);
}
bool TextDecoder::supportsWordTimestamps() const {
  return model() &&
         model()->modelDescription().outputDescriptionsByName.contains("alignment_heads_weights");
}

DecodingInputs TextDecoder::makeDecoderInputs(std::vector<TokenId>) const { notYetBuilt(); }
void TextDecoder::applyPromptPrefill(DecodingInputs&, const std::optional<DecodingOptions>&,
                                     const std::stop_token&) {
  notYetBuilt();
}
DecoderStepOutput TextDecoder::predictLogits(const DecodingInputs&, const runtime::MultiArray&,
                                             const std::stop_token&) const {
  notYetBuilt();
}
DecodingResult TextDecoder::detectLanguage(const runtime::MultiArray&, DecodingInputs&,
                                           TokenSampling&, const DecodingOptions&, float,
                                           const std::stop_token&) {
  notYetBuilt();
}
DecodingResult TextDecoder::decodeWindow(const runtime::MultiArray&, DecodingInputs&,
                                         TokenSampling&, const DecodingOptions&,
                                         const DecodingCallback&, const std::stop_token&) {
  notYetBuilt();
}

}  // namespace hushscribe::whisper
