#include <charconv>
#include <nlohmann/json.hpp>

#include "engines/common/files/mapped_file.h"
#include "engines/common/logging.h"
#include "engines/parakeet/asr_models.h"
#include "engines/parakeet/asr_models_error.h"

namespace hushscribe::parakeet {
namespace {

auto log() { return logging::logger("AsrModels"); }

// A real vocabulary of some thousand word pieces takes a few hundred kilobytes; parsing JSON
// takes many times its size in memory, so a file from the hub far beyond that is refused unread.
constexpr std::size_t kLargestVocabularyBytes = std::size_t{16} << 20;

// Token ids are decimal and not negative.
std::optional<int> decimalId(const std::string& key) {
  int id = 0;
  const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), id);
  if (error != std::errc() || end != key.data() + key.size() || id < 0) return std::nullopt;
  return id;
}

Vocabulary fromJson(const nlohmann::json& document) {
  Vocabulary vocabulary;
  if (document.is_array() &&
      std::all_of(document.begin(), document.end(), [](const auto& e) { return e.is_string(); })) {
    for (std::size_t id = 0; id < document.size(); ++id) {
      vocabulary[static_cast<int>(id)] = document[id].get<std::string>();
    }
    return vocabulary;
  }
  if (document.is_object() &&
      std::all_of(document.begin(), document.end(), [](const auto& e) { return e.is_string(); })) {
    for (const auto& [key, text] : document.items()) {
      if (const auto id = decimalId(key)) vocabulary[*id] = text.template get<std::string>();
    }
    return vocabulary;
  }
  throw AsrModelsError::loadingFailed("Vocabulary file has unexpected format");
}

}  // namespace

Vocabulary AsrModels::loadVocabulary(const std::filesystem::path& directory, AsrModelVersion) {
  const auto path = directory / ModelNames::ASR::vocabularyFile;
  if (!std::filesystem::exists(path)) {
    log()->warn(
        "Vocabulary file not found at {}. Please ensure the vocab file is downloaded with the "
        "models.",
        path.string());
    throw AsrModelsError::modelNotFound(ModelNames::ASR::vocabularyFile, path.string());
  }
  try {
    // Mapped rather than streamed: opening refuses a pipe or device instead of waiting on it.
    const auto file = files::MappedFile::open(path);
    const auto bytes = file.bytes();
    if (bytes.size() > kLargestVocabularyBytes) {
      throw std::runtime_error("the file is larger than " +
                               std::to_string(kLargestVocabularyBytes) + " bytes");
    }
    const auto* text = reinterpret_cast<const char*>(bytes.data());
    auto vocabulary = fromJson(nlohmann::json::parse(text, text + bytes.size()));
    // Without a single token every transcript would come out empty, as if nothing was said.
    if (vocabulary.empty()) {
      throw AsrModelsError::loadingFailed("Vocabulary file has no tokens: " + path.string());
    }
    log()->info("Loaded vocabulary with {} tokens from {}", vocabulary.size(), path.string());
    return vocabulary;
  } catch (const AsrModelsError&) {
    throw;
  } catch (const std::exception& e) {
    log()->error("Failed to load or parse vocabulary file at {}: {}", path.string(), e.what());
    throw AsrModelsError::loadingFailed("Vocabulary parsing failed");
  }
}

}  // namespace hushscribe::parakeet
