/*
 * Tests the evdev event tap and the keyboard opener, first against files in a temporary folder and
 * then against virtual keyboards made through uinput. The first test fills a folder with a FIFO, a
 * plain file, a directory and two symlinks, and checks that neither EvdevKeyboard::open nor
 * createEvdevEventTap accepts any of them. The second makes one uinput keyboard before the tap
 * exists and another after it. It types across both, unplugs one, and checks the KeyEvents the
 * tap's callback receives. Each VirtualKeyboard waits for its event node before it is used, and
 * destroying it removes the device, which is how unplugging is done.
 */
#include "platform/linux/keyboard/evdev_event_tap.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "hotkeys/hotkey_binding.h"
#include "platform/linux/keyboard/evdev_keyboard.h"
#include "tests/hotkeys/key_event_builders.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/wait_until.h"

namespace hushscribe {
namespace {

using testing::flagsChanged;
using testing::keyDown;
using testing::keyUp;
using testing::TemporaryFolder;
using testing::waitUntil;

// Files that sit where keyboards are looked for but are none: each is refused at once, and a
// FIFO without a writer must not stall the search.
TEST(EvdevEventTap, NoKeyboardAmongOtherFilesGivesNoTap) {
  TemporaryFolder folder;
  // mkfifo returns 0 on success; if it fails, the test ends before any search runs.
  ASSERT_EQ(::mkfifo((folder / "event0").c_str(), 0600), 0);
  // Four input_events' worth of bytes: a size that reads evenly as events, yet the file is a
  // regular file and not a device.
  std::ofstream(folder / "event1") << std::string(sizeof(input_event) * 4, 'k');
  std::filesystem::create_directory(folder / "event2");
  // A symlink to a character device that is not an input device.
  std::filesystem::create_symlink("/dev/null", folder / "event3");
  // A dangling symlink whose target is never created.
  std::filesystem::create_symlink(folder / "missing", folder / "event4");

  // Each entry is tried on its own, and the streamed entry names whichever one was wrongly
  // accepted.
  for (const auto& entry : folder.entries()) {
    EXPECT_EQ(EvdevKeyboard::open(entry), nullptr) << entry;
  }
  int events = 0;
  // Neither the folder of non-keyboards nor a folder that does not exist yields a tap, and the
  // callback is never called.
  EXPECT_EQ(createEvdevEventTap([&events](const KeyEvent&) { ++events; }, folder.path()), nullptr);
  EXPECT_EQ(createEvdevEventTap([&events](const KeyEvent&) { ++events; }, folder / "missing"),
            nullptr);
  EXPECT_EQ(events, 0);
}

// A keyboard made through uinput, which only a machine with /dev/uinput writable offers.
class VirtualKeyboard {
 public:
  // Returns null if /dev/uinput can't be opened, if setup or creation fails, if the system name
  // can't be read, or if the event node does not appear within waitUntil. The caller reports
  // errno, which only the failed open sets meaningfully.
  static std::unique_ptr<VirtualKeyboard> create(const std::string& name, bool withFnKey) {
    const int device = ::open("/dev/uinput", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (device < 0) return nullptr;
    // Owned from here on, so every early return below removes and closes the device through the
    // destructor.
    auto keyboard = std::unique_ptr<VirtualKeyboard>(new VirtualKeyboard(device));
    ::ioctl(device, UI_SET_EVBIT, EV_KEY);
    // Advertises every key code from KEY_ESC to KEY_MICMUTE so the device counts as a keyboard;
    // KEY_FN lies above that range and is added only when asked for.
    for (int code = KEY_ESC; code <= KEY_MICMUTE; ++code) ::ioctl(device, UI_SET_KEYBIT, code);
    if (withFnKey) ::ioctl(device, UI_SET_KEYBIT, KEY_FN);
    uinput_setup setup{};
    setup.id.bustype = BUS_VIRTUAL;
    // At most UINPUT_MAX_NAME_SIZE - 1 characters are copied into the zeroed setup, so the name
    // stays terminated.
    std::strncpy(setup.name, name.c_str(), UINPUT_MAX_NAME_SIZE - 1);
    if (::ioctl(device, UI_DEV_SETUP, &setup) < 0 || ::ioctl(device, UI_DEV_CREATE) < 0) {
      return nullptr;
    }
    std::array<char, 64> systemName{};
    // The kernel's name for the new device, which locates its folder under
    // /sys/devices/virtual/input.
    if (::ioctl(device, UI_GET_SYSNAME(systemName.size()), systemName.data()) < 0) return nullptr;
    const auto sysfsFolder =
        std::filesystem::path("/sys/devices/virtual/input") / systemName.data();
    // The event node can appear some time after UI_DEV_CREATE returns, so both the sysfs event
    // entry and the /dev/input file are polled until they exist.
    const bool nodeAppeared = waitUntil([&] {
      keyboard->node_ = eventNodeOf(sysfsFolder);
      return keyboard->node_ && std::filesystem::exists(*keyboard->node_);
    });
    return nodeAppeared ? std::move(keyboard) : nullptr;
  }

  // Removing the uinput device unplugs the keyboard; the tap test relies on this to make a
  // keyboard go away.
  ~VirtualKeyboard() {
    ::ioctl(device_, UI_DEV_DESTROY);
    ::close(device_);
  }

  // Each transition is followed by a SYN_REPORT so that readers see a complete frame; as in evdev,
  // value 1 is press, 0 is release and 2 is repeat.
  void send(std::uint16_t code, std::int32_t value) {
    write({.time = {}, .type = EV_KEY, .code = code, .value = value});
    write({.time = {}, .type = EV_SYN, .code = SYN_REPORT, .value = 0});
  }

 private:
  explicit VirtualKeyboard(int device) : device_(device) {}

  // Maps the first sysfs entry whose name starts with event to the same name under /dev/input; if
  // the folder is missing, the error code leaves the loop empty and the result is nullopt.
  static std::optional<std::filesystem::path> eventNodeOf(const std::filesystem::path& sysfs) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(sysfs, error)) {
      const auto name = entry.path().filename().string();
      if (name.starts_with("event")) return std::filesystem::path("/dev/input") / name;
    }
    return std::nullopt;
  }

