// A new stream that continues another starts from a handoff summary of it.

#include <gtest/gtest.h>

#include <algorithm>

#include "agent/hub_fixture.hpp"
#include "qv_client_core/history/branch_steps.hpp"
#include "qv_client_core/review/undo_target.hpp"
#include "qv_client_core/agent/hub_core.hpp"
#include "qv_client_core/agent/slots.hpp"
#include "qv_client_core/agent/turn_run.hpp"

namespace qv_client_core::testing {
namespace {

// Runs the hub against the scripted agent and checks what continuing a stream leaves in the
// engine's log and store. A test first gives stream_ some history, then calls new_stream_from,
// compress or, in the derived fixture, next_step, and reads the result back as StreamOrigin or
// ContextSummary records. The summary text "fake handoff summary" comes from the scripted
// summarizer, so a test that sees it knows a summary was asked for and not copied. Tests of
// refusals compare counts taken before and after the call.
class Continuing : public HubFixture {
 protected:
  std::size_t stream_count() { return engine_->lock()->streams().size(); }
  // Gives the first origin in the log that decodes, or nullopt when there is none. The log is
  // dereferenced unchecked, so the stream must exist.
  std::optional<qv_model::StreamOrigin> origin_of(const std::string& stream) {
    // Kept in a local because log below is a reference reached through this handle.
    auto engine = engine_->lock();
    const qv_log::StreamLog& log = **engine->log(stream);
    for (const auto& entry : log.entries_of(qv_model::StreamOrigin::KIND)) {
      if (auto origin = qv_log::decoded<qv_model::StreamOrigin>(log, log.at(entry))) return origin;
    }
    return std::nullopt;
  }
};

// The title and the turn are put on the old stream first, since the origin copies both the title
// and a summary of the work into the new one.
TEST_F(Continuing, TheNewStreamHoldsTheSummarizersHandoffAndWaitsForItsBranch) {
  auto hub = make_hub();
  ASSERT_TRUE(engine_->lock()->rename_stream(stream_, "Tidy the notes", 2000));
  ASSERT_TRUE(hub->turns().run_turn_as(stream_, "write notes.md two words", {}));

  auto made = hub->new_stream_from(stream_, repo_.string());
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_NE(made->id, stream_);
  // The old title goes into the origin only; the new stream starts unnamed.
  EXPECT_EQ(made->title, "");
  auto origin = origin_of(made->id);
  ASSERT_TRUE(origin);
  EXPECT_EQ(origin->from_stream, stream_);
  EXPECT_EQ(origin->from_title, "Tidy the notes");
  EXPECT_EQ(origin->summary, "fake handoff summary");

  // The setting's key is built from the root that qv_git reports, not from the text of repo_, so
  // the two need not be spelled alike.
  auto root = qv_git::Repo::open(repo_);
  ASSERT_TRUE(root);
  auto waiting = engine_->lock()->store().setting("workspace.pending:" + root->root().string());
  // This shows only that the read worked. The value inside is itself optional, so a key that was
  // never set fails the comparison below.
  ASSERT_TRUE(waiting);
  EXPECT_EQ(*waiting, made->id);
}

// The new stream's agent learns the earlier work from its first prompt; the
// same session is not told it again.
TEST_F(Continuing, TheNewStreamsFirstTurnTellsTheAgentTheSummaryOnce) {
  auto hub = make_hub();
  ASSERT_TRUE(hub->turns().run_turn_as(stream_, "hello", {}));
  auto made = hub->new_stream_from(stream_, repo_.string());
  ASSERT_TRUE(made) << made.error().text();
  // The fixture's helpers read from stream_, so from here on records() sees the new stream alone.
  // That is why two prompts are expected below although three turns have run.
  stream_ = made->id;

  ASSERT_TRUE(hub->turns().run_turn_as(stream_, "hello", {}));
  ASSERT_TRUE(hub->turns().run_turn_as(stream_, "hello again", {}));
  auto prompts = records<qv_model::Prompt>();
  auto starts = records<qv_model::TurnStart>();
  ASSERT_EQ(prompts.size(), 2u);
  ASSERT_EQ(starts.size(), 2u);
  ASSERT_TRUE(prompts[0].context);
  EXPECT_NE(prompts[0].context->find("fake handoff summary"), std::string::npos) << *prompts[0].context;
  EXPECT_FALSE(starts[0].resumed);
  // The first turn also records how far its context reached, next to the fact that it began a
  // fresh session.
  EXPECT_FALSE(starts[0].context_through.empty());
  // The second turn resumes the session that was already given the summary, so its prompt carries
  // no context at all.
  EXPECT_EQ(prompts[1].context, std::nullopt);
  EXPECT_TRUE(starts[1].resumed);
}

// A summary with turns after it would leave their work out of the handoff.
TEST_F(Continuing, ASummaryIsTakenAsItIsOnlyWhileNoTurnCameAfterIt) {
  struct Case {
    bool turn_after;
    std::string summary;
    std::optional<std::string> model;
  };
  // In the first case the kept summary is the latest thing in the stream, so its text and its
  // model "opus" go into the origin unchanged. In the second a turn follows it, so the summarizer
  // is asked again and the origin names "Fake Fast".
  for (const auto& c : std::vector<Case>{{false, "Kept summary", "opus"}, {true, "fake handoff summary", "Fake Fast"}}) {
    // The hub is new for each case but stream_ is the same, so the second round adds its turn and
    // its summary after those of the first.
    auto hub = make_hub();
    ASSERT_TRUE(hub->turns().run_turn_as(stream_, "hello", {}));
    // Recorded directly, with a text the scripted summarizer never gives, so that the two sources
    // can be told apart.
    ASSERT_TRUE(hub->core().record(stream_, qv_model::ContextSummary{.text = "Kept summary", .through = {}, .model = "opus"},
                            TxnId::new_()));
    if (c.turn_after) ASSERT_TRUE(hub->turns().run_turn_as(stream_, "hello again", {}));

    auto made = hub->new_stream_from(stream_, repo_.string());
    ASSERT_TRUE(made) << made.error().text();
    auto origin = origin_of(made->id);
    ASSERT_TRUE(origin);
    EXPECT_EQ(origin->summary, c.summary) << c.turn_after;
    EXPECT_EQ(origin->model, c.model) << c.turn_after;
  }
}

// The first case is a real stream without a turn, the second a name the engine does not know; each
// has its own error.
TEST_F(Continuing, NothingIsMadeWithoutHistoryOrForAnUnknownStream) {
  auto hub = make_hub();
  const std::size_t before = stream_count();
  struct Case {
    std::string stream;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{{stream_, "there is no history to summarize yet"},
                                         {"no-such-stream", "unknown stream no-such-stream"}}) {
    auto made = hub->new_stream_from(c.stream, repo_.string());
    ASSERT_FALSE(made) << c.stream;
    EXPECT_EQ(made.error().text(), c.error);
  }
  // Compared after both cases, so a stream made by either one and left behind would show.
  EXPECT_EQ(stream_count(), before);
}

// Compressing stays on the same stream: the summary is recorded there, the slot is dropped and the
// old session is marked so that the next turn has to begin another.
TEST_F(Continuing, CompressingKeepsTheSummaryAndLetsTheSessionGo) {
  auto hub = make_hub();
  auto first = hub->turns().run_turn_as(stream_, "hello", {});
  ASSERT_TRUE(first) << first.error().text();
  // Taken before compressing, because the slot that holds the session is gone afterwards and the
  // checks below need the old id.
  auto session = records<qv_model::TurnStart>().back().session;
  ASSERT_TRUE(session);
  // Without this check the missing slot after compressing would prove nothing.
  ASSERT_TRUE(hub->slots().session(stream_));

  auto summary = hub->compress(stream_);
  ASSERT_TRUE(summary) << summary.error().text();
  EXPECT_EQ(*summary, "fake handoff summary");
  auto kept = records<qv_model::ContextSummary>();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].text, *summary);
  EXPECT_FALSE(kept[0].through.empty());
  EXPECT_FALSE(hub->slots().session(stream_)) << "the stream has no slot";
  EXPECT_FALSE(hub->is_busy(stream_));
  EXPECT_TRUE(review::tainted_sessions(*engine_->lock(), stream_)->contains(*session)) << "the earlier session is not resumed";

