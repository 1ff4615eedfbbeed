/*
 * Runs HubModelUpdateChecker against a local HubServer in which one repository has a revision and
 * another answers 404. The test checks that answers come in call order on another thread, that the
 * failed lookup gives nullopt and that no credentials are sent.
 */
#include "app/hub_model_update_checker.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "tests/support/hub_server.h"

namespace hushscribe {
namespace {

using testing::HubServer;

TEST(HubModelUpdateCheckerTest, AnswersEachCallInOrderOnItsOwnThread) {
  HubServer hub;
  hub.setRevision(kParakeetRepositoryId, "abd");
  // The 404 carries a sha, so nullopt shows that the status decides, not the body.
  hub.answer("/api/models/Owner/gone", HubServer::Answer::of(404, R"({"sha":"x"})"));

  HubModelUpdateChecker checker(hub.baseURL());
  std::vector<std::optional<std::string>> answers;
  std::promise<void> finished;
  std::thread::id answeringThread;
  checker.latestRevision(kParakeetRepositoryId, [&](std::optional<std::string> revision) {
    answeringThread = std::this_thread::get_id();
    answers.push_back(std::move(revision));
  });
  checker.latestRevision("Owner/gone", [&](std::optional<std::string> revision) {
    answers.push_back(std::move(revision));
    finished.set_value();
  });
  // Only the second callback fulfils the promise, bounding the wait at ten seconds.
  ASSERT_EQ(finished.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

  EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{"abd", std::nullopt}));
  EXPECT_NE(answeringThread, std::this_thread::get_id());
  ASSERT_EQ(hub.requests().size(), 2u);
  EXPECT_EQ(hub.requests()[0].authorization, "") << "the revision check sends no credentials";
}

}  // namespace
}  // namespace hushscribe
