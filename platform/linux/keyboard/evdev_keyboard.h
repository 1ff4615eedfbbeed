#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace hushscribe {

// An evdev device that is a keyboard, opened for reading only: it is never grabbed and never
// written to, so every other program keeps getting its keys.
class EvdevKeyboard {
 public:
  // Nothing when the file cannot be opened for reading (the user is not in the "input" group …)
  // or is no keyboard: not an input device, or one without key events or the letter keys (power
  // buttons, mice, headsets …).
  static std::unique_ptr<EvdevKeyboard> open(const std::filesystem::path& path);
  ~EvdevKeyboard();
  EvdevKeyboard(const EvdevKeyboard&) = delete;
  EvdevKeyboard& operator=(const EvdevKeyboard&) = delete;

  int fileDescriptor() const { return fileDescriptor_; }
  bool declaresFnKey() const { return declaresFnKey_; }
  bool capsLockLit() const;
  // The key codes held down right now.
  std::vector<std::uint16_t> heldKeys() const;

  // Hands whatever is waiting to `consume`, until nothing is left; false when the device is gone
  // (unplugged) or can no longer be read.
  bool readAvailable(const std::function<void(std::span<const std::byte>)>& consume);

 private:
  EvdevKeyboard(int fileDescriptor, bool declaresFnKey);

  int fileDescriptor_;
  bool declaresFnKey_;
};

}  // namespace hushscribe
