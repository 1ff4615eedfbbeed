/*
 * Tests how HubRepository builds API and file addresses from an endpoint, a repository id and a
 * revision, escaping the revision and the listed path, and how HubAccess takes its defaults from
 * REGISTRY_URL and HF_TOKEN.
 */
#include "engines/common/hub/hub_repository.h"

#include <gtest/gtest.h>

#include "tests/support/scoped_environment.h"

namespace hushscribe::hub {
namespace {

TEST(HubRepositoryTest, BuildsListingAndFileAddressesAndRejectsInvalidOnes) {
  const HubRepository repository{"Owner/repo", {"http://hub.example:8080", std::nullopt}};
  EXPECT_EQ(repository.apiUrl("tree/main"),
            "http://hub.example:8080/api/models/Owner/repo/tree/main");
  EXPECT_EQ(repository.downloadUrl("a/b.bin"),
            "http://hub.example:8080/Owner/repo/resolve/main/a/b.bin");
  // The third field is the revision: its space becomes %20, and the file name's space and # become
  // %20 and %23, while the slash between folder and file is kept.
  EXPECT_EQ((HubRepository{"Owner/repo", {"http://hub.example", std::nullopt}, "v 2"})
                .downloadUrl("folder/x y#1.bin"),
            "http://hub.example/Owner/repo/resolve/v%202/folder/x%20y%231.bin")
      << "the revision and the listed path are escaped, their slashes kept";

  try {
    // An endpoint that is not a URL fails as invalidURL, and the message carries the whole address
    // that was built from it.
    HubRepository{"Owner/repo", {"not a url", std::nullopt}}.downloadUrl("x");
    FAIL() << "expected invalidURL";
  } catch (const ModelRegistry::Error& e) {
    EXPECT_EQ(e.errorCase(), ModelRegistry::Error::Case::invalidURL);
    EXPECT_STREQ(e.what(), "Invalid URL construction: not a url/Owner/repo/resolve/main/x");
  }
}

TEST(HubRepositoryTest, AccessDefaultsToTheRegistryAddressAndTheTokenOfTheEnvironment) {
  testing::ScopedEnvironment environment{{"REGISTRY_URL", "http://registry.example"},
                                         {"HF_TOKEN", "hf_from_environment"}};
  const HubAccess access;
  EXPECT_EQ(access.endpoint, "http://registry.example");
  EXPECT_EQ(access.token, "hf_from_environment");
}

}  // namespace
}  // namespace hushscribe::hub
