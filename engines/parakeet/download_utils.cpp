/*
 * Loads a model repository's compiled models, fetching the engine's cache from the hub first when
 * it lacks files. loadModels wraps loadModelsOnce in a single delete-and-retry for the engine's
 * cache. loadModelsOnce downloads through downloadRepo when needed, checks each model folder,
 * hands it to the loader and times the load. The host summary is computed once and logged once per
 * process.
 */
#include "engines/parakeet/download_utils.h"

#include <chrono>
#include <mutex>
#include <optional>

#include "engines/common/hub/repository_download.h"
#include "engines/common/logging.h"
#include "engines/common/outcome.h"
#include "engines/parakeet/host_summary.h"
#include "engines/parakeet/model_file_error.h"
#include "engines/parakeet/repository_listing.h"
#include "engines/parakeet/retried_failure.h"

namespace hushscribe::parakeet {
namespace {

auto log() { return logging::logger("DownloadUtils"); }

// Does nothing when no progress handler was given.
void report(const DownloadUtils::ProgressHandler& progress, double fraction,
            DownloadUtils::DownloadPhase phase) {
  if (progress) progress({fraction, std::move(phase)});
}

// Computed on first use and then reused, since every model load logs it.
const std::string& cachedHostSummary() {
  static const std::string summary = hostSummary();
  return summary;
}

void logHostSummaryOnce() {
  static std::once_flag once;
  std::call_once(once, [] { log()->info("Host environment: {}", cachedHostSummary()); });
}

// The folder of a compiled model that is complete enough to hand to the runtime.
std::filesystem::path completeModelFolder(const std::filesystem::path& repositoryFolder,
                                          const std::string& name) {
  auto path = repositoryFolder / name;
  // A missing path throws noSuchFile. A plain file in place of the folder, or a folder without the
  // marker file, throws fileCorrupt.
  if (!std::filesystem::exists(path)) {
    throw ModelFileError(ModelFileError::Case::noSuchFile, "Model file not found: " + name, path);
  }
  if (!std::filesystem::is_directory(path)) {
    throw ModelFileError(ModelFileError::Case::fileCorrupt,
                         "Model path is not a directory: " + path.string(), path);
  }
  if (!std::filesystem::exists(path / ModelNames::completeModelMarker)) {
    log()->error("Missing coremldata.bin in {}", name);
    throw ModelFileError(ModelFileError::Case::fileCorrupt,
                         "Missing coremldata.bin in model: " + name,
                         path / ModelNames::completeModelMarker);
  }
  return path;
}

}  // namespace

std::optional<std::string> DownloadUtils::firstMissingFile(
    const std::filesystem::path& repositoryFolder) {
  // Model folders are checked in their listed order, so the earliest missing one is named; the
  // vocabulary is checked only when all the folders are present.
  for (const char* name : ModelNames::ASR::requiredModels) {
    if (!std::filesystem::exists(repositoryFolder / name)) return name;
  }
  if (!std::filesystem::exists(repositoryFolder / ModelNames::ASR::vocabularyFile)) {
    return ModelNames::ASR::vocabularyFile;
  }
  return std::nullopt;
}

std::map<std::string, CompiledModel> DownloadUtils::loadModels(
    Repo repo, const std::vector<std::string>& modelNames,
    const std::filesystem::path& repositoryFolder, const ModelConfiguration& configuration,
    const ProgressHandler& progress, const ModelSources& sources, const std::stop_token& stop) {
  logHostSummaryOnce();
  // A user's folder gets one attempt with no catch, so its error passes through unchanged.
  if (sources.ownership == FolderOwnership::userFolder) {
    return loadModelsOnce(repo, modelNames, repositoryFolder, configuration, progress, sources,
                          stop);
  }
  std::string firstDescription;
  try {
    return loadModelsOnce(repo, modelNames, repositoryFolder, configuration, progress, sources,
                          stop);
  } catch (...) {
    // A download cut short on request is no sign of a damaged cache.
    if (stop.stop_requested()) throw;
    // The first failure is kept as text, to be attached to the second attempt's error.
    firstDescription = describe(std::current_exception());
    log()->warn("First load failed: {}", firstDescription);
  }
  log()->info("Deleting cache and re-downloading…");
  // remove_all with an error code does not throw, so a failed deletion still leads to the retry;
  // removed is zero when the folder did not exist.
  std::error_code error;
  const auto removed = std::filesystem::remove_all(repositoryFolder, error);
  if (error) {
    log()->warn("Failed to delete cache: {}", error.message());
    log()->info("Will attempt to overwrite during re-download");
  } else if (removed > 0) {
    log()->info("Successfully deleted corrupted cache at {}", repositoryFolder.string());
  }
  try {
    return loadModelsOnce(repo, modelNames, repositoryFolder, configuration, progress, sources,
                          stop);
  } catch (...) {
    if (stop.stop_requested()) throw;
    rethrowWithFirstAttempt(std::current_exception(), firstDescription);
  }
}

std::map<std::string, CompiledModel> DownloadUtils::loadModelsOnce(
    Repo repo, const std::vector<std::string>& modelNames,
    const std::filesystem::path& repositoryFolder, const ModelConfiguration& configuration,
    const ProgressHandler& progress, const ModelSources& sources, const std::stop_token& stop) {
  // Only the engine's cache is downloaded into. A user's folder that lacks a model folder goes
  // straight to loading, where completeModelFolder throws noSuchFile. Skipping the download moves
  // progress straight to 0.5.
  if (sources.ownership == FolderOwnership::engineCache && firstMissingFile(repositoryFolder)) {
    log()->info("Models not found in cache at {}", repositoryFolder.string());
    downloadRepo(repo, repositoryFolder, progress, sources.hub, stop);
  } else {
    log()->info("Found {} locally, no download needed", folderName(repo));
    report(progress, 0.5, DownloadPhase::downloading(0, 0));
  }

  // loadConfiguration is a separate value, so allowing low precision leaves the const argument
  // untouched.
  auto loadConfiguration = configuration.validated();
  loadConfiguration.allowLowPrecisionAccumulationOnGPU = true;
  std::map<std::string, CompiledModel> models;
  for (std::size_t j = 0; j < modelNames.size(); ++j) {
    const auto& name = modelNames[j];
    const auto folder = completeModelFolder(repositoryFolder, name);
    // Progress is reported before each load: with four models it reads 0.5, 0.625, 0.75 and 0.875,
    // then 1.0 after the last load.
    report(progress, 0.5 + 0.5 * static_cast<double>(j) / modelNames.size(),
           DownloadPhase::compiling(name));
    const auto start = std::chrono::steady_clock::now();
    // A name listed twice is loaded twice, and the later result is the one kept.
    models[name] = sources.loader(folder, loadConfiguration);
    const std::chrono::duration<double, std::milli> elapsed =
        std::chrono::steady_clock::now() - start;
    log()->info("Compiled model {} in {:.2f} ms :: {}", name, elapsed.count(), cachedHostSummary());
  }
  report(progress, 1.0, DownloadPhase::compiling(""));
  return models;
}

void DownloadUtils::downloadRepo(Repo repo, const std::filesystem::path& repositoryFolder,
                                 const ProgressHandler& progress, const hub::HubAccess& hub,
                                 const std::stop_token& stop) {
  log()->info("Downloading {} from HuggingFace...", folderName(repo));
  std::vector<std::string> patterns;
  // Each pattern is a model folder name with a trailing slash, so the listing picks files inside
  // those folders.
  patterns.reserve(std::size(ModelNames::ASR::requiredModels));
  for (const char* name : ModelNames::ASR::requiredModels) {
    patterns.push_back(name + std::string("/"));
  }
  report(progress, 0.0, DownloadPhase::listing());

  const auto& client = hub::HttpClient::shared();
  const hub::HubRepository repository{remotePath(repo), hub};
  const auto files = listRepositoryFiles(client, repository, patterns, stop);
  log()->info("Found {} files to download", files.size());
  std::size_t announced = 0;
  hub::downloadRepositoryFiles(
      client, repository, files, repositoryFolder,
      [&](const hub::SnapshotProgress& step) {
        // Logs only when the completed count rises and lands on a multiple of ten or on the total,
        // for example 10, 20 and 23 of 23; progress is reported on every step.
        if (step.completedFiles > announced) {
          announced = step.completedFiles;
          if (announced % 10 == 0 || announced == step.totalFiles) {
            log()->info("Downloaded {}/{} files", announced, step.totalFiles);
          }
        }
        report(progress, 0.5 * step.fractionCompleted,
               DownloadPhase::downloading(step.completedFiles, step.totalFiles));
      },
      stop);

  // The finished download faces the same completeness test as the cache, so a repository without a
  // required file fails here.
  if (const auto missing = firstMissingFile(repositoryFolder)) {
    throw HuggingFaceDownloadError::modelNotFound(*missing);
  }
  log()->info("Downloaded all required models for {}", folderName(repo));
}

}  // namespace hushscribe::parakeet
