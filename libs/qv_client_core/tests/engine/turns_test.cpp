#include <gtest/gtest.h>

#include "engine/engine_fixture.hpp"

namespace qv_client_core {
namespace {

using namespace qv_model;
using testing::EngineFixture;

constexpr std::string_view kInterrupted = "interrupted: Quorvell stopped during this turn";

class TurnsTest : public EngineFixture {
 protected:
  TxnId start_turn(const std::string& stream, const std::string& turn_id, std::vector<ConfigChoice> config = {}) {
    TxnId txn = TxnId::new_();
    auto recorded = engine().record(stream, TurnStart{.turn_id = turn_id, .agent = "claude", .config = config}, txn, 100);
    EXPECT_TRUE(recorded) << recorded.error().text();
    return txn;
  }
  void end_turn(const std::string& stream, const std::string& turn_id, std::optional<TurnUsage> usage = {}) {
    ASSERT_TRUE(engine().record(stream, TurnEnd{.turn_id = turn_id, .usage = usage}, TxnId::new_(), 200));
  }
  std::vector<std::pair<std::string, TxnId>> ends_in(const std::string& stream) {
    std::vector<std::pair<std::string, TxnId>> ends;
    const StreamLog& log = **engine().log(stream);
    for (const Event* event : log.ordered_of(KnownKind::turn_end)) {
      auto end = qv_log::decoded<TurnEnd>(log, *event);
      ends.emplace_back(end->error.value_or(""), event->header().txn);
    }
    return ends;
  }
};

TEST_F(TurnsTest, AnOpenTurnIsClosedAtTheNextStartExactlyOnce) {
  std::string a = new_stream("a");
  std::string b = new_stream("b");
  TxnId first = start_turn(a, "turn-a1");
  start_turn(a, "turn-a2");
  end_turn(a, "turn-a2");
  TxnId other = start_turn(b, "turn-b1");

  start();
  auto closed = engine().close_interrupted_turns(5000);
  ASSERT_TRUE(closed) << closed.error().text();
  EXPECT_EQ(*closed, 2u);
  auto ends = ends_in(a);
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[1], (std::pair{std::string(kInterrupted), first}));
  EXPECT_EQ(ends_in(b), (std::vector{std::pair{std::string(kInterrupted), other}}));
  const StreamLog& log = **engine().log(a);
  auto end = qv_log::decoded<TurnEnd>(log, *log.last());
  EXPECT_EQ(*end, (TurnEnd{.turn_id = "turn-a1", .error = std::string(kInterrupted)}));

  start();
  EXPECT_EQ(*engine().close_interrupted_turns(6000), 0u);
}

TEST_F(TurnsTest, TurnsThisComputerDidNotRunAreLeftAlone) {
  std::string id = new_stream();
  // A teammate's (or a relayed editor's) turn, still running on their side.
  const StreamLog& log = **engine().log(id);
  auto theirs = log.seal_next(DeviceId::new_(), *to_payload(TurnStart{.turn_id = "theirs", .agent = "codex"}),
                              KnownKind::turn_start, "ada", TxnId::new_(), 300);
  ASSERT_TRUE(engine().store().save(theirs->first, &theirs->second));
  // A start of ours whose payload is missing cannot be read and is passed over.
  auto unreadable = log.seal_next(engine().device(), *to_payload(TurnStart{.turn_id = "lost", .agent = "x"}),
                                  KnownKind::turn_start, "me", TxnId::new_(), 301);
  ASSERT_TRUE(engine().store().save(unreadable->first, nullptr));
  start();
  EXPECT_EQ(*engine().close_interrupted_turns(1000), 0u);
  EXPECT_TRUE(ends_in(id).empty());
}

TEST_F(TurnsTest, TheLatestTurnsSettingsAndUsage) {
  std::string id = new_stream();
  EXPECT_TRUE(engine().last_config(id)->empty());
  EXPECT_EQ(*engine().last_usage(id), std::nullopt);
  ConfigChoice fast{.id = "mode", .name = "Mode", .value = "fast", .label = "Fast"};
  start_turn(id, "t1", {fast});
  TurnUsage used{.input_tokens = 10, .output_tokens = 5};
  end_turn(id, "t1", used);
  EXPECT_EQ(*engine().last_config(id), std::vector{fast});
  EXPECT_EQ(*engine().last_usage(id), used);

  // A summary after the turn: the context started afresh, so no usage is known.
  ASSERT_TRUE(engine().record(id, ContextSummary{.text = "so far"}, TxnId::new_(), 300));
  EXPECT_EQ(*engine().last_usage(id), std::nullopt);
  start_turn(id, "t2");
  end_turn(id, "t2");
  EXPECT_EQ(*engine().last_usage(id), std::nullopt) << "the latest turn end has none; older ones are not looked at";
  EXPECT_TRUE(engine().last_config(id)->empty());
  start_turn(id, "t3");
  end_turn(id, "t3", used);
  EXPECT_EQ(*engine().last_usage(id), used);

  EXPECT_EQ(engine().last_config("nope").error().text(), "unknown stream nope");
  EXPECT_EQ(engine().last_usage("nope").error().text(), "unknown stream nope");
}

}  // namespace
}  // namespace qv_client_core
