/*
 * Checks that the acknowledged sequence is read from the text setting "acked:" plus the stream id,
 * with 0 for whatever is not a plain number.
 */
#include "qv_client_core/engine/acked.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "engine/engine_fixture.hpp"

namespace qv_client_core {
namespace {

using AckedTest = testing::EngineFixture;

TEST_F(AckedTest, ReadsTheAcknowledgedSequenceAsAnUnsignedNumberThatNeverGoesDown) {
  std::string stream = new_stream();
  EXPECT_EQ(engine::review::acked(engine(), stream), 0u) << "no setting";
  // 18446744073709551615 is the largest 64-bit value; one more reads as 0 instead of wrapping or
  // stopping at the limit.
  const std::pair<const char*, std::uint64_t> cases[] = {
      {"+12", 12}, {"12", 12}, {"-1", 0}, {"12a", 0}, {"", 0}, {"+", 0}, {"18446744073709551616", 0},
      {"18446744073709551615", 18446744073709551615u},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(engine().store().set_setting("acked:" + stream, std::string(text)));
    EXPECT_EQ(engine::review::acked(engine(), stream), expected);
  }
  ASSERT_TRUE(engine().store().set_setting("acked:" + stream, std::string("3")));
  ASSERT_TRUE(engine::review::set_acked(engine(), stream, 9));
  // Setting 5 after 9 succeeds but leaves 9 stored.
  ASSERT_TRUE(engine::review::set_acked(engine(), stream, 5));
  EXPECT_EQ(engine::review::acked(engine(), stream), 9u);
}

}  // namespace
}  // namespace qv_client_core
