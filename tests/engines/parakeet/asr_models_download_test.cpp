/*
 * Drives the Parakeet download and load path against the local hub server that ParakeetHubTest
 * supplies. Each test checks which requests reach the hub, what ends up in the cache folder and
 * what is logged. Most tests first fill the cache with the fixture's download helper, then damage
 * or alter the folder. They then clear the recorded requests and load calls before loading again,
 * so the counts reflect only the second pass. The hub records each request's path and
 * authorization header, and calls gets one LoadCall for each model the runtime is asked to load.
 * The last test scripts failing hub answers and checks the typed error and that no partial file is
 * left.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "engines/parakeet/asr_models_error.h"
#include "tests/engines/parakeet/parakeet_hub_fixture.h"
#include "tests/support/log_capture.h"

namespace hushscribe::parakeet {
namespace {

using Phase = DownloadUtils::DownloadPhase::Kind;

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty string, because
// the stream buffer yields nothing.
std::string contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// These are all the loggers the download and load path writes to, so a capture sees every line,
// including any that could carry the token.
const std::vector<std::string> kAllLoggers = {"DownloadUtils", "AsrModels", "ModelHub"};

// A fresh download must send the bearer token on every request and never write it to a log. It
// must load the four models with the preprocessor on CPU only and the other three on CPU plus
// neural engine.
TEST_F(ParakeetHubTest, FirstDownloadFetchesModelFoldersAndRootTextFilesWithTheToken) {
  testing::LogCapture log(kAllLoggers);
  std::vector<DownloadUtils::DownloadProgress> progress;

  const auto result =
      download(false, [&](const DownloadUtils::DownloadProgress& p) { progress.push_back(p); });

  EXPECT_EQ(result, directory);
  EXPECT_EQ(filesBelow(directory), expectedRepositoryFiles());
  EXPECT_EQ(contents(directory / "Encoder.mlmodelc/weights/weight.bin"),
            "weights of Encoder.mlmodelc");
  EXPECT_TRUE(AsrModels::modelsExist(directory, AsrModelVersion::v3));
  for (const auto& request : hub.requests()) {
    EXPECT_EQ(request.authorization, std::string("Bearer ") + kToken) << request.path;
    // A path containing /extra means a file outside the requested patterns was fetched.
    EXPECT_EQ(request.path.find("/extra"), std::string::npos) << "walked outside the patterns";
  }
  // No captured line from any of the three loggers may contain the token.
  for (const auto& line : log.lines()) EXPECT_EQ(line.find(kToken), std::string::npos) << line;
  EXPECT_EQ(calls, (std::vector<LoadCall>{
                       call("Preprocessor.mlmodelc", ComputeUnits::cpuOnly),
                       call("Encoder.mlmodelc", ComputeUnits::cpuAndNeuralEngine),
                       call("Decoder.mlmodelc", ComputeUnits::cpuAndNeuralEngine),
                       call("JointDecision.mlmodelc", ComputeUnits::cpuAndNeuralEngine)}));
  // 15 is the number of files the fixture's repository exposes. The 10/15 and 15/15 progress lines
  // must each appear exactly once.
  EXPECT_EQ(log.count("Found 15 files to download"), 1u);
  EXPECT_EQ(log.count("Downloaded 10/15 files"), 1u);
  EXPECT_EQ(log.count("Downloaded 15/15 files"), 1u);

  // The first loadModels call: listing, downloading up to one half, then loading.
  ASSERT_GE(progress.size(), 4u);
  EXPECT_EQ(progress[0].phase.kind, Phase::listing);
  EXPECT_EQ(progress[0].fractionCompleted, 0.0);
  std::size_t i = 1;
  // Download events fill the first half of the fraction: each must not go back and must stay at or
  // below 0.5. The loop stops at the first event that is not downloading.
  for (; progress[i].phase.kind == Phase::downloading; ++i) {
    EXPECT_GE(progress[i].fractionCompleted, progress[i - 1].fractionCompleted);
    EXPECT_LE(progress[i].fractionCompleted, 0.5);
  }
  // The last download event reports 15 of 15 files at exactly 0.5, the point where compiling takes
  // over.
  EXPECT_EQ(progress[i - 1].phase.completedFiles, 15u);
  EXPECT_EQ(progress[i - 1].phase.totalFiles, 15u);
  EXPECT_DOUBLE_EQ(progress[i - 1].fractionCompleted, 0.5);
  // Compiling starts at 0.5 with the preprocessor. The event after it has an empty model name and
  // 1.0, which marks the end of the load.
  EXPECT_EQ(progress[i].phase.kind, Phase::compiling);
  EXPECT_EQ(progress[i].phase.modelName, "Preprocessor.mlmodelc");
  EXPECT_DOUBLE_EQ(progress[i].fractionCompleted, 0.5);
  EXPECT_EQ(progress[i + 1].phase.modelName, "");
  EXPECT_DOUBLE_EQ(progress[i + 1].fractionCompleted, 1.0);
}

// A complete cache satisfies download with no hub traffic and no model loads. A later load only
// reads from disk.
TEST_F(ParakeetHubTest, CompleteCacheIsUsedWithoutAnyRequest) {
  download();
  hub.clearRequests();
  calls.clear();
  testing::LogCapture log(kAllLoggers);

  EXPECT_EQ(download(), directory);
  EXPECT_EQ(log.count("ASR models already present at: " + directory.string()), 1u);
  EXPECT_TRUE(calls.empty());

  // Asking for cpuAndGPU moves the three large models, but the preprocessor stays on cpuOnly, as
  // in the first test.
  const auto models =
      AsrModels::load(directory, ModelConfiguration{.computeUnits = ComputeUnits::cpuAndGPU},
                      AsrModelVersion::v3, {}, sources());
  EXPECT_EQ(hub.requestCount(), 0u);
  // Four lines, matching the four models loaded from the folder.
  EXPECT_EQ(log.count("Found parakeet-tdt-0.6b-v3 locally, no download needed"), 4u);
  EXPECT_EQ(calls,
            (std::vector<LoadCall>{call("Preprocessor.mlmodelc", ComputeUnits::cpuOnly),
                                   call("Encoder.mlmodelc", ComputeUnits::cpuAndGPU),
                                   call("Decoder.mlmodelc", ComputeUnits::cpuAndGPU),
                                   call("JointDecision.mlmodelc", ComputeUnits::cpuAndGPU)}));
  EXPECT_EQ(models.configuration.computeUnits, ComputeUnits::cpuAndGPU);
  ASSERT_NE(models.joint, nullptr);
  EXPECT_EQ(models.joint->modelDescription().outputNames,
            (std::vector<std::string>{"token_id", "token_prob", "duration"}))
      << "each model is the one from its own folder";
  EXPECT_EQ(models.encoder->configuration().computeUnits, ComputeUnits::cpuAndGPU);
  EXPECT_EQ(models.vocabulary, (Vocabulary{{0, "<unk>"}, {1, "▁a"}, {2, "b"}}));
  EXPECT_EQ(models.version, AsrModelVersion::v3);
}

// Removing only the vocabulary makes modelsExist false. The next download fetches just that one
// file and keeps the model folders as they are.
TEST_F(ParakeetHubTest, CacheMissingOnlyTheVocabularyIsCompletedFromTheHub) {
  download();
  std::filesystem::remove(directory / "parakeet_vocab.json");
  hub.clearRequests();
  calls.clear();

  EXPECT_FALSE(AsrModels::modelsExist(directory, AsrModelVersion::v3));
  download();
  std::vector<std::string> fetched;
  // Only /resolve/ paths are file fetches, so the listing request is left out of the comparison.
  for (const auto& request : hub.requests()) {
    if (request.path.find("/resolve/") != std::string::npos) fetched.push_back(request.path);
  }
  EXPECT_EQ(fetched, std::vector<std::string>{std::string("/") + kParakeetRepository +
                                              "/resolve/main/parakeet_vocab.json"})
      << "the model files already there are kept";
  // The download still loads all four models after completing the cache.
  EXPECT_EQ(calls.size(), 4u);

  hub.clearRequests();
  // A nullopt configuration is accepted. The vocabulary must come from the newly fetched file
  // without any further request.
  const auto models = AsrModels::load(directory, std::nullopt, AsrModelVersion::v3, {}, sources());
  EXPECT_EQ(models.vocabulary, (Vocabulary{{0, "<unk>"}, {1, "▁a"}, {2, "b"}}));
  EXPECT_EQ(hub.requestCount(), 0u);
}

// A model folder missing coremldata.bin fails the first load. The cache is deleted once, and every
// repository file is fetched again.
TEST_F(ParakeetHubTest, IncompleteModelFolderDeletesTheCacheOnceAndDownloadsAfresh) {
  download();
  std::filesystem::remove(directory / "Encoder.mlmodelc/coremldata.bin");
  std::ofstream(directory / "stray.bin") << "left over";
  hub.clearRequests();
  testing::LogCapture log(kAllLoggers);

  const auto models = AsrModels::load(directory, std::nullopt, AsrModelVersion::v3, {}, sources());

  EXPECT_EQ(log.count("Missing coremldata.bin in Encoder.mlmodelc"), 1u);
  EXPECT_EQ(log.count("First load failed: Missing coremldata.bin in model: Encoder.mlmodelc"), 1u);
  EXPECT_EQ(log.count("Successfully deleted corrupted cache at " + directory.string()), 1u);
  // The expected count is one below the file total because notes.txt, being empty, gets no
  // request, yet it still appears in the folder.
  EXPECT_EQ(fileRequests(), expectedRepositoryFiles().size() - 1) << "notes.txt is empty";
  // stray.bin is gone too, so the whole folder was deleted rather than just the broken model.
  EXPECT_EQ(filesBelow(directory), expectedRepositoryFiles());
  EXPECT_EQ(models.vocabulary.size(), 3u);
}

// A plain file named like a model folder fails the first load and is replaced. A plain file
// sitting where a subfolder must be created is removed before the download writes beneath it.
TEST_F(ParakeetHubTest, PlainFilesWhereFoldersBelongAreReplaced) {
  download();
  std::filesystem::remove_all(directory / "JointDecision.mlmodelc");
  std::ofstream(directory / "JointDecision.mlmodelc") << "not a folder";
  testing::LogCapture log(kAllLoggers);

  AsrModels::load(directory, std::nullopt, AsrModelVersion::v3, {}, sources());
  EXPECT_EQ(log.count("First load failed: Model path is not a directory: " +
                      (directory / "JointDecision.mlmodelc").string()),
            1u);
  EXPECT_EQ(filesBelow(directory), expectedRepositoryFiles());

  std::filesystem::remove_all(directory / "Encoder.mlmodelc/weights");
  std::ofstream(directory / "Encoder.mlmodelc/weights") << "blocking";
  // downloadRepo alone, without any load, is enough to clear the blocking file.
  DownloadUtils::downloadRepo(Repo::parakeet, directory, {}, access());
  EXPECT_EQ(log.count("Removing file blocking directory creation: " +
                      (directory / "Encoder.mlmodelc/weights").string()),
            1u);
  EXPECT_EQ(contents(directory / "Encoder.mlmodelc/weights/weight.bin"),
            "weights of Encoder.mlmodelc");
}

// Force downloads every file again even though the cache looks complete. It overwrites a stale
// weight file and drops files that are not in the repository.
TEST_F(ParakeetHubTest, ForceReplacesTheCachedCopy) {
  download();
  std::ofstream(directory / "Decoder.mlmodelc/weights/weight.bin") << "stale";
  std::ofstream(directory / "stray.bin") << "left over";
  hub.clearRequests();

  download(/*force=*/true);

  EXPECT_EQ(contents(directory / "Decoder.mlmodelc/weights/weight.bin"),
            "weights of Decoder.mlmodelc");
  EXPECT_EQ(filesBelow(directory), expectedRepositoryFiles());
  EXPECT_EQ(fileRequests(), expectedRepositoryFiles().size() - 1);
}

