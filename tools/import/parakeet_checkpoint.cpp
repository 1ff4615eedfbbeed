/*
 * Checks a Parakeet NeMo checkpoint and turns its tensors into the weights the model builders ask
 * for by name. The constructor runs four steps in a fixed order. readShape infers the dimensions
 * from tensor shapes. readConfiguration refuses settings that the builders do not reproduce.
 * checkTensors compares every tensor with the shape those dimensions imply. defineTranslations
 * maps each builder name to a closure that produces the values. The builders later call weights
 * and fixed, and these closures run only then, reading the archive at that time.
 */
#include "tools/import/parakeet_checkpoint.h"

#include <cmath>
#include <stdexcept>

#include "tools/checkpoints/checkpoint_error.h"

namespace hushscribe::import {

using checkpoints::CheckpointError;
using runtime::Shape;

namespace {

// The filter bank must have this many frequency columns: 512 / 2 + 1 = 257.
constexpr std::int64_t kFftBins = 257;  // of the 512-point transform the front end uses
// The window tensor's length: 0.025 s at the required 16000 Hz is 400 samples.
constexpr std::int64_t kWindowLength = 400;
// Added to the running variance when batch norm is folded into the depthwise convolution.
constexpr double kBatchNormEpsilon = 1e-5;

// Formats a shape for error messages: {1, 80, 257} gives "[1, 80, 257]".
std::string describe(const std::vector<std::int64_t>& shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    text += (i ? ", " : "") + std::to_string(shape[i]);
  }
  return text + "]";
}

// The length after one stride-2 step, equal to the length divided by 2 and rounded up for positive
// lengths: 80 gives 40 and 81 gives 41.
std::int64_t halved(std::int64_t length) { return (length - 1) / 2 + 1; }

}  // namespace

// The order is required: readConfiguration and checkTensors read shape_, and defineTranslations
// loops over its layer counts.
ParakeetCheckpoint::ParakeetCheckpoint(const NemoArchive& archive) : archive_(archive) {
  readShape();
  readConfiguration();
  checkTensors();
  defineTranslations();
}

// Copies the piece strings in tokenizer order; readShape has already checked that their count
// equals the model's vocabulary.
std::vector<std::string> ParakeetCheckpoint::vocabulary() const {
  std::vector<std::string> pieces;
  for (const auto& piece : archive_.pieces()) pieces.push_back(piece.piece);
  return pieces;
}

