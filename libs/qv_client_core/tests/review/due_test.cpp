// The stream's turn facts kept between computations, and what tells when its
// checks may be due.

#include "qv_client_core/review/due.hpp"

#include <gtest/gtest.h>

#include "engine/log_builder.hpp"

namespace qv_client_core::review {
namespace {

using namespace qv_model::payload;
using namespace qv_client_core::testing;

// The parsed id is dereferenced unchecked while statics are set up, so the literal has to stay a
// well-formed id.
const qv_model::DeviceId kOther = *qv_model::DeviceId::parse("0190a000-0000-7000-8000-0000000000b2");

// Facts folded afresh from the whole log: what every update must come to.
TurnFacts fresh(const qv_log::StreamLog& log) {
  // These facts have no earlier update behind them, so a single update has to fold everything the
  // log holds.
  TurnFacts facts;
  facts.update(log);
  return facts;
}

// Compares field by field with EXPECT rather than ASSERT, so one run shows every field that
// drifted.
void expect_same(const TurnFacts& kept, const TurnFacts& folded) {
  EXPECT_EQ(kept.prompts, folded.prompts);
  EXPECT_EQ(kept.ended, folded.ended);
  EXPECT_EQ(kept.prompt_count, folded.prompt_count);
  EXPECT_EQ(kept.end_count, folded.end_count);
}

// Without a check the prompt counts as typed by a person. With one, such as "tests", it is the
// prompt of that check's turn.
Content prompt(const std::string& turn, std::optional<std::string> check = std::nullopt) {
  return content(Prompt{.turn_id = turn, .text = "go " + turn, .check = std::move(check)});
}

TEST(TurnFacts, AnUpdateComesToWhatAFreshFoldGives) {
  LogBuilder builder;
  qv_log::StreamLog& log = builder.log();
  TurnFacts facts;
  facts.update(log);
  EXPECT_TRUE(facts.prompts.empty());

  builder.record_by("ada", prompt("t1"), kNow + 10);
  builder.record(content(Prompt{.turn_id = "t2", .text = "look", .check = "tests"}), kNow + 20);
  builder.record(content(TurnEnd{.turn_id = "t1"}), kNow + 30);
  // The same object goes on from its update over the empty log, so this covers continuing a fold
  // and not just starting one.
  facts.update(log);
  expect_same(facts, fresh(log));
  // The turn end adds to ended and not to prompts, hence two and not three. ASSERT stops the test
  // before the indexing below could run past the end.
  ASSERT_EQ(facts.prompts.size(), 2u);
  EXPECT_EQ(facts.prompts[0], (PromptFact{.author = "ada", .turn_id = "t1", .at_ms = kNow + 10, .by_author = true}));
  EXPECT_FALSE(facts.prompts[1].by_author) << "a check's prompt is not typed by a person";
  EXPECT_TRUE(facts.ended.contains("t1"));

  builder.record(prompt("t3"), kNow + 40);
  facts.update(log);
  expect_same(facts, fresh(log));

  // Another device's prompt with an earlier clock lands among those folded already.
  qv_log::StreamLog elsewhere(log.stream());
  // The event is sealed in a second log of the same stream id, which lets the first log ingest it.
  // Its time, kNow + 15, falls between t1 at + 10 and t2 at + 20.
  auto sealed = elsewhere.seal_next(kOther, prompt("t0").payload, KnownKind::prompt, "bo", builder.txn, kNow + 15);
  ASSERT_TRUE(sealed);
  ASSERT_TRUE(log.ingest(sealed->first, sealed->second));
  facts.update(log);
  expect_same(facts, fresh(log));
  // Prompts are kept in order of time, not of arrival: t0 came last but takes index 1. An update
  // that only appended would put it after t3.
  EXPECT_EQ(facts.prompts[1].turn_id, "t0");
}

TEST(TurnFacts, APromptWhosePayloadCameLaterIsFoldedIn) {
  LogBuilder builder;
  qv_log::StreamLog& log = builder.log();
  Content late = prompt("t1", "tests");
  // With held false the log knows the event but not its payload. The event is kept here so that
  // the payload can be handed in later.
  qv_model::Event event = builder.record(late, kNow + 10, /*held=*/false);
  builder.record(prompt("t2"), kNow + 20);
  TurnFacts facts;
  facts.update(log);
  // Only t2 counts so far, since a prompt without its payload has no turn to name.
  ASSERT_EQ(facts.prompts.size(), 1u);

  ASSERT_TRUE(log.ingest(event, late.payload));
  facts.update(log);
  expect_same(facts, fresh(log));
  ASSERT_EQ(facts.prompts.size(), 2u);
  // No event is new to the log, only a payload, yet the update has to notice it. The late prompt
  // goes to index 0 because its time, + 10, is before t2's + 20.
  EXPECT_EQ(facts.prompts[0].check, "tests");
}

TEST(TurnFacts, FactsOfAnotherLogAreFoldedAgain) {
  LogBuilder one;
  one.record(prompt("a"), kNow + 10);
  LogBuilder other;
  other.record(prompt("b"), kNow + 10);
  TurnFacts facts;
  facts.update(one.log());
  // Both logs were built alike, with one prompt at the same time, so neither a count nor a clock
  // reading tells them apart. Nothing of "a" may remain after this update.
  facts.update(other.log());
  expect_same(facts, fresh(other.log()));
}

TEST(TimeBreaks, AreTheEndsOfCheckTurnsAndTheRecheckTimes) {
  LogBuilder builder;
  // This prompt belongs to no check, so it must give no time break.
  builder.record(prompt("t1"), kNow);
  builder.record(prompt("t2", "tests"), kNow + 5);
  builder.record(content(GateResult{.gate = "tests", .head = "h", .verdict = "pending", .summary = "s",
                                    .recheck_ms = kNow + 600'000}),
                 kNow + 6);
  // A later pass of the same gate does not take away the recheck time that the pending result set.
  builder.record(content(GateResult{.gate = "tests", .head = "h", .verdict = "pass", .summary = "s"}), kNow + 7);
  TurnFacts facts;
  facts.update(builder.log());
  // The vectors are compared in order: the end of the check turn comes first, at its start (kNow +
  // 5) plus kCheckRunsFor, and then the recheck time.
  EXPECT_EQ(time_breaks(facts, builder.log()), (std::vector<std::uint64_t>{kNow + 5 + kCheckRunsFor, kNow + 600'000}));
}

TEST(MayBeDue, NeedsAHeadWhosePolicyReadsAndHasChecksOrALanding) {
  struct Case {
    const char* name;
    bool head;
    std::optional<std::string> policy;
    bool expected;
  };
  // A head without a policy still gives false, so a head alone is not enough. The third policy is
  // well-formed TOML whose name is a number where the fourth has a string, and it counts as no
  // policy at all.
  const Case cases[] = {
      {"no head", false, std::nullopt, false},
      {"the default policy", true, std::nullopt, false},
      {"a policy that does not read", true, "[[check]]\nname = 3\n", false},
      {"a check", true, "[[check]]\nname = \"tests\"\ninstructions = \"run them\"\n", true},
      {"a landing", true, "[land]\nskill = \"land\"\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogBuilder builder;
    if (c.head) {
      builder.record(content(BranchHead{.branch = "b", .target = "main", .head = "h", .base = "b0", .head_tree = "t1",
                                        .base_tree = "t0", .fingerprint = "f", .policy = c.policy}));
    }
    EXPECT_EQ(may_be_due(builder.log()), c.expected);
  }
}

TEST(ReportingTurn, IsTheLatestStartedTurnThatHasNotEnded) {
  struct Case {
    const char* name;
    std::vector<std::string> started;
    std::vector<std::string> ended;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"no turn", {}, {}, std::nullopt},
      {"every turn ended", {"t1", "t2"}, {"t1", "t2"}, std::nullopt},
      {"two open turns", {"t1", "t2", "t3"}, {"t1"}, "t3"},
      {"the latest ended, an earlier one is open", {"t1", "t2"}, {"t2"}, "t1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogBuilder builder;
    std::uint64_t at = kNow;
    // Raising the time before each event gives the turns a strict order: t1 starts at kNow + 1, t2
    // at kNow + 2. The ends all come after the starts.
    for (const std::string& turn : c.started) builder.record(content(TurnStart{.turn_id = turn, .agent = "a"}), ++at);
    for (const std::string& turn : c.ended) builder.record(content(TurnEnd{.turn_id = turn}), ++at);
    std::set<std::string> ended = ended_turns(builder.log());
    EXPECT_EQ(ended, std::set<std::string>(c.ended.begin(), c.ended.end()));
    // The ended turns are passed in rather than worked out again. With t1 and t2 started and t2
    // ended, the latest start is skipped and t1 is the answer.
    EXPECT_EQ(reporting_turn(builder.log(), ended), c.expected);
  }
}

}  // namespace
}  // namespace qv_client_core::review
