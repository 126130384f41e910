// A question about a change is answered by the explainer and kept in the stream.

#include <gtest/gtest.h>

#include <algorithm>

#include "agent/hub_fixture.hpp"
#include "qv_client_core/agent/hub_core.hpp"

namespace qv_client_core::testing {
namespace {

// Asks the hub about a change and checks both the answer returned and the Annotation recorded for
// it. An accepted question is answered by the scripted explainer and kept under its target, with
// the model that answered. A refused one must leave the number of events as it was.
class Explain : public HubFixture {};

TEST_F(Explain, TheAnswerIsKeptAsTheTargetsAnnotationAndTheStreamReported) {
  auto hub = make_hub();
  // The second target is the bare prefix, which shows that nothing has to follow "why:" for a
  // question to be taken.
  for (const std::string target : {"why:turn:t1:src/a.c", "why:"}) {
    auto answer = hub->explain_change(stream_, target, "Say why this change was made: +a line");
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(*answer, "fake reason: the turn asked for it");
    auto notes = records<qv_model::Annotation>();
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.back().target, target);
    EXPECT_EQ(notes.back().text, *answer);
  }
  // Counted over both questions, so each answer reported the stream once.
  EXPECT_EQ(std::ranges::count(sink_->lines(), "stream-changed " + stream_), 2);
}

// The scripted explainer offers "Fake Fast" (low) and "Fake Smart" (middle):
// the model that answered tells which tier the question was asked at.
TEST_F(Explain, IsAskedOneTierBelowTheStreamsOwnModel) {
  auto hub = make_hub();
  struct Case {
    const char* name;
    std::vector<qv_model::ConfigChoice> config;
    std::string model;
  };
  // The effort entry comes first and says "haiku" on purpose: if it were taken for the model, the
  // cases that expect "Fake Smart" would be asked at the low tier.
  auto model = [](std::string value, std::string label) {
    return std::vector<qv_model::ConfigChoice>{{.id = "effort", .name = "Effort", .value = "haiku", .label = "Haiku"},
                                               {.id = "model", .name = "Model", .value = value, .label = label}};
  };
  // High goes to middle, middle to low, and low stays. So "sonnet" is answered by "Fake Fast",
  // while "x-1" counts as high through its label "Opus" and is answered by "Fake Smart".
  const std::vector<Case> cases = {
      {"no turn yet: high", {}, "Fake Smart"},
      {"default, whatever its label: high", model("default", "Haiku"), "Fake Smart"},
      {"a low model stays low", model("claude-haiku", "Claude Haiku"), "Fake Fast"},
      {"a middle model goes low", model("sonnet", "Sonnet 4.5"), "Fake Fast"},
      {"the label counts too", model("x-1", "Opus"), "Fake Smart"},
      {"only the model setting counts", {{.id = "effort", .name = "Effort", .value = "opus", .label = "Opus"}},
       "Fake Smart"},
  };
  for (const Case& c : cases) {
    // The case without a config has to stay first: the starts recorded here remain in the stream,
    // so no later case has a stream without a turn.
    if (!c.config.empty()) {
      // Recorded directly instead of running a turn, which lets the case choose the config.
      qv_model::TurnStart start{.turn_id = qv_model::TxnId::new_().to_string(), .agent = "fake", .config = c.config};
      ASSERT_TRUE(hub->core().record(stream_, start, qv_model::TxnId::new_()));
    }
    auto answer = hub->explain_change(stream_, "why:a.c", "Say why this change was made: +a");
    ASSERT_TRUE(answer) << c.name << ": " << answer.error().text();
    EXPECT_EQ(records<qv_model::Annotation>().back().model, c.model) << c.name;
  }
}

TEST_F(Explain, AQuestionWithoutAWhyTargetOrWordsIsRefusedAndNothingRecorded) {
  auto hub = make_hub();
  struct Case {
    std::string stream;
    std::string target;
    std::string question;
    std::string error;
  };
  // Another prefix, the right prefix in capitals and a question of white space share one error;
  // the unknown stream, asked properly, has its own.
  std::vector<Case> cases = {
      {stream_, "how:src/a.c", "Say why", "a question about a change is needed"},
      {stream_, "WHY:src/a.c", "Say why", "a question about a change is needed"},
      {stream_, "why:src/a.c", " \n\t", "a question about a change is needed"},
      {"nobody", "why:src/a.c", "Say why", "unknown stream nobody"},
  };
  std::size_t before = event_count();
  for (const auto& c : cases) {
    auto answer = hub->explain_change(c.stream, c.target, c.question);
    ASSERT_FALSE(answer) << c.target;
    EXPECT_EQ(answer.error().text(), c.error) << c.target;
  }
  EXPECT_EQ(event_count(), before);
  EXPECT_TRUE(records<qv_model::Annotation>().empty());
}

}  // namespace
}  // namespace qv_client_core::testing
