/*
 * Checks how hub settings are read from the environment: the registry base address, the access
 * token and the proxy. Each case sets or clears variables through a ScopedEnvironment that lasts
 * for its own scope. It then asks the static ModelRegistry or ProxySettings::fromEnvironment for
 * the result, so the cases pin down which source wins when several are present.
 */
#include "engines/common/hub/model_registry.h"

#include <gtest/gtest.h>

#include "engines/common/hub/proxy_settings.h"
#include "tests/support/scoped_environment.h"

namespace hushscribe::hub {
namespace {

using testing::ScopedEnvironment;

TEST(ModelRegistryTest, BaseAddressPrefersTheProgrammaticValueThenTheVariablesInOrder) {
  struct Case {
    const char* programmatic;
    const char* registryUrl;
    const char* modelRegistryUrl;
    std::string expected;
  };
  // The rows start with nothing set, which gives the default address, and then add one higher
  // source at a time. Each row that holds a higher source also holds a lower one, so the higher
  // source is shown to beat it.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, "https://huggingface.co"},
      {nullptr, nullptr, "http://second.example", "http://second.example"},
      {nullptr, "http://first.example", "http://second.example", "http://first.example"},
      {"http://set.example", "http://first.example", nullptr, "http://set.example"},
  };
  for (const auto& c : cases) {
    ScopedEnvironment environment{{"REGISTRY_URL", c.registryUrl},
                                  {"MODEL_REGISTRY_URL", c.modelRegistryUrl}};
    // Every case sets the programmatic value, null included, because it is static and would
    // otherwise carry over from the case before.
    ModelRegistry::setBaseURL(c.programmatic ? std::optional<std::string>(c.programmatic)
                                             : std::nullopt);
    EXPECT_EQ(ModelRegistry::baseURL(), c.expected);
  }
  // Clearing it keeps the last case's address from leaking into other tests that read baseURL().
  ModelRegistry::setBaseURL(std::nullopt);
}

TEST(ModelRegistryTest, TokenComesFromTheFirstPresentVariable) {
  // Only the third variable starts present, so each later set() adds a variable that comes earlier
  // in the order than those already there.
  ScopedEnvironment environment{{"HF_TOKEN", nullptr},
                                {"HUGGING_FACE_HUB_TOKEN", nullptr},
                                {"HUGGINGFACEHUB_API_TOKEN", "third"}};
  EXPECT_EQ(ModelRegistry::accessToken(), "third");
  environment.set("HUGGING_FACE_HUB_TOKEN", "second");
  EXPECT_EQ(ModelRegistry::accessToken(), "second");
  environment.set("HF_TOKEN", "first");
  EXPECT_EQ(ModelRegistry::accessToken(), "first");
  environment.set("HF_TOKEN", nullptr);
  environment.set("HUGGING_FACE_HUB_TOKEN", nullptr);
  environment.set("HUGGINGFACEHUB_API_TOKEN", nullptr);
  EXPECT_EQ(ModelRegistry::accessToken(), std::nullopt);
}

TEST(ProxySettingsTest, HttpsProxyWinsAndOnlyAddressesWithHostAndPortCount) {
  struct Case {
    const char* https;
    const char* http;
    std::optional<std::string> kind;
    std::string host;
    int port;
  };
  // The HTTPS variable wins only when it names both a host and a port. A port-less https_proxy
  // falls through to http_proxy, credentials and a missing scheme still parse, and an address like
  // "::::" yields no proxy at all.
  const Case cases[] = {
      {nullptr, nullptr, std::nullopt, "", 0},
      {"http://secure.proxy:3128", "http://plain.proxy:8080", "HTTPS", "secure.proxy", 3128},
      {nullptr, "http://plain.proxy:8080", "HTTP", "plain.proxy", 8080},
      {"http://no-port.proxy", "http://plain.proxy:8080", "HTTP", "plain.proxy", 8080},
      {"user:secret@bare.proxy:9000", nullptr, "HTTPS", "bare.proxy", 9000},
      {"::::", nullptr, std::nullopt, "", 0},
  };
  for (const auto& c : cases) {
    ScopedEnvironment environment{{"https_proxy", c.https}, {"http_proxy", c.http}};
    const auto proxy = ProxySettings::fromEnvironment();
    // ASSERT stops the case on a mismatch, so the dereferences of proxy and c.kind below are never
    // reached with one of them empty.
    ASSERT_EQ(proxy.has_value(), c.kind.has_value()) << (c.https ? c.https : "-");
    if (!proxy) continue;
    EXPECT_EQ(proxy->kindName(), *c.kind);
    EXPECT_EQ(proxy->host, c.host);
    EXPECT_EQ(proxy->port, c.port);
    // A proxy carries only the scheme its kind names, never both.
    EXPECT_EQ(proxy->carries("https"), *c.kind == "HTTPS");
    EXPECT_EQ(proxy->carries("http"), *c.kind == "HTTP");
  }
}

}  // namespace
}  // namespace hushscribe::hub
