#include "platform/null/null_desktop_parts.h"

#include <stdexcept>

#include "audio/recorder_error.h"

namespace hushscribe {
namespace {

class NullInserter final : public TextInserter {
 public:
  std::optional<TextInsertionTarget> captureTarget() override { return std::nullopt; }
  bool insertByTyping(const std::string&, const TextInsertionTarget&) override { return false; }
  bool insertByReplacingValue(const std::string&, const TextInsertionTarget&) override {
    return false;
  }
  bool insertByPasting(const std::string&, const TextInsertionTarget&) override { return false; }
};

class NullKeyEventSources final : public KeyEventSources {
 public:
  std::unique_ptr<KeyEventSource> createEventTap(KeyEventHandler) override { return nullptr; }
  std::unique_ptr<KeyEventSource> addGlobalMonitor(KeyEventHandler) override { return nullptr; }
  std::unique_ptr<KeyEventSource> addLocalMonitor(KeyEventFilter) override { return nullptr; }
  std::unique_ptr<KeyEventSource> bindGlobalShortcut(const HotkeyBinding&,
                                                     KeyEventHandler) override {
    return nullptr;
  }
  void activateApplication() override {}
};

class NullHud final : public StatusIndicator {
 public:
  void configure(HUDPosition, HUDStyle) override {}
  void update(const AppStatus&, const std::string&, double) override {}
};

class NullRecorder final : public AudioRecorder {
 public:
  void start() override { throw RecorderError(RecorderError::Case::failedToStart); }
  std::filesystem::path stop() override { throw RecorderError(RecorderError::Case::notRecording); }
  void deleteRecording(const std::filesystem::path&) noexcept override {}
  void deleteAllRecordings() noexcept override {}
  RecorderMeter* recorder() override { return nullptr; }
};

class NullPermissions final : public PermissionsService {
 public:
  void requestMicrophoneAccess(std::function<void(bool)> done) override { done(false); }
  MicrophoneAuthorization microphoneAuthorization() override {
    return MicrophoneAuthorization::denied;
  }
  bool isAccessibilityTrusted(bool) override { return false; }
};

class NullLoginItems final : public LoginItemService {
 public:
  bool isEnabled() override { return false; }
  void setEnabled(bool enabled) override {
    if (enabled) throw std::runtime_error("Launch at login is not available on this platform");
  }
};

class NullPasteboard final : public Pasteboard {
 public:
  void clearContents() override {}
  void setString(const std::string&) override {}
  std::vector<Item> items() const override { return {}; }
  void writeItems(const std::vector<Item>&) override {}
};

}  // namespace

std::unique_ptr<TextInserter> makeNullInserter() { return std::make_unique<NullInserter>(); }
std::shared_ptr<KeyEventSources> makeNullKeyEventSources() {
  return std::make_shared<NullKeyEventSources>();
}
std::unique_ptr<StatusIndicator> makeNullHud() { return std::make_unique<NullHud>(); }
std::unique_ptr<AudioRecorder> makeNullRecorder() { return std::make_unique<NullRecorder>(); }
std::unique_ptr<PermissionsService> makeNullPermissions() {
  return std::make_unique<NullPermissions>();
}
std::unique_ptr<LoginItemService> makeNullLoginItems() {
  return std::make_unique<NullLoginItems>();
}
std::unique_ptr<Pasteboard> makeNullPasteboard() { return std::make_unique<NullPasteboard>(); }

}  // namespace hushscribe
