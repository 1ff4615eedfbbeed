/*
 * Finds or downloads a Whisper model folder from a hub repository and fetches the device support
 * config that names a default model. setUp picks the folder: an explicit folder wins; otherwise a
 * named or recommended variant goes through download. download first accepts a complete local
 * copy, and only then searches the hub with two patterns, requiring exactly one matching folder
 * before it takes a snapshot. The config fetch turns any failure into the fallback config, so a
 * missing or malformed file never makes the recommendation fail.
 */
#include "engines/whisper/whisper_model_store.h"

#include <fnmatch.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <utility>

#include "engines/common/files/application_support.h"
#include "engines/whisper/whisper_error.h"
#include "engines/whisper/whisper_logging.h"

namespace hushscribe::whisper {

WhisperModelStore::WhisperModelStore(Options options) : options_(std::move(options)) {}

std::filesystem::path WhisperModelStore::defaultDownloadBase() {
  return files::applicationSupportDirectory() / "Sotterra";
}

std::filesystem::path WhisperModelStore::downloadBase() const {
  return options_.downloadBase.value_or(defaultDownloadBase());
}

hub::HubClient WhisperModelStore::hubClient(const std::filesystem::path& downloadBase) const {
  return hub::HubClient({downloadBase, options_.endpoint, options_.token});
}

void WhisperModelStore::setUp(const std::optional<std::string>& model,
                              const std::optional<std::filesystem::path>& modelFolder,
                              bool download, const std::string& remoteConfigName) {
  // An explicit folder is taken as is, even when download is requested, and with neither,
  // modelFolder_ keeps its previous value.
  if (modelFolder) {
    modelFolder_ = modelFolder;
    return;
  }
  if (!download) return;
  try {
    const std::string name =
        model ? *model : recommendedRemoteModels(remoteConfigName).defaultModel;
    modelFolder_ = this->download(name);
  } catch (const std::exception& error) {
    throw WhisperError::modelsUnavailable(
        std::string("Model not found. Please check the model or repo name and try again.\n"
                    "Error: ") +
        error.what());
  }
}

std::vector<std::string> WhisperModelStore::folderNamesMatching(const hub::HubClient& client,
                                                                const std::string& pattern) const {
  Logging::debug(R"(Searching for models matching "{}" in "{}")", pattern, options_.repository);
  std::vector<std::string> folders;
  for (const auto& file : client.listFiles(options_.repository, {pattern}, "main")) {
    // The folder is the first path component, so "v1/AudioEncoder.mlmodelc/coremldata.bin" yields
    // "v1". Duplicates are dropped, keeping first-seen order.
    std::string folder = file.substr(0, file.find('/'));
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
      folders.push_back(std::move(folder));
    }
  }
  return folders;
}

namespace {

// The folder names the variant's pattern picks, and the patterns as the hub search tries them.
std::vector<std::string> variantPatterns(const std::string& variant) {
  // The first pattern is broader and is tried first. The second, with "openai" before the variant,
  // narrows the search when the first matches zero or several folders.
  return {"*" + variant + "/*", "*openai*" + variant + "/*"};
}

// What loading needs, each written whole or not at all: a compiled model is complete once its
// "coremldata.bin" is there, and the tokenizer sorts after the models in a download.
bool holdsEverythingLoaded(const std::filesystem::path& folder) {
  // The error_code overloads make an unreadable path count as missing instead of throwing.
  std::error_code error;
  for (const char* name : {"MelSpectrogram", "AudioEncoder", "TextDecoder"}) {
    const auto model = folder / (std::string(name) + ".mlmodelc") / "coremldata.bin";
    if (!std::filesystem::is_regular_file(model, error)) return false;
  }
  return std::filesystem::is_regular_file(folder / "tokenizer.json", error);
}

}  // namespace

std::optional<std::filesystem::path> WhisperModelStore::completeLocalFolder(
    const hub::HubClient& client, const std::string& variant) const {
  const auto root = client.localRepositoryFolder(options_.repository);
  std::error_code error;
  if (!std::filesystem::is_directory(root, error)) return std::nullopt;
  for (const auto& pattern : variantPatterns(variant)) {
    std::vector<std::filesystem::path> matching;
    for (const auto& entry : std::filesystem::directory_iterator(root, error)) {
      const auto path = entry.path().filename().string() + "/";
      if (entry.is_directory(error) && ::fnmatch(pattern.c_str(), path.c_str(), 0) == 0) {
        matching.push_back(entry.path());
      }
    }
    if (matching.size() == 1) {
      // A single matching folder that is incomplete stops the local search, so download goes on to
      // the hub instead of trying the second local pattern.
      if (!holdsEverythingLoaded(matching.front())) return std::nullopt;
      return matching.front();
    }
  }
  return std::nullopt;
}

std::filesystem::path WhisperModelStore::download(
    const std::string& variant, const hub::SnapshotProgressHandler& progress) const {
  const auto client = hubClient(downloadBase());
  if (auto local = completeLocalFolder(client, variant)) {
    Logging::debug("Found model {} locally, no download needed", local->filename().string());
    return *local;
  }
  const auto patterns = variantPatterns(variant);
  std::string pattern = patterns.front();
  auto folders = folderNamesMatching(client, pattern);
  if (folders.size() != 1) {
    pattern = patterns.back();
    folders = folderNamesMatching(client, pattern);
  }
  if (folders.size() != 1) {
    // The message names the last pattern tried, and says "No" for zero folders and "Multiple" for
    // two or more.
    throw WhisperError::modelsUnavailable(std::string(folders.size() < 2 ? "No" : "Multiple") +
                                          " models found matching \"" + pattern + "\"");
  }
  Logging::debug("Downloading model {}...", folders.front());
  const auto root = client.snapshot(options_.repository, {pattern}, "main", progress);
  // The snapshot downloads every file matching the pattern, and the one matched folder inside it
  // is the result.
  return root / folders.front();
}

ModelSupportConfig WhisperModelStore::fetchModelSupportConfig(
    const std::string& remoteConfigName) const {
  try {
    const auto client = hubClient(downloadBase());
    Logging::debug("Searching for config file matching \"{}\"", remoteConfigName);
    const auto files = client.listFiles(options_.repository, {remoteConfigName}, "main");
    if (files.empty()) {
      Logging::info("No config files found matching \"{}\", using fallback", remoteConfigName);
      return ModelSupportConfig::fallback();
    }
    // Several matching files are not an error, and the first listed file is used.
    if (files.size() > 1) {
      Logging::debug("Multiple config files found ({}. Using first matching file: {}", files.size(),
                     files.front());
    }
    const auto root = client.snapshot(options_.repository, {files.front()}, "main");
    std::ifstream in(root / files.front());
    return nlohmann::json::parse(in).get<ModelSupportConfig>();
  } catch (const std::exception& error) {
    Logging::error("Fetch model support config failed with error: {}", error.what());
    // Listing, download, parsing and conversion failures all end here in the fallback config
    // rather than reaching the caller.
    return ModelSupportConfig::fallback();
  }
}

ModelSupport WhisperModelStore::recommendedRemoteModels(const std::string& remoteConfigName) const {
  return modelSupport(currentDeviceIdentifier(), fetchModelSupportConfig(remoteConfigName));
}

}  // namespace hushscribe::whisper
