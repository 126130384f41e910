#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "qv_arch/code/c/read.hpp"

namespace qv_arch::code::c {
namespace {

// The text as the preparation leaves it: the same text when nothing changes.
std::string blanked(std::string_view text) {
  auto out = blank_macros(text);
  return out ? *out : std::string(text);
}
std::string uncommented(std::string_view text) {
  auto out = without_comments(text);
  return out ? *out : std::string(text);
}

struct Case {
  std::string_view text;
  std::string_view expected;
};

TEST(CPrepare, CommentsBecomeBlanksAndKeepEveryLine) {
  const Case cases[]{
      {"const char* s = \"http://x\";\n", "const char* s = \"http://x\";\n"},
      {"s = \"a\"; // note\nint x;", "s = \"a\";        \nint x;"},
      {"int a; /* one\ntwo\nthree */ int b;", "int a;       \n   \n         int b;"},
      {"int a; /* never closed\nx", "int a;                \n "},
      {"x /*/ y */ z", "x          z"},
      {"c = '/'; d = '\"'; // gone", "c = '/'; d = '\"';        "},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(uncommented(text), expected) << text;
    EXPECT_EQ(uncommented(text).size(), text.size());
  }
  EXPECT_FALSE(without_comments("const char* s = \"a//b\";\n").has_value() &&
               *without_comments("const char* s = \"a//b\";\n") != "const char* s = \"a//b\";\n");
}

TEST(CPrepare, MacroNoiseIsBlankedAtEqualLength) {
  const Case cases[]{
      // Export macros of class heads, unless final follows a macro-like name.
      {"class FOO_EXPORT Widget : public Base {};", "class            Widget : public Base {};"},
      {"class MY_DECL Widget final {};", "class         Widget final {};"},
      {"class FINAL_MACRO final {};", "class FINAL_MACRO final {};"},
      // A macro alone on its line, followed by an access label or by another character.
      {"class W {\n  Q_OBJECT\npublic:\n  int x;\n};", "class W {\n          \npublic:\n  int x;\n};"},
      {"f(\n  MY_MACRO\n);", "f(\n  MY_MACRO\n);"},
      // Qt sections and keywords, only where the file speaks Qt.
      {"class W {\npublic slots:\n  void go();\nsignals:\n  void done();\n};",
       "class W {\npublic      :\n  void go();\n       :\n  void done();\n};"},
      {"void go() { emit done(); }", "void go() {      done(); }"},
      // Macro words before declarations, in templates and before try blocks.
      {"MY_INLINE int f();", "          int f();"},
      {"LIB_API Widget* make(int n);", "        Widget* make(int n);"},
      // A declaration's type may begin with "::" or "_".
      {"LIB_CALL ::ns::Widget* make(int n);", "         ::ns::Widget* make(int n);"},
      {"LIB_CALL _Widget* make(int n);", "         _Widget* make(int n);"},
      {"FOO_TRY { run(); }", "        { run(); }"},
      // Decorations: one that names something keeps the name.
      {"ABSL_MUST_USE_RESULT_API(value) int f();", "                         value  int f();"},
      {"MY_DEPRECATED(\"old\") void f();", "                     void f();"},
      // Macros called as conditions or arguments.
      {"void f(int x MY_PARAM, int y);", "void f(int x         , int y);"},
      {"if LIKELY_IS (x) {}", "if           (x) {}"},
      // Each of those where it alone takes the macro: off a line's start, after a tab, before a line end.
      {"int x; LIB_MACRO\tstd::string s;", "int x;          \tstd::string s;"},
      {"int x; LIB_MACRO unsigned", "int x;           unsigned"},
      {"x; BAR_CATCH_ALL(e) { }", "x;                  { }"},
      {"x; MY_NODISCARD\nint f();", "x;             \nint f();"},
      {"x; Q_DECL_PURE_FUNCTION\nint f();", "x;                     \nint f();"},
      // Each at the places its words begin: a lone "\r" ends a line, a label
      // after a tab, "emit" first in the text, a macro among template parameters.
      {"int x;\rFOO_BAR\rint y;", "int x;\r       \rint y;"},
      {"class W {\n\tQ_SIGNALS:\n};", "class W {\n\t         :\n};"},
      {"emit done();", "     done();"},
      {"template <typename T, MY_ENABLE_IF(T)> void f();", "template <typename T                 > void f();"},
      // __has_include's header name.
      {"#if __has_include(<optional>)\n#endif", "#if __has_include(          )\n#endif"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(blanked(text), expected) << text;
}

TEST(CPrepare, QtPatternsNeedAQtWord) {
  // "public slots:" without any Qt word is read as written.
  EXPECT_EQ(blanked("class W {\npublic sloth:\n};"), "class W {\npublic sloth:\n};");
  EXPECT_FALSE(blank_macros("int x = 1;\n").has_value());
}

TEST(CPrepare, MacroWordsOnDirectiveLinesStay) {
  EXPECT_EQ(blanked("#define X class FOO_EXPORT W\n"), "#define X class FOO_EXPORT W\n");
  EXPECT_EQ(blanked("  # if FOO_API int\n#endif\n"), "  # if FOO_API int\n#endif\n");
  // A continued line belongs to its directive: blanked, its backslash would
  // carry the directive on into the declaration below.
  for (const std::string_view text : {"#define SIZE(d) \\\n\tALIGN_UP(d)\nstruct S {};\n",
                                      "#define SIZE(d) \\\r\n\tALIGN_UP(d)\r\nstruct S {};\r\n",
                                      "#define SIZE(d) \\\n\t(d) + \\\n\tALIGN_UP(d)\nstruct S {};\n"})
    EXPECT_EQ(blanked(text), text);
  EXPECT_EQ(blanked("#define A 1\n\tALIGN_UP(d)\nstruct S {};\n"), "#define A 1\n\t           \nstruct S {};\n");
}

TEST(CPrepare, ConditionalBranchesThatOpenBracesUnevenlyKeepTheFirst) {
  // Branches that each pair their braces are left alone.
  const std::string even = "#ifdef A\nint f() { return 1; }\n#else\nint f() { return 2; }\n#endif\n";
  EXPECT_EQ(blanked(even), even);
  // Each branch opens the class body: only the first stays, and the lines of the group go.
  const std::string uneven =
      "#ifdef A\nclass W : public X {\n#else\nclass W {\n#endif\n  int x;\n};\n";
  EXPECT_EQ(blanked(uneven), "        \nclass W : public X {\n     \n         \n      \n  int x;\n};\n");
  // The kept branch counts in the enclosing group, which then pairs its braces.
  const std::string nested = "#if B\n#ifdef A\nstruct S {\n#else\nstruct S {\n#endif\n};\n#else\n#endif\n";
  EXPECT_EQ(blanked(nested), "#if B\n        \nstruct S {\n     \n          \n      \n};\n#else\n#endif\n");
}

TEST(CPrepare, NamespaceMacrosBecomeTheNamespaceTheyOpen) {
  EXPECT_EQ(blanked("#define FOO_BEGIN_NAMESPACE namespace foo {\nFOO_BEGIN_NAMESPACE\nint x;\nFOO_END_NAMESPACE\n"),
            "#define FOO_BEGIN_NAMESPACE namespace foo {\nnamespace foo {    \nint x;\n}                \n");
  // Without a definition the first word names it.
  EXPECT_EQ(blanked("BAR_BEGIN_NAMESPACE\nint x;\nBAR_END_NAMESPACE\n"),
            "namespace bar {    \nint x;\n}                \n");
  // A replacement longer than the macro: none of the file's macros is
  // rewritten, and each goes as a macro alone on its line.
  EXPECT_EQ(blanked("#define AB_NAMESPACE_BEGIN namespace averyveryverylongname {\n"
                    "AB_NAMESPACE_BEGIN\nint x;\nAB_NAMESPACE_END\nCD_BEGIN_NAMESPACE\nCD_END_NAMESPACE\n"),
            "#define AB_NAMESPACE_BEGIN namespace averyveryverylongname {\n"
            "                  \nint x;\n                \n                  \n                \n");
  EXPECT_EQ(blanked("QT_BEGIN_NAMESPACE\nclass W;\nQT_END_NAMESPACE\n"),
            "                  \nclass W;\n                \n");
}

TEST(CPrepare, LongNumberTablesAreBlankedWhole) {
  auto table = [](int count) {
    std::string text = "int t[] = {";
    for (int i = 0; i < count; ++i) text += std::to_string(i) + (i + 1 < count ? ", " : "");
    return text + "};";
  };
  const auto sixty_four = table(64);
  const auto out = blanked(sixty_four);
  EXPECT_EQ(out.size(), sixty_four.size());
  EXPECT_EQ(out, "int t[] = {" + std::string(sixty_four.size() - 13, ' ') + "};");
  EXPECT_EQ(blanked(table(63)), table(63));
}

TEST(CPrepare, BadTextComesBackWhole) {
  const std::string invalid = "int \xff\xfe x; // \xc3";
  EXPECT_EQ(uncommented(invalid).size(), invalid.size());
  EXPECT_EQ(blanked(invalid).size(), invalid.size());
  const std::string crlf = "class W {\r\n  Q_OBJECT\r\npublic:\r\n};\r\n";
  EXPECT_EQ(blanked(crlf), "class W {\r\n          \r\npublic:\r\n};\r\n");
  const std::string unterminated = "int x = f(\"abc, FOO_BAR";
  EXPECT_EQ(blanked(unterminated).size(), unterminated.size());
  // Comments are blanked only where what is left is valid UTF-8, wherever
  // past a long run of ASCII or after valid characters the first bad byte stands.
  const std::string run(40, ' ');
  const std::pair<std::string, std::string> comments[]{
      {"int \xff x; // c\n", "int \xff x; // c\n"},
      {run + "int \xff x; // c\n", run + "int \xff x; // c\n"},
      {run + "int \xc3\xa9 \xff; // c\n", run + "int \xc3\xa9 \xff; // c\n"},
      {run + "int x; // \xff\n", run + "int x;     \n"},
      {run + "int \xc3\xa9; // c\n", run + "int \xc3\xa9;     \n"},
  };
  for (const auto& [text, expected] : comments) EXPECT_EQ(uncommented(text), expected) << text;
}

}  // namespace
}  // namespace qv_arch::code::c
