// Queue when ready from the review bar: a stream still waiting for its
// approval joins the team's merge queue by itself once the teammate approves;
// signed out, the program cannot reach the queue and says what it waits for.

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "queue_windows.hpp"

namespace quorvell {
namespace {

using nlohmann::json;

class QueueWhenReady : public testing::QueueWindows {
 protected:
  // Ada asks for the queue while the approval is still missing.
  void queue_when_ready(testing::Computer& ada) {
    testing::Page author = ada.page();
    open_checklist(ada);
    author.find(".review-bar .gate.waiting", "1 approval", "has", kServer);
    tap(ada, [&] { return author.button("Queue when ready", ".review-bar"); });
    author.find(".review-bar .badge", "queues when ready", "has", kServer);
  }
};

TEST_F(QueueWhenReady, TheStreamJoinsTheQueueByItselfOnceBoApproves) {
  auto [ada, bo] = notes_in_review(false);
  origin_refuses_candidates();
  testing::Page author = ada.page();
  queue_when_ready(ada);
  EXPECT_TRUE(stand_in_queue("Notes").empty()) << "nothing is queued before the approval";

  bo_approves(bo, "Notes");
  json queued = wait_for_queue("Notes", [](const json& entries) { return entries.size() == 1; });
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0]["stream"], own_stream(ada));
  EXPECT_EQ(queued[0]["head"], ada.git({"rev-parse", "notes"})) << "the approved head joined";
  author.find(".review-bar .badge", "first in the queue", "has", kServer);
  author.button("Leave the queue", ".review-bar");
}

TEST_F(QueueWhenReady, SignedOutTheReadyStreamWaitsForTheTeamServer) {
  auto [ada, bo] = notes_in_review(false);
  testing::Page author = ada.page();
  queue_when_ready(ada);

  // The stream's agent is at work, so the approval that makes it ready moves nothing yet.
  author.ask("wait", 0);
  author.find(".entry.answer", "waiting", "has", kServer);
  bo_approves(bo, "Notes");
  approval_seen(ada);

  // Ada signs out of this computer; once the agent stops, the stream would join.
  tap(ada, [&] { return author.find("footer .status-button", "", "any"); });
  tap(ada, [&] { return author.button("Sign out of this computer"); });
  wait_gone(ada, ".dialog.account");
  author.find("footer .status-text", "Sign in to the team", "has", kServer);
  tap(ada, [&] { return author.button("Stop agent", "form.composer"); });

  author.find(".review-bar .land-intent", "Waits for you: Sign in to the team server: the merge queue is there.", "has",
              kServer);
  author.find(".review-bar .badge", "landing waits for you", "has");
  // Her sign-in is gone from the server too: Bo reads the queue.
  EXPECT_TRUE(stand_in_queue("Notes", "bo").empty());
}

}  // namespace
}  // namespace quorvell
