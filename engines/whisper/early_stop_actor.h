#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

namespace hushscribe::whisper {

// The per-window stop flags through which progress callbacks, answering on threads of their own,
// ask a decoding loop to stop. Every call is serialised.
class EarlyStopActor {
 public:
  using WindowId = std::uint64_t;

  // A window id no other window of this process has had.
  static WindowId newWindowId();

  void set(WindowId window, bool shouldStop);
  // Nothing when the window has no flag.
  std::optional<bool> get(WindowId window) const;
  // The removed flag; nothing when the window had none.
  std::optional<bool> remove(WindowId window);

 private:
  mutable std::mutex mutex_;
  std::map<WindowId, bool> shouldStop_;
};

}  // namespace hushscribe::whisper
