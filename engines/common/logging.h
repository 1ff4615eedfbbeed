#pragma once

#include <spdlog/logger.h>

#include <memory>
#include <string>

namespace hushscribe::logging {

// The logger of one category ("ASR", "AudioConverter", "AppModel", ...). Every category writes to
// the same sink: the systemd journal when one is listening, standard error otherwise. Loggers
// are created on first use and live for the rest of the process; the call is thread-safe.
std::shared_ptr<spdlog::logger> logger(const std::string& category);

// Applies to every logger, existing and future. The initial level comes from the environment
// variable HUSHSCRIBE_LOG_LEVEL ("debug", "info", "warning", "error", "off"), else info.
void setLevel(spdlog::level::level_enum level);

}  // namespace hushscribe::logging