// The damaged file is still present, so only the runtime's refusal reveals the damage. That
// refusal triggers the same delete-and-download as a missing file.
TEST_F(ParakeetHubTest, ADamagedModelFileIsRefusedByTheRuntimeAndFetchedAgain) {
  download();
  std::ofstream(directory / "Decoder.mlmodelc/coremldata.bin", std::ios::trunc) << "HSMODEL";
  hub.clearRequests();
  testing::LogCapture log(kAllLoggers);

  const auto models = AsrModels::load(directory, std::nullopt, AsrModelVersion::v3, {}, sources());

  EXPECT_EQ(log.count("First load failed: Cannot load model \"Decoder.mlmodelc\""), 1u);
  EXPECT_EQ(fileRequests(), expectedRepositoryFiles().size() - 1);
  ASSERT_NE(models.decoder, nullptr);
  // These output names belong to the decoder, showing that the reloaded model is the freshly
  // downloaded one.
  EXPECT_EQ(models.decoder->modelDescription().outputNames,
            (std::vector<std::string>{"decoder", "h_out", "c_out"}));
}

// refuse is the fixture's hook the runtime consults for each model. The decrementing counter
// refuses the decoder only on the first call, so one fresh download follows and the second attempt
// succeeds.
TEST_F(ParakeetHubTest, RuntimeRefusalIsRetriedOnceAfterAFreshDownloadThenPassedOn) {
  download();
  int refusals = 1;
  refuse = [&](const std::string& model) { return model == "Decoder.mlmodelc" && refusals-- > 0; };
  hub.clearRequests();
  AsrModels::load(directory, std::nullopt, AsrModelVersion::v3, {}, sources());
  EXPECT_EQ(fileRequests(), expectedRepositoryFiles().size() - 1);

  // When every attempt is refused, load retries once after a fresh download and then passes on the
  // runtime's own error.
  refuse = [](const std::string& model) { return model == "Decoder.mlmodelc"; };
  try {
    AsrModels::load(directory, std::nullopt, AsrModelVersion::v3, {}, sources());
    FAIL() << "the runtime refused every time";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "The runtime refused Decoder.mlmodelc");
  }
}

