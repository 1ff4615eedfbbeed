#include "engines/common/tokenizer/bpe_tokenizer.h"

#include <fstream>

#include "engines/common/tokenizer/byte_level_bpe_tokenizer.h"
#include "engines/common/tokenizer/tokenizer_definition.h"

namespace hushscribe::tokenizer {
namespace {

constexpr const char* kTokenizerFileName = "tokenizer.json";
// Real tokenizer files take a few megabytes; parsing takes many times a file's size in memory,
// so a file far beyond that is refused unread.
constexpr std::uintmax_t kLargestFileBytes = std::uintmax_t{64} << 20;

// The whole file in one read. Throws TokenizerError (without the file's name).
std::string readWholeFile(const std::filesystem::path& file) {
  std::error_code error;
  const auto status = std::filesystem::status(file, error);
  if (!std::filesystem::exists(status)) throw TokenizerError("there is no such file");
  // A pipe or device would make reading wait or never end.
  if (!std::filesystem::is_regular_file(status)) throw TokenizerError("it is not a regular file");
  const auto size = std::filesystem::file_size(file, error);
  if (error) throw TokenizerError("its size cannot be read (" + error.message() + ")");
  if (size > kLargestFileBytes) {
    throw TokenizerError("it is " + std::to_string(size) + " bytes long, too long for a tokenizer");
  }
  std::ifstream stream(file, std::ios::binary);
  std::string content(static_cast<std::size_t>(size), '\0');
  if (!stream || !stream.read(content.data(), static_cast<std::streamsize>(size))) {
    throw TokenizerError("it cannot be read");
  }
  return content;
}

}  // namespace

std::shared_ptr<const BpeTokenizer> BpeTokenizer::loadFromFolder(
    const std::filesystem::path& folder) {
  return loadFromFile(folder / kTokenizerFileName);
}

std::shared_ptr<const BpeTokenizer> BpeTokenizer::loadFromFile(const std::filesystem::path& file) {
  try {
    return std::make_shared<const ByteLevelBpeTokenizer>(
        parseTokenizerDefinition(readWholeFile(file)));
  } catch (const TokenizerError& problem) {
    throw TokenizerError("Cannot use the tokenizer file \"" + file.string() +
                         "\": " + problem.what());
  }
}

}  // namespace hushscribe::tokenizer
