/*
 * Checks which payloads a stream's redact events hold back, first in a log built by hand and then
 * through an engine. Each payload hash gets one entry, from the last redact in log order whose own
 * payload is held. The engine gives only the hashes, as a set, so a hash redacted twice appears
 * once.
 */
#include "qv_client_core/engine/redact.hpp"

#include <gtest/gtest.h>

#include "engine/engine_fixture.hpp"
#include "engine/log_builder.hpp"

namespace qv_client_core::engine::redact {
namespace {

using namespace qv_model::payload;
using namespace qv_client_core::testing;

TEST(Redactions, TheLastReadableRedactPerPayloadWins) {
  LogBuilder built;
  built.record(Redact{.payload_hash = "aa", .reason = "first"});
  built.record(Redact{.payload_hash = "bb", .reason = "other"}, kNow + 1);
  built.record(Redact{.payload_hash = "aa", .reason = "second"}, kNow + 2);
  // The latest redact of "aa" is in the log without its payload, so its reason cannot be read and
  // "second" stays in force.
  built.record(content(Redact{.payload_hash = "aa", .reason = "not held"}), kNow + 3, /*held=*/false);

  auto redactions = collect_redactions(built.log(), built.log().ordered_of(KnownKind::redact));

  ASSERT_EQ(redactions.size(), 2u);
  EXPECT_EQ(redactions.at("aa").reason, "second");
  EXPECT_EQ(redactions.at("bb").reason, "other");
}

class WithheldTest : public EngineFixture {};

TEST_F(WithheldTest, NamesThePayloadsTheStreamHoldsBack) {
  std::string stream = new_stream();
  for (std::string hash : {"aa", "bb", "aa"}) {
    ASSERT_TRUE(engine().record(stream, Redact{.payload_hash = hash, .reason = "r"}, qv_model::TxnId::new_(), kNow));
  }

  EXPECT_EQ(engine().withheld(stream), (std::set<std::string>{"aa", "bb"}));
  EXPECT_EQ(engine().withheld("nope").error().text(), "unknown stream nope");
}

}  // namespace
}  // namespace qv_client_core::engine::redact
