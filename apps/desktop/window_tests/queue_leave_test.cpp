// The author takes her approved stream into the team's merge queue from the
// review bar and out of it again: the stand-in's queue gains the entry and
// loses it, and the bar says in whose words it left.

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "queue_windows.hpp"

namespace quorvell {
namespace {

using nlohmann::json;

using QueueLeave = testing::QueueWindows;

TEST_F(QueueLeave, TheAuthorQueuesHerStreamAndTakesItOutAgain) {
  testing::Computer& ada = notes_in_review(true).ada;
  origin_refuses_candidates();
  testing::Page author = ada.page();
  const std::string stream = own_stream(ada);
  author.find(".review-bar .badge", "ready for the queue", "has", kServer);

  tap(ada, [&] { return author.button("Add to queue for main", ".review-bar"); });
  author.find(".review-bar .badge", "first in the queue", "has", kServer);
  author.find(".review-bar .queue-entries li", "Notes", "has", kServer);
  json queued = wait_for_queue("Notes", [](const json& entries) { return entries.size() == 1; });
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0]["stream"], stream);
  EXPECT_EQ(queued[0]["ownerHandle"], "ada");

  tap(ada, [&] { return author.button("Leave the queue", ".review-bar"); });
  author.find(".review-bar .review-part .warn", "Left the queue. ada took it out of the queue.", "has", kServer);
  wait_for_queue("Notes", [](const json& entries) { return entries.empty(); });
  // Out of the queue and still ready, it may go in again.
  author.find(".review-bar .badge", "ready for the queue", "has", kServer);
  author.button("Add to queue for main", ".review-bar");
}

}  // namespace
}  // namespace quorvell
