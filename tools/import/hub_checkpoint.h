#pragma once

#include <filesystem>
#include <string>

#include "tools/import/parakeet_import.h"

namespace hushscribe::import {

// Fetching a public checkpoint from the model hub before it is imported. The hub client of the
// engines does the work, so the hub's address, the access token, the proxy and the refusal of
// paths that would land outside `downloadBase` are the program's own. Both return where the
// checkpoint now lies below `downloadBase`; a repository without the checkpoint throws
// std::runtime_error naming it, having fetched nothing.

// The one .nemo file of a Parakeet repository.
std::filesystem::path fetchParakeetCheckpoint(const std::string& repository,
                                              const std::filesystem::path& downloadBase,
                                              const ImportProgress& progress = {});

// The folder of a Whisper repository of the transformers layout: its configurations, tokenizer
// and safetensors weights (single or sharded), and none of its other files.
std::filesystem::path fetchWhisperCheckpoint(const std::string& repository,
                                             const std::filesystem::path& downloadBase,
                                             const ImportProgress& progress = {});

}  // namespace hushscribe::import
