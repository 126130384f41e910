// A queued stream whose commits conflict with the candidate ahead of it: the
// queue hands it back with the files and the stream it waits for, and once
// that one landed its own agent rebases the branch and resolves them, the
// program checks the agent's claim, and the new head, approved, goes back
// into the queue by itself and lands. An agent that leaves the markers in is
// caught, and its stream stays out of the queue.

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "queue_windows.hpp"

namespace quorvell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class QueueConflict : public testing::QueueWindows {
 protected:
  static constexpr const char* kLeft =
      "Its commits conflict with “Notes” ahead of it in notes.txt. Its agent rebases the branch and resolves them once "
      "“Notes” lands; it comes back into the queue once reviewers approve the resolution.";

  // Ada's "Notes" and Bo's "Plans" both write notes.txt; queued in that
  // order, Bo's leaves the queue on the conflict while Ada's candidate is
  // still being checked: she allows its report afterwards.
  Pair conflicting(const std::string& bos_notes) {
    Pair pair = two_in_line("notes.txt", bos_notes);
    testing::Computer& bo = pair.bo;
    testing::Page teammate = bo.page();
    open_checklist(bo);
    teammate.find(".review-bar .review-part .warn", std::string("Left the queue. ") + kLeft, "has", 120s);
    teammate.find(".review-bar .review-part", "Its agent resolves the conflict once “Notes” lands.", "has", kServer);
    return pair;
  }
};

TEST_F(QueueConflict, TheAgentResolvesTheConflictOnceTheStreamAheadLandsAndTheStreamLandsAfterIt) {
  auto [ada, bo] = conflicting("Bo's own notes\n");
  testing::Page author = ada.page();
  testing::Page teammate = bo.page();
  const std::string queued_head = bo.git({"rev-parse", "plans"});
  teammate.save_screenshot("queue-conflict.png");
  json queue = wait_for_queue("Notes", [](const json& entries) { return entries.size() == 1; });
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue[0]["title"], "Notes") << "only Notes is left in the queue";

  // Notes lands; Bo's queue service fetches main, and his checks service has his agent rebase and resolve.
  allow_report(ada);
  author.find(".stream-header", "landed", "has", 120s);
  teammate.find(".dialog.permission", "", "any", 120s);
  allow_report(bo);
  open_checklist(bo);
  teammate.find(".review-bar .review-part h4", "Rebased onto main", "has", 120s);
  teammate.find(".review-bar .review-part", "Its agent resolved the conflicts: ", "has");
  EXPECT_NE(bo.git({"rev-parse", "plans"}), queued_head) << "the branch was rebased";
  EXPECT_EQ(bo.git({"merge-base", "plans", "origin/main"}), bare_main(origin_)) << "onto the landed Notes";
  teammate.save_screenshot("queue-resolved.png");

  // Ada approves the rebased head, and the stream goes back into the queue by itself and lands.
  author.show("Plans");
  open_checklist(ada);
  tap(ada, [&] { return author.button("Approve", ".review-bar"); });
  author.find(".review-bar", "you approved", "has", kServer);
  json again = wait_for_queue("Notes", [](const json& entries) { return entries.size() == 1 && entries[0]["title"] == "Plans"; }, 120s);
  ASSERT_EQ(again.size(), 1u) << "Bo's program says of Plans: "
                              << teammate.call("review_status", {{"stream", own_stream(bo)}}).dump();
  EXPECT_EQ(again[0]["head"], bo.git({"rev-parse", "plans"}));
  teammate.find(".dialog.permission", "", "any", 120s);
  allow_report(bo);
  teammate.find(".stream-header", "landed", "has", 120s);
  EXPECT_NE(shared_git(origin_, {"show", "main:notes.txt"}).find("Bo's own notes"), std::string::npos)
      << "Bo's notes landed beside Ada's";
}

TEST_F(QueueConflict, AnAgentThatLeavesTheMarkersInHandsTheStreamToItsAuthor) {
  auto [ada, bo] = conflicting("Bo's notes: fake leaves markers\n");
  testing::Page teammate = bo.page();
  allow_report(ada);
  ada.page().find(".stream-header", "landed", "has", 120s);
  teammate.find(".dialog.permission", "", "any", 120s);
  allow_report(bo);
  open_checklist(bo);
  teammate.find(".review-bar",
                "Its agent reported the conflicts resolved, but conflict markers are left in notes.txt; it needs you.", "has",
                120s);
  EXPECT_TRUE(stand_in_queue("Plans", "bo").empty()) << "it is not queued again";
}

}  // namespace
}  // namespace quorvell
