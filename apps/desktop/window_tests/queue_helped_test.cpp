// A teammate's computer moves the author's queued stream while she is away:
// once her program is closed and her builder's lease runs out, Bo's program
// takes the lease, builds and checks the candidate in his clone with his own
// agent, and lands it; started again, her program shows it landed. With his
// help turned off in the account dialog, the stream waits for her computer,
// which takes it up again once started.

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "queue_windows.hpp"

namespace quorvell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class QueueHelped : public testing::QueueWindows {
 protected:
  // The author's computer renews its lease on every pass of its queue, at
  // least every 10 s: a lease a little longer stays hers while her program
  // runs, and runs out soon after it closed.
  static qv_testing::TeamServer::Options short_lease() {
    qv_testing::TeamServer::Options options;
    options.queue_lease = 15s;
    return options;
  }
  QueueHelped() : QueueWindows(short_lease()) {}

  // Ada queues her approved stream, her computer takes the lease, and she
  // closes her program before any candidate of hers could be checked.
  json queued_and_closed(testing::Computer& ada) {
    origin_refuses_candidates();
    add_to_queue(ada, "first in the queue");
    json queue = wait_for_queue("Notes", [](const json& entries) { return entries.size() == 1 && entries[0]["worker"] == "ada"; });
    ada.stop();
    origin_takes_candidates();
    return queue;
  }
  // The queue's entries, as Bo's token reads them while Ada's program is closed.
  json bo_waits_for(const std::function<bool(const json&)>& holds) { return wait_for_queue("Notes", holds, 120s, "bo"); }
  // Every lease Bo's programs asked the stand-in for.
  int bo_lease_requests() {
    const std::string bo = server_.account_id("bo");
    int found = 0;
    for (const auto& logged : server_.log()) {
      if (logged.method == "POST" && logged.path.ends_with("/queue/lease") && logged.account == bo) ++found;
    }
    return found;
  }
};

TEST_F(QueueHelped, BosComputerLandsTheStreamWhileItsAuthorIsAway) {
  auto [ada, bo] = notes_in_review(true, kTestsPass, true);
  testing::Page teammate = bo.page();
  queued_and_closed(ada);

  // Bo's computer takes over once her lease ran out, and his agent checks the candidate.
  json queue = bo_waits_for([](const json& entries) {
    return entries.size() == 1 && entries[0]["worker"] == "bo" && !entries[0]["candidate"].is_null();
  });
  ASSERT_EQ(queue.size(), 1u);
  ASSERT_TRUE(queue[0]["candidate"].is_string());
  const std::string candidate = queue[0]["candidate"];
  open_checklist(bo);
  teammate.find(".review-bar .review-part", "Your computer moves it through the queue while its author is away.", "has", kServer);
  teammate.find(".dialog.permission", "", "any", 120s);
  teammate.save_screenshot("queue-helped.png");
  allow_report(bo);
  wait_for_origin_main(candidate);
  EXPECT_TRUE(bo_waits_for([](const json& entries) { return entries.empty(); }).empty());
  // The landing is told to the team server first; the candidate branches go right after.
  EXPECT_TRUE(candidates_gone()) << "the candidate branches are gone";

  ada.restart();
  testing::Page author = ada.page();
  author.find("footer .status-text", "ada · online", "has", kServer);
  // Landed while she was away: the sidebar keeps it under Landed.
  tap(ada, [&] { return author.find(".section-toggle", "Landed", "has", kServer); });
  author.show("Notes");
  author.find(".stream-header", "landed", "has", kServer);
  EXPECT_EQ(ada.git({"rev-parse", "notes"}), ada.git({"rev-parse", "HEAD"})) << "her branch is as she left it";
}

TEST_F(QueueHelped, WithHelpTurnedOffTheStreamWaitsForItsAuthor) {
  auto [ada, bo] = notes_in_review(true, kTestsPass);
  testing::Page teammate = bo.page();

  const std::string main_was = bare_main(origin_);
  queued_and_closed(ada);
  // Her lease ran out, and nobody took it.
  bo_waits_for([](const json& entries) { return entries.size() == 1 && entries[0]["worker"].is_null(); });
  open_checklist(bo);
  teammate.find(".review-bar .queue-entries li", "Notes", "has", kServer);
  EXPECT_EQ(teammate.count(".review-bar .review-part", "Your computer moves it"), 0);

  // Back, her computer takes the lease again.
  ada.restart();
  wait_for_queue("Notes", [](const json& entries) { return entries.size() == 1 && entries[0]["worker"] == "ada"; }, 120s, "bo");
  EXPECT_EQ(bare_main(origin_), main_was) << "nothing landed meanwhile";
  EXPECT_EQ(bo_lease_requests(), 0) << "Bo's computer never asked for the lease";
}

}  // namespace
}  // namespace quorvell
