// Detours through the hub with the scripted agent: failed turns folded under
// a lesson the agent is told next, a retried turn folded by itself, and a
// detour done again from its first request.

#include <gtest/gtest.h>

#include <algorithm>

#include "agent/hub_fixture.hpp"
#include "qv_client_core/review/detour.hpp"
#include "qv_client_core/agent/turn_run.hpp"

namespace qv_client_core::testing {
namespace {

// The scripted agent's answer to the summarizer's lesson prompt.
const std::string kFakeLesson = "fake lesson: the first way did not work, the second did";

// Makes failing turns with the scripted agent, folds them into detours and checks what the log
// then holds. The tests pass turn ids from failed_turn to fold_detour and the folded detour's id
// to redo_detour, and read the effect back through detours(), reverted() and records(), which
// follow stream_. Folding also happens without a call, when the same prompt is sent again after a
// failure, so prompts that should not fold must differ.
class HubDetours : public HubFixture {
 protected:
  // A turn the agent ends in a failure; its id.
  std::string failed_turn(const std::shared_ptr<AgentHub>& hub, const std::string& prompt) {
    // A turn that fails still gives an outcome, with its error set; an empty result means the turn
    // could not be run at all.
    auto outcome = hub->turns().run_turn_as(stream_, prompt, {});
    // Thrown because gtest's ASSERT macros return without a value and cannot be used in a function
    // that returns a string.
    if (!outcome) throw std::runtime_error(outcome.error().text());
    EXPECT_TRUE(outcome->error) << prompt;
    return outcome->turn;
  }
  // The elements of a braced list are evaluated from left to right, so the turns run, and their
  // ids stand, in this order.
  std::vector<std::string> three_failures(const std::shared_ptr<AgentHub>& hub) {
    return {failed_turn(hub, "fail first"), failed_turn(hub, "fail second"), failed_turn(hub, "fail third")};
  }
  std::vector<review::detour::DetourView> detours() { return *review::detour::detours(*engine_->lock(), stream_); }
  // The ids come in the order the reverts were recorded, which the redo test relies on to see that
  // the newest turn was undone first.
  std::vector<std::string> reverted() {
    std::vector<std::string> turns;
    for (const auto& each : records<qv_model::TurnReverted>()) turns.push_back(each.turn_id);
    return turns;
  }
};

TEST_F(HubDetours, FoldedTurnsKeepTheLessonTheAuthorGaveOrTheSummarizers) {
  struct Case {
    std::string name;
    std::optional<std::string> lesson;
    std::string kept;
  };
  // A given lesson is kept without the white space around it. One that is only white space counts
  // as none, and the summarizer's lesson takes its place.
  const std::vector<Case> cases = {
      {"given", "  Use the mirror, not the network.\n", "Use the mirror, not the network."},
      {"blank", " \n ", kFakeLesson},
      {"none", std::nullopt, kFakeLesson},
  };
  auto hub = make_hub();
  for (const Case& c : cases) {
    // The case's name and the number make each prompt different; a repeated one would fold the
    // turn before it by itself.
    std::vector<std::string> turns = {failed_turn(hub, "fail " + c.name + " one"),
                                      failed_turn(hub, "fail " + c.name + " two")};
    auto folded = hub->fold_detour(stream_, turns, c.lesson);
    ASSERT_TRUE(folded) << c.name << ": " << folded.error().text();
    EXPECT_EQ(folded->lesson, c.kept) << c.name;
    EXPECT_EQ(folded->turns, turns) << c.name;
    // Folding asked for by hand is marked "me", unlike the detours the hub makes from a repeated
    // prompt.
    EXPECT_EQ(folded->by, "me") << c.name;
  }
}

TEST_F(HubDetours, TheAgentIsToldTheLessonInItsNextPromptsContext) {
  auto hub = make_hub();
  // Gives the stream a turn before the detour, so that there is a place for the session to be
  // forked from.
  ASSERT_TRUE(hub->turns().run_turn_as(stream_, "hello", {}));
  std::vector<std::string> turns = three_failures(hub);
  ASSERT_TRUE(hub->fold_detour(stream_, turns, "The download needs the mirror."));

  auto next = hub->turns().run_turn_as(stream_, "recall", {});
  ASSERT_TRUE(next) << next.error().text();
  auto prompts = records<qv_model::Prompt>();
  ASSERT_TRUE(prompts.back().context);
  EXPECT_NE(prompts.back().context->find("The download needs the mirror."), std::string::npos) << *prompts.back().context;
  // The session the agent goes on in holds the turn before the detour, not the detour's own.
  auto forks = records<qv_model::SessionForked>();
  ASSERT_EQ(forks.size(), 1u);
  // The front turn is "hello", the last one before the three failures.
  EXPECT_EQ(forks[0].after_turn, records<qv_model::TurnStart>().front().turn_id);
  EXPECT_EQ(records<qv_model::TurnStart>().back().session, forks[0].session);
}

TEST_F(HubDetours, FoldingTurnsThatAreNotConsecutiveIsRefusedAndFoldsNothing) {
  auto hub = make_hub();
  std::vector<std::string> turns = three_failures(hub);
  // The second failure lies between these two, so they do not follow each other.
  auto folded = hub->fold_detour(stream_, {turns[0], turns[2]}, "x");
  ASSERT_FALSE(folded);
  EXPECT_EQ(folded.error().text(), "a detour is turns that came one after another");
  EXPECT_TRUE(detours().empty());
}

TEST_F(HubDetours, ATurnSentAgainAfterAStopFoldsTheStoppedOnes) {
  auto hub = make_hub();
  std::string first = failed_turn(hub, "fail");
  std::string second = failed_turn(hub, "fail");
  ASSERT_EQ(detours().size(), 1u);
  // Only the first turn is folded. The second is the latest attempt and stays outside until the
  // prompt is sent once more.
  EXPECT_EQ(detours()[0].turns, std::vector<std::string>{first});
  EXPECT_EQ(detours()[0].by, "quorvell");
  EXPECT_TRUE(detours()[0].lesson.ends_with("; the same prompt was sent again.")) << detours()[0].lesson;

  // The third try extends the same detour from {first} to {first, second} instead of opening
  // another.
  failed_turn(hub, "fail");
  ASSERT_EQ(detours().size(), 1u);
  EXPECT_EQ(detours()[0].turns, (std::vector<std::string>{first, second}));
  // Another prompt folds nothing.
  ASSERT_TRUE(hub->turns().run_turn_as(stream_, "hello", {}));
  EXPECT_EQ(detours()[0].turns.size(), 2u);
}

// The same steps run with and without the advice on pitfalls, which changes only what follows the
// lesson in the new prompt's context.
TEST_F(HubDetours, RedoUndoesTheDetoursTurnsNewestFirstAndSendsItsRequestWithTheLesson) {
  struct Case {
    bool pitfalls;
    bool advised;  // the note tells what to try and avoid
  };
  auto hub = make_hub();
  for (const Case& c : {Case{false, false}, Case{true, true}}) {
    // Each case gets its own stream, so the reverts, prompts and detours read below belong to that
    // case alone.
    stream_ = engine_->lock()->create_stream("", repo_.string(), 1000)->id;
    ASSERT_TRUE(hub->turns().run_turn_as(stream_, "hello", {}));
    std::vector<std::string> turns = three_failures(hub);
    auto folded = hub->fold_detour(stream_, turns, "The download needs the mirror.");
    ASSERT_TRUE(folded);

    // The sink keeps its outcomes from one case to the next, and redo_detour returns before its
    // turn is over, so the wait is for one more than there were.
    const std::size_t finished = sink_->outcomes().size();
    auto redone = AgentHub::redo_detour(hub, stream_, folded->id, c.pitfalls);
    ASSERT_TRUE(redone) << redone.error().text();
    ASSERT_TRUE(sink_->wait_for_outcomes(finished + 1));
    // Newest first, so each turn is undone while no later one stands on top of it. The extra
    // parentheses keep the macro from splitting the list at its commas.
    EXPECT_EQ(reverted(), (std::vector<std::string>{turns[2], turns[1], turns[0]}));
    auto prompt = records<qv_model::Prompt>().back();
    // Of the detour's three requests only the first is sent again.
    EXPECT_EQ(prompt.text, "fail first");
    EXPECT_EQ(prompt.redo_of, folded->id);
    ASSERT_TRUE(prompt.context);
    const std::string note =
        "An earlier attempt at the request below was rolled back, and its turns undone. What it showed: "
        "The download needs the mirror.";
    if (c.advised) {
      EXPECT_NE(prompt.context->find(note + "\n\nWhat to try and what to avoid, from that attempt:\n"), std::string::npos)
          << *prompt.context;
    } else {
      // Ending with the note proves that no advice came after it.
      EXPECT_TRUE(prompt.context->ends_with(note)) << *prompt.context;
    }
    EXPECT_EQ(detours()[0].redone_by, prompt.turn_id);

    // The detour already names the turn that did it again, so a second redo is refused.
    auto again = AgentHub::redo_detour(hub, stream_, folded->id, false);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), "the detour was done again already");
  }
}

TEST_F(HubDetours, RedoRefusesADetourItCannotDoAgainAndChangesNothing) {
  auto hub = make_hub();
  std::vector<std::string> turns = three_failures(hub);
  // Folds two of the three failures, which leaves the third as later work after the detour.
  auto folded = hub->fold_detour(stream_, {turns[0], turns[1]}, "Not that way.");
  ASSERT_TRUE(folded);
  struct Case {
    std::string detour;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"elsewhere", "no such detour"},
      {folded->id, "only a detour that ends the stream is done again: undoing its turns would take later work too"},
  };
  for (const Case& c : cases) {
    auto redone = AgentHub::redo_detour(hub, stream_, c.detour, true);
    ASSERT_FALSE(redone) << c.detour;
    EXPECT_EQ(redone.error().text(), c.refusal);
  }
  EXPECT_TRUE(reverted().empty());
  // The three prompts are those of the failures; neither refusal sent another.
  EXPECT_EQ(records<qv_model::Prompt>().size(), 3u);
}

}  // namespace
}  // namespace qv_client_core::testing
