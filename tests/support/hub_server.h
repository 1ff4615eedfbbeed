#pragma once

#include <httplib.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace hushscribe::testing {

// A model hub on 127.0.0.1 serving repositories the test builds: tree listings
// (/api/models/<id>/tree/main[/dir]), revision listings (/api/models/<id>/revision/<rev>), model
// info with the revision hash (/api/models/<id>) and files (/<id>/resolve/<rev>/<path>).
class HubServer {
 public:
  struct Request {
    std::string path;
    std::string authorization;  // empty when the header was not sent
  };

  // A fixed answer for one request path, in place of the repository's.
  struct Answer {
    static Answer of(int status, std::string body, std::string contentType = "application/json") {
      return {status, std::move(body), std::move(contentType), {}, false};
    }
    static Answer redirect(int status, std::string location) {
      return {status, {}, "text/plain", std::move(location), false};
    }
    // Announces the whole body, sends half of it, then drops the connection.
    static Answer cutShort(std::string body) {
      return {200, std::move(body), "application/octet-stream", {}, true};
    }

    int status;
    std::string body;
    std::string contentType;
    std::string location;  // sent as "Location" when not empty
    bool interrupted;
  };

  HubServer();
  ~HubServer();
  HubServer(const HubServer&) = delete;
  HubServer& operator=(const HubServer&) = delete;

  std::string baseURL() const;
  int port() const { return port_; }

  void addFile(const std::string& repositoryId, const std::string& path, std::string content);
  void setRevision(const std::string& repositoryId, std::string sha);
  void answer(const std::string& requestPath, Answer answer);
  void removeAnswer(const std::string& requestPath);

  // From hold() to release(), requests are recorded as they come and then left waiting for their
  // answers: whatever the client does while it waits for the hub can be done then, not raced.
  void hold();
  void release();

  std::vector<Request> requests() const;
  std::size_t requestCount() const;
  void clearRequests();

 private:
  struct Repository {
    std::map<std::string, std::string> files;
    std::string sha = "0000000000000000000000000000000000000000";
  };

  void handle(const httplib::Request& request, httplib::Response& response);
  bool serveRepository(const std::string& path, httplib::Response& response);

  mutable std::mutex mutex_;
  std::map<std::string, Repository> repositories_;
  std::map<std::string, Answer> answers_;
  std::vector<Request> requests_;
  bool held_ = false;
  std::condition_variable released_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace hushscribe::testing
