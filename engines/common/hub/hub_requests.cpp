/*
 * Makes the hub's two kinds of request on top of HttpClient and turns each way they fail into a
 * HuggingFaceDownloadError. requestJson gets a body into memory and checks it in a fixed order:
 * rate limit, HTML page, any other failed status, then JSON parsing. fetchRepositoryFile prepares
 * the destination's folders, streams the body into a PartialFile through HttpClient::download,
 * checks the status and size, and only then moves the file into place. The helpers above it build
 * the short HTML excerpt used in errors and clear plain files that block folder creation.
 */
#include "engines/common/hub/hub_requests.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <vector>

#include "engines/common/hub/download_error.h"
#include "engines/common/hub/partial_file.h"
#include "engines/common/logging.h"

namespace hushscribe::hub {
namespace {

// Counted in UTF-8 characters, not bytes.
constexpr std::size_t kHtmlSnippetCharacters = 100;

bool isRateLimit(long status) { return status == 429 || status == 503; }
bool isSuccess(long status) { return status >= 200 && status < 300; }
std::string httpErrorDescription(long status) { return "HTTP error " + std::to_string(status); }

// Length of the UTF-8 sequence starting with `lead`, 0 when it cannot start one.
std::size_t sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 0;
}

// The start offsets of the text's characters, or nothing when it is not UTF-8.
std::optional<std::vector<std::size_t>> characterOffsets(const std::string& text) {
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = sequenceLength(static_cast<unsigned char>(text[i]));
    if (length == 0 || i + length > text.size()) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2) return std::nullopt;
    }
    offsets.push_back(i);
    i += length;
  }
  return offsets;
}

std::string trimmed(const std::string& text) {
  const auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
  const auto first = std::find_if_not(text.begin(), text.end(), isSpace);
  // base() of the reverse iterator points one past the last non-space character; for all-space
  // text, first is end and last is begin, so an empty string results.
  const auto last = std::find_if_not(text.rbegin(), text.rend(), isSpace).base();
  return first < last ? std::string(first, last) : std::string();
}

std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// An error page where JSON was expected: the hub's answer when it throttles or breaks down.
std::optional<std::string> htmlSnippet(const std::string& body) {
  const std::string text = trimmed(body);
  const auto offsets = characterOffsets(text);
  // A body that is not UTF-8 is never treated as an HTML page.
  if (!offsets) return std::nullopt;
  // A page counts as HTML when its trimmed text starts with '<', or contains "<!doctype html"
  // anywhere in any letter case.
  if (!text.starts_with('<') && lowerCase(text).find("<!doctype html") == std::string::npos) {
    return std::nullopt;
  }
  if (offsets->size() <= kHtmlSnippetCharacters) return text;
  // Cuts at the byte offset where the 101st character starts, so 100 whole characters are kept and
  // no multi-byte character is split.
  return text.substr(0, (*offsets)[kHtmlSnippetCharacters]);
}

// Walks each folder of the destination's parent below repositoryFolder. symlink_status keeps
// symlinks from being followed, and only regular files are removed, so create_directories can then
// make the folders.
void makeParentFolders(const std::filesystem::path& repositoryFolder,
                       const std::filesystem::path& destination) {
  std::filesystem::path folder = repositoryFolder;
  for (const auto& part : destination.parent_path().lexically_relative(repositoryFolder)) {
    if (part == ".") continue;
    folder /= part;
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(folder))) {
      logging::logger("ModelHub")
          ->info("Removing file blocking directory creation: {}", folder.string());
      std::filesystem::remove(folder);
    }
  }
  std::filesystem::create_directories(destination.parent_path());
}

}  // namespace