// Each row scripts one hub answer at one path and expects a matching error case and message
// prefix. After each row, no .part file may remain and no weights file may remain if the weights
// download failed. The folder and the scripted answer are then reset for the next row.
TEST_F(ParakeetHubTest, HubFailuresAreTypedAndLeaveNoPartialFile) {
  const std::string listing = std::string("/api/models/") + kParakeetRepository + "/tree/main";
  const std::string weights = "Encoder.mlmodelc/weights/weight.bin";
  const std::string weightsUrl =
      std::string("/") + kParakeetRepository + "/resolve/main/" + weights;
  using Answer = testing::HubServer::Answer;
  using Case = hub::HuggingFaceDownloadError::Case;
  struct Row {
    std::string path;
    Answer answer;
    Case expected;
    std::string description;  // a prefix of what()
  };
  // This listing has only three model folders and no JointDecision.mlmodelc, so the download must
  // report that model as not found.
  auto withoutJoint = nlohmann::json::array();
  for (const char* model : {"Decoder.mlmodelc", "Encoder.mlmodelc", "Preprocessor.mlmodelc"}) {
    withoutJoint.push_back({{"type", "directory"}, {"path", model}});
  }
  // A 503 counts as rate limiting just like 429. A 200 whose body is an object instead of a list
  // is an invalid response. A body that is too short fails even with status 200: "short" is 5
  // bytes against the 27 of "weights of Encoder.mlmodelc".
  const std::vector<Row> rows = {
      {listing, Answer::of(200, withoutJoint.dump()), Case::modelNotFound,
       "Model file not found: JointDecision.mlmodelc"},
      {listing, Answer::of(429, "{}"), Case::rateLimited,
       "Hugging Face rate limit encountered: Rate limited while listing files"},
      {listing, Answer::of(503, "{}"), Case::rateLimited,
       "Hugging Face rate limit encountered: Rate limited while listing files"},
      {listing, Answer::of(200, R"({"error":"not a list"})"), Case::invalidResponse,
       "Received an invalid response from Hugging Face."},
      {weightsUrl, Answer::of(429, ""), Case::rateLimited,
       "Hugging Face rate limit encountered: Rate limited while downloading " + weights},
      {weightsUrl, Answer::of(404, "Entry not found"), Case::downloadFailed,
       "Failed to download " + weights + ": HTTP error 404"},
      {weightsUrl, Answer::cutShort("weights of Encoder.mlmodelc"), Case::downloadFailed,
       "Failed to download " + weights + ": transfer closed"},
      {weightsUrl, Answer::of(200, "short"), Case::downloadFailed,
       "Failed to download " + weights + ": received 5 bytes, the listing said 27"},
  };
  for (const auto& row : rows) {
    hub.answer(row.path, row.answer);
    try {
      DownloadUtils::downloadRepo(Repo::parakeet, directory, {}, access());
      ADD_FAILURE() << row.description;
    } catch (const hub::HuggingFaceDownloadError& e) {
      EXPECT_EQ(e.errorCase(), row.expected) << row.description;
      EXPECT_THAT(e.what(), ::testing::StartsWith(row.description));
      // Only rate-limit errors are checked for their HTTP status, which must equal the scripted
      // 429 or 503.
      if (row.expected == Case::rateLimited) {
        EXPECT_EQ(e.statusCode(), row.answer.status);
      }
    }
    for (const auto& file : filesBelow(directory)) {
      if (row.path == weightsUrl) {
        EXPECT_NE(file, weights) << row.description;
      }
      EXPECT_EQ(file.find(".part"), std::string::npos) << file;
    }
    // This cleanup makes each row start from an empty folder and the hub's normal answer.
    std::filesystem::remove_all(directory);
    hub.removeAnswer(row.path);
  }
}

}  // namespace
}  // namespace hushscribe::parakeet
