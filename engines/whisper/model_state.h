#pragma once

namespace hushscribe::whisper {

// Where the engine's models are. The numbers are the values callers store and compare.
enum class ModelState {
  unloading = 0,
  unloaded = 1,
  loading = 2,
  loaded = 3,
  prewarming = 4,
  prewarmed = 5,
  downloading = 6,
  downloaded = 7,
};

}  // namespace hushscribe::whisper