// The dimensions, each read from the first tensor that shows it; the check of every tensor
// against them follows.
void ParakeetCheckpoint::readShape() {
  const auto& weights = archive_.weights();
  // Returns a tensor's shape only after checking that the tensor exists with the given rank, so
  // the indexing below stays in range.
  const auto dims = [&](const std::string& name, std::size_t rank) {
    const auto* record = weights.find(name);
    if (!record) {
      throw CheckpointError(weights.label() + ": missing tensor \"" + name + "\"");
    }
    if (record->shape.size() != rank) {
      throw CheckpointError(weights.label() + ": tensor \"" + name + "\" has shape " +
                            describe(record->shape) + ", rank " + std::to_string(rank) +
                            " expected");
    }
    return record->shape;
  };
  // Counts consecutive indices from 0 for which prefix, index and suffix name a tensor, stopping
  // at the first gap. Layers 0, 1 and 3 give 2, and checkTensors then rejects layer 3's tensors as
  // unexpected.
  const auto count = [&](const std::string& prefix, const std::string& suffix) {
    std::int64_t n = 0;
    while (weights.find(std::string(prefix).append(std::to_string(n)).append(suffix))) ++n;
    return n;
  };
  auto& s = shape_;
  s.melCount = dims("preprocessor.featurizer.fb", 3)[1];
  s.subsamplingChannels = dims("encoder.pre_encode.conv.0.weight", 4)[0];
  s.modelWidth = dims("encoder.pre_encode.out.weight", 2)[0];
  s.layers = count("encoder.layers.", ".norm_out.weight");
  s.heads = dims("encoder.layers.0.self_attn.pos_bias_u", 2)[0];
  s.feedForwardWidth = dims("encoder.layers.0.feed_forward1.linear1.weight", 2)[0];
  s.convolutionKernel = dims("encoder.layers.0.conv.depthwise_conv.weight", 3)[2];
  // Biases are detected on layer 0 only; checkTensors then demands the same choice in every layer.
  s.encoderBiases = weights.find("encoder.layers.0.feed_forward1.linear1.bias") != nullptr;
  const auto embedding = dims("decoder.prediction.embed.weight", 2);
  // The embedding has one row more than there are tokens: 1025 rows give a vocabulary of 1024 and
  // a width equal to the column count.
  s.vocabulary = embedding[0] - 1;
  s.decoderWidth = embedding[1];
  s.decoderLayers = count("decoder.prediction.dec_rnn.lstm.weight_ih_l", "");
  s.jointWidth = dims("joint.enc.weight", 2)[0];
  // The joint output rows hold the vocabulary, one extra token and the durations: 1030 rows with a
  // vocabulary of 1024 leave 5 durations.
  s.durations = dims("joint.joint_net.2.weight", 2)[0] - (s.vocabulary + 1);
  const auto problem = [&](const std::string& text) {
    throw CheckpointError(weights.label() + ": " + text);
  };
  if (s.layers == 0 || s.decoderLayers == 0) problem("no encoder or prediction layers");
  // The positional biases are checked as [heads, width / heads], so the width must split evenly
  // across the heads.
  if (s.heads <= 0 || s.modelWidth % s.heads != 0) problem("heads do not divide the width");
  if (s.convolutionKernel % 2 == 0) problem("the convolution kernel is not of odd size");
  if (s.durations <= 0) problem("the joint network's output holds no durations");
  // Compares the tokenizer with the model only after the model's own shape checks have passed.
  if (static_cast<std::int64_t>(archive_.pieces().size()) != s.vocabulary) {
    throw CheckpointError(archive_.label() + ": the tokenizer has " +
                          std::to_string(archive_.pieces().size()) + " pieces, the model " +
                          std::to_string(s.vocabulary) + " tokens");
  }
}

// The hyper-parameters the tensors cannot show: where the configuration names something other
// than what the builders make, the import stops rather than write a model that computes
// something else.
void ParakeetCheckpoint::readConfiguration() {
  const auto& config = archive_.config();
  const std::string where = archive_.label() + ": model_config.yaml: ";
  // A key missing from the configuration is accepted. A present key must equal one of the accepted
  // spellings exactly, so "16000.0" is refused, and the message names only the first spelling.
  const auto require = [&](const std::string& key, const std::vector<std::string>& accepted) {
    const auto value = config.scalar(key);
    if (!value) return;
    for (const auto& good : accepted) {
      if (*value == good) return;
    }
    throw CheckpointError(where + key + " is \"" + *value + "\"; supported: \"" + accepted.front() +
                          "\"");
  };
  require("preprocessor.sample_rate", {"16000"});
  require("preprocessor.window_size", {"0.025"});
  require("preprocessor.window_stride", {"0.01"});
  require("preprocessor.n_fft", {"512"});
  require("preprocessor.normalize", {"per_feature"});
  require("preprocessor.log", {"true", "True"});
  require("encoder.subsampling", {"dw_striding"});
  require("encoder.subsampling_factor", {"8"});
  require("encoder.self_attention_model", {"rel_pos"});
  // Listed durations must be the strings "0" up to durations − 1, in order and with nothing extra:
  // with 5 durations, "0" to "4" pass and "0", "2", "4" fail. Without the key, nothing is checked.
  if (const auto durations = config.sequence("model_defaults.tdt_durations")) {
    std::vector<std::string> expected;
    for (std::int64_t d = 0; d < shape_.durations; ++d) expected.push_back(std::to_string(d));
    if (*durations != expected) {
      throw CheckpointError(where + "model_defaults.tdt_durations must be 0 to " +
                            std::to_string(shape_.durations - 1) +
                            " (one per duration output of the joint network)");
    }
  }
  const auto scaling = config.scalar("encoder.xscaling");
  // NeMo scales the input unless the configuration says otherwise.
  shape_.scaleInput = !scaling || *scaling == "true" || *scaling == "True";
}

