#include "platform/linux/keyboard/evdev_keyboard.h"

#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>

namespace hushscribe {
namespace {

constexpr std::size_t kBitsPerWord = sizeof(unsigned long) * CHAR_BIT;

// A bit field as the evdev ioctls fill it, for codes up to `highest`.
template <std::size_t highest>
class EvdevBits {
 public:
  // False when the ioctl refuses: the file is no input device.
  bool read(int fileDescriptor, unsigned long request) {
    return ::ioctl(fileDescriptor, request, words_.data()) >= 0;
  }
  bool has(std::size_t code) const {
    return (words_[code / kBitsPerWord] >> (code % kBitsPerWord)) & 1U;
  }

  static constexpr std::size_t byteCount() { return sizeof(words_); }

 private:
  std::array<unsigned long, highest / kBitsPerWord + 1> words_{};
};

using EventTypeBits = EvdevBits<EV_MAX>;
using KeyBits = EvdevBits<KEY_MAX>;
using LedBits = EvdevBits<LED_MAX>;

bool hasLetterKeys(const KeyBits& keys) {
  constexpr std::array kLetters{KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I,
                                KEY_J, KEY_K, KEY_L, KEY_M, KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R,
                                KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z};
  for (const auto letter : kLetters) {
    if (!keys.has(letter)) return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<EvdevKeyboard> EvdevKeyboard::open(const std::filesystem::path& path) {
  // Non-blocking also for the open itself: a FIFO in the folder must not wait for a writer.
  const int fileDescriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fileDescriptor < 0) return nullptr;
  EventTypeBits types;
  KeyBits keys;
  if (!types.read(fileDescriptor, EVIOCGBIT(0, EventTypeBits::byteCount())) || !types.has(EV_KEY) ||
      !keys.read(fileDescriptor, EVIOCGBIT(EV_KEY, KeyBits::byteCount())) || !hasLetterKeys(keys)) {
    ::close(fileDescriptor);
    return nullptr;
  }
  return std::unique_ptr<EvdevKeyboard>(new EvdevKeyboard(fileDescriptor, keys.has(KEY_FN)));
}

EvdevKeyboard::EvdevKeyboard(int fileDescriptor, bool declaresFnKey)
    : fileDescriptor_(fileDescriptor), declaresFnKey_(declaresFnKey) {}

EvdevKeyboard::~EvdevKeyboard() { ::close(fileDescriptor_); }

bool EvdevKeyboard::capsLockLit() const {
  LedBits leds;
  return leds.read(fileDescriptor_, EVIOCGLED(LedBits::byteCount())) && leds.has(LED_CAPSL);
}

std::vector<std::uint16_t> EvdevKeyboard::heldKeys() const {
  KeyBits keys;
  std::vector<std::uint16_t> held;
  if (!keys.read(fileDescriptor_, EVIOCGKEY(KeyBits::byteCount()))) return held;
  for (std::uint16_t code = 0; code <= KEY_MAX; ++code) {
    if (keys.has(code)) held.push_back(code);
  }
  return held;
}

bool EvdevKeyboard::readAvailable(const std::function<void(std::span<const std::byte>)>& consume) {
  std::array<std::byte, 64 * sizeof(input_event)> buffer;
  while (true) {
    const auto count = ::read(fileDescriptor_, buffer.data(), buffer.size());
    if (count > 0) {
      consume(std::span(buffer).first(static_cast<std::size_t>(count)));
    } else if (count < 0 && errno == EINTR) {
      continue;
    } else {
      // Nothing more for now, or ENODEV once the keyboard is unplugged (end of file and every
      // other error mean the same: this device will give nothing more).
      return count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  }
}

}  // namespace hushscribe
