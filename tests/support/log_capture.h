#pragma once

#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engines/common/logging.h"

namespace hushscribe::testing {

// Collects the messages of some logger categories while it lives.
class LogCapture {
 public:
  explicit LogCapture(std::vector<std::string> categories)
      : categories_(std::move(categories)),
        sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096)) {
    sink_->set_pattern("%v");
    for (const auto& category : categories_) logging::logger(category)->sinks().push_back(sink_);
  }
  ~LogCapture() {
    for (const auto& category : categories_) {
      auto& sinks = logging::logger(category)->sinks();
      sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    }
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const { return sink_->last_formatted(); }

  // How many messages contain the text.
  std::size_t count(const std::string& text) const {
    const auto all = lines();
    return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const auto& line) {
      return line.find(text) != std::string::npos;
    }));
  }

 private:
  std::vector<std::string> categories_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

}  // namespace hushscribe::testing
