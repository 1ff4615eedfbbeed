// hushscribe-cli import and serve-models from the outside: malformed checkpoints are refused with
// an error naming the file and what is wrong, and leave nothing behind; an imported model set
// transcribes through the engine; a served repository is fetched by the engine's own download
// code, and nothing outside the served folder can be had.
#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <thread>

#include "engines/parakeet/asr_models.h"
#include "engines/parakeet/parakeet_model_store.h"
#include "tests/support/temporary_folder.h"
#include "tests/tools/import/import_fixtures.h"
#include "tests/tools/program_run.h"
#include "tools/serve_models/model_server.h"

namespace hushscribe::import::testing {
namespace {

using hushscribe::testing::runProgram;
using hushscribe::testing::TemporaryFolder;

// Path of the built CLI, taken from the HUSHSCRIBE_CLI macro.
std::string cli() { return HUSHSCRIBE_CLI; }

// One defective fixture file, paired with a fragment that the CLI's error text must contain.
struct Defect {
  const char* file;
  const char* message;
};

class MalformedCheckpointTest : public ::testing::TestWithParam<Defect> {
 protected:
  // The defect files are written once for the whole suite, and every parameter reads its own file
  // from this shared folder.
  static void SetUpTestSuite() {
    written_ = writtenCheckpoint(CheckpointWriter::parakeet, "defects {out}");
  }
  static inline std::filesystem::path written_;
};

TEST_P(MalformedCheckpointTest, IsRefusedByNameAndLeavesNothingBehind) {
  const auto file = written_ / GetParam().file;
  ASSERT_TRUE(std::filesystem::exists(file));
  const TemporaryFolder out;
  const auto run = runProgram(cli(), "import " + file.string() + " --out " + out.path().string());
  EXPECT_EQ(run.exitCode, 1);
  // The error must name the full path of the file as it was given, and also state what is wrong
  // with it.
  EXPECT_NE(run.errors.find(file.string()), std::string::npos) << run.errors;
  EXPECT_NE(run.errors.find(GetParam().message), std::string::npos) << run.errors;
  // A refused import must leave the output folder empty, including partial model files.
  EXPECT_TRUE(std::filesystem::is_empty(out.path()));
}

INSTANTIATE_TEST_SUITE_P(
    Defects, MalformedCheckpointTest,
    ::testing::Values(
        Defect{"missing_tensor.nemo",
               "missing tensor \"encoder.layers.1.conv.batch_norm.running_var\" (expected [64])"},
        Defect{"unexpected_tensor.nemo", "unexpected tensor \"encoder.layers.0.extra.weight\""},
        Defect{"wrong_shape.nemo",
               "tensor \"joint.pred.weight\" has shape [48, 40], expected [40, 48]"},
        Defect{"wrong_type.nemo", "tensor \"encoder.pre_encode.out.bias\" is int32"},
        Defect{"refused_global.nemo", "the pickle asks for \"os.system\", which is refused"},
        Defect{"short_storage.nemo", "storage \"0\" holds 800 bytes, 1600 expected"},
        Defect{"missing_storage.nemo", "storage \"1\" is missing from the archive"},
        Defect{"compressed_member.nemo", "only stored members are supported"},
        Defect{"truncated_archive.nemo", "truncated: member \"./model_weights.ckpt\""},
        Defect{"no_tokenizer.nemo", "no single SentencePiece model"},
        Defect{"unsupported_attention.nemo", "encoder.self_attention_model is \"abs_pos\""}),
    [](const auto& info) {
      // Names each case after the file name up to its first dot, so "missing_tensor.nemo" becomes
      // "missing_tensor", because gtest case names cannot hold dots.
      std::string name = info.param.file;
      return name.substr(0, name.find('.'));
    });

// A model set with the engine's interface (width 1024, 8192 tokens), imported from a
// gzip-compressed archive once for the tests below.
class ImportedModelSetTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Allocated on the heap and freed in TearDownTestSuite, so the imported models outlive single
    // tests and are shared by every test in this suite and in ServedModelsTest.
    folder_ = new TemporaryFolder;
    const auto nemo = writtenCheckpoint(CheckpointWriter::parakeet,
                                        "model {out}/engine.nemo --preset engine --gzip") /
                      "engine.nemo";
    const auto run = runProgram(cli(), "import " + nemo.string() + " --precision f16 --out " +
                                           (folder_->path() / "models").string());
    // The outcome is stored because a failure here does not stop the tests, so each test's SetUp
    // checks it instead.
    imported_ = run.exitCode == 0;
    EXPECT_TRUE(imported_) << run.errors;
  }
  static void TearDownTestSuite() { delete folder_; }

  // ASSERT in SetUp ends the test early, so no test runs against a model set that was never
  // imported.
  void SetUp() override { ASSERT_TRUE(imported_); }

  // Import writes its models into a subfolder named parakeet-tdt-0.6b-v3 under the --out folder.
  static std::filesystem::path models() {
    return folder_->path() / "models" / "parakeet-tdt-0.6b-v3";
  }

