#include "platform/linux/xtest_synthetic_keyboard.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <thread>

#include "platform/linux/x11_focused_window.h"

// After Qt: Xlib's macros (KeyPress, None, Status …) would clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace hushscribe {
namespace {

// Unicode scalars outside Latin-1 have keysyms of their own at this offset.
constexpr unsigned long kUnicodeKeySymOffset = 0x1000000;
// Bound keys stay bound while characters keep coming this often; then they are emptied again.
constexpr int kBurstPauseMs = 300;
// After a change of the mapping, the receiving toolkit must have read the new one before the key
// arrives: measured, typing without this wait drops characters in GTK and Qt windows.
constexpr auto kMappingSettleTime = std::chrono::milliseconds(15);
// A window that has not answered by then is hung, or keeps no pace we could wait for.
constexpr auto kCatchUpTimeout = std::chrono::milliseconds(1000);
// Enough empty keys to bind a few characters at once: a key is bound anew only after the others,
// so a window that reads its events late still finds the symbol it was sent.
constexpr std::size_t kMaxSpareKeys = 16;

std::optional<unsigned long> keySymFor(std::u16string_view units) {
  if (units.empty() || units.size() > 2) return std::nullopt;
  char32_t scalar = units[0];
  if (units.size() == 2) {
    if (units[0] < 0xD800 || units[0] > 0xDBFF || units[1] < 0xDC00 || units[1] > 0xDFFF) {
      return std::nullopt;
    }
    scalar = 0x10000 + ((char32_t(units[0]) - 0xD800) << 10) + (char32_t(units[1]) - 0xDC00);
  } else if (scalar >= 0xD800 && scalar <= 0xDFFF) {
    return std::nullopt;
  }
  if (scalar == U'\n' || scalar == U'\r') return XK_Return;
  if (scalar == U'\t') return XK_Tab;
  if (scalar < 0x20 || scalar == 0x7F) return std::nullopt;
  if (scalar <= 0xFF) return scalar;
  return kUnicodeKeySymOffset + scalar;
}

}  // namespace

XTestSyntheticKeyboard::XTestSyntheticKeyboard() : display_(XOpenDisplay(nullptr)) {
  if (display_ == nullptr) return;
  int eventBase = 0;
  int errorBase = 0;
  int major = 0;
  int minor = 0;
  if (XTestQueryExtension(display_, &eventBase, &errorBase, &major, &minor) == 0) {
    XCloseDisplay(display_);
    display_ = nullptr;
    return;
  }
  readKeyboardMapping();
  for (std::size_t i = 0; i * keySymsPerKeyCode_ < mapping_.size(); ++i) {
    bool empty = true;
    for (int level = 0; level < keySymsPerKeyCode_; ++level) {
      empty = empty && mapping_[i * keySymsPerKeyCode_ + level] == NoSymbol;
    }
    if (empty && spareKeys_.size() < kMaxSpareKeys) {
      spareKeys_.push_back({unsigned(minKeyCode_ + int(i)), 0});
    }
  }
  pauseTimer_.setSingleShot(true);
  pauseTimer_.setInterval(kBurstPauseMs);
  QObject::connect(&pauseTimer_, &QTimer::timeout, [this] { emptySpareKeys(); });
}

XTestSyntheticKeyboard::~XTestSyntheticKeyboard() {
  if (display_ == nullptr) return;
  emptySpareKeys();
  XCloseDisplay(display_);
}

bool XTestSyntheticKeyboard::postCharacter(std::u16string_view codeUnits, pid_t pid) {
  if (display_ == nullptr || !focusBelongsTo(pid)) return false;
  const auto keySym = keySymFor(codeUnits);
  if (!keySym) return false;
  if (!pauseTimer_.isActive()) readKeyboardMapping();
  pauseTimer_.start();
  const auto stroke = strokeFor(*keySym);
  if (!stroke) return false;
  press(*stroke);
  return true;
}

bool XTestSyntheticKeyboard::postPasteShortcut(pid_t pid) {
  if (display_ == nullptr || !focusBelongsTo(pid)) return false;
  const KeyCode control = XKeysymToKeycode(display_, XK_Control_L);
  const KeyCode v = XKeysymToKeycode(display_, XK_v);
  if (control == 0 || v == 0) return false;
  XTestFakeKeyEvent(display_, control, True, CurrentTime);
  XTestFakeKeyEvent(display_, v, True, CurrentTime);
  XTestFakeKeyEvent(display_, v, False, CurrentTime);
  XTestFakeKeyEvent(display_, control, False, CurrentTime);
  XSync(display_, False);
  discardEvents();
  return true;
}

