#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace hushscribe::hub {

// Where the model hub is and which credentials it gets, as the environment or the program says.
class ModelRegistry {
 public:
  class Error : public std::runtime_error {
   public:
    enum class Case { invalidURL };

    static Error invalidURL(const std::string& text) {
      return Error(Case::invalidURL, "Invalid URL construction: " + text);
    }
    Case errorCase() const { return case_; }

   private:
    Error(Case c, const std::string& description) : std::runtime_error(description), case_(c) {}
    Case case_;
  };

  static constexpr const char* kDefaultBaseUrl = "https://huggingface.co";

  // The value set here, else $REGISTRY_URL, else $MODEL_REGISTRY_URL, else the public hub.
  static std::string baseURL();
  // Overrides the environment for the rest of the process; nullopt goes back to it.
  static void setBaseURL(std::optional<std::string> url);

  // The first present of $HF_TOKEN, $HUGGING_FACE_HUB_TOKEN, $HUGGINGFACEHUB_API_TOKEN.
  static std::optional<std::string> accessToken();
};

// Throws ModelRegistry::Error::invalidURL unless the text is an absolute URL with a host.
std::string validatedUrl(const std::string& text);

}  // namespace hushscribe::hub
