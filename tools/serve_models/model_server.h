#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace hushscribe::tools {

// Serves the model repositories under a folder (`root`/<owner>/<name>/…) read-only over HTTP in
// the model hub's protocol the engines speak: repository info with a revision hash
// (/api/models/<id>), tree listings (/api/models/<id>/tree/<revision>[/<folder>]), revision
// listings (/api/models/<id>/revision/<revision>) and files (/<id>/resolve/<revision>/<path>).
// Every revision name is answered with the folder as it is. Paths that are absolute, hold "." or
// ".." components (also when percent-encoded), or lead outside the root through symbolic links
// are refused with 404, as are files that are not regular files.
class ModelServer {
 public:
  // Binds `address`:`port` (0: a free port); throws std::runtime_error when it cannot.
  ModelServer(const std::filesystem::path& root, const std::string& address, int port);
  ~ModelServer();
  ModelServer(const ModelServer&) = delete;
  ModelServer& operator=(const ModelServer&) = delete;

  int port() const;
  std::string baseURL() const;
  // Answers requests until stop() is called (from another thread).
  void run();
  void stop();

 private:
  struct Implementation;
  std::unique_ptr<Implementation> implementation_;
};

}  // namespace hushscribe::tools
