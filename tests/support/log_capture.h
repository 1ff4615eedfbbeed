/*
 * Captures log messages by attaching one shared ring-buffer sink to each named logger and raising
 * each logger to trace for the capture's lifetime. The destructor removes the sink and puts back
 * the levels saved in the constructor, matching them by index. Queries read the buffer at call
 * time. lines() and count() match formatted text, and containsAt() checks each raw message's level
 * and payload.
 */
#pragma once

#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engines/common/logging.h"

namespace hushscribe::testing {

// Collects the messages of some logger categories, at every level, while it lives.
class LogCapture {
 public:
  explicit LogCapture(std::vector<std::string> categories)
      : categories_(std::move(categories)),
        sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096)) {
    // "%v" formats only the message text, so searches do not match on timestamps or logger names.
    sink_->set_pattern("%v");
    // Messages are captured whatever level the environment chose for the run.
    for (const auto& category : categories_) {
      auto logger = logging::logger(category);
      // levels_[i] belongs to categories_[i]; the destructor depends on that pairing.
      levels_.push_back(logger->level());
      logger->set_level(spdlog::level::trace);
      logger->sinks().push_back(sink_);
    }
  }
  ~LogCapture() {
    for (std::size_t i = 0; i < categories_.size(); ++i) {
      auto logger = logging::logger(categories_[i]);
      auto& sinks = logger->sinks();
      // Erase-remove drops every copy of this sink and leaves the logger's other sinks in place.
      sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
      logger->set_level(levels_[i]);
    }
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const { return sink_->last_formatted(); }

  // How many messages contain the text.
  std::size_t count(const std::string& text) const {
    const auto all = lines();
    // Counts matching messages, not occurrences: a line containing the text twice counts once.
    return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const auto& line) {
      return line.find(text) != std::string::npos;
    }));
  }
  bool contains(const std::string& text) const { return count(text) > 0; }

  // Whether a message logged at `level` contains the text.
  bool containsAt(spdlog::level::level_enum level, const std::string& text) const {
    const auto messages = sink_->last_raw();
    return std::any_of(messages.begin(), messages.end(), [&](const auto& message) {
      return message.level == level &&
             std::string_view(message.payload.data(), message.payload.size()).find(text) !=
                 std::string_view::npos;
    });
  }

 private:
  std::vector<std::string> categories_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  std::vector<spdlog::level::level_enum> levels_;
};

}  // namespace hushscribe::testing
