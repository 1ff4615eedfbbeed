#pragma once

#include <string>
#include <utility>
#include <vector>

namespace hushscribe {

// The desktop's general clipboard.
class Pasteboard {
 public:
  // One item's data, a (type, bytes) pair per type it offers, in the order it declares them.
  using Item = std::vector<std::pair<std::string, std::string>>;

  virtual ~Pasteboard() = default;

  virtual void clearContents() = 0;
  virtual void setString(const std::string& text) = 0;
  // Every item with every type whose data can be read; the clipboard's own meta types left out.
  virtual std::vector<Item> items() const = 0;
  // Replaces the contents by these items, each type's bytes exactly as given.
  virtual void writeItems(const std::vector<Item>& items) = 0;
};

}  // namespace hushscribe
