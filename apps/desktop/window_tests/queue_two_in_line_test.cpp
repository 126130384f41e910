// Two streams in the team's merge queue, each author's computer building its
// own: each approves the other's stream, both queue, each candidate is pushed
// to the origin and checked by its agent with nobody pressing Run now, and
// main fast-forwards to the first candidate and then to the second, built on
// the first. What the programs recorded of the landing is read from their
// stores once they stopped.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "queue_windows.hpp"
#include "stopped_store.hpp"

namespace quorvell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

using QueueTwoInLine = testing::QueueWindows;

// The commits the stopped program linked to the landed ones: every Rewrite's
// old ids with its new id, and every commit it saw merged on main.
struct Linked {
  std::vector<std::pair<std::vector<std::string>, std::string>> rewrites;
  std::vector<std::string> merged;
};
Linked linked(const std::filesystem::path& data, const std::string& title) {
  const auto log = testing::stopped_log(data, title);
  Linked found;
  for (const qv_model::Event* event : log.ordered()) {
    const qv_model::Kind& kind = event->header().kind;
    if (kind == qv_model::KnownKind::rewrite) {
      if (auto rewrite = qv_log::decoded<qv_model::Rewrite>(log, *event); rewrite && rewrite->cause == "queue")
        found.rewrites.emplace_back(rewrite->old, rewrite->new_);
    } else if (kind == qv_model::KnownKind::commit_observed) {
      if (auto commit = qv_log::decoded<qv_model::CommitObserved>(log, *event);
          commit && commit->relation == "merged" && commit->branch == "main")
        found.merged.push_back(commit->sha);
    }
  }
  return found;
}

TEST_F(QueueTwoInLine, BothCandidatesAreBuiltCheckedAndLandedInTheOrderQueued) {
  auto [ada, bo] = two_in_line("plans.txt", "Bo's plans\n");
  testing::Page author = ada.page();
  testing::Page teammate = bo.page();
  const std::vector<std::string> notes_commits = {ada.git({"rev-parse", "notes~1"}), ada.git({"rev-parse", "notes"})};
  const std::string plans_commit = bo.git({"rev-parse", "plans"});

  // Each computer builds its own candidate, the second on the first, and the
  // queue checks start by themselves: each agent asks to report its verdict.
  json queue = wait_for_queue(
      "Notes",
      [](const json& entries) {
        return entries.size() == 2 && !entries[0]["candidate"].is_null() && !entries[1]["candidate"].is_null();
      },
      120s);
  ASSERT_EQ(queue.size(), 2u);
  ASSERT_TRUE(queue[0]["candidate"].is_string() && queue[1]["candidate"].is_string()) << queue.dump();
  const std::string first = queue[0]["candidate"], second = queue[1]["candidate"];
  EXPECT_EQ(queue[0]["title"], "Notes");
  EXPECT_EQ(queue[0]["base"], bare_main(origin_));
  EXPECT_EQ(queue[1]["title"], "Plans");
  EXPECT_EQ(queue[1]["base"], first) << "the second is built on the first";
  EXPECT_EQ(queue[1]["after"], queue[0]["stream"]);
  EXPECT_EQ(origin_candidates(),
            (std::map<std::string, std::string>{{"quorvell/queue/notes", first}, {"quorvell/queue/plans", second}}));
  EXPECT_EQ(shared_git(origin_, {"rev-parse", second + "~1"}), first);
  author.find(".dialog.permission", "", "any", 120s);
  teammate.find(".dialog.permission", "", "any", 120s);
  open_checklist(ada);
  author.find(".review-bar .queue-entries li", "Plans", "has", kServer);
  author.save_screenshot("queue-two-in-line.png");

  // The second passes first: green, it waits for the first to land.
  allow_report(bo);
  teammate.find(".review-bar .badge", "green · second in the queue", "has", kServer);
  open_checklist(bo);
  teammate.save_screenshot("queue-green-landing.png");
  EXPECT_EQ(bare_main(origin_), queue[0]["base"]) << "nothing lands before the first";

  allow_report(ada);
  wait_for_origin_main(first);
  author.find(".stream-header", "landed", "has", kServer);
  wait_for_origin_main(second);
  teammate.find(".stream-header", "landed", "has", kServer);
  wait_for_queue("Notes", [](const json& entries) { return entries.empty(); });
  EXPECT_TRUE(candidates_gone()) << "the candidate branches are gone";
  EXPECT_EQ(ada.git({"rev-parse", "notes"}), first) << "her branch holds the landed commits";

  ada.stop();
  bo.stop();
  const Linked notes = linked(ada.data(), "Notes");
  const std::vector<std::string> landed_notes = {shared_git(origin_, {"rev-parse", first + "~1"}), first};
  EXPECT_EQ(notes.rewrites, (decltype(notes.rewrites){{{notes_commits[0]}, landed_notes[0]}, {{notes_commits[1]}, landed_notes[1]}}));
  EXPECT_EQ(notes.merged, landed_notes);
  const Linked plans = linked(bo.data(), "Plans");
  EXPECT_EQ(plans.rewrites, (decltype(plans.rewrites){{{plans_commit}, second}}));
  EXPECT_EQ(plans.merged, std::vector<std::string>{second});
}

}  // namespace
}  // namespace quorvell
