// Land when ready: the author's wish turned on and off, the words the land
// thread keeps for the author, and how long it waits before it looks again.

#include <gtest/gtest.h>

#include <chrono>

#include "engine/engine_fixture.hpp"
#include "qv_client_core/land/autoland.hpp"

namespace qv_client_core::autoland {
namespace {

using namespace std::chrono_literals;
using qv_client_core::testing::EngineFixture;
using qv_model::KnownKind;

class LandIntents : public EngineFixture {
 protected:
  // An own stream, with a target unless `target` is empty.
  std::string stream_to(const std::string& target) {
    std::string stream = new_stream("Notes");
    auto meta = engine().meta(stream);
    if (!meta) throw std::runtime_error(meta.error().text());
    meta->target = target.empty() ? std::nullopt : std::optional(target);
    if (auto written = engine().write_meta(stream, *meta, 1500); !written) throw std::runtime_error(written.error().text());
    return stream;
  }
  std::vector<std::string> states(const std::string& stream) {
    std::vector<std::string> found;
    const qv_log::StreamLog& log = **engine().log(stream);
    for (const qv_model::Event* event : log.ordered_of(KnownKind::land_intent)) {
      auto body = qv_log::decoded<qv_model::payload::LandIntent>(log, *event);
      found.push_back(body->state + (body->switch_after ? " switching" : ""));
    }
    return found;
  }
};

TEST_F(LandIntents, TheWishIsRecordedOnlyWhenItChangesAndEndsTheRetriedNote) {
  const std::string stream = stream_to("main");
  struct Step {
    const char* name;
    bool on, switch_after;
    std::vector<std::string> states;
    bool recorded;  // and so the note of a retry is gone
  };
  const Step steps[] = {
      {"turned on", true, false, {"on"}, true},
      {"on again as it is", true, false, {"on"}, false},
      {"on, switching afterwards", true, true, {"on", "on switching"}, true},
      {"turned off", false, true, {"on", "on switching", "off switching"}, true},
      {"off again", false, false, {"on", "on switching", "off switching"}, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    ASSERT_TRUE(engine().store().set_setting(note_key(stream), "cannot reach origin; it tries again in 1 min"));
    auto set = engine().set_land_intent(stream, step.on, step.switch_after);
    ASSERT_TRUE(set) << set.error().text();
    EXPECT_EQ(states(stream), step.states);
    EXPECT_EQ(engine().store().setting(note_key(stream))->has_value(), !step.recorded);
  }
  EXPECT_EQ(engine().review_status(stream, 2000)->land_intent, std::nullopt);
}

TEST_F(LandIntents, OnlyTheAuthorTurnsItOnForAStreamWithATargetThatHasNotLanded) {
  struct Case {
    const char* name;
    std::string stream;
    std::string error;
  } cases[] = {
      {"an unknown stream", "nope", "unknown stream nope"},
      {"a teammate's stream", teammate_stream({.title = "theirs", .target = "main", .owner = "acct-ada"}),
       "only the stream's author lands it"},
      {"no target", stream_to(""), "the stream has no target branch yet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto set = engine().set_land_intent(c.stream, true, false);
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().text(), c.error);
  }
}

TEST(Autoland, ErrorsBecomeSentencesAndOutOfReachIsRetried) {
  struct Case {
    EngineError error;
    Outcome outcome;
  } cases[] = {
      {EngineError::refused("cannot reach origin: fatal: no such folder"),
       {Outcome::Kind::retry, "cannot reach origin: fatal: no such folder"}},
      {EngineError::refused("review: the policy is broken"), {Outcome::Kind::trouble, "The policy is broken."}},
      {EngineError::refused("is it ready?"), {Outcome::Kind::trouble, "Is it ready?"}},
      {EngineError::refused("Done."), {Outcome::Kind::trouble, "Done."}},
      {EngineError::refused(""), {Outcome::Kind::trouble, "."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.text());
    EXPECT_EQ(trouble(c.error), c.outcome);
  }
}

TEST(Autoland, TheWaitDoublesWhileTheSameSituationKeepsBeingRetried) {
  const Outcome retry{Outcome::Kind::retry, "cannot reach origin"};
  std::vector<long long> waits;
  std::chrono::seconds wait = next_wait(retry, false, 0s);
  for (int look = 0; look < 6; ++look) {
    waits.push_back(wait.count());
    wait = next_wait(retry, true, wait);
  }
  EXPECT_EQ(waits, (std::vector<long long>{60, 120, 240, 480, 600, 600}));
  EXPECT_EQ(next_wait({Outcome::Kind::trouble, "x"}, true, 480s), 60s) << "only a retry waits longer";
  EXPECT_EQ(next_wait(retry, false, 480s), 60s) << "a new situation starts again";
  EXPECT_EQ(retry_note("cannot reach origin: gone", 60s), "cannot reach origin: gone; it tries again in 1 min");
  EXPECT_EQ(retry_note("x", 90s), "x; it tries again in 2 min");
}

}  // namespace
}  // namespace qv_client_core::autoland
