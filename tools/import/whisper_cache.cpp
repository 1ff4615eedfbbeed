/*
 * Maps a Whisper checkpoint's shape to one of the sizes the engine's model store knows, and finds
 * the folder the store resolves that size to.
 */
#include "tools/import/whisper_cache.h"

#include <stdexcept>

#include "engines/whisper/whisper_model_store.h"

namespace hushscribe::checkpoint_import {

std::string whisperCacheSize(const model_builders::WhisperShape& shape) {
  for (const char* size : {"tiny", "base", "small", "large-v3"}) {
    const auto known = model_builders::WhisperShape::named(size);
    // Heads and feed-forward width are not compared; the first size that matches all five fields
    // wins.
    if (shape.width == known.width && shape.encoderLayers == known.encoderLayers &&
        shape.decoderLayers == known.decoderLayers && shape.melCount == known.melCount &&
        shape.vocabulary == known.vocabulary) {
      return size;
    }
  }
  throw std::runtime_error(
      "The checkpoint (width " + std::to_string(shape.width) + ", " +
      std::to_string(shape.encoderLayers) + " layers, " + std::to_string(shape.melCount) +
      " mel bins, " + std::to_string(shape.vocabulary) +
      " tokens) is none of the multilingual sizes the program uses (tiny, base, small, "
      "large-v3), so it has no place in the cache; import it with --out DIR instead");
}

std::filesystem::path whisperCacheFolder(const std::string& size) {
  // A store built with an empty settings argument is asked for its download base and its default
  // repository's local folder, and the size's subfolder is appended to that: "base" gives
  // …/openai_whisper-base.
  const whisper::WhisperModelStore store({});
  return store.hubClient(store.downloadBase())
             .localRepositoryFolder(whisper::WhisperModelStore::kDefaultRepository) /
         ("openai_whisper-" + size);
}

}  // namespace hushscribe::checkpoint_import
