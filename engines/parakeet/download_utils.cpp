#include "engines/parakeet/download_utils.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <numeric>

#include "engines/common/hub/hub_requests.h"
#include "engines/common/hub/model_registry.h"
#include "engines/common/hub/repository_path.h"
#include "engines/common/hub/url.h"
#include "engines/common/logging.h"
#include "engines/common/outcome.h"
#include "engines/parakeet/host_summary.h"
#include "engines/parakeet/model_file_error.h"
#include "engines/parakeet/repository_listing.h"

namespace hushscribe::tidewell {
namespace {

auto log() { return logging::logger("DownloadUtils"); }

void report(const DownloadUtils::ProgressHandler& progress, double fraction,
            DownloadUtils::DownloadPhase phase) {
  if (progress) progress({fraction, std::move(phase)});
}

const std::string& cachedHostSummary() {
  static const std::string summary = hostSummary();
  return summary;
}

void logHostSummaryOnce() {
  static std::once_flag once;
  std::call_once(once, [] { log()->info("Host environment: {}", cachedHostSummary()); });
}

bool hasAllRequiredModels(const std::filesystem::path& repositoryFolder) {
  const auto& required = ModelNames::ASR::requiredModels;
  return std::all_of(required.begin(), required.end(), [&](const char* name) {
    return std::filesystem::exists(repositoryFolder / name);
  });
}

std::uint64_t countedSize(std::int64_t size) {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(size, 0));
}

// The folder of a compiled model that is complete enough to hand to the runtime.
std::filesystem::path completeModelFolder(const std::filesystem::path& repositoryFolder,
                                          const std::string& name) {
  const auto path = repositoryFolder / name;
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

std::map<std::string, CompiledModel> DownloadUtils::loadModels(
    Repo repo, const std::vector<std::string>& modelNames, const std::filesystem::path& baseFolder,
    ComputeUnits computeUnits, const ProgressHandler& progress, const ModelLoader& loader) {
  logHostSummaryOnce();
  try {
    return loadModelsOnce(repo, modelNames, baseFolder, computeUnits, progress, loader);
  } catch (...) {
    log()->warn("First load failed: {}", describe(std::current_exception()));
  }
  log()->info("Deleting cache and re-downloading…");
  const auto repositoryFolder = baseFolder / folderName(repo);
  std::error_code error;
  const auto removed = std::filesystem::remove_all(repositoryFolder, error);
  if (error) {
    log()->warn("Failed to delete cache: {}", error.message());
    log()->info("Will attempt to overwrite during re-download");
  } else if (removed > 0) {
    log()->info("Successfully deleted corrupted cache at {}", repositoryFolder.string());
  }
  return loadModelsOnce(repo, modelNames, baseFolder, computeUnits, progress, loader);
}

std::map<std::string, CompiledModel> DownloadUtils::loadModelsOnce(
    Repo repo, const std::vector<std::string>& modelNames, const std::filesystem::path& baseFolder,
    ComputeUnits computeUnits, const ProgressHandler& progress, const ModelLoader& loader) {
  std::filesystem::create_directories(baseFolder);
  const auto repositoryFolder = baseFolder / folderName(repo);
  if (!hasAllRequiredModels(repositoryFolder)) {
    log()->info("Models not found in cache at {}", repositoryFolder.string());
    downloadRepo(repo, baseFolder, progress);
  } else {
    log()->info("Found {} locally, no download needed", folderName(repo));
    report(progress, 0.5, DownloadPhase::downloading(0, 0));
  }

  const ModelConfiguration configuration{computeUnits, true};
  std::map<std::string, CompiledModel> models;
  for (std::size_t j = 0; j < modelNames.size(); ++j) {
    const auto& name = modelNames[j];
    const auto folder = completeModelFolder(repositoryFolder, name);
    report(progress, 0.5 + 0.5 * static_cast<double>(j) / modelNames.size(),
           DownloadPhase::compiling(name));
    const auto start = std::chrono::steady_clock::now();
    models[name] = loader(folder, configuration);
    const std::chrono::duration<double, std::milli> elapsed =
        std::chrono::steady_clock::now() - start;
    log()->info("Compiled model {} in {:.2f} ms :: {}", name, elapsed.count(), cachedHostSummary());
  }
  report(progress, 1.0, DownloadPhase::compiling(""));
  return models;
}

void DownloadUtils::downloadRepo(Repo repo, const std::filesystem::path& baseFolder,
                                 const ProgressHandler& progress) {
  const auto repositoryFolder = baseFolder / folderName(repo);
  log()->info("Downloading {} from HuggingFace...", folderName(repo));
  std::filesystem::create_directories(repositoryFolder);

  std::vector<std::string> patterns;
  for (const char* name : ModelNames::ASR::requiredModels) {
    patterns.push_back(name + std::string("/"));
  }
  report(progress, 0.0, DownloadPhase::listing());

  const auto& client = hub::HttpClient::shared();
  const auto files = listRepositoryFiles(client, repo, patterns);
  log()->info("Found {} files to download", files.size());
  // Every path is checked before the first byte is written.
  std::vector<std::filesystem::path> destinations;
  for (const auto& file : files) {
    destinations.push_back(hub::destinationInside(repositoryFolder, file.path));
  }

  const auto token = hub::ModelRegistry::accessToken();
  const std::uint64_t totalBytes = std::accumulate(
      files.begin(), files.end(), std::uint64_t{0},
      [](std::uint64_t sum, const RepositoryFile& f) { return sum + countedSize(f.size); });
  const auto fractionFor = [&](std::size_t completed, std::uint64_t bytes) {
    // Capped: a file may turn out longer than listed before its size check fails.
    return totalBytes > 0 ? 0.5 * std::min(1.0, static_cast<double>(bytes) / totalBytes)
                          : 0.5 * static_cast<double>(completed) / files.size();
  };
  std::uint64_t finishedBytes = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& file = files[i];
    if (!std::filesystem::exists(destinations[i])) {
      const hub::ByteProgress bytes = [&](std::uint64_t received, std::uint64_t) {
        report(progress, fractionFor(i, finishedBytes + received),
               DownloadPhase::downloading(i, files.size()));
      };
      hub::fetchRepositoryFile(
          client, hub::ModelRegistry::file(remotePath(repo), hub::percentEncodePath(file.path)),
          token, file.path, file.size, repositoryFolder, destinations[i],
          progress ? bytes : hub::ByteProgress{});
    }
    const std::size_t completed = i + 1;
    finishedBytes += countedSize(file.size);
    if (completed % 10 == 0 || completed == files.size()) {
      log()->info("Downloaded {}/{} files", completed, files.size());
    }
    report(progress, fractionFor(completed, finishedBytes),
           DownloadPhase::downloading(completed, files.size()));
  }

  for (const char* name : ModelNames::ASR::requiredModels) {
    if (!std::filesystem::exists(repositoryFolder / name)) {
      throw HuggingFaceDownloadError::modelNotFound(name);
    }
  }
  log()->info("Downloaded all required models for {}", folderName(repo));
}

}  // namespace hushscribe::tidewell
