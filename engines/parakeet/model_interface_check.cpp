/*
 * Checks the four loaded models' declared inputs and outputs against what the engine feeds and
 * reads, and throws AsrModelsError::loadingFailed at the first mismatch. Each expectation is a
 * Feature: a name, the text shown after "expected" in the error, and a predicate over a declared
 * type and shape. The helpers exactly, singleValue and widthAlongEitherAxis build these Features.
 * checkInputs and checkOutputs then compare them with a model description. The encoder's
 * acceptable inputs come from the preprocessor's own declarations, so the two models must agree by
 * name, type and shape.
 */
#include "engines/parakeet/model_interface_check.h"

#include <functional>
#include <string>
#include <vector>

#include "engines/parakeet/asr_models_error.h"
#include "engines/parakeet/chunk_layout.h"
#include "engines/parakeet/tdt_decoder_state.h"

namespace hushscribe::parakeet {
namespace {

using runtime::DataType;
using runtime::MultiArrayConstraint;
using runtime::Shape;

// Used for what a model declares and for what an exact feature expects, so both sides of an error
// message read alike.
std::string described(const MultiArrayConstraint& constraint) {
  return runtime::dataTypeName(constraint.dataType) + " " +
         runtime::describeShape(constraint.shape);
}

// A named array the engine provides or reads, and which declarations of it it can work with.
struct Feature {
  std::string name;
  std::string expected;
  std::function<bool(const MultiArrayConstraint&)> fits;
};

// Accepts only a declaration equal in both type and shape. The lambda holds its own copy of the
// constraint, so the Feature does not depend on the caller's.
Feature exactly(std::string name, const MultiArrayConstraint& constraint) {
  return {std::move(name), described(constraint),
          [constraint](const MultiArrayConstraint& declared) { return declared == constraint; }};
}

// One value the engine reads as a whole number (int32) or a probability (floating point).
Feature singleValue(std::string name, bool floating) {
  return {std::move(name), floating ? "one floating-point element" : "one int32 element",
          [floating](const MultiArrayConstraint& declared) {
            // Any floating-point type passes for a probability, while ids and durations must be
            // int32 exactly; any shape whose element count is one passes.
            const bool typeFits = floating ? runtime::isFloatingPoint(declared.dataType)
                                           : declared.dataType == DataType::int32;
            return typeFits && runtime::elementCount(declared.shape) == 1;
          }};
}

// A float32 [1, width, n] or [1, n, width] array, read along `width` (n = 1 when `oneStep`).
Feature widthAlongEitherAxis(std::string name, std::int64_t width, bool oneStep) {
  const auto w = std::to_string(width);
  const std::string n = oneStep ? "1" : "T";
  return {std::move(name), "float32 [1, " + w + ", " + n + "] or [1, " + n + ", " + w + "]",
          [width, oneStep](const MultiArrayConstraint& declared) {
            const auto& s = declared.shape;
            if (declared.dataType != DataType::float32 || s.size() != 3 || s[0] != 1) return false;
            // Whichever of the last two axes equals width, the other gives the step count. For
            // example, width 8 with [1, 8, 40] or [1, 40, 8] gives 40, while [1, 6, 40] gives 0
            // and fails. When both axes equal width, the third axis counts.
            const auto steps = s[1] == width ? s[2] : s[2] == width ? s[1] : 0;
            // The decoder's step count must be exactly one; the encoder accepts any positive
            // count.
            return oneStep ? steps == 1 : steps >= 1;
          }};
}

[[noreturn]] void refuse(const char* model, const std::string& problem) {
  throw AsrModelsError::loadingFailed(std::string(model) + " " + problem);
}

// Returns a pointer into the vector; the callers use it before the vector changes again.
const Feature* find(const std::vector<Feature>& features, const std::string& name) {
  for (const auto& feature : features) {
    if (feature.name == name) return &feature;
  }
  return nullptr;
}

void requireFit(const char* model, const char* kind, const Feature& feature,
                const MultiArrayConstraint& declared) {
  if (!feature.fits(declared)) {
    refuse(model, std::string(kind) + " \"" + feature.name + "\" is " + described(declared) +
                      ", expected " + feature.expected);
  }
}

[[noreturn]] void refuseUnprovided(const char* model, const std::string& input,
                                   const std::vector<Feature>& provided) {
  // Joins every provided name with commas, so the error shows what the engine could have fed.
  std::string names;
  for (const auto& p : provided) {
    if (!names.empty()) names += ", ";
    names += p.name;
  }
  refuse(model, "input \"" + input + "\" is not one the engine provides (" + names + ")");
}

// Every input the model declares is one of `provided`, declared as the engine provides it.
void checkInputs(const char* model, const runtime::ModelDescription& description,
                 const std::vector<Feature>& provided) {
  // Walks the model's declarations, not the provided list. An input the engine offers but the
  // model does not declare passes, while a declared input the engine does not provide is refused.
  for (const auto& [name, declared] : description.inputDescriptionsByName) {
    const auto* feature = find(provided, name);
    if (feature == nullptr) refuseUnprovided(model, name, provided);
    requireFit(model, "input", *feature, declared);
  }
}

// Every one of `read` is a declared output that fits.
void checkOutputs(const char* model, const runtime::ModelDescription& description,
                  const std::vector<Feature>& read) {
  for (const auto& feature : read) {
    // Only the outputs the engine reads are looked up, so extra declared outputs are ignored.
    const auto declared = description.outputDescriptionsByName.find(feature.name);
    if (declared == description.outputDescriptionsByName.end()) {
      refuse(model, "has no output \"" + feature.name + "\" (expected " + feature.expected + ")");
    }
    requireFit(model, "output", feature, declared->second);
  }
}

// The encoder is fed from the preprocessor's outputs, else its inputs, by name.
std::vector<Feature> preprocessorFeatures(const runtime::ModelDescription& preprocessor) {
  std::vector<Feature> features;
  // Outputs are scanned before inputs and the first name wins. A name the preprocessor both takes
  // and produces is therefore matched against its output declaration.
  for (const auto* declared :
       {&preprocessor.outputDescriptionsByName, &preprocessor.inputDescriptionsByName}) {
    for (const auto& [name, constraint] : *declared) {
      if (find(features, name) == nullptr) features.push_back(exactly(name, constraint));
    }
  }
  return features;
}

}  // namespace

void checkModelInterfaces(const AsrModels& models) {
  using Names = ModelNames::ASR;
  // The encoder width and the decoder's layer count depend on the model version; the projection
  // width is fixed by TdtDecoderState.
  const auto encoderWidth = encoderHiddenSize(models.version);
  const auto projection = TdtDecoderState::hiddenSize;
  // The h_in, c_in, h_out and c_out arrays must all have this [layers, 1, projection] shape.
  const Shape state = {decoderLayerCount(models.version), 1, projection};

  const auto& preprocessor = models.preprocessor->modelDescription();
  // The preprocessor takes one window of kWindowSamples float32 samples and its length.
  checkInputs(Names::preprocessorFile, preprocessor,
              {exactly("audio_signal", {{1, kWindowSamples}, DataType::float32}),
               exactly("audio_length", {{1}, DataType::int32})});

  const auto& encoder = models.encoder->modelDescription();
  checkInputs(Names::encoderFile, encoder, preprocessorFeatures(preprocessor));
  // The encoder output may be laid out either way and may have any number of frames.
  checkOutputs(Names::encoderFile, encoder,
               {widthAlongEitherAxis("encoder", encoderWidth, false),
                exactly("encoder_length", {{1}, DataType::int32})});

  const auto& decoder = models.decoder->modelDescription();
  checkInputs(
      Names::decoderFile, decoder,
      {exactly("targets", {{1, 1}, DataType::int32}),
       exactly("target_length", {{1}, DataType::int32}),
       exactly("h_in", {state, DataType::float32}), exactly("c_in", {state, DataType::float32})});
  checkOutputs(
      Names::decoderFile, decoder,
      {widthAlongEitherAxis("decoder", projection, true),
       exactly("h_out", {state, DataType::float32}), exactly("c_out", {state, DataType::float32})});

  const auto& joint = models.joint->modelDescription();
  // The joint takes one encoder frame and one decoder step, both as [1, width, 1] columns.
  checkInputs(Names::jointFile, joint,
              {exactly("encoder_step", {{1, encoderWidth, 1}, DataType::float32}),
               exactly("decoder_step", {{1, projection, 1}, DataType::float32})});
  // The joint returns three single values per call: the token id, its probability and the duration
  // index.
  checkOutputs(Names::jointFile, joint,
               {singleValue("token_id", false), singleValue("token_prob", true),
                singleValue("duration", false)});
}

}  // namespace hushscribe::parakeet
