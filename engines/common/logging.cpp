#include "engines/common/logging.h"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string_view>

#ifdef HUSHSCRIBE_HAVE_SYSTEMD
#include <spdlog/sinks/systemd_sink.h>
#endif

namespace hushscribe::logging {
namespace {

#ifdef HUSHSCRIBE_HAVE_SYSTEMD
// HUSHSCRIBE_LOG_TARGET=stderr keeps the log on standard error even where a journal listens, for
// a run from a terminal or a test that reads what the program says.
bool journalWanted() {
  const char* target = std::getenv("HUSHSCRIBE_LOG_TARGET");
  return target == nullptr || std::string_view(target) != "stderr";
}
#endif

spdlog::sink_ptr makeSink() {
#ifdef HUSHSCRIBE_HAVE_SYSTEMD
  std::error_code ignored;
  if (journalWanted() && std::filesystem::exists("/run/systemd/journal/socket", ignored)) {
    return std::make_shared<spdlog::sinks::systemd_sink_mt>("hushscribe");
  }
#endif
  auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  sink->set_pattern("%Y-%m-%d %H:%M:%S.%e [%n] %l: %v");
  return sink;
}

spdlog::level::level_enum initialLevel() {
  const char* text = std::getenv("HUSHSCRIBE_LOG_LEVEL");
  if (text == nullptr) return spdlog::level::info;
  const auto level = spdlog::level::from_str(text);
  // from_str answers "off" for names it does not know; only an explicit "off" should silence us.
  if (level == spdlog::level::off && std::string(text) != "off") return spdlog::level::info;
  return level;
}

struct Registry {
  std::mutex mutex;
  spdlog::sink_ptr sink = makeSink();
  spdlog::level::level_enum level = initialLevel();
};

Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

std::shared_ptr<spdlog::logger> logger(const std::string& category) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (auto existing = spdlog::get(category)) return existing;
  auto created = std::make_shared<spdlog::logger>(category, r.sink);
  created->set_level(r.level);
  spdlog::register_logger(created);
  return created;
}

void setLevel(spdlog::level::level_enum level) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.level = level;
  spdlog::apply_all([level](const std::shared_ptr<spdlog::logger>& l) { l->set_level(level); });
}

}  // namespace hushscribe::logging
