/*
 * Runs the loaded encoder model on one window's features, and reads the embedding width and count
 * from the declared shape of its output.
 */
#include "engines/whisper/audio_encoder.h"

#include "engines/whisper/model_features.h"

namespace hushscribe::whisper {

std::optional<std::int64_t> AudioEncoder::embedSize() const {
  // The output is laid out [1, embedSize, 1, sequenceLength], so dimensions 1 and 3 carry the two
  // sizes.
  return outputDimension("encoder_output_embeds", 1);
}

std::optional<std::int64_t> AudioEncoder::sequenceLength() const {
  return outputDimension("encoder_output_embeds", 3);
}

std::optional<runtime::MultiArray> AudioEncoder::encodeFeatures(const runtime::MultiArray& features,
                                                                const std::stop_token& stop) const {
  return AudioEncoderOutput(predict(AudioEncoderInput(features), stop)).encoderOutputEmbeds();
}

}  // namespace hushscribe::whisper
