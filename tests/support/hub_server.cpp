/*
 * Runs a fake model hub over HTTP on a free loopback port, with its own listening thread. Every
 * request goes through handle(), which records it under the mutex, waits while the hub is held,
 * and then answers. The answer is the fixed Answer set for that exact path if there is one,
 * otherwise a listing or file built from the in-memory repositories, otherwise 404. Tests fill
 * repositories and answers from their own thread while requests are served, so all shared state
 * sits behind mutex_.
 */
#include "tests/support/hub_server.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <set>

namespace hushscribe::testing {

HubServer::HubServer() {
  server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    handle(request, response);
  });
  port_ = server_.bind_to_any_port("127.0.0.1");
  // The constructor returns only once the server runs, so the destructor's stop() never races
  // startup.
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HubServer::~HubServer() {
  // Releases first so that a handler blocked in handle() on held_ can finish instead of waiting
  // forever.
  release();
  server_.stop();
  thread_.join();
}

std::string HubServer::baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

void HubServer::addFile(const std::string& repositoryId, const std::string& path,
                        std::string content) {
  std::lock_guard lock(mutex_);
  // The first mention of an id creates its repository. The same path again replaces its content.
  repositories_[repositoryId].files[path] = std::move(content);
}

void HubServer::setRevision(const std::string& repositoryId, std::string sha) {
  std::lock_guard lock(mutex_);
  repositories_[repositoryId].sha = std::move(sha);
}

void HubServer::answer(const std::string& requestPath, Answer answer) {
  std::lock_guard lock(mutex_);
  // Matched against request.path exactly, without the query string. A second answer for the path
  // replaces the first.
  answers_[requestPath] = std::move(answer);
}

void HubServer::removeAnswer(const std::string& requestPath) {
  std::lock_guard lock(mutex_);
  answers_.erase(requestPath);
}

void HubServer::hold() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

void HubServer::release() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  // Notified after unlocking; each waiter rechecks held_ under the lock.
  released_.notify_all();
}

std::vector<HubServer::Request> HubServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t HubServer::requestCount() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

void HubServer::clearRequests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

void HubServer::handle(const httplib::Request& request, httplib::Response& response) {
  std::unique_lock lock(mutex_);
  // Recorded before the wait, so requests() already shows a held request.
  requests_.push_back({request.path, request.get_header_value("Authorization")});
  // The lock is taken back after the wait and kept to the end, so answers are built one at a time.
  released_.wait(lock, [this] { return !held_; });
  const auto fixed = answers_.find(request.path);
  // Fixed answers take precedence over repository content for the same path.
  if (fixed == answers_.end()) {
    if (!serveRepository(request.path, response)) response.status = 404;
    return;
  }
  const Answer& a = fixed->second;
  response.status = a.status;
  if (!a.location.empty()) response.set_header("Location", a.location);
  if (!a.interrupted) {
    response.set_content(a.body, a.contentType.c_str());
    return;
  }
  // Announces the full length but writes half, then returns false to abandon the response. For
  // example, a 10-byte body is sent as Content-Length 10 with 5 bytes. The body is copied into the
  // lambda because the provider runs after handle() returns.
  response.set_content_provider(a.body.size(), a.contentType.c_str(),
                                [body = a.body](std::size_t, std::size_t, httplib::DataSink& sink) {
                                  sink.write(body.data(), body.size() / 2);
                                  return false;
                                });
}

namespace {

// Lists only the direct children of `directory`, with files under their full path and subfolders
// once each. For example, with files "a/b.txt", "a/c/d.bin" and "e", directory "a" gives file
// "a/b.txt" and directory "a/c"; "e" is skipped.
nlohmann::json treeListing(const std::map<std::string, std::string>& files,
                           const std::string& directory) {
  auto entries = nlohmann::json::array();
  std::set<std::string> folders;
  const std::string prefix = directory.empty() ? "" : directory + "/";
  for (const auto& [path, content] : files) {
    if (!path.starts_with(prefix)) continue;
    const std::string rest = path.substr(prefix.size());
    const auto slash = rest.find('/');
    if (slash == std::string::npos) {
      entries.push_back({{"type", "file"}, {"path", path}, {"size", content.size()}});
    } else if (folders.insert(prefix + rest.substr(0, slash)).second) {
      entries.push_back(
          {{"type", "directory"}, {"path", prefix + rest.substr(0, slash)}, {"size", 0}});
    }
  }
  return entries;
}

}  // namespace

// Repositories are tried in id order, and the first path form that matches answers. The caller
// holds mutex_.
bool HubServer::serveRepository(const std::string& path, httplib::Response& response) {
  static const std::string kApi = "/api/models/";
  for (const auto& [id, repository] : repositories_) {
    if (path == kApi + id) {
      response.set_content(nlohmann::json{{"id", id}, {"sha", repository.sha}}.dump(),
                           "application/json");
      return true;
    }
    const std::string tree = kApi + id + "/tree/main";
    if (path == tree || path.starts_with(tree + "/")) {
      // For example, "/api/models/x/tree/main/a/b" gives directory "a/b", and the bare tree path
      // gives the root.
      const std::string directory = path.size() > tree.size() ? path.substr(tree.size() + 1) : "";
      response.set_content(treeListing(repository.files, directory).dump(), "application/json");
      return true;
    }
    // Any revision name is accepted; the listing always reports the repository's current sha.
    if (path.starts_with(kApi + id + "/revision/")) {
      auto siblings = nlohmann::json::array();
      for (const auto& [file, content] : repository.files) {
        siblings.push_back({{"rfilename", file}, {"size", content.size()}});
      }
      response.set_content(nlohmann::json{{"sha", repository.sha}, {"siblings", siblings}}.dump(),
                           "application/json");
      return true;
    }
    const std::string resolve = "/" + id + "/resolve/";
    if (path.starts_with(resolve)) {
      // The revision segment is skipped up to its slash. With id "org/m",
      // "/org/m/resolve/main/sub/f.bin" serves file "sub/f.bin".
      const auto slash = path.find('/', resolve.size());
      if (slash == std::string::npos) return false;
      const auto file = repository.files.find(path.substr(slash + 1));
      if (file == repository.files.end()) return false;
      response.set_content(file->second, "application/octet-stream");
      return true;
    }
  }
  return false;
}

}  // namespace hushscribe::testing
