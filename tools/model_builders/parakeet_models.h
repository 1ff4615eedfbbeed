#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "tools/model_builders/layer_factory.h"

namespace hushscribe::model_builders {

// The dimensions of a Parakeet TDT model set. The defaults are those of the 0.6B v3 release.
struct ParakeetShape {
  std::int64_t windowSamples = 240000;  // 15 s at 16 kHz
  std::int64_t melCount = 128;
  std::int64_t modelWidth = 1024;  // encoder hidden size
  std::int64_t heads = 8;
  std::int64_t layers = 24;
  std::int64_t feedForwardWidth = 4096;
  std::int64_t convolutionKernel = 9;
  std::int64_t subsamplingChannels = 256;
  std::int64_t vocabulary = 8192;  // without the blank, whose id is `vocabulary`
  std::int64_t decoderWidth = 640;
  std::int64_t decoderLayers = 2;
  std::int64_t jointWidth = 640;
  std::int64_t durations = 5;
  // Whether the subsampled features are scaled by √modelWidth before the first layer, and whether
  // the encoder's linear layers have biases (the release's configuration decides both).
  bool scaleInput = false;
  bool encoderBiases = true;

  static ParakeetShape v3() { return {}; }
  // A few layers of small width over a 2 s window: for tests of the models themselves.
  static ParakeetShape test();
  // The v3 interface (encoder width 1024, 8192 tokens and the blank, decoder 640, 5 durations,
  // 15 s window) around one thin layer: for engine tests, which check these against the version.
  static ParakeetShape engineTest();

  // Mel frames and encoder frames of one window.
  std::int64_t melFrames() const { return windowSamples / 160 + 1; }
  // Audio lengths for which the preprocessor and encoder also hold a graph that processes only
  // that much of the window, so that a window's cost follows the audio in it.
  std::vector<std::int64_t> variantSamples() const;
  std::int64_t encoderFrames() const;
};

// Writes "Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc",
// "JointDecision.mlmodelc" and "parakeet_vocab.json" into `folder` (created), with random
// weights drawn from `seed`.
void writeParakeetModels(const std::filesystem::path& folder, const ParakeetShape& shape,
                         Precision precision, std::uint64_t seed);

// The four model folders alone, with the weights of `weights` (models 0 to 2: encoder, decoder,
// joint).
void writeParakeetModelFolders(const std::filesystem::path& folder, const ParakeetShape& shape,
                               Precision precision, const WeightSupply& weights);

// The four models one by one, for callers that need only some of them.
void writeParakeetPreprocessor(const std::filesystem::path& modelFolder, const ParakeetShape& shape,
                               const WeightSupply& weights = {});
void writeParakeetEncoder(const std::filesystem::path& modelFolder, const ParakeetShape& shape,
                          Precision precision, const WeightSupply& weights);
void writeParakeetDecoder(const std::filesystem::path& modelFolder, const ParakeetShape& shape,
                          Precision precision, const WeightSupply& weights);
void writeParakeetJoint(const std::filesystem::path& modelFolder, const ParakeetShape& shape,
                        Precision precision, const WeightSupply& weights);

}  // namespace hushscribe::model_builders
