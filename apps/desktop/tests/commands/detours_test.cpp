// Detours and compression through the page's commands: folding with and
// without a lesson, the fold's answer taken by a redo at once, relabelling
// and unfolding told to nobody, and a compression that starts a new session.

#include <gtest/gtest.h>

#include <algorithm>

#include "commands/commands_fixture.hpp"
#include "qv_client_core/review/detour.hpp"
#include "qv_client_core/agent/turn_run.hpp"

namespace quorvell::commands {
namespace {

using testing::CommandsFixture;

// Folds turns into detours and compresses a stream through the commands, after running real turns
// on the hub with its scripted agent. The tests check each answer against the engine, read under
// its lock, and against the sink's notices and outcomes. A turn has to exist before it can be
// folded or summarized, so tests run turn() first, except where the refusal itself is the point.
class CommandsDetours : public CommandsFixture {
 protected:
  // The base comes first, since making a stream needs the engine and the dispatcher state that it
  // sets up.
  void SetUp() override {
    CommandsFixture::SetUp();
    stream_ = new_stream();
  }
  // Runs one turn and gives its id for folding. It throws because gtest's ASSERT macros cannot be
  // used in a function that returns a value.
  std::string turn(const std::string& prompt) {
    auto outcome = hub_->turns().run_turn_as(stream_, prompt, {});
    if (!outcome) throw std::runtime_error(outcome.error().text());
    return outcome->turn;
  }
  // The lock lasts until the end of the expression, and the views come back by value, so callers
  // can use them without holding it.
  std::vector<qv_client_core::review::detour::DetourView> detours() { return *qv_client_core::review::detour::detours(*engine_->lock(), stream_); }
  std::size_t changed_count() {
    auto lines = sink_->lines();
    return static_cast<std::size_t>(std::ranges::count(lines, "stream-changed " + stream_));
  }
  std::size_t event_count() { return (*engine_->lock()->log(stream_))->ordered().size(); }

  std::string stream_;
};

TEST_F(CommandsDetours, FoldingTakesTheLessonGivenElseTheSummarizers) {
  struct Case {
    std::string name;
    Json arguments;  // beside the stream and the turns
    std::string lesson;
  };
  // This lesson comes from the scripted agent. It stands in wherever the caller's lesson is
  // absent, null or blank.
  const std::string written = "fake lesson: the first way did not work, the second did";
  const std::vector<Case> cases = {
      {"left out", Json::object(), written},
      {"null", {{"lesson", nullptr}}, written},
      {"blanks", {{"lesson", "  \t "}}, written},
      {"given", {{"lesson", "  Pin the version.  "}}, "Pin the version."},
  };
  for (const Case& c : cases) {
    Json arguments = c.arguments;
    arguments["stream"] = stream_;
    // The braces make a list of one id. Each case folds a turn of its own, so no case meets one
    // that is already folded.
    arguments["turns"] = {turn("fail " + c.name)};
    Json id = answer("fold_turns", arguments);
    ASSERT_TRUE(id.is_string()) << c.name;
    auto known = detours();
    EXPECT_NE(std::ranges::find(known, id.get<std::string>(), &qv_client_core::review::detour::DetourView::id), known.end()) << c.name;
  }
  std::vector<std::string> lessons;
  for (const auto& each : detours()) lessons.push_back(each.lesson);
  // The detours come in the order they were folded: three with the written lesson, then the given
  // one with its outer blanks cut.
  EXPECT_EQ(lessons, (std::vector<std::string>{written, written, written, "Pin the version."}));
}

TEST_F(CommandsDetours, FoldingNoTurnsIsRefusedAndRecordsNothing) {
  // With a turn in the stream, the refusal can only be about the empty list and not about an empty
  // stream.
  turn("hello");
  const std::size_t recorded = event_count();
  EXPECT_EQ(call("fold_turns", {{"stream", stream_}, {"turns", Json::array()}, {"lesson", "x"}}),
            Reply(std::unexpected(std::string("name the turns to fold"))));
  EXPECT_EQ(event_count(), recorded);
}

TEST_F(CommandsDetours, TheFoldsAnswerIsRedoneAtOnceAndOnlyOnce) {
  Json id = answer("fold_turns", {{"stream", stream_}, {"turns", {turn("fail here")}}, {"lesson", "Not here."}});
  // The redo answers before its turn has ended. Counting the outcomes first lets the wait below
  // look for exactly one more.
  const std::size_t finished = sink_->outcomes().size();
  EXPECT_EQ(answer("redo_detour", {{"stream", stream_}, {"detour", id}, {"pitfalls", false}}), nullptr);
  ASSERT_TRUE(sink_->wait_for_outcomes(finished + 1));
  EXPECT_EQ(call("redo_detour", {{"stream", stream_}, {"detour", id}, {"pitfalls", false}}),
            Reply(std::unexpected(std::string("the detour was done again already"))));
}

TEST_F(CommandsDetours, RelabellingAndUnfoldingChangeTheDetourAndTellNoOne) {
  Json id = answer("fold_turns", {{"stream", stream_}, {"turns", {turn("fail here")}}, {"lesson", "Not here."}});
  // Counted after the fold, so that only relabelling and unfolding could raise the number.
  const std::size_t told = changed_count();
  EXPECT_EQ(answer("relabel_detour", {{"stream", stream_}, {"detour", id}, {"lesson", "Not here, there."}}), nullptr);
  ASSERT_EQ(detours().size(), 1u);
  EXPECT_EQ(detours()[0].lesson, "Not here, there.");
  // The relabelled detour keeps its id, so the page can go on using the one that the fold
  // answered.
  EXPECT_EQ(detours()[0].id, id.get<std::string>());
  EXPECT_EQ(answer("unfold_detour", {{"stream", stream_}, {"detour", id}}), nullptr);
  EXPECT_TRUE(detours().empty());
  EXPECT_EQ(changed_count(), told);
  EXPECT_EQ(call("unfold_detour", {{"stream", stream_}, {"detour", "nothing"}}),
            Reply(std::unexpected(std::string("no such detour"))));
}

TEST_F(CommandsDetours, CompressingRecordsTheSummaryAndTheNextTurnOpensANewSession) {
  // Before the first turn there is nothing to summarize, and the command says so.
  EXPECT_EQ(call("compress_stream", {{"stream", stream_}}),
            Reply(std::unexpected(std::string("there is no history to summarize yet"))));
  turn("hello");
  const std::size_t told = changed_count();
  EXPECT_EQ(answer("compress_stream", {{"stream", stream_}}), "fake handoff summary");
  EXPECT_EQ(changed_count(), told + 1);
  turn("hello again");
  std::vector<std::string> sessions;
  {
    // The log is read under the engine's lock, which this block releases before the checks.
    auto engine = engine_->lock();
    const qv_log::StreamLog& log = **engine->log(stream_);
    for (const auto& entry : log.entries_of(qv_model::TurnStart::KIND)) {
      if (auto start = qv_log::decoded<qv_model::TurnStart>(log, log.at(entry))) sessions.push_back(*start->session);
    }
  }
  // Two turns give two starts, so compressing adds no turn of its own; the differing sessions show
  // that the second did not resume the first.
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_NE(sessions[0], sessions[1]);
}

}  // namespace
}  // namespace quorvell::commands
