#include "app/unavailable_services.h"

#include <stdexcept>

namespace hushscribe {
namespace {

class NoInserter final : public AccessibilityTextInserter {
 public:
  std::optional<TextInsertionTarget> captureTarget() override { return std::nullopt; }
  bool insertByTyping(const std::string&, const TextInsertionTarget&) override { return false; }
  bool insertByReplacingValue(const std::string&, const TextInsertionTarget&) override {
    return false;
  }
  bool insertByPasting(const std::string&, const TextInsertionTarget&) override { return false; }
};

class NoHotkeyMonitor final : public FnHotkeyMonitor {
 public:
  void startMonitoring(const HotkeyBinding&, std::function<void()>,
                       std::function<void()>) override {}
};

class NoHUD final : public StatusHUDController {
 public:
  void configure(HUDPosition, HUDStyle) override {}
  void update(const AppStatus&, const std::string&, double) override {}
};

class NoTranscriber final : public Transcriber {
 public:
  void prepare(PrepareDone done) override { done(Outcome<>::failure(unavailable())); }
  void transcribe(std::filesystem::path, LanguageMode, TranscribeDone done) override {
    done(Outcome<Transcript>::failure(unavailable()));
  }

 private:
  static std::exception_ptr unavailable() {
    return std::make_exception_ptr(
        std::runtime_error("No speech engine is available in this build"));
  }
};

}  // namespace

std::unique_ptr<AccessibilityTextInserter> makeUnavailableInserter() {
  return std::make_unique<NoInserter>();
}
std::unique_ptr<FnHotkeyMonitor> makeUnavailableHotkeyMonitor() {
  return std::make_unique<NoHotkeyMonitor>();
}
std::unique_ptr<StatusHUDController> makeUnavailableHUD() { return std::make_unique<NoHUD>(); }
std::shared_ptr<Transcriber> makeUnavailableTranscriber(ModelChoice) {
  return std::make_shared<NoTranscriber>();
}

}  // namespace hushscribe
