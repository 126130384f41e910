// A queue check on the candidate the author's own computer builds: her
// checkout has gone back to main, where a check of her branch would wait for
// it, and the checks service still starts the queue check by itself, on the
// candidate's commit and branch, and the candidate lands once it passes.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "queue_windows.hpp"

namespace quorvell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

using QueueCandidateCheck = testing::QueueWindows;

TEST_F(QueueCandidateCheck, TheQueueCheckRunsWithTheCheckoutOnAnotherBranch) {
  auto [ada, bo] = notes_in_review(true);
  testing::Page author = ada.page();
  // No candidate is built until her checkout is off the stream's branch.
  origin_refuses_candidates();
  add_to_queue(ada, "first in the queue");
  ada.git({"switch", "-q", "main"});
  origin_takes_candidates();

  json queue = wait_for_queue(
      "Notes", [](const json& entries) { return entries.size() == 1 && entries[0]["candidate"].is_string(); }, 120s);
  ASSERT_TRUE(queue.size() == 1 && queue[0]["candidate"].is_string()) << queue.dump();
  const std::string candidate = queue[0]["candidate"];
  EXPECT_EQ(origin_candidates(), (std::map<std::string, std::string>{{"quorvell/queue/notes", candidate}}));

  // The check turn is for the candidate, started with nobody pressing Run now.
  author.find(".dialog.permission", "", "any", 120s);
  EXPECT_EQ(ada.git({"branch", "--show-current"}), "main") << "the checkout stayed where she left it";
  allow_report(ada);
  wait_for_origin_main(candidate);
  author.find(".stream-header", "landed", "has", kServer);
  const std::vector<std::string> prompts = check_prompts(ada, "tests");
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_TRUE(prompts[0].starts_with("Run the Quorvell check \"tests\" for commit " + candidate +
                                     " on branch quorvell/queue/notes: the merge queue's candidate for notes"))
      << prompts[0];
  author.save_screenshot("queue-check-candidate.png");
}

}  // namespace
}  // namespace quorvell
