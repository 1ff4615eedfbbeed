/*
 * Checks destinationInside, which maps a repository path to a location under the model folder or
 * throws unsafePath. Ordinary nested paths, and paths with "." segments, resolve under the root.
 * Everything else is refused with one of two messages, depending on whether the path names a
 * folder; that includes a path through a link to a sibling folder.
 */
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
  // The link points outside root, so "linked/x.bin" looks inside but would land elsewhere; it must
  // be refused.
  std::filesystem::create_directory_symlink(folder.path() / "elsewhere", root / "linked");

  EXPECT_EQ(destinationInside(root, "Encoder.mlmodelc/weights/weight.bin"),
            root / "Encoder.mlmodelc/weights/weight.bin");
  EXPECT_EQ(destinationInside(root, "a/./b.json"), root / "a/b.json");

  struct Hostile {
    const char* path;
    bool namesFolder;
  };
  // Rows marked namesFolder end in "." or "/" and get the folder message. All other rows, the
  // empty path included, get the unsafe-path message.
  const Hostile hostile[] = {
      {"", false},
      {"/etc/passwd", false},
      {"..", false},
      {"../x.json", false},
      {"a/../../x.json", false},
      {"Encoder.mlmodelc/..", false},
      {"linked/x.bin", false},
      {".", true},
      {"./", true},
      {"weights/", true},
      {"Encoder.mlmodelc/weights/.", true},
  };
  for (const auto& [path, namesFolder] : hostile) {
    try {
      destinationInside(root, path);
      ADD_FAILURE() << "accepted '" << path << "'";
    } catch (const HuggingFaceDownloadError& e) {
      EXPECT_EQ(e.errorCase(), HuggingFaceDownloadError::Case::unsafePath) << path;
      EXPECT_EQ(std::string(e.what()),
                (namesFolder ? "Refusing repository file with a path that names a folder: "
                             : "Refusing repository file with an unsafe path (absolute, \"..\" or "
                               "outside the model folder): ") +
                    std::string(path));
    }
  }
}

}  // namespace
}  // namespace hushscribe::hub