void ParakeetCheckpoint::checkTensors() const {
  const auto& s = shape_;
  const std::int64_t d = s.modelWidth, c = s.subsamplingChannels, p = s.decoderWidth;
  std::map<std::string, Shape> expected{
      {"preprocessor.featurizer.window", {kWindowLength}},
      {"preprocessor.featurizer.fb", {1, s.melCount, kFftBins}},
      {"encoder.pre_encode.out.weight", {d, c * halved(halved(halved(s.melCount)))}},
      {"encoder.pre_encode.out.bias", {d}},
      {"decoder.prediction.embed.weight", {s.vocabulary + 1, p}},
      {"joint.enc.weight", {s.jointWidth, d}},
      {"joint.enc.bias", {s.jointWidth}},
      {"joint.pred.weight", {s.jointWidth, p}},
      {"joint.pred.bias", {s.jointWidth}},
      {"joint.joint_net.2.weight", {s.vocabulary + 1 + s.durations, s.jointWidth}},
      {"joint.joint_net.2.bias", {s.vocabulary + 1 + s.durations}}};
  // A later entry of the same name replaces an earlier one.
  const auto add = [&](const std::string& name, Shape shape) { expected[name] = std::move(shape); };
  // Convolutions 0, 2 and 5 are 3×3 with one input channel per filter, and 3 and 6 are 1×1 across
  // all channels; their biases are always required.
  for (const int conv : {0, 2, 5}) {
    add("encoder.pre_encode.conv." + std::to_string(conv) + ".weight", {c, 1, 3, 3});
    add("encoder.pre_encode.conv." + std::to_string(conv) + ".bias", {c});
  }
  for (const int conv : {3, 6}) {
    add("encoder.pre_encode.conv." + std::to_string(conv) + ".weight", {c, c, 1, 1});
    add("encoder.pre_encode.conv." + std::to_string(conv) + ".bias", {c});
  }
  // Adds a weight and, when asked, a bias as long as the weight's first dimension; norms pass a
  // one-dimensional weight, so their bias has the same length.
  const auto linear = [&](const std::string& name, Shape weight, bool bias) {
    if (bias) add(name + ".bias", {weight[0]});
    add(name + ".weight", std::move(weight));
  };
  for (std::int64_t l = 0; l < s.layers; ++l) {
    const std::string n = "encoder.layers." + std::to_string(l) + ".";
    for (const char* norm :
         {"norm_feed_forward1", "norm_conv", "norm_self_att", "norm_feed_forward2", "norm_out"}) {
      linear(n + norm, {d}, true);
    }
    for (const char* ff : {"feed_forward1", "feed_forward2"}) {
      linear(n + ff + ".linear1", {s.feedForwardWidth, d}, s.encoderBiases);
      linear(n + ff + ".linear2", {d, s.feedForwardWidth}, s.encoderBiases);
    }
    // The first pointwise convolution doubles the width, to 2 × width outputs.
    linear(n + "conv.pointwise_conv1", {2 * d, d, 1}, s.encoderBiases);
    linear(n + "conv.depthwise_conv", {d, 1, s.convolutionKernel}, s.encoderBiases);
    linear(n + "conv.pointwise_conv2", {d, d, 1}, s.encoderBiases);
    // Batch norm's four vectors are required whether or not the encoder has biases.
    for (const char* part : {"weight", "bias", "running_mean", "running_var"}) {
      add(n + "conv.batch_norm." + part, {d});
    }
    for (const char* part : {"q", "k", "v", "out"}) {
      linear(n + "self_attn.linear_" + part, {d, d}, s.encoderBiases);
    }
    // linear_pos never carries a bias, whatever the other layers do.
    linear(n + "self_attn.linear_pos", {d, d}, false);
    add(n + "self_attn.pos_bias_u", {s.heads, d / s.heads});
    add(n + "self_attn.pos_bias_v", {s.heads, d / s.heads});
  }
  // The four stacked gates give 4 × width rows, and the input weights being [4p, p] requires the
  // decoder's input to be as wide as its state.
  for (std::int64_t l = 0; l < s.decoderLayers; ++l) {
    const std::string n = "decoder.prediction.dec_rnn.lstm.";
    const std::string k = "_l" + std::to_string(l);
    add(std::string(n).append("weight_ih").append(k), {4 * p, p});
    add(std::string(n).append("weight_hh").append(k), {4 * p, p});
    add(std::string(n).append("bias_ih").append(k), {4 * p});
    add(std::string(n).append("bias_hh").append(k), {4 * p});
  }

  const auto& weights = archive_.weights();
  // Each expected tensor must exist, match its shape exactly and be stored as float32, float16 or
  // bfloat16.
  for (const auto& [name, shape] : expected) {
    const auto* record = weights.find(name);
    if (!record) {
      throw CheckpointError(weights.label() + ": missing tensor \"" + name + "\" (expected " +
                            describe(shape) + ")");
    }
    if (record->shape != shape) {
      throw CheckpointError(weights.label() + ": tensor \"" + name + "\" has shape " +
                            describe(record->shape) + ", expected " + describe(shape));
    }
    if (record->type != checkpoints::StorageType::float32 &&
        record->type != checkpoints::StorageType::float16 &&
        record->type != checkpoints::StorageType::bfloat16) {
      throw CheckpointError(weights.label() + ": tensor \"" + name + "\" is " +
                            checkpoints::typeName(record->type) +
                            ", expected a floating-point type");
    }
  }
  // The reverse check: any stored tensor that was not expected stops the import, so layers beyond
  // a gap in the numbering are caught here.
  for (const auto& record : weights.tensors()) {
    // Batch norm's update counter is of no use to inference.
    if (!expected.contains(record.name) && !record.name.ends_with(".num_batches_tracked")) {
      throw CheckpointError(weights.label() + ": unexpected tensor \"" + record.name + "\" " +
                            describe(record.shape));
    }
  }
}

