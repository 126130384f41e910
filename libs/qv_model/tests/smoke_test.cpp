/*
 * Writes a Permission to its exact CBOR bytes, reads them back to an equal record, and pins the
 * error for a map with fields missing.
 */
#include <gtest/gtest.h>
#include "qv_model/payload.hpp"
#include "cbor_build.hpp"
using namespace qv_model;
using namespace qv_model::testing;
TEST(Smoke, PermissionGolden) {
  Permission p{.turn_id = "t1", .call_id = "c1", .title = "Run", .by = "me"};
  auto payload = to_payload(p);
  ASSERT_TRUE(payload);
  // a5 opens five pairs: the unset decision is still written, as f6.
  EXPECT_EQ(to_hex(payload->bytes), to_hex(hex("a5 67 74 75 72 6e 5f 69 64 62 74 31 67 63 61 6c 6c 5f 69 64 62 63 31 65 74 69 74 6c 65 63 52 75 6e 68 64 65 63 69 73 69 6f 6e f6 62 62 79 62 6d 65")));
  auto back = from_payload<Permission>(*payload);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, p);
  auto bad = from_payload<Permission>(Payload{map({{"turn_id", "t"}}).bytes});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "header decode failed: missing field `call_id`");
}