  void write(const input_event& event) {
    // A short or failed write fails the current test; the ASSERT returns only from this helper.
    ASSERT_EQ(::write(device_, &event, sizeof event), static_cast<ssize_t>(sizeof event));
  }

  int device_;
  // Set by the polling in create, and empty until the event node is found.
  std::optional<std::filesystem::path> node_;
};

// Plugged in before the tap starts and after, typed on together, and one unplugged while it
// holds a modifier: the tap sees the keys of both with one modifier state, and nothing sticks.
TEST(EvdevEventTap, ReadsKeyboardsPluggedInBeforeAndAfterItStarts) {
  // Made first and with KEY_FN, so the tap started next must find an Fn keyboard on its own
  // initial scan.
  auto first = VirtualKeyboard::create("Hushscribe test keyboard with Fn", true);
  if (!first) {
    GTEST_SKIP() << "no virtual keyboard can be made here (/dev/uinput: " << std::strerror(errno)
                 << "); the evdev device path is covered by recorded streams only";
  }
  std::vector<KeyEvent> seen;
  const auto tap = createEvdevEventTap([&seen](const KeyEvent& event) {
    // Only the keys typed here, without the lock state of any real keyboard.
    if (event.keyCode == 56 || event.keyCode == 59 || event.keyCode == 12) {
      seen.push_back({event.type, event.keyCode, event.modifierFlags & hotkeyModifierMask});
    }
  });
  ASSERT_NE(tap, nullptr);
  // True because the first keyboard advertises KEY_FN.
  EXPECT_TRUE(tap->seesFnKey());
  // The description with one keyboard: a change from it shows the second keyboard was picked up,
  // and a return to it shows the second was let go.
  const auto withFirstOnly = tap->description();

  auto second = VirtualKeyboard::create("Hushscribe test keyboard", false);
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(waitUntil([&] { return tap->description() != withFirstOnly; }))
      << "the keyboard plugged in later was not picked up";

  // Sends one transition and waits until seen grows, so each step is confirmed before the next is
  // typed and seen keeps the order of sending.
  const auto sendAndSee = [&seen](VirtualKeyboard& keyboard, std::uint16_t code,
                                  std::int32_t value) {
    const auto before = seen.size();
    keyboard.send(code, value);
    return waitUntil([&] { return seen.size() > before; });
  };
  // Shift on the first keyboard and Q on the second: Q's keyDown and keyUp carry Shift because
  // both keyboards share one modifier state.
  ASSERT_TRUE(sendAndSee(*first, KEY_LEFTSHIFT, 1));
  ASSERT_TRUE(sendAndSee(*second, KEY_Q, 1));
  ASSERT_TRUE(sendAndSee(*second, KEY_Q, 0));
  ASSERT_TRUE(sendAndSee(*first, KEY_LEFTSHIFT, 0));
  // Left Control is still held on the second keyboard when that keyboard is removed.
  ASSERT_TRUE(sendAndSee(*second, KEY_LEFTCTRL, 1));
  // Removing the device must make the tap release the held Control, which is the sixth event
  // flagsChanged(59, 0), and drop the keyboard from its description.
  second.reset();
  ASSERT_TRUE(waitUntil([&] { return seen.size() == 6 && tap->description() == withFirstOnly; }))
      << "the unplugged keyboard was not let go of";

  // Shift's press and release arrive as flagsChanged carrying the flags after the change: 56 with
  // shift, then 56 with 0.
  EXPECT_EQ(seen, (std::vector{flagsChanged(56, modifier::shift), keyDown(12, modifier::shift),
                               keyUp(12, modifier::shift), flagsChanged(56, 0),
                               flagsChanged(59, modifier::control), flagsChanged(59, 0)}));
}

}  // namespace
}  // namespace hushscribe
