#pragma once

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>

#include "engines/parakeet/model_runtime_hook.h"

namespace hushscribe::testing {

// Holds the first model load of an engine until the test opens the gate, so that the test can act
// while an engine call is under way.
class FirstLoadGate {
 public:
  FirstLoadGate() : opened_(open_.get_future().share()), reached_(reach_.get_future()) {}

  // `loader`, whose first call announces itself and waits for open().
  parakeet::ModelLoader wrap(parakeet::ModelLoader loader = parakeet::runtimeModelLoader()) {
    return [this, loader = std::move(loader)](const std::filesystem::path& folder,
                                              const parakeet::ModelConfiguration& configuration) {
      std::call_once(first_, [this] {
        reach_.set_value();
        opened_.wait();
      });
      return loader(folder, configuration);
    };
  }

  bool isReached() const {
    return reached_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }
  void waitUntilReached() const { reached_.wait(); }
  void open() { open_.set_value(); }

 private:
  std::promise<void> open_;
  std::shared_future<void> opened_;
  std::promise<void> reach_;
  std::future<void> reached_;
  std::once_flag first_;
};

}  // namespace hushscribe::testing
