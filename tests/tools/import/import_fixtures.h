#pragma once

#include <filesystem>
#include <string>

namespace hushscribe::import::testing {

// Runs the independent checkpoint writer (parakeet_checkpoint.py, with Debian's python3-torch)
// with `arguments`; fails the calling test with its error output when it does not succeed.
void runCheckpointWriter(const std::string& arguments);

// The same for the Whisper checkpoint writer (whisper_checkpoint.py).
void runWhisperCheckpointWriter(const std::string& arguments);

// The writer's script, for arguments that name files beside it.
std::filesystem::path checkpointWriter();

}  // namespace hushscribe::import::testing
