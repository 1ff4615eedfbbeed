/*
 * Focuses a test window and polls the inserter until its captured target belongs to that window's
 * process; fieldText then reads the target's AXValue attribute, keeping only a string value.
 */
#include "tests/end_to_end/focused_field.h"

#include <variant>

#include "tests/support/wait_until.h"

namespace hushscribe::testing {

std::optional<TextInsertionTarget> focusedEntry(TextInserter& inserter, TextFieldWindow& window,
                                                int timeoutMs) {
  if (!window.shown() || !window.focus()) return std::nullopt;
  std::optional<TextInsertionTarget> target;
  const auto inWindow = [&] { return target && target->element->pid() == window.pid(); };
  waitUntil(
      [&] {
        target = inserter.captureTarget();
        return inWindow();
      },
      timeoutMs);
  // The result of waitUntil is not used: the last capture decides, so a timeout or a target from
  // another process both end in nothing.
  if (!inWindow()) return std::nullopt;
  return target;
}

std::string fieldText(const TextInsertionTarget& field) {
  const auto value = field.element->copyAttributeValue("AXValue");
  if (!value || !std::holds_alternative<std::string>(*value)) return {};
  return std::get<std::string>(*value);
}

}  // namespace hushscribe::testing
