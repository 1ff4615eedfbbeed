/*
 * Trims the six ASCII white-space characters from both ends of a text.
 */
#include "transcription/transcript_text.h"

namespace hushscribe {

std::string trimmedText(std::string_view text) {
  constexpr std::string_view kWhiteSpace = " \t\n\r\v\f";
  const auto first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) return "";
  // For " hi\n": first is 1 and last is 2, so the length is 2 and the result is "hi".
  return std::string(text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1));
}

}  // namespace hushscribe