// Dereferences the lookup without a check; the translations name only tensors that checkTensors
// required.
std::vector<float> ParakeetCheckpoint::tensor(const std::string& name) const {
  return archive_.weights().floats(*archive_.weights().find(name));
}

void ParakeetCheckpoint::copy(const std::string& builderName, const std::string& checkpointName) {
  // Stores a closure that captures the name by value, so the tensor is read only when the builder
  // asks for that weight.
  translations_[builderName] = [this, checkpointName] { return tensor(checkpointName); };
}

void ParakeetCheckpoint::copyLinear(const std::string& builderName,
                                    const std::string& checkpointName, bool bias) {
  copy(builderName + ".weight", checkpointName + ".weight");
  if (bias) copy(builderName + ".bias", checkpointName + ".bias");
}

void ParakeetCheckpoint::copyNorm(const std::string& builderName,
                                  const std::string& checkpointName) {
  copy(builderName + ".weight", checkpointName + ".weight");
  copy(builderName + ".bias", checkpointName + ".bias");
}

// linear_pos applied to the sinusoidal embeddings of the relative positions T-1 … -(T-1) of a
// whole window (sines at even, cosines at odd channels), as [heads, depth, 2T-1].
std::vector<float> ParakeetCheckpoint::projectedPositions(const std::string& layer) const {
  // With T encoder frames there are 2T − 1 relative positions: T = 3 gives 5 positions, 2 down to
  // −2, in that order.
  const std::int64_t frames = shape_.encoderFrames(), d = shape_.modelWidth;
  const std::int64_t positions = 2 * frames - 1;
  const auto projection = tensor(layer + "self_attn.linear_pos.weight");
  std::vector<double> embedding(static_cast<std::size_t>(d));
  std::vector<float> out(static_cast<std::size_t>(positions * d));
  for (std::int64_t p = 0; p < positions; ++p) {
    const auto relative = static_cast<double>(frames - 1 - p);
    for (std::int64_t i = 0; i < d; i += 2) {
      // Channel pair i turns at 10000^(−i / d) radians per position, so channels 0 and 1 use the
      // position itself as the angle.
      const double angle = relative * std::exp(static_cast<double>(i) *
                                               -(std::log(10000.0) / static_cast<double>(d)));
      embedding[static_cast<std::size_t>(i)] = std::sin(angle);
      // With an odd width, the last channel gets only a sine.
      if (i + 1 < d) embedding[static_cast<std::size_t>(i + 1)] = std::cos(angle);
    }
    for (std::int64_t o = 0; o < d; ++o) {
      // The projection is stored as [out, in] rows, so output o is row o dotted with the
      // embedding, summed in double.
      const float* row = projection.data() + o * d;
      double sum = 0;
      for (std::int64_t i = 0; i < d; ++i) sum += row[i] * embedding[static_cast<std::size_t>(i)];
      // Output channel o is element o % depth of head o / depth: [heads, depth] flattened.
      out[static_cast<std::size_t>(o * positions + p)] = static_cast<float>(sum);
    }
  }
  return out;
}

