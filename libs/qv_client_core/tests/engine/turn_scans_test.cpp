// The scans over a stream's turns that undo and detours share.

#include "qv_client_core/engine/turn_scans.hpp"

#include <gtest/gtest.h>

#include "engine/log_builder.hpp"

namespace qv_client_core::engine::turn_scans {
namespace {

using namespace qv_model::payload;
using namespace qv_client_core::testing;

// A turn start whose payload does not read as one.
Content unreadable_start() { return {KnownKind::turn_start, text_map({{"nothing", "here"}})}; }

TEST(TurnScans, PromptsKeepEachTurnsFirstPromptThatIsNoNudge) {
  struct Case {
    const char* name;
    std::vector<Prompt> prompts;
    std::string kept;  // of turn t1
  };
  const std::vector<Case> cases = {
      {"neither a nudge: the first", {{.turn_id = "t1", .text = "one"}, {.turn_id = "t1", .text = "two"}}, "one"},
      {"the first a nudge: the second",
       {{.turn_id = "t1", .text = "one", .nudged = true}, {.turn_id = "t1", .text = "two"}}, "two"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogBuilder builder;
    for (const Prompt& prompt : c.prompts) builder.record(prompt);
    builder.record(Prompt{.turn_id = "t2", .text = "other"});

    auto prompts = prompts_backwards(builder.log(), builder.log().entries_of(KnownKind::prompt));

    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_EQ(prompts.at("t1").text, c.kept);
  }
}

TEST(TurnScans, OrdinalsCountTheStartsThatReadAndATurnStartedTwiceKeepsTheLater) {
  LogBuilder builder;
  builder.record(TurnStart{.turn_id = "t1"});
  builder.record(unreadable_start());
  builder.record(TurnStart{.turn_id = "t2"});
  builder.record(TurnStart{.turn_id = "t1"});

  EXPECT_EQ(turn_start_ordinals(builder.log(), builder.log().entries_of(KnownKind::turn_start)),
            (std::map<std::string, std::uint64_t>{{"t1", 2}, {"t2", 1}}));
}

TEST(TurnScans, EndsKeepEachTurnsLastEndAndTheEndedSetNamesItOnce) {
  LogBuilder builder;
  builder.record(TurnEnd{.turn_id = "t1", .stop_reason = "end_turn"});
  builder.record(TurnEnd{.turn_id = "t1", .error = "second"});
  const Entries ends = builder.log().entries_of(KnownKind::turn_end);

  EXPECT_EQ(collect_turn_ends(builder.log(), ends).at("t1").error, "second");
  EXPECT_EQ(collect_ended_turns(builder.log(), ends), std::set<std::string>{"t1"});
}

TEST(TurnScans, BriefsOnePerReadableStartInLogOrder) {
  LogBuilder builder;
  auto brief = [](std::string turn) { return TurnBrief{.turn_id = std::move(turn)}; };
  builder.record(TurnStart{.turn_id = "failed"});
  builder.record(Prompt{.turn_id = "failed", .text = "build it"});
  builder.record(TurnEnd{.turn_id = "failed", .stop_reason = "cancelled", .error = "no network"});
  builder.record(TurnStart{.turn_id = "cancelled"});
  builder.record(TurnEnd{.turn_id = "cancelled", .stop_reason = "cancelled"});
  builder.record(unreadable_start());
  builder.record(TurnStart{.turn_id = "check"});
  builder.record(Prompt{.turn_id = "check", .text = "look", .check = "build"});
  builder.record(TurnEnd{.turn_id = "check", .stop_reason = "end_turn"});
  builder.record(TurnReverted{.turn_id = "check"});
  builder.record(TurnStart{.turn_id = "open"});

  std::vector<TurnBrief> expected = {brief("failed"), brief("cancelled"), brief("check"), brief("open")};
  expected[0].prompt = "build it";
  expected[0].stopped = "no network";  // the error wins over the stop reason
  expected[0].ended = true;
  expected[1].stopped = "cancelled";
  expected[1].ended = true;
  expected[2].prompt = "look";
  expected[2].check = true;
  expected[2].ended = true;
  expected[2].reverted = true;
  EXPECT_EQ(turn_briefs(builder.log()), expected);
}

TEST(TurnScans, TheLatestStartThatPassesTheTest) {
  LogBuilder builder;
  builder.record(TurnStart{.turn_id = "t1"});
  builder.record(TurnStart{.turn_id = "t2"});
  builder.record(unreadable_start());
  const Entries starts = builder.log().entries_of(KnownKind::turn_start);

  auto latest = latest_turn_start(builder.log(), starts, [](const TurnStart&) { return true; });
  auto first = latest_turn_start(builder.log(), starts, [](const TurnStart& start) { return start.turn_id == "t1"; });
  auto none = latest_turn_start(builder.log(), starts, [](const TurnStart&) { return false; });

  EXPECT_EQ(latest->turn_id, "t2");
  EXPECT_EQ(first->turn_id, "t1");
  EXPECT_FALSE(none);
}

}  // namespace
}  // namespace qv_client_core::engine::turn_scans
