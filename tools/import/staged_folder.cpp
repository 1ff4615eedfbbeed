/*
 * Stages a folder as a hidden sibling of its destination and swaps it into place on commit,
 * deleting the staging folder if the object is destroyed uncommitted.
 */
#include "tools/import/staged_folder.h"

#include <unistd.h>

#include <system_error>

namespace hushscribe::import {
namespace {

std::filesystem::path beside(const std::filesystem::path& destination, const std::string& kind) {
  // Builds ".<name>.<kind>-<pid>" in the same parent, so "/a/models" imported by process 42 stages
  // in "/a/.models.importing-42".
  std::string name = ".";
  name += destination.filename().string();
  name += '.';
  name += kind;
  name += '-';
  name += std::to_string(::getpid());
  return destination.parent_path() / name;
}

}  // namespace

StagedFolder::StagedFolder(std::filesystem::path destination)
    : destination_(std::move(destination)), staging_(beside(destination_, "importing")) {
  std::filesystem::create_directories(destination_.parent_path());
  // Clears anything left by an earlier run that had the same process id.
  std::filesystem::remove_all(staging_);
  std::filesystem::create_directory(staging_);
}

StagedFolder::~StagedFolder() {
  if (committed_) return;
  std::error_code ignored;
  std::filesystem::remove_all(staging_, ignored);
}

void StagedFolder::commit() {
  const auto replaced = beside(destination_, "replaced");
  // symlink_status counts a symbolic link as present, even a dangling one.
  const bool present = std::filesystem::exists(std::filesystem::symlink_status(destination_));
  // The old destination is moved aside first, because renaming onto a non-empty directory fails.
  if (present) std::filesystem::rename(destination_, replaced);
  std::filesystem::rename(staging_, destination_);
  committed_ = true;
  if (present) std::filesystem::remove_all(replaced);
}

}  // namespace hushscribe::import
