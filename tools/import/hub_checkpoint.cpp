/*
 * Downloads a Parakeet or Whisper checkpoint from the model hub through the engines' hub client,
 * which each public function builds with only a download base. Each function first lists the
 * repository's matching files and checks that a checkpoint is there, so an unsuitable repository
 * throws before anything is downloaded. It then passes the list to fetch, which takes a snapshot
 * of the "main" revision and reports progress as files complete.
 */
#include "tools/import/hub_checkpoint.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "engines/common/hub/hub_client.h"

namespace hushscribe::import {
namespace {

// Everything an import of a Whisper checkpoint reads; a repository's other files (weights in
// other frameworks' formats, the tokenizer's older listings) are left on the hub.
const std::vector<std::string> kWhisperFiles = {
    "config.json",       "generation_config.json",       "preprocessor_config.json",
    "tokenizer.json",    "tokenizer_config.json",        "special_tokens_map.json",
    "model.safetensors", "model.safetensors.index.json", "model-*-of-*.safetensors"};

// Compares whole names, so a file counts only when listed under exactly that name.
bool lists(const std::vector<std::string>& files, const std::string& file) {
  return std::find(files.begin(), files.end(), file) != files.end();
}

// Fetches `files` of the repository and tells of each one done.
std::filesystem::path fetch(const hub::HubClient& client, const std::string& repository,
                            const std::vector<std::string>& files, const ImportProgress& progress) {
  if (progress) {
    // A single file is named and several are counted: three files give "Fetching 3 files from "
    // followed by the repository.
    const auto what = files.size() == 1 ? files.front() : std::to_string(files.size()) + " files";
    progress("Fetching " + what + " from " + repository);
  }
  // The snapshot may report the same count more than once, so only changes are printed: steps with
  // counts 0, 1, 1, 2 print "1 of N" and "2 of N" and nothing for 0.
  std::size_t reported = 0;
  return client.snapshot(repository, files, "main", [&](const hub::SnapshotProgress& step) {
    if (!progress || step.completedFiles == reported) return;
    reported = step.completedFiles;
    progress("  " + std::to_string(reported) + " of " + std::to_string(step.totalFiles) + " files");
  });
}

}  // namespace

std::filesystem::path fetchParakeetCheckpoint(const std::string& repository,
                                              const std::filesystem::path& downloadBase,
                                              const ImportProgress& progress) {
  const hub::HubClient client({.downloadBase = downloadBase, .endpoint = {}, .token = {}});
  // Only .nemo files are listed; zero or two of them both throw, so the snapshot never has to
  // choose between archives.
  const auto files = client.listFiles(repository, {"*.nemo"});
  if (files.size() != 1) {
    throw std::runtime_error("The repository " + repository + " holds " +
                             std::to_string(files.size()) + " .nemo files; one is needed");
  }
  // The snapshot gives the folder, and appending the one listed name gives the archive's own path.
  return fetch(client, repository, files, progress) / files.front();
}

std::filesystem::path fetchWhisperCheckpoint(const std::string& repository,
                                             const std::filesystem::path& downloadBase,
                                             const ImportProgress& progress) {
  const hub::HubClient client({.downloadBase = downloadBase, .endpoint = {}, .token = {}});
  const auto files = client.listFiles(repository, kWhisperFiles);
  // A single-file or an indexed sharded checkpoint is accepted, but config.json is always
  // required; the other listed files are downloaded only when present.
  if (!lists(files, "config.json") ||
      !(lists(files, "model.safetensors") || lists(files, "model.safetensors.index.json"))) {
    throw std::runtime_error("The repository " + repository +
                             " holds no Whisper checkpoint of the transformers layout "
                             "(config.json and model.safetensors or its index)");
  }
  // Returns the snapshot folder itself, holding every listed file that was found.
  return fetch(client, repository, files, progress);
}

}  // namespace hushscribe::import
