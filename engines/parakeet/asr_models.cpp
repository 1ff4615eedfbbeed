#include "engines/parakeet/asr_models.h"

#include <algorithm>
#include <vector>

#include "engines/common/application_support.h"
#include "engines/common/logging.h"
#include "engines/parakeet/asr_models_error.h"

namespace hushscribe::tidewell {
namespace {

auto log() { return logging::logger("AsrModels"); }

// The downloader appends folderName to the base folder it is given.
std::filesystem::path baseFolderOf(const std::filesystem::path& directory) {
  return AsrModels::repositoryFolder(directory, AsrModelVersion::v3).parent_path();
}

struct DownloadEntry {
  const char* file;
  ComputeUnits computeUnits;
};

}  // namespace

ModelConfiguration AsrModels::defaultConfiguration() {
  return ModelConfiguration{ComputeUnits::cpuAndNeuralEngine, true};
}

std::filesystem::path AsrModels::defaultCacheDirectory(AsrModelVersion version) {
  return applicationSupportDirectory() / "Tidewell" / "Models" / folderName(repo(version));
}

std::filesystem::path AsrModels::repositoryFolder(const std::filesystem::path& directory,
                                                  AsrModelVersion version) {
  const auto folder = directory.has_filename() ? directory : directory.parent_path();
  return folder.parent_path() / folderName(repo(version));
}

bool AsrModels::modelsExist(const std::filesystem::path& directory, AsrModelVersion version) {
  const auto folder = repositoryFolder(directory, version);
  const auto& required = ModelNames::ASR::requiredModels;
  return std::all_of(required.begin(), required.end(),
                     [&](const char* name) { return std::filesystem::exists(folder / name); }) &&
         std::filesystem::exists(folder / ModelNames::ASR::vocabularyFile);
}

std::filesystem::path AsrModels::download(const std::optional<std::filesystem::path>& directory,
                                          bool force, AsrModelVersion version,
                                          const ProgressHandler& progress,
                                          const ModelLoader& loader) {
  const auto target = directory.value_or(defaultCacheDirectory(version));
  log()->info("Downloading ASR models to: {}", target.string());
  if (force) {
    if (std::filesystem::exists(std::filesystem::symlink_status(target))) {
      std::filesystem::remove_all(target);
    }
  } else if (modelsExist(target, version)) {
    log()->info("ASR models already present at: {}", target.string());
    return target;
  }

  const auto units = defaultConfiguration().computeUnits;
  const std::vector<DownloadEntry> entries = {
      {ModelNames::ASR::preprocessorFile, ComputeUnits::cpuOnly},
      {ModelNames::ASR::encoderFile, units},
      {ModelNames::ASR::decoderFile, units},
      {ModelNames::ASR::jointFile, units},
  };
  for (const auto& entry : entries) {
    DownloadUtils::loadModels(repo(version), {entry.file}, baseFolderOf(target), entry.computeUnits,
                              progress, loader);
  }
  log()->info("Successfully downloaded ASR models");
  return target;
}

AsrModels AsrModels::load(const std::filesystem::path& directory,
                          const std::optional<ModelConfiguration>& configuration,
                          AsrModelVersion version, const ProgressHandler& progress,
                          const ModelLoader& loader) {
  log()->info("Loading ASR models from: {}", directory.string());
  const auto config = configuration.value_or(defaultConfiguration());
  const auto base = baseFolderOf(directory);
  const auto r = repo(version);

  auto models = DownloadUtils::loadModels(r, {ModelNames::ASR::preprocessorFile}, base,
                                          ComputeUnits::cpuOnly, progress, loader);
  models.merge(DownloadUtils::loadModels(r, {ModelNames::ASR::encoderFile}, base,
                                         config.computeUnits, progress, loader));
  const auto preprocessor = models.find(ModelNames::ASR::preprocessorFile);
  if (preprocessor == models.end()) {
    throw AsrModelsError::loadingFailed("Failed to load preprocessor model");
  }
  const auto encoder = models.find(ModelNames::ASR::encoderFile);
  if (encoder == models.end()) {
    throw AsrModelsError::loadingFailed(
        "Failed to load encoder model (required for split frontend)");
  }

  auto decoding =
      DownloadUtils::loadModels(r, {ModelNames::ASR::decoderFile, ModelNames::ASR::jointFile}, base,
                                config.computeUnits, progress, loader);
  const auto decoder = decoding.find(ModelNames::ASR::decoderFile);
  const auto joint = decoding.find(ModelNames::ASR::jointFile);
  if (decoder == decoding.end() || joint == decoding.end()) {
    throw AsrModelsError::loadingFailed("Failed to load decoder or joint model");
  }

  AsrModels loaded;
  loaded.encoder = encoder->second;
  loaded.preprocessor = preprocessor->second;
  loaded.decoder = decoder->second;
  loaded.joint = joint->second;
  loaded.configuration = config;
  loaded.vocabulary = loadVocabulary(directory, version);
  loaded.version = version;
  log()->info("Successfully loaded all ASR models with optimized compute units");
  return loaded;
}

}  // namespace hushscribe::tidewell
