#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "insertion/accessibility_text_inserter.h"
#include "tests/insertion/fake_ax_tree.h"

namespace hushscribe::testing {

// An inserter over a fake desktop whose keystrokes land in the focused fake field.
class InserterTest : public ::testing::Test {
 protected:
  // The routes in the order the app tries them.
  bool insertThroughRoutes(const std::string& text, const std::shared_ptr<FakeElement>& field) {
    const TextInsertionTarget target{field};
    return inserter->insertByTyping(text, target) ||
           inserter->insertByReplacingValue(text, target) ||
           inserter->insertByPasting(text, target);
  }

  void runScheduled() {
    auto due = std::move(scheduled);
    scheduled.clear();
    for (auto& entry : due) entry.task();
  }

  FakeTree tree;
  FakePasteboard pasteboard;
  FakeKeyboard keyboard{tree, pasteboard};
  std::vector<ManualWaits::Scheduled> scheduled;
  std::unique_ptr<AccessibilityTextInserter> inserter = std::make_unique<AccessibilityTextInserter>(
      tree, keyboard, pasteboard, std::make_unique<ManualWaits>(scheduled, keyboard));
};

}  // namespace hushscribe::testing
