// The shared reader of outside JSON: nesting up to the limit reads, one level
// more is refused while reading, whatever the containers and wherever they sit.

#include "qv_model/strict_json.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qv_model {
namespace {

// `depth` containers within one another: arrays, or objects under the key "k".
std::string nested(std::size_t depth, bool objects) {
  // The text has no spaces, so it can be compared with a compact dump later: nested(2, true) gives
  // {"k":{"k":1}} and nested(3, false) gives [[[1]]].
  std::string out;
  for (std::size_t at = 0; at < depth; ++at) out += objects ? R"({"k":)" : "[";
  out += "1";
  for (std::size_t at = 0; at < depth; ++at) out += objects ? "}" : "]";
  return out;
}

TEST(StrictJson, ReadsNestingUpToTheLimitAndRefusesOneLevelMore) {
  // The number is spelled out in the message, so a change of kDepthLimit has to be made here as
  // well.
  const std::string too_deep = "nesting deeper than 256 levels";
  struct Case {
    std::string name;
    std::string text;
    bool reads;
  };
  // Objects and arrays count alike, and they count together: in the case of the later member the
  // outer object is one level and the arrays are 256 more, making 257. The flood shows that the
  // limit is met before the missing brackets are noticed, as the error is about depth and not
  // about syntax.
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
      // Writing the value out again must give the input text, which shows that no level was lost
      // at the limit.
      EXPECT_EQ(strict->dump(), c.text) << c.name;
      EXPECT_EQ(message->dump(), c.text) << c.name;
    }
  }
}

TEST(StrictJson, OnlyTheStrictFormRefusesARepeatedKey) {
  EXPECT_EQ(strict_json::parse(R"({"a":1,"a":2})").error(), "duplicate field `a`");
  // The later value of a repeated key wins, so a is 2. The order of the keys does not matter in
  // this comparison.
  EXPECT_EQ(strict_json::parse_message(R"({"b":[1],"a":1,"a":2})"), nlohmann::json({{"a", 2}, {"b", {1}}}));
  // Lenient about repeats does not mean lenient about syntax: cut-off and empty texts are still
  // refused.
  EXPECT_FALSE(strict_json::parse_message("{").has_value());
  EXPECT_FALSE(strict_json::parse_message("").has_value());
}

TEST(StrictJson, OneMemberReadsStrictlyWhileTheRestReadsAsTheLenientReaderDoes) {
  struct Case {
    std::string name;
    std::string text;
    std::optional<std::string> member;  // as written again; none: no such member
    std::string error;                   // empty when it reads
  };
  // Repeats are refused at any depth inside the member, but not beside it. If the member itself is
  // repeated, the last copy alone is judged, so a repeat inside an earlier copy does no harm. An
  // outer array gives no member and no error, even though an object inside it has the key m.
  const std::vector<Case> cases = {
      {"a key given twice inside it", R"({"m":{"k":1,"k":2}})", std::nullopt, "duplicate field `k`"},
      {"deeper inside it", R"({"m":[{"a":{"k":1,"k":2}}]})", std::nullopt, "duplicate field `k`"},
      {"given twice elsewhere", R"({"x":{"k":1,"k":2},"x":3,"m":{"k":1}})", R"({"k":1})", ""},
      {"the member itself twice, the last kept", R"({"m":{"k":1},"m":{"k":2}})", R"({"k":2})", ""},
      {"an earlier copy with a repeat, the last clean", R"({"m":{"k":1,"k":2},"m":{"k":3}})", R"({"k":3})", ""},
      {"the key order kept", R"({"m":{"b":1,"a":2}})", R"({"b":1,"a":2})", ""},
      {"no such member", R"({"n":1})", std::nullopt, ""},
      {"no object", R"([{"m":{"k":1,"k":2}}])", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    // There are three outcomes: an error, a successful read without the member, and the member
    // itself.
    auto member = strict_json::parse_member(c.text, "m");
    if (!c.error.empty()) {
      EXPECT_EQ(member, std::unexpected(c.error)) << c.name;
      continue;
    }
    ASSERT_TRUE(member) << c.name << ": " << member.error();
    EXPECT_EQ(member->has_value(), c.member.has_value()) << c.name;
    // Compared as text and not as values, so that the order of the keys counts: {"b":1,"a":2} must
    // not come back sorted.
    if (*member && c.member) EXPECT_EQ((*member)->dump(), *c.member) << c.name;
  }
}

TEST(StrictJson, TheFormKeepingRepeatsHoldsEveryKeyInItsOrder) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::string> keys;  // the outer object's keys as they are held
    std::string error;              // empty when it reads
  };
  // Keys are held as the text gives them, neither merged nor sorted: a, b, a stays three entries.
  const std::vector<Case> cases = {
      {"a repeat beside the first", R"({"a":1,"b":2,"a":3})", {"a", "b", "a"}, ""},
      {"repeats inside kept too", R"({"m":{"k":1,"k":2}})", {"m"}, ""},
      {"no repeat", R"({"b":1,"a":2})", {"b", "a"}, ""},
      {"too deep", nested(strict_json::kDepthLimit + 1, true), {}, "nesting deeper than 256 levels"},
      {"trailing text", R"({"a":1} x)", {}, "x"},
  };
  for (const Case& c : cases) {
    auto read = strict_json::parse_keeping_repeats(c.text);
    if (!c.error.empty()) {
      ASSERT_FALSE(read) << c.name;
      // Looks for a part of the message, so the case with trailing text pins no more than that the
      // stray x is mentioned.
      EXPECT_NE(read.error().find(c.error), std::string::npos) << c.name << ": " << read.error();
      continue;
    }
    ASSERT_TRUE(read) << c.name << ": " << read.error();
    std::vector<std::string> keys;
    for (const auto& [key, value] : read->items()) keys.push_back(key);
    EXPECT_EQ(keys, c.keys) << c.name;
  }
  auto inner = strict_json::parse_keeping_repeats(R"({"m":{"k":1,"k":2}})");
  ASSERT_TRUE(inner);
  // The outer keys show just m, so the repeat inside it needs its own check: both entries for k
  // must be there.
  EXPECT_EQ(inner->at("m").size(), 2u);
}

}  // namespace
}  // namespace qv_model
