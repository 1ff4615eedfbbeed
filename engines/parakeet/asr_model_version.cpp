/*
 * Fixed properties of the single v3 model generation, plus the names of its hub repository and
 * local folder. Each function ignores its enum argument, since each enum has just one value.
 */
#include "engines/parakeet/asr_model_version.h"

namespace hushscribe::parakeet {
namespace {

std::string withoutEvery(std::string text, const std::string& part) {
  // Searching again from the erase point finds the next occurrence without rescanning text already
  // passed.
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at)) {
    text.erase(at, part.size());
  }
  return text;
}

}  // namespace

std::string toString(AsrModelVersion) { return "v3"; }
int blankId(AsrModelVersion) { return 8192; }
int encoderHiddenSize(AsrModelVersion) { return 1024; }
int decoderLayerCount(AsrModelVersion) { return 2; }

Repo repo(AsrModelVersion) { return Repo::parakeet; }
std::string repositoryName(Repo) { return "parakeet-tdt-0.6b-v3-coreml"; }
std::string remotePath(Repo r) { return "Brinefold/" + repositoryName(r); }
// Trimming "-coreml" from the repository name gives the local folder "parakeet-tdt-0.6b-v3".
std::string folderName(Repo r) { return withoutEvery(repositoryName(r), "-coreml"); }

}  // namespace hushscribe::parakeet
