/*
 * Tests HubClient against a local HubServer holding one repository: three model folders of two
 * files each plus config.json, seven files in all. Listing filters the repository's files by glob
 * patterns. snapshot downloads the matching files into models/ plus the repository id under the
 * client's folder, skips files already present at the listed size, reports progress that never
 * goes back and refuses unsafe listed paths before writing. latestRevision returns the sha only
 * from a 200 answer holding a JSON object with a string sha.
 */
#include "engines/common/hub/hub_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "engines/common/hub/download_error.h"
#include "engines/common/hub/latest_revision.h"
#include "engines/common/hub/model_registry.h"
#include "tests/support/hub_server.h"
#include "tests/support/temporary_folder.h"

namespace hushscribe::hub {
namespace {

using ::testing::ElementsAre;
using testing::HubServer;
using testing::TemporaryFolder;
using ::testing::UnorderedElementsAre;

constexpr const char* kRepo = "Corvanta/sotterra-coreml";

// Read in binary as a whole, so contents compare byte for byte.
std::string contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class HubClientTest : public ::testing::Test {
 protected:
  HubClientTest() {
    for (const char* folder :
         {"openai_whisper-large-v3", "distil-whisper_distil-large-v3", "openai_whisper-small"}) {
      const std::string base = std::string(folder) + "/";
      hub.addFile(kRepo, base + "MelSpectrogram.mlmodelc/coremldata.bin", "mel-" + base);
      hub.addFile(kRepo, base + "AudioEncoder.mlmodelc/weights/weight.bin", "weights-" + base);
    }
    hub.addFile(kRepo, "config.json", "{}");
  }

  // Each call builds a new client on the same folder and hub, so a repeated snapshot knows only
  // what the folder already holds.
  HubClient client(const std::optional<std::string>& token = std::nullopt) const {
    return HubClient({folder.path(), hub.baseURL(), token});
  }

  HubServer hub;
  TemporaryFolder folder;
};

TEST_F(HubClientTest, ListsTheFilesMatchingGlobPatterns) {
  EXPECT_THAT(client().listFiles(kRepo, {"*small/*"}),
              UnorderedElementsAre("openai_whisper-small/AudioEncoder.mlmodelc/weights/weight.bin",
                                   "openai_whisper-small/MelSpectrogram.mlmodelc/coremldata.bin"));
  EXPECT_EQ(client().listFiles(kRepo, {"*large-v3/*"}).size(), 4u);
  EXPECT_EQ(client().listFiles(kRepo, {"*openai*large-v3/*"}).size(), 2u);
  EXPECT_THAT(client().listFiles(kRepo, {"config.json"}), ElementsAre("config.json"));
  EXPECT_EQ(client().listFiles(kRepo, {}).size(), 7u);
  // The listing is fetched from the revision endpoint for main.
  EXPECT_EQ(hub.requests().at(0).path, std::string("/api/models/") + kRepo + "/revision/main");
}

TEST_F(HubClientTest, SnapshotFetchesOnlyMatchingFilesOnceAndReportsProgress) {
  std::vector<SnapshotProgress> reports;
  const auto root = client("secret").snapshot(
      kRepo, {"*small/*"}, "main", [&](const SnapshotProgress& p) { reports.push_back(p); });

  EXPECT_EQ(root, folder.path() / "models" / kRepo);
  EXPECT_EQ(contents(root / "openai_whisper-small/AudioEncoder.mlmodelc/weights/weight.bin"),
            "weights-openai_whisper-small/");
  // The mlmodelc folder exists because a file inside it was fetched; unmatched folders and
  // config.json are never written.
  EXPECT_TRUE(std::filesystem::exists(root / "openai_whisper-small/MelSpectrogram.mlmodelc"));
  EXPECT_FALSE(std::filesystem::exists(root / "openai_whisper-large-v3"));
  EXPECT_FALSE(std::filesystem::exists(root / "config.json"));
  // Every request, the listing and the downloads alike, carried the token.
  for (const auto& request : hub.requests()) EXPECT_EQ(request.authorization, "Bearer secret");

  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().completedFiles, 2u);
  EXPECT_EQ(reports.back().totalFiles, 2u);
  EXPECT_DOUBLE_EQ(reports.back().fractionCompleted, 1.0);
  // fractionCompleted never decreases from one report to the next and ends at exactly 1.0 after
  // both files.
  for (std::size_t i = 1; i < reports.size(); ++i) {
    EXPECT_GE(reports[i].fractionCompleted, reports[i - 1].fractionCompleted);
  }

