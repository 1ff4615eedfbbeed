#pragma once

#include <functional>
#include <optional>
#include <string>

#include "engines/common/outcome.h"

namespace hushscribe {

inline constexpr const char* kParakeetRepositoryId = "Brinefold/parakeet-tdt-0.6b-v3-coreml";

// Asks the model hub for a repository's current revision. Never fails: any problem gives nothing.
class ModelUpdateChecker {
 public:
  virtual ~ModelUpdateChecker() = default;

  virtual void latestRevision(const std::string& repositoryId,
                              std::function<void(std::optional<std::string>)> done) = 0;
};

// Replaces the local copy of the Parakeet models with a fresh download of the repository.
class ModelUpdateDownloader {
 public:
  virtual ~ModelUpdateDownloader() = default;

  virtual void downloadParakeetModels(std::function<void(Outcome<>)> done) = 0;
};

}  // namespace hushscribe
