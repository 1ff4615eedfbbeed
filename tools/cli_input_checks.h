#pragma once

#include <filesystem>
#include <string>

namespace hushscribe::cli {

// Checks of the paths a command line names, run before any work so that a mistyped path is
// reported as such rather than as whatever later step first trips over it. Each throws
// std::runtime_error with a sentence for the user.

// An existing regular file to read, `kind` naming it in the error ("a checkpoint file").
void checkFileToRead(const std::filesystem::path& file, const std::string& kind);
// An existing regular file to read as sound (whether libsndfile knows its format is the reader's
// concern).
void checkSoundFileToRead(const std::filesystem::path& file);
// A sound file to write: not a folder, and in a folder that exists.
void checkSoundFileToWrite(const std::filesystem::path& file);
// An existing folder to read.
void checkFolderToRead(const std::filesystem::path& folder);
// A folder to write into: absent (it is created) or a folder, not a file.
void checkFolderToWrite(const std::filesystem::path& folder);

}  // namespace hushscribe::cli
