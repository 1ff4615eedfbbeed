/*
 * Drives downloadRepositoryFiles against test servers into a scratch folder and checks what is
 * left there afterwards. One test serves a file that is oversized, unannounced, trickling or
 * stalled, and expects a downloadFailed error soon, with little data sent and nothing written.
 * Another seeds leftover files to show which partial-file names a download sweeps away. A third
 * lists a path that is, or collides with, a folder. Each test reads the folder back through
 * filesBelow.
 */
#include "engines/common/hub/repository_download.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "engines/common/hub/download_error.h"
#include "engines/common/hub/partial_file.h"
#include "tests/support/hub_server.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/unruly_http_server.h"

namespace hushscribe::hub {
namespace {

using testing::TemporaryFolder;
using ::testing::UnorderedElementsAreArray;

// Every file and link below `folder`, relative to it.
std::vector<std::string> filesBelow(const std::filesystem::path& folder) {
  // Only non-folders and links are collected, so the result lists files rather than the folders
  // that hold them.
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    // The iterator does not follow links, but is_directory() does, so a link to a folder would be
    // skipped without the is_symlink() test; with it, the link is listed as one entry and not
    // walked into.
    if (entry.is_symlink() || !entry.is_directory()) {
      found.push_back(entry.path().lexically_relative(folder).string());
    }
  }
  return found;
}

void writeFile(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  // Parent folders are created first. The stream is a temporary, so the content is flushed and the
  // file closed by the end of the statement.
  std::ofstream(path, std::ios::binary) << content;
}

TEST(RepositoryDownloadTest, AMisbehavingFileTransferEndsSoonAndLeavesNothingBehind) {
  using Answer = testing::UnrulyHttpServer::Answer;
  using namespace std::chrono_literals;
  // The server offers 256 MiB, and a failing case may let through at most a quarter of that, as
  // checked below.
  constexpr std::uint64_t kOffered = std::uint64_t{256} << 20;
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  struct Case {
    Answer answer;
    std::int64_t listedSize;
    HttpClient::Limits limits;
    std::string reason;  // what() after "Failed to download weights.bin: "
  };
  // Row one announces its full length while the listing says 1000 bytes. Row two sends no length
  // and the listing gives -1, so only maxDownloadBytes bounds it. The last two slow the answer,
  // each with the other timer set to 30 s so that only the rule under test can fire.
  const Case cases[] = {
      {{.length = kOffered}, 1000, {}, "received more than the 1000 bytes the listing said"},
      {{.length = kOffered, .announced = false},
       -1,
       {.maxDownloadBytes = kMiB},
       "received more than 1048576 bytes, the most taken of a file the listing gives no size for"},
      {{.pace = Answer::Pace::trickle, .length = kMiB},
       static_cast<std::int64_t>(kMiB),
       {.stallTimeout = 30s, .lowSpeedWindow = 1s},
       "the transfer was slower than 1024 bytes a second for 1 s"},
      {{.pace = Answer::Pace::stall, .length = kMiB},
       static_cast<std::int64_t>(kMiB),
       {.stallTimeout = 1s, .lowSpeedWindow = 30s},
       "the transfer stalled: no data for 1 s"},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh folder and server, so leftovers from one case cannot hide another's.
    TemporaryFolder scratch;
    const auto folder = scratch.path() / "repo";
    testing::UnrulyHttpServer server(c.answer);
    const auto started = std::chrono::steady_clock::now();
    try {
      // The client is built per case with that case's limits. Returning normally is itself a
      // failure, since every answer here misbehaves.
      downloadRepositoryFiles(HttpClient(std::nullopt, c.limits),
                              {"Owner/repo", {server.url(), std::nullopt}},
                              {{"weights.bin", c.listedSize}}, folder);
      ADD_FAILURE() << c.reason;
    } catch (const HuggingFaceDownloadError& e) {
      EXPECT_EQ(e.errorCase(), HuggingFaceDownloadError::Case::downloadFailed);
      EXPECT_EQ(std::string(e.what()), "Failed to download weights.bin: " + c.reason);
    }
    // Well within the program's own 60 s, let alone forever.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << c.reason;
    // Sent bytes well under a quarter of the offer show that the client stopped reading, rather
    // than draining the body and judging it afterwards.
    EXPECT_LT(server.bytesSent(), kOffered / 4) << c.reason;
    // Nothing may remain inside the repository folder, and the scratch folder may hold only that
    // folder, so no partial file was left beside it either.
    EXPECT_THAT(filesBelow(folder), ::testing::IsEmpty()) << c.reason;
    EXPECT_EQ(scratch.entries(), std::vector{folder}) << c.reason;
  }
}

TEST(RepositoryDownloadTest, StalePartialFilesOfOurNamingGoAtTheNextDownloadAndNothingElse) {
  TemporaryFolder scratch;
  const auto folder = scratch.path() / "repo";
  const auto outside = scratch.path() / "outside.bin";
  writeFile(outside, "not ours");
  struct Entry {
    std::string path;
    bool kept;
  };
  // Only a dot, a file name, ".part-" and exactly six letters or digits, of either case, count as
  // ours. A missing leading dot, another suffix, five or seven characters, a dash in the tag or no
  // file name all keep the file.
  const Entry plainFiles[] = {
      {".weights.bin.part-ABC123", false},
      {"Encoder.mlmodelc/weights/.weight.bin.part-x1Y2z3", false},
      {"notes.part", true},
      {".weights.bin.partial", true},
      {"weights.bin.part-ABC123", true},
      {".weights.bin.part-ABC12", true},
      {".weights.bin.part-ABC1234", true},
      {".weights.bin.part-ABC-12", true},
      {".part-ABC123", true},
  };
  // A link with our naming goes into the kept list first. It points at a file outside the folder,
  // and both the link and that file must survive.
  std::vector<std::string> kept = {".linked.bin.part-LNK001"};
  for (const auto& entry : plainFiles) {
    writeFile(folder / entry.path, "left over");
    if (entry.kept) kept.push_back(entry.path);
  }
  std::filesystem::create_symlink(outside, folder / kept.front());
  // A folder with our naming must stay too; the sweep removes matching plain files only.
  std::filesystem::create_directories(folder / ".folder.part-DIR001");
  // A download into the same folder that is still running, in another program.
  const PartialFile live(folder / "Encoder.mlmodelc/live.bin");
  for (const auto& name : filesBelow(folder / "Encoder.mlmodelc")) {
    if (name.starts_with(".live.bin.part-")) kept.push_back("Encoder.mlmodelc/" + name);
  }
  // This confirms the live partial file was found, so the test cannot pass for want of it.
  ASSERT_EQ(kept.back().find("Encoder.mlmodelc/.live.bin.part-"), 0u);
  testing::HubServer hub;
  hub.addFile("Owner/repo", "weights.bin", "fresh");

  // The sweep is judged across this single download of weights.bin.
  downloadRepositoryFiles(HttpClient(std::nullopt), {"Owner/repo", {hub.baseURL(), std::nullopt}},
                          {{"weights.bin", 5}}, folder);

  kept.push_back("weights.bin");
  EXPECT_THAT(filesBelow(folder), UnorderedElementsAreArray(kept));
  EXPECT_TRUE(std::filesystem::is_directory(folder / ".folder.part-DIR001"));
  EXPECT_TRUE(std::filesystem::exists(outside));
}

TEST(RepositoryDownloadTest, AListedFileWhosePathIsAFolderIsRefusedAndTheFolderKept) {
  struct Case {
    std::vector<ListedFile> files;
    HuggingFaceDownloadError::Case expected;
    std::string description;
  };
  // A trailing slash is refused as a path, as unsafePath. A plain name that matches a folder
  // already on disk fails only when it is written, after "weights/keep.bin" has been fetched.
  const Case cases[] = {
      {{{"weights/", 4}},
       HuggingFaceDownloadError::Case::unsafePath,
       "Refusing repository file with a path that names a folder: weights/"},
      {{{"weights/keep.bin", 4}, {"weights", 4}},
       HuggingFaceDownloadError::Case::downloadFailed,
       "Failed to download weights: a folder stands where the file belongs"},
  };
  testing::HubServer hub;
  hub.addFile("Owner/repo", "weights", "file");
  hub.addFile("Owner/repo", "weights/keep.bin", "kept");
  for (const auto& c : cases) {
    TemporaryFolder scratch;
    const auto folder = scratch.path() / "repo";
    // Each case starts with the folder holding weights/keep.bin, the only entry allowed
    // afterwards.
    writeFile(folder / "weights/keep.bin", "kept");
    try {
      downloadRepositoryFiles(HttpClient(std::nullopt),
                              {"Owner/repo", {hub.baseURL(), std::nullopt}}, c.files, folder);
      ADD_FAILURE() << c.description;
    } catch (const HuggingFaceDownloadError& e) {
      EXPECT_EQ(e.errorCase(), c.expected);
      EXPECT_EQ(std::string(e.what()), c.description);
    }
    EXPECT_EQ(filesBelow(folder), std::vector<std::string>{"weights/keep.bin"}) << c.description;
  }
}

}  // namespace
}  // namespace hushscribe::hub
