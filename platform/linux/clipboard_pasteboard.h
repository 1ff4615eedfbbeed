#pragma once

#include <cstddef>
#include <memory>

#include "insertion/pasteboard.h"

namespace hushscribe {

class X11ClipboardOwner;

// The desktop clipboard. Read through Qt (the X11 CLIPBOARD selection or the Wayland data device);
// on X11 written through an owner of our own that answers from a thread of its own (see
// X11ClipboardOwner). Use it on the thread that runs the Qt event loop.
class ClipboardPasteboard final : public Pasteboard {
 public:
  // Enough for a large picture with its other forms; a snapshot that would hold more leaves out
  // whole types, with a log line, rather than keep the program's memory full of one copy.
  static constexpr std::size_t kDefaultSnapshotLimitBytes = std::size_t(256) << 20;

  explicit ClipboardPasteboard(std::size_t snapshotLimitBytes = kDefaultSnapshotLimitBytes);
  ~ClipboardPasteboard() override;
  ClipboardPasteboard(const ClipboardPasteboard&) = delete;
  ClipboardPasteboard& operator=(const ClipboardPasteboard&) = delete;

  void clearContents() override;
  void setString(const std::string& text) override;
  std::vector<Item> items() const override;
  void writeItems(const std::vector<Item>& items) override;

 private:
  // Null away from an X server.
  std::unique_ptr<X11ClipboardOwner> owner_;
  std::size_t snapshotLimitBytes_;
};

}  // namespace hushscribe