// The depthwise convolution followed by batch norm (inference statistics) as one convolution.
std::vector<float> ParakeetCheckpoint::foldedDepthwise(const std::string& layer,
                                                       bool weights) const {
  const std::string n = layer + "conv.";
  const auto gamma = tensor(n + "batch_norm.weight"), beta = tensor(n + "batch_norm.bias");
  const auto mean = tensor(n + "batch_norm.running_mean");
  const auto variance = tensor(n + "batch_norm.running_var");
  const std::int64_t d = shape_.modelWidth, k = shape_.convolutionKernel;
  // Without encoder biases the bias starts at zero, so batch norm's shift still yields a folded
  // bias.
  std::vector<float> out = weights ? tensor(n + "depthwise_conv.weight")
                                   : (shape_.encoderBiases ? tensor(n + "depthwise_conv.bias")
                                                           : std::vector<float>(d, 0.0f));
  for (std::int64_t ch = 0; ch < d; ++ch) {
    const auto i = static_cast<std::size_t>(ch);
    // Per channel, scale = gamma / sqrt(variance + 1e-5): gamma 2 with variance 3.99999 gives 2 /
    // 2 = 1.
    const double scale = gamma[i] / std::sqrt(static_cast<double>(variance[i]) + kBatchNormEpsilon);
    if (weights) {
      for (std::int64_t j = 0; j < k; ++j) {
        // The weight is [width, 1, kernel], so channel ch's taps sit at ch × k to ch × k + k − 1.
        auto& w = out[static_cast<std::size_t>(ch * k + j)];
        w = static_cast<float>(w * scale);
      }
    } else {
      // The folded bias is (b − mean) × scale + beta: b 0.5, mean 0.1, scale 2 and beta 0 give
      // 0.8.
      out[i] = static_cast<float>((out[i] - mean[i]) * scale + beta[i]);
    }
  }
  return out;
}

