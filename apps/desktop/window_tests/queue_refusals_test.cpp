// What takes a queued stream out of the merge queue before it lands, as its
// author reads it: a queue check that fails on the candidate, and an origin
// whose main refuses the fast-forward. Nothing lands and the candidate
// branches are gone.

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "queue_windows.hpp"

namespace quorvell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class QueueRefusals : public testing::QueueWindows {
 protected:
  // Ada queues her approved "Notes", its candidate is built and its check's
  // verdict allowed; the reason it left, as her checklist says it.
  void queued_and_left(testing::Computer& ada, const std::string& reason) {
    testing::Page author = ada.page();
    const std::string main_was = bare_main(origin_);
    add_to_queue(ada, "first in the queue");
    json queue = wait_for_queue("Notes", [](const json& entries) { return entries.size() == 1 && !entries[0]["candidate"].is_null(); }, 120s);
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(origin_candidates(), (std::map<std::string, std::string>{{"quorvell/queue/notes", queue[0]["candidate"]}}));
    author.find(".dialog.permission", "", "any", 120s);
    allow_report(ada);
    wait_for_queue("Notes", [](const json& entries) { return entries.empty(); }, 120s);
    open_checklist(ada);
    author.find(".review-bar .review-part .warn", "Left the queue. " + reason, "has", kServer);
    EXPECT_EQ(bare_main(origin_), main_was) << "nothing landed";
    EXPECT_TRUE(candidates_gone()) << "the candidate branches are gone";
  }
};

TEST_F(QueueRefusals, AFailingQueueCheckTakesTheStreamOut) {
  testing::Computer& ada = notes_in_review(true, "fake verdict fail \"3 of 12 tests failed\".").ada;
  queued_and_left(ada, "Check tests failed: 3 of 12 tests failed");
}

TEST_F(QueueRefusals, AProtectedMainRefusesTheFastForward) {
  testing::Computer& ada = notes_in_review(true, kTestsPass).ada;
  protect_main();
  queued_and_left(ada,
                  "origin refused the fast-forward, so nothing landed. Its main may be protected against direct pushes. "
                  "What it said: ");
  ada.page().find(".review-bar .review-part .warn", "main is protected: land it through a pull request", "has");
}

}  // namespace
}  // namespace quorvell
