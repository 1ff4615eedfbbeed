#pragma once

#include <QTimer>
#include <cstddef>
#include <optional>
#include <vector>

#include "insertion/synthetic_keyboard.h"

// Xlib's own type, without its macros in every file that includes this one.
struct _XDisplay;

namespace hushscribe {

// Key strokes through the X server's XTest extension, over a connection of our own. A character
// that no key produces is bound for a while on a key the keyboard leaves empty; the keys borrowed
// so are emptied again once typing pauses, and when this keyboard goes away.
class XTestSyntheticKeyboard final : public SyntheticKeyboard {
 public:
  XTestSyntheticKeyboard();
  ~XTestSyntheticKeyboard() override;
  XTestSyntheticKeyboard(const XTestSyntheticKeyboard&) = delete;
  XTestSyntheticKeyboard& operator=(const XTestSyntheticKeyboard&) = delete;

  bool postCharacter(std::u16string_view codeUnits, pid_t pid) override;
  bool postPasteShortcut(pid_t pid) override;

 private:
  // A key and whether Shift must be held for it to give the wanted symbol.
  struct KeyStroke {
    unsigned keyCode = 0;
    bool shifted = false;
  };
  // An empty key and the symbol bound on it for now (0 while it is empty).
  struct SpareKey {
    unsigned keyCode = 0;
    unsigned long keySym = 0;
  };

  bool focusBelongsTo(pid_t pid);
  void letReceiverCatchUp();
  std::optional<KeyStroke> strokeFor(unsigned long keySym);
  std::optional<KeyStroke> existingStrokeFor(unsigned long keySym) const;
  std::optional<KeyStroke> bindOnSpareKey(unsigned long keySym);
  void press(const KeyStroke& stroke);
  void readKeyboardMapping();
  void emptySpareKeys();
  void discardEvents();

  _XDisplay* display_ = nullptr;
  int minKeyCode_ = 0;
  int keySymsPerKeyCode_ = 0;
  // The keyboard's mapping as read when the current burst of typing began.
  std::vector<unsigned long> mapping_;
  std::vector<SpareKey> spareKeys_;
  std::size_t nextSpareKey_ = 0;
  // The application window that received the last key.
  unsigned long receivingWindow_ = 0;
  QTimer pauseTimer_;
};

}  // namespace hushscribe
