#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "tests/support/loopback_http_server.h"

namespace hushscribe::testing {

// A loopback HTTP server whose every answer misbehaves in one chosen way: its body floods on past
// what a client wants, trickles in a byte at a time, or never comes after the head. It counts the
// body bytes that went out, so a test can tell a transfer ended early from one read whole.
class UnrulyHttpServer {
 public:
  struct Answer {
    enum class Pace {
      flood,    // as fast as the client takes it
      trickle,  // one byte every 100 ms
      stall,    // nothing after the head
    };
    Pace pace = Pace::flood;
    int status = 200;
    std::uint64_t length = 0;   // body bytes on offer
    bool announced = true;      // with a Content-Length, else chunked
    const char* location = "";  // sent as "Location" when not empty
  };

  explicit UnrulyHttpServer(Answer answer) : answer_(std::move(answer)) {
    http_.server.Get(
        ".*", [this](const httplib::Request&, httplib::Response& response) { respond(response); });
    http_.start();
  }
  // Lets trickling and stalled answers go, so the server does not wait for them when it stops.
  ~UnrulyHttpServer() {
    {
      std::lock_guard lock(mutex_);
      over_ = true;
    }
    wake_.notify_all();
  }
  UnrulyHttpServer(const UnrulyHttpServer&) = delete;
  UnrulyHttpServer& operator=(const UnrulyHttpServer&) = delete;

  std::string url(const std::string& path = "") const { return http_.url(path); }
  std::uint64_t bytesSent() const { return sent_; }
  std::size_t requestCount() const { return requests_; }

 private:
  void respond(httplib::Response& response) {
    ++requests_;
    response.status = answer_.status;
    if (*answer_.location != '\0') response.set_header("Location", answer_.location);
    if (answer_.announced) {
      response.set_content_provider(
          answer_.length, "application/octet-stream",
          [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            return sendFrom(offset, sink);
          });
      return;
    }
    response.set_chunked_content_provider("application/octet-stream",
                                          [this](std::size_t offset, httplib::DataSink& sink) {
                                            if (offset < answer_.length)
                                              return sendFrom(offset, sink);
                                            sink.done();
                                            return true;
                                          });
  }

  // Sends the next piece of the body; false ends the answer (the client left, or the test is over).
  bool sendFrom(std::uint64_t offset, httplib::DataSink& sink) {
    std::uint64_t piece = std::min<std::uint64_t>(std::uint64_t{64} << 10, answer_.length - offset);
    if (answer_.pace != Answer::Pace::flood) {
      std::unique_lock lock(mutex_);
      const auto pause = answer_.pace == Answer::Pace::trickle ? std::chrono::milliseconds(100)
                                                               : std::chrono::hours(1);
      if (wake_.wait_for(lock, pause, [this] { return over_; })) return false;
      piece = 1;
    }
    const std::string bytes(piece, 'x');
    if (!sink.write(bytes.data(), bytes.size())) return false;
    sent_ += piece;
    return true;
  }

  const Answer answer_;
  std::atomic<std::uint64_t> sent_{0};
  std::atomic<std::size_t> requests_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool over_ = false;
  LoopbackHttpServer http_;  // last: stopped first, while the rest still stands
};

}  // namespace hushscribe::testing
