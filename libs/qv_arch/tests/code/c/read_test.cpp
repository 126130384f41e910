/*
 * Reads C and C++ texts through read_c, read_cpp and code::read and checks the facts that come
 * back: types, members, bases, export macros, path strings and measured functions. Most tests run
 * a table of small texts and compare the facts as short strings, whose "@" numbers are lines of
 * the text as written. Blanking that moved a line would therefore show up here. Later tests
 * compare the function measures with a walk of the whole tree, then feed in damaged, deeply nested
 * and very large texts. Those large ones run through on_worker_stack, as the depth they can reach
 * depends on the stack.
 */
#include "qv_arch/code/c/read.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "code/c/facts_of.hpp"
#include "code/worker_stack.hpp"
#include "qv_arch/code/grammars.hpp"
#include "qv_arch/code/languages.hpp"
#include "qv_arch/code/measure.hpp"

namespace qv_arch::code::c {
namespace {

using namespace qv_arch::code::testing;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Puts the type before its macro, as in "Widget FOO_EXPORT", and keeps the order in which the
// facts hold the pairs.
std::vector<std::string> exporter_texts(const Facts& facts) {
  std::vector<std::string> out;
  for (const auto& [name, macro] : facts.exporters) out.push_back(name + " " + macro);
  return out;
}

struct ExportCase {
  std::string_view text;
  std::vector<std::string> exporters;
};

// EXPORT and _API on their own are no export macros: a name has to stand before the ending. A
// member's macro goes to the innermost type, so FOO_API inside In names In and not Widget. It
// counts where the member starts its own line, also after a label and static, but not where it
// shares the line of the class head.
TEST(CRead, ClassHeadsAndMembersNameTheirExportMacro) {
  const ExportCase cases[]{
      {"class FOO_EXPORT Widget : public Base {};", {"Widget FOO_EXPORT"}},
      {"class Q_DECL_EXPORT Widget {};", {"Widget Q_DECL_EXPORT"}},
      {"class EXPORT Widget {};", {}},
      {"class _API Widget {};", {}},
      {"class Widget {\n  FOO_API void run();\n};", {"Widget FOO_API"}},
      {"class Widget {\n  public: static FOO_API int count;\n};", {"Widget FOO_API"}},
      {"class Widget {\n  struct In {\n    FOO_API void run();\n  };\n};", {"In FOO_API"}},
      {"class Widget { FOO_API void run();\n};", {}},
      // The first head wins, and a head's macro wins over a member's.
      {"class A_EXPORT W {};\nclass B_EXPORT W {};", {"W A_EXPORT"}},
      {"class W {\n  B_API void run();\n};\nclass A_EXPORT W {};", {"W A_EXPORT"}},
      // A macro with arguments counts by the word before them.
      {"class LIB_API(1) Widget {};", {"Widget LIB_API"}},
      {"struct LIB_API (2) S : B {};", {"S LIB_API"}},
      // Any type keyword, any blanks, and a keyword that heads no macro first.
      {"union\n\tLIB_EXPORT\tU {};", {"U LIB_EXPORT"}},
      {"struct s; struct S_; class X_EXPORT W : B {};", {"W X_EXPORT"}},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_THAT(exporter_texts(read_cpp("w.h", text)), ::testing::ElementsAreArray(expected)) << text;
  }
}

// FOO_EXPORT is defined in both branches and listed once, and _API is left out. Of the strings,
// "data/x.txt" occurs twice and is listed once, and "docs/y.md" counts although it stands in a
// comment. A string with a space, with a backslash or without a slash is no path, and the
// include's "sub/a.h" is not listed among them.
TEST(CRead, ExportMacrosAndPathStrings) {
  const Facts facts = read_cpp("lib.h",
                               "#ifdef BUILD\n"
                               "#define FOO_EXPORT __attribute__((visibility(\"default\")))\n"
                               "#else\n"
                               "#  define FOO_EXPORT\n"
                               "#endif\n"
                               "#define _API\n"
                               "#define BAR_API\n"
                               "#include \"sub/a.h\"\n"
                               "const char* a = \"data/x.txt\";\n"
                               "const char* b = \"data/x.txt\"; // \"docs/y.md\"\n"
                               "const char* c = \"has space/x\";\n"
                               "const char* d = \"back\\\\slash/x\";\n"
                               "const char* e = \"plain\";\n");
  EXPECT_THAT(facts.export_macros, ElementsAre("FOO_EXPORT", "BAR_API"));
  EXPECT_THAT(facts.paths, ElementsAre("data/x.txt", "docs/y.md"));
}

// The ending of the path decides, not the language: read_c gives a public type for w.h and a
// private one for w.c. A path with no ending, such as Makefile, is treated as a source file.
TEST(CRead, HeadersStartPublicAndOtherFilesPrivate) {
  const std::string text = "struct S { int x; };\n";
  EXPECT_EQ(read_cpp("a/w.hpp", text).types.at(0).visibility, Visibility::public_);
  EXPECT_EQ(read_cpp("a/w.cpp", text).types.at(0).visibility, Visibility::private_);
  EXPECT_EQ(read_cpp("Makefile", text).types.at(0).visibility, Visibility::private_);
  EXPECT_EQ(read_c("w.c", text).types.at(0).visibility, Visibility::private_);
  EXPECT_EQ(read_c("w.h", text).types.at(0).visibility, Visibility::public_);
}

TEST(CRead, TheTypeAfterADefineContinuedByAMacroCallIsRead) {
  const std::string text =
      "#define FUSE_DIRENT_SIZE(d) \\\n\tFUSE_DIRENT_ALIGN(FUSE_NAME_OFFSET + (d)->namelen)\n\n"
      "struct fuse_direntplus {\n\tint entry_out;\n};\n";
  for (const auto& facts : {read_c("fuse.c", text), read_cpp("fuse.h", text)}) {
    ASSERT_EQ(facts.types.size(), 1U);
    EXPECT_EQ(facts.types[0].name, "fuse_direntplus");
    EXPECT_EQ(facts.types[0].span.line, 4U);
  }
}

// The line is the one in the text as given. It is checked apart from the type's text, since that
// text carries no line.
struct RepairCase {
  std::string_view why;
  std::string_view path;
  std::string_view text;
  std::string_view type;
  std::uint64_t line;
  std::vector<std::string> members;
  std::vector<std::string> supers;
};

TEST(CRead, BrokenStatementsAreBlankedAndTheRestReads) {
  const RepairCase cases[]{
      {"a macro call the grammar cannot take in a body, and one between functions; later lines keep their numbers",
       "w.cpp",
       "void first() {\n  FOREACH(x, items) { use(x) }\n}\nDECLARE_THING(a b c)\nclass Widget {\n  void run();\n};\n",
       "private class Widget", 5, {"private method run@6"}, {}},
      {"the grammar takes the struct into the broken statement: the pass blanks up to the line that declares a type",
       "w.cpp", "weird thing here =\nstruct Found {\n  int v;\n};\n", "private struct Found", 2,
       {"public field v@3"}, {}},
      {"a class head broken after its name: the head from the error to the brace goes, its bases with it", "w.h",
       "class Widget MAKE_ATTRS(1, 2) : public Base {\npublic:\n  void run();\n};\n", "public class Widget", 1,
       {"public method run@3"}, {}},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.why);
    const Facts facts = read_cpp(each.path, each.text);
    // Exactly one type may come back, and the test stops here otherwise, because the checks below
    // read types[0].
    ASSERT_THAT(type_texts(facts), ElementsAre(std::string(each.type)));
    EXPECT_EQ(facts.types[0].span.line, each.line);
    EXPECT_THAT(member_texts(facts.types[0].members), ::testing::ElementsAreArray(each.members));
    EXPECT_THAT(super_texts(facts.types[0].supers), ::testing::ElementsAreArray(each.supers));
  }
}

// Joins copies of the text numbered from 1, so repeated(2, "v#N;") gives "v1;v2;". With zero times
// the result is empty.
std::string repeated(int times, std::string_view text) {
  std::string out;
  for (int at = 1; at <= times; ++at) {
    std::string copy(text);
    for (std::size_t n = copy.find('#'); n != std::string::npos; n = copy.find('#', n + 1)) {
      // Only "#N" is replaced. Any other "#" stays, which lets the text hold directives such as
      // #ifdef and #else. The search goes on one character later, and the digits put in hold no
      // "#", so a replacement is not scanned as a new mark.
      if (copy.compare(n, 2, "#N") == 0) copy.replace(n, 2, std::to_string(at));
    }
    out += copy;
  }
  return out;
}

// The ending of the path chooses the language, so a shape can be tried as C and as C++. Functions,
// types and additions are compared in full even when a row leaves them empty, so an unexpected one
// fails.
struct MendCase {
  std::string_view why;
  std::string path;
  std::string text;
  std::vector<std::string> functions;
  std::vector<std::string> types;
  std::vector<std::string> members;  // of the first type
  std::vector<std::string> additions = {};
};

TEST(CRead, MacroAndOldStyleShapesReadAsTheCodeTheyAre) {
  // Each branch opens an "if (" and the one line after #endif closes it. Read with both branches
  // in place, a copy has one parenthesis too many open, and the damage could run on into the next
  // function. Six copies followed by after() show that it does not.
  const std::string split_if =
      "int check#N(int wrap, int hold) {\n"
      "#ifdef GUNZIP\n"
      "    if ((wrap & 2) && hold == 0x8b1f) {\n"
      "        return 2;\n"
      "    }\n"
      "    if (!(wrap & 1) ||\n"
      "#else\n"
      "    if (\n"
      "#endif\n"
      "        ((hold << 8) + (hold >> 8)) % 31) {\n"
      "        return 1;\n"
      "    }\n"
      "    return 0;\n"
      "}\n";
  const MendCase cases[]{
      {"an old-style definition returning a pointer, beside one returning an int", "kr.c",
       "char *ptr_kr(a) int a; { return 0; }\nint int_kr(a) int a; { return 0; }\n"
       "const char * ZEXPORT gz_error(file, errnum)\n    gzFile file;\n    int *errnum;\n{\n    return 0;\n}\n",
       {"ptr_kr", "int_kr", "gz_error"}, {}, {}},
      {"conditional branches that each open part of one `if (`, in function after function", "inflate.c",
       repeated(6, split_if) + "int after(void) { return 3; }\n",
       {"check1", "check2", "check3", "check4", "check5", "check6", "after"}, {}, {}},
      {"five file-scope macro calls in a row, then a struct", "flags.cpp",
       "#define FLAG(T, N, D, H) T N = D\n" + repeated(5, "FLAG(int, v#N, 1, \"a\");\n") + "struct After { int m; };\n",
       {}, {"private struct After"}, {"public field m@7"}},
      {"a calling-convention macro after a type macro declares the pointer in its parentheses", "ops.h",
       "struct Ops {\n  BOOL (__stdcall *delete_file)(const void *name);\n  int x;\n};\n", {}, {"public struct Ops"},
       {"public field delete_file@2", "public field x@3"}},
      {"an export macro between the type and the name", "unzip.c",
       "extern int ZEXPORT unzeof (unzFile file)\n{\n    return 0;\n}\n", {"unzeof"}, {}, {}},
      {"a conditional group inside each of two statements of a function, after an old-style one", "deflate.c",
       "int ZEXPORT deflateGetDictionary(strm)\n    z_streamp strm;\n{\n    return Z_OK;\n}\n"
       "int ZEXPORT deflateResetKeep(strm)\n    z_streamp strm;\n{\n    deflate_state *s = strm->state;\n"
       "    s->status =\n#ifdef GZIP\n        s->wrap == 2 ? GZIP_STATE :\n#endif\n        INIT_STATE;\n"
       "    strm->adler =\n#ifdef GZIP\n        s->wrap == 2 ? crc32(0L, Z_NULL, 0) :\n#else\n        1 ? 0 :\n#endif\n"
       "        adler32(0L, Z_NULL, 0);\n    return Z_OK;\n}\nint ZEXPORT deflateReset(strm)\n    z_streamp strm;\n"
       "{\n    return deflateResetKeep(strm);\n}\n",
       {"deflateGetDictionary", "deflateResetKeep", "deflateReset"}, {}, {}},
      {"an old-style definition with a word before its type and array parameters, opening the file", "crc32.c",
       "local void braid(ltl, big, n)\n    z_crc_t ltl[][256];\n    z_word_t big[][256];\n    size_t n;\n{\n"
       "    ltl[0][0] = 0;\n}\nint after(void) { return 0; }\n",
       {"braid", "after"}, {}, {}},
      {"the same opening a conditional group in mid-file", "crc32.c",
       "local z_crc_t multmodp(a, b)\n    z_crc_t a;\n    z_crc_t b;\n{\n    return a;\n}\n#ifdef W\n"
       "local void braid(ltl, n)\n    z_crc_t ltl[];\n    size_t n;\n{\n    ltl[0] = 0;\n}\n#endif\n"
       "int after(void) { return 0; }\n",
       {"multmodp", "braid", "after"}, {}, {}},
      {"macro words beside a function's name, and a macro call after its parameters", "gl.cpp",
       "void CODEGEN_FUNCPTR Switch_ActiveTexture(GLenum texture) { }\n"
       "void CL_CALLBACK notify(const char* s) { }\nint CV_API_CALL plugin_init(int x) { return x; }\n"
       "__device__ float dev_add(float a, float b) { return a + b; }\n"
       "class Mu {\n  void ThreadsAreSetup() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu) { }\n"
       "  void Locked() const\n      ABSL_LOCKS_EXCLUDED(mu);\n  int n;\n};\n"
       "void Free() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu) { }\n",
       {"Switch_ActiveTexture", "notify", "plugin_init", "dev_add", "Mu.ThreadsAreSetup", "Free"},
       {"private class Mu"}, {"private method ThreadsAreSetup@6", "private method Locked@7", "private field n@9"}},
      {"the same in C", "gl.c",
       "void CL_CALLBACK notify(const char* s) { }\nint CV_API_CALL plugin_init(int x) { return x; }\n",
       {"notify", "plugin_init"}, {}, {}},
      {"operators and conversions named as written, members and definitions outside the class alike", "v.cpp",
       "struct V {\n  void* operator new(unsigned long n);\n  operator long double() const;\n"
       "  friend bool operator<(const V&, const V&) { return true; }\n};\n"
       "inline V::operator long double() const { return 0; }\n"
       "constexpr A<T>::operator bool() const { return true; }\nvoid* V::operator new(unsigned long n) { return 0; }\n",
       {"operator<", "V::operator long double", "A<T>::operator bool", "V::operator new"},
       {"private struct V"}, {"public method operator new@2", "public method operator long double@3"},
       {"V: public method operator long double@6", "A: public method operator bool@7",
        "V: public method operator new@8"}},
      {"an `else` of an `if` inside a conditional branch", "deflate.c",
       "int init(int bits) {\n    int wrap = 1;\n    if (bits < 0) {\n        wrap = 0;\n    }\n#ifdef GZIP\n"
       "    else if (bits > 15) {\n        wrap = 2;\n    }\n#endif\n    return wrap;\n}\nint next(void) { return 0; }\n",
       {"init", "next"}, {}, {}},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.why);
    const Facts facts = code::read(each.path, each.text);
    std::vector<std::string> functions;
    for (const auto& function : facts.functions) functions.push_back(function.name);
    EXPECT_THAT(functions, ::testing::ElementsAreArray(each.functions));
    EXPECT_THAT(type_texts(facts), ::testing::ElementsAreArray(each.types));
    // Several rows expect no type, and types[0] does not exist then. If a type is missing by
    // mistake, the comparison of the type texts has already failed.
    if (!facts.types.empty())
      EXPECT_THAT(member_texts(facts.types[0].members), ::testing::ElementsAreArray(each.members));
    EXPECT_THAT(addition_texts(facts), ::testing::ElementsAreArray(each.additions));
  }
}

