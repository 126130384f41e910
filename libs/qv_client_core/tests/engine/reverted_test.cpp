#include <gtest/gtest.h>

#include "engine/engine_fixture.hpp"
#include "engine/log_builder.hpp"

namespace qv_client_core {
namespace {

using namespace qv_model::payload;
using namespace testing;

class RevertedTest : public EngineFixture {};

TEST_F(RevertedTest, TheTurnsTheStreamUndid) {
  std::string stream = new_stream();
  for (std::string turn : {"t1", "t2", "t1"}) {
    ASSERT_TRUE(engine().record(stream, TurnReverted{.turn_id = turn}, qv_model::TxnId::new_(), kNow));
  }
  ASSERT_TRUE(engine().record(stream, Chat{.body = "t3"}, qv_model::TxnId::new_(), kNow));

  EXPECT_EQ(engine().reverted_turns(stream), (std::set<std::string>{"t1", "t2"}));
  EXPECT_EQ(engine().reverted_turns(new_stream()), std::set<std::string>{});
  EXPECT_EQ(engine().reverted_turns("nope").error().text(), "unknown stream nope");
}

}  // namespace
}  // namespace qv_client_core
