/*
 * Builds each HuggingFaceDownloadError through a named factory that picks the Case and composes
 * the message. Every factory except rateLimited and invalidResponse stores the path. Only
 * rateLimited stores a status code; the others leave it at the constructor's default of 0.
 */
#include "engines/common/hub/download_error.h"

namespace hushscribe::hub {

HuggingFaceDownloadError HuggingFaceDownloadError::rateLimited(long statusCode,
                                                               const std::string& message) {
  // The status code is not put into the message; callers read it from statusCode().
  return {Case::rateLimited, "Hugging Face rate limit encountered: " + message, {}, statusCode};
}

HuggingFaceDownloadError HuggingFaceDownloadError::downloadFailed(
    const std::string& path, const std::string& underlyingDescription) {
  return {Case::downloadFailed, "Failed to download " + path + ": " + underlyingDescription, path};
}

HuggingFaceDownloadError HuggingFaceDownloadError::modelNotFound(const std::string& path) {
  return {Case::modelNotFound, "Model file not found: " + path, path};
}

HuggingFaceDownloadError HuggingFaceDownloadError::htmlErrorResponse(const std::string& path,
                                                                     const std::string& snippet) {
  // The snippet is appended as given, with no trimming.
  return {Case::htmlErrorResponse,
          "HuggingFace returned HTML instead of JSON for " + path +
              " (rate limit or server issue): " + snippet,
          path};
}

HuggingFaceDownloadError HuggingFaceDownloadError::invalidResponse() {
  // No path is stored, so path() is empty for this case.
  return {Case::invalidResponse, "Received an invalid response from Hugging Face."};
}

HuggingFaceDownloadError HuggingFaceDownloadError::unsafePath(const std::string& path) {
  return {Case::unsafePath,
          "Refusing repository file with an unsafe path (absolute, \"..\" or outside the model "
          "folder): " +
              path,
          path};
}

HuggingFaceDownloadError HuggingFaceDownloadError::folderPath(const std::string& path) {
  // This shares Case::unsafePath with unsafePath(), so code that switches on errorCase() sees both
  // the same way; only the message tells them apart.
  return {Case::unsafePath, "Refusing repository file with a path that names a folder: " + path,
          path};
}

HuggingFaceDownloadError HuggingFaceDownloadError::listingTooLarge(const std::string& path,
                                                                   const std::string& limit) {
  // limit is inserted verbatim as the reason for refusing the listing.
  return {Case::listingTooLarge, "Refusing the repository listing at " + path + ": " + limit, path};
}

}  // namespace hushscribe::hub