TEST(CRead, AFileThatStaysBrokenKeepsItsNamespacesFromTheBraces) {
  // Broken beyond what the passes mend: the regions of the braces name the namespaces.
  std::string text = "namespace a::b {\nstruct In {};\n}\nnamespace detail {\nstruct Hid {};\n}\n"
                     "namespace {\nstruct Anon {};\n}\n";
  // Six statements with a doubled "=" and a last line of stray signs keep the parse broken, so the
  // names below have to come from the braces.
  for (int i = 0; i < 6; ++i) text += "int x" + std::to_string(i) + " = = ;\n";
  text += "@@@ ??? @@@\n";
  const Facts facts = read_cpp("w.h", text);
  // The path is a header, so In is public and carries its namespace as a.b. A type in namespace
  // detail is hidden but keeps the name in front, and one in an unnamed namespace is private with
  // nothing in front.
  EXPECT_THAT(type_texts(facts), ElementsAre("public struct a.b.In", "hidden struct detail.Hid", "private struct Anon"));
}

// Comparing with a default Facts covers more than the types: a text without code must leave no
// trace in the other fields either.
TEST(CRead, EmptyAndCommentOnlyFilesGiveEmptyFacts) {
  EXPECT_EQ(read_cpp("w.cpp", ""), Facts{});
  EXPECT_EQ(read_c("w.c", "/* nothing */\n// here\n"), Facts{});
}

