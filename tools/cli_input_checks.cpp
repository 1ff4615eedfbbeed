/*
 * Checks the paths a command line names, throwing a runtime_error with a sentence for the user.
 * Files to read must be regular files, folders to read must exist, and a sound file to write must
 * have a parent folder that exists.
 */
#include "tools/cli_input_checks.h"

#include <stdexcept>
#include <string>

namespace hushscribe::cli {
namespace {

namespace fs = std::filesystem;

std::runtime_error isAFolder(const fs::path& file) {
  return std::runtime_error(file.string() + " is a folder, not a sound file.");
}

std::runtime_error isAFile(const fs::path& folder) {
  return std::runtime_error(folder.string() + " is a file, not a folder.");
}

}  // namespace

void checkFileToRead(const fs::path& file, const std::string& kind) {
  // fs::exists follows symbolic links, so a dangling link is reported as no such file.
  if (!fs::exists(file)) throw std::runtime_error("no such file: " + file.string());
  if (fs::is_directory(file)) throw isAFolder(file);
  // A pipe or device would keep the reader waiting on whatever writes to it, if anything does.
  if (!fs::is_regular_file(file)) {
    throw std::runtime_error(file.string() + " is a pipe, device or socket, not " + kind + ".");
  }
}

void checkSoundFileToRead(const fs::path& file) { checkFileToRead(file, "a sound file"); }

// A file that does not exist yet passes; a bare name has no parent folder, so nothing more is
// checked.
void checkSoundFileToWrite(const fs::path& file) {
  if (fs::is_directory(file)) throw isAFolder(file);
  if (const fs::path folder = file.parent_path(); !folder.empty()) checkFolderToRead(folder);
}

void checkFolderToRead(const fs::path& folder) {
  if (!fs::exists(folder)) throw std::runtime_error("no such folder: " + folder.string());
  if (!fs::is_directory(folder)) throw isAFile(folder);
}

void checkFolderToWrite(const fs::path& folder) {
  // An absent folder passes; it is neither created nor tested for write permission here.
  if (fs::exists(folder) && !fs::is_directory(folder)) throw isAFile(folder);
}

}  // namespace hushscribe::cli
