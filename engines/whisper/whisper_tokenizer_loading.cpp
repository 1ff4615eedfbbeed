/*
 * Finds a Whisper variant's tokenizer. It builds an ordered list of candidate folders, loads the
 * first one that holds "tokenizer.json", and downloads a snapshot from the hub when no candidate
 * has the file or the found one fails to load. The store supplies both the default download base
 * and the hub clients, so local lookups and downloads resolve their folders the same way.
 */
#include "engines/whisper/whisper_tokenizer_loading.h"

#include <system_error>

#include "engines/whisper/whisper_logging.h"

namespace hushscribe::whisper {
namespace {

constexpr const char* kTokenizerFile = "tokenizer.json";

std::optional<std::filesystem::path> firstFolderWithTokenizer(
    const std::vector<std::filesystem::path>& folders) {
  for (const auto& folder : folders) {
    const auto file = folder / kTokenizerFile;
    std::error_code error;
    // The error_code overload means a folder that cannot be inspected counts as "not found"
    // instead of throwing, so the search moves on to the next candidate.
    const bool found = std::filesystem::is_regular_file(file, error);
    Logging::debug("Checking for local tokenizer at {} - {}", file.string(),
                   found ? "found" : "not found");
    if (found) {
      Logging::debug("Found local tokenizer at {}", folder.string());
      return folder;
    }
  }
  Logging::debug("No tokenizer found in any local search paths");
  return std::nullopt;
}

// Returns null only for a TokenizerError, which sends the caller on to the download. Any other
// exception propagates.
std::shared_ptr<const tokenizer::BpeTokenizer> loadLocal(const std::filesystem::path& folder) {
  try {
    auto loaded = tokenizer::BpeTokenizer::loadFromFolder(folder);
    Logging::debug("Loading tokenizer from {}", folder.string());
    return loaded;
  } catch (const tokenizer::TokenizerError& error) {
    Logging::debug("Error loading local tokenizer: {}", error.what());
    return nullptr;
  }
}

}  // namespace

std::vector<std::filesystem::path> tokenizerCandidateFolders(const std::string& repository,
                                                             const TokenizerSearch& search) {
  const auto base = search.tokenizerFolder.value_or(search.store.downloadBase());
  std::vector<std::filesystem::path> folders{
      search.store.hubClient(base).localRepositoryFolder(repository)};
  if (search.tokenizerFolder) folders.push_back(*search.tokenizerFolder);
  if (search.modelFolder) {
    folders.push_back(*search.modelFolder);
    // The model folder is also treated as a download base, in case the tokenizer repository was
    // fetched below it.
    folders.push_back(
        search.store.hubClient(*search.modelFolder).localRepositoryFolder(repository));
  }
  return folders;
}

std::shared_ptr<const WhisperTokenizerWrapper> loadWhisperTokenizer(ModelVariant variant,
                                                                    const TokenizerSearch& search) {
  const auto repository = tokenizerRepository(variant);
  const auto candidates = tokenizerCandidateFolders(repository, search);
  // Only the first folder holding the file is loaded. If that load fails, the later candidates are
  // not tried and the code goes straight to the download.
  if (const auto folder = firstFolderWithTokenizer(candidates)) {
    if (auto local = loadLocal(*folder)) {
      return std::make_shared<WhisperTokenizerWrapper>(std::move(local), *folder);
    }
  }
  const auto client =
      search.store.hubClient(search.tokenizerFolder.value_or(search.store.downloadBase()));
  // The log names candidates.front() because the client below uses the same base, so the snapshot
  // lands in that folder.
  Logging::debug("Downloading tokenizer from Hub at {}", candidates.front().string());
  // Fetches just the two tokenizer files at revision "main", not the whole repository.
  const auto folder =
      client.snapshot(repository, {kTokenizerFile, "tokenizer_config.json"}, "main");
  // No catch here: a downloaded tokenizer that cannot be read throws its TokenizerError to the
  // caller.
  return std::make_shared<WhisperTokenizerWrapper>(tokenizer::BpeTokenizer::loadFromFolder(folder),
                                                   folder);
}

}  // namespace hushscribe::whisper
