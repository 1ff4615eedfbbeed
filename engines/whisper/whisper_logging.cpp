/*
 * Creates the engine's logger on first use and returns that same instance to every later caller.
 */
#include "engines/whisper/whisper_logging.h"

#include "engines/common/logging.h"

namespace hushscribe::whisper {

std::shared_ptr<spdlog::logger> Logging::sink() {
  static const std::shared_ptr<spdlog::logger> logger = logging::logger("Sotterra");
  return logger;
}

}  // namespace hushscribe::whisper
