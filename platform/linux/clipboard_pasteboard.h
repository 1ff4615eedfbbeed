#pragma once

#include "insertion/pasteboard.h"

namespace hushscribe {

// The desktop clipboard through Qt (X11 CLIPBOARD selection or the Wayland data device).
class ClipboardPasteboard final : public Pasteboard {
 public:
  void clearContents() override;
  void setString(const std::string& text) override;
  std::vector<Item> items() const override;
  void writeItems(const std::vector<Item>& items) override;
};

}  // namespace hushscribe
