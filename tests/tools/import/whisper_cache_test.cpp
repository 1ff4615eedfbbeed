// A Whisper import into the cache: the checkpoint's shape decides the size, the folder is the one
// the engine's model store resolves that size to, and an engine built as the program builds it
// (default download base, downloads allowed, the hub unreachable) loads the imported model
// without the hub; a folder in the cache that lacks part of the model is not taken for one.
#include "tools/import/whisper_cache.h"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>

#include "engines/whisper/sotterra.h"
#include "engines/whisper/whisper_error.h"
#include "tests/support/hub_server.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temporary_folder.h"
#include "tests/tools/import/import_fixtures.h"
#include "tests/tools/program_run.h"
#include "tools/import/whisper_import.h"

namespace hushscribe::checkpoint_import {
namespace {

namespace fs = std::filesystem;
using hushscribe::testing::ScopedEnvironment;
using hushscribe::testing::TemporaryFolder;
using model_builders::WhisperShape;

TEST(WhisperCacheSizeTest, OnlyTheSizesTheProgramUsesHaveAPlace) {
  for (const char* size : {"tiny", "base", "small", "large-v3"}) {
    EXPECT_EQ(whisperCacheSize(WhisperShape::named(size)), size);
  }
  const auto changed = [](const char* size, const std::function<void(WhisperShape&)>& change) {
    auto shape = WhisperShape::named(size);
    change(shape);
    return shape;
  };
  const std::pair<const char*, WhisperShape> refused[] = {
      {"English-only tiny", changed("tiny", [](auto& s) { s.vocabulary = 51864; })},
      {"large-v2", changed("large-v3", [](auto& s) { s.vocabulary = 51865, s.melCount = 80; })},
      {"medium", changed("small", [](auto& s) { s.width = 1024, s.encoderLayers = 24; })},
      {"small's width with fewer decoder layers",
       changed("small", [](auto& s) { s.decoderLayers = 2; })},
      {"test size", WhisperShape::named("test")},
  };
  for (const auto& [what, shape] : refused) {
    SCOPED_TRACE(what);
    try {
      whisperCacheSize(shape);
      ADD_FAILURE() << "not refused";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find("import it with --out DIR"), std::string::npos)
          << error.what();
    }
  }
}

// The program's data folder and its hub, both the test's own; the hub is a closed loopback port.
class WhisperCacheTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    written_ = import::testing::writtenCheckpoint(import::testing::CheckpointWriter::whisper,
                                                  "small {out}");
  }

  WhisperCacheTest() : environment_{{"XDG_DATA_HOME", data_.path().c_str()}} {
    int closedPort = 0;
    {
      const hushscribe::testing::HubServer gone;
      closedPort = gone.port();
    }
    closedHub_ = "http://127.0.0.1:" + std::to_string(closedPort);
    environment_.set("REGISTRY_URL", closedHub_.c_str());
  }

  static fs::path checkpoint() { return written_ / "checkpoint"; }

  // As the Whisper adapter builds its engine for `size`.
  static whisper::SotterraConfig programConfig(const std::string& size) {
    whisper::SotterraConfig config;
    config.model = size;
    config.verbose = false;
    config.logLevel = whisper::Logging::LogLevel::error;
    config.prewarm = true;
    config.load = true;
    config.download = true;
    return config;
  }

  static inline fs::path written_;
  TemporaryFolder data_;
  std::string closedHub_;
  ScopedEnvironment environment_;
};

TEST_F(WhisperCacheTest, TheFolderIsWhereTheEngineLooksForThatSize) {
  EXPECT_EQ(whisperCacheFolder("large-v3"),
            data_ / "Sotterra/models/Corvanta/sotterra-coreml/openai_whisper-large-v3");
}

TEST_F(WhisperCacheTest, TheEngineLoadsTheImportedModelWithoutTheHub) {
  const auto folder = whisperCacheFolder("small");
  importWhisperCheckpoint(checkpoint(), folder, {model_builders::Precision::f16, {}, true});
  // Imported again over the first: the cache's folder is replaced, not refused.
  importWhisperCheckpoint(checkpoint(), folder, {model_builders::Precision::f32, {}, true});

  const whisper::Sotterra engine(programConfig("small"));
  EXPECT_EQ(engine.modelState(), whisper::ModelState::loaded);
  EXPECT_EQ(engine.modelFolder(), folder);
  // Nothing was fetched beside it: no tokenizer repository, no second model folder.
  EXPECT_EQ(fs::directory_iterator(data_ / "Sotterra/models")->path(),
            data_ / "Sotterra/models/Corvanta");
  EXPECT_EQ(std::distance(fs::directory_iterator(data_ / "Sotterra/models"), {}), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.parent_path()), {}), 1);
}

TEST_F(WhisperCacheTest, AnIncompleteFolderIsNoModelAndTheHubIsAsked) {
  const auto folder = whisperCacheFolder("small");
  importWhisperCheckpoint(checkpoint(), folder, {model_builders::Precision::f16, {}, true});
  fs::remove(folder / "tokenizer.json");
  try {
    const whisper::Sotterra engine(programConfig("small"));
    ADD_FAILURE() << "the engine was built without its tokenizer";
  } catch (const whisper::WhisperError& error) {
    EXPECT_NE(std::string(error.what()).find("Model not found"), std::string::npos) << error.what();
  }
}

TEST_F(WhisperCacheTest, CommandLineRefusesASizeWithoutAPlaceAndWritesNothing) {
  const auto run = hushscribe::testing::runProgram(
      HUSHSCRIBE_CLI, "import " + checkpoint().string() + " --engine whisper --into-cache");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.errors.find("none of the multilingual sizes the program uses"), std::string::npos)
      << run.errors;
  EXPECT_TRUE(data_.entries().empty());
}

}  // namespace
}  // namespace hushscribe::checkpoint_import
