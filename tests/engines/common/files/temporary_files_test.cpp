/*
 * Tests how private temporary locations are chosen and created. userTemporaryDirectory prefers
 * XDG_RUNTIME_DIR and otherwise uses a per-user folder under /tmp. userLargeTemporaryDirectory
 * builds a folder under the cache home. ensurePrivateDirectory and createExclusiveFile refuse
 * anything another user could have prepared. Environment changes go through ScopedEnvironment so
 * each case restores what it set, and a last test checks the format and uniqueness of
 * randomUuidString.
 */
#include "engines/common/files/temporary_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <system_error>

#include "engines/common/uuid.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temporary_folder.h"

namespace hushscribe::files {
namespace {

// lstat reports the entry itself rather than a link's target, and masking with 07777 keeps the
// setuid, setgid and sticky bits too, so any extra bit also fails a 0700 comparison.
mode_t modeOf(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

TEST(UserTemporaryDirectory, UsesThePrivateRuntimeFolder) {
  testing::TemporaryFolder runtime;  // mkdtemp makes it 0700
  testing::ScopedEnvironment env("XDG_RUNTIME_DIR", runtime.path().string());
  EXPECT_EQ(userTemporaryDirectory(), runtime.path());
}

TEST(UserTemporaryDirectory, FallsBackToAPrivateFolderUnderTmpWhenTheRuntimeFolderIsUnfit) {
  testing::TemporaryFolder shared;
  std::filesystem::permissions(shared.path(), std::filesystem::perms::all);
  const std::filesystem::path expected = "/tmp/hushscribe-" + std::to_string(::geteuid());
  // Three unfit values: unset, relative, and a folder opened to mode 0777; each must lead to the
  // same fallback path built from the effective user id, and that folder must end up at 0700.
  for (const std::optional<std::string>& runtime :
       {std::optional<std::string>{}, std::optional<std::string>{"relative/run"},
        std::optional<std::string>{shared.path().string()}}) {
    testing::ScopedEnvironment env("XDG_RUNTIME_DIR", runtime);
    EXPECT_EQ(userTemporaryDirectory(), expected) << runtime.value_or("(unset)");
    EXPECT_EQ(modeOf(expected), 0700u);
  }
}

TEST(UserLargeTemporaryDirectory, IsAPrivateFolderInTheCacheFolderOnDisk) {
  testing::TemporaryFolder home;
  testing::TemporaryFolder cache;
  testing::ScopedEnvironment env{{"HOME", home.path().c_str()}};
  struct Row {
    std::optional<std::string> cacheHome;
    std::filesystem::path expected;
  };
  // An absolute XDG_CACHE_HOME is used directly, while an unset or relative one falls back to
  // HOME/.cache, so the last two rows expect the same path.
  for (const auto& row : {Row{cache.path().string(), cache / "hushscribe" / "tmp"},
                          Row{std::nullopt, home / ".cache" / "hushscribe" / "tmp"},
                          Row{"relative/cache", home / ".cache" / "hushscribe" / "tmp"}}) {
    // Passing nullptr unsets the variable for this row.
    env.set("XDG_CACHE_HOME", row.cacheHome ? row.cacheHome->c_str() : nullptr);
    EXPECT_EQ(userLargeTemporaryDirectory(), row.expected) << row.cacheHome.value_or("(unset)");
    EXPECT_EQ(modeOf(row.expected), 0700u);
    EXPECT_NO_THROW(userLargeTemporaryDirectory()) << "made once, fine afterwards";
  }

  // Widening the folder already made to 0777 must make the next call throw instead of accepting
  // it.
  std::filesystem::permissions(cache / "hushscribe" / "tmp", std::filesystem::perms::all);
  env.set("XDG_CACHE_HOME", cache.path().c_str());
  EXPECT_THROW(userLargeTemporaryDirectory(), TemporaryFileError) << "open to other users";
  { std::ofstream(home / "blocked"); }
  env.set("XDG_CACHE_HOME", (home / "blocked").c_str());
  try {
    userLargeTemporaryDirectory();
    ADD_FAILURE() << "made a folder inside a file";
  } catch (const TemporaryFileError& error) {
    // The error names the first folder that could not be made, the hushscribe entry inside the
    // regular file, not the tmp folder below it.
    EXPECT_EQ(error.path(), home / "blocked" / "hushscribe");
  }
}

TEST(EnsurePrivateDirectory, CreatesAFolderOnlyItsOwnerMayEnter) {
  testing::TemporaryFolder base;
  ensurePrivateDirectory(base / "private");
  EXPECT_EQ(modeOf(base / "private"), 0700u);
  EXPECT_NO_THROW(ensurePrivateDirectory(base / "private"));  // existing and fine
}

TEST(EnsurePrivateDirectory, RefusesFoldersSomeoneElseCouldHavePlanted) {
  testing::TemporaryFolder base;
  std::filesystem::create_directory(base / "open");
  // Mode 0750 is refused, so group read and execute alone disqualify a folder, not only write
  // access.
  std::filesystem::permissions(base / "open", std::filesystem::perms::owner_all |
                                                  std::filesystem::perms::group_read |
                                                  std::filesystem::perms::group_exec);
  // The second argument copies attributes from base, and chmod then sets 0700, so the target
  // itself is fit and the symlink is the only reason for refusing link.
  std::filesystem::create_directory(base / "target", base.path());
  ::chmod((base / "target").c_str(), 0700);
  std::filesystem::create_directory_symlink(base / "target", base / "link");
  { std::ofstream(base / "file"); }

  for (const char* name : {"open", "link", "file"}) {
    EXPECT_THROW(ensurePrivateDirectory(base / name), TemporaryFileError) << name;
  }
  // Giving the folder another owner needs root, so this case runs only as root; the folder is
  // otherwise fit, which leaves ownership as the cause.
  if (::geteuid() == 0) {
    std::filesystem::create_directory(base / "foreign");
    ::chmod((base / "foreign").c_str(), 0700);
    ASSERT_EQ(::chown((base / "foreign").c_str(), 4242, 4242), 0);
    EXPECT_THROW(ensurePrivateDirectory(base / "foreign"), TemporaryFileError);
  }
}

TEST(CreateExclusiveFile, MakesAnOwnerOnlyFileAndNeverReusesOrFollowsAnExistingName) {
  testing::TemporaryFolder base;
  {
    UniqueFd fd = createExclusiveFile(base / "new.raw");
    EXPECT_GE(fd.get(), 0);
  }
  EXPECT_EQ(modeOf(base / "new.raw"), 0600u);
  // A second creation on an existing name throws instead of truncating or reopening it.
  EXPECT_THROW(createExclusiveFile(base / "new.raw"), std::system_error);

  // The link points at a name that does not exist, so creation must fail on the link itself
  // instead of following it and creating the target.
  std::filesystem::create_symlink(base / "elsewhere", base / "trap.raw");
  EXPECT_THROW(createExclusiveFile(base / "trap.raw"), std::system_error);
  EXPECT_FALSE(std::filesystem::exists(base / "elsewhere"));
}

// 8-4-4-4-12 upper-case hex digits, version 4, RFC 4122 variant.
bool isVersionFourUuid(const std::string& text) {
  // 36 characters are 32 hex digits plus dashes at indices 8, 13, 18 and 23; lower-case letters
  // are rejected.
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = text[i];
    if (dash != (c == '-')) return false;
    if (!dash && !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  // Index 14 is the first digit of the third group, the version, and index 19 starts the fourth
  // group, whose leading digit must be 8, 9, A or B.
  return text[14] == '4' && std::string("89AB").find(text[19]) != std::string::npos;
}

TEST(RandomUuidString, IsAVersionFourUuidThatDoesNotRepeat) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string uuid = randomUuidString();
    EXPECT_TRUE(isVersionFourUuid(uuid)) << uuid;
    seen.insert(uuid);
  }
  // The set holds 100 entries only if no two of the 100 values were equal.
  EXPECT_EQ(seen.size(), 100u);
  // Well formed except that the character at index 14 is 3, so the version check alone rejects it.
  EXPECT_FALSE(isVersionFourUuid("E621E1F8-C36C-395A-93FC-0C247A3E6E5F"));
}

}  // namespace
}  // namespace hushscribe::files
