#pragma once

#include <filesystem>

namespace hushscribe::import {

// A folder written under a temporary name beside its destination and moved into place only
// when whole, so that an interrupted or failed write never leaves a folder that looks complete.
// Abandoned (destroyed without commit), it is removed.
class StagedFolder {
 public:
  explicit StagedFolder(std::filesystem::path destination);
  ~StagedFolder();
  StagedFolder(const StagedFolder&) = delete;
  StagedFolder& operator=(const StagedFolder&) = delete;

  const std::filesystem::path& path() const { return staging_; }
  // Puts the folder in place of the destination, replacing what stood there.
  void commit();

 private:
  std::filesystem::path destination_;
  std::filesystem::path staging_;
  bool committed_ = false;
};

}  // namespace hushscribe::import
