#include "qv_arch/readers/qmake/syntax.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv_arch::readers::qmake::syntax {

void PrintTo(const Segment& segment, std::ostream* out) {
  if (const auto* s = std::get_if<Statement>(&segment)) *out << "Statement(" << s->line << ": " << s->text << ")";
  if (const auto* o = std::get_if<Open>(&segment)) *out << "Open(" << o->text << ")";
  if (std::holds_alternative<Close>(segment)) *out << "Close";
}

namespace {

using Segments = std::vector<Segment>;

TEST(QmakeSyntax, CutsFilesIntoSegments) {
  const struct {
    const char* text;
    Segments wanted;
  } cases[] = {
      {"SOURCES += a.cpp # main\n", {Statement{"SOURCES += a.cpp", 1}}},
      {"# comment\n", {}},
      {"", {}},
      {"win32 { SOURCES += w.cpp }\n", {Open{"win32"}, Statement{"SOURCES += w.cpp", 1}, Close{}}},
      {"} else {\n", {Close{}, Open{"else"}}},
      {"}else:unix {\n", {Close{}, Open{"else:unix"}}},
      {"{\n", {Open{""}}},
      {"A = 1 B = 2\n", {Statement{"A = 1 B = 2", 1}}},
      {"X = $${Y}\n", {Statement{"X = $${Y}", 1}}},
      {"A = $${B} {\n", {Open{"A = $${B}"}}},
      {"message(a{b)\n", {Statement{"message(a{b)", 1}}},
      {"A = \"x{y\"\n", {Statement{"A = \"x{y\"", 1}}},
      {"win32:CONFIG(debug, debug|release) {\n", {Open{"win32:CONFIG(debug, debug|release)"}}},
      {"SOURCES += a.cpp \\\n    b.cpp \\\n    c.cpp\n", {Statement{"SOURCES += a.cpp \n    b.cpp \n    c.cpp", 1}}},
      {"win32 {\\\n  LIBS += -lws2_32\n", {Open{"win32"}, Statement{"LIBS += -lws2_32", 2}}},
      {"A = 1\nB = 2 \\", {Statement{"A = 1", 1}, Statement{"B = 2", 2}}},
      {"A = x \\ # note\n  y\n", {Statement{"A = x \n  y", 1}}},
      {"A = x \\\n\nB = y\n", {Statement{"A = x", 1}, Statement{"B = y", 3}}},
      {"A = 1\r\n\r\n  B = 2\r\n", {Statement{"A = 1", 1}, Statement{"B = 2", 3}}},
      {"A = \"{\n}\n", {Statement{"A = \"{", 1}, Close{}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.text), c.wanted) << c.text;
}

TEST(QmakeSyntax, SplitsAtTopLevelSeparators) {
  using Pieces = std::vector<std::string>;
  EXPECT_EQ(split_top("a|b(c|d)|x", '|'), (Pieces{"a", "b(c|d)", "x"}));
  EXPECT_EQ(split_top("a\"|\"b|c", '|'), (Pieces{"a\"|\"b", "c"}));
  EXPECT_EQ(split_top("", ','), (Pieces{""}));
  EXPECT_EQ(split_top("a,", ','), (Pieces{"a", ""}));
  EXPECT_EQ(split_top("x)),y", ','), (Pieces{"x))", "y"}));
  EXPECT_EQ(split_conditions("unix:!macx: LIBS += -lm"), (Pieces{"unix", "!macx", "LIBS += -lm"}));
  EXPECT_EQ(split_conditions("win32:DEFINES += A=B:C"), (Pieces{"win32", "DEFINES += A=B:C"}));
  EXPECT_EQ(split_conditions("contains(A, x:y):B = 1"), (Pieces{"contains(A, x:y)", "B = 1"}));
  EXPECT_EQ(split_conditions("a::b"), (Pieces{"a", "", "b"}));
  EXPECT_EQ(words("\ta \"b c\"  "), (Pieces{"a", "b c"}));
  EXPECT_EQ(words("a \"b c\" d"), (Pieces{"a", "b c", "d"}));
  EXPECT_EQ(words("\"\""), Pieces{});
  EXPECT_EQ(words("x\"\"y"), Pieces{"xy"});
  EXPECT_EQ(words("f(a, b)"), (Pieces{"f(a,", "b)"}));
  EXPECT_EQ(words("a\u00a0b\u3000c"), (Pieces{"a", "b", "c"}));
}

}  // namespace
}  // namespace qv_arch::readers::qmake::syntax
