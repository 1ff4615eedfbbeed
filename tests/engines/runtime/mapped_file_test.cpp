// The weights mapping: pages given back after packing are read from the file again when touched.
#include "engines/runtime/format/mapped_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "tests/support/temporary_folder.h"

namespace hushscribe::runtime::format {
namespace {

TEST(MappedFileTest, ReleasedPagesReadTheFileAgain) {
  const hushscribe::testing::TemporaryFolder folder;
  std::vector<char> contents(5 * 4096 + 123);
  for (std::size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>(i * 7 + 3);
  std::ofstream(folder.path() / "data", std::ios::binary)
      .write(contents.data(), static_cast<std::streamsize>(contents.size()));
  const MappedFile file(folder.path() / "data");
  const auto bytes = file.bytes();
  ASSERT_EQ(bytes.size(), contents.size());
  const auto matchesTheFile = [&] {
    for (std::size_t i = 0; i < contents.size(); ++i) {
      if (static_cast<char>(bytes[i]) != contents[i]) return false;
    }
    return true;
  };
  ASSERT_TRUE(matchesTheFile());  // every page resident
  // Unaligned at both ends, then the whole file.
  file.releasePages(bytes.subspan(100, 3 * 4096));
  EXPECT_TRUE(matchesTheFile());
  file.releasePages(bytes);
  EXPECT_TRUE(matchesTheFile());
}

}  // namespace
}  // namespace hushscribe::runtime::format
