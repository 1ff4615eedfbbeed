// Loading all the way: the models of the test model set and the fixture tokenizer, found in the
// model folder or fetched from a loopback hub. Needs the byte-level BPE tokenizer.
#include <gtest/gtest.h>

#include <fstream>

#include "engines/common/tokenizer/bpe_tokenizer.h"
#include "engines/whisper/sotterra.h"
#include "tests/engines/whisper/fixture_tokenizer.h"
#include "tests/engines/whisper/whisper_hub_fixture.h"
#include "tests/support/log_capture.h"

namespace hushscribe::whisper {
namespace {

namespace fs = std::filesystem;

// The hub repository that serves the tokenizer. The test model set resolves to the base variant,
// so its tokenizer is looked up here.
constexpr const char* kBaseTokenizerRepository = "openai/whisper-base";

class SotterraTokenizerTest : public WhisperHubTest {
 protected:
  // A copy of the test model set, with the tokenizer text in it when one is given.
  fs::path modelFolder(const std::optional<std::string>& tokenizerText = std::nullopt) {
    const auto folder = downloads.path() / "local" / "openai_whisper-test";
    fs::create_directories(folder);
    fs::copy(testModelSet(), folder, fs::copy_options::recursive);
    // Written only when text is given, which makes the model folder itself a local place where the
    // tokenizer can be found.
    if (tokenizerText) std::ofstream(folder / "tokenizer.json") << *tokenizerText;
    return folder;
  }