  ASSERT_TRUE(hub->turns().run_turn_as(stream_, "hello again", {}));
  auto next = records<qv_model::TurnStart>().back();
  // A new id and a turn that is not resumed together show that the old session was left, not
  // reopened under the same name.
  EXPECT_NE(next.session, session);
  EXPECT_FALSE(next.resumed);
}

// Covers the two refusals that need no running agent first, then the one that does.
TEST_F(Continuing, CompressingIsRefusedWhileTheAgentWorksOrWithoutHistory) {
  auto hub = make_hub();
  struct Case {
    std::string stream;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{{stream_, "there is no history to summarize yet"},
                                         {"nobody", "unknown stream nobody"}}) {
    auto summary = hub->compress(c.stream);
    ASSERT_FALSE(summary) << c.stream;
    EXPECT_EQ(summary.error().text(), c.error);
  }
  ASSERT_TRUE(AgentHub::start_turn(hub, stream_, "hang", {}));
  // Waiting for the agent's text puts the call to compress in the middle of the turn, with the
  // agent still at work.
  ASSERT_TRUE(sink_->wait_for([](const auto& lines) {
    return std::ranges::find(lines, "agent-delta 0 message almost done") != lines.end();
  }));
  // Counted during the turn, so the comparison is against a stream that already holds the turn's
  // own events.
  std::size_t during = event_count();
  auto busy = hub->compress(stream_);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().text(), "the agent is already working on this stream");
  EXPECT_EQ(event_count(), during);
  // The "hang" turn is ended by cancelling it; its outcome is awaited before the records are read
  // for the last time.
  ASSERT_TRUE(hub->cancel(stream_));
  ASSERT_TRUE(sink_->wait_for_outcomes(1));
  EXPECT_TRUE(records<qv_model::ContextSummary>().empty());
}

