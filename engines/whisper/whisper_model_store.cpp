#include "engines/whisper/whisper_model_store.h"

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
  Logging::debug("Searching for models matching \"{}\" in \"{}\"", pattern, options_.repository);
  std::vector<std::string> folders;
  for (const auto& file : client.listFiles(options_.repository, {pattern}, "main")) {
    std::string folder = file.substr(0, file.find('/'));
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
      folders.push_back(std::move(folder));
    }
  }
  return folders;
}

std::filesystem::path WhisperModelStore::download(
    const std::string& variant, const hub::SnapshotProgressHandler& progress) const {
  const auto client = hubClient(downloadBase());
  std::string pattern = "*" + variant + "/*";
  auto folders = folderNamesMatching(client, pattern);
  if (folders.size() != 1) {
    pattern = "*openai*" + variant + "/*";
    folders = folderNamesMatching(client, pattern);
  }
  if (folders.size() != 1) {
    throw WhisperError::modelsUnavailable(std::string(folders.size() < 2 ? "No" : "Multiple") +
                                          " models found matching \"" + pattern + "\"");
  }
  Logging::debug("Downloading model {}...", folders.front());
  const auto root = client.snapshot(options_.repository, {pattern}, "main", progress);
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
    if (files.size() > 1) {
      Logging::debug("Multiple config files found ({}. Using first matching file: {}", files.size(),
                     files.front());
    }
    const auto root = client.snapshot(options_.repository, {files.front()}, "main");
    std::ifstream in(root / files.front());
    return nlohmann::json::parse(in).get<ModelSupportConfig>();
  } catch (const std::exception& error) {
    Logging::error("Fetch model support config failed with error: {}", error.what());
    return ModelSupportConfig::fallback();
  }
}

ModelSupport WhisperModelStore::recommendedRemoteModels(const std::string& remoteConfigName) const {
  return modelSupport(currentDeviceIdentifier(), fetchModelSupportConfig(remoteConfigName));
}

}  // namespace hushscribe::whisper
