// A new stream that continues another starts from a handoff summary of it.

#include <gtest/gtest.h>

#include <algorithm>

#include "agent/hub_fixture.hpp"

namespace qv_client_core::testing {
namespace {

class Continuing : public HubFixture {
 protected:
  std::size_t stream_count() { return engine_->lock()->streams().size(); }
  std::optional<qv_model::StreamOrigin> origin_of(const std::string& stream) {
    auto engine = engine_->lock();
    const qv_log::StreamLog& log = **engine->log(stream);
    for (const auto& entry : log.entries_of(qv_model::StreamOrigin::KIND)) {
      if (auto origin = qv_log::decoded<qv_model::StreamOrigin>(log, log.at(entry))) return origin;
    }
    return std::nullopt;
  }
};

TEST_F(Continuing, TheNewStreamHoldsTheSummarizersHandoffAndWaitsForItsBranch) {
  auto hub = make_hub();
  ASSERT_TRUE(engine_->lock()->rename_stream(stream_, "Tidy the notes", 2000));
  ASSERT_TRUE(hub->run_turn_as(stream_, "write notes.md two words", {}));

  auto made = hub->new_stream_from(stream_, repo_.string());
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_NE(made->id, stream_);
  EXPECT_EQ(made->title, "");
  auto origin = origin_of(made->id);
  ASSERT_TRUE(origin);
  EXPECT_EQ(origin->from_stream, stream_);
  EXPECT_EQ(origin->from_title, "Tidy the notes");
  EXPECT_EQ(origin->summary, "fake handoff summary");

  auto root = qv_git::Repo::open(repo_);
  ASSERT_TRUE(root);
  auto waiting = engine_->lock()->store().setting("workspace.pending:" + root->root().string());
  ASSERT_TRUE(waiting);
  EXPECT_EQ(*waiting, made->id);
}

// The new stream's agent learns the earlier work from its first prompt; the
// same session is not told it again.
TEST_F(Continuing, TheNewStreamsFirstTurnTellsTheAgentTheSummaryOnce) {
  auto hub = make_hub();
  ASSERT_TRUE(hub->run_turn_as(stream_, "hello", {}));
  auto made = hub->new_stream_from(stream_, repo_.string());
  ASSERT_TRUE(made) << made.error().text();
  stream_ = made->id;

  ASSERT_TRUE(hub->run_turn_as(stream_, "hello", {}));
  ASSERT_TRUE(hub->run_turn_as(stream_, "hello again", {}));
  auto prompts = records<qv_model::Prompt>();
  auto starts = records<qv_model::TurnStart>();
  ASSERT_EQ(prompts.size(), 2u);
  ASSERT_EQ(starts.size(), 2u);
  ASSERT_TRUE(prompts[0].context);
  EXPECT_NE(prompts[0].context->find("fake handoff summary"), std::string::npos) << *prompts[0].context;
  EXPECT_FALSE(starts[0].resumed);
  EXPECT_FALSE(starts[0].context_through.empty());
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
  for (const auto& c : std::vector<Case>{{false, "Kept summary", "opus"}, {true, "fake handoff summary", "Fake Fast"}}) {
    auto hub = make_hub();
    ASSERT_TRUE(hub->run_turn_as(stream_, "hello", {}));
    ASSERT_TRUE(hub->record(stream_, qv_model::ContextSummary{.text = "Kept summary", .through = {}, .model = "opus"},
                            TxnId::new_()));
    if (c.turn_after) ASSERT_TRUE(hub->run_turn_as(stream_, "hello again", {}));

    auto made = hub->new_stream_from(stream_, repo_.string());
    ASSERT_TRUE(made) << made.error().text();
    auto origin = origin_of(made->id);
    ASSERT_TRUE(origin);
    EXPECT_EQ(origin->summary, c.summary) << c.turn_after;
    EXPECT_EQ(origin->model, c.model) << c.turn_after;
  }
}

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
  EXPECT_EQ(stream_count(), before);
}

}  // namespace
}  // namespace qv_client_core::testing
