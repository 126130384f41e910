/*
 * Checks `percent_encode` against a table: letters, digits and "-._~" stay, while other bytes
 * become "%" and two upper-case hex digits, so the two UTF-8 bytes of "é" give "%C3%A9".
 */
#include "qv_client_core/engine/percent.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv_client_core {
namespace {

TEST(PercentEncode, KeepsUnreservedCharactersAndEncodesTheRestByByte) {
  struct Case {
    std::string text;
    std::string encoded;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"a b", "a%20b"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a/b?c=d&e", "a%2Fb%3Fc%3Dd%26e"},
      {"é", "%C3%A9"},
      {"100%", "100%25"},
  };
  for (const Case& c : cases) EXPECT_EQ(percent_encode(c.text), c.encoded) << c.text;
}

}  // namespace
}  // namespace qv_client_core
