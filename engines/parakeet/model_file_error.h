#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace hushscribe::parakeet {

// A model file in the local cache that is missing or not usable.
class ModelFileError : public std::runtime_error {
 public:
  enum class Case { noSuchFile, fileCorrupt };

  ModelFileError(Case c, const std::string& description, std::filesystem::path path)
      : std::runtime_error(description), case_(c), path_(std::move(path)) {}

  Case errorCase() const { return case_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  Case case_;
  std::filesystem::path path_;
};

}  // namespace hushscribe::parakeet
