/*
 * Tells whether an element takes text and searches the accessibility tree for one. The search
 * below is breadth-first with a depth cap. The search above climbs parents and searches below each
 * one. Each ancestor's search below runs again over the branch it was reached from, so nearby
 * descendants are found before more distant ones.
 */
#include "insertion/text_input_search.h"

#include <algorithm>
#include <deque>
#include <string>
#include <unordered_set>
#include <utility>

#include "insertion/ax_attributes.h"

namespace hushscribe {

namespace {

constexpr int kDeepestExpandedDepth = 4;
constexpr int kAncestorsSearched = 6;

}  // namespace

bool isTextInput(const AXElement& element) {
  // An "AXEditable" that is false or unreadable does not decide; the later tests still run, each a
  // separate request to the application.
  if (readBool(element, editableAttribute) == true) return true;
  if (const auto role = readString(element, roleAttribute)) {
    if (std::ranges::find(textInputRoles, *role) != textInputRoles.end()) return true;
  }
  // Only whether the selection can be read matters here, not what kind of value comes back.
  if (element.copyAttributeValue(selectedTextRangeAttribute)) return true;
  return element.isAttributeSettable(valueAttribute) == true;
}

std::shared_ptr<AXElement> findTextInputBelow(const std::shared_ptr<AXElement>& start) {
  std::deque<std::pair<std::shared_ptr<AXElement>, int>> queue{{start, 0}};
  std::unordered_set<std::size_t> visited{start->hash()};
  while (!queue.empty()) {
    auto [element, depth] = std::move(queue.front());
    queue.pop_front();
    // Depth counts levels below `start`. Elements at depth 4 are still expanded, so their children
    // at depth 5 are tested, then queued but never expanded.
    if (depth > kDeepestExpandedDepth) continue;
    for (auto& child : readChildren(*element)) {
      // The start's hash is in `visited` from the first step, so a child that leads back to it is
      // skipped like any repeat.
      if (!child || !visited.insert(child->hash()).second) continue;
      if (isTextInput(*child)) return child;
      queue.emplace_back(std::move(child), depth + 1);
    }
  }
  return nullptr;
}

std::shared_ptr<AXElement> findTextInputAbove(const std::shared_ptr<AXElement>& start) {
  std::shared_ptr<AXElement> current = start;
  for (int step = 0; step < kAncestorsSearched; ++step) {
    auto parent = readElement(*current, parentAttribute);
    // Reaching an element without a readable parent ends the climb with nothing.
    if (!parent) return nullptr;
    if (isTextInput(*parent)) return parent;
    if (auto below = findTextInputBelow(parent)) return below;
    current = std::move(parent);
  }
  return nullptr;
}

}  // namespace hushscribe