  hub.clearRequests();
  client().snapshot(kRepo, {"*small/*"});
  ASSERT_EQ(hub.requestCount(), 1u) << "only the listing: the files are already there";

  const auto changed = root / "openai_whisper-small/MelSpectrogram.mlmodelc/coremldata.bin";
  // Rewriting one file with another length makes it stale, so the next snapshot adds two requests,
  // the listing and that file, and restores its content.
  std::ofstream(changed) << "a different length";
  client().snapshot(kRepo, {"*small/*"});
  EXPECT_EQ(hub.requestCount(), 3u) << "the listing again and the one file whose size differs";
  EXPECT_EQ(contents(changed), "mel-openai_whisper-small/");
}

TEST_F(HubClientTest, SnapshotRefusesUnsafeListedPathsBeforeWritingAnything) {
  for (const char* hostile :
       {"../outside.bin", "/etc/hushscribe.bin", "openai_whisper-small/../../../outside.bin"}) {
    // Each listing pairs a harmless path with a hostile one, so the check must cover the whole
    // listing before the first download.
    hub.answer(
        std::string("/api/models/") + kRepo + "/revision/main",
        HubServer::Answer::of(200, nlohmann::json{{"siblings",
                                                   {{{"rfilename", "openai_whisper-small/a.bin"}},
                                                    {{"rfilename", hostile}}}}}
                                       .dump()));
    try {
      client().snapshot(kRepo, {});
      FAIL() << hostile;
    } catch (const HuggingFaceDownloadError& e) {
      EXPECT_EQ(e.errorCase(), HuggingFaceDownloadError::Case::unsafePath);
      EXPECT_EQ(e.path(), hostile);
    }
    // Not even the harmless file or the models folder was created.
    EXPECT_TRUE(std::filesystem::is_empty(folder.path())) << hostile;
  }
}

TEST(LatestRevisionTest, ReturnsTheShaOnlyFromASuccessfulObjectAnswer) {
  HubServer hub;
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> expected;
  };
  // Only the first row qualifies; the others fail on status, a top-level array, a missing sha, a
  // numeric sha and a body that is not JSON.
  const Case cases[] = {
      {200, R"({"id":"x","sha":"abc123"})", "abc123"},
      {404, R"({"sha":"abc123"})", std::nullopt},
      {200, R"([{"sha":"abc123"}])", std::nullopt},
      {200, R"({"id":"x"})", std::nullopt},
      {200, R"({"sha":42})", std::nullopt},
      {200, "not json", std::nullopt},
  };
  for (const auto& c : cases) {
    hub.answer("/api/models/Owner/repo", HubServer::Answer::of(c.status, c.body));
    EXPECT_EQ(latestRevision("Owner/repo", hub.baseURL()), c.expected) << c.body;
  }
  hub.clearRequests();
  std::string goneAddress;
  {
    HubServer gone;
    goneAddress = gone.baseURL();
  }
  // A closed port and an address that cannot be parsed both give nullopt instead of throwing.
  EXPECT_EQ(latestRevision("Owner/repo", goneAddress), std::nullopt);
  EXPECT_EQ(latestRevision("Owner/repo", "not an address"), std::nullopt);
}

}  // namespace
}  // namespace hushscribe::hub
