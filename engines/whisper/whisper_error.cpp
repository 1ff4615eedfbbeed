/*
 * Every call logs the message again, so calling it twice logs twice.
 */
#include "engines/whisper/whisper_error.h"

#include "engines/whisper/whisper_logging.h"

namespace hushscribe::whisper {

std::string WhisperError::description() const {
  Logging::error("{}", what());
  return what();
}

}  // namespace hushscribe::whisper
