/*
 * An exception for model fetching and loading that records which of four failures happened,
 * readable through errorCase(), next to a ready-made message. Objects can only come from the four
 * factories, because the constructor is private.
 */
#pragma once

#include <stdexcept>
#include <string>

namespace hushscribe::parakeet {

class AsrModelsError : public std::runtime_error {
 public:
  enum class Case { modelNotFound, downloadFailed, loadingFailed, modelCompilationFailed };

  static AsrModelsError modelNotFound(const std::string& name, const std::string& path) {
    return {Case::modelNotFound, "ASR model '" + name + "' not found at: " + path};
  }
  static AsrModelsError downloadFailed(const std::string& message) {
    return {Case::downloadFailed, "Failed to download ASR models: " + message};
  }
  static AsrModelsError loadingFailed(const std::string& message) {
    return {Case::loadingFailed, "Failed to load ASR models: " + message};
  }
  static AsrModelsError modelCompilationFailed(const std::string& message) {
    // Only the compilation failure adds advice, telling the user to delete the models and fetch
    // them again.
    return {Case::modelCompilationFailed, "Failed to compile ASR models: " + message +
                                              ". Try deleting the models and re-downloading."};
  }

  Case errorCase() const { return case_; }

 private:
  AsrModelsError(Case c, const std::string& description)
      : std::runtime_error(description), case_(c) {}

  Case case_;
};

}  // namespace hushscribe::parakeet
