// hushscribe-cli import --from-hub: the checkpoint files are fetched from a loopback hub through
// the program's hub client (the hub named by REGISTRY_URL, the token from the environment), only
// the files an import reads are fetched, the result is what importing the same files from disk
// gives, and the download is gone afterwards; a repository without a checkpoint writes nothing.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "engines/parakeet/asr_models.h"
#include "tests/support/hub_server.h"
#include "tests/support/temporary_folder.h"
#include "tests/tools/import/import_fixtures.h"
#include "tests/tools/program_run.h"

namespace hushscribe::import::testing {
namespace {

namespace fs = std::filesystem;
using hushscribe::testing::HubServer;
using hushscribe::testing::runProgram;
using hushscribe::testing::TemporaryFolder;

std::string bytesOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// What the folder holds directly, by name.
std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// Every entry below the folder, at any depth.
std::vector<fs::path> everythingBelow(const fs::path& folder) {
  std::vector<fs::path> found;
  if (!fs::exists(folder)) return found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) found.push_back(entry.path());
  return found;
}

// Every file below `folder`, by its path relative to it, put on the hub as repository `id`.
void serveFolder(HubServer& hub, const std::string& id, const fs::path& folder) {
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      hub.addFile(id, fs::relative(entry.path(), folder).string(), bytesOf(entry.path()));
    }
  }
}

class HubImportTest : public ::testing::Test {
 protected:
  // The CLI with this hub and a token, and everything else as the test runs.
  hushscribe::testing::Run importFromHub(const std::string& arguments) {
    return runProgram(HUSHSCRIBE_CLI, "import --from-hub " + arguments,
                      "REGISTRY_URL=" + hub_.baseURL() + " HF_TOKEN=imported-token");
  }

  // Each request carried the token, and none asked for a path containing `unwanted`.
  void expectRequests(const std::string& unwanted) const {
    ASSERT_GT(hub_.requestCount(), 0u);
    for (const auto& request : hub_.requests()) {
      EXPECT_EQ(request.authorization, "Bearer imported-token") << request.path;
      EXPECT_EQ(request.path.find(unwanted), std::string::npos) << request.path;
    }
  }

  HubServer hub_;
  TemporaryFolder work_;
};

TEST_F(HubImportTest, WhisperCheckpointIsFetchedThenImportedLikeTheSameFilesFromDisk) {
  const auto checkpoint =
      writtenCheckpoint(CheckpointWriter::whisper, "small {out} --sharded") / "checkpoint";
  serveFolder(hub_, "openai/whisper-small", checkpoint);
  hub_.addFile("openai/whisper-small", "pytorch_model.bin", "weights in another format");
  hub_.addFile("openai/whisper-small", "README.md", "about the model");

  const auto run = importFromHub("openai/whisper-small --engine whisper --precision f32 --out " +
                                 (work_ / "out" / "model").string());
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_NE(run.errors.find("from openai/whisper-small"), std::string::npos) << run.errors;
  expectRequests("pytorch_model.bin");
  expectRequests("README.md");
  // Only the model is left where the download waited.
  EXPECT_EQ(namesIn(work_ / "out"), std::vector<std::string>{"model"});

  const auto local = runProgram(HUSHSCRIBE_CLI, "import " + checkpoint.string() +
                                                    " --engine whisper --precision f32 --out " +
                                                    (work_ / "local").string());
  ASSERT_EQ(local.exitCode, 0) << local.errors;
  for (const char* model :
       {"MelSpectrogram", "AudioEncoder", "TextDecoder", "TextDecoderContextPrefill"}) {
    const auto file = std::string(model) + ".mlmodelc/coremldata.bin";
    EXPECT_EQ(bytesOf(work_ / "out" / "model" / file), bytesOf(work_ / "local" / file)) << model;
  }
  EXPECT_EQ(bytesOf(work_ / "out" / "model" / "tokenizer.json"),
            bytesOf(checkpoint / "tokenizer.json"));
}

TEST_F(HubImportTest, RepositoriesWithoutTheCheckpointAreRefusedAndNothingIsWritten) {
  hub_.addFile("someone/notes", "README.md", "no weights");
  hub_.addFile("someone/notes", "config.json", "{}");
  hub_.addFile("someone/two", "a.nemo", "first");
  hub_.addFile("someone/two", "b.nemo", "second");
  struct Case {
    const char* arguments;
    const char* said;
  };
  const Case cases[] = {
      {"someone/notes --engine whisper", "someone/notes holds no Whisper checkpoint"},
      {"someone/two", "someone/two holds 2 .nemo files; one is needed"},
      {"someone/notes", "someone/notes holds 0 .nemo files"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const auto run =
        importFromHub(std::string(c.arguments) + " --out " + (work_ / "out" / "model").string());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.errors.find(c.said), std::string::npos) << run.errors;
    // At most the folder named on the command line, empty.
    for (const auto& entry : everythingBelow(work_ / "out")) {
      EXPECT_EQ(entry, work_ / "out" / "model");
    }
  }
  expectRequests("/resolve/");  // listed, never fetched
}

TEST_F(HubImportTest, ParakeetCheckpointIsFetchedThenImported) {
  const auto nemo =
      writtenCheckpoint(CheckpointWriter::parakeet, "model {out}/parakeet-tdt-0.6b-v3.nemo") /
      "parakeet-tdt-0.6b-v3.nemo";
  hub_.addFile("nvidia/parakeet-tdt-0.6b-v3", "parakeet-tdt-0.6b-v3.nemo", bytesOf(nemo));
  hub_.addFile("nvidia/parakeet-tdt-0.6b-v3", "README.md", "about the model");

  const auto run = importFromHub("nvidia/parakeet-tdt-0.6b-v3 --out " + (work_ / "out").string());
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_NE(run.errors.find("Fetching parakeet-tdt-0.6b-v3.nemo from nvidia/parakeet-tdt-0.6b-v3"),
            std::string::npos)
      << run.errors;
  expectRequests("README.md");
  const auto models = work_ / "out" / "parakeet-tdt-0.6b-v3";
  EXPECT_TRUE(parakeet::AsrModels::modelsExist(models, parakeet::AsrModelVersion::v3));
  EXPECT_EQ(namesIn(work_ / "out"), std::vector<std::string>{"parakeet-tdt-0.6b-v3"});
}

}  // namespace
}  // namespace hushscribe::import::testing
