/*
 * Judges which declared dependencies the code gives no evidence of using, and how those judgements
 * become findings. Small module graphs and code graphs from code_of() go into unused_at, whose
 * result maps a dependency to the module it is reached through anyway, if there is one. One table
 * lists what counts as evidence, and another the dependencies that are left alone even without
 * evidence. Results for the before and after graphs then go to unused_findings, which sets status,
 * wording and place. The last table checks the name matching for unresolved imports by itself.
 */
#include "qv_arch/code/judge/unused.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fixture.hpp"

namespace qv_arch::code::judge {
namespace {

using namespace testing;

using Texts = std::vector<std::string>;

// "a>c" per unused dependency, "a>c via b" when it is reached anyway.
Texts texts(const Unused& unused) {
  Texts result;
  for (const auto& [pair, via] : unused) {
    // The first six characters of an id are its "cargo:" prefix. An empty via means that no other
    // declared dependency leads to the module.
    result.push_back(pair.first.substr(6) + ">" + pair.second.substr(6) + (via ? " via " + via->substr(6) : ""));
  }
  return result;
}

// One type per named module; `uses` are "x>y" uses from x's type to y's.
CodeGraph code_of(std::initializer_list<std::string_view> in, std::initializer_list<std::string_view> uses = {}) {
  CodeGraph code;
  // Types follow the order of the names, so types[0] belongs to the first module named. They are
  // all called T, and only the module tells their ids apart.
  for (auto name : in) code.types.push_back(type(name, "T"));
  for (auto edge : uses) {
    // Each text needs its '>': without one, find gives npos, npos + 1 wraps to 0, and the edge
    // would run from the whole text to itself. Both modules must also be named in the first list,
    // or the edge points at a type that is not there.
    auto cut = edge.find('>');
    code.edges.push_back(use(type_of(edge.substr(0, cut), "T"), type_of(edge.substr(cut + 1), "T")));
  }
  return finish(std::move(code));
}

TEST(Unused, EachKindOfEvidenceMakesADependencyUsed) {
  struct Case {
    const char* name;
    std::function<std::pair<graph::Graph, CodeGraph>()> make;
    Texts unused;
  };
  const std::vector<Case> cases{
      {"no evidence: unused",
       [] {
         return std::pair(modules({"a", "b"}, {"a>b"}), code_of({"a", "b"}));
       },
       {"a>b"}},
      {"a code use, from test code too",
       [] {
         auto code = code_of({"a", "b"}, {"a>b"});
         // Test code counts as evidence here, while undeclared_at ignores uses from test code.
         code.types[0].test = true;
         return std::pair(modules({"a", "b"}, {"a>b"}), code);
       },
       {}},
      {"an include between files of the two",
       [] {
         auto code = code_of({"a", "b"});
         // The two paths are the files that hold the types of a and b, so an include between them
         // ties the modules together without any type use.
         code.file_edges = {{"a/src/lib.rs", "b/src/lib.rs"}};
         return std::pair(modules({"a", "b"}, {"a>b"}), code);
       },
       {}},
      {"an unresolved import of the normal name followed by ':'",
       [] {
         auto graph = modules({module("a"), module("my-charts")}, {"a>my-charts"});
         auto code = code_of({"a", "my-charts"});
         // '-' in the module name and '_' in the import count as the same, and the ':' after
         // my_charts ends the name.
         code.unresolved = {{id("a"), {"my_charts::line"}}};
         return std::pair(std::move(graph), code);
       },
       {}},
      {"an unresolved import that only begins with the name",
       [] {
         auto graph = modules({module("a"), module("charts")}, {"a>charts"});
         auto code = code_of({"a", "charts"});
         // The x carries the word on past "charts", so this is another name and the dependency
         // stays unused.
         code.unresolved = {{id("a"), {"chartsx"}}};
         return std::pair(std::move(graph), code);
       },
       {"a>charts"}},
      {"one word of an unresolved import is the name",
       [] {
         auto code = code_of({"a", "charts"});
         // The import splits at '/' into lib, Charts and line; the middle word matches the name
         // with case ignored.
         code.unresolved = {{id("a"), {"lib/Charts/line"}}};
         return std::pair(modules({module("a"), module("charts")}, {"a>charts"}), code);
       },
       {}},
      {"one word of an unresolved import is the folder's last part",
       [] {
         auto plots = module("plots");
         // The name plots appears nowhere in the import. Only "charts", the last part of this
         // folder, can match.
         plots.dir = "libs/charts";
         auto code = code_of({"a", "plots"});
         code.unresolved = {{id("a"), {"lib/charts/line"}}};
         return std::pair(modules({module("a"), plots}, {"a>plots"}), code);
       },
       {}},
      {"a type name found in the module's files",
       [] {
         auto graph = modules({"a", "b"}, {"a>b"});
         // The name found in a's files is that of b's type, which is enough although no edge leads
         // to b.
         graph.named_in_files = {{id("a"), {"T"}}};
         return std::pair(std::move(graph), code_of({"a", "b"}));
       },
       {}},
      {"another dependency needs it beside it",
       [] {
         auto graph = modules({"a", "b", "c"}, {"a>b", "a>c", "b>c"});
         // a's code never touches c, but a uses b, and b needs c present beside it. Without this
         // pair a>c would be unused via b, as in the case further down with the same three edges.
         graph.not_for_code = {{id("b"), id("c")}};
         return std::pair(std::move(graph), code_of({"a", "b", "c"}, {"a>b"}));
       },
       {}},
      {"the code uses a module only it brings in",
       [] {
         // a uses c but declares only b. Dropping a>b would take c away from a as well, so b
         // counts as used although a names nothing of it.
         return std::pair(modules({"a", "b", "c"}, {"a>b", "b>c"}), code_of({"a", "b", "c"}, {"a>c", "b>c"}));
       },
       {}},
      {"reached through another declared dependency: unused, via it",
       [] {
         // a uses b and b uses c, but nothing in a uses c, so a>c is unused. The via shows that c
         // would still be reached after the edge is dropped.
         return std::pair(modules({"a", "b", "c"}, {"a>b", "a>c", "b>c"}), code_of({"a", "b", "c"}, {"a>b", "b>c"}));
       },
       {"a>c via b"}},
      {"a C header reached through a chain of includes",
       [] {
         auto code = code_of({"a", "b", "c"});
         code.modules = {{"a/src/main.c", id("a")}, {"b/include/b.h", id("b")}, {"c/include/c.h", id("c")}};
         // main.c does not include c.h itself; it gets there through b.h. Both steps count for a,
         // so a>b and a>c are used.
         code.file_edges = {{"a/src/main.c", "b/include/b.h"}, {"b/include/b.h", "c/include/c.h"}};
         return std::pair(modules({"a", "b", "c"}, {"a>b", "a>c"}), code);
       },
       {}},
      {"a header included by a source file that a source of the module includes",
       [] {
         auto code = code_of({"a", "b"});
         code.modules = {{"a/fuzz/main.c", id("a")}, {"b/include/b.h", id("b")}};
         // read_fuzzer.cc has no entry in code.modules, so the walk from main.c has to pass
         // through a file of no known module to reach b.h.
         code.file_edges = {{"a/fuzz/main.c", "a/fuzz/read_fuzzer.cc"}, {"a/fuzz/read_fuzzer.cc", "b/include/b.h"}};
         return std::pair(modules({"a", "b"}, {"a>b"}), code);
       },
       {}},
  };
  for (const auto& c : cases) {
    auto [graph, code] = c.make();
    EXPECT_EQ(texts(unused_at(graph, code)), c.unused) << c.name;
  }
}

TEST(Unused, DependenciesNeverJudged) {
  struct Case {
    const char* name;
    std::function<std::pair<graph::Graph, CodeGraph>()> make;
  };
  // Each case declares a>b without any use of it, which the first case of the table above reports
  // as unused. The one thing a case changes is what keeps it from being judged.
  const std::vector<Case> cases{
      {"on a folder-layout module",
       [] {
         return std::pair(modules({module("a"), module("b", graph::Kind::library, graph::Ecosystem::folders)}, {"a>b"}),
                          code_of({"a", "b"}));
       }},
      {"from a test module",
       [] {
         return std::pair(modules({module("a", graph::Kind::test), module("b")}, {"a>b"}), code_of({"a", "b"}));
       }},
      {"from an example module",
       [] {
         return std::pair(modules({module("a", graph::Kind::example), module("b")}, {"a>b"}), code_of({"a", "b"}));
       }},
      {"on a module without code",
       [] {
         // b gets no type here, so there is nothing in it that a could have been seen using.
         return std::pair(modules({"a", "b"}, {"a>b"}), code_of({"a"}));
       }},
      {"also declared",
       [] {
         auto graph = modules({"a", "b"}, {"a>b"});
         graph.also_declared = {{id("a"), id("b")}};
         return std::pair(std::move(graph), code_of({"a", "b"}));
       }},
      {"left out of the judgements of code",
       [] {
         auto graph = modules({"a", "b"}, {"a>b"});
         // This holds a pair and exempts one dependency, while never_unused in the next case holds
         // a module id and exempts what points at it.
         graph.not_for_code = {{id("a"), id("b")}};
         return std::pair(std::move(graph), code_of({"a", "b"}));
       }},
      {"never unused",
       [] {
         auto graph = modules({"a", "b"}, {"a>b"});
         graph.never_unused = {id("b")};
         return std::pair(std::move(graph), code_of({"a", "b"}));
       }},
      {"for dependents, from a module without types of its own",
       [] {
         auto graph = modules({"a", "b"}, {"a>b"});
         graph.for_dependents = {{id("a"), id("b")}};
         auto code = code_of({"b"});
         // a has a file but no type. With types of its own it would be judged, as b>d is in
         // FindingsOfBothEnds. The graph goes through finish again because the file was added
         // after code_of had finished it.
         code.files = {file("a", "main.rs")};
         return std::pair(std::move(graph), finish(std::move(code)));
       }},
  };
  for (const auto& c : cases) {
    auto [graph, code] = c.make();
    EXPECT_TRUE(unused_at(graph, code).empty()) << c.name;
  }
}

TEST(Unused, FindingsOfBothEnds) {
  auto before_graph = modules({"a", "b", "c", "d"}, {"a>b", "a>c", "a>d", "b>c"});
  // Places are keyed by both ids joined with '>', so the key has to be built the same way as the
  // lookup.
  before_graph.places = {{id("a") + ">" + id("d"), {.path = "a/Cargo.toml", .line = 9, .text = std::nullopt}}};
  auto after_graph = modules({"a", "b", "c", "d"}, {"a>b", "a>c", "b>c", "b>d"});
  after_graph.for_dependents = {{id("b"), id("d")}};
  after_graph.places = {{id("a") + ">" + id("c"), {.path = "a/Cargo.toml", .line = 7, .text = std::nullopt}}};
  // One code graph serves both ends, so the differences between the results come from the declared
  // edges alone: a>d goes, b>d arrives, and a>c stays.
  const auto code = code_of({"a", "b", "c", "d"}, {"a>b", "b>c"});
  const auto before = unused_at(before_graph, code);
  const auto after = unused_at(after_graph, code);
  ASSERT_EQ(texts(before), (Texts{"a>c via b", "a>d"}));
  ASSERT_EQ(texts(after), (Texts{"a>c via b", "b>d"}));

  // Findings for the after end come first, kept and new together, and the resolved ones follow.
  const auto findings = unused_findings(before, after, before_graph, after_graph);
  ASSERT_EQ(findings.size(), 3U);
  EXPECT_EQ(findings[0].status, Status::kept);
  EXPECT_EQ(findings[0].message, "a declares c, and its code names nothing of it; it reaches c through b anyway");
  // A kept finding takes its place from the after graph. The before graph has no place for a>c.
  EXPECT_EQ(findings[0].at->line, 7U);
  EXPECT_EQ(findings[1].status, Status::new_);
  // The for_dependents pair changes both message and fix, since b may declare d only to pass it
  // on.
  EXPECT_EQ(findings[1].message, "b declares d for its dependents too, and its own code names nothing of it");
  EXPECT_EQ(findings[1].fix,
            "unless b is meant to bring d to the modules depending on it, drop d from what b's build file declares");
  // Neither graph gives a place for b>d, so the finding has none.
  EXPECT_FALSE(findings[1].at);
  EXPECT_EQ(findings[2].status, Status::resolved);
  EXPECT_EQ(findings[2].modules, (std::vector<std::string>{id("a"), id("d")}));
  EXPECT_EQ(findings[2].message, "a no longer declares d without using it");
  EXPECT_EQ(findings[2].fix,
            "drop d from what a's build file declares, unless a needs it where its code does not say: "
            "plugin metadata, data files, a lookup by name at run time");
  EXPECT_EQ(findings[2].at->line, 9U);  // from the before graph
  EXPECT_EQ(findings[2].kind, FindingKind::unused_dependency);
  EXPECT_TRUE(findings[2].nodes.empty());
}

TEST(Unused, NamesOfUnresolvedImports) {
  struct Case {
    const char* import;
    const char* name;
    const char* dir;
    bool names;
  };
  // Matching ignores case, beyond ASCII too as ÉCLAIR shows, and treats '-' and '_' alike. A name
  // must fill a whole word: "my_chartsline" runs on past it and "chart" stops short.
  // "@scope/charts" matches by the folder's last part, not by the name.
  const std::vector<Case> cases{
      {"My-Charts", "my_charts", "x", true},
      {"my_charts.line", "my-charts", "x", true},
      {"my_charts/line", "my-charts", "x", true},
      {"my_chartsline", "my-charts", "x", false},
      {"@scope/charts", "other", "libs/charts", true},
      {"ÉCLAIR::x", "éclair", "x", true},
      {"chart", "charts", "x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(names_unresolved(c.import, c.name, c.dir), c.names) << c.import;
}

}  // namespace
}  // namespace qv_arch::code::judge
