// A file mapped read-only, by path or by descriptor: what the runtime reads weights through and
// what the Parakeet engine reads long recordings through.
#include "engines/common/files/mapped_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "engines/common/files/temporary_files.h"
#include "tests/support/temporary_folder.h"

namespace hushscribe::files {
namespace {

class MappedFileTest : public ::testing::Test {
 protected:
  // Writes `size` bytes of a pattern that differs from page to page into `name`.
  std::filesystem::path writeFile(const std::string& name, std::size_t size) {
    contents_.resize(size);
    for (std::size_t i = 0; i < size; ++i) contents_[i] = static_cast<char>(i * 7 + 3);
    const auto path = folder_.path() / name;
    std::ofstream(path, std::ios::binary)
        .write(contents_.data(), static_cast<std::streamsize>(contents_.size()));
    return path;
  }
  bool matchesTheFile(const MappedFile& file) const {
    const auto bytes = file.bytes();
    if (bytes.size() != contents_.size()) return false;
    for (std::size_t i = 0; i < contents_.size(); ++i) {
      if (static_cast<char>(bytes[i]) != contents_[i]) return false;
    }
    return true;
  }
  // The text of the error that opening `path` throws.
  static std::string openError(const std::filesystem::path& path) {
    try {
      MappedFile::open(path);
    } catch (const std::runtime_error& error) {
      return error.what();
    }
    return "(opened)";
  }

  hushscribe::testing::TemporaryFolder folder_;
  std::vector<char> contents_;
};

// The weights mapping: pages given back after packing are read from the file again when touched.
TEST_F(MappedFileTest, ReleasedPagesReadTheFileAgain) {
  const MappedFile file = MappedFile::open(writeFile("data", 5 * 4096 + 123));
  ASSERT_TRUE(matchesTheFile(file));  // every page resident
  // Unaligned at both ends, then the whole file.
  file.releasePages(file.bytes().subspan(100, 3 * 4096));
  EXPECT_TRUE(matchesTheFile(file));
  file.releasePages(file.bytes());
  EXPECT_TRUE(matchesTheFile(file));
}

// A recording's samples stay readable after its descriptor is closed and the file deleted, and
// through a move.
TEST_F(MappedFileTest, ADescriptorsMappingOutlivesTheDescriptorAndTheFile) {
  const auto path = writeFile("samples", 3 * 4096 + 8);
  MappedFile moved;
  {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(fd.get(), 0);
    MappedFile file = MappedFile::map(fd.get());
    moved = std::move(file);
    EXPECT_TRUE(file.bytes().empty());
  }
  std::filesystem::remove(path);
  EXPECT_TRUE(matchesTheFile(moved));
}

TEST_F(MappedFileTest, AnEmptyFileMapsToNoMemory) {
  EXPECT_TRUE(MappedFile::open(writeFile("empty", 0)).bytes().empty());
}

TEST_F(MappedFileTest, FilesThatCannotBeMappedAreNamedInTheError) {
  EXPECT_EQ(openError(folder_.path() / "missing"),
            "cannot open missing: " + std::generic_category().message(ENOENT));
  std::filesystem::create_directory(folder_.path() / "folder");
  EXPECT_EQ(openError(folder_.path() / "folder"), "folder is not a regular file");
  // Neither a device nor a FIFO, which would block the open until a writer came.
  EXPECT_EQ(openError("/dev/null"), "null is not a regular file");
  ASSERT_EQ(::mkfifo((folder_.path() / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(openError(folder_.path() / "fifo"), "fifo is not a regular file");
  EXPECT_THROW(MappedFile::map(-1), std::system_error);
}

}  // namespace
}  // namespace hushscribe::files
