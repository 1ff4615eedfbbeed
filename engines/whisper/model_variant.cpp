/*
 * Names each model variant and its tokenizer repository, and infers the variant of loaded models.
 * The vocabulary size first chooses English-only, multilingual or large-v3; for the first two, the
 * encoder-width step then chooses the size.
 */
#include "engines/whisper/model_variant.h"

#include <optional>

#include "engines/whisper/whisper_logging.h"

namespace hushscribe::whisper {
namespace {

constexpr std::int64_t kEnglishVocabulary = 51864;
constexpr std::int64_t kMultilingualVocabulary = 51865;
constexpr std::int64_t kLargeV3Vocabulary = 51866;

// Steps of 128 above the tiny width: 0 tiny, 1 base, 3 small, 5 medium, 7 large.
std::optional<std::int64_t> widthStep(std::int64_t encoderWidth) {
  const std::int64_t above = encoderWidth - 384;
  // Example: 768 gives 384 above, which is step 3, small; 1280 gives step 7. A width of 300 or 400
  // gives no step.
  if (above < 0 || above % 128 != 0) return std::nullopt;
  return above / 128;
}

}  // namespace

std::string description(ModelVariant variant) {
  switch (variant) {
    case ModelVariant::tiny:
      return "tiny";
    case ModelVariant::tinyEn:
      return "tiny.en";
    case ModelVariant::base:
      return "base";
    case ModelVariant::baseEn:
      return "base.en";
    case ModelVariant::small:
      return "small";
    case ModelVariant::smallEn:
      return "small.en";
    case ModelVariant::medium:
      return "medium";
    case ModelVariant::mediumEn:
      return "medium.en";
    case ModelVariant::large:
      return "large";
    case ModelVariant::largev2:
      return "large-v2";
    case ModelVariant::largev3:
      return "large-v3";
  }
  // Reached only for a value outside the enumerators.
  return "base";
}

std::string tokenizerRepository(ModelVariant variant) {
  return "openai/whisper-" + description(variant);
}

bool isMultilingualVocabulary(std::int64_t vocabularySize) {
  // Any size other than the English one counts as multilingual, unknown sizes included.
  return vocabularySize != kEnglishVocabulary;
}

ModelVariant detectModelVariant(std::int64_t vocabularySize, std::int64_t encoderWidth) {
  const auto step = widthStep(encoderWidth);
  switch (vocabularySize) {
    case kEnglishVocabulary:
      // A missing step becomes -1 and falls to the default. Step 1 (base) lands there too. With no
      // English case 7, a 1280-wide English model is taken for baseEn.
      switch (step.value_or(-1)) {
        case 0:
          return ModelVariant::tinyEn;
        case 3:
          return ModelVariant::smallEn;
        case 5:
          return ModelVariant::mediumEn;
        default:
          return ModelVariant::baseEn;
      }
    case kMultilingualVocabulary:
      switch (step.value_or(-1)) {
        case 0:
          return ModelVariant::tiny;
        case 3:
          return ModelVariant::small;
        case 5:
          return ModelVariant::medium;
        case 7:
          // Width step 7 with the multilingual vocabulary is large-v2; ModelVariant::large is
          // never returned here.
          return ModelVariant::largev2;
        default:
          return ModelVariant::base;
      }
    case kLargeV3Vocabulary:
      // The large-v3 vocabulary decides on its own; the width is not consulted.
      return ModelVariant::largev3;
    default:
      Logging::error("Unrecognized vocabulary size: {}, defaulting to base variant",
                     vocabularySize);
      return ModelVariant::base;
  }
}

}  // namespace hushscribe::whisper
