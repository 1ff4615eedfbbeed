#include "platform/linux/linux_text_inserter.h"

#include "insertion/accessibility_text_inserter.h"
#include "platform/linux/accessibility/atspi_accessibility.h"
#include "platform/linux/clipboard_pasteboard.h"
#include "platform/linux/xtest_synthetic_keyboard.h"

namespace hushscribe {
namespace {

// A paste puts the clipboard back half a second after the inserter has answered, perhaps after
// the inserter is gone: this clipboard stays as long as the program.
Pasteboard& insertionClipboard() {
  static ClipboardPasteboard clipboard;
  return clipboard;
}

// On Wayland only the accessibility bus reaches other applications' fields: capturing the field
// and writing its value work as on X11. Keystrokes and the clipboard owner need an X server. With
// XWayland they reach X windows only: for a native Wayland window the keyboard's check that the
// X focus belongs to the field's process fails, so typing and pasting report failure. Without any
// X display the keyboard and the owner have no connection and fail at once, and the clipboard is
// the one Qt keeps for the session's platform.
class LinuxTextInserter final : public TextInserter {
 public:
  std::optional<TextInsertionTarget> captureTarget() override { return inserter_.captureTarget(); }
  bool insertByTyping(const std::string& text, const TextInsertionTarget& target) override {
    return inserter_.insertByTyping(text, target);
  }
  bool insertByReplacingValue(const std::string& text, const TextInsertionTarget& target) override {
    return inserter_.insertByReplacingValue(text, target);
  }
  bool insertByPasting(const std::string& text, const TextInsertionTarget& target) override {
    return inserter_.insertByPasting(text, target);
  }

 private:
  AtspiAccessibility accessibility_;
  XTestSyntheticKeyboard keyboard_;
  AccessibilityTextInserter inserter_{accessibility_, keyboard_, insertionClipboard()};
};

}  // namespace

std::unique_ptr<TextInserter> makeLinuxTextInserter() {
  return std::make_unique<LinuxTextInserter>();
}

}  // namespace hushscribe
