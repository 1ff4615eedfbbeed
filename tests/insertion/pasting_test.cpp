/*
 * Checks insertByPasting against the fake clipboard and keyboard. It saves the clipboard's items,
 * puts the text there, sends the paste shortcut to the field's process and schedules the earlier
 * items to be written back 500ms later. A failed shortcut restores the clipboard at once, and a
 * field without a usable process leaves the clipboard untouched.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/insertion/inserter_fixture.h"

namespace hushscribe::testing {
namespace {

using Pasting = InserterTest;
using namespace std::chrono_literals;

// Two items with several types, one holding bytes with an embedded null given an explicit length
// of 6, so the restore must keep each item's types and exact bytes.
const std::vector<Pasteboard::Item> kEarlierClipboard = {
    {{"text/html", "<b>kept</b>"}, {"text/plain", "kept"}},
    {{"image/png", std::string("\x89PNG\0\1", 6)}},
};

TEST_F(Pasting, PastesAndPutsTheEarlierClipboardBackHalfASecondLater) {
  pasteboard.contents = kEarlierClipboard;
  const auto field = tree.addField("Hello ");
  tree.focus(field);
  ASSERT_TRUE(inserter->insertByPasting("world", {field}));
  EXPECT_EQ(keyboard.pastes, std::vector<pid_t>{4242});
  EXPECT_EQ(field->value(), "Hello world");
  EXPECT_EQ(pasteboard.contents,
            (std::vector<Pasteboard::Item>{{{"text/plain;charset=utf-8", "world"}}}));

  ASSERT_EQ(scheduled.size(), 1u);
  EXPECT_EQ(scheduled.front().delay, 500ms);
  inserter.reset();  // The restore does not depend on the inserter.
  runScheduled();
  EXPECT_EQ(pasteboard.contents, kEarlierClipboard);
}

TEST_F(Pasting, AnEmptyClipboardIsPutBackEmpty) {
  const auto field = tree.addField("");
  tree.focus(field);
  ASSERT_TRUE(inserter->insertByPasting("world", {field}));
  runScheduled();
  EXPECT_TRUE(pasteboard.contents.empty());
  // An empty earlier clipboard is restored by clearing alone, with no write call.
  EXPECT_EQ(pasteboard.calls, (std::vector<std::string>{"clear", "set", "clear"}));
}

TEST_F(Pasting, PutsTheClipboardBackAtOnceWhenTheShortcutFails) {
  pasteboard.contents = kEarlierClipboard;
  keyboard.pasteWorks = false;
  const auto field = tree.addField("");
  EXPECT_FALSE(inserter->insertByPasting("world", {field}));
  EXPECT_EQ(pasteboard.contents, kEarlierClipboard);
  EXPECT_TRUE(scheduled.empty());
}

TEST_F(Pasting, LeavesTheClipboardAloneWithoutAProcessToPasteInto) {
  // Both a missing pid and pid 0 count as having no process to paste into.
  for (const std::optional<pid_t> pid : {std::optional<pid_t>{}, std::optional<pid_t>{0}}) {
    const auto field = tree.addField("");
    field->processId = pid;
    EXPECT_FALSE(inserter->insertByPasting("world", {field}));
  }
  EXPECT_TRUE(pasteboard.calls.empty());
  EXPECT_TRUE(keyboard.pastes.empty());
}

}  // namespace
}  // namespace hushscribe::testing