// Goes through code::read, so the file name has to lead to the right reader by itself. The ending
// .hh counts as a header, which makes K public.
TEST(CRead, TheRowsOfCAndCppReadNames) {
  EXPECT_THAT(type_texts(code::read("a.c", "struct S { int v; };")), ElementsAre("private struct S"));
  EXPECT_THAT(type_texts(code::read("a.hh", "class K { int v; };")), ElementsAre("public class K"));
}

// The count starts at 1. W.run adds one for the if and one for the &&, which makes 3, and main
// adds one for its loop. The lambda is an entry of its own with 1 and adds nothing to main.
TEST(CRead, FunctionsAreMeasured) {
  const Facts facts = read_cpp("w.cpp",
                               "class W { void run() { if (a && b) {} } };\n"
                               "int main() { for (;;) {} auto f = [] { return 1; }; }\n");
  std::vector<std::string> names;
  for (const auto& function : facts.functions) names.push_back(function.name + "/" + std::to_string(function.complexity));
  EXPECT_THAT(names, ElementsAre("W.run/3", "main/2", "(anonymous)/1"));
}

// The reader's measuring walk passes over what holds no braced body, and in
// a function over what holds no word or operator that counts; every function
// it could pass over that way is still measured, as a walk of the whole tree
// measures it.
TEST(CRead, FunctionsWithoutBracesOrInDeclarationsAreMeasured) {
  struct Case {
    const char* what;
    Grammar grammar;
    std::string text;
  };
  // Forty declarations without a body, to give the walk a long stretch it may pass over before it
  // reaches the definition of f.
  std::string many_declarations;
  for (int i = 0; i < 40; ++i) many_declarations += "int d" + std::to_string(i) + "(int);\n";
  const Case cases[] = {
      {"defaulted, deleted and pure definitions", Grammar::cpp,
       "struct S { S(); S(const S&) = delete; virtual void f() = 0; };\nS::S() = default;\n"
       "namespace n { S& S::operator=(const S&) = default; }\n"},
      {"lambdas in initialisers, default arguments and sizes", Grammar::cpp,
       "auto l = [](int x) { return x ? 1 : 2; };\nvoid g(int a = [] { return 1; }());\n"
       "struct T { int v[[] { return 2; }()]; };\n"},
      {"a definition after a run of declarations", Grammar::c,
       many_declarations + "int f(int a) { return a && a > 1; }\nint e;\n"},
      {"a nested definition in a statement expression", Grammar::c,
       "int x = ({ int in(void) { return 1; } in(); });\n"},
      {"a definition inside an error", Grammar::c, "int ) ; int f(void) { if (1) return 0; }\n"},
      {"pure definitions with a comment or a continued line before the 0", Grammar::cpp,
       "struct S { virtual void f() = /* none */ 0; virtual void g() =\\\n 0; int h() { return 1 ? 2 : 3; } };\n"},
      {"every counted word and operator, each in a statement of its own", Grammar::cpp,
       "int f(int a, bool b) {\n  int x = a ? 1 : 2;\n  g(a && b);\n  g(a || b);\n  g(a and b);\n  g(a or b);\n"
       "  do x++; while (x < 3);\n  switch (a) { case 1: break; default: break; }\n  try { g(); } catch (...) {}\n"
       "  for (int i : v) g(i);\n  for (;;) break;\n  if(a) g();\n  return x;\n}\n"},
      {"the same in C, after statements that count nothing", Grammar::c,
       "int f(int a) {\n  a++;\n  a = a + 1;\n  g(a);\n  if (a) g(a);\n  a++;\n  while (a) a--;\n  a++;\n"
       "  return a && a > 1 ? a || a : 0;\n}\n"},
      {"defaulted, deleted and pure members of a class inside a function", Grammar::cpp,
       "void f() {\n  struct L { L() = default; L(const L&) = delete; virtual void v() = 0; int g() { return 1; } };\n}\n"},
      {"a lambda in a capture and one in a statement that counts nothing else", Grammar::cpp,
       "void f() {\n  auto g = [h = [] { return 1 ? 2 : 3; }] { return h(); };\n  g();\n  h([] { return 0; });\n}\n"},
      {"a definition inside an error", Grammar::cpp, "class { ) ; } int f() { if (1) return 0; }\n"},
  };
  for (const auto& c : cases) {
    const TSLanguage* language = code::language(c.grammar);
    // Parses the text apart from the reader. The pair holds the tree and the second value that the
    // measure below needs along with its root.
    const auto tree = walked(c.text, language);
    ASSERT_TRUE(tree) << c.what;
    // The yardstick is a measure from the root over everything, so the table needs no expected
    // numbers. A new row takes just a name, a grammar and a text that holds at least one function.
    const auto whole = functions::measure(tree->first.root(), tree->second, functions::C_RULES);
    const Facts facts = read(c.grammar == Grammar::c ? "a.c" : "a.cpp", c.text, language);
    // Two empty lists would agree and prove nothing, so a row whose text yields no function fails
    // here.
    ASSERT_FALSE(whole.empty()) << c.what;
    // The sizes must match before the loop, which uses one index for both lists.
    ASSERT_EQ(facts.functions.size(), whole.size()) << c.what;
    for (std::size_t at = 0; at < whole.size(); ++at) {
      EXPECT_EQ(facts.functions[at].name, whole[at].name) << c.what;
      EXPECT_EQ(facts.functions[at].start, whole[at].start) << c.what;
      EXPECT_EQ(facts.functions[at].complexity, whole[at].complexity) << c.what;
      // The digest is compared as well, because a function could keep its name, start and
      // complexity while the walk took in different content.
      EXPECT_EQ(facts.functions[at].digest, whole[at].digest) << c.what;
    }
  }
}

