#include "tests/tools/import/import_fixtures.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <system_error>

#include "tests/tools/program_run.h"

namespace hushscribe::import::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kOut = "{out}";

fs::path script(CheckpointWriter writer) {
  const fs::path folder = HUSHSCRIBE_CHECKPOINT_WRITERS;
  return folder / (writer == CheckpointWriter::parakeet ? "parakeet_checkpoint.py"
                                                        : "whisper_checkpoint.py");
}

std::string withFolder(std::string arguments, const fs::path& folder) {
  for (auto at = arguments.find(kOut); at != std::string::npos; at = arguments.find(kOut, at)) {
    arguments.replace(at, kOut.size(), folder.string());
    at += folder.string().size();
  }
  return arguments;
}

// FNV-1a: the same name for the same script and arguments in every process and every run.
std::string nameOf(const std::string& key) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const unsigned char c : key) hash = (hash ^ c) * 1099511628211ull;
  char name[17];
  std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(hash));
  return name;
}

}  // namespace

fs::path writtenCheckpoint(CheckpointWriter writer, const std::string& arguments) {
  const fs::path writerScript = script(writer);
  std::ifstream in(writerScript, std::ios::binary);
  const std::string content{std::istreambuf_iterator<char>(in), {}};
  const fs::path written =
      fs::path(HUSHSCRIBE_WRITTEN_CHECKPOINTS) / nameOf(content + '\0' + arguments);
  if (fs::exists(written)) return written;

  const fs::path partial =
      written.string() + ".partial-" + std::to_string(static_cast<long long>(::getpid()));
  fs::remove_all(partial);
  fs::create_directories(partial);
  const auto run = hushscribe::testing::runProgram(
      std::string(HUSHSCRIBE_TEST_PYTHON) + " " + writerScript.string(),
      withFolder(arguments, partial));
  if (run.exitCode != 0) {
    fs::remove_all(partial);
    ADD_FAILURE() << run.errors;
    return written;
  }
  // Renaming a folder onto one that is there already fails: another process was first.
  std::error_code taken;
  fs::rename(partial, written, taken);
  if (taken) fs::remove_all(partial);
  return written;
}

}  // namespace hushscribe::import::testing
