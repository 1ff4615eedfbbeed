// The hub's repository tree listings, fetched over loopback HTTP as the model downloads fetch
// them: every listing request is answered with the input, so nested entries are walked too.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engines/common/hub/download_error.h"
#include "engines/common/hub/http_client.h"
#include "engines/common/hub/repository_tree.h"
#include "tests/support/loopback_http_server.h"

using namespace hushscribe;

namespace {

// The listing every request gets; set before each walk, read by the server's thread during it.
std::string listing;

// Never destroyed: it serves until the process ends, and its thread would otherwise be stopped
// while the fuzzer may still be waiting on an answer.
const testing::LoopbackHttpServer& server() {
  static testing::LoopbackHttpServer* const running = [] {
    auto* server = new testing::LoopbackHttpServer;
    server->server.Get(".*", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(listing, "application/json");
    });
    server->start();
    return server;
  }();
  return *running;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const hub::HttpClient client(std::nullopt);
  static const hub::HubRepository repository{
      .id = "Owner/model", .access = {.endpoint = server().url(""), .token = std::nullopt}};
  // Few listings per input keep each run quick; the limits themselves are tested elsewhere.
  static const hub::TreeLimits limits{.maxListings = 8};
  static const hub::TreeSelection everything{.descendInto = [](const std::string&) { return true; },
                                             .keep = [](const std::string&) { return true; }};
  listing.assign(reinterpret_cast<const char*>(data), size);
  try {
    hub::listRepositoryTree(client, repository, everything, {}, limits);
  } catch (const hub::HuggingFaceDownloadError&) {
  }
  return 0;
}
