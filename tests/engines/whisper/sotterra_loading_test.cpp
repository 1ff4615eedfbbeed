// Finding, downloading and prewarming the Whisper models: a loopback hub serving the engine's
// repository, and the test model set on disk. Loading all the way to the tokenizer is in
// sotterra_tokenizer_test.cpp.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "engines/runtime/runtime_error.h"
#include "engines/whisper/sotterra.h"
#include "engines/whisper/whisper_error.h"
#include "engines/whisper/whisper_model_store.h"
#include "engines/whisper/whisper_tokenizer_loading.h"
#include "tests/engines/whisper/whisper_hub_fixture.h"
#include "tests/support/log_capture.h"

namespace hushscribe::whisper {
namespace {

namespace fs = std::filesystem;

using StateChange = std::pair<ModelState, ModelState>;

// Fixture for engine loading tests built on WhisperHubTest. Its helpers put every path they create
// under the fixture's downloads folder, and tests that delete model files work on a copy so the
// shared test model set stays whole.
class SotterraLoadingTest : public WhisperHubTest {
 protected:
  // A copy of the test model set the test may change.
  fs::path modelCopy() {
    // The copy always goes to the same path. fs::copy without an overwrite option fails on files
    // that already exist, so a test that copies more than once must remove the folder in between,
    // as the loop in TheFirstMissingModelIsNamed does.
    const auto copy = downloads.path() / "local" / "openai_whisper-test";
    fs::create_directories(copy);
    fs::copy(testModelSet(), copy, fs::copy_options::recursive);
    return copy;
  }

  // Starts from the hub configuration and points it at a local folder with prewarm on and load
  // off. Constructing Sotterra from it therefore stops at the prewarmed state, which the tests
  // below expect.
  SotterraConfig localConfig(const fs::path& folder) const {
    auto config = hubConfig("test");
    config.modelFolder = folder.string();
    config.prewarm = true;
    config.load = false;
    return config;
  }

  // A model store on the same download base and the loopback hub's URL, so a test can call
  // download directly without building an engine.
  WhisperModelStore store() const {
    return WhisperModelStore({.downloadBase = downloads.path(), .endpoint = hub.baseURL()});
  }