// Any TransportError, including a stop request and ResponseTooLargeError, becomes downloadFailed
// under `label`.
nlohmann::json requestJson(const HttpClient& client, const std::string& url,
                           const std::optional<std::string>& token, const std::string& label,
                           const std::string& rateLimitMessage, std::stop_token stop) {
  HttpResponse response;
  try {
    response = client.get(url, token, std::move(stop));
  } catch (const TransportError& e) {
    throw HuggingFaceDownloadError::downloadFailed(label, e.what());
  }
  // The rate-limit check comes first so that a throttling answer, which may be an HTML page, is
  // reported as rate limiting and not as an HTML error.
  if (isRateLimit(response.status)) {
    throw HuggingFaceDownloadError::rateLimited(response.status, rateLimitMessage);
  }
  // Checked before the status, so an HTML page gives its excerpt whether it came with a 2xx or an
  // error status.
  if (auto snippet = htmlSnippet(response.body)) {
    throw HuggingFaceDownloadError::htmlErrorResponse(label, *snippet);
  }
  if (!isSuccess(response.status)) {
    throw HuggingFaceDownloadError::downloadFailed(label, httpErrorDescription(response.status));
  }
  // Parsed without exceptions; a body that is not JSON, including an empty 2xx body, becomes
  // invalidResponse.
  auto parsed = nlohmann::json::parse(response.body, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) throw HuggingFaceDownloadError::invalidResponse();
  return parsed;
}

void fetchRepositoryFile(const HttpClient& client, const std::string& url,
                         const std::optional<std::string>& token, const std::string& listedPath,
                         std::int64_t expectedSize, const std::filesystem::path& repositoryFolder,
                         const std::filesystem::path& destination, const ByteProgress& progress,
                         std::stop_token stop) {
  std::error_code ignored;
  // The error_code keeps a missing destination from throwing. symlink_status means a symlink to a
  // folder is not refused here.
  if (std::filesystem::is_directory(std::filesystem::symlink_status(destination, ignored))) {
    // Only a file is ever replaced: a folder here may hold other files of the model.
    throw HuggingFaceDownloadError::downloadFailed(listedPath,
                                                   "a folder stands where the file belongs");
  }
  makeParentFolders(repositoryFolder, destination);
  // A listed size of 0 makes or truncates the file without any request.
  if (expectedSize == 0) {
    if (!std::ofstream(destination, std::ios::binary | std::ios::trunc)) {
      throw HuggingFaceDownloadError::downloadFailed(listedPath, "could not create the file");
    }
    return;
  }
  // -1 means the listing gave no size, so download applies maxDownloadBytes.
  const bool listedSize = expectedSize > 0;
  PartialFile partial(destination);
  HttpResponse response;
  try {
    response = client.download(
        url, token, partial.fd(),
        listedSize ? std::optional(static_cast<std::uint64_t>(expectedSize)) : std::nullopt,
        progress, std::move(stop));
  } catch (const ResponseTooLargeError& e) {
    const auto limit = std::to_string(e.limit());
    throw HuggingFaceDownloadError::downloadFailed(
        listedPath, listedSize ? "received more than the " + limit + " bytes the listing said"
                               : "received more than " + limit +
                                     " bytes, the most taken of a file the listing gives no "
                                     "size for");
  } catch (const TransportError& e) {
    throw HuggingFaceDownloadError::downloadFailed(listedPath, e.what());
  }
  // The error body held in response.body is not used in these errors; only the status is reported.
  if (isRateLimit(response.status)) {
    throw HuggingFaceDownloadError::rateLimited(response.status,
                                                "Rate limited while downloading " + listedPath);
  }
  if (!isSuccess(response.status)) {
    throw HuggingFaceDownloadError::downloadFailed(listedPath,
                                                   httpErrorDescription(response.status));
  }
  // Only a short body can fail here, since download never writes past the listed size. For
  // example, a listing of 1000 and 900 bytes received gives "received 900 bytes, the listing said
  // 1000".
  if (listedSize && partial.size() != static_cast<std::uint64_t>(expectedSize)) {
    throw HuggingFaceDownloadError::downloadFailed(
        listedPath, "received " + std::to_string(partial.size()) + " bytes, the listing said " +
                        std::to_string(expectedSize));
  }
  partial.moveTo(destination);
}

}  // namespace hushscribe::hub
