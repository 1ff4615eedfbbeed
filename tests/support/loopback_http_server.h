#pragma once

#include <httplib.h>

#include <string>
#include <thread>

namespace hushscribe::testing {

// A real HTTP server on 127.0.0.1 at a free port, serving the routes the test registers on
// `server` before calling start(). Stops when destroyed.
class LoopbackHttpServer {
 public:
  // Every answer closes its connection, so stopping never waits out a client's idle keep-alive.
  LoopbackHttpServer() { server.set_keep_alive_max_count(1); }
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;
  ~LoopbackHttpServer() {
    server.stop();
    if (thread_.joinable()) thread_.join();
  }

  void start() {
    port_ = server.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server.listen_after_bind(); });
    // stop() only takes effect on a running server.
    while (!server.is_running()) std::this_thread::yield();
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  httplib::Server server;

 private:
  int port_ = 0;
  std::thread thread_;
};

}  // namespace hushscribe::testing
