/*
 * Tests HttpClient against local servers. A bearer token follows redirects only on the same
 * origin, download writes a body to a descriptor only on success, and a proxy from the environment
 * carries requests of its own scheme. A refused connection raises TransportError, and oversized or
 * endless answers are cut off at the configured limits. LoopbackProxy is a small forward proxy on
 * its own thread that records the absolute targets it receives, so a test can tell whether a
 * request went through it.
 */
#include "engines/common/hub/http_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>

#include "tests/support/hub_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/unruly_http_server.h"

namespace hushscribe::hub {
namespace {

using testing::HubServer;

// A forward proxy on 127.0.0.1 for plain http requests: it passes each request on and remembers
// the request targets it saw.
class LoopbackProxy {
 public:
  LoopbackProxy() {
    server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      {
        std::lock_guard lock(mutex_);
        targets_.push_back(request.target);
      }
      const std::string prefix = "http://";
      const auto pathStart = request.target.find('/', prefix.size());
      if (!request.target.starts_with(prefix) || pathStart == std::string::npos) {
        response.status = 400;
        return;
      }
      const auto authority = request.target.substr(prefix.size(), pathStart - prefix.size());
      const auto colon = authority.find(':');
      httplib::Client upstream(authority.substr(0, colon), std::stoi(authority.substr(colon + 1)));
      httplib::Headers headers;
      // Only Authorization is passed on, which is all the tests need to see whether the token
      // reached the hub through the proxy.
      if (request.has_header("Authorization")) {
        headers.emplace("Authorization", request.get_header_value("Authorization"));
      }
      const auto answer = upstream.Get(request.target.substr(pathStart), headers);
      if (!answer) {
        response.status = 502;
        return;
      }
      response.status = answer->status;
      // Status and body are all the tests inspect, so the content type is fixed.
      response.set_content(answer->body, "application/octet-stream");
    });
    // Binding first fixes the port before the thread starts, and the loop below waits until the
    // server listens so the first request is not refused.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LoopbackProxy() {
    // stop makes listen_after_bind return, so the join does not hang.
    server_.stop();
    thread_.join();
  }

  std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  std::vector<std::string> targets() const {
    std::lock_guard lock(mutex_);
    return targets_;
  }

 private:
  // mutable so the const targets() can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> targets_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

TEST(HttpClientTest, TokenGoesOnlyToTheAddressedOriginAcrossRedirects) {
  HubServer hub;
  HubServer storage;
  hub.answer("/Owner/repo/resolve/main/big.bin",
             HubServer::Answer::redirect(302, storage.baseURL() + "/blob"));
  hub.answer("/Owner/repo/resolve/main/moved.bin",
             HubServer::Answer::redirect(307, "/Owner/repo/resolve/main/real.bin"));
  hub.answer("/Owner/repo/resolve/main/real.bin", HubServer::Answer::of(200, "same host"));
  storage.answer("/blob", HubServer::Answer::of(200, "from storage"));
  const HttpClient client(std::nullopt);

  // The 302 leads to another origin, so the token reaches the hub but storage sees an empty
  // Authorization.
  const auto offHost = client.get(hub.baseURL() + "/Owner/repo/resolve/main/big.bin", "secret");
  EXPECT_EQ(offHost.status, 200);
  EXPECT_EQ(offHost.body, "from storage");
  ASSERT_EQ(hub.requests().size(), 1u);
  EXPECT_EQ(hub.requests()[0].authorization, "Bearer secret");
  ASSERT_EQ(storage.requests().size(), 1u);
  EXPECT_EQ(storage.requests()[0].authorization, "");

  hub.clearRequests();
  // A 307 to a relative location stays on the hub's origin, so the followed request also carries
  // the token.
  const auto sameHost = client.get(hub.baseURL() + "/Owner/repo/resolve/main/moved.bin", "secret");
  EXPECT_EQ(sameHost.body, "same host");
  ASSERT_EQ(hub.requests().size(), 2u);
  EXPECT_EQ(hub.requests()[1].authorization, "Bearer secret");
}

TEST(HttpClientTest, DownloadWritesOnlyASuccessfulBodyToTheFile) {
  HubServer hub;
  hub.answer("/ok", HubServer::Answer::of(200, "payload"));
  hub.answer("/missing", HubServer::Answer::of(404, "Entry not found"));
  // Both downloads share this file, so reading back exactly the seven bytes of payload shows that
  // the 404 body was not written to it.
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  const HttpClient client(std::nullopt);

  const auto missing = client.download(hub.baseURL() + "/missing", std::nullopt, fileno(file));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "Entry not found");
  const auto ok = client.download(hub.baseURL() + "/ok", std::nullopt, fileno(file));
  EXPECT_EQ(ok.status, 200);
  // On success the body goes to the file, leaving the response body empty.
  EXPECT_EQ(ok.body, "");

  std::rewind(file);
  char written[32] = {};
  EXPECT_EQ(std::fread(written, 1, sizeof written, file), 7u);
  EXPECT_STREQ(written, "payload");
  std::fclose(file);
}

