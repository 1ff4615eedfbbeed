/*
 * Checks that a repository download refuses two kinds of bad listing answer from the fixture hub.
 * One is an HTML page served where the tree listing's JSON is expected. The other is a listed path
 * that would land outside the download folder. Each is expected to raise HuggingFaceDownloadError
 * with a specific case, before any file is fetched or written.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/engines/parakeet/parakeet_hub_fixture.h"

namespace hushscribe::parakeet {
namespace {

using Answer = testing::HubServer::Answer;
using hub::HuggingFaceDownloadError;

// API path of the repository's top-level listing; a subfolder's listing appends the folder name to
// it.
const std::string kListing = std::string("/api/models/") + kParakeetRepository + "/tree/main";

TEST_F(ParakeetHubTest, HtmlInsteadOfAListingQuotesAtMostAHundredCharacters) {
  // 150 characters, several of them two bytes long, after white space that does not count.
  std::string page = "<!DOCTYPE html><html><body>Überlastet – ";
  while (page.size() < 400) page += "é";
  struct Row {
    std::string body;
    std::string snippet;
  };
  const std::string firstHundred = [&] {
    std::string text = "<!DOCTYPE html><html><body>Überlastet – ";
    // The prefix is 40 characters, because Ü and – count once each despite their extra bytes, so
    // 60 é make the expected quote exactly 100 characters: the cut is made in characters, not
    // bytes.
    for (int i = 0; i < 100 - 40; ++i) text += "é";
    return text;
  }();
  // First row: the leading newline and spaces are dropped and the quote is cut. Second row: the
  // page is under 100 characters, so it is quoted whole.
  const Row rows[] = {
      {"\n  " + page, firstHundred},
      {"Service unavailable <!doctype HTML>", "Service unavailable <!doctype HTML>"},
  };
  for (const auto& row : rows) {
    hub.answer(kListing, Answer::of(200, row.body, "text/html"));
    try {
      download();
      ADD_FAILURE() << "an HTML page was taken for a listing";
    } catch (const HuggingFaceDownloadError& e) {
      EXPECT_EQ(e.errorCase(), HuggingFaceDownloadError::Case::htmlErrorResponse);
      EXPECT_EQ(std::string(e.what()),
                "HuggingFace returned HTML instead of JSON for tree/main (rate limit or server "
                "issue): " +
                    row.snippet);
    }
  }
}

TEST_F(ParakeetHubTest, HostileListedPathsAreRefusedBeforeAnythingIsWritten) {
  const std::string encoderListing = kListing + "/Encoder.mlmodelc";
  struct Row {
    std::string listing;
    std::string hostilePath;
  };
  // Rows: a parent-relative path, an absolute path, and two escapes from the Encoder subfolder's
  // listing, one of them climbing out through a nested folder.
  const Row rows[] = {
      {kListing, "../outside.json"},
      {kListing, "/tmp/hushscribe-absolute.json"},
      {encoderListing, "Encoder.mlmodelc/../../../outside.bin"},
      {encoderListing, "Encoder.mlmodelc/weights/../../../outside.txt"},
  };
  for (const auto& row : rows) {
    auto entries = nlohmann::json::array();
    entries.push_back({{"type", "file"}, {"path", row.hostilePath}, {"size", 4}});
    // A top-level row also lists a valid folder and file, and a subfolder row lists a valid file,
    // so refusal must come before any valid entry is handled.
    if (row.listing == kListing) {
      entries.push_back({{"type", "directory"}, {"path", "Encoder.mlmodelc"}});
      entries.push_back({{"type", "file"}, {"path", "config.json"}, {"size", 2}});
    } else {
      entries.push_back(
          {{"type", "file"}, {"path", "Encoder.mlmodelc/coremldata.bin"}, {"size", 24}});
    }
    hub.answer(row.listing, Answer::of(200, entries.dump()));
    hub.clearRequests();
    try {
      DownloadUtils::downloadRepo(Repo::parakeet, directory, {}, access());
      ADD_FAILURE() << "accepted " << row.hostilePath;
    } catch (const HuggingFaceDownloadError& e) {
      EXPECT_EQ(e.errorCase(), HuggingFaceDownloadError::Case::unsafePath);
      EXPECT_EQ(e.path(), row.hostilePath);
    }
    // No file requests and an empty cache: the path check runs on the listing, before any
    // transfer.
    EXPECT_EQ(fileRequests(), 0u) << row.hostilePath;
    EXPECT_TRUE(filesBelow(cache.path()).empty()) << row.hostilePath;
    EXPECT_FALSE(std::filesystem::exists("/tmp/hushscribe-absolute.json"));
    // Removed so that the next row starts from the hub's usual answer at this listing.
    hub.removeAnswer(row.listing);
  }
}

}  // namespace
}  // namespace hushscribe::parakeet
