#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace hushscribe::whisper {

// Which models one kind of device runs: the one to use and the ones it may use. `disabled` (the
// known models it may not use) is worked out from the configuration, not read.
struct ModelSupport {
  std::string defaultModel{};  // "default" in the file
  std::vector<std::string> supported{};
  std::vector<std::string> disabled{};

  bool operator==(const ModelSupport&) const = default;
};

// The models for the devices whose identifier starts with one of `identifiers`.
struct DeviceSupport {
  std::optional<std::string> chips{};
  std::vector<std::string> identifiers{};
  ModelSupport models{};

  bool operator==(const DeviceSupport&) const = default;
};

// A model repository's recommendations per device, read from its configuration file ("name",
// "version", "device_support"). knownModels (every supported model of any device, in first-seen
// order) and defaultSupport (for devices no entry names: the base model, any known one allowed)
// are worked out from the entries.
struct ModelSupportConfig {
  std::string repoName{};
  std::string repoVersion{};
  std::vector<DeviceSupport> deviceSupports{};
  std::vector<std::string> knownModels{};
  DeviceSupport defaultSupport{};

  ModelSupportConfig() = default;
  ModelSupportConfig(std::string repoName, std::string repoVersion,
                     std::vector<DeviceSupport> deviceSupports);

  // The built-in table used when a repository has no usable configuration file.
  static ModelSupportConfig fallback();
};

// Throws nlohmann::json::exception for a file without the keys or with values of the wrong kind.
void from_json(const nlohmann::json& json, ModelSupportConfig& config);

// The support of the first entry with an identifier that is a prefix of `deviceIdentifier`, else
// the configuration's default support.
ModelSupport modelSupport(const std::string& deviceIdentifier, const ModelSupportConfig& config);

// This machine's identifier for the support table: its processor architecture ("x86_64").
std::string currentDeviceIdentifier();

}  // namespace hushscribe::whisper
