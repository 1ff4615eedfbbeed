#include "platform/linux/keyboard/xinput_global_monitor.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <bitset>
#include <cstdint>
#include <vector>

#include "platform/linux/keyboard/key_event_translator.h"
#include "platform/linux/keyboard/key_event_worker.h"

// After Qt: Xlib's macros (KeyPress, None, Status …) would clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace hushscribe {
namespace {

// X key codes are the Linux input codes plus 8 on every X server that reads its keyboards through
// evdev or libinput, and on Xvfb and XWayland.
constexpr int kXKeyCodeOffset = 8;
constexpr int kXKeyCodeCount = 256;

using DisplayHandle = std::unique_ptr<Display, decltype(&XCloseDisplay)>;

// The connection and what is read from it.
class RawKeyReader final : public KeyEventWorker {
 public:
  RawKeyReader(DisplayHandle display, int xinputOpcode, KeyEventHandler handler)
      : display_(std::move(display)),
        xinputOpcode_(xinputOpcode),
        handler_(std::move(handler)),
        notifier_(ConnectionNumber(display_.get()), QSocketNotifier::Read) {
    seedHeldKeys();
    QObject::connect(&notifier_, &QSocketNotifier::activated, this,
                     [this] { readPendingEvents(); });
    // The replies read so far may have brought events along that the socket will not announce.
    readPendingEvents();
  }

  void stop() override {
    stopped_ = true;
    notifier_.setEnabled(false);
  }

 private:
  // A combination whose modifiers went down before we started must not be half-seen, and a key
  // held at the start repeats rather than being pressed.
  void seedHeldKeys() {
    char keymap[kXKeyCodeCount / 8] = {};
    XQueryKeymap(display_.get(), keymap);
    std::vector<std::uint16_t> held;
    for (int xKeyCode = kXKeyCodeOffset; xKeyCode < kXKeyCodeCount; ++xKeyCode) {
      if ((keymap[xKeyCode / 8] >> (xKeyCode % 8) & 1) == 0) continue;
      heldKeys_.set(std::size_t(xKeyCode));
      held.push_back(std::uint16_t(xKeyCode - kXKeyCodeOffset));
    }
    translator_.assumeHeld(held);

    Window root = None;
    Window child = None;
    int rootX = 0;
    int rootY = 0;
    int windowX = 0;
    int windowY = 0;
    unsigned int mask = 0;
    XQueryPointer(display_.get(), DefaultRootWindow(display_.get()), &root, &child, &rootX, &rootY,
                  &windowX, &windowY, &mask);
    translator_.setCapsLock((mask & LockMask) != 0);
  }

  void readPendingEvents() {
    while (!stopped_ && XPending(display_.get()) > 0) {
      XEvent event;
      XNextEvent(display_.get(), &event);
      XGenericEventCookie* cookie = &event.xcookie;
      if (cookie->type != GenericEvent || cookie->extension != xinputOpcode_ ||
          XGetEventData(display_.get(), cookie) == 0) {
        continue;
      }
      if (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease) {
        const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
        handleRawKey(raw->detail, cookie->evtype == XI_RawKeyPress);
      }
      XFreeEventData(display_.get(), cookie);
    }
  }

  // Raw events do not mark the server's auto-repeat: a press of a key already held is one. The
  // server also passes on releases of keys that are not down (synthetic input sends them), which
  // change nothing.
  void handleRawKey(int xKeyCode, bool pressed) {
    if (xKeyCode < kXKeyCodeOffset || xKeyCode >= kXKeyCodeCount) return;
    const auto index = std::size_t(xKeyCode);
    const bool held = heldKeys_.test(index);
    if (!pressed && !held) return;
    KeyTransition transition = KeyTransition::released;
    if (pressed) transition = held ? KeyTransition::repeated : KeyTransition::pressed;
    heldKeys_.set(index, pressed);
    const auto event = translator_.translate(std::uint16_t(xKeyCode - kXKeyCodeOffset), transition);
    if (event) handler_(*event);
  }

  DisplayHandle display_;
  int xinputOpcode_;
  KeyEventHandler handler_;
  KeyEventTranslator translator_;
  std::bitset<kXKeyCodeCount> heldKeys_;
  QSocketNotifier notifier_;
  bool stopped_ = false;
};

// Raw events go to the root window whichever window has the focus, and no client can take them
// away from another; 2.1 and later deliver them even while a client grabs the keyboard.
bool selectRawKeyEvents(Display* display) {
  int major = 2;
  int minor = 2;
  if (XIQueryVersion(display, &major, &minor) != Success || major < 2) return false;
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawKeyPress);
  XISetMask(bits, XI_RawKeyRelease);
  XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
  return XISelectEvents(display, DefaultRootWindow(display), &mask, 1) == Success;
}

}  // namespace

std::unique_ptr<KeyEventSource> createXInputGlobalMonitor(KeyEventHandler handler) {
  if (QCoreApplication::instance() == nullptr) return nullptr;
  DisplayHandle display(XOpenDisplay(nullptr), &XCloseDisplay);
  if (!display) return nullptr;
  int xinputOpcode = 0;
  int firstEvent = 0;
  int firstError = 0;
  if (XQueryExtension(display.get(), "XInputExtension", &xinputOpcode, &firstEvent, &firstError) ==
          0 ||
      !selectRawKeyEvents(display.get())) {
    return nullptr;
  }
  return std::make_unique<KeyEventWorkerSource>(
      new RawKeyReader(std::move(display), xinputOpcode, std::move(handler)), "XInput2");
}

}  // namespace hushscribe
