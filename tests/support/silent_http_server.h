/*
 * Accepts TCP connections on a loopback port that the kernel picks and reads what each one sends,
 * but never writes a byte back. One background thread polls a wake pipe, the listening socket and
 * every accepted connection. When a connection's text first holds a blank line ending the head,
 * its request line is stored under the mutex, and requests() copies the list. The destructor
 * writes to the pipe, which ends the loop, and the thread closes the connections it still holds.
 */
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace hushscribe::testing {

// A server on 127.0.0.1 that accepts every connection and reads its request but never answers: a
// hub whose transfers stall. Its connections are closed only when it is destroyed.
class SilentHttpServer {
 public:
  SilentHttpServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves the port at 0, so bind picks a free port, which getsockname reads
    // back below.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::pipe2(wake_, O_CLOEXEC) != 0 ||
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("The silent server could not listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    // Started last, so listener_, wake_ and port_ are all set before serve() reads them.
    thread_ = std::thread([this] { serve(); });
  }
  // The byte makes poll report the pipe readable, which ends serve(); joining before closing keeps
  // the thread from polling closed descriptors.
  ~SilentHttpServer() {
    (void)!::write(wake_[1], "x", 1);
    thread_.join();
    for (int fd : {listener_, wake_[0], wake_[1]}) ::close(fd);
  }
  SilentHttpServer(const SilentHttpServer&) = delete;
  SilentHttpServer& operator=(const SilentHttpServer&) = delete;

  std::string url(const std::string& path = "") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  // The request lines ("GET /path HTTP/1.1") of the requests whose head has arrived whole.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    std::vector<pollfd> watched = {{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    std::vector<std::string> received;  // what each connection (watched[2 + i]) sent so far
    // Waits with no timeout; the loop ends on a poll error or on any event on the wake pipe.
    while (::poll(watched.data(), watched.size(), -1) >= 0 && watched[0].revents == 0) {
      if ((watched[1].revents & POLLIN) != 0) {
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) {
          watched.push_back({connection, POLLIN, 0});
          received.emplace_back();
        }
      }
      // Closed connections keep their slot with fd -1, which poll skips, so watched[i] and
      // received[i - 2] stay paired.
      for (std::size_t i = 2; i < watched.size(); ++i) {
        if (watched[i].fd < 0 || watched[i].revents == 0) continue;
        char buffer[4096];
        const ssize_t count = ::read(watched[i].fd, buffer, sizeof buffer);
        if (count <= 0) {  // the client gave up
          ::close(watched[i].fd);
          watched[i].fd = -1;
          continue;
        }
        std::string& text = received[i - 2];
        // Checked before appending, so each connection records only its first request line,
        // however much more arrives after it.
        const bool headWasWhole = text.find("\r\n\r\n") != std::string::npos;
        text.append(buffer, static_cast<std::size_t>(count));
        if (!headWasWhole && text.find("\r\n\r\n") != std::string::npos) {
          std::lock_guard lock(mutex_);
          requests_.push_back(text.substr(0, text.find("\r\n")));
        }
      }
    }
    for (std::size_t i = 2; i < watched.size(); ++i) {
      if (watched[i].fd >= 0) ::close(watched[i].fd);
    }
  }

  int listener_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace hushscribe::testing
