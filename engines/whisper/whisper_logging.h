#pragma once

#include <spdlog/logger.h>

#include <atomic>
#include <memory>
#include <utility>

namespace hushscribe::whisper {

// The engine's one shared, process-wide logger. Messages below the shared level are dropped;
// `none` silences the engine entirely. They go to the "Sotterra" category of the app's log.
class Logging {
 public:
  enum class LogLevel { debug = 0, info = 1, error = 2, none = 3 };

  static void setLogLevel(LogLevel level) { level_.store(level); }
  static LogLevel logLevel() { return level_.load(); }

  template <typename... Args>
  static void debug(spdlog::format_string_t<Args...> format, Args&&... args) {
    log(LogLevel::debug, spdlog::level::debug, format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  static void info(spdlog::format_string_t<Args...> format, Args&&... args) {
    log(LogLevel::info, spdlog::level::info, format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  static void error(spdlog::format_string_t<Args...> format, Args&&... args) {
    log(LogLevel::error, spdlog::level::err, format, std::forward<Args>(args)...);
  }

 private:
  static std::shared_ptr<spdlog::logger> sink();

  template <typename... Args>
  static void log(LogLevel messageLevel, spdlog::level::level_enum spdlogLevel,
                  spdlog::format_string_t<Args...> format, Args&&... args) {
    if (messageLevel < logLevel()) return;
    sink()->log(spdlogLevel, format, std::forward<Args>(args)...);
  }

  static inline std::atomic<LogLevel> level_{LogLevel::none};
};

}  // namespace hushscribe::whisper
