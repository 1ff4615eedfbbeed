/*
 * Exercises listRepositoryTree against a local hub whose listings are made up per folder.
 * ListingHub answers every tree request under the repository from a callback and counts the
 * requests. Each test can then check both the files returned and how many listings were fetched.
 * The tests cover the walk's bounds on depth, request count, entry count and path length, the
 * result order when a folder repeats, and an answer cut off by the client's body-size cap.
 */
#include "engines/common/hub/repository_tree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "engines/common/hub/download_error.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/unruly_http_server.h"

namespace hushscribe::hub {
namespace {

using ::testing::ElementsAre;
using Listing = std::function<nlohmann::json(const std::string& folder)>;

// The selection accepts every folder and every file, so bounds and order are tested without any
// filtering.
const TreeSelection kEverything{[](const std::string&) { return true; },
                                [](const std::string&) { return true; }};

nlohmann::json folderEntry(const std::string& path) {
  return {{"type", "directory"}, {"path", path}};
}
nlohmann::json fileEntry(const std::string& path) {
  // Every file claims one byte; the size plays no part in these tests.
  return {{"type", "file"}, {"path", path}, {"size", 1}};
}

// A hub on 127.0.0.1 whose repository "Owner/repo" answers every tree listing from `listing`,
// counting the requests.
class ListingHub {
 public:
  explicit ListingHub(Listing listing) : listing_(std::move(listing)) {
    const std::string root = "/api/models/Owner/repo/tree/main";
    http_.server.Get(
        root + ".*", [this, root](const httplib::Request& request, httplib::Response& response) {
          ++requests_;
          const std::string folder =
              request.path.size() > root.size() ? request.path.substr(root.size() + 1) : "";
          response.set_content(listing_(folder).dump(), "application/json");
        });
    http_.start();
  }

  HubRepository repository() const { return {"Owner/repo", {http_.url(""), std::nullopt}}; }
  std::size_t requests() const { return requests_; }

 private:
  Listing listing_;
  // The count is atomic because the handler runs on the server's thread while the test reads it.
  std::atomic<std::size_t> requests_{0};
  // Declared last, so it is destroyed before listing_ and requests_, which its handler uses.
  testing::LoopbackHttpServer http_;
};

TEST(RepositoryTreeTest, AListingWithoutBoundsIsRefusedAtTheBoundItPasses) {
  struct Case {
    const char* name;
    Listing listing;
    TreeLimits limits;
    std::string description;  // what(), after "Refusing the repository listing at "
    std::size_t requests;
  };
  // This builds one path of 33 "d" segments, one more than the 32-level bound.
  const std::string deep = [] {
    std::string path = "d";
    for (int i = 0; i < 32; ++i) path += "/d";
    return path;
  }();
  // The first row needs one request per level and is refused at the listing whose child would be
  // one level too deep. The second row reaches that depth in the root listing, so one request
  // suffices. The third row goes down the first "a" each time and is refused after five requests.
  // The last two rows exceed the bound by 10 entries and by 1 byte.
  const Case cases[] = {
      {"one more folder in every folder",
       [](const std::string& folder) {
         return nlohmann::json::array({folderEntry(folder.empty() ? "a" : folder + "/a")});
       },
       {},
       "tree/main/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a: it nests "
       "folders deeper than 32 levels",
       33},
      {"a deep folder in one step",
       [&](const std::string&) { return nlohmann::json::array({folderEntry(deep)}); },
       {},
       "tree/main: it nests folders deeper than 32 levels",
       1},
      {"ten folders in every folder",
       [](const std::string& folder) {
         auto entries = nlohmann::json::array();
         for (char c = 'a'; c < 'k'; ++c) {
           entries.push_back(folderEntry(folder.empty() ? std::string(1, c) : folder + "/" + c));
         }
         return entries;
       },
       {.maxListings = 5},
       "tree/main/a/a/a/a/a: it takes more than 5 listing requests",
       5},
      {"many files",
       [](const std::string&) {
         auto entries = nlohmann::json::array();
         for (int i = 0; i < 30; ++i) entries.push_back(fileEntry(std::to_string(i) + ".bin"));
         return entries;
       },
       {.maxEntries = 20},
       "tree/main: it names more than 20 entries",
       1},
      {"a long path",
       [](const std::string&) {
         return nlohmann::json::array({fileEntry(std::string(1025, 'p'))});
       },
       {},
       "tree/main: it names a path longer than 1024 bytes",
       1},
  };
  for (const auto& c : cases) {
    ListingHub hub(c.listing);
    try {
      listRepositoryTree(HttpClient(std::nullopt), hub.repository(), kEverything, {}, c.limits);
      ADD_FAILURE() << c.name;
    } catch (const HuggingFaceDownloadError& e) {
      EXPECT_EQ(e.errorCase(), HuggingFaceDownloadError::Case::listingTooLarge) << c.name;
      EXPECT_EQ(std::string(e.what()), "Refusing the repository listing at " + c.description)
          << c.name;
    }
    // The request count shows the walk stopped at the bound rather than fetching further and
    // failing afterwards.
    EXPECT_EQ(hub.requests(), c.requests) << c.name;
  }
}

TEST(RepositoryTreeTest, FilesComeInListingOrderAndEachFolderIsListedOnce) {
  // The root lists folder "a" twenty times between two files. Yet "a" and "a/b" are each listed
  // once, for three requests in all, and files come out depth first in listing order.
  ListingHub hub([](const std::string& folder) {
    if (folder.empty()) {
      auto entries = nlohmann::json::array({fileEntry("first.json")});
      for (int i = 0; i < 20; ++i) entries.push_back(folderEntry("a"));
      entries.push_back(fileEntry("last.json"));
      return entries;
    }
    if (folder == "a") return nlohmann::json::array({fileEntry("a/x.bin"), folderEntry("a/b")});
    return nlohmann::json::array({fileEntry(folder + "/y.bin")});
  });
  std::vector<std::string> paths;
  for (auto& file : listRepositoryTree(HttpClient(std::nullopt), hub.repository(), kEverything)) {
    paths.push_back(std::move(file.path));
  }
  EXPECT_THAT(paths, ElementsAre("first.json", "a/x.bin", "a/b/y.bin", "last.json"));
  EXPECT_EQ(hub.requests(), 3u);
}

TEST(RepositoryTreeTest, AnOversizeListingIsRefusedWithoutBeingHeldWhole) {
  // The server offers 256 MiB, while the client takes at most 1 MiB of any answer. The listing
  // therefore fails as a download before any JSON is parsed.
  constexpr std::uint64_t kOffered = std::uint64_t{256} << 20;
  testing::UnrulyHttpServer server({.length = kOffered});
  const HttpClient client(std::nullopt, {.maxBodyBytes = std::uint64_t{1} << 20});
  try {
    listRepositoryTree(client, {"Owner/repo", {server.url(), std::nullopt}}, kEverything);
    FAIL() << "an oversize listing was taken";
  } catch (const HuggingFaceDownloadError& e) {
    EXPECT_EQ(e.errorCase(), HuggingFaceDownloadError::Case::downloadFailed);
    EXPECT_STREQ(e.what(), "Failed to download tree/main: the answer is longer than 1048576 bytes");
  }
  // Under a quarter sent shows the client stopped reading at its cap instead of buffering the
  // whole body.
  EXPECT_LT(server.bytesSent(), kOffered / 4);
}

}  // namespace
}  // namespace hushscribe::hub