void ParakeetCheckpoint::defineTranslations() {
  const bool bias = shape_.encoderBiases;
  const std::string pre = "encoder.pre_encode.";
  copy("subsampling.conv0.weight", pre + "conv.0.weight");
  copy("subsampling.conv0.bias", pre + "conv.0.bias");
  // The two subsampling stages map to checkpoint convolutions 2 then 3 and 5 then 6, and all
  // subsampling parts carry biases whatever the encoder does.
  for (const auto& [stage, depthwise, pointwise] :
       {std::tuple{"1", "2", "3"}, std::tuple{"2", "5", "6"}}) {
    const std::string name = std::string("subsampling.stage") + stage;
    copyLinear(name + ".depthwise", pre + "conv." + depthwise, true);
    copyLinear(name + ".pointwise", pre + "conv." + pointwise, true);
  }
  copyLinear("subsampling.out", pre + "out", true);
  for (std::int64_t l = 0; l < shape_.layers; ++l) {
    const std::string b = "layer" + std::to_string(l),
                      n = "encoder.layers." + std::to_string(l) + ".";
    for (const auto& [ours, theirs] :
         {std::pair{".ff1", "feed_forward1"}, {".ff2", "feed_forward2"}}) {
      copyNorm(b + ours + ".norm", n + "norm_" + theirs);
      copyLinear(b + ours + ".up", n + theirs + ".linear1", bias);
      copyLinear(b + ours + ".down", n + theirs + ".linear2", bias);
    }
    copyNorm(b + ".attention.norm", n + "norm_self_att");
    for (const char* part : {"q", "k", "v", "out"}) {
      copyLinear(b + ".attention." + part, n + "self_attn.linear_" + part, bias);
    }
    copy(b + ".attention.bias_u", n + "self_attn.pos_bias_u");
    copy(b + ".attention.bias_v", n + "self_attn.pos_bias_v");
    // Costly, and asked for by every length variant of the encoder: computed once.
    translations_[b + ".attention.positions"] = [this, n, kept = std::vector<float>()]() mutable {
      if (kept.empty()) kept = projectedPositions(n);
      return kept;
    };
    copyNorm(b + ".conv.norm", n + "norm_conv");
    copyLinear(b + ".conv.pointwise1", n + "conv.pointwise_conv1", bias);
    // The weight and the bias are separate closures, and each reads the batch norm tensors again
    // when called.
    translations_[b + ".conv.depthwise.weight"] = [this, n] { return foldedDepthwise(n, true); };
    translations_[b + ".conv.depthwise.bias"] = [this, n] { return foldedDepthwise(n, false); };
    copyLinear(b + ".conv.pointwise2", n + "conv.pointwise_conv2", bias);
    copyNorm(b + ".out_norm", n + "norm_out");
  }
  copy("embedding", "decoder.prediction.embed.weight");
  for (std::int64_t l = 0; l < shape_.decoderLayers; ++l) {
    const std::string b = "lstm" + std::to_string(l);
    const std::string n = "decoder.prediction.dec_rnn.lstm.", k = "_l" + std::to_string(l);
    copy(b + ".input_weights", std::string(n).append("weight_ih").append(k));
    copy(b + ".recurrent_weights", std::string(n).append("weight_hh").append(k));
    // The builder's LSTM takes one bias, the element-wise sum of the input and recurrent biases,
    // since both are added into every gate.
    translations_[b + ".bias"] = [this, n, k] {
      auto sum = tensor(std::string(n).append("bias_ih").append(k));
      const auto other = tensor(std::string(n).append("bias_hh").append(k));
      for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += other[i];
      return sum;
    };
  }
  copyLinear("encoder_projection", "joint.enc", true);
  copyLinear("decoder_projection", "joint.pred", true);
  // The joint network's final layer gives the output of vocabulary plus one plus durations rows.
  copyLinear("output", "joint.joint_net.2", true);
}

// Values come only from the translation of that name, whatever draw is passed.
std::vector<float> ParakeetCheckpoint::weights(const std::string& name, const Shape& shape,
                                               model_builders::Draw) {
  const auto found = translations_.find(name);
  // The builders and the translations are written together: a miss is a fault of this program.
  if (found == translations_.end()) {
    throw std::logic_error("the checkpoint translation has no weight \"" + name + "\"");
  }
  auto values = found->second();
  // Only the element count is compared with the requested shape; the layout is fixed by each
  // translation.
  if (static_cast<std::int64_t>(values.size()) != runtime::elementCount(shape)) {
    throw std::logic_error("weight \"" + name + "\" translated to the wrong size");
  }
  return values;
}

// Only "window" and "mel_filters" are replaced by the checkpoint's own tensors; every other fixed
// part keeps the builder's computed values, and all are still checked for size.
std::vector<float> ParakeetCheckpoint::fixed(const std::string& name, const Shape& shape,
                                             std::vector<float> computed) {
  std::vector<float> values = computed;
  if (name == "window") values = tensor("preprocessor.featurizer.window");
  if (name == "mel_filters") values = tensor("preprocessor.featurizer.fb");
  if (static_cast<std::int64_t>(values.size()) != runtime::elementCount(shape)) {
    throw std::logic_error("fixed part \"" + name + "\" has the wrong size");
  }
  return values;
}

}  // namespace hushscribe::import
