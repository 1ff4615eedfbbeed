#include "platform/linux/keyboard/evdev_event_tap.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/keyboard/evdev_keyboard.h"
#include "platform/linux/keyboard/evdev_keyboard_reader.h"
#include "platform/linux/keyboard/key_event_translator.h"

namespace hushscribe {
namespace {

bool isEventDeviceName(const std::string& name) { return name.starts_with("event"); }

class EvdevEventTap final : public KeyEventSource {
 public:
  EvdevEventTap(KeyEventHandler handler, std::filesystem::path devicesFolder)
      : handler_(std::move(handler)), devicesFolder_(std::move(devicesFolder)) {}
  ~EvdevEventTap() override {
    folderNotifier_.reset();
    if (folderWatch_ >= 0) ::close(folderWatch_);
  }
  EvdevEventTap(const EvdevEventTap&) = delete;
  EvdevEventTap& operator=(const EvdevEventTap&) = delete;

  // Opens the keyboards there now; false when there is none.
  bool openKeyboards() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(devicesFolder_, error)) {
      open(entry.path().filename().string());
    }
    for (const auto& [name, keyboard] : keyboards_) {
      if (keyboard->device->capsLockLit()) translator_.setCapsLock(true);
    }
    return !keyboards_.empty();
  }

  // udev creates a device node first and gives it its group and mode afterwards, so both the
  // creation and a change of attributes may make a keyboard readable.
  void watchForNewKeyboards() {
    folderWatch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (folderWatch_ < 0) return;
    if (::inotify_add_watch(folderWatch_, devicesFolder_.c_str(), IN_CREATE | IN_ATTRIB) < 0) {
      ::close(std::exchange(folderWatch_, -1));
      return;
    }
    folderNotifier_ = std::make_unique<QSocketNotifier>(folderWatch_, QSocketNotifier::Read);
    QObject::connect(folderNotifier_.get(), &QSocketNotifier::activated, folderNotifier_.get(),
                     [this] { readFolderChanges(); });
  }

  std::string description() const override {
    return "evdev keyboards (" + std::to_string(keyboards_.size()) + ")";
  }

  bool seesFnKey() const override {
    return std::ranges::any_of(
        keyboards_, [](const auto& named) { return named.second->device->declaresFnKey(); });
  }

 private:
  struct OpenKeyboard {
    std::unique_ptr<EvdevKeyboard> device;
    std::unique_ptr<EvdevKeyboardReader> reader;
    std::unique_ptr<QSocketNotifier> notifier;
  };

  void open(const std::string& name) {
    if (!isEventDeviceName(name) || keyboards_.contains(name)) return;
    auto device = EvdevKeyboard::open(devicesFolder_ / name);
    if (!device) return;
    auto keyboard = std::make_unique<OpenKeyboard>();
    const auto* opened = device.get();
    keyboard->reader = std::make_unique<EvdevKeyboardReader>(
        translator_, [opened] { return opened->heldKeys(); },
        [this](const KeyEvent& event) { pending_.push_back(event); });
    keyboard->notifier =
        std::make_unique<QSocketNotifier>(device->fileDescriptor(), QSocketNotifier::Read);
    QObject::connect(keyboard->notifier.get(), &QSocketNotifier::activated,
                     keyboard->notifier.get(), [this, name] { readKeyboard(name); });
    keyboard->device = std::move(device);
    keyboards_.emplace(name, std::move(keyboard));
  }

  void readKeyboard(const std::string& name) {
    auto& keyboard = *keyboards_.at(name);
    const bool stillThere = keyboard.device->readAvailable(
        [&keyboard](std::span<const std::byte> bytes) { keyboard.reader->consume(bytes); });
    if (!stillThere) close(name);
    deliverPending();
  }

  // The keyboard is gone, or a new node took its name: what it held is let go of.
  void close(const std::string& name) {
    const auto found = keyboards_.find(name);
    if (found == keyboards_.end()) return;
    auto keyboard = std::move(found->second);
    keyboards_.erase(found);
    keyboard->reader->releaseAll();
    // This may run inside the notifier's own signal, which must not delete it there.
    keyboard->notifier->setEnabled(false);
    keyboard->notifier.release()->deleteLater();
  }

  void readFolderChanges() {
    alignas(inotify_event) std::array<char, 4096> buffer;
    while (true) {
      const auto count = ::read(folderWatch_, buffer.data(), buffer.size());
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) break;
      for (auto offset = 0L; offset < count;) {
        inotify_event change{};
        std::memcpy(&change, buffer.data() + offset, sizeof change);
        const std::string name(change.len > 0 ? buffer.data() + offset + sizeof change : "");
        offset += static_cast<long>(sizeof change + change.len);
        // A node created under a name still open means the old device went away first.
        if ((change.mask & IN_CREATE) != 0) close(name);
        open(name);
      }
    }
    deliverPending();
  }

  // Events reach the handler only after the reading is done, so that the handler may destroy
  // this tap; nothing is delivered after that.
  void deliverPending() {
    const std::weak_ptr<void> alive = alive_;
    const auto handler = handler_;
    for (const auto& event : std::exchange(pending_, {})) {
      if (alive.expired()) return;
      handler(event);
    }
  }

  KeyEventHandler handler_;
  std::filesystem::path devicesFolder_;
  KeyEventTranslator translator_;
  std::map<std::string, std::unique_ptr<OpenKeyboard>> keyboards_;
  std::vector<KeyEvent> pending_;
  int folderWatch_ = -1;
  std::unique_ptr<QSocketNotifier> folderNotifier_;
  std::shared_ptr<void> alive_ = std::make_shared<int>(0);
};

}  // namespace

std::unique_ptr<KeyEventSource> createEvdevEventTap(KeyEventHandler handler,
                                                    const std::filesystem::path& devicesFolder) {
  auto tap = std::make_unique<EvdevEventTap>(std::move(handler), devicesFolder);
  if (!tap->openKeyboards()) return nullptr;
  tap->watchForNewKeyboards();
  return tap;
}

}  // namespace hushscribe
