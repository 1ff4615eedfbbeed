#pragma once

#include <stdexcept>
#include <string>

namespace hushscribe::hub {

// Failures of listing or fetching repository files on the model hub.
class HuggingFaceDownloadError : public std::runtime_error {
 public:
  enum class Case {
    rateLimited,
    downloadFailed,
    modelNotFound,
    htmlErrorResponse,
    invalidResponse,
    unsafePath,
    listingTooLarge,
  };

  static HuggingFaceDownloadError rateLimited(long statusCode, const std::string& message);
  static HuggingFaceDownloadError downloadFailed(const std::string& path,
                                                 const std::string& underlyingDescription);
  static HuggingFaceDownloadError modelNotFound(const std::string& path);
  static HuggingFaceDownloadError htmlErrorResponse(const std::string& path,
                                                    const std::string& snippet);
  static HuggingFaceDownloadError invalidResponse();
  // A listed path that is absolute, climbs with "..", or would land outside the local folder.
  static HuggingFaceDownloadError unsafePath(const std::string& path);
  // A listed file path that names a folder ("weights/", "./"): it could only replace the folder.
  static HuggingFaceDownloadError folderPath(const std::string& path);
  // A repository listing walked to `path` that passed one of the walk's bounds, named by `limit`.
  static HuggingFaceDownloadError listingTooLarge(const std::string& path,
                                                  const std::string& limit);

  Case errorCase() const { return case_; }
  long statusCode() const { return statusCode_; }  // rateLimited only, else 0
  const std::string& path() const { return path_; }

 private:
  HuggingFaceDownloadError(Case c, const std::string& description, std::string path = {},
                           long statusCode = 0)
      : std::runtime_error(description),
        case_(c),
        statusCode_(statusCode),
        path_(std::move(path)) {}

  Case case_;
  long statusCode_;
  std::string path_;
};

}  // namespace hushscribe::hub
