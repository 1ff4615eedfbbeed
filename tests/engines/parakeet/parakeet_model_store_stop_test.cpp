#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stop_token>
#include <thread>

#include "engines/parakeet/parakeet_model_store.h"
#include "tests/engines/parakeet/parakeet_hub_fixture.h"
#include "tests/support/silent_http_server.h"

namespace hushscribe::parakeet {
namespace {

using namespace std::chrono_literals;

// A hub that stops answering must not hold up whoever stops the fetch: the program's quit and
// model changes wait for it.
class ParakeetModelStoreStopTest : public ParakeetHubTest {
 protected:
  // Starts takeModels on a thread of its own, waits until `silent` has a request and stops the
  // fetch; returns what the fetch threw, or nothing when it did not end or threw nothing.
  std::optional<std::string> stopWhenStalled(const hub::HubAccess& access) {
    fetching = std::async(std::launch::async, [this, access] {
      ParakeetModelStore({.repositoryFolder = directory, .sources = {access, loader()}})
          .takeModels({}, stop.get_token());
    });
    for (int round = 0; round < 2000 && silent.requests().empty(); ++round) {
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(silent.requests().size(), 1u) << "the fetch never reached the stalling server";
    stop.request_stop();
    // A bound for a broken build only; the stop takes about a second.
    if (fetching.wait_for(30s) != std::future_status::ready) {
      ADD_FAILURE() << "the fetch ignored the stop request";
      return std::nullopt;
    }
    try {
      fetching.get();
    } catch (const std::exception& e) {
      return e.what();
    }
    return std::nullopt;
  }

  std::stop_source stop;
  std::future<void> fetching;
  // Goes before the fetch: one that ignored the stop ends when the connections close.
  testing::SilentHttpServer silent;
};

TEST_F(ParakeetModelStoreStopTest, AStopEndsAStalledListingWithoutASecondAttempt) {
  const auto error = stopWhenStalled({silent.url(), kToken});
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->find("tree/main"), std::string::npos) << *error;
  EXPECT_EQ(silent.requests().size(), 1u) << "a stopped fetch is not tried again";
  EXPECT_TRUE(calls.empty());
}

TEST_F(ParakeetModelStoreStopTest, AStopEndsAStalledFileTransferAndKeepsWhatArrived) {
  // The vocabulary comes last in the hub's listing: the model folders arrive before it stalls.
  hub.answer(std::string("/") + kParakeetRepository + "/resolve/main/parakeet_vocab.json",
             testing::HubServer::Answer::redirect(302, silent.url("/stalled")));
  const auto error = stopWhenStalled(access());
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->find("Failed to download"), std::string::npos) << *error;
  EXPECT_EQ(silent.requests().size(), 1u) << "a stopped fetch is not tried again";
  EXPECT_TRUE(std::filesystem::exists(directory / "JointDecision.mlmodelc/coremldata.bin"))
      << "a stop is no sign of a damaged cache";
  EXPECT_TRUE(calls.empty());
}

}  // namespace
}  // namespace hushscribe::parakeet
