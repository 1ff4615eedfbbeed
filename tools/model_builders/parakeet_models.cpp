// The Parakeet TDT models: log-mel front end, FastConformer encoder, LSTM prediction network and
// the joint network with its decision head.
#include "tools/model_builders/parakeet_models.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>

namespace hushscribe::model_builders {

using runtime::DataType;
using runtime::GraphBuilder;
using Value = GraphBuilder::Value;

namespace {

// At 16 kHz these give a 400-sample (25 ms) window inside a 512-point FFT, advanced 160 samples
// (10 ms) per frame; ParakeetShape::melFrames hard-codes the same 160, so the two must change
// together.
constexpr std::int64_t kFftLength = 512;
constexpr std::int64_t kWindowLength = 400;
constexpr std::int64_t kHop = 160;

// Output length of a stride-2, kernel-3, padding-1 convolution, on int32 lengths.
Value halvedLength(LayerFactory& f, Value length, const std::string& name) {
  auto& g = f.graph();
  // Computes (L - 1) / 2 + 1 in int32, the same formula as halved below, so the encoder's length
  // output matches its frame count. Each call needs its own `name` because the three constants are
  // named after it.
  const std::vector<double> one{1}, two{2};
  const Value minusOne = g.sub(length, g.constant(name + ".one", {1}, one, DataType::int32));
  return g.add(g.div(minusOne, g.constant(name + ".two", {1}, two, DataType::int32)),
               g.constant(name + ".one_again", {1}, one, DataType::int32));
}

// For the default window: 1501 mel frames → 751 → 376 → 188 encoder frames.
std::int64_t halved(std::int64_t length) { return (length - 1) / 2 + 1; }

// Pre-norm block: norm, widen to feedForwardWidth, SiLU, narrow back. The result is added to x at
// half weight because each layer holds two of these blocks.
Value feedForward(LayerFactory& f, Value x, const std::string& name, const ParakeetShape& s) {
  auto& g = f.graph();
  const bool bias = s.encoderBiases;
  const Value hidden = g.silu(f.linear(f.layerNorm(x, name + ".norm", s.modelWidth), name + ".up",
                                       s.modelWidth, s.feedForwardWidth, bias));
  return g.add(
      x, f.scaled(f.linear(hidden, name + ".down", s.feedForwardWidth, s.modelWidth, bias), 0.5f));
}

// Multi-head self-attention with relative positions (Transformer-XL form): content scores
// (q + u)·kᵀ plus position scores (q + v)·pᵀ shifted from relative to absolute key positions.
Value relativeAttention(LayerFactory& f, Value x, Value keyMask, const std::string& name,
                        const ParakeetShape& s, std::int64_t frames) {
  // The position table is sized from the full window even in shorter variants, so every variant
  // asks for a weight of the same shape and gets the same values.
  const std::int64_t allFrames = s.encoderFrames();
  auto& g = f.graph();
  const std::int64_t d = s.modelWidth, depth = d / s.heads;
  const bool bias = s.encoderBiases;
  const Value a = f.layerNorm(x, name + ".norm", d);
  const Value q = f.splitHeads(f.linear(a, name + ".q", d, d, bias), frames, s.heads, depth);
  const Value k = f.splitHeads(f.linear(a, name + ".k", d, d, bias), frames, s.heads, depth);
  const Value v = f.splitHeads(f.linear(a, name + ".v", d, d, bias), frames, s.heads, depth);
  // With width 1024 and 8 heads: depth 128 and scale ≈ 0.0884.
  const double scale = 1.0 / std::sqrt(static_cast<double>(depth));
  // The [heads, 1, depth] biases broadcast over every frame of each head.
  const Value qContent = g.add(q, f.random(name + ".bias_u", {s.heads, 1, depth}, 0.1));
  const Value qPosition = g.add(q, f.random(name + ".bias_v", {s.heads, 1, depth}, 0.1));
  // The projected position embeddings depend on no input: they are stored already projected,
  // for the whole window; fewer frames use the middle of the table (offsets frames - 1 down to
  // -(frames - 1)).
  Value positions = f.random(name + ".positions", {s.heads, depth, 2 * allFrames - 1}, 1.0);
  // Column allFrames - 1 holds offset 0. Example: with allFrames 188 and frames 126, columns 62 to
  // 312 are kept, which is 251 = 2·126 - 1 offsets.
  if (frames < allFrames) {
    positions =
        g.slice(positions, {0, 0, allFrames - frames}, {s.heads, depth, allFrames + frames - 1});
  }
  // Position scores get the same 1/√depth factor that attention is given for the content scores,
  // and then join the key mask as an additive bias.
  const Value positionScores = g.relativeShift(g.matmul(qPosition, positions));
  // keyMask is 0 for valid keys and -1e4 for padded ones, so after softmax padded keys get next to
  // no weight.
  const Value scoreBias = g.add(f.scaled(positionScores, static_cast<float>(scale)), keyMask);
  const Value heads = g.attention(qContent, k, v, scoreBias, scale);
  return g.add(x, f.linear(f.mergeHeads(heads, frames, d), name + ".out", d, d, bias));
}

// Pointwise, GLU, depthwise over time (batch norm folded into its weights), SiLU, pointwise.
// Padded frames are zeroed before the depthwise step so they never leak into valid ones.
Value convolutionModule(LayerFactory& f, Value x, Value timeMask, const std::string& name,
                        const ParakeetShape& s, std::int64_t frames) {
  auto& g = f.graph();
  const std::int64_t d = s.modelWidth;
  const Value a = f.layerNorm(x, name + ".norm", d);
  const bool bias = s.encoderBiases;
  // GLU halves the 2d channels back to d. timeMask (1 valid, 0 padded) then zeroes the padded
  // rows.
  const Value gated = g.mul(g.glu(f.linear(a, name + ".pointwise1", d, 2 * d, bias)), timeMask);
  // Turned channels-first [1, d, frames] so that a grouped 1-D convolution with d groups runs each
  // channel on its own.
  const Value channels = g.reshape(g.transpose(gated, {1, 0}), {1, d, frames});
  const std::int64_t k = s.convolutionKernel;
  // Stride 1 with (k - 1) / 2 padding per side keeps the length: kernel 9 pads 4 and 4.
  const Value depthwise = g.convolution(
      channels, f.random(name + ".depthwise.weight", {d, 1, k}, 1.0 / std::sqrt(double(k))),
      f.random(name + ".depthwise.bias", {d}, 0.1), {1}, {(k - 1) / 2, (k - 1) / 2}, d);
  // Back to [frames, d] so the second pointwise layer and the residual line up with x.
  const Value back = g.transpose(g.reshape(g.silu(depthwise), {d, frames}), {1, 0});
  return g.add(x, f.linear(back, name + ".pointwise2", d, d, bias));
}

}  // namespace

// Window 32000: 201 mel frames → 101 → 51 → 26 encoder frames.
ParakeetShape ParakeetShape::test() {
  ParakeetShape s;
  s.windowSamples = 32000;
  s.melCount = 32;
  s.modelWidth = 64;
  s.heads = 4;
  s.layers = 2;
  s.feedForwardWidth = 128;
  s.subsamplingChannels = 16;
  s.vocabulary = 64;
  s.decoderWidth = 640;
  s.jointWidth = 32;
  return s;
}

// Only the inner sizes shrink. Every default that sets the interface is left alone.
ParakeetShape ParakeetShape::engineTest() {
  ParakeetShape s;
  s.layers = 1;
  s.feedForwardWidth = 256;
  s.subsamplingChannels = 8;
  s.jointWidth = 32;
  return s;
}

std::int64_t ParakeetShape::encoderFrames() const { return halved(halved(halved(melFrames()))); }

namespace {

// The log-mel features of the first `samples` of the window (all of it for the main graph),
// zero from the valid length on, as the whole window's frames.
void buildPreprocessor(GraphBuilder& g, const ParakeetShape& s, const WeightSupply& weights,
                       std::int64_t samples) {
  // Always float32 whatever the model precision. forGraph gives each graph a fresh source, so each
  // length variant gets the same values.
  LayerFactory f(g, Precision::f32, weights.forGraph(0));
  Value audio = g.input("audio_signal", DataType::float32, {1, s.windowSamples});
  const Value length = g.input("audio_length", DataType::int32, {1});
  // Variants keep the full-window input shape and read only its first `samples`.
  if (samples < s.windowSamples) audio = g.slice(audio, {0, 0}, {1, samples});
  // Pre-emphasis as a two-tap convolution: y[t] = x[t] - 0.97 x[t - 1].
  const Value emphasised =
      g.convolution(g.reshape(audio, {1, 1, samples}),
                    f.given("preemphasis", {1, 1, 2}, {-0.97f, 1.0f}), std::nullopt, {1}, {1, 0});
  // With 256 zeros padded on each side, samples + 512 values yield samples / 160 + 1 frames of
  // 512, frame i centred on sample 160·i. For example, 240000 samples give 1501 frames.
  const std::int64_t frames = samples / kHop + 1;
  const Value framed = g.reshape(
      g.frame(g.pad(emphasised, {0, 0, kFftLength / 2, 0, 0, kFftLength / 2}), kFftLength, kHop),
      {frames, kFftLength});
  // false selects the symmetric, non-periodic Hann window.
  const Value mel = f.melPower(framed, kFftLength, kWindowLength, false, s.melCount);
  // The 2^-24 guard keeps the log finite where the power is zero, as in silence.
  const Value logMel = g.log(g.add(mel, f.filled("log_guard", {1}, std::ldexp(1.0f, -24))));
  const std::vector<double> hop{static_cast<double>(kHop)}, one{1};
  // Same count as `frames` in int32: length 240000 gives 1501 valid frames.
  const Value melLength = g.add(g.div(length, g.constant("hop", {1}, hop, DataType::int32)),
                                g.constant("one", {1}, one, DataType::int32));
  const Value features = g.reshape(g.transpose(logMel, {1, 0}), {1, s.melCount, frames});
  Value normalized = g.lengthNormalize(features, melLength);
  // Shorter variants pad back to the full frame count, so every graph's "mel" output has the main
  // graph's shape.
  if (frames < s.melFrames()) {
    normalized = g.pad(normalized, {0, 0, 0, 0, 0, s.melFrames() - frames});
  }
  g.output("mel", normalized);
  g.output("mel_length", melLength);
}

// The encoder over the first `melFrames` feature frames (all of them for the main graph); frames
// beyond those processed come out zero.
void buildEncoder(GraphBuilder& g, const ParakeetShape& s, Precision precision,
                  const WeightSupply& weights, std::int64_t melFrames) {
  // Model 0's weights, the same stream for the main graph and each variant.
  LayerFactory f(g, precision, weights.forGraph(0));
  const std::int64_t c = s.subsamplingChannels, d = s.modelWidth;
  Value mel = g.input("mel", DataType::float32, {1, s.melCount, s.melFrames()});
  const Value melLength = g.input("mel_length", DataType::int32, {1});
  // Variants take only the first melFrames frames of the full-size input.
  if (melFrames < s.melFrames()) mel = g.slice(mel, {0, 0, 0}, {1, s.melCount, melFrames});
  // 8× subsampling: a full 3×3 convolution, then twice a depthwise 3×3 and a pointwise one, each
  // depthwise step halving time and frequency.
  Value x = g.transpose(g.reshape(mel, {1, 1, s.melCount, melFrames}), {0, 1, 3, 2});
  // Layout [1, 1, time, mel]. Stride 2 with padding 1 halves both axes: 1501 × 128 → 751 × 64, and
  // the two stages go on to 188 × 16.
  x = g.relu(g.convolution(x, f.random("subsampling.conv0.weight", {c, 1, 3, 3}, 1.0 / 3),
                           f.random("subsampling.conv0.bias", {c}, 0.1), {2, 2}, {1, 1, 1, 1}));
  // Each stage is a stride-2 depthwise 3×3 (c groups) then a 1×1 mix with ReLU. The depthwise step
  // has no ReLU.
  for (int stage = 1; stage <= 2; ++stage) {
    const std::string name = "subsampling.stage" + std::to_string(stage);
    x = g.convolution(x, f.random(name + ".depthwise.weight", {c, 1, 3, 3}, 1.0 / 3),
                      f.random(name + ".depthwise.bias", {c}, 0.1), {2, 2}, {1, 1, 1, 1}, c);
    x = g.relu(g.convolution(
        x, f.random(name + ".pointwise.weight", {c, c, 1, 1}, 1.0 / std::sqrt(double(c))),
        f.random(name + ".pointwise.bias", {c}, 0.1), {1, 1}, {0, 0, 0, 0}));
  }
  const std::int64_t frames = halved(halved(halved(melFrames)));
  // The band count is read from the built graph rather than worked out: 16 for 128 mels, 4 for 32.
  const std::int64_t bands = g.typeOf(x).shape[3];
  // [1, c, time, bands] becomes [1, time, c, bands], flattened into one c·bands feature row per
  // frame (4096 for the defaults).
  x = g.reshape(g.transpose(x, {0, 2, 1, 3}), {frames, c * bands});
  x = f.linear(x, "subsampling.out", c * bands, d);
  if (s.scaleInput) x = f.scaled(x, std::sqrt(static_cast<float>(d)));

  // length0 to length2 keep the constant names of the three calls distinct.
  const Value length =
      halvedLength(f, halvedLength(f, halvedLength(f, melLength, "length0"), "length1"), "length2");
  // Shaped [1, 1, 1, frames] so one mask row broadcasts over heads and query frames.
  const Value keyMask = g.reshape(g.lengthMask(length, frames, 0.0, -1e4), {1, 1, 1, frames});
  const Value timeMask = g.reshape(g.lengthMask(length, frames, 1.0, 0.0), {frames, 1});
  // Each layer runs half feed-forward, attention, convolution, half feed-forward, then a closing
  // norm.
  for (std::int64_t layer = 0; layer < s.layers; ++layer) {
    const std::string name = "layer" + std::to_string(layer);
    x = feedForward(f, x, name + ".ff1", s);
    x = relativeAttention(f, x, keyMask, name + ".attention", s, frames);
    x = convolutionModule(f, x, timeMask, name + ".conv", s, frames);
    x = feedForward(f, x, name + ".ff2", s);
    x = f.layerNorm(x, name + ".out_norm", d);
  }
  Value encoded = g.reshape(g.transpose(x, {1, 0}), {1, d, frames});
  // Pads shorter variants to encoderFrames so every graph's "encoder" output has one shape.
  if (frames < s.encoderFrames()) {
    encoded = g.pad(encoded, {0, 0, 0, 0, 0, s.encoderFrames() - frames});
  }
  g.output("encoder", encoded);
  g.output("encoder_length", length);
}

// Mel frames beyond the valid ones that the subsampling of the last valid output frame can
// reach, with room to spare: a shorter graph is exact only when these lie inside it.
constexpr std::int64_t kSubsamplingReach = 24;

}  // namespace

// Default window 240000: step 30000, giving seven variants from 30000 to 210000; the full length
// is left to the main graph. Test window 32000: step 16000, giving the single variant 16000.
std::vector<std::int64_t> ParakeetShape::variantSamples() const {
  // Eight steps across the window, none shorter than a second.
  const std::int64_t step = std::max<std::int64_t>(16000, windowSamples / 8);
  std::vector<std::int64_t> samples;
  for (std::int64_t n = step; n < windowSamples; n += step) samples.push_back(n);
  return samples;
}

void writeParakeetPreprocessor(const std::filesystem::path& modelFolder, const ParakeetShape& s,
                               const WeightSupply& weights) {
  GraphBuilder g;
  buildPreprocessor(g, s, weights, s.windowSamples);
  for (const auto samples : s.variantSamples()) {
    GraphBuilder variant;
    buildPreprocessor(variant, s, weights, samples);
    // The last valid frame's window reaches half an FFT beyond the valid samples.
    g.addVariant("audio_length", samples - kFftLength, variant);
  }
  g.save(modelFolder);
}

void writeParakeetEncoder(const std::filesystem::path& modelFolder, const ParakeetShape& s,
                          Precision precision, const WeightSupply& weights) {
  GraphBuilder g;
  buildEncoder(g, s, precision, weights, s.melFrames());
  for (const auto samples : s.variantSamples()) {
    // 30000 samples → 188 mel frames, registered with the mel_length value 164.
    const std::int64_t melFrames = samples / kHop + 1;
    GraphBuilder variant;
    buildEncoder(variant, s, precision, weights, melFrames);
    g.addVariant("mel_length", melFrames - kSubsamplingReach, variant);
  }
  g.save(modelFolder);
}

void writeParakeetDecoder(const std::filesystem::path& modelFolder, const ParakeetShape& s,
                          Precision precision, const WeightSupply& weights) {
  GraphBuilder g;
  // Model 1's stream, independent of the encoder's.
  LayerFactory f(g, precision, weights.forGraph(1));
  const std::int64_t h = s.decoderWidth, layers = s.decoderLayers;
  const Value targets = g.input("targets", DataType::int32, {1, 1});
  g.input("target_length", DataType::int32, {1});
  const Value hIn = g.input("h_in", DataType::float32, {layers, 1, h});
  const Value cIn = g.input("c_in", DataType::float32, {layers, 1, h});
  // vocabulary + 1 rows, so the blank id (`vocabulary`) has an embedding too.
  const Value table = f.table("embedding", s.vocabulary + 1, h, 1.0);
  Value x = g.reshape(f.embedding(table, targets), {1, h});
  std::vector<Value> hidden, cells;
  for (std::int64_t l = 0; l < layers; ++l) {
    const std::string name = "lstm" + std::to_string(l);
    // Picks layer l's [1, h] state out of the stacked [layers, 1, h] input.
    const auto state = [&](Value stack) {
      return g.reshape(g.slice(stack, {l, 0, 0}, {l + 1, 1, h}), {1, h});
    };
    // The cell's result is sliced below as [2, 1, h]: row 0 the new hidden state, row 1 the new
    // cell state.
    const Value step = f.lstmCell(x, state(hIn), state(cIn), name, h, h);
    hidden.push_back(g.slice(step, {0, 0, 0}, {1, 1, h}));
    cells.push_back(g.slice(step, {1, 0, 0}, {2, 1, h}));
    // Each layer's new hidden state is the next layer's input, and the last one is the decoder
    // output.
    x = g.reshape(hidden.back(), {1, h});
  }
  // [1, h, 1] matches the joint graph's decoder_step input.
  g.output("decoder", g.reshape(x, {1, h, 1}));
  // Concatenated back to [layers, 1, h], so h_out and c_out can be fed straight in as the next
  // step's h_in and c_in.
  g.output("h_out", g.concat(hidden, 0));
  g.output("c_out", g.concat(cells, 0));
  g.save(modelFolder);
}

void writeParakeetJoint(const std::filesystem::path& modelFolder, const ParakeetShape& s,
                        Precision precision, const WeightSupply& weights) {
  GraphBuilder g;
  LayerFactory f(g, precision, weights.forGraph(2));
  const Value encoderStep = g.input("encoder_step", DataType::float32, {1, s.modelWidth, 1});
  const Value decoderStep = g.input("decoder_step", DataType::float32, {1, s.decoderWidth, 1});
  // Both steps are projected to jointWidth, summed and passed through ReLU.
  const Value joined = g.relu(g.add(f.linear(g.reshape(encoderStep, {1, s.modelWidth}),
                                             "encoder_projection", s.modelWidth, s.jointWidth),
                                    f.linear(g.reshape(decoderStep, {1, s.decoderWidth}),
                                             "decoder_projection", s.decoderWidth, s.jointWidth)));
  const std::int64_t tokens = s.vocabulary + 1;
  // A single projection serves both heads: for the defaults 8193 token logits followed by 5
  // duration logits.
  const Value logits = f.linear(joined, "output", s.jointWidth, tokens + s.durations);
  const Value tokenLogits = g.slice(logits, {0, 0}, {1, tokens});
  const Value durationLogits = g.slice(logits, {0, tokens}, {1, tokens + s.durations});
  g.output("token_id", g.reshape(g.argmax(tokenLogits, -1, true), {1, 1, 1}));
  // The largest softmax probability, which is the probability of the token picked as token_id.
  g.output("token_prob", g.reshape(g.reduceMax(g.softmax(tokenLogits), -1), {1, 1, 1}));
  // A duration index from 0 to durations - 1.
  g.output("duration", g.reshape(g.argmax(durationLogits, -1, true), {1, 1, 1}));
  g.save(modelFolder);
}

void writeParakeetModelFolders(const std::filesystem::path& folder, const ParakeetShape& shape,
                               Precision precision, const WeightSupply& weights) {
  std::filesystem::create_directories(folder);
  writeParakeetPreprocessor(folder / "Preprocessor.mlmodelc", shape, weights);
  writeParakeetEncoder(folder / "Encoder.mlmodelc", shape, precision, weights);
  writeParakeetDecoder(folder / "Decoder.mlmodelc", shape, precision, weights);
  writeParakeetJoint(folder / "JointDecision.mlmodelc", shape, precision, weights);
}

void writeParakeetModels(const std::filesystem::path& folder, const ParakeetShape& shape,
                         Precision precision, std::uint64_t seed) {
  // The model folders come first. The vocabulary file then covers ids 0 to vocabulary - 1, without
  // the blank.
  writeParakeetModelFolders(folder, shape, precision, WeightSupply::random(seed));
  nlohmann::json vocabulary = nlohmann::json::object();
  for (std::int64_t id = 0; id < shape.vocabulary; ++id) {
    // Every fourth token starts with U+2581: id 0 gives "▁t0" and id 1 gives "t1".
    vocabulary[std::to_string(id)] =
        (id % 4 == 0 ? "\u2581" : "") + std::string("t") + std::to_string(id);
  }
  std::ofstream(folder / "parakeet_vocab.json") << vocabulary.dump();
}

}  // namespace hushscribe::model_builders
