/*
 * Turns a HotkeyWatch into at most two log lines; the fallback line comes first and only when
 * fnFallback is set.
 */
#include "hotkeys/hotkey_watch.h"

namespace hushscribe {

std::vector<std::string> HotkeyWatch::explanation() const {
  std::vector<std::string> lines;
  if (fnFallback) {
    lines.push_back("Fn cannot be seen in this session (no source reports it): watching " +
                    effectiveBinding.displayLabel +
                    " instead; record a combination in the settings or join the input group to "
                    "use Fn");
  }
  std::string through;
  // Joins the descriptions with commas, e.g. "evdev keyboards (2), XInput2".
  for (const auto& source : sources) {
    if (!through.empty()) through += ", ";
    through += source;
  }
  // An empty source list is spelled out rather than left blank.
  if (through.empty()) through = "nothing (no key event source can be installed in this session)";
  lines.push_back("Watching the hotkey " + effectiveBinding.displayLabel + " through: " + through);
  return lines;
}

}  // namespace hushscribe
