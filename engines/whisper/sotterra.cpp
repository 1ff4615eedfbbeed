/*
 * Assembles the transcription engine from its configuration and moves its models through loading,
 * prewarming and unloading. The constructor fills each component the configuration leaves out with
 * the engine's own, sets up the model store, then optionally prewarms and loads. loadModels checks
 * the model files, loads the components that are LoadableModel and records timings. Outside
 * prewarm mode it then loads the tokenizer, whose variant is inferred from the decoder's
 * vocabulary size and the encoder's width. State changes here go through setModelState, which
 * reports the old and new state to the callback.
 */
#include "engines/whisper/sotterra.h"

#include <chrono>
#include <system_error>

#include "engines/whisper/audio_encoder.h"
#include "engines/whisper/feature_extractor.h"
#include "engines/whisper/whisper_error.h"
#include "engines/whisper/whisper_tokenizer_loading.h"

namespace hushscribe::whisper {
namespace {

using Clock = std::chrono::steady_clock;

// Seconds on the steady clock, which wall-clock changes do not affect.
double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Where the model `name` is in the folder: its compiled form, or its package when only that is
// there.
std::filesystem::path modelLocation(const std::filesystem::path& folder, const std::string& name) {
  auto compiled = folder / (name + ".mlmodelc");
  auto package = folder / (name + ".mlpackage");
  std::error_code error;
  // The compiled form is preferred. The package is used only when the compiled form is absent and
  // the package holds its model file; otherwise the compiled path is returned even if missing, so
  // the later presence check reports it. Filesystem errors count as absence rather than throwing.
  if (!std::filesystem::exists(compiled, error) &&
      std::filesystem::exists(package / "Data/com.apple.CoreML/model.mlmodel", error)) {
    return package;
  }
  return compiled;
}

bool isPresent(const std::filesystem::path& location) {
  std::error_code error;
  return std::filesystem::exists(location, error);
}

// Components a configuration brings may run their own models; only the engine's kind is loaded.
LoadableModel* loadable(const std::shared_ptr<FeatureExtracting>& component) {
  // Null when the component is not a LoadableModel; callers then skip it.
  return dynamic_cast<LoadableModel*>(component.get());
}
LoadableModel* loadable(const std::shared_ptr<AudioEncoding>& component) {
  return dynamic_cast<LoadableModel*>(component.get());
}

}  // namespace

// Options left out take defaults, and the tokenizer folder falls back to the download base.
Sotterra::Sotterra(SotterraConfig config)
    : modelCompute_(config.computeOptions.value_or(ModelComputeOptions{})),
      audioInputConfig_(config.audioInputConfig.value_or(AudioInputConfig{})),
      audioProcessor_(config.audioProcessor ? config.audioProcessor
                                            : std::make_shared<AudioProcessor>()),
      featureExtractor_(config.featureExtractor ? config.featureExtractor
                                                : std::make_shared<FeatureExtractor>()),
      audioEncoder_(config.audioEncoder ? config.audioEncoder : std::make_shared<AudioEncoder>()),
      textDecoder_(config.textDecoder ? config.textDecoder : std::make_shared<TextDecoder>()),
      segmentSeeker_(config.segmentSeeker ? config.segmentSeeker
                                          : std::make_shared<const SegmentSeeker>()),
      voiceActivityDetector_(config.voiceActivityDetector),
      tokenizerFolder_(config.tokenizerFolder ? config.tokenizerFolder : config.downloadBase),
      useBackgroundDownloadSession_(config.useBackgroundDownloadSession) {
  // Logging is off entirely unless verbose is set.
  Logging::setLogLevel(config.verbose ? config.logLevel : Logging::LogLevel::none);
  std::optional<std::filesystem::path> folder;
  if (config.modelFolder) folder = *config.modelFolder;
  // The store is set up before any prewarm or load, so its model folder is known by then.
  setupModels(config.model, config.downloadBase, config.modelRepo, config.modelToken, folder,
              config.download, WhisperModelStore::kDefaultConfigName, config.modelEndpoint);
  // When both are requested, prewarming happens before loading.
  if (config.prewarm.value_or(false)) {
    Logging::info("Prewarming models...");
    prewarmModels();
  }
  // Loading defaults to true exactly when a model folder was given.
  if (config.load.value_or(config.modelFolder.has_value())) {
    Logging::info("Loading models...");
    loadModels(false);
  }
}

void Sotterra::setupModels(const std::optional<std::string>& model,
                           const std::optional<std::filesystem::path>& downloadBase,
                           const std::optional<std::string>& modelRepo,
                           const std::optional<std::string>& modelToken,
                           const std::optional<std::filesystem::path>& modelFolder, bool download,
                           const std::string& remoteConfigName,
                           const std::optional<std::string>& endpoint) {
  store_ =
      WhisperModelStore({downloadBase, modelRepo.value_or(WhisperModelStore::kDefaultRepository),
                         modelToken, endpoint, useBackgroundDownloadSession_});
  store_.setUp(model, modelFolder, download, remoteConfigName);
}

void Sotterra::setModelState(ModelState state) {
  // The old state is captured first so the callback receives both.
  const ModelState old = modelState_;
  modelState_ = state;
  if (modelStateCallback_) modelStateCallback_(old, state);
}

void Sotterra::loadModels(bool prewarmMode) {
  // The state is set before the checks, so a throw below leaves it at loading or prewarming.
  setModelState(prewarmMode ? ModelState::prewarming : ModelState::loading);
  const auto& folder = store_.modelFolder();
  if (!folder) throw WhisperError::modelsUnavailable("Model folder is not set.");
  Logging::debug("Loading models from {} with prewarmMode: {}", folder->string(),
                 prewarmMode ? "true" : "false");
  const auto start = Clock::now();

  const auto melLocation = modelLocation(*folder, "MelSpectrogram");
  const auto encoderLocation = modelLocation(*folder, "AudioEncoder");
  const auto decoderLocation = modelLocation(*folder, "TextDecoder");
  const auto prefillLocation = modelLocation(*folder, "TextDecoderContextPrefill");
  // All three required files are checked before any model loads; the prefill model is optional.
  for (const auto& required : {melLocation, encoderLocation, decoderLocation}) {
    if (!isPresent(required)) {
      throw WhisperError::modelsUnavailable("Model file not found at " + required.string());
    }
  }

  if (auto* model = loadable(featureExtractor_)) {
    Logging::debug("Loading feature extractor");
    model->loadModel(melLocation, modelCompute_.melCompute, prewarmMode, modelCompute_.threadCount);
    Logging::debug("Loaded feature extractor");
  }
  // The prefill model loads only when its file exists.
  if (isPresent(prefillLocation)) {
    Logging::debug("Loading text decoder prefill data");
    textDecoder_->makePrefillData().loadModel(prefillLocation, modelCompute_.prefillCompute,
                                              prewarmMode, modelCompute_.threadCount);
    Logging::debug("Loaded text decoder prefill data");
  }
  // The decoder's and the encoder's times since the start; prewarming specialises them.
  const auto loadTimed = [&](LoadableModel& model, const std::filesystem::path& location,
                             runtime::ComputeUnits units, const char* name, double& loadTime,
                             double& specializationTime) {
    Logging::debug("Loading {}", name);
    model.loadModel(location, units, prewarmMode, modelCompute_.threadCount);
    // Both times run from the same start, so the encoder's figure includes the decoder's load.
    // Example: decoder done at 1.2 s and encoder at 3.0 s record 1.2 and 3.0.
    double& time = prewarmMode ? specializationTime : loadTime;
    time = secondsSince(start);
    Logging::debug("Loaded {} in {:.2f}s", name, time);
  };
  // The decoder always loads; the encoder loads only when it is a LoadableModel.
  loadTimed(*textDecoder_, decoderLocation, modelCompute_.textDecoderCompute, "text decoder",
            currentTimings_.decoderLoadTime, currentTimings_.decoderSpecializationTime);
  if (auto* model = loadable(audioEncoder_)) {
    loadTimed(*model, encoderLocation, modelCompute_.audioEncoderCompute, "audio encoder",
              currentTimings_.encoderLoadTime, currentTimings_.encoderSpecializationTime);
  }

  // Prewarming stops before the tokenizer. The time stored here is later added into modelLoading:
  // a 4 s prewarm followed by a 2 s load reports 6 s.
  if (prewarmMode) {
    setModelState(ModelState::prewarmed);
    currentTimings_.prewarmLoadTime = secondsSince(start);
    return;
  }
  // The tokenizer comes after the models because it reads the loaded decoder's and encoder's
  // sizes.
  loadTokenizerIfNeeded();
  setModelState(ModelState::loaded);
  currentTimings_.modelLoading = secondsSince(start) + currentTimings_.prewarmLoadTime;
  Logging::info("Loaded models for whisper size: {} in {:.2f}s", description(modelVariant_),
                currentTimings_.modelLoading);
}

void Sotterra::loadTokenizerIfNeeded() {
  // The tokenizer and modelVariant_ persist across unload and reload.
  if (tokenizer_) {
    Logging::debug("Tokenizer already exists on Sotterra, skipping load");
    return;
  }
  const auto vocabularySize = textDecoder_->logitsSize();
  const auto encoderWidth = audioEncoder_->embedSize();
  // Either size missing throws before the decoder's language flag or the variant changes.
  if (!vocabularySize || !encoderWidth) {
    throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
  }
  // The multilingual flag is set on the decoder before its tokenizer is attached.
  textDecoder_->setModelMultilingual(isMultilingualVocabulary(*vocabularySize));
  modelVariant_ = detectModelVariant(*vocabularySize, *encoderWidth);
  Logging::debug("Loading tokenizer for {}", description(modelVariant_));
  const auto start = Clock::now();
  tokenizer_ = loadTokenizer(modelVariant_, tokenizerFolder_, useBackgroundDownloadSession_);
  textDecoder_->setTokenizer(tokenizer_);
  currentTimings_.tokenizerLoadTime = secondsSince(start);
  Logging::debug("Loaded tokenizer in {:.2f}s", currentTimings_.tokenizerLoadTime);
}

std::shared_ptr<const WhisperTokenizerWrapper> Sotterra::loadTokenizer(
    ModelVariant variant, const std::optional<std::filesystem::path>& tokenizerFolder,
    bool /*useBackgroundSession: the hub client has one way of downloading*/) const {
  return loadWhisperTokenizer(variant, {tokenizerFolder, store_.modelFolder(), store_});
}

void Sotterra::unloadModels() {
  // The state is set around the unloads; the tokenizer is kept, so a later loadModels reuses it.
  setModelState(ModelState::unloading);
  if (auto* model = loadable(featureExtractor_)) model->unloadModel();
  if (auto* model = loadable(audioEncoder_)) model->unloadModel();
  textDecoder_->unloadModel();
  // The prefill model is unloaded only when the decoder holds prefill data.
  if (auto* prefill = textDecoder_->prefillData()) prefill->unloadModel();
  setModelState(ModelState::unloaded);
  Logging::info("Unloaded all models");
}

}  // namespace hushscribe::whisper
