#pragma once

#include <functional>
#include <stop_token>

#include "engines/common/serial_worker.h"
#include "engines/parakeet/parakeet_model_store.h"

namespace hushscribe::parakeet {

// The one thread on which the program works with the Parakeet engine's model folder: every
// transcriber's preparation and transcriptions and the forced model update run here one after
// the other, so an update never deletes the folder while a model is loaded from it or a
// transcription runs. The store is reachable only from work posted here. Shared (by shared_ptr)
// between the transcribers and the update downloader; the last owner to let go waits for the
// running piece, which is asked to stop, and drops the queued ones.
class ParakeetEngineWorker {
 public:
  using Work = std::function<void(ParakeetModelStore& store, std::stop_token stop)>;

  explicit ParakeetEngineWorker(ParakeetModelStore::Options options = {});

  // Runs `work` after everything posted before it.
  void post(Work work);

 private:
  ParakeetModelStore store_;
  SerialWorker worker_;  // last: stops before the store goes
};

}  // namespace hushscribe::parakeet
