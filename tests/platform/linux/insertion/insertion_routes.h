#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "insertion/text_inserter.h"
#include "tests/platform/linux/accessibility/private_accessibility_bus.h"

namespace hushscribe::testing {

// The text the end-to-end insertion tests dictate: Latin-1 beyond ASCII, a dash and ideographs
// that no key gives, and a character outside the BMP followed by a variation selector.
inline constexpr const char* kDictated = "naïve café — 東京 🎙️";

// One of the inserter's three routes, as the tests' parameter.
struct Route {
  const char* name;
  bool (TextInserter::*insert)(const std::string&, const TextInsertionTarget&);
};

inline const Route kRoutes[] = {{"Typing", &TextInserter::insertByTyping},
                                {"ReplacingValue", &TextInserter::insertByReplacingValue},
                                {"Pasting", &TextInserter::insertByPasting}};

// The route that writes the field's value over the accessibility bus; the others are keystrokes.
inline bool writesValue(const Route& route) {
  return route.insert == &TextInserter::insertByReplacingValue;
}

// Names the route in test failures.
inline void PrintTo(const Route& route, std::ostream* stream) { *stream << route.name; }

// The tests' own accessibility bus, for the whole process (libatspi connects once per process):
// register it with ::testing::AddGlobalTestEnvironment.
class AccessibilityBusForAllTests : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(bus_.emplace().isRunning()); }
  void TearDown() override { bus_.reset(); }

 private:
  std::optional<PrivateAccessibilityBus> bus_;
};

}  // namespace hushscribe::testing
