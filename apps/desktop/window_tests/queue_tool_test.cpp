// The agent's merge_queue tool in scripted turns of the author's stream: it
// joins the queue, shows it with the stream's own entry marked, leaves it in
// the agent's own words, and refuses an action it does not know by its name.

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "queue_windows.hpp"

namespace quorvell {
namespace {

using nlohmann::json;

using QueueTool = testing::QueueWindows;

// The tool's answer, pretty JSON after the tool's name, parsed; null when it is no JSON.
json answer_of(const std::string& said, const std::string& opening) {
  const std::size_t at = said.find(opening);
  if (at == std::string::npos) return nullptr;
  return json::parse(said.substr(at + opening.size()), nullptr, false);
}

TEST_F(QueueTool, TheAgentJoinsShowsAndLeavesTheQueueAndNamesAnActionItDoesNotKnow) {
  testing::Computer& ada = notes_in_review(true).ada;
  origin_refuses_candidates();
  testing::Page author = ada.page();
  const std::string stream = own_stream(ada);

  author.ask("tool merge_queue {\"action\": \"Show\"}", 0);
  agent_says(ada, "merge_queue failed: the action is show, join or leave, not Show");
  EXPECT_TRUE(stand_in_queue("Notes").empty()) << "a refused action queues nothing";

  author.ask("tool merge_queue {\"action\": \"join\"}", 0);
  agent_says(ada, "merge_queue: {");
  json queued = wait_for_queue("Notes", [](const json& entries) { return entries.size() == 1; });
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0]["stream"], stream);
  EXPECT_EQ(queued[0]["head"], ada.git({"rev-parse", "notes"}));
  author.find(".review-bar .badge", "first in the queue", "has", kServer);

  author.ask("tool merge_queue {\"action\": \"show\"}", 0);
  author.wait_for_count(".entry", "merge_queue: {", 2, kServer);
  const json shown = answer_of(agent_says(ada, "\"this_stream\": {"), "merge_queue: ");
  ASSERT_TRUE(shown.is_object()) << "the answer is JSON";
  ASSERT_EQ(shown["queue"].size(), 1u) << shown.dump();
  EXPECT_EQ(shown["queue"][0]["stream"], stream);
  EXPECT_EQ(shown["queue"][0]["title"], "Notes");
  EXPECT_EQ(shown["queue"][0]["by"], "ada");
  EXPECT_EQ(shown["queue"][0]["this_stream"], true);
  EXPECT_EQ(shown["note"], "The author's app builds and lands queued streams while it is open.");

  author.ask("tool merge_queue {\"action\": \"leave\"}", 0);
  author.wait_for_count(".entry", "merge_queue: {", 3, kServer);
  wait_for_queue("Notes", [](const json& entries) { return entries.empty(); });
  // The message box took the pointer, and the checklist folded.
  open_checklist(ada);
  author.find(".review-bar .review-part .warn", "Left the queue. ada's agent took it out of the queue.", "has", kServer);
}

}  // namespace
}  // namespace quorvell
