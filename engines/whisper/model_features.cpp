/*
 * Supplies a model's single named input array and reads named arrays back out of a prediction's
 * outputs; either side gives an empty optional for a name it does not hold.
 */
#include "engines/whisper/model_features.h"

namespace hushscribe::whisper {

std::optional<runtime::FeatureValue> OneArrayInput::featureValue(const std::string& name) const {
  if (name != name_) return std::nullopt;
  return runtime::FeatureValue(array_);
}

std::optional<runtime::MultiArray> ModelOutput::array(const std::string& name) const {
  const auto value = features_->featureValue(name);
  if (!value) return std::nullopt;
  return value->multiArrayValue();
}

}  // namespace hushscribe::whisper