TEST(HttpClientTest, AProxyFromTheEnvironmentCarriesRequestsOfItsScheme) {
  HubServer hub;
  hub.answer("/api/models/Owner/repo", HubServer::Answer::of(200, R"({"sha":"abc"})"));
  LoopbackProxy proxy;
  const std::string url = hub.baseURL() + "/api/models/Owner/repo";
  // Both spellings of no_proxy are cleared, so no inherited exemption list can keep the hub's
  // address away from the proxy.
  testing::ScopedEnvironment environment{{"https_proxy", nullptr},
                                         {"http_proxy", proxy.address().c_str()},
                                         {"no_proxy", nullptr},
                                         {"NO_PROXY", nullptr}};
  {
    testing::LogCapture log({"ModelHub"});
    const HttpClient client(ProxySettings::fromEnvironment());
    EXPECT_EQ(log.count("Configured HTTP proxy: 127.0.0.1:" + std::to_string(proxy.port())), 1u);

    const auto answer = client.get(url, "secret");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, R"({"sha":"abc"})");
    // The proxy saw exactly one absolute target, the hub URL, and the token still reached the hub
    // through it.
    ASSERT_EQ(proxy.targets(), std::vector<std::string>{url});
    EXPECT_EQ(hub.requests().at(0).authorization, "Bearer secret");
  }

  // An https proxy is not used for a plain http hub.
  environment.set("https_proxy", proxy.address().c_str());
  const HttpClient secureOnly(ProxySettings::fromEnvironment());
  EXPECT_EQ(secureOnly.get(url).status, 200);
  // The proxy's count stays at one while the hub counts a second request, so the request went
  // direct.
  EXPECT_EQ(proxy.targets().size(), 1u);
  EXPECT_EQ(hub.requests().size(), 2u);
}

TEST(HttpClientTest, TransportFailuresAreReportedAsSuch) {
  int closedPort = 0;
  {
    HubServer gone;
    // The server is destroyed at the end of the block, so its port no longer accepts connections.
    closedPort = gone.port();
  }
  const HttpClient client(std::nullopt);
  // A failed connection is thrown as TransportError instead of being returned as a response with
  // an error status.
  EXPECT_THROW(client.get("http://127.0.0.1:" + std::to_string(closedPort) + "/x"), TransportError);
}

TEST(HttpClientTest, AnswersLongerThanWantedEndWithoutBeingReadWhole) {
  using Answer = testing::UnrulyHttpServer::Answer;
  // A gibibyte on offer, far beyond any limit here, so reading an answer whole would show up in
  // bytesSent.
  constexpr std::uint64_t kOffered = std::uint64_t{1} << 30;
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  // maxBodyBytes bounds a body kept in memory at 1 MiB; maxDownloadBytes bounds a file at 2 MiB
  // when the download passes no limit of its own.
  const HttpClient client(std::nullopt, {.maxBodyBytes = kMiB, .maxDownloadBytes = 2 * kMiB});
  using Call = std::function<HttpResponse(const std::string& url, int file)>;
  const Call get = [&](const std::string& url, int) { return client.get(url); };
  const auto download = [&](std::optional<std::uint64_t> limit) -> Call {
    // client is captured by reference and limit by value, so each Call stays valid after download
    // returns, but only while client lives.
    return [&client, limit](const std::string& url, int file) {
      return client.download(url, std::nullopt, file, limit);
    };
  };
  struct Case {
    const char* name;
    Answer answer;
    Call call;
    std::string error;  // what() of the TransportError; empty when an answer is expected
    long status = 0;
    std::size_t bodyBytes = 0;
    std::uint64_t mostWritten = 0;  // to the file
  };
  // Announced answers state their length up front, while unannounced ones are chunked and must be
  // cut while reading. A 404 during a download returns its status with only the first 64 KiB of
  // its body, and a loop of redirects with endless bodies must fail on the redirect count.
  const Case cases[] = {
      {"get, announced", {.length = kOffered}, get, "the answer is longer than 1048576 bytes"},
      {"get, chunked",
       {.length = kOffered, .announced = false},
       get,
       "the answer is longer than 1048576 bytes"},
      {"download beyond its own limit",
       {.length = kOffered},
       download(1000),
       "the answer is longer than 1000 bytes",
       0,
       0,
       1000},
      {"download of no known size",
       {.length = kOffered, .announced = false},
       download(std::nullopt),
       "the answer is longer than 2097152 bytes",
       0,
       0,
       2 * kMiB},
      {"a failed download's long explanation",
       {.status = 404, .length = kOffered},
       download(std::nullopt),
       "",
       404,
       64 * 1024},
      {"redirects with endless bodies",
       {.status = 302, .length = kOffered, .location = "/again"},
       get,
       "Too many redirects for "},
  };
  for (const auto& c : cases) {
    testing::UnrulyHttpServer server(c.answer);
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    try {
      const auto response = c.call(server.url("/x"), fileno(file));
      EXPECT_EQ(c.error, "") << c.name;
      EXPECT_EQ(response.status, c.status) << c.name;
      EXPECT_EQ(response.body.size(), c.bodyBytes) << c.name;
    } catch (const TransportError& e) {
      // Only a prefix is compared because the redirect message goes on with the address.
      EXPECT_THAT(e.what(), ::testing::StartsWith(c.error)) << c.name;
      EXPECT_NE(c.error, "") << c.name;
    }
    struct stat written {};
    ASSERT_EQ(::fstat(fileno(file), &written), 0);
    // A limited download may write up to its limit before stopping; cases that should write
    // nothing keep mostWritten at zero.
    EXPECT_LE(static_cast<std::uint64_t>(written.st_size), c.mostWritten) << c.name;
    std::fclose(file);
    // What the sockets buffer between the two ends is far less than one answer on offer.
    EXPECT_LT(server.bytesSent(), kOffered / 4) << c.name;
  }
}

}  // namespace
}  // namespace hushscribe::hub
