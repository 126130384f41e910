// A queue check on the candidate the author's own computer builds: her
// checkout has gone back to main, where a check of her branch would wait for
// it, and the checks service still starts the queue check by itself, on the
// candidate's commit and branch. Its agent reports the tests pending; at the
// recheck the check's own script, run in her checkout, passes the candidate,
// which then lands.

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

TEST_F(QueueCandidateCheck, TheQueueCheckRunsOnTheCandidateWithTheCheckoutOnAnotherBranch) {
  qv_testing::write_file(shared_root() / "seed" / "ci" / "tests-status.sh",
                         "#!/bin/sh\n"
                         "echo 'the tests finished'\n"
                         "printf '{\"verdict\":\"pass\",\"summary\":\"%s at %s passes, looked at from %s\"}\\n' "
                         "\"$QUORVELL_BRANCH\" \"$QUORVELL_HEAD\" \"$(git branch --show-current)\"\n");
  queue_check_keys_ = "poll = \"sh ci/tests-status.sh\"\n";
  auto [ada, bo] = notes_in_review(true, "fake verdict pending \"the tests are running\" recheck 1.");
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

  // The first look is the agent's, started with nobody pressing Run now.
  allow_report(ada);
  open_checklist(ada);
  author.find(".review-bar .checks li", "the tests are running", "has", kServer);
  const std::vector<std::string> prompts = check_prompts(ada, "tests");
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_TRUE(prompts[0].starts_with("Run the Quorvell check \"tests\" for commit " + candidate +
                                     " on branch quorvell/queue/notes: the merge queue's candidate for notes"))
      << prompts[0];

  // A minute later the script answers in her checkout, still on main, and the candidate lands.
  wait_for_origin_main(candidate, 180s);
  author.find(".stream-header", "landed", "has", kServer);
  EXPECT_EQ(ada.git({"branch", "--show-current"}), "main") << "the checkout stayed where she left it";
  // The program folded the check's looks into a detour; opened, it shows the script's verdict.
  tap(ada, [&] { return author.button("Show the detour"); });
  author.find(".entry.check-fold", "quorvell/queue/notes at " + candidate + " passes, looked at from main", "has");
  EXPECT_EQ(author.count(".dialog.permission"), 0) << "the script's verdict asks nobody";
  author.save_screenshot("queue-check-candidate.png");
}

}  // namespace
}  // namespace quorvell
