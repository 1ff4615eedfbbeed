/*
 * Answers where the hub is and which token it sends. A process-wide override guarded by a mutex
 * comes first, then environment variables, which are read again on every call, then the built-in
 * address. validatedUrl returns its text unchanged only when parseUrl reads it as an absolute URL
 * with a host.
 */
#include "engines/common/hub/model_registry.h"

#include <cstdlib>
#include <mutex>

#include "engines/common/hub/url.h"

namespace hushscribe::hub {
namespace {

struct Override {
  std::mutex mutex;
  std::optional<std::string> baseURL;
};

Override& programmaticOverride() {
  static Override instance;
  return instance;
}

// Returns the first listed variable that holds a non-empty value, in the order given; a variable
// set to nothing is passed over like an unset one.
std::optional<std::string> firstPresent(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (const char* value = std::getenv(name); value != nullptr && value[0] != '\0') return value;
  }
  return std::nullopt;
}

}  // namespace

std::string ModelRegistry::baseURL() {
  {
    auto& o = programmaticOverride();
    std::lock_guard lock(o.mutex);
    // The lock covers only the read of the override; the environment is read after it is released.
    if (o.baseURL) return *o.baseURL;
  }
  return firstPresent({"REGISTRY_URL", "MODEL_REGISTRY_URL"}).value_or(kDefaultBaseUrl);
}

void ModelRegistry::setBaseURL(std::optional<std::string> url) {
  auto& o = programmaticOverride();
  std::lock_guard lock(o.mutex);
  o.baseURL = std::move(url);
}

std::optional<std::string> ModelRegistry::accessToken() {
  return firstPresent({"HF_TOKEN", "HUGGING_FACE_HUB_TOKEN", "HUGGINGFACEHUB_API_TOKEN"});
}

std::string validatedUrl(const std::string& text) {
  if (!parseUrl(text)) throw ModelRegistry::Error::invalidURL(text);
  return text;
}

}  // namespace hushscribe::hub