  // The engine's repository is expected to be mirrored here, as models/<owner>/<repo> under the
  // download base. Download tests compare folders against this path.
  fs::path repositoryCopy() const {
    return downloads.path() / "models" / "Corvanta" / "sotterra-coreml";
  }
};

// Passes only if the action throws a WhisperError equal to the expected one. Returning normally is
// a failure, and any other exception type leaves the function and fails the test as uncaught.
void expectWhisperError(const std::function<void()>& action, const WhisperError& expected) {
  try {
    action();
    ADD_FAILURE() << "no error; expected \"" << expected.what() << "\"";
  } catch (const WhisperError& error) {
    EXPECT_EQ(error, expected) << error.what();
  }
}

// With a model folder given, the test expects no hub request at all. The timings show that
// prewarming and encoder specialization were measured, while encoder load time and model loading
// stay zero because nothing was fully loaded.
TEST_F(SotterraLoadingTest, AGivenFolderIsPrewarmedWithoutTheHub) {
  Sotterra engine(localConfig(testModelSet()));
  EXPECT_EQ(engine.modelState(), ModelState::prewarmed);
  EXPECT_EQ(engine.modelFolder(), testModelSet());
  EXPECT_EQ(hub.requestCount(), 0u);
  // Prewarming keeps nothing in memory: the next load starts from the files again.
  EXPECT_EQ(engine.textDecoder()->model(), nullptr);
  EXPECT_EQ(engine.textDecoder()->prefillData()->model(), nullptr);
  EXPECT_EQ(engine.tokenizer(), nullptr);
  EXPECT_GT(engine.currentTimings().prewarmLoadTime, 0);
  EXPECT_GT(engine.currentTimings().encoderSpecializationTime, 0);
  EXPECT_EQ(engine.currentTimings().encoderLoadTime, 0);
  EXPECT_EQ(engine.currentTimings().modelLoading, 0);
}

// Every field set here is expected back unchanged from the engine's accessors. The second engine,
// built with nothing overridden, shows the defaults: the encoder uses CPU and neural engine, the
// prefill runs on CPU only, and the channels are summed.
TEST_F(SotterraLoadingTest, TheConfigurationIsTakenAsGiven) {
  auto config = localConfig(testModelSet());
  config.computeOptions = ModelComputeOptions{.melCompute = runtime::ComputeUnits::cpuOnly};
  config.audioInputConfig = AudioInputConfig{SpecificChannel{1}};
  config.downloadBase = "/base";
  config.tokenizerFolder.reset();
  config.useBackgroundDownloadSession = true;
  const Sotterra engine(config);
  EXPECT_EQ(engine.modelCompute().melCompute, runtime::ComputeUnits::cpuOnly);
  EXPECT_EQ(std::get<SpecificChannel>(engine.audioInputConfig().channelMode).channel, 1);
  // With tokenizerFolder reset, the engine reports the configured downloadBase "/base" as its
  // tokenizer folder.
  EXPECT_EQ(engine.tokenizerFolder(), fs::path("/base"));
  EXPECT_TRUE(engine.useBackgroundDownloadSession());
  // Only prewarmed, the test model set reads as tiny. The tokenizer tests see base once loading
  // runs to the end.
  EXPECT_EQ(engine.modelVariant(), ModelVariant::tiny);

  const Sotterra plain(localConfig(testModelSet()));
  EXPECT_EQ(plain.modelCompute(), ModelComputeOptions{});
  EXPECT_EQ(plain.modelCompute().audioEncoderCompute, runtime::ComputeUnits::cpuAndNeuralEngine);
  EXPECT_EQ(plain.modelCompute().prefillCompute, runtime::ComputeUnits::cpuOnly);
  EXPECT_TRUE(std::holds_alternative<SumChannels>(plain.audioInputConfig().channelMode));
  EXPECT_EQ(plain.tokenizerFolder(), tokenizers.path());
}

// Download is off, load is on and no model folder is given. Construction must throw before any
// request reaches the hub.
TEST_F(SotterraLoadingTest, WithoutAFolderOrDownloadsLoadingFails) {
  auto config = hubConfig("test");
  config.download = false;
  config.load = true;
  expectWhisperError([&] { Sotterra{config}; },
                     WhisperError::modelsUnavailable("Model folder is not set."));
  EXPECT_EQ(hub.requestCount(), 0u);
}

TEST_F(SotterraLoadingTest, LargeV3IsTheOpenaiFolderNotItsDistilledNeighbour) {
  testing::LogCapture log({"Sotterra"});
  std::vector<hub::SnapshotProgress> progress;
  const auto folder =
      store().download("large-v3", [&](const auto& step) { progress.push_back(step); });

  EXPECT_EQ(folder, repositoryCopy() / "openai_whisper-large-v3");
  EXPECT_TRUE(fs::exists(folder / "AudioEncoder.mlmodelc" / "coremldata.bin"));
  EXPECT_FALSE(fs::exists(repositoryCopy() / "distil-whisper_distil-large-v3"));
  EXPECT_FALSE(fs::exists(repositoryCopy() / "README.md"));
  EXPECT_TRUE(
      log.contains(R"(Searching for models matching "*large-v3/*" in "Corvanta/sotterra-coreml")"));
  EXPECT_TRUE(log.contains(R"(Searching for models matching "*openai*large-v3/*")"));
  EXPECT_TRUE(log.contains("Downloading model openai_whisper-large-v3..."));
  ASSERT_FALSE(progress.empty());
  // The last progress report covers all 4 files of the model folder and reaches a completed
  // fraction of 1.0.
  EXPECT_EQ(progress.back().totalFiles, 4u);
  EXPECT_DOUBLE_EQ(progress.back().fractionCompleted, 1.0);
}

TEST_F(SotterraLoadingTest, ADownloadedModelIsPrewarmedFromTheRepositoryCopy) {
  auto config = hubConfig("large-v3");
  config.prewarm = true;
  const Sotterra engine(config);
  // The folder comes from the download, so it lies inside the repository copy rather than being a
  // path the configuration gave.
  EXPECT_EQ(engine.modelFolder(), repositoryCopy() / "openai_whisper-large-v3");
  // Not loaded: without a model folder of its own the configuration asks only to prewarm.
  EXPECT_EQ(engine.modelState(), ModelState::prewarmed);
}

TEST_F(SotterraLoadingTest, NamesThatDoNotPickOneFolderFailTheDownload) {
  for (const char* folder : {"openai_whisper-base", "openai_mirror-base"}) {
    hub.addFile(kWhisperRepository, std::string(folder) + "/x.bin", "x");
  }
  const std::string prefix =
      "Model not found. Please check the model or repo name and try again.\nError: ";
  // Each case's text is appended to the fixed prefix, so only the ending tells "none" apart from
  // "multiple".
  const std::pair<const char*, const char*> cases[] = {
      {"medium", R"(No models found matching "*openai*medium/*")"},
      {"tiny.en", R"(No models found matching "*openai*tiny.en/*")"},
      {"base", R"(Multiple models found matching "*openai*base/*")"},
  };
  for (const auto& [name, message] : cases) {
    expectWhisperError([&] { Sotterra{hubConfig(name)}; },
                       WhisperError::modelsUnavailable(prefix + message));
  }
}

// The hub answers 500 to the repository's revision query. The exact error text is not fixed here,
// so the test checks the case and the prefix. The prefix is 75 characters, so a size above 76
// requires at least two characters of hub error text after it.
TEST_F(SotterraLoadingTest, AHubFailureIsReportedAsModelsUnavailable) {
  hub.answer("/api/models/Corvanta/sotterra-coreml/revision/main",
             testing::HubServer::Answer::of(500, "{}"));
  try {
    Sotterra{hubConfig("large-v3")};
    ADD_FAILURE() << "the download did not fail";
  } catch (const WhisperError& error) {
    EXPECT_EQ(error.errorCase(), WhisperError::Case::modelsUnavailable);
    EXPECT_TRUE(error.message().starts_with(
        "Model not found. Please check the model or repo name and try again.\nError: "));
    EXPECT_GT(error.message().size(), 76u);
  }
}

// Each case removes some models and names the one the error must report. Case three lists
// TextDecoder first yet expects MelSpectrogram, so the order of removal does not matter; what
// decides is which model the engine checks first.
TEST_F(SotterraLoadingTest, TheFirstMissingModelIsNamed) {
  struct Case {
    std::vector<const char*> removed;
    const char* named;
  };
  const Case cases[] = {
      {{"TextDecoder"}, "TextDecoder"},
      {{"AudioEncoder", "TextDecoder"}, "AudioEncoder"},
      {{"TextDecoder", "MelSpectrogram"}, "MelSpectrogram"},
  };
  for (const auto& c : cases) {
    const auto folder = modelCopy();
    for (const char* model : c.removed) fs::remove_all(folder / (std::string(model) + ".mlmodelc"));
    expectWhisperError(
        [&] { Sotterra{localConfig(folder)}; },
        WhisperError::modelsUnavailable("Model file not found at " +
                                        (folder / (std::string(c.named) + ".mlmodelc")).string()));
    // Clears the copy for the next case, because modelCopy writes to the same path each time.
    fs::remove_all(folder);
  }
}

// An empty .mlpackage folder does not stand in for the missing compiled model: the error still
// names MelSpectrogram.mlmodelc.
TEST_F(SotterraLoadingTest, APackageStandsInOnlyWithItsModelFile) {
  const auto folder = modelCopy();
  fs::remove_all(folder / "MelSpectrogram.mlmodelc");
  fs::create_directories(folder / "MelSpectrogram.mlpackage" / "Data");
  expectWhisperError(
      [&] { Sotterra{localConfig(folder)}; },
      WhisperError::modelsUnavailable("Model file not found at " +
                                      (folder / "MelSpectrogram.mlmodelc").string()));

  // With the model file the package is the location; the runtime here loads compiled models
  // only and says so about the package.
  fs::create_directories(folder / "MelSpectrogram.mlpackage/Data/com.apple.CoreML");
  // With a model file inside the package, the package is taken as the model's location. The
  // failure then comes from the runtime as a RuntimeError naming the package, not as a
  // WhisperError.
  std::ofstream(folder / "MelSpectrogram.mlpackage/Data/com.apple.CoreML/model.mlmodel") << "x";
  try {
    Sotterra{localConfig(folder)};
    ADD_FAILURE() << "the package was loaded";
  } catch (const runtime::RuntimeError& error) {
    EXPECT_NE(std::string(error.what()).find("MelSpectrogram.mlpackage"), std::string::npos);
  }
}

// Without the prefill model the engine still prewarms. The decoder then simply has no prefill data
// attached.
TEST_F(SotterraLoadingTest, AFolderWithoutPrefillLoadsWithoutIt) {
  const auto folder = modelCopy();
  fs::remove_all(folder / "TextDecoderContextPrefill.mlmodelc");
  const Sotterra engine(localConfig(folder));
  EXPECT_EQ(engine.modelState(), ModelState::prewarmed);
  EXPECT_EQ(engine.textDecoder()->prefillData(), nullptr);
}

TEST_F(SotterraLoadingTest, StatesMoveAndAFailedLoadStaysLoading) {
  const auto folder = modelCopy();
  Sotterra engine(localConfig(folder));
  std::vector<StateChange> changes;
  // The callback is set after construction, so the construction's own transitions are not recorded
  // and the list starts from prewarmed.
  engine.setModelStateCallback(
      [&](ModelState from, ModelState to) { changes.emplace_back(from, to); });

  engine.unloadModels();
  engine.prewarmModels();
  fs::remove_all(folder / "AudioEncoder.mlmodelc");
  // The encoder is removed after prewarming, so the load fails. The state stays at loading, with
  // no transition recorded after it.
  EXPECT_THROW(engine.loadModels(), WhisperError);
  EXPECT_EQ(engine.modelState(), ModelState::loading);
  EXPECT_EQ(changes, (std::vector<StateChange>{
                         {ModelState::prewarmed, ModelState::unloading},
                         {ModelState::unloading, ModelState::unloaded},
                         {ModelState::unloaded, ModelState::prewarming},
                         {ModelState::prewarming, ModelState::prewarmed},
                         {ModelState::prewarmed, ModelState::loading},
                     }));
}

TEST_F(SotterraLoadingTest, UnloadingReleasesEveryModel) {
  Sotterra engine(localConfig(testModelSet()));
  // The models are loaded directly through LoadableModel, outside the engine's state machine.
  // Unloading must release them anyway, even though the engine itself only prewarmed.
  auto& extractor = dynamic_cast<LoadableModel&>(*engine.featureExtractor());
  auto& encoder = dynamic_cast<LoadableModel&>(*engine.audioEncoder());
  extractor.loadModel(testModelSet() / "MelSpectrogram.mlmodelc", runtime::ComputeUnits::all,
                      false);
  encoder.loadModel(testModelSet() / "AudioEncoder.mlmodelc", runtime::ComputeUnits::all, false);
  engine.textDecoder()->loadModel(testModelSet() / "TextDecoder.mlmodelc",
                                  runtime::ComputeUnits::all, false);
  engine.textDecoder()->prefillData()->loadModel(
      testModelSet() / "TextDecoderContextPrefill.mlmodelc", runtime::ComputeUnits::all, false);

  testing::LogCapture log({"Sotterra"});
  engine.unloadModels();
  EXPECT_EQ(engine.modelState(), ModelState::unloaded);
  EXPECT_EQ(extractor.model(), nullptr);
  EXPECT_EQ(encoder.model(), nullptr);
  EXPECT_EQ(engine.textDecoder()->model(), nullptr);
  EXPECT_EQ(engine.textDecoder()->prefillData()->model(), nullptr);
  EXPECT_TRUE(log.containsAt(spdlog::level::info, "Unloaded all models"));
}

// The engine is only prewarmed, so no loaded models exist. Asking for the tokenizer then fails
// with tokenizerUnavailable.
TEST_F(SotterraLoadingTest, TheSizeCannotBeToldWithoutLoadedModels) {
  Sotterra engine(localConfig(testModelSet()));
  expectWhisperError([&] { engine.loadTokenizerIfNeeded(); },
                     WhisperError::tokenizerUnavailable("Tokenizer is unavailable"));
}

// The expected search order is: the tokenizer folder plus the repository path, the tokenizer
// folder itself, the model folder, then the model folder plus the repository path. With only the
// store given, the single candidate is the download base plus models/<repo>.
TEST_F(SotterraLoadingTest, TokenizersAreLookedForBesideTheDownloadsThenTheModels) {
  const auto hubStore = store();
  const fs::path tokenizerFolder = "/tokenizers", modelFolder = "/models/openai_whisper-base";
  EXPECT_EQ(
      tokenizerCandidateFolders("openai/whisper-base", {tokenizerFolder, modelFolder, hubStore}),
      (std::vector<fs::path>{"/tokenizers/models/openai/whisper-base", "/tokenizers", modelFolder,
                             modelFolder / "models/openai/whisper-base"}));
  EXPECT_EQ(
      tokenizerCandidateFolders("openai/whisper-tiny", {std::nullopt, std::nullopt, hubStore}),
      std::vector<fs::path>{downloads.path() / "models/openai/whisper-tiny"});
}

// With verbose off, neither a failing tokenizer load nor a failing download writes a line, even at
// debug level. A default engine built afterwards shows that the same capture does record the
// engine's info and debug lines.
TEST_F(SotterraLoadingTest, VerboseOffSilencesTheEngineAtEveryLevel) {
  testing::LogCapture log({"Sotterra"});
  auto config = localConfig(testModelSet());
  config.verbose = false;
  config.logLevel = Logging::LogLevel::debug;
  const Sotterra quiet(config);
  // Only the silence matters here, so any exception type is accepted from this load.
  EXPECT_THROW(quiet.loadTokenizer(ModelVariant::base, std::nullopt, false), std::exception);
  auto failing = hubConfig("medium");
  failing.verbose = false;
  EXPECT_THROW(Sotterra{failing}, WhisperError);
  EXPECT_EQ(log.lines(), std::vector<std::string>{});

  const Sotterra talkative(localConfig(testModelSet()));
  EXPECT_TRUE(log.containsAt(spdlog::level::info, "Prewarming models..."));
  EXPECT_TRUE(
      log.containsAt(spdlog::level::debug,
                     "Loading models from " + testModelSet().string() + " with prewarmMode: true"));
  EXPECT_TRUE(log.containsAt(spdlog::level::debug, "Loading text decoder prefill data"));
  EXPECT_TRUE(log.containsAt(spdlog::level::debug, "Loaded text decoder in "));
  EXPECT_TRUE(log.containsAt(spdlog::level::debug, "Loaded audio encoder in "));
}

}  // namespace
}  // namespace hushscribe::whisper
