/*
 * Checks the lifecycle of a locked, owner-only temporary file. It is created exclusively with mode
 * 0600, and it holds an flock that another open of the path cannot take. It can be removed by path
 * while its descriptor stays usable, it is deleted only by its owner after a move, and
 * removeLiveTemporaryFilesAndExit sweeps it away at exit. A separate test runs
 * removeStaleTemporaryFiles over a folder of stale, live, locked, linked, special and
 * foreign-named entries and shows which of them it deletes.
 */
#include "engines/common/files/live_temporary_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "tests/support/temporary_folder.h"

namespace hushscribe::files {
namespace {

// Whether another open file description can take the file's lock, as a sweep would try.
bool lockedByAnother(const std::filesystem::path& path) {
  // Opening the path again gives a separate open file description, so flock here competes with the
  // file's own lock instead of sharing it, as a duplicated descriptor would.
  const UniqueFd other(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_GE(other.get(), 0) << path;
  // LOCK_NB turns a held lock into an immediate EWOULDBLOCK failure instead of a wait; success or
  // any other error counts as not locked, and a lock taken here ends when other closes.
  return ::flock(other.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

TEST(LiveTemporaryFile, IsAPrivateLockedFileUntilRemovedAndGoneAtItsEndAtTheLatest) {
  testing::TemporaryFolder folder;
  {
    LiveTemporaryFile file(folder / "a.raw");
    EXPECT_EQ(file.path(), folder / "a.raw");
    struct stat info {};
    ASSERT_EQ(::fstat(file.fd(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(lockedByAnother(folder / "a.raw"));
    // Constructing on a name that already exists throws instead of opening it, so two owners can
    // never share one path.
    EXPECT_THROW(LiveTemporaryFile(folder / "a.raw"), std::system_error) << "never reused";

    ASSERT_EQ(::write(file.fd(), "abcd", 4), 4);
    // Removing unlinks the name but keeps the descriptor open, and the second call on an already
    // removed file is expected to pass quietly.
    file.remove();
    EXPECT_FALSE(std::filesystem::exists(folder / "a.raw"));
    file.remove();
    char back[4] = {};
    EXPECT_EQ(::pread(file.fd(), back, 4, 0), 4) << "still open after removal";
  }
  {
    LiveTemporaryFile first(folder / "b.raw");
    const LiveTemporaryFile moved(std::move(first));
    // After the move, first no longer owns the file, so its remove leaves the file in place; moved
    // deletes it when the block ends.
    first.remove();
    EXPECT_TRUE(std::filesystem::exists(folder / "b.raw")) << "only the new owner deletes it";
  }
  // Every file made above is gone, whether removed explicitly or by a destructor at the end of its
  // block.
  EXPECT_TRUE(folder.entries().empty());
}

// A program ended this way leaves none of its live files behind, and nothing else is touched.
TEST(LiveTemporaryFileDeathTest, AnInterruptedProgramDeletesItsLiveFilesAndExits) {
  testing::TemporaryFolder folder;
  std::ofstream(folder / "unrelated.raw") << "kept";
  // EXPECT_EXIT runs the block in a child process, so the exit and its deletions happen there and
  // the parent only inspects the folder afterwards; early.raw shows that an already removed file
  // does not disturb the sweep.
  EXPECT_EXIT(
      {
        LiveTemporaryFile removedBefore(folder / "early.raw");
        removedBefore.remove();
        const LiveTemporaryFile one(folder / "one.raw");
        const LiveTemporaryFile two(folder / "two.raw");
        removeLiveTemporaryFilesAndExit(143);
      },
      ::testing::ExitedWithCode(143), "");
  // one.raw and two.raw were deleted although their destructors never ran, and the file not made
  // through LiveTemporaryFile is left alone.
  EXPECT_EQ(folder.entries(), std::vector<std::filesystem::path>{folder / "unrelated.raw"});
}

TEST(RemoveStaleTemporaryFiles, DeletesOnlyUnlockedRegularFilesOfOurNaming) {
  testing::TemporaryFolder folder;
  testing::TemporaryFolder elsewhere;
  std::ofstream(folder / "ours-stale") << "left by a run that was killed";
  const LiveTemporaryFile live(folder / "ours-live");
  std::ofstream(folder / "ours-held") << "locked by another process's converter";
  // A shared lock on a separate description stands for another user of the file, so the sweep's
  // lock attempt fails and the file is kept.
  const UniqueFd held(::open((folder / "ours-held").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(held.get(), LOCK_SH), 0);
  std::ofstream(elsewhere / "target") << "not in the folder";
  // The link's name matches the predicate, yet the link stays and its target outside the folder is
  // not followed and deleted.
  std::filesystem::create_symlink(elsewhere / "target", folder / "ours-link");
  ASSERT_EQ(::mkfifo((folder / "ours-pipe").c_str(), 0600), 0);
  std::filesystem::create_directory(folder / "ours-folder");
  std::ofstream(folder / "theirs") << "another name";

  removeStaleTemporaryFiles(folder.path(),
                            [](const std::string& name) { return name.starts_with("ours-"); });

  for (const char* kept :
       {"ours-live", "ours-held", "ours-link", "ours-pipe", "ours-folder", "theirs"}) {
    // symlink_status looks at each entry itself, so the link is judged present without following
    // it.
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(folder / kept))) << kept;
  }
  EXPECT_FALSE(std::filesystem::exists(folder / "ours-stale"));
  EXPECT_TRUE(std::filesystem::exists(elsewhere / "target"));
  // A folder that does not exist is not an error for the sweep.
  EXPECT_NO_THROW(removeStaleTemporaryFiles(folder / "missing", [](const auto&) { return true; }));
}

}  // namespace
}  // namespace hushscribe::files
