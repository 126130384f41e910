/*
 * Takes Pattern from compiling through searching to replacing. compile gives either a pattern or
 * an error text; the searches report an outcome with byte offsets, and replace_all gives a new
 * text or nothing. The outcome limit, for a search that gave up, is kept apart from none, and the
 * expression (a+)+$ brings it about in find, find_groups, find_all and replace_all.
 */
#include "qv_model/pattern.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qv_model::pattern {
namespace {

TEST(Pattern, FindsTheLeftmostMatchFromAnOffset) {
  auto digits = Pattern::compile("[0-9]+");
  ASSERT_TRUE(digits) << digits.error();
  Search first = digits->find("ab 12 cd 345");
  EXPECT_EQ(first.outcome, Search::Outcome::found);
  EXPECT_EQ(first.begin, 3u);
  EXPECT_EQ(first.end, 5u);
  // The search resumes where the first match ended, yet its offsets still count from the start of
  // the text: 9 to 12.
  Search next = digits->find("ab 12 cd 345", 5);
  EXPECT_EQ(next.begin, 9u);
  EXPECT_EQ(next.end, 12u);
  // Offset 6 lies past the end of a text of five bytes, which counts as no match and not as an
  // error.
  EXPECT_EQ(digits->find("ab 12", 6).outcome, Search::Outcome::none);
  EXPECT_EQ(digits->find("none").outcome, Search::Outcome::none);
}

TEST(Pattern, IgnoresCaseOnlyWhenAsked) {
  EXPECT_EQ(Pattern::compile("key")->find("KEY").outcome, Search::Outcome::none);
  EXPECT_EQ(Pattern::compile("key", true)->find("KEY").outcome, Search::Outcome::found);
}

TEST(Pattern, RefusesABrokenExpressionWithTheCompilersMessage) {
  auto broken = Pattern::compile("a(b");
  ASSERT_FALSE(broken);
  // The expression is three bytes long, so offset 3 is its end, where the closing parenthesis is
  // missed.
  EXPECT_NE(broken.error().find("at offset 3"), std::string::npos) << broken.error();
}

TEST(Pattern, GivesTheGroupsOfAMatchAndMarksThoseThatTookNoPart) {
  auto derive = Pattern::compile(R"(#\[(derive|cfg)(\((\w+)\))?\])");
  ASSERT_TRUE(derive);
  const std::string text = "x #[cfg] #[derive(Debug)]";
  Search bare = derive->find_groups(text);
  ASSERT_EQ(bare.outcome, Search::Outcome::found);
  // groups leaves out the whole match, so groups[0] is the first parenthesis. Groups that took no
  // part keep their place, marked with npos.
  ASSERT_EQ(bare.groups.size(), 3u);
  EXPECT_EQ(text.substr(bare.groups[0].first, bare.groups[0].second - bare.groups[0].first), "cfg");
  EXPECT_EQ(bare.groups[2].first, std::string_view::npos);
  Search full = derive->find_groups(text, bare.end);
  EXPECT_EQ(text.substr(full.groups[2].first, full.groups[2].second - full.groups[2].first), "Debug");
  EXPECT_EQ(derive->find_groups(text, full.end).outcome, Search::Outcome::none);
  EXPECT_EQ(Pattern::compile("(a+)+$")->find_groups(std::string(40, 'a') + "!").outcome, Search::Outcome::limit);
}

TEST(Pattern, FindsEveryMatchWithItsGroups) {
  struct Case {
    const char* expression;
    std::string text;
    std::vector<std::string> matches;  // each match, then its first group after "=" when it has one
    bool limit = false;
  };
  // An empty match moves the search on by a whole character: "x*" matches "axxb" at 0, 1 to 3, 3
  // and 4, and the empty expression gives three matches in "éa", never one inside the two bytes of
  // é.
  const Case cases[] = {
      {R"(\$\((\w+)\))", "a$(X)b$(Yz)$(", {"$(X)=X", "$(Yz)=Yz"}},
      {"x*", "axxb", {"", "xx", "", ""}},
      {"", "\xC3\xA9" "a", {"", "", ""}},
      {"(a+)+$", "b" + std::string(40, 'a') + "!", {""}, true},
      {"q", "none here", {}},
  };
  for (const auto& c : cases) {
    auto compiled = Pattern::compile(c.expression);
    ASSERT_TRUE(compiled) << c.expression;
    const auto all = compiled->find_all(c.text);
    std::vector<std::string> matches;
    for (const auto& m : all) {
      if (m.outcome != Search::Outcome::found) continue;
      auto text = c.text.substr(m.begin, m.end - m.begin);
      if (!m.groups.empty() && m.groups[0].first != std::string_view::npos)
        text += "=" + c.text.substr(m.groups[0].first, m.groups[0].second - m.groups[0].first);
      matches.push_back(text);
    }
    // A search that gave up says so in its last entry; the matches listed for such a row are not
    // compared.
    if (c.limit) {
      ASSERT_FALSE(all.empty());
      EXPECT_EQ(all.back().outcome, Search::Outcome::limit) << c.expression;
      continue;
    }
    EXPECT_EQ(matches, c.matches) << c.expression;
  }
}

TEST(Pattern, ReplacesEveryMatchWithGroupReferences) {
  // In the "axb" row, $$ gives a plain dollar, a lone $ stays, $9 names no group and leaves
  // nothing between the two spaces, and ${x} is kept as written. A group that took no part also
  // gives nothing, so "[$1$2]" turns a into [a]. When the limit is hit there is no result at all,
  // not a partly replaced text.
  const struct {
    std::string expression, text, replacement;
    std::optional<std::string> wanted;
  } cases[] = {
      {"^(.)$", "x", "${1}${1}", "xx"},
      {"(a)|(b)", "abc", "[$1$2]", "[a][b]c"},
      {"o", "foo", "0", "f00"},
      {"x", "axb", "$$1 $ $9 ${x}", "a$1 $  ${x}b"},
      {"", "ab", "-", "-a-b-"},
      {"\\w+", "é", "<$0>", "<é>"},
      {"(a+)+$", std::string(40, 'a') + "!", "x", std::nullopt},
  };
  for (const auto& c : cases) {
    auto compiled = Pattern::compile(c.expression);
    ASSERT_TRUE(compiled) << c.expression;
    EXPECT_EQ(compiled->replace_all(c.text, c.replacement), c.wanted) << c.expression;
  }
}

TEST(Pattern, StopsARunawaySearchAtItsLimits) {
  // Nested repetition against a text that almost matches tries exponentially many ways.
  auto runaway = Pattern::compile("(a+)+$");
  ASSERT_TRUE(runaway);
  EXPECT_EQ(runaway->find(std::string(40, 'a') + "!").outcome, Search::Outcome::limit);
}

}  // namespace
}  // namespace qv_model::pattern