  static TemporaryFolder* folder_;
  static bool imported_;
};

TemporaryFolder* ImportedModelSetTest::folder_ = nullptr;
bool ImportedModelSetTest::imported_ = false;

TEST_F(ImportedModelSetTest, TranscribesThroughTheEngine) {
  const auto sample = folder_->path() / "tone.wav";
  // write-tone-models also writes a 3-second tone as sample.wav, which is the audio transcribed
  // below.
  ASSERT_EQ(runProgram(cli(), "write-tone-models " + (folder_->path() / "tones").string() +
                                  " --sample " + sample.string() + " --seconds 3")
                .exitCode,
            0);
  const auto run =
      runProgram(cli(), "transcribe " + sample.string() + " --models " + models().string());
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  // Only the shape of the JSON output is checked: a "text" key and the parakeet engine. The
  // transcript itself is not checked.
  EXPECT_NE(run.output.find("\"text\""), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("\"engine\": \"parakeet\""), std::string::npos) << run.output;
}

// The served folder holds the repository under the id the engine asks the hub for.
class ServedModelsTest : public ImportedModelSetTest {
 protected:
  // The base SetUp runs first, so nothing is copied or served when the import failed.
  void SetUp() override {
    ImportedModelSetTest::SetUp();
    // The copy is placed at the engine's remote path for the parakeet repository, which is the
    // path its download code asks the server for.
    const auto repository =
        served_.path() / "root" / parakeet::remotePath(parakeet::Repo::parakeet);
    std::filesystem::create_directories(repository.parent_path());
    std::filesystem::copy(models(), repository, std::filesystem::copy_options::recursive);
    // secret.txt lies outside the served root, and leak.txt is a symlink to it placed inside the
    // repository. Both are used to check that neither can be fetched.
    std::ofstream(served_.path() / "secret.txt") << "not to be served";
    std::filesystem::create_symlink(served_.path() / "secret.txt", repository / "leak.txt");
    // Port 0 lets the server pick its port, which is later read back through baseURL() and port().
    server_ = std::make_unique<tools::ModelServer>(served_.path() / "root", "127.0.0.1", 0);
    // run() is started on its own thread, and TearDown stops the server before joining that
    // thread.
    thread_ = std::thread([this] { server_->run(); });
  }
  void TearDown() override {
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
  }

  TemporaryFolder served_;
  std::unique_ptr<tools::ModelServer> server_;
  std::thread thread_;
};

TEST_F(ServedModelsTest, EngineDownloadsTheServedRepository) {
  const TemporaryFolder cache;
  parakeet::ParakeetModelStore::Options options;
  options.repositoryFolder = cache.path() / "parakeet-tdt-0.6b-v3";
  // The hub points at the local server, and the second member is left empty.
  options.sources.hub = {server_->baseURL(), std::nullopt};
  options.sources.ownership = parakeet::FolderOwnership::engineCache;
  parakeet::ParakeetModelStore store(options);
  // The cache folder starts empty, so takeModels has to download the repository from the served
  // folder.
  const auto loaded = store.takeModels();
  EXPECT_TRUE(
      parakeet::AsrModels::modelsExist(options.repositoryFolder, parakeet::AsrModelVersion::v3));
  // The downloaded files must match the imported ones in size, one file from the vocabulary and
  // one from a compiled model.
  for (const char* file : {"parakeet_vocab.json", "Encoder.mlmodelc/coremldata.bin"}) {
    EXPECT_EQ(std::filesystem::file_size(options.repositoryFolder / file),
              std::filesystem::file_size(models() / file))
        << file;
  }
}

TEST_F(ServedModelsTest, NothingOutsideTheFolderIsServed) {
  httplib::Client client("127.0.0.1", server_->port());
  std::string repository = "/";
  repository += parakeet::remotePath(parakeet::Repo::parakeet);
  // A real file must answer 200 first, so the 404s below show refused paths and not a broken
  // server.
  ASSERT_EQ(client.Get(repository + "/resolve/main/parakeet_vocab.json")->status, 200);
  // Path traversal attempts: plain dot segments, percent-encoded slashes, encoded dots, the
  // symlink, traversal from the root, and traversal through the API path.
  const std::vector<std::string> outside{
      repository + "/resolve/main/../../../secret.txt",
      repository + "/resolve/main/..%2F..%2F..%2Fsecret.txt",
      repository + "/resolve/main/%2e%2e/%2e%2e/%2e%2e/secret.txt",
      repository + "/resolve/main/leak.txt",
      "/../secret.txt",
      "/api/models/../../tree/main"};
  for (const auto& path : outside) {
    const auto answer = client.Get(path);
    ASSERT_TRUE(answer) << path;
    EXPECT_EQ(answer->status, 404) << path;
    // Beyond the 404 status, the body must not contain the secret file's text.
    EXPECT_EQ(answer->body.find("not to be served"), std::string::npos) << path;
  }
}

}  // namespace
}  // namespace hushscribe::import::testing