// Texts made to hurt: each gives facts, possibly empty, with no crash.
TEST(CRead, BadInputGivesFacts) {
  // The NUL row gives the string an explicit length. Built from the bare literal, the text would
  // stop at the first zero byte and the reader would not meet one.
  std::vector<std::pair<std::string, std::string>> texts{
      {"invalid UTF-8", "struct \xff\xfe W { int \xc3; };\n"},
      {"NUL", std::string("struct W { int x; };\0struct V {};", 30)},
      {"BOM", "\xef\xbb\xbfstruct W { int x; };\n"},
      {"CRLF", "struct W {\r\n  int x;\r\n};\r\n"},
      {"all preprocessor", "#if A\n#define B 1\n#include <x>\n#else\n#endif\n"},
      {"unterminated comment", "struct W { /* int x;\n"},
      {"unterminated string", "const char* s = \"abc\nstruct W {};\n"},
      {"unterminated raw string", "auto s = R\"x(abc\nstruct W {};\n"},
      {"one ERROR node", "@@@ ??? ### $$$\n"},
  };
  std::string minified;
  // Adds statements until the text holds at least 2 MiB (2u << 20 is 2,097,152 bytes), with no
  // line break anywhere, so the whole of it is one line.
  for (int at = 0; minified.size() < (2u << 20); ++at) minified += "int a" + std::to_string(at) + "=f(b)+g[c];";
  texts.emplace_back("minified line", minified);
  texts.emplace_back("nested braces", std::string(100'000, '{') + std::string(100'000, '}'));
  texts.emplace_back("nested parentheses", "int x = " + std::string(100'000, '(') + "1" + std::string(100'000, ')') + ";");
  // Builds a type nested 100,000 deep. With two rounds in place of that many it would read
  // "A<A<A>> x;".
  std::string templates = "A";
  for (int i = 0; i < 100'000; ++i) templates += "<A";
  templates += std::string(100'000, '>') + " x;";
  texts.emplace_back("nested templates", templates);
  std::string namespaces;
  for (int i = 0; i < 100'000; ++i) namespaces += "namespace n {";
  texts.emplace_back("nested namespaces", namespaces + std::string(100'000, '}'));
  // These heads nest without any closing mark, unlike the braces, parentheses and templates above:
  // each one takes the rest of the text as its declaration, down to the single struct at the end.
  std::string template_heads;
  for (int i = 0; i < 100'000; ++i) template_heads += "template <class T> ";
  texts.emplace_back("nested template heads", template_heads + "struct S {};");
  for (const auto& [label, text] : texts) {
    // Setting CDBG_CASE to a label runs that text alone, which helps to find the one that crashes
    // or is slow. The label must match exactly; a value that matches none skips every text, and
    // the test then passes without reading anything.
    if (const char* only = std::getenv("CDBG_CASE"); only && label != only) continue;
    // The lambda captures by reference, so the call has to be finished before the loop moves on to
    // the next text.
    on_worker_stack([&] {
      const auto start = std::chrono::steady_clock::now();
      const Facts c = read_c("w.c", text);
      const Facts cpp = read_cpp("w.cpp", text);
      // Covers both reads together. The time and the counts are printed and not compared, so a
      // slow read does not fail the test; getting through both calls is what is being tested.
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      std::printf("%s: %.3f s, %zu and %zu types\n", label.c_str(), took.count(), c.types.size(), cpp.types.size());
    });
  }
}

TEST(CRead, TextsAtTheSizeLimitAreRead) {
  std::string large = "struct Big { int v; }; /*";
  // Fills the comment so that the text has exactly TEXT_LIMIT bytes: 25 bytes so far, TEXT_LIMIT -
  // 27 letters here and 2 for the closing mark. A longer opening text needs no change here, since
  // its size is taken from the string.
  large += std::string(TEXT_LIMIT - large.size() - 2, 'a');
  large += "*/";
  // The struct stands before the long comment, so finding it shows that a text of exactly the
  // limit is read and not turned away.
  on_worker_stack([&] { EXPECT_THAT(type_texts(code::read("big.cpp", large)), ElementsAre("private struct Big")); });
}

}  // namespace
}  // namespace qv_arch::code::c
