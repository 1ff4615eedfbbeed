/*
 * Builds the per-device model support table, either from a repository's configuration file or from
 * a built-in fallback, and picks the entry for one device. Both from_json and fallback go through
 * the constructor, which works out knownModels, each device's disabled list and the default
 * support from the supported lists. modelSupport then matches a device identifier by prefix, and
 * currentDeviceIdentifier supplies this machine's architecture from uname.
 */
#include "engines/whisper/model_support.h"

#include <sys/utsname.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "engines/whisper/whisper_logging.h"

namespace hushscribe::whisper {
namespace {

// Default model of the fallback entries and of the support used for unmatched devices.
constexpr const char* kDefaultModel = "openai_whisper-base";

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  // Comma-separated for the log line ("a, b"); an empty list gives an empty string.
  for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

}  // namespace

ModelSupportConfig::ModelSupportConfig(std::string repoName, std::string repoVersion,
                                       std::vector<DeviceSupport> deviceSupports)
    : repoName(std::move(repoName)),
      repoVersion(std::move(repoVersion)),
      deviceSupports(std::move(deviceSupports)) {
  // First pass: the union of all supported lists in first-seen order, with duplicates skipped.
  for (const auto& device : this->deviceSupports) {
    for (const auto& model : device.models.supported) {
      if (!contains(knownModels, model)) knownModels.push_back(model);
    }
  }
  // Must run after the first pass because disabled depends on the complete knownModels. Any
  // incoming disabled list is discarded. Example: A supports {tiny, base} and B supports {base,
  // small}; known is {tiny, base, small}, A disables {small} and B disables {tiny}.
  for (auto& device : this->deviceSupports) {
    device.models.disabled.clear();
    for (const auto& model : knownModels) {
      if (!contains(device.models.supported, model)) device.models.disabled.push_back(model);
    }
  }
  // No chips and no identifiers, so only modelSupport's fallthrough returns it; every known model
  // is allowed and none is disabled.
  defaultSupport = {std::nullopt, {}, {kDefaultModel, knownModels, {}}};
}

ModelSupportConfig ModelSupportConfig::fallback() {
  const std::vector<std::string> everySize = {"openai_whisper-tiny",    "openai_whisper-tiny.en",
                                              "openai_whisper-base",    "openai_whisper-base.en",
                                              "openai_whisper-small",   "openai_whisper-small.en",
                                              "openai_whisper-large-v3"};
  // The first four entries of everySize: tiny, tiny.en, base and base.en.
  const std::vector<std::string> smallSizes(everySize.begin(), everySize.begin() + 4);
  return {"sotterra-coreml-fallback",
          "0.1",
          {
              {std::nullopt, {"x86_64"}, {kDefaultModel, everySize, {}}},
              {std::nullopt, {"aarch64", "arm"}, {kDefaultModel, smallSizes, {}}},
          }};
}

void from_json(const nlohmann::json& json, ModelSupportConfig& config) {
  std::vector<DeviceSupport> devices;
  for (const auto& entry : json.at("device_support")) {
    const auto& models = entry.at("models");
    DeviceSupport device{std::nullopt,
                         entry.at("identifiers").get<std::vector<std::string>>(),
                         {models.at("default").get<std::string>(),
                          models.at("supported").get<std::vector<std::string>>(),
                          {}}};
    // A missing or null "chips" leaves chips empty; any other non-string value makes get throw.
    if (entry.contains("chips") && !entry["chips"].is_null()) {
      device.chips = entry["chips"].get<std::string>();
    }
    devices.push_back(std::move(device));
  }
  // Building through the constructor means a "disabled" key in the file is never read.
  config = ModelSupportConfig(json.at("name").get<std::string>(),
                              json.at("version").get<std::string>(), std::move(devices));
}

ModelSupport modelSupport(const std::string& deviceIdentifier, const ModelSupportConfig& config) {
  // Entries are tried in file order and the first prefix match wins. With the fallback table,
  // "aarch64" skips "x86_64" and matches the second entry, and "armv7l" matches through "arm".
  for (const auto& device : config.deviceSupports) {
    const bool matches = std::any_of(
        device.identifiers.begin(), device.identifiers.end(),
        [&](const std::string& prefix) { return deviceIdentifier.starts_with(prefix); });
    if (matches) {
      Logging::debug("Matched {} to devices: {}", deviceIdentifier, joined(device.identifiers));
      return device.models;
    }
  }
  Logging::info("No device support found for {}, using default", deviceIdentifier);
  return config.defaultSupport.models;
}

std::string currentDeviceIdentifier() {
  utsname system{};
  // "unknown" matches no fallback prefix, so such a machine gets the default support.
  if (::uname(&system) != 0) return "unknown";
  return system.machine;
}

}  // namespace hushscribe::whisper