// The server delivers keys to the focused window only.
bool XTestSyntheticKeyboard::focusBelongsTo(pid_t pid) {
  const auto focused = focusedApplicationWindow(display_);
  receivingWindow_ = focused ? focused->window : 0;
  return pid == 0 || (focused && focused->pid == pid);
}

// A window busy with other work reads its events late, and translates a key with the mapping it
// finds when it reads the key: a key's symbol stays until the window has read the key.
void XTestSyntheticKeyboard::letReceiverCatchUp() {
  if (receivingWindow_ != 0) {
    waitForApplicationToCatchUp(display_, receivingWindow_, kCatchUpTimeout);
  }
}

std::optional<XTestSyntheticKeyboard::KeyStroke> XTestSyntheticKeyboard::strokeFor(
    unsigned long keySym) {
  if (auto stroke = existingStrokeFor(keySym)) return stroke;
  for (const SpareKey& spare : spareKeys_) {
    if (spare.keySym == keySym) return KeyStroke{spare.keyCode, false};
  }
  return bindOnSpareKey(keySym);
}

// The first two levels of the first group: what a key gives alone and with Shift.
std::optional<XTestSyntheticKeyboard::KeyStroke> XTestSyntheticKeyboard::existingStrokeFor(
    unsigned long keySym) const {
  if (keySymsPerKeyCode_ < 2) return std::nullopt;
  for (std::size_t i = 0; i * keySymsPerKeyCode_ < mapping_.size(); ++i) {
    const unsigned keyCode = unsigned(minKeyCode_ + int(i));
    for (int level = 0; level < 2; ++level) {
      if (mapping_[i * keySymsPerKeyCode_ + level] == keySym) return KeyStroke{keyCode, level == 1};
    }
  }
  return std::nullopt;
}

// The symbol goes on every level of the key, so that Shift or Caps Lock held cannot change it.
std::optional<XTestSyntheticKeyboard::KeyStroke> XTestSyntheticKeyboard::bindOnSpareKey(
    unsigned long keySym) {
  if (spareKeys_.empty()) return std::nullopt;
  SpareKey& spare = spareKeys_[nextSpareKey_];
  nextSpareKey_ = (nextSpareKey_ + 1) % spareKeys_.size();
  if (spare.keySym != 0) letReceiverCatchUp();
  std::vector<KeySym> levels(std::size_t(keySymsPerKeyCode_), keySym);
  XChangeKeyboardMapping(display_, int(spare.keyCode), keySymsPerKeyCode_, levels.data(), 1);
  XSync(display_, False);
  std::this_thread::sleep_for(kMappingSettleTime);
  spare.keySym = keySym;
  return KeyStroke{spare.keyCode, false};
}

void XTestSyntheticKeyboard::press(const KeyStroke& stroke) {
  const KeyCode shift = stroke.shifted ? XKeysymToKeycode(display_, XK_Shift_L) : 0;
  if (shift != 0) XTestFakeKeyEvent(display_, shift, True, CurrentTime);
  XTestFakeKeyEvent(display_, stroke.keyCode, True, CurrentTime);
  XTestFakeKeyEvent(display_, stroke.keyCode, False, CurrentTime);
  if (shift != 0) XTestFakeKeyEvent(display_, shift, False, CurrentTime);
  XSync(display_, False);
  discardEvents();
}

void XTestSyntheticKeyboard::readKeyboardMapping() {
  int maxKeyCode = 0;
  XDisplayKeycodes(display_, &minKeyCode_, &maxKeyCode);
  KeySym* keySyms = XGetKeyboardMapping(display_, KeyCode(minKeyCode_),
                                        maxKeyCode - minKeyCode_ + 1, &keySymsPerKeyCode_);
  if (keySyms == nullptr) {
    mapping_.clear();
    return;
  }
  const auto count = std::ptrdiff_t(maxKeyCode - minKeyCode_ + 1) * keySymsPerKeyCode_;
  mapping_.assign(keySyms, keySyms + count);
  XFree(keySyms);
}

void XTestSyntheticKeyboard::emptySpareKeys() {
  if (std::any_of(spareKeys_.begin(), spareKeys_.end(),
                  [](const SpareKey& spare) { return spare.keySym != 0; })) {
    letReceiverCatchUp();
  }
  bool changed = false;
  for (SpareKey& spare : spareKeys_) {
    if (spare.keySym == 0) continue;
    std::vector<KeySym> levels(std::size_t(keySymsPerKeyCode_), NoSymbol);
    XChangeKeyboardMapping(display_, int(spare.keyCode), keySymsPerKeyCode_, levels.data(), 1);
    spare.keySym = 0;
    changed = true;
  }
  if (changed) XSync(display_, False);
  discardEvents();
}

// Every client hears of mapping changes, ours too; nobody reads them here.
void XTestSyntheticKeyboard::discardEvents() {
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
  }
}

}  // namespace hushscribe
