#pragma once

#include <filesystem>
#include <string>

namespace hushscribe::import::testing {

// The independent checkpoint writers (Debian's python3-torch).
enum class CheckpointWriter { parakeet, whisper };

// The folder `writer` filled when run with `arguments`, in which "{out}" stands for that folder;
// fails the calling test with the writer's error output when it does not succeed. Each test runs
// in a process of its own and the writers take seconds, so what they write is kept in the build
// tree under the script's content and the arguments: the first process to ask writes it, every
// later one (of this run or the next) reads it. Processes asking at once each write a copy of
// their own and the first one finished is kept. Read only: a test that damages a file copies it.
std::filesystem::path writtenCheckpoint(CheckpointWriter writer, const std::string& arguments);

}  // namespace hushscribe::import::testing
