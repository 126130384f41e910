#include "qv_arch/readers/qmake/read.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "qv_model/utf8.hpp"
#include "readers/hostile.hpp"

namespace qv_arch::readers::qmake {
namespace {

using graph::Kind;
using namespace std::string_literals;
using Texts = std::vector<std::string>;

std::vector<std::tuple<std::string, std::string, Kind>> modules(const Found& found) {
  std::vector<std::tuple<std::string, std::string, Kind>> out;
  for (const auto& m : found.modules) out.emplace_back(m.id, m.name, m.kind);
  return out;
}

TEST(QmakeReader, NeedsProjectIncludeAndFeatureFiles) {
  const std::pair<const char*, bool> cases[] = {
      {"a/b.pro", true},  {"x.pri", true},       {"mkspecs/features/y.prf", true}, {"z.prf.in", true},
      {"x.PRO", false},   {"x.pro.user", false}, {"x.prf.in.bak", false},           {"main.cpp", false},
  };
  for (const auto& [path, wanted] : cases) EXPECT_EQ(needs(path), wanted) << path;
}

TEST(QmakeReader, ChoosesProjectFilesAndMakesModules) {
  const auto found = read(project_of({
      {"app.pro", "SOURCES += main.cpp\n"},
      {"wizard/a.pro", "TEMPLATE = app\n%{Cpp:LicenseTemplate}\n"},
      {"wizard/b.pro", "QT += core\n  @if %{HasTests}\n"},
      {"comments/c.pro", "# QT += core\n"},
      {"empty/e.pro", ""},
      {"core/core.pro", "QT += core\n"},
      {"vendor/v/v.pro", "QT += core\n"},
      {"build/b.pro", "QT += core\n"},
      {"sub/sub.pro", "TEMPLATE = subdirs\nSUBDIRS = a\n"},
      {"vc/vc.pro", "TEMPLATE = vclib\n"},
      {"aux/aux.pro", "TEMPLATE = aux\n"},
      {"nobuild/n.pro", "QMAKE_EXTRA_TARGETS += docs\n"},
      {"lib/lib.pro", "TEMPLATE = lib\n"},
      {"named/n.pro", "TARGET = ../bin/myapp\n"},
      {"ref/r.pro", "TARGET = lib/$$NAME\n"},
      {"tests/auto/widgets/widgets.pro", "QT += core\n"},
      {"src/latest/latest.pro", "QT += core\n"},
      {"src/Tst_io/io.pro", "QT += core\n"},
      {"t/unit.pro", "CONFIG += testcase\n"},
      {"t/lib.pro", "TEMPLATE = lib\nQT += testlib\n"},
      {"t/app.pro", "QT += testlib\n"},
      {"t/maybe.pro", "unix:QT += testlib\n"},
      {"a/x.pro", "SOURCES = x.cpp\n"},
      {"a/y.pro", "SOURCES = y.cpp\n"},
  }, {"nofile/n.pro"}));
  const std::vector<std::tuple<std::string, std::string, Kind>> wanted{
      {"qmake:a#x.pro", "x", Kind::app},
      {"qmake:a#y.pro", "y", Kind::app},
      {"qmake:.#app.pro", "app", Kind::app},
      {"qmake:core#core.pro", "core", Kind::app},
      {"qmake:lib#lib.pro", "lib", Kind::library},
      {"qmake:named#n.pro", "myapp", Kind::app},
      {"qmake:ref#r.pro", "r", Kind::app},
      {"qmake:src/Tst_io#io.pro", "io", Kind::app},
      {"qmake:src/latest#latest.pro", "latest", Kind::test},
      {"qmake:t#app.pro", "app", Kind::test},
      {"qmake:t#lib.pro", "lib", Kind::library},
      {"qmake:t#maybe.pro", "maybe", Kind::app},
      {"qmake:t#unit.pro", "unit", Kind::test},
      {"qmake:tests/auto/widgets#widgets.pro", "widgets", Kind::test},
      {"qmake:vc#vc.pro", "vc", Kind::library},
  };
  EXPECT_EQ(modules(found), wanted);
  ASSERT_FALSE(found.modules.empty());
  EXPECT_EQ(found.modules[2].dir, "");
  EXPECT_EQ(found.modules[2].build_file, "app.pro");
  EXPECT_EQ(found.modules[2].ecosystem, graph::Ecosystem::qmake);
  EXPECT_EQ(found.modules[0].dir, found.modules[1].dir);
}

// The edges a fixture declares, as "from>to" with the module ids' names.
struct Case {
  const char* what;
  Files files;
  Texts edges;
};

void expect_edges(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(edge_texts(read(project_of(c.files)).edges), c.edges) << c.what;
}

const char* lib = "TEMPLATE = lib\nSOURCES = x.cpp\n";

TEST(QmakeReader, FindsLibrariesByName) {
  expect_edges({
      {"-L adds nothing, -l links",
       {{"app/app.pro", "LIBS = -L$$OUT_PWD/../core -lcore\n"}, {"core/core.pro", lib}},
       {"qmake:app#app.pro>qmake:core#core.pro"}},
      {"a path in LIBS adds nothing, in PRE_TARGETDEPS it links",
       {{"app/app.pro", "LIBS = $$OUT_PWD/../core/libcore.a\n"},
        {"b/b.pro", "PRE_TARGETDEPS += ../lib/libcore.a core.lib libcore.so.1\n"},
        {"core/core.pro", lib}},
       Texts(3, "qmake:b#b.pro>qmake:core#core.pro")},
      {"a trailing d finds the library",
       {{"app/app.pro", "LIBS = -lQt5Cored\n"}, {"Qt5Core/Qt5Core.pro", lib}},
       {"qmake:app#app.pro>qmake:Qt5Core#Qt5Core.pro"}},
      {"but a library of the name itself comes first",
       {{"app/app.pro", "LIBS = -lcored\n"}, {"core/core.pro", lib}, {"cored/cored.pro", lib}},
       {"qmake:app#app.pro>qmake:cored#cored.pro"}},
      {"an application is no library",
       {{"app/app.pro", "LIBS = -lcored\n"}, {"core/core.pro", lib}, {"cored/cored.pro", "SOURCES = c.cpp\n"}},
       {"qmake:app#app.pro>qmake:core#core.pro"}},
      {"the library near the referrer",
       {{"a/app/app.pro", "LIBS = -lutil\n"}, {"a/util/util.pro", lib}, {"b/util/util.pro", lib},
        {"top.pro", "LIBS = -lutil\n"}},
       {"qmake:a/app#app.pro>qmake:a/util#util.pro", "qmake:.#top.pro>qmake:b/util#util.pro"}},
      {"a library before a test of the same name",
       {{"app/app.pro", "LIBS = -lnet\n"}, {"app/net/net.pro", "TEMPLATE = lib\nCONFIG += testcase\n"},
        {"z/net/net.pro", lib}},
       {"qmake:app#app.pro>qmake:z/net#net.pro"}},
      {"listed variables look folders up first",
       {{"app/app.pro", "MODULES = util net\n"}, {"util/util.pro", "SOURCES = u.cpp\n"}, {"x/net.pro", lib}},
       {"qmake:app#app.pro>qmake:util#util.pro", "qmake:app#app.pro>qmake:x#net.pro"}},
      {"a folder's .pri makes its project the main one",
       {{"app/app.pro", "DEPS = util\n"}, {"util/other.pro", "SOURCES = u.cpp\n"}, {"util/util.pri", ""}},
       {"qmake:app#app.pro>qmake:util#other.pro"}},
      {"CONFIG words never fall back to names",
       {{"app/app.pro", "CONFIG += c++17 core\n"}, {"core/core.pro", lib}}, {}},
      {"derived variables are not read, LIBS once",
       {{"app/app.pro", "DEPS = $$BASE_DIR core\nLIBS += -lcore\n"}, {"core/core.pro", lib}},
       {"qmake:app#app.pro>qmake:core#core.pro"}},
      {"a module never depends on itself",
       {{"core/core.pro", "TEMPLATE = lib\nLIBS += -lcore\n"}}, {}},
      {"twice declared gives two edges",
       {{"app/app.pro", "LIBS += -lcore\nDEPS = core\n"}, {"core/core.pro", lib}},
       Texts(2, "qmake:app#app.pro>qmake:core#core.pro")},
  });
}

// Functions a project defines run when called: a library linked through one is an edge.
TEST(QmakeReader, RunsTheProjectsOwnFunctions) {
  const std::string add =
      "defineTest(addLibrary) {\n  LIB_NAME = $$2\n  LIBS *= -L$$1\n  LINKAGE = -l$${LIB_NAME}\n"
      "  LIBS += $$LINKAGE\n  export(LIBS)\n  return(true)\n}\n";
  const std::string target = "defineReplace(libraryTarget) {\n  RET = $$1\n  return($$RET)\n  RET = late\n}\n";
  expect_edges({
      {"a test function that exports LIBS",
       {{"app/app.pro", "include(../functions.pri)\naddLibrary($$OUT_PWD/../lib, core)\nSOURCES = m.cpp\n"},
        {"functions.pri", add},
        {"core/core.pro", lib}},
       {"qmake:app#app.pro>qmake:core#core.pro"}},
      {"its other variables stay its own",
       {{"app/app.pro", "include(../functions.pri)\naddLibrary(x, core)\nMODS = $$LINKAGE $$LIB_NAME\n"},
        {"functions.pri", "defineTest(addLibrary) {\n  LIB_NAME = $$2\n  LINKAGE = -l$$2\n}\n"},
        {"core/core.pro", lib}},
       {}},
      {"a replace function names the library's target",
       {{"app/app.pro", "include(../functions.pri)\naddLibrary(x, $$libraryTarget(core-qt5))\n"},
        {"functions.pri", add + target},
        {"core/core.pro", "include(../functions.pri)\nTEMPLATE = lib\nTARGET = $$libraryTarget(core-qt5)\n"}},
       {"qmake:app#app.pro>qmake:core#core.pro"}},
      {"$$ARGS holds every argument, and a call under a condition still runs",
       {{"app/app.pro", "defineTest(linkAll) {\n  for(name, ARGS): LIBS += -l$$name\n  LIBS += -l$$ARGS\n"
                        "  export(LIBS)\n}\nunix: linkAll(core)\n"},
        {"core/core.pro", lib}},
       {"qmake:app#app.pro>qmake:core#core.pro"}},
      // It ends after ten nested calls, each of which adds its link.
      {"a function that calls itself ends",
       {{"app/app.pro", "defineTest(again) {\n  again($$1)\n  LIBS += -l$$1\n  export(LIBS)\n}\nagain(core)\n"},
        {"core/core.pro", lib}},
       Texts(10, "qmake:app#app.pro>qmake:core#core.pro")},
  });
}

TEST(QmakeReader, FindsFeaturesTestIncludesAndSubdirs) {
  expect_edges({
      {"a CONFIG feature links its libraries",
       {{"app/app.pro", "CONFIG += c++17 mylib\n"}, {"features/mylib.prf", "LIBS += -lcore\n"},
        {"core/core.pro", lib}},
       {"qmake:app#app.pro>qmake:core#core.pro"}},
      {"a feature that uses another links its library's modules to the other's",
       {{"features/gui.prf", "LIBNAME = gui\nCONFIG += core\n"}, {"features/core.prf", "LIBNAME = core\n"},
        {"gui/gui.pro", lib}, {"core/core.pro", lib}},
       {"qmake:gui#gui.pro>qmake:core#core.pro"}},
      {"a test's include path into a library",
       {{"tests/core_test/core_test.pro", "INCLUDEPATH += ../../src/core . $$PWD/x\n"},
        {"src/core/core.pro", lib}},
       {"qmake:tests/core_test#core_test.pro>qmake:src/core#core.pro"}},
      {"an include path below a module's folder",
       {{"tests/t/t.pro", "INCLUDEPATH += ../../src/core/inner\n"}, {"src/src.pro", lib}},
       {"qmake:tests/t#t.pro>qmake:src#src.pro"}},
      {"a test at the top has no include-path dependencies",
       {{"mytest.pro", "INCLUDEPATH += src\n"}, {"src/src.pro", lib}}, {}},
      {"SUBDIRS depends, by setting, own file and single file",
       {{"top.pro", "TEMPLATE = subdirs\nSUBDIRS = core app other two plugins/plugin.pro\n"
                    "app.depends = core plugins/plugin.pro\nother.subdir = o\nother.depends = core\n"
                    "two.depends = core\n"},
        {"core/core.pro", lib}, {"app/main.pro", "SOURCES = m.cpp\n"}, {"o/o.pro", "SOURCES = m.cpp\n"},
        {"two/a.pro", "SOURCES = m.cpp\n"}, {"two/b.pro", "SOURCES = m.cpp\n"},
        {"plugins/plugin.pro", "SOURCES = m.cpp\n"}},
       {"qmake:app#main.pro>qmake:core#core.pro", "qmake:app#main.pro>qmake:plugins#plugin.pro",
        "qmake:o#o.pro>qmake:core#core.pro"}},
      {"SUBDIRS by file beside the subdirs project",
       {{"top.pro", "TEMPLATE = subdirs\nSUBDIRS = core.pro app\napp.file = src/app.pro\napp.depends = core.pro\n"},
        {"core.pro", lib}, {"src/app.pro", "SOURCES = m.cpp\n"}},
       {"qmake:src#app.pro>qmake:.#core.pro"}},
  });
}

TEST(QmakeReader, RecordsOwnersAndPlaces) {
  const auto found = read(project_of({
      {"app/app.pro", "SOURCES += main.cpp ../shared/util.cpp missing.cpp\n"
                      "include(../libs/core/core.pri)\n"
                      "LIBS += -lgui # <img src=x onerror=alert(1)> " + std::string(200, 'x') + "\n"},
      {"app/main.cpp", ""},
      {"shared/util.cpp", ""},
      {"libs/core/core.pri", "\n\nLIBS += -lcore\n"},
      {"libs/core/core.pro", lib},
      {"libs/gui/gui.pro", lib},
      {"top.pro", "TEMPLATE = lib\nSOURCES = t.cpp\n"},
      {"x/x.pro", "include(y.pri)\n"},
      {"x/y.pri", "LIBS += -ltop\n"},
  }));
  EXPECT_EQ(found.owners, (std::vector<IdPair>{{"app/main.cpp", "qmake:app#app.pro"},
                                                {"shared/util.cpp", "qmake:app#app.pro"}}));
  const auto core = found.places.at("qmake:app#app.pro>qmake:libs/core#core.pro");
  EXPECT_EQ(core, (graph::Place{"app/app.pro", 2, "include(../libs/core/core.pri)"}));
  const auto gui = found.places.at("qmake:app#app.pro>qmake:libs/gui#gui.pro");
  EXPECT_EQ(gui.line, 3u);
  EXPECT_EQ(qv_model::utf8::length(*gui.text), 160u);
  EXPECT_TRUE(gui.text->starts_with("LIBS += -lgui # <img src=x onerror=alert(1)> xxx"));
  EXPECT_EQ(found.places.at("qmake:x#x.pro>qmake:.#top.pro"), (graph::Place{"x/x.pro", 1, "include(y.pri)"}));
}

TEST(QmakeReader, NeverReadsOutsideTheTree) {
  const std::map<std::string, std::string> tree{
      {"app/app.pro", "include(/etc/passwd)\ninclude(../../outside.pri)\ninclude(C:/x.pri)\ninclude(..\\..\\o.pri)\n"
                      "exists(../../../etc) { A = 1 }\nLIBS += -lcore\n"},
      {"core/core.pro", lib},
  };
  const auto guarded = read_guarded(read, tree, "LIBS += -lnothing\nSUBDIRS = x\n");
  EXPECT_EQ(edge_texts(guarded.found.edges), Texts{"qmake:app#app.pro>qmake:core#core.pro"});
}

TEST(QmakeReader, WithstandsBadInput) {
  std::string deep_braces(100'000, '{');
  std::string unbalanced = "A = ((((\"\nwin32 { {{ }}}}}}\n" + std::string(10'000, ')') + "\n";
  std::string doubling = "A = x\n";
  for (int i = 0; i < 40; ++i) doubling += "A = $$A $$A\n";
  std::string nested_includes;
  for (int i = 0; i < 3; ++i) nested_includes += "include(bad.pri)\n";
  const std::vector<std::pair<std::string, std::string>> cases{
      {"empty", ""},
      {"invalid UTF-8", "SOURCES = \xff\xfe\x80 a.cpp\nQT += \xc3\n"},
      {"NUL bytes", "QT += a\0b\nLIBS += -l\0\n"s},
      {"BOM and CRLF", "\xef\xbb\xbfQT += core\r\nLIBS += -lcore\r\n"},
      {"16 MiB line", "A = " + std::string(16 << 20, 'a')},
      {"16 MiB of continuations", std::string(8 << 20, '\\') + "\n" + std::string(4 << 20, ' ') + "\\\n"},
      {"unbalanced", unbalanced},
      {"deep braces", "QT += x\n" + deep_braces},
      {"closing braces", "QT += x\n" + std::string(100'000, '}')},
      {"binary", "\x7f" "ELF\x02\x01\x01\0\0\0=\0(\0$$\0{"s},
      {"doubling value", doubling},
      {"self-including three times", "QT += x\n" + nested_includes},
      {"a catastrophic contains", "A = " + std::string(1 << 20, 'a') + "!\ncontains(A, (a+)+$) { B = 1 }\n"
                                  "B = $$replace(A, (a+)+$, x)\n"},
      {"exclamations", std::string(1 << 20, '!') + "x:A = 1\n"},
  };
  Files good{{"core/core.pro", lib}, {"app/app.pro", "LIBS += -lcore\n"}};
  expect_withstands(read, "bad/bad.pro", cases, good, "qmake:core#core.pro");
  auto pri_cases = cases;
  pri_cases.emplace_back("self-including .pri", nested_includes);
  good.emplace_back("bad/bad.pro", "include(bad.pri)\n");
  expect_withstands(read, "bad/bad.pri", pri_cases, good, "qmake:core#core.pro");
  // The good edge stays beside any of them.
  for (const auto& [name, text] : pri_cases) {
    auto files = good;
    files.emplace_back("bad/bad.pri", text);
    const auto found = read(project_of(files));
    EXPECT_EQ(std::ranges::count(edge_texts(found.edges), "qmake:app#app.pro>qmake:core#core.pro"), 1) << name;
  }
}

TEST(QmakeReader, ListsModulesWhoseReadingRanOutOfWork) {
  std::string pri = "N += x\n";
  for (int i = 0; i < 4; ++i) pri += "include(loop.pri)\n";
  const auto found = read(project_of({{"a/a.pro", "include(loop.pri)\nLIBS += -lcore\n"}, {"a/loop.pri", pri},
                                      {"core/core.pro", lib}}));
  EXPECT_EQ(found.unsure_modules, Texts{"qmake:a#a.pro"});
  EXPECT_EQ(ids(found), (Texts{"qmake:a#a.pro", "qmake:core#core.pro"}));
}

TEST(QmakeReader, GivesEachConcurrentReadingItsOwnAnswer) {
  std::vector<project::Project> commits;
  for (int i = 0; i < 4; ++i) {
    Files files{{"core/core.pro", lib}, {"common.pri", "LIBS += -l" + std::string(i % 2 ? "core" : "gui") + "\n"},
                {"gui/gui.pro", lib}};
    for (int app = 0; app <= i; ++app)
      files.emplace_back("app" + std::to_string(app) + "/a.pro", "include(../common.pri)\nCONFIG += f" +
                                                                     std::to_string(i) + "\n");
    files.emplace_back("features/f" + std::to_string(i) + ".prf", "LIBS += -lgui\n");
    commits.push_back(project_of(files));
  }
  expect_concurrent_answers(read, commits);
}

}  // namespace
}  // namespace qv_arch::readers::qmake
