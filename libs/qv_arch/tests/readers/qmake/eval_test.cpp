/*
 * Checks how qmake project text is expanded, judged and run, with small in-memory projects in
 * place of a qmake binary. The early cases set variables by hand on a Fixture and call the
 * evaluator's expand, condition and otherwise, or free functions such as replace, resolve and
 * apply. The later ones hand file texts to evaluated, which runs one file through a Reading and
 * returns the recorded variables, targets and places. Conditions give a Verdict of two answers,
 * one for any build and one for Linux, and Maybe lets a branch run without its assignments
 * counting as certain.
 */
#include "qv_arch/readers/qmake/eval.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "readers/written.hpp"

namespace qv_arch::readers::qmake::eval {

// GoogleTest finds PrintTo by argument-dependent lookup, which does not look into the unnamed
// namespace below, so it has to stay out here. A failed comparison then shows a verdict as, say,
// "(Maybe, Yes)".
void PrintTo(const Verdict& v, std::ostream* out) {
  auto one = [](Truth t) { return t == Truth::yes ? "Yes" : t == Truth::no ? "No" : "Maybe"; };
  *out << "(" << one(v.anywhere) << ", " << one(v.on_linux) << ")";
}

namespace {

using Words = std::vector<std::string>;
// In the tables below the first of two answers is for any build and the second for Linux, so
// {Maybe, No} is a condition that some build may meet but a Linux one does not.
constexpr Truth No = Truth::no, Yes = Truth::yes, Maybe = Truth::maybe;

// An evaluation of the project's file "app/app.pro" when it has one, or of
// nothing, whose variables the case then sets.
struct Fixture {
  explicit Fixture(const Files& files = {}) : project(project_of(files)), reading(project), eval(reading) {}
  // Members are initialised in the order they are declared, and each is built from the one before
  // it, so project, reading and eval must keep this order.
  project::Project project;
  Reading reading;
  Eval eval;
};

TEST(QmakeEval, ExpandsReferencesAndReplaceFunctions) {
  Fixture f;
  // E is set but holds no words, unlike UNSET, which is missing altogether. A reference to a
  // missing variable stays as written, while join gives an empty string for both.
  f.eval.vars = {{"A", {"x", "y"}}, {"B", {"a", "b", "a"}}, {"E", {}}, {"F", {"a/b/c.pri", "d.pri"}},
                 {"PWD", {"/src/app"}}};
  // A list expands to its words joined by spaces, and text next to the reference sticks to the
  // last word: $$A/z gives "x y/z". For dirname, a/b/c.pri gives "a/b" and d.pri gives an empty
  // word, hence the trailing space in "a/b ". From /src/app, three steps up would pass the root,
  // so that absolute_path returns its argument unchanged. Functions the evaluator does not expand,
  // like split, and calls without a closing bracket also stay as text.
  const std::pair<const char*, const char*> cases[] = {
      {"$$A/z", "x y/z"},
      {"$${A}z", "x yz"},
      {"$$A.cpp", "x y.cpp"},
      {"$$UNSET", "$$UNSET"},
      {"$${UNSET}", "$${UNSET}"},
      {"$$[QT_INSTALL_PREFIX]/lib", "$$[QT_INSTALL_PREFIX]/lib"},
      {"$$(HOME)/x", "$$(HOME)/x"},
      {"a$$", "a$$"},
      {"$$$$", "$$$$"},
      {"$$first(A)", "x"},
      {"$$last(A)", "y"},
      {"$$join(A, -, <, >)", "<x-y>"},
      {"$$join(UNSET, -, <, >)", ""},
      {"$$join(E, -, <, >)", ""},
      {"$$unique(B)", "a b a"},
      {"$$replace(A, x, X)", "X y"},
      {"$$replace(A, ^(.)$, \\1\\1)", "xx yy"},
      {"$$dirname(F)", "a/b "},
      {"$$basename(F)", "c.pri d.pri"},
      {"$$lower(ABC)", "abc"},
      {"$$lower($$A)", "x y"},
      {"$$upper(straße)", "STRASSE"},
      {"$$split(A, /)", "$$split(A, /)"},
      {"$$first(A", "$$first(A"},
      {"$$absolute_path(../lib)", "/src/lib"},
      {"$$absolute_path(../../../x)", "../../../x"},
      {"$$first($$A)", "x"},
      {"$$first(a b c)", "a"},
      {"$$first(NOT_SET)", ""},
      {"$$quote(a b)", "a b"},
      {"$${A", "x y"},
      {"$${NOPE", "$${NOPE"},
  };
  for (const auto& [text, wanted] : cases) EXPECT_EQ(f.eval.expand(text), wanted) << text;
}

TEST(QmakeEval, ReplacesWithPatternsUnderTheLimits) {
  Fixture f;
  // A catastrophic pattern over a long value ends at once and leaves the word as it was.
  f.eval.vars = {{"LONG", {std::string((1 << 20) - 2, 'a') + "!"}}};
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings on failure, each
  // 1,048,575 characters long.
  EXPECT_TRUE(f.eval.expand("$$replace(LONG, (a+)+$, x)") == f.eval.vars["LONG"].front());
  // A pattern that does not compile is replaced as plain text.
  EXPECT_EQ(replace(f.reading, {"a(b", "c"}, "(", "X"), "aXb c");
  // The replacement reaches the function as \\2\2\1. A doubled backslash before a digit counts as
  // a group reference too, so with groups a and b it yields b, b, a.
  EXPECT_EQ(replace(f.reading, {"ab"}, "(a)(b)", "\\\\2\\2\\1"), "bba");
  // The final "!" keeps the nested pattern from matching at the end, which invites backtracking
  // over the forty letters. The answer must still be a definite No, not Maybe.
  f.eval.vars["L"] = {std::string(40, 'a') + "!"};
  EXPECT_EQ(f.eval.condition("contains(L, (a+)+$)"), (Verdict{No, No}));
}

TEST(QmakeEval, ResolvesPathsAndTellsListedVariables) {
  EXPECT_EQ(resolve("/src", "sub\\x.pri"), "/src/sub/x.pri");
  EXPECT_EQ(resolve("/src", "/top/y.pri"), "/top/y.pri");
  // A path that climbs above the root has no result, and neither does one with a drive letter.
  // Callers must handle the empty optional.
  EXPECT_EQ(resolve("/", "../x"), std::nullopt);
  EXPECT_EQ(resolve("/", "C:/x"), std::nullopt);
  Fixture f;
  // With no PWD variable set, the current folder falls back to the root.
  EXPECT_EQ(f.eval.pwd(), "/");
  f.eval.vars = {{"SOURCES", {"a.cpp", "b.cpp"}}};
  EXPECT_EQ(f.eval.words_of("SOURCES"), (Words{"a.cpp", "b.cpp"}));
  // A single unset name gives no words, whereas text with a space in it is split and taken as the
  // words themselves.
  EXPECT_EQ(f.eval.words_of("NOT_SET"), Words{});
  EXPECT_EQ(f.eval.words_of("a b"), (Words{"a", "b"}));
  // The name alone decides, without looking at any value. The names that count end in libs,
  // modules or deps, in either case, but the ending is not enough: TEST_LIBS and latest_libs,
  // which both contain "test", are refused.
  const std::pair<const char*, bool> cases[] = {
      {"LIBS", true},        {"MODULES", true},      {"DEPS", true},         {"my_libs", true},
      {"QT", false},         {"MY_PATHS", false},    {"foo.depends", false}, {"_tmp", false},
      {"LIB_DIR", false},    {"QML_IMPORT_PATH", false}, {"TEST_LIBS", false}, {"target.path", false},
      {"build_root", false}, {"QMAKE_LFLAGS", false}, {"dir", false},        {"latest_libs", false},
  };
  for (const auto& [name, wanted] : cases) EXPECT_EQ(listed(name), wanted) << name;
}

TEST(QmakeEval, JudgesConditionsForAnyBuildAndForLinux) {
  // No entry stands for the folder app/sub itself; exists(sub) holds because a file lies under it.
  Fixture f({{"app/config.pri", ""}, {"app/sub/x.h", ""}});
  // X holds a Qt property that cannot be resolved here, so tests on its content come out as Maybe
  // rather than No.
  f.eval.vars = {{"PWD", {"/app"}}, {"QT", {"core", "gui"}}, {"X", {"$$[QT_INSTALL_LIBS]/a"}}};
  // Negation swaps Yes and No and leaves Maybe alone, so !win32 turns {Maybe, No} into {Maybe,
  // Yes}. Alternatives take the strongest answer: win32|unix is No or Yes on Linux, hence Yes. A
  // plain name absent from CONFIG, like staticlib, is No, but debug and names with a hyphen such
  // as foo-bar stay Maybe. An unset variable is Maybe for contains yet Yes for isEmpty. Paths in
  // exists start from PWD, and a wildcard or a climb above the root gives Maybe.
  const std::pair<const char*, Verdict> cases[] = {
      {"unix", {Maybe, Yes}},
      {"win32", {Maybe, No}},
      {"debug", {Maybe, Maybe}},
      {"!win32", {Maybe, Yes}},
      {"!unix", {Maybe, No}},
      {"!!unix", {Maybe, Yes}},
      {"win32|unix", {Maybe, Yes}},
      {"macx|ios", {Maybe, No}},
      {"!win32|macx", {Maybe, Yes}},
      {"staticlib", {No, No}},
      {"true", {No, No}},
      {"", {No, No}},
      {"linux-g++", {Maybe, Maybe}},
      {"win32-g++", {Maybe, No}},
      {"*-g++", {Maybe, Maybe}},
      {"foo-bar", {Maybe, Maybe}},
      {"contains(QT, gui)", {Yes, Yes}},
      {"contains(QT, widgets)", {No, No}},
      {"contains(QT, g.*)", {Yes, Yes}},
      {"contains(QT, \"(\")", {No, No}},
      {"equals(QT, core gui)", {Yes, Yes}},
      {"equals(QT, core)", {No, No}},
      {"contains(NOTSET, x)", {Maybe, Maybe}},
      {"contains(X, b)", {Maybe, Maybe}},
      {"isEmpty(X)", {Maybe, Maybe}},
      {"isEmpty(NOTSET)", {Yes, Yes}},
      {"isEmpty(QT)", {No, No}},
      {"exists($$PWD/config.pri)", {Yes, Yes}},
      {"exists(missing.pri)", {No, No}},
      {"exists(sub)", {Yes, Yes}},
      {"exists(*.pri)", {Maybe, Maybe}},
      {"exists(../../x)", {Maybe, Maybe}},
      {"defined(foo, test)", {Maybe, Maybe}},
      {"CONFIG(release, debug|release)", {Maybe, Maybe}},
  };
  for (const auto& [text, wanted] : cases) EXPECT_EQ(f.eval.condition(text), wanted) << text;
  // A name present in CONFIG becomes certain, which also lifts debug from Maybe to Yes.
  f.eval.vars["CONFIG"] = {"staticlib", "debug"};
  EXPECT_EQ(f.eval.condition("staticlib"), (Verdict{Yes, Yes}));
  EXPECT_EQ(f.eval.condition("!staticlib"), (Verdict{No, No}));
  EXPECT_EQ(f.eval.condition("debug"), (Verdict{Yes, Yes}));
  // Marking a variable unsure overrides its known words: the same equals test on QT gave Yes in
  // the table above.
  f.eval.unsure.insert("QT");
  EXPECT_EQ(f.eval.condition("equals(QT, core gui)"), (Verdict{Maybe, Maybe}));
  EXPECT_EQ(f.eval.condition("isEmpty(QT)"), (Verdict{Maybe, Maybe}));
  // A long run of "!" is read without recursion.
  EXPECT_EQ(f.eval.condition(std::string(1'000'001, '!') + "unix"), (Verdict{Maybe, No}));
}

TEST(QmakeEval, RecognisesElse) {
  Fixture f;
  // An else negates the verdict it follows, so on Linux this Yes becomes No while the Maybe for
  // any build remains.
  const Verdict before{Maybe, Yes};
  const struct {
    const char* text;
    // Empty when the text does not open with the whole word else, as for "elsewhere". Otherwise it
    // pairs the negated verdict with the text left after the colon, trimmed of spaces.
    std::optional<std::pair<Verdict, std::string>> wanted;
  } cases[] = {
      {"else", std::pair{Verdict{Maybe, No}, ""}},
      {"else:unix", std::pair{Verdict{Maybe, No}, "unix"}},
      {"else : x = 1", std::pair{Verdict{Maybe, No}, "x = 1"}},
      {"elsewhere", std::nullopt},
      {"els", std::nullopt},
      {"unix", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(f.eval.otherwise(before, c.text), c.wanted) << c.text;
}

TEST(QmakeEval, AppliesOperators) {
  // "-=" drops every equal word, not just the first. "*=" compares with the list as it stood
  // before the operator, so adding c, c, a to a keeps both c's and skips a. "~=" does not run its
  // expression but appends it as a word.
  const struct {
    Words list;
    const char* op;
    Words words, wanted;
  } cases[] = {
      {{"a"}, "+=", {"a.cpp", "b.cpp"}, {"a", "a.cpp", "b.cpp"}},
      {{"a.cpp", "b", "a.cpp"}, "-=", {"a.cpp"}, {"b"}},
      {{"a"}, "*=", {"c", "c", "a"}, {"a", "c", "c"}},
      {{"a"}, "~=", {"s/A/B/"}, {"a", "s/A/B/"}},
      {{"a"}, "=", {"b"}, {"b"}},
  };
  // Taken by copy because apply changes the list in place and the table is const.
  for (auto c : cases) {
    apply(c.list, c.op, c.words);
    EXPECT_EQ(c.list, c.wanted) << c.op;
  }
}

// The file's evaluation, through the reading, with its variables.
Evaluated evaluated(const Files& files, const std::string& path = "app/app.pro") {
  const auto project = project_of(files);
  Reading reading(project);
  // The project and the reading end with this function, while callers go on to dereference the
  // paths inside the result, so an Evaluated must own or share what it points to.
  return reading.evaluate(path);
}

Words value(const Evaluated& e, const std::string& name) { return e.values(name); }

TEST(QmakeEval, RecordsWhatAssignmentsSet) {
  {
    const auto e = evaluated({{"app/app.pro", "unix:TARGET = one\nwin32:TARGET = two\nCONFIG += staticlib\n"
                                              "unix:CONFIG += maybe\nQT = core\nlinux { QT += gui }\n"}});
    // The win32 line is No on Linux, so "two" stays out of targets. It may still hold on another
    // build, so it replaces "one" in the plain value of TARGET.
    EXPECT_EQ(e.targets, (Words{"one"}));
    EXPECT_EQ(value(e, "TARGET"), (Words{"two"}));
    // The unix line is only Maybe for any build, so its word does not count as certain; likewise
    // gui is missing from the certain QT below.
    EXPECT_EQ(e.certain_vars.at("CONFIG"), (Words{"staticlib"}));
    EXPECT_EQ(e.certain_vars.at("QT"), (Words{"core"}));
    EXPECT_EQ(value(e, "QT"), (Words{"core", "gui"}));
  }
  {
    const auto e = evaluated({{"app/app.pro", "SOURCES = 1\nDEPS = core \\\n    gui\nDEPS += core net\n"}});
    const auto words = e.words("DEPS");
    ASSERT_EQ(words.size(), 4u);
    const std::uint64_t lines[] = {2, 3, 2, 4};
    for (std::size_t i = 0; i < 4; ++i) {
      ASSERT_TRUE(words[i].second) << i;
      EXPECT_EQ(*words[i].second->back().path, "app/app.pro");
      EXPECT_EQ(words[i].second->back().line, lines[i]) << words[i].first;
    }
    // A word may come without a place, so test the second member before dereferencing it, as the
    // loop above does.
    EXPECT_FALSE(e.words("SOURCES").front().second);
  }
  {
    // Marks depend on the order of assignments. KEEP reads ALL before "ALL = core" replaces it, so
    // KEEP stays marked while ALL ends unmarked, and the later += does not mark it again.
    const auto e = evaluated({{"app/app.pro", "DEPS = $$BASE_DIR/x\nALL = $$DEPS\nKEEP = $$ALL\nALL = core\n"
                                              "ALL += $$BASE_DIR\nOWN = $$LIBS\n"}});
    EXPECT_TRUE(e.derived.contains("DEPS"));
    EXPECT_FALSE(e.derived.contains("ALL"));
    EXPECT_TRUE(e.derived.contains("KEEP"));
    EXPECT_FALSE(e.derived.contains("OWN"));
  }
}

TEST(QmakeEval, RunsEveryBranchThatMayHold) {
  // A Maybe condition runs both its branch and its else, which is why the win32 case collects 1
  // and 2. An else answers to the nearest condition before it: after "x { } else:unix { }" the
  // skipped unix branch is the one negated, so B is set. Plain assignments in between do not break
  // that link. Bodies of defineTest and for are not run, and stray braces are passed over.
  const struct {
    const char* text;
    const char* variable;
    Words wanted;
  } cases[] = {
      {"win32 { A += 1 } else { A += 2 }", "A", {"1", "2"}},
      {"nothing { A = 1 } else { A = 2 }", "A", {"2"}},
      {"CONFIG += x\nx { } else:unix { } else { B = 1 }", "B", {"1"}},
      {"nothing { }\nA = 1\nelse:B = 2", "B", {"2"}},
      {"unix { }\nlinux:A = 1\nelse:B = 2", "B", {"2"}},
      {"CONFIG += x\nx { }\nnothing:A = 1\nelse:B = 2", "B", {"2"}},
      {"defineTest(f) { A = 1 }\nelse { B = 1 }", "B", {"1"}},
      {"for(a, LIST) { A += $$a }", "A", {}},
      {"defineTest(f) { include(other.pri) }", "O", {}},
      {"}\nA = 1\n{", "A", {"1"}},
      {"A = 1\nA -= 1\nA += 2", "A", {"2"}},
  };
  for (const auto& c : cases) {
    const auto e = evaluated({{"app/app.pro", c.text}, {"app/other.pri", "O = 1\n"}});
    EXPECT_EQ(value(e, c.variable), c.wanted) << c.text;
  }
}

TEST(QmakeEval, FollowsIncludes) {
  // PWD follows the file being run and is restored afterwards, even if the included file assigns
  // it. An else at the start of an included file answers to the last condition of the including
  // one. When the front of a path is unresolved, the rest is matched against the tree: a folder
  // with a .prf beside the file wins, then the shorter path, as a over bb. A path that is wholly
  // unresolved is not guessed. The self-including case gives 12 because app.pro itself uses depth
  // 0.
  const struct {
    Files files;
    const char* variable;
    Words wanted;
  } cases[] = {
      {{{"src/app/app.pro", "include(common.pri)"}, {"src/app/common.pri", "A = here"}, {"src/common.pri", "A = up"}},
       "A", {"here"}},
      {{{"src/app/app.pro", "include(../common.pri)"}, {"src/common.pri", "A = up"}}, "A", {"up"}},
      {{{"src/app/app.pro", "include(/common.pri)"}, {"common.pri", "A = top"}}, "A", {"top"}},
      {{{"src/app/app.pro", "include(missing.pri)\nA = 1"}}, "A", {"1"}},
      {{{"src/app/app.pro", "include()\nA = 1"}}, "A", {"1"}},
      {{{"src/app/app.pro", "include(../../../../etc/passwd)\nA = 1"}}, "A", {"1"}},
      {{{"src/app/app.pro", "include(x/in.pri)\nAFTER = $$PWD"}, {"src/app/x/in.pri", "IN = $$PWD\nPWD = /y"}},
       "AFTER", {"/src/app"}},
      {{{"src/app/app.pro", "include(x/in.pri)"}, {"src/app/x/in.pri", "IN = $$PWD $$_PRO_FILE_PWD_"}},
       "IN", {"/src/app/x", "/src/app"}},
      {{{"src/app/app.pro", "ROOT = ..\ninclude($$ROOT/x.pri, , true)"}, {"src/x.pri", "A = 1"}}, "A", {"1"}},
      {{{"src/app/app.pro", "include(self.pri)"}, {"src/app/self.pri", "N += x\ninclude(self.pri)"}}, "N",
       Words(12, "x")},
      {{{"src/app/app.pro", "nothing { }\ninclude(x.pri)"}, {"src/app/x.pri", "else:A = 1"}}, "A", {"1"}},
      {{{"src/app/app.pro", "nothing { }\nCONFIG += x\nx:include(x.pri)"}, {"src/app/x.pri", "else:A = 1"}}, "A", {}},
      {{{"src/app/app.pro", "include($${BASE}/lib/x.pri)"},
        {"a/lib/x.pri", "A = a"}, {"b/lib/x.pri", "A = b"}, {"b/lib/f.prf", ""}},
       "A", {"b"}},
      {{{"src/app/app.pro", "include($${BASE}/lib/x.pri)"}, {"a/lib/x.pri", "A = a"}, {"bb/lib/x.pri", "A = b"}},
       "A", {"a"}},
      {{{"src/app/app.pro", "include($${BASE}/lib/x.pri)"}, {"a/lib/x.pri", "A = a"}, {"b/lib/x.pri", "A = b"}},
       "A", {"b"}},
      {{{"src/app/app.pro", "include($$FILE)"}, {"FILE", "A = 1"}}, "A", {}},
      {{{"src/app/app.pro", "X = $$[QT_HOST_BINS]/b\nunix:X = a\ninclude($$X/lib.pri)"}, {"src/app/a/lib.pri", "A = a"},
        {"src/app/q/b/lib.pri", "A = b"}},
       "A", {"a"}},
  };
  for (const auto& c : cases) {
    const auto e = evaluated(c.files, "src/app/app.pro");
    // Each case lists its app.pro first, so the message shows the text that failed.
    EXPECT_EQ(value(e, c.variable), c.wanted) << c.files.front().second;
  }
  // A file that includes itself runs at depths 0 to 12 and then stops.
  EXPECT_EQ(value(evaluated({{"self.pri", "N += x\ninclude(self.pri)"}}, "self.pri"), "N"), Words(13, "x"));
}

TEST(QmakeEval, CountsLinesOfContinuedStatements) {
  const auto e = evaluated({{"app/app.pro", "win32:\\\nLIST = \\\n1\n"}});
  const auto words = e.words("LIST");
  ASSERT_EQ(words.size(), 1u);
  ASSERT_TRUE(words[0].second);
  EXPECT_EQ(words[0].second->back().line, 3u);
}

TEST(QmakeEval, PresetsWhatAReadingStartsWith) {
  const auto root = evaluated({{"app.pro", ""}}, "app.pro");
  EXPECT_EQ(value(root, "_PRO_FILE_PWD_"), Words{"/"});
  EXPECT_EQ(value(root, "_PRO_FILE_"), Words{"/app.pro"});
  EXPECT_EQ(value(root, "TARGET"), Words{"app"});
  EXPECT_EQ(root.targets, Words{"app"});
  const auto pri = evaluated({{"common.pri", "unix:TARGET = t"}}, "common.pri");
  EXPECT_EQ(pri.targets, Words{"t"});
  // A .pri file gets no preset target. If it did, the name "common" would be left here, since the
  // win32 line does not hold on Linux.
  EXPECT_EQ(evaluated({{"common.pri", "win32:TARGET = t"}}, "common.pri").targets, Words{});
  // A missing file still yields the presets, but they leave no places, certain values or derived
  // marks.
  const auto missing = evaluated({}, "src/none.pro");
  EXPECT_EQ(missing.names(), (Words{"TARGET", "_PRO_FILE_", "_PRO_FILE_PWD_"}));
  EXPECT_TRUE(missing.places.empty() && missing.certain_vars.empty() && missing.derived.empty());
}

TEST(QmakeEval, FindsFeatureFilesAndFolders) {
  const auto project = project_of({{"features/a.prf", ""}, {"b/a.prf.in", ""}, {"a/a.prf", ""}, {"vendor/x.prf", ""},
                                   {"x.prf.in.prf", ""}, {"y.PRF", ""}, {"a/b/c.pro", ""}, {"top.pro", ""}});
  Reading reading(project);
  // The feature name is the file name without its final .prf or .prf.in, matched by case, so y.PRF
  // is no feature. Files under vendor are left out, though the folder is still recorded. Within a
  // name, .prf files come before .prf.in ones, then by path.
  std::map<std::string, Words> wanted{{"a", {"a/a.prf", "features/a.prf", "b/a.prf.in"}}, {"x.prf.in", {"x.prf.in.prf"}}};
  EXPECT_EQ(reading.feature_files, wanted);
  EXPECT_EQ(reading.folders, (std::unordered_set<std::string>{"features", "b", "a", "a/b", "vendor"}));
}

TEST(QmakeEval, ReadsFeatures) {
  const auto project = project_of({
      {"mkspecs/features/foo.prf", "LIBNAME = foo\nLIBS += -lbar -L/opt/lib /opt/lib/libbaz.a -lfoo\n"},
      {"f/twice.prf", "LIBS += -lfoo -lfoo -l$$QTDIR -lcore$${SUFFIX}\n"},
      {"f/a.prf", "CONFIG += a b c\n"},
      {"f/b.prf", ""},
      {"app/app.pro", "QMAKE_SUBSTITUTES += mylib.prf.in\nLIBNAME = core\n"},
      {"app/mylib.prf.in", "LIBS += -l$$LIBNAME\n"},
      {"lib/x.prf.in", "LIBS += -l$$NAME -l$${NAME}x \\$\\$Y\nA = \\$\\$Y\n"},
      {"two/1.pro", "QMAKE_SUBSTITUTES += sub/t.prf.in\nN = first\n"},
      {"two/2.pro", "QMAKE_SUBSTITUTES += t.prf.in\nN = second\n"},
      {"two/t.prf.in", "LIBS += -l$$N\n"},
  });
  Reading reading(project);
  // LIBNAME comes first, followed by the -l names; the -L folder and the full path to an archive
  // add nothing. A library named by both LIBNAME and LIBS appears twice, whereas a repeat within
  // LIBS is dropped, as the next check shows.
  EXPECT_EQ(reading.feature("foo")->libraries, (Words{"foo", "bar", "foo"}));
  EXPECT_EQ(reading.feature("twice")->libraries, (Words{"foo", "core"}));
  const auto a = reading.feature("a");
  // Of a, b and c only b counts: a is the feature itself, and c has no feature file.
  ASSERT_EQ(a->uses.size(), 1u);
  EXPECT_EQ(a->uses[0].first, "b");
  ASSERT_TRUE(a->uses[0].second);
  EXPECT_EQ(a->uses[0].second->back().line, 1u);
  // The template takes its variables from the project that lists it in QMAKE_SUBSTITUTES, here
  // LIBNAME = core from app.pro.
  EXPECT_EQ(reading.feature("mylib")->libraries, Words{"core"});
  // No project lists this template, so NAME stays unresolved: the first -l has no name left, and
  // the second keeps just its x.
  EXPECT_EQ(reading.feature("x")->libraries, Words{"x"});
  EXPECT_EQ(reading.evaluate("lib/x.prf.in").values("A"), Words{"$$Y"});
  // Two projects list a t.prf.in, and the first one supplies N, even though its entry names a
  // subfolder.
  EXPECT_EQ(reading.feature("t")->libraries, Words{"first"});
  EXPECT_EQ(reading.feature("none"), std::nullopt);
  // A failed lookup is recorded under its name as well, so presence in this map does not mean the
  // feature exists.
  EXPECT_TRUE(reading.features.contains("none"));
  const auto ordered = project_of({{"b.prf", "LIBS = -lb"}, {"a.prf.in", "LIBS = -la"}});
  Reading in_order(ordered);
  // Results come in order of feature name, not in the order the files were given.
  const auto all = in_order.read_features();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].libraries, Words{"a"});
  EXPECT_EQ(all[1].libraries, Words{"b"});
}

}  // namespace
}  // namespace qv_arch::readers::qmake::eval
