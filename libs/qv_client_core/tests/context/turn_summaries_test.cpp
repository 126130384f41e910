// One-line summaries of a finished turn: the items and the question asked of
// the summarizer, the reading of its answer, and the annotations a real turn
// gets, also through the hub's own thread.

#include "qv_client_core/context/turn_summaries.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "agent/hub_fixture.hpp"
#include "qv_client_core/history/annotate.hpp"
#include "qv_client_core/agent/turn_run.hpp"

namespace qv_client_core::testing {
namespace {

using context::summaries::Item;

TEST(TurnSummaryAnswers, GiveEachItemItsLastLine) {
  struct Case {
    const char* name;
    std::string answer;
    std::size_t items;
    std::map<std::size_t, std::string> lines;
  };
  const std::vector<Case> cases = {
      {"spaces and full stops around", "   [2]   Fixed the parser.  \n", 4, {{2, "Fixed the parser"}}},
      {"stops only at the end go", "[1] Ran v1.2 .. \n", 1, {{1, "Ran v1.2"}}},
      {"a carriage return before the line feed", "[1] Ran the tests\r\n[+2] Built it\r\n", 2,
       {{1, "Ran the tests"}, {2, "Built it"}}},
      {"only full stops", "[1] ...\n[2]\n", 2, {}},
      {"numbers of no item", "[0] zero\n[5] five\n[4] four\n", 4, {{4, "four"}}},
      {"a later line replaces", "[2] first\n[2] second\n", 2, {{2, "second"}}},
      {"not a whole number", "[2a] x\n[ 1 ] spaced\n[-1] minus\n[] none\n", 2, {{1, "spaced"}}},
      {"lines that do not open with a bracket", "1] one\nSure: [1] one\n[1 one\n", 1, {}},
      {"the first bracket closes the number", "[1] a [2] b\n", 2, {{1, "a [2] b"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(context::summaries::lines_of(c.answer, c.items), c.lines) << c.name;
}

TEST(TurnSummaryQuestion, NumbersTheItemsAfterTheInstructions) {
  std::string prompt = context::summaries::prompt_of({{"tools:t:@1", "Tool calls:\nRead a"}, {"changes:t", "What"}});
  EXPECT_TRUE(prompt.starts_with("Write one short line per numbered item below: the story of a turn of work"));
  EXPECT_TRUE(prompt.ends_with("formatted \"[n] summary\": past tense, at most 12 words, plain language, no code or file "
                               "contents.\n\n[1] Tool calls:\nRead a\n\n[2] What\n"))
      << prompt;
}

TEST(TurnSummaryChanges, CutsEachPatchAndStopsOncePastTheLimit) {
  auto file = [](std::string path, std::string patch) {
    return history::diff::FileDiffView{.path = std::move(path), .op = "M", .patch = std::move(patch), .additions = 3, .deletions = 1};
  };
  // 900 two-byte letters: cut after 800 characters, 1600 bytes.
  std::string letters;
  for (int i = 0; i < 900; ++i) letters += "\xC3\xA9";
  std::string text = context::summaries::changes_text({file("a.txt", letters), file("b.txt", "+x"), file("c.txt", letters),
                                              file("d.txt", letters), file("e.txt", "+late")});
  const std::string opening =
      "What the turn changed in the files (unified diff, shortened). Say what changed for the code's users or readers, "
      "not that files were changed:\n";
  ASSERT_EQ(opening.size(), 141u);
  ASSERT_TRUE(text.starts_with(opening + "M a.txt (+3 -1)\n"));
  std::string cut;
  for (int i = 0; i < 800; ++i) cut += "\xC3\xA9";
  EXPECT_NE(text.find("M a.txt (+3 -1)\n" + cut + "\nM b.txt (+3 -1)\n+x\nM c.txt"), std::string::npos);
  EXPECT_NE(text.find("M d.txt"), std::string::npos) << "the block that carries the text past the limit stays";
  EXPECT_EQ(text.find("e.txt"), std::string::npos);
  EXPECT_GT(text.size(), 4000u);
}

class TurnSummaries : public HubFixture {
 protected:
  std::vector<qv_model::Annotation> notes() { return records<qv_model::Annotation>(); }
  std::size_t changed() { return std::ranges::count(sink_->lines(), "stream-changed " + stream_); }
};

TEST_F(TurnSummaries, ARunOfToolCallsAndTheFileChangesGetALineEach) {
  auto hub = make_hub();
  auto turn = hub->turns().run_turn_as(stream_, "write notes.md two words", {});
  ASSERT_TRUE(turn) << turn.error().text();
  std::vector<Item> groups;
  {
    auto engine = engine_->lock();
    groups = *history::annotate::tool_groups(*engine, stream_, turn->turn);
  }
  ASSERT_EQ(groups.size(), 1u);

  context::summarizer::Summarizer summarizer(true);
  std::size_t told = changed();
  context::summaries::summarize_turn({stream_, turn->turn}, summarizer, *engine_, sink_.get());
  auto kept = notes();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].target, groups[0].first);
  EXPECT_EQ(kept[0].text, "fake summary 1");
  EXPECT_EQ(kept[1].target, "changes:" + turn->turn);
  EXPECT_EQ(kept[1].text, "fake summary 2");
  EXPECT_TRUE(kept[1].model.has_value());
  EXPECT_EQ(changed(), told + 1);
}

TEST_F(TurnSummaries, ATurnWithoutToolsOrChangesAndAnUnknownOneGetNothing) {
  auto hub = make_hub();
  auto turn = hub->turns().run_turn_as(stream_, "hello", {});
  ASSERT_TRUE(turn) << turn.error().text();
  context::summarizer::Summarizer summarizer(true);
  std::size_t events = event_count();
  std::size_t told = changed();
  context::summaries::summarize_turn({stream_, turn->turn}, summarizer, *engine_, sink_.get());
  context::summaries::summarize_turn({"nobody", turn->turn}, summarizer, *engine_, sink_.get());
  EXPECT_EQ(event_count(), events);
  EXPECT_EQ(changed(), told);
}

TEST_F(TurnSummaries, TheHubsThreadSummarizesEachTurnThatEnds) {
  auto hub = AgentHub::with_summaries(engine_, sink_, true);
  ASSERT_TRUE(hub) << hub.error();
  auto turn = (*hub)->turns().run_turn_as(stream_, "write notes.md two words", {});
  ASSERT_TRUE(turn) << turn.error().text();
  // The thread answers in its own time; a wait, not a measure.
  for (int i = 0; i < 600 && notes().size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto kept = notes();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[1].target, "changes:" + turn->turn);
}

}  // namespace
}  // namespace qv_client_core::testing