// Gives the stream a title and a branch, so that a test can tell what a next step takes over from
// what it is given.
class NextStep : public Continuing {
 protected:
  void SetUp() override {
    // Has to come first: the lines below need the engine and the stream to exist.
    Continuing::SetUp();
    auto engine = engine_->lock();
    // The whole meta is read, changed in two fields and written back, which leaves its other
    // fields as they were.
    auto meta = engine->meta(stream_);
    meta->title = "Plan it";
    meta->branch = "feature";
    ASSERT_TRUE(engine->write_meta(stream_, *meta, 1500));
  }
  // An agent that was never set comes back as nullopt.
  std::optional<std::string> agent_of(const std::string& stream) {
    return *engine_->lock()->store().setting("agent.stream:" + stream);
  }
  // Waits for the report that a stream changed, which the tests use as the sign that its origin
  // has been written. A failed ASSERT here leaves only this helper, so the calling test goes on
  // after it.
  void wait_changed(const std::string& stream) {
    ASSERT_TRUE(sink_->wait_for([&](const auto& lines) {
      return std::ranges::find(lines, "stream-changed " + stream) != lines.end();
    }));
  }
};

TEST_F(NextStep, TheNewStepTakesTheBranchAndTheAgentAndItsOriginIsWrittenBesideIt) {
  auto hub = make_hub();
  ASSERT_TRUE(hub->turns().run_turn_as(stream_, "write notes.md two words", {}));
  // No agent is named in the call below, so "codex" on the new step can only have come from this
  // setting.
  ASSERT_TRUE(engine_->lock()->store().set_setting("agent.stream:" + stream_, "codex"));

  auto made = hub->next_step(stream_, "Build it", true, std::nullopt);
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_EQ(made->title, "Build it");
  EXPECT_EQ(made->branch, "feature");
  EXPECT_EQ(engine::branch_steps::later_step(*engine_->lock(), stream_), made->id);
  EXPECT_EQ(agent_of(made->id), "codex");
  wait_changed(made->id);
  EXPECT_EQ(hub->activity(made->id).state, "idle") << "the preparation has ended";
  auto origin = origin_of(made->id);
  ASSERT_TRUE(origin);
  EXPECT_EQ(origin->from_stream, stream_);
  EXPECT_EQ(origin->from_title, "Plan it");
  EXPECT_EQ(origin->summary, "fake handoff summary");
}

// Unlike new_stream_from and compress, a next step does not refuse a stream without history; its
// origin holds a fixed sentence instead.
TEST_F(NextStep, WithoutHistoryTheOriginSaysSoAndWithoutASummaryThereIsNone) {
  auto hub = make_hub();
  auto summed = hub->next_step(stream_, "second", true, "gemini");
  ASSERT_TRUE(summed) << summed.error().text();
  EXPECT_EQ(agent_of(summed->id), "gemini") << "the scripted hub takes the named agent unchecked";
  wait_changed(summed->id);
  EXPECT_EQ(origin_of(summed->id)->summary, "It has no work recorded yet.");

  // Made from the second step, not from stream_, so "gemini" is inherited from the choice made one
  // step earlier. With the summary turned off no origin is written.
  auto plain = hub->next_step(summed->id, "third", false, std::nullopt);
  ASSERT_TRUE(plain) << plain.error().text();
  EXPECT_EQ(agent_of(plain->id), "gemini");
  EXPECT_EQ(origin_of(plain->id), std::nullopt);
}

TEST_F(NextStep, RefusalsComeBeforeAnythingIsMade) {
  struct Case {
    bool fake;
    std::string stream;
    std::optional<std::string> agent;
    std::string refusal;
  };
  const Case cases[] = {
      {false, stream_, "nope",
       "the agent nope is not set up on this computer; choose another in the Agent list above the prompt"},
      {true, "no-such", std::nullopt, "unknown stream no-such"},
  };
  for (const Case& c : cases) {
    std::size_t before = stream_count();
    // With fake false the hub checks the agent's name and refuses "nope". With fake true it takes
    // names unchecked, which leaves the unknown stream as the reason for the second refusal.
    auto made = make_hub(c.fake)->next_step(c.stream, "next", false, c.agent);
    ASSERT_FALSE(made) << c.refusal;
    EXPECT_EQ(made.error().text(), c.refusal);
    EXPECT_EQ(stream_count(), before);
  }
}

}  // namespace
}  // namespace qv_client_core::testing
