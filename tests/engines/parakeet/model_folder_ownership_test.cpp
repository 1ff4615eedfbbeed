/*
 * Checks how the engine treats a model folder it does not own, and how it reports a failed retry
 * in its own cache. A damaged user folder fails to load with the cause of its damage, with no hub
 * request, no cache deletion and no file changed. Fetching into a user folder is refused whether
 * or not it is forced. In the engine's cache, a load that fails, is fetched afresh and fails again
 * throws the second error with its type intact and the first cause appended.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "engines/parakeet/asr_models_error.h"
#include "engines/runtime/runtime_error.h"
#include "tests/engines/parakeet/folder_snapshot.h"
#include "tests/engines/parakeet/parakeet_hub_fixture.h"
#include "tests/support/log_capture.h"

namespace hushscribe::parakeet {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The cause the runtime reports for a cut-down coremldata.bin; it appears in the user-folder rows
// and inside the appended first cause.
const std::string kTooShort = "the file is too short for its header";

void truncateTo(const std::filesystem::path& file, std::uintmax_t size) {
  std::filesystem::resize_file(file, size);
}

// A model folder of the user's own next to the engine's cache: the tone model set and a file of
// the user's that has nothing to do with it.
class UserModelFolderTest : public ParakeetHubTest {
 protected:
  // The user folder sits in its own temporary folder, apart from the fixture's cache, so its
  // snapshots hold none of the engine's files.
  UserModelFolderTest() : userFolder(userFiles.path() / "parakeet-tdt-0.6b-v3") {
    tools::writeToneModelSet(userFolder);
    std::ofstream(userFolder / "my notes.txt") << "mine, not the model's";
  }

  // Same hub access and recording loader as sources(), but marked as the user's folder; the tests
  // below rely on this to rule out fetching and deleting.
  ModelSources userSources() { return {access(), loader(), FolderOwnership::userFolder}; }

  testing::TemporaryFolder userFiles;
  std::filesystem::path userFolder;
};

TEST_F(UserModelFolderTest, AFailedLoadReportsItsOwnCauseAndLeavesTheFolderAndTheHubAlone) {
  struct Row {
    const char* damage;
    std::function<void(const std::filesystem::path&)> apply;
    std::string cause;  // part of what()
  };
  const std::vector<Row> rows = {
      {"truncated model file",
       [](const auto& folder) { truncateTo(folder / "Encoder.mlmodelc/coremldata.bin", 20); },
       "Cannot load model \"Encoder.mlmodelc\": " + kTooShort},
      {"model folder missing",
       [](const auto& folder) { std::filesystem::remove_all(folder / "Decoder.mlmodelc"); },
       "Model file not found: Decoder.mlmodelc"},
      {"model folder incomplete",
       [](const auto& folder) {
         std::filesystem::remove(folder / "JointDecision.mlmodelc/coremldata.bin");
       },
       "Missing coremldata.bin in model: JointDecision.mlmodelc"},
      {"vocabulary without tokens",
       [](const auto& folder) { std::ofstream(folder / "parakeet_vocab.json") << "[]"; },
       "Vocabulary file has no tokens"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.damage);
    // Each row damages its own copy, so one row's damage never reaches the next. The snapshot is
    // taken of the copy's parent, so files created beside the model folder would show too.
    const testing::TemporaryFolder copy;
    const auto folder = copy.path() / "parakeet-tdt-0.6b-v3";
    std::filesystem::copy(userFolder, folder, std::filesystem::copy_options::recursive);
    row.apply(folder);
    const auto before = folderSnapshot(copy.path());
    // Cleared per row so the request count below covers only this row's load.
    hub.clearRequests();
    testing::LogCapture log({"DownloadUtils"});

    try {
      AsrModels::load(folder, std::nullopt, AsrModelVersion::v3, {}, userSources());
      ADD_FAILURE() << "the damaged folder loaded";
    } catch (const std::exception& e) {
      EXPECT_THAT(e.what(), HasSubstr(row.cause));
    }
    // folderSnapshot leaves out the packed weights the runtime writes beside a loaded model, so
    // only the user's files are compared.
    EXPECT_EQ(folderSnapshot(copy.path()), before) << "nothing written or deleted";
    EXPECT_EQ(hub.requestCount(), 0u);
    EXPECT_EQ(log.count("Deleting cache"), 0u);
  }
}

TEST_F(UserModelFolderTest, FetchingOrUpdatingIsRefusedForAUserFolder) {
  // With the encoder cut short the folder would need fetching; both the plain and the forced path
  // must still refuse.
  truncateTo(userFolder / "Encoder.mlmodelc/coremldata.bin", 20);
  const auto before = folderSnapshot(userFiles.path());
  for (const bool force : {false, true}) {
    try {
      AsrModels::downloadAndLoad(userFolder, force, AsrModelVersion::v3,
                                 AsrModels::defaultConfiguration(), {}, userSources());
      ADD_FAILURE() << "fetched into a user folder, force " << force;
    } catch (const AsrModelsError& e) {
      EXPECT_EQ(e.errorCase(), AsrModelsError::Case::downloadFailed);
      EXPECT_EQ(std::string(e.what()), "Failed to download ASR models: the folder " +
                                           userFolder.string() +
                                           " is not the engine's model cache");
    }
  }
  EXPECT_EQ(folderSnapshot(userFiles.path()), before);
  EXPECT_EQ(hub.requestCount(), 0u);
  EXPECT_TRUE(calls.empty());
}

// Runs on the fixture's own cache folder, where a failed load is followed by a fresh copy; each
// row makes that copy fail in a different way.
TEST_F(ParakeetHubTest, WhenTheFreshCopyFailsTooTheErrorKeepsItsTypeAndAddsTheFirstCause) {
  const std::string decoderFile = "Decoder.mlmodelc/coremldata.bin";
  const std::string firstCause =
      " (first attempt: Cannot load model \"Decoder.mlmodelc\": " + kTooShort + ")";
  struct Row {
    const char* served;
    std::function<void()> serve;
    std::function<void(const std::exception&)> expectType;
    std::string start;  // of what()
  };
  const std::vector<Row> rows = {
      {"not found",
       [&] {
         hub.answer(std::string("/") + kParakeetRepository + "/resolve/main/" + decoderFile,
                    testing::HubServer::Answer::of(404, "Entry not found"));
       },
       [](const std::exception& e) {
         const auto* error = dynamic_cast<const hub::HuggingFaceDownloadError*>(&e);
         ASSERT_NE(error, nullptr);
         EXPECT_EQ(error->errorCase(), hub::HuggingFaceDownloadError::Case::downloadFailed);
       },
       "Failed to download " + decoderFile + ": HTTP error 404"},
      {"damaged in another way",
       [&] { hub.addFile(kParakeetRepository, decoderFile, std::string(4096, 'x')); },
       [](const std::exception& e) {
         const auto* error = dynamic_cast<const runtime::RuntimeError*>(&e);
         ASSERT_NE(error, nullptr);
         EXPECT_EQ(error->kind(), runtime::RuntimeError::Kind::modelLoadFailed);
       },
       "Cannot load model \"Decoder.mlmodelc\": "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.served);
    // Start each row from a complete download, then cut the decoder so the first load fails with
    // kTooShort.
    download();
    truncateTo(directory / decoderFile, 20);
    row.serve();
    try {
      AsrModels::load(directory, std::nullopt, AsrModelVersion::v3, {}, sources());
      ADD_FAILURE() << "the second attempt loaded";
    } catch (const std::exception& e) {
      row.expectType(e);
      EXPECT_THAT(e.what(), StartsWith(row.start));
      EXPECT_THAT(e.what(), EndsWith(firstCause));
    }
    // Undo the row: drop the cache folder, serve the good decoder again and remove the 404 answer,
    // so the next row starts as the first did.
    std::filesystem::remove_all(directory);
    hub.addFile(kParakeetRepository, decoderFile, modelFile("Decoder.mlmodelc"));
    hub.removeAnswer(std::string("/") + kParakeetRepository + "/resolve/main/" + decoderFile);
  }
}

}  // namespace
}  // namespace hushscribe::parakeet