  // Unlike the loading tests, this keeps the hub configuration's prewarm and load settings, so the
  // engine is expected to load fully.
  SotterraConfig localConfig(const fs::path& folder) const {
    auto config = hubConfig("test");
    config.modelFolder = folder.string();
    return config;
  }
};

// Everything comes from the model folder: no hub request is made, the decoder shares the engine's
// tokenizer, and the decoder's compute units come from the configuration.
TEST_F(SotterraTokenizerTest, AFolderWithItsTokenizerLoadsWithoutTheHub) {
  const auto folder = modelFolder(fixtureTokenizerJson());
  auto config = localConfig(folder);
  config.computeOptions = ModelComputeOptions{.textDecoderCompute = runtime::ComputeUnits::all};
  const Sotterra engine(config);

  EXPECT_EQ(hub.requestCount(), 0u);
  EXPECT_EQ(engine.modelState(), ModelState::loaded);
  EXPECT_EQ(engine.modelVariant(), ModelVariant::base);  // vocabulary 512 is no Whisper size
  ASSERT_NE(engine.tokenizer(), nullptr);
  EXPECT_EQ(engine.tokenizer()->tokenizerFolder(), folder);
  EXPECT_EQ(engine.textDecoder()->tokenizer(), engine.tokenizer());
  EXPECT_TRUE(engine.textDecoder()->isModelMultilingual());
  EXPECT_EQ(engine.textDecoder()->model()->configuration().computeUnits,
            runtime::ComputeUnits::all);
  const auto& tokens = engine.tokenizer()->specialTokens();
  EXPECT_EQ(tokens.endToken, kFixtureEndToken);
  EXPECT_EQ(tokens.startOfTranscriptToken, kFixtureStartOfTranscript);
  EXPECT_EQ(tokens.transcribeToken, kFixtureTranscribe);
  EXPECT_EQ(tokens.timeTokenBegin, kFixtureFirstTimestamp);
  EXPECT_EQ(tokens.noSpeechToken, 50362);  // not in the fixture
  EXPECT_EQ(engine.tokenizer()->allLanguageTokens().size(), 100u);
  EXPECT_EQ(*engine.tokenizer()->allLanguageTokens().begin(), kFixtureFirstLanguage);
  EXPECT_GT(engine.currentTimings().modelLoading, 0);
  EXPECT_GT(engine.currentTimings().decoderLoadTime, 0);
}

// A thread count of 1 must reach every model, including the prefill. The cast list covers all four
// LoadableModels.
TEST_F(SotterraTokenizerTest, EveryModelRunsOnTheThreadsItsComputeOptionsName) {
  auto config = localConfig(modelFolder(fixtureTokenizerJson()));
  config.computeOptions = ModelComputeOptions{.threadCount = 1};
  const Sotterra engine(config);
  const auto* mel = dynamic_cast<const LoadableModel*>(engine.featureExtractor().get());
  const auto* encoder = dynamic_cast<const LoadableModel*>(engine.audioEncoder().get());
  ASSERT_TRUE(mel && encoder && engine.textDecoder()->prefillData());
  for (const LoadableModel* model :
       {mel, encoder, static_cast<const LoadableModel*>(engine.textDecoder().get()),
        static_cast<const LoadableModel*>(engine.textDecoder()->prefillData())}) {
    ASSERT_NE(model->model(), nullptr);
    EXPECT_EQ(model->model()->configuration().threadCount, 1);
  }
}

TEST_F(SotterraTokenizerTest, PrewarmingThenLoadingCountsBothTimes) {
  auto config = localConfig(modelFolder(fixtureTokenizerJson()));
  config.prewarm = true;
  testing::LogCapture log({"Sotterra"});
  Sotterra engine(config);
  EXPECT_EQ(engine.modelState(), ModelState::loaded);
  EXPECT_GT(engine.currentTimings().prewarmLoadTime, 0);
  // Model loading includes the prewarm, so its time is at least the prewarm time.
  EXPECT_GE(engine.currentTimings().modelLoading, engine.currentTimings().prewarmLoadTime);
  EXPECT_TRUE(log.containsAt(spdlog::level::info, "Loaded models for whisper size: base in "));

  // The tokenizer was already loaded during construction, so this call only logs that it skips the
  // load.
  engine.loadTokenizerIfNeeded();
  EXPECT_TRUE(log.contains("Tokenizer already exists on Sotterra, skipping load"));
}

TEST_F(SotterraTokenizerTest, AMissingTokenizerIsFetchedOnceIntoTheTokenizerFolder) {
  // The hub holds the tokenizer and a weights file. Only tokenizer.json is expected to be fetched.
  hub.addFile(kBaseTokenizerRepository, "tokenizer.json", fixtureTokenizerJson());
  hub.addFile(kBaseTokenizerRepository, "model.safetensors", "not fetched");
  const auto folder = modelFolder();
  testing::LogCapture log({"Sotterra"});
  const Sotterra first(localConfig(folder));
  const auto copy = tokenizers.path() / "models" / "openai" / "whisper-base";
  EXPECT_EQ(first.tokenizer()->tokenizerFolder(), copy);
  EXPECT_TRUE(fs::exists(copy / "tokenizer.json"));
  EXPECT_FALSE(fs::exists(copy / "model.safetensors"));
  EXPECT_TRUE(log.contains("No tokenizer found in any local search paths"));
  EXPECT_TRUE(log.contains("Downloading tokenizer from Hub at " + copy.string()));

  // Resets the request count, so the zero below counts only the second engine's requests. That
  // engine finds the copy the first one fetched.
  hub.clearRequests();
  const Sotterra second(localConfig(folder));
  EXPECT_EQ(hub.requestCount(), 0u);
  EXPECT_TRUE(log.contains("Found local tokenizer at " + copy.string()));
}

// A local tokenizer.json that cannot be parsed is logged and replaced by the hub's copy in the
// tokenizers folder.
TEST_F(SotterraTokenizerTest, ADamagedTokenizerIsReplacedOrNamed) {
  hub.addFile(kBaseTokenizerRepository, "tokenizer.json", fixtureTokenizerJson());
  const auto folder = modelFolder("{\"model\": ");
  testing::LogCapture log({"Sotterra"});
  const Sotterra repaired(localConfig(folder));
  EXPECT_TRUE(log.contains("Error loading local tokenizer: "));
  EXPECT_EQ(repaired.tokenizer()->tokenizerFolder(),
            tokenizers.path() / "models" / "openai" / "whisper-base");

  // The hub's copy damaged too: its reading error reaches the caller.
  fs::remove_all(tokenizers.path() / "models");
  hub.addFile(kBaseTokenizerRepository, "tokenizer.json", "[1, 2");
  try {
    Sotterra{localConfig(folder)};
    ADD_FAILURE() << "a damaged tokenizer was accepted";
  } catch (const tokenizer::TokenizerError& error) {
    // The error is a TokenizerError, not a WhisperError, and it names tokenizer.json.
    EXPECT_NE(std::string(error.what()).find("tokenizer.json"), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace hushscribe::whisper
