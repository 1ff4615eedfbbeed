#include "engines/common/hub/repository_path.h"

#include <gtest/gtest.h>

#include "engines/common/hub/download_error.h"
#include "tests/support/temporary_folder.h"

namespace hushscribe::hub {
namespace {

TEST(RepositoryPathTest, KeepsFilesInsideTheFolderAndRefusesEverythingElse) {
  testing::TemporaryFolder folder;
  const auto root = folder.path() / "repo";
  std::filesystem::create_directories(root);
  std::filesystem::create_directories(folder.path() / "elsewhere");
  std::filesystem::create_directory_symlink(folder.path() / "elsewhere", root / "linked");

  EXPECT_EQ(destinationInside(root, "Encoder.mlmodelc/weights/weight.bin"),
            root / "Encoder.mlmodelc/weights/weight.bin");
  EXPECT_EQ(destinationInside(root, "a/./b.json"), root / "a/b.json");

  for (const char* hostile : {"", "/etc/passwd", "..", "../x.json", "a/../../x.json",
                              "Encoder.mlmodelc/..", "linked/x.bin", "."}) {
    try {
      destinationInside(root, hostile);
      ADD_FAILURE() << "accepted '" << hostile << "'";
    } catch (const HuggingFaceDownloadError& e) {
      EXPECT_EQ(e.errorCase(), HuggingFaceDownloadError::Case::unsafePath) << hostile;
    }
  }
}

}  // namespace
}  // namespace hushscribe::hub
