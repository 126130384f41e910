/*
 * Checks which fully qualified class names the shared expression finds inside a line of text: at
 * least two lower-case package segments, then a capitalised class, with nested classes after a
 * dollar sign.
 */
#include "qv_arch/readers/jvm_named.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qv_arch::readers::jvm_named {
namespace {

TEST(JvmNamed, FindsQualifiedClassNames) {
  using qv_model::pattern::Search;
  struct Case {
    const char* text;
    const char* found;  // empty when nothing is
  };
  const Case cases[] = {
      {"Main-Class: com.example.app.Main", "com.example.app.Main"},
      {"provider=org.acme.Outer$Inner", "org.acme.Outer$Inner"},
      {"java.util.List", "java.util.List"},
      {"one.Segment", ""},  // two package segments at least
      {"com.Example.Main", ""},
      {"com.example.main", ""},
  };
  EXPECT_EQ(CLASS_EXPRESSION.size(), 49u);
  for (const auto& c : cases) {
    std::string_view text = c.text;
    // The outcome must be tested before the offsets are used. For the provider row they are 9 and
    // 29, which cuts off `provider=`.
    auto search = CLASS().find(text);
    auto found = search.outcome == Search::Outcome::found ? text.substr(search.begin, search.end - search.begin)
                                                          : std::string_view{};
    EXPECT_EQ(found, c.found) << c.text;
  }
}

}  // namespace
}  // namespace qv_arch::readers::jvm_named
