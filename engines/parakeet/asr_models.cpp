/*
 * Fetches, checks and loads one model set: four compiled models and the vocabulary. download and
 * downloadAndLoad refuse any folder not marked as the engine's cache, can wipe it first, and skip
 * all work when every file is already present. Otherwise they, like load, go through loadSet.
 * loadSet loads the models in a fixed order through DownloadUtils::loadModels, which also does any
 * fetching, and throws AsrModelsError::loadingFailed at the first model that is missing. Only
 * after that does it check the model interfaces and read the vocabulary.
 */
#include "engines/parakeet/asr_models.h"

#include "engines/common/files/application_support.h"
#include "engines/common/logging.h"
#include "engines/parakeet/asr_models_error.h"
#include "engines/parakeet/model_interface_check.h"

namespace hushscribe::parakeet {
namespace {

auto log() { return logging::logger("AsrModels"); }

// Loads one model through the download utilities, which fetch a missing or damaged cache.
CompiledModel loadOne(const std::filesystem::path& directory, AsrModelVersion version,
                      const char* name, const ModelConfiguration& configuration,
                      const AsrModels::ProgressHandler& progress, const ModelSources& sources,
                      const std::stop_token& stop) {
  // Only the requested name is looked up in the returned map. When it is absent, the result is a
  // null model, which loadSet turns into a loadingFailed error.
  auto loaded = DownloadUtils::loadModels(repo(version), {name}, directory, configuration, progress,
                                          sources, stop);
  const auto model = loaded.find(name);
  return model == loaded.end() ? nullptr : model->second;
}

// The four models and the vocabulary: the preprocessor on the CPU only, the others with the
// configuration as given.
AsrModels loadSet(const std::filesystem::path& directory, const ModelConfiguration& configuration,
                  AsrModelVersion version, const AsrModels::ProgressHandler& progress,
                  const ModelSources& sources, const std::stop_token& stop) {
  // The preprocessor gets a copy with only computeUnits changed, so every other setting still
  // matches the caller's configuration.
  auto onCpu = configuration;
  onCpu.computeUnits = ComputeUnits::cpuOnly;
  AsrModels loaded;
  loaded.preprocessor = loadOne(directory, version, ModelNames::ASR::preprocessorFile, onCpu,
                                progress, sources, stop);
  if (!loaded.preprocessor) {
    throw AsrModelsError::loadingFailed("Failed to load preprocessor model");
  }
  loaded.encoder = loadOne(directory, version, ModelNames::ASR::encoderFile, configuration,
                           progress, sources, stop);
  if (!loaded.encoder) {
    throw AsrModelsError::loadingFailed(
        "Failed to load encoder model (required for split frontend)");
  }
  // Decoder and joint are both loaded before either is checked, so one error message covers a
  // failure of either.
  loaded.decoder = loadOne(directory, version, ModelNames::ASR::decoderFile, configuration,
                           progress, sources, stop);
  loaded.joint = loadOne(directory, version, ModelNames::ASR::jointFile, configuration, progress,
                         sources, stop);
  if (!loaded.decoder || !loaded.joint) {
    throw AsrModelsError::loadingFailed("Failed to load decoder or joint model");
  }
  // The stored configuration is the caller's, not the CPU-only copy used for the preprocessor.
  loaded.configuration = configuration;
  loaded.version = version;
  // Interfaces are checked only once all four models are present, and before the vocabulary is
  // read, so a mismatched model fails without the vocabulary ever being parsed.
  checkModelInterfaces(loaded);
  loaded.vocabulary = AsrModels::loadVocabulary(directory, version);
  return loaded;
}

}  // namespace

ModelConfiguration AsrModels::defaultConfiguration() {
  return {.computeUnits = ComputeUnits::cpuAndNeuralEngine,
          .allowLowPrecisionAccumulationOnGPU = true};
}

std::filesystem::path AsrModels::defaultCacheDirectory(AsrModelVersion version) {
  return files::applicationSupportDirectory() / "Tidewell" / "Models" / folderName(repo(version));
}

bool AsrModels::modelsExist(const std::filesystem::path& directory, AsrModelVersion) {
  // True when firstMissingFile has nothing to report for the folder; only existence is tested, not
  // whether the files load.
  return !DownloadUtils::firstMissingFile(directory);
}

std::filesystem::path AsrModels::download(const std::optional<std::filesystem::path>& directory,
                                          bool force, AsrModelVersion version,
                                          const ProgressHandler& progress,
                                          const ModelSources& sources,
                                          const std::stop_token& stop) {
  auto target = directory.value_or(defaultCacheDirectory(version));
  auto fromSources = sources;
  // Only the default folder is marked as the engine's cache here. A caller-given folder keeps
  // whatever ownership the caller passed, so downloadAndLoad rejects it unless that ownership is
  // engineCache.
  if (!directory) fromSources.ownership = FolderOwnership::engineCache;
  // The loaded set is thrown away; the call is made for its fetching and for proving that every
  // model loads.
  downloadAndLoad(target, force, version, defaultConfiguration(), progress, fromSources, stop);
  return target;
}

std::optional<AsrModels> AsrModels::downloadAndLoad(const std::filesystem::path& directory,
                                                    bool force, AsrModelVersion version,
                                                    const ModelConfiguration& configuration,
                                                    const ProgressHandler& progress,
                                                    const ModelSources& sources,
                                                    const std::stop_token& stop) {
  // Fetching into a folder, and the update's deleting it first, are for the engine's own cache.
  if (sources.ownership != FolderOwnership::engineCache) {
    throw AsrModelsError::downloadFailed("the folder " + directory.string() +
                                         " is not the engine's model cache");
  }
  log()->info("Downloading ASR models to: {}", directory.string());
  if (force) {
    // symlink_status is used so that a dangling symlink still counts as present, and remove_all
    // deletes the link itself rather than following it.
    if (std::filesystem::exists(std::filesystem::symlink_status(directory))) {
      std::filesystem::remove_all(directory);
    }
  } else if (modelsExist(directory, version)) {
    log()->info("ASR models already present at: {}", directory.string());
    return std::nullopt;
  }
  auto proven = loadSet(directory, configuration, version, progress, sources, stop);
  log()->info("Successfully downloaded ASR models");
  return proven;
}

AsrModels AsrModels::load(const std::filesystem::path& directory,
                          const std::optional<ModelConfiguration>& configuration,
                          AsrModelVersion version, const ProgressHandler& progress,
                          const ModelSources& sources, const std::stop_token& stop) {
  log()->info("Loading ASR models from: {}", directory.string());
  // A missing configuration falls back to cpuAndNeuralEngine with low-precision GPU accumulation
  // allowed.
  auto loaded = loadSet(directory, configuration.value_or(defaultConfiguration()), version,
                        progress, sources, stop);
  log()->info("Successfully loaded all ASR models with optimized compute units");
  return loaded;
}

}  // namespace hushscribe::parakeet
