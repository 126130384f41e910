// The shared reader of outside JSON: nesting up to the limit reads, one level
// more is refused while reading, whatever the containers and wherever they sit.

#include "qv_model/strict_json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qv_model {
namespace {

// `depth` containers within one another: arrays, or objects under the key "k".
std::string nested(std::size_t depth, bool objects) {
  std::string out;
  for (std::size_t at = 0; at < depth; ++at) out += objects ? R"({"k":)" : "[";
  out += "1";
  for (std::size_t at = 0; at < depth; ++at) out += objects ? "}" : "]";
  return out;
}

TEST(StrictJson, ReadsNestingUpToTheLimitAndRefusesOneLevelMore) {
  const std::string too_deep = "nesting deeper than 256 levels";
  struct Case {
    std::string name;
    std::string text;
    bool reads;
  };
  const std::vector<Case> cases = {
      {"arrays at the limit", nested(strict_json::kDepthLimit, false), true},
      {"arrays one past", nested(strict_json::kDepthLimit + 1, false), false},
      {"objects at the limit", nested(strict_json::kDepthLimit, true), true},
      {"objects one past", nested(strict_json::kDepthLimit + 1, true), false},
      {"deep inside an object's later member", R"({"a":1,"id":)" + nested(strict_json::kDepthLimit, false) + "}", false},
      // Refused as it is read: the rest need not even be JSON.
      {"an unclosed flood", std::string(200000, '['), false},
  };
  for (const Case& c : cases) {
    auto strict = strict_json::parse(c.text);
    auto message = strict_json::parse_message(c.text);
    EXPECT_EQ(strict.has_value(), c.reads) << c.name;
    EXPECT_EQ(message.has_value(), c.reads) << c.name;
    if (!c.reads) {
      EXPECT_EQ(strict.error(), too_deep) << c.name;
      EXPECT_EQ(message.error(), too_deep) << c.name;
    } else {
      EXPECT_EQ(strict->dump(), c.text) << c.name;
      EXPECT_EQ(message->dump(), c.text) << c.name;
    }
  }
}

TEST(StrictJson, OnlyTheStrictFormRefusesARepeatedKey) {
  EXPECT_EQ(strict_json::parse(R"({"a":1,"a":2})").error(), "duplicate field `a`");
  EXPECT_EQ(strict_json::parse_message(R"({"b":[1],"a":1,"a":2})"), nlohmann::json({{"a", 2}, {"b", {1}}}));
  EXPECT_FALSE(strict_json::parse_message("{").has_value());
  EXPECT_FALSE(strict_json::parse_message("").has_value());
}

}  // namespace
}  // namespace qv_model
