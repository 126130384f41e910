// Name lookup over small hand-made trees: the five ways in their order, the
// rules per language, aliases and re-export chains, test code, private types,
// and caches that keep two names apart even when their digests collide.

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "code/resolve/owned_tree.hpp"
#include "qv_arch/code/languages.hpp"
#include "qv_arch/code/resolve/lookup.hpp"

namespace qv_arch::code::resolve {
namespace {

using testing::module;

// An explicit id is needed where the derived one would repeat, as for two types of the same name
// in one file, or for Java types of one module that differ only by package.
struct DeclaredType {
  std::string name;
  std::string scope = "";
  Visibility visibility = Visibility::public_;
  std::string id = "";  // made from the file or module when empty
};

// An empty `to` stands for an import that leads to nothing in the tree. Empty `names` mean the
// file is taken whole, as with a C++ include, and `exported` turns the import into a re-export.
struct WrittenImport {
  std::string specifier;
  std::vector<std::string> to;  // the files it resolves to
  std::vector<Named> names = {};
  bool exported = false;
};

struct File {
  std::string path;
  std::string module;
  std::vector<DeclaredType> types = {};
  std::vector<WrittenImport> imports = {};
  bool test = false;
};

// A resolver filled by hand the way the driver fills the tables lookup reads.
struct FilledTree {
  graph::Graph graph;
  Resolver resolver;

  // The files are walked twice. The first pass collects owners and facts for all of them, from
  // which the numbers and the index are built; the second turns paths into file numbers. One pass
  // would not do, because an import may name a file that is listed later, as web/two.ts does with
  // web/x.ts.
  FilledTree(std::vector<graph::Module> modules, std::vector<graph::Edge> edges, const std::vector<File>& files)
      : graph(graph::Graph::new_(std::move(modules), std::move(edges))) {
    auto owners = std::make_shared<Owners>();
    auto facts = std::make_shared<FactsMap>();
    for (const auto& file : files) {
      owners->emplace(file.path, file.module);
      auto made = std::make_shared<Facts>();
      for (const auto& type : file.types) {
        TypeFact fact;
        fact.name = type.name;
        fact.scope = type.scope;
        fact.visibility = type.visibility;
        made->types.push_back(fact);
      }
      for (const auto& import : file.imports) {
        auto written = Import::of(import.specifier, 1, import.names);
        written.exported = import.exported;
        made->imports.push_back(std::move(written));
      }
      facts->emplace(file.path, std::move(made));
      if (file.test) resolver.tests.insert(file.path);
    }
    resolver.facts = facts;
    resolver.modules = owners;
    // Reach comes before the numbers and the index because both are built from it.
    resolver.reach = reach(graph);
    resolver.numbers = Numbers::new_(*owners, graph, resolver.reach);
    resolver.index = std::make_unique<Index>(*facts, graph, *owners, resolver.reach, std::vector<std::string>{});
    // One slot per numbered file must exist before the second pass, which indexes this vector by
    // file number.
    resolver.imports.resize(resolver.numbers.files.size());
    for (const auto& file : files) {
      auto& lists = resolver.imports[resolver.file_number(file.path)];
      for (const auto& import : file.imports) {
        // A list is added even when the import resolves to nothing, so that the lists stay in step
        // with the file's imports in its facts: the list at position i belongs to the import at
        // position i.
        auto& list = lists.emplace_back();
        for (const auto& to : import.to) list.push_back(resolver.file_number(to));
      }
      // The result is dereferenced unchecked, so the path of every file given to a tree needs an
      // extension that code_index knows.
      const auto language = *code_index(file.path);
      for (const auto& type : file.types) {
        TypeNode node;
        node.name = type.name;
        node.qualified = type.scope.empty() ? type.name : type.scope + "." + type.name;
        // Types of file-scoped languages and private types get an id from their file, others from
        // their module. Thing in web/x.ts becomes type:web/x.ts#Thing, while Probe in
        // java/t/Probe.java becomes type:m:java#Probe. A scope goes in front of the name, as in
        // type:m:java#Outer.Inner.Low.
        const bool by_file = CODE_LANGUAGES[language].file_scoped || type.visibility == Visibility::private_;
        node.id = type.id.empty() ? type_id(by_file ? file.path : file.module, node.qualified) : type.id;
        node.module = file.module;
        node.file = file.path;
        node.language = static_cast<std::uint32_t>(language);
        node.visibility = type.visibility;
        node.test = file.test;
        // The position is taken before the node is pushed, so that ids, names, places and types
        // all speak of the same index. The node is moved into the table last because the lines
        // before still read its id and name.
        const auto at = static_cast<std::uint32_t>(resolver.types.size());
        resolver.ids.emplace(node.id, at);
        resolver.names[node.name].push_back(at);
        resolver.places.push_back(Numbers::place(resolver.numbers, file.path, file.module));
        resolver.types.push_back(std::move(node));
      }
    }
  }
};

struct LookupCase {
  const char* what;
  const char* from;
  const char* name;
  const char* scope;
  const char* expected;  // the node id; null for no answer
};

// One Lookup answers the whole table, so later cases run against caches filled by earlier ones. A
// missing answer where one is expected ends the helper before the dereference, and the cases after
// it are not run.
void expect_answers(const Resolver& resolver, std::span<const LookupCase> cases) {
  Lookup lookup(resolver);
  for (const auto& each : cases) {
    SCOPED_TRACE(each.what);
    const auto found = lookup.resolve_in(each.from, each.name, each.scope);
    if (each.expected == nullptr) {
      // gtest evaluates the streamed message only when the check fails, which is when `found`
      // holds a value, so the dereference does not touch an empty optional.
      EXPECT_FALSE(found.has_value()) << resolver.types[*found].id;
    } else {
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(resolver.types[*found].id, each.expected);
    }
  }
}

// The first text is the name in the file imported from, the second the name used locally. The
// one-argument form makes them equal, also for "*".
Named named(std::string name, std::string alias) { return {std::move(name), std::move(alias)}; }
Named named(std::string name) { return {name, name}; }

TEST(Lookup, AnUnqualifiedNameOnlyInASiblingFile) {
  struct Language {
    const char* extension;
    bool found;
  };
  const Language languages[] = {{"py", false}, {"rs", false}, {"ts", false}, {"js", false},
                                {"java", true}, {"cs", true},  {"go", true}};
  for (const auto& language : languages) {
    SCOPED_TRACE(language.extension);
    const std::string ext = language.extension;
    // No file here imports anything, so an answer can come only from the folder or the module.
    // Widget lies in the same folder and Gadget in a deeper one of the same module; the two checks
    // thus cover both ways, and a language either has both or neither.
    FilledTree tree({module("m:one", "one", "one")}, {},
              {{"one/use." + ext, "m:one"},
               {"one/other." + ext, "m:one", {{"Widget"}}},
               {"one/deeper/far." + ext, "m:one", {{"Gadget"}}}});
    Lookup lookup(tree.resolver);
    const auto sibling = lookup.resolve_in("one/use." + ext, "Widget", "");
    const auto same_module = lookup.resolve_in("one/use." + ext, "Gadget", "");
    EXPECT_EQ(sibling.has_value(), language.found);
    EXPECT_EQ(same_module.has_value(), language.found);
  }
}

TEST(Lookup, TypeScriptWays) {
  // The edge from m:web to m:lib puts lib within reach. Secret is therefore refused for being
  // private and not for lying in an unreached module, which the answer for Open in the same file
  // confirms.
  FilledTree tree({module("m:web", "web", "web"), module("m:lib", "lib", "lib")}, {{"m:web", "m:lib"}},
            {{"web/a.ts", "m:web",
              {{"Outer"}, {"Item", "Outer"}, {"Item"}, {"Dup", "", Visibility::public_, "type:web/b#Dup"},
               {"Dup", "", Visibility::public_, "type:web/a#Dup"}}},
             {"web/two.ts", "m:web", {},
              {{"./x", {"web/x.ts"}, {named("Thing")}}, {"./y", {"web/y.ts"}, {named("Thing")}}}},
             {"web/x.ts", "m:web", {{"Thing"}}},
             {"web/y.ts", "m:web", {{"Thing"}}},
             {"web/one.ts", "m:web", {}, {{"./x", {"web/x.ts"}, {named("Thing")}}}},
             {"web/shapes.ts", "m:web", {{"Circle"}, {"Hush", "", Visibility::private_}}},
             {"web/alias.ts", "m:web", {}, {{"./shapes", {"web/shapes.ts"}, {named("Circle", "Round")}}}},
             {"web/index.ts", "m:web", {}, {{"./shapes", {"web/shapes.ts"}, {named("*")}, true}}},
             {"web/through.ts", "m:web", {}, {{"./index", {"web/index.ts"}, {named("Circle", "Ring")}}}},
             {"web/r1.ts", "m:web", {}, {{"./r2", {"web/r2.ts"}, {named("*")}, true}}},
             {"web/r2.ts", "m:web", {},
              {{"./r1", {"web/r1.ts"}, {named("*")}, true}, {"./shapes", {"web/shapes.ts"}, {named("*")}, true}}},
             {"web/cycle.ts", "m:web", {}, {{"./r1", {"web/r1.ts"}, {named("Circle", "Loop")}}}},
             {"web/c1.ts", "m:web", {}, {{"./c2", {"web/c2.ts"}, {named("*")}, true}}},
             {"web/c2.ts", "m:web", {}, {{"./c1", {"web/c1.ts"}, {named("*")}, true}}},
             {"web/closed.ts", "m:web", {}, {{"./c1", {"web/c1.ts"}, {named("Circle", "Shut")}}}},
             {"web/outside.ts", "m:web", {}, {{"react", {}, {named("Circle")}}}},
             {"web/hush.ts", "m:web", {}, {{"./shapes", {"web/shapes.ts"}, {named("Hush")}}}},
             {"web/secret.ts", "m:web", {}, {{"../lib/s", {"lib/s.ts"}, {named("Secret")}}}},
             {"lib/s.ts", "m:lib", {{"Secret", "", Visibility::private_}, {"Open"}}},
             {"web/open.ts", "m:web", {}, {{"../lib/s", {"lib/s.ts"}, {named("Open")}}}}});
  // Dup is declared with the id type:web/b#Dup first and type:web/a#Dup second, and the expected
  // answer is the latter: "first" means the order of ids, not of declarations. For Loop, the alias
  // is turned back into Circle, r1 leads to r2, and r2 leads both back to r1 and on to shapes.ts,
  // so the search must drop the visited file and still take the other branch.
  const LookupCase cases[] = {
      {"declared twice in the file: the first id", "web/a.ts", "Dup", "", "type:web/a#Dup"},
      {"inside the enclosing type: the nested one", "web/a.ts", "Item", "Outer", "type:web/a.ts#Outer.Item"},
      {"elsewhere: the file-level one", "web/a.ts", "Item", "", "type:web/a.ts#Item"},
      {"in another scope: the file-level one", "web/a.ts", "Item", "Other", "type:web/a.ts#Item"},
      {"two imported types of one name: none", "web/two.ts", "Thing", "", nullptr},
      {"one imported type", "web/one.ts", "Thing", "", "type:web/x.ts#Thing"},
      {"an alias: the type under its own name", "web/alias.ts", "Round", "", "type:web/shapes.ts#Circle"},
      {"an alias through a re-export", "web/through.ts", "Ring", "", "type:web/shapes.ts#Circle"},
      {"an alias through a re-export cycle", "web/cycle.ts", "Loop", "", "type:web/shapes.ts#Circle"},
      {"a re-export cycle that declares nothing", "web/closed.ts", "Shut", "", nullptr},
      {"an import from outside the tree: none", "web/outside.ts", "Circle", "", nullptr},
      {"a private type of the same module: found", "web/hush.ts", "Hush", "", "type:web/shapes.ts#Hush"},
      {"a private type of another module: none", "web/secret.ts", "Secret", "", nullptr},
      {"a public type of a reached module", "web/open.ts", "Open", "", "type:lib/s.ts#Open"},
      {"a file outside the tree", "web/gone.ts", "Circle", "", nullptr},
  };
  expect_answers(tree.resolver, cases);
}

TEST(Lookup, JavaWays) {
  // The three Things carry explicit ids because all belong to m:java without a scope and would
  // otherwise share type:m:java#Thing. m:java has an edge to m:dep but none to m:far, which
  // separates the visibility cases from the reach case.
  FilledTree tree({module("m:java", "java", "java"), module("m:dep", "dep", "dep"), module("m:far", "far", "far")},
            {{"m:java", "m:dep"}},
            {{"java/j/A.java", "m:java", {},
              {{"p.Thing", {"java/p/Thing.java"}}, {"q.Thing", {"java/q/Thing.java"}}}},
             {"java/j/Thing.java", "m:java", {{"Thing", "", Visibility::public_, "type:m:java#j.Thing"}}},
             {"java/p/Thing.java", "m:java", {{"Thing", "", Visibility::public_, "type:m:java#p.Thing"}}},
             {"java/q/Thing.java", "m:java", {{"Thing", "", Visibility::public_, "type:m:java#q.Thing"}}},
             {"java/j/B.java", "m:java", {}, {{"org.lib.Thing", {}}}},
             {"java/j/C.java", "m:java"},
             {"java/t/Probe.java", "m:java", {{"Probe"}}, {}, true},
             {"java/t/ProbeTest.java", "m:java", {}, {}, true},
             {"java/k/Low.java", "m:java", {{"Low", "Outer.Inner"}}},
             {"dep/D.java", "m:dep", {{"Shared"}, {"Kept", "", Visibility::internal}}},
             {"far/F.java", "m:far", {{"Remote"}}}});
  // An import that names the type settles the question even when it gives no answer. A.java
  // imports two Things and B.java one from a library, and neither falls back to the Thing in its
  // own folder, which C.java, without imports, does find. Low is scoped Outer.Inner: the asking
  // scope Outer.Inner.Deep lies inside it, and the qualifier Inner is its last part.
  const LookupCase cases[] = {
      {"two imported types, though one is in the folder: none", "java/j/A.java", "Thing", "", nullptr},
      {"the folder's type", "java/j/C.java", "Thing", "", "type:m:java#j.Thing"},
      {"a library import of a name the tree declares: none", "java/j/B.java", "Thing", "", nullptr},
      {"production code naming test code: none", "java/j/C.java", "Probe", "", nullptr},
      {"test code naming test code", "java/t/ProbeTest.java", "Probe", "", "type:m:java#Probe"},
      {"the module's type in an enclosing scope", "java/j/C.java", "Low", "Outer.Inner.Deep", "type:m:java#Outer.Inner.Low"},
      {"the module's type in another scope: none", "java/j/C.java", "Low", "Elsewhere", nullptr},
      {"a public type of a reached module", "java/j/C.java", "Shared", "", "type:m:dep#Shared"},
      {"an internal type of a reached module: none", "java/j/C.java", "Kept", "", nullptr},
      {"a module not reached: none", "java/j/C.java", "Remote", "", nullptr},
      {"a qualifier that is a dotted tail of the scope", "java/j/C.java", "Inner.Low", "", "type:m:java#Outer.Inner.Low"},
      {"a qualifier that names another scope: none", "java/j/C.java", "Other.Low", "", nullptr},
  };
  expect_answers(tree.resolver, cases);
}

TEST(Lookup, IncludedFilesThatDisagreeFallToTheFolder) {
  FilledTree tree({module("m:c", "c", "c"), module("m:d", "d", "d")}, {{"m:c", "m:d"}},
            {{"c/main.cpp", "m:c", {}, {{"inc/all.h", {"c/inc/all.h"}}}},
             {"c/inc/all.h", "m:c", {}, {{"a.h", {"c/inc/a.h"}}, {"../../d/b.h", {"d/b.h"}}}},
             {"c/inc/a.h", "m:c", {{"Gadget"}}},
             {"d/b.h", "m:d", {{"Gadget"}, {"Only"}}},
             {"c/gadget.h", "m:c", {{"Gadget"}}}});
  const LookupCase cases[] = {
      {"two included types: the folder's", "c/main.cpp", "Gadget", "", "type:m:c#Gadget"},
      {"one type through a chain of includes", "c/main.cpp", "Only", "", "type:m:d#Only"},
  };
  expect_answers(tree.resolver, cases);
}

TEST(Lookup, AModulePathLeadsThroughTheLanguagesImports) {
  // No import is written in these files and Rust does not search the folder for a bare name, so
  // the answer must come from reading `crate` as the path to src/main.rs. The second case gets to
  // the same file and ends empty because Gone is not declared in it.
  FilledTree tree({module("cargo:app", "app", "app")}, {},
            {{"app/src/main.rs", "cargo:app", {{"Conn"}}},
             {"app/src/net.rs", "cargo:app"},
             {"app/src/net/tcp.rs", "cargo:app"}});
  const LookupCase cases[] = {
      {"the crate root's type", "app/src/net/tcp.rs", "crate.Conn", "", "type:app/src/main.rs#Conn"},
      {"no such type there", "app/src/net/tcp.rs", "crate.Gone", "", nullptr},
  };
  expect_answers(tree.resolver, cases);
}

TEST(Lookup, CachesKeepNamesApartWhenTheirDigestsCollide) {
  FilledTree tree({module("m:web", "web", "web")}, {},
            {{"web/k.ts", "m:web", {{"Own"}},
              {{"./a", {"web/a.ts"}, {named("A")}}, {"./b", {"web/b.ts"}, {named("B")}}}},
             {"web/a.ts", "m:web", {{"A"}}},
             {"web/b.ts", "m:web", {{"B"}}}});
  // Every key gets the digest 7, so entries for different names, files and scopes collide. The
  // answers stay apart only if a cache compares the key itself and not just its digest; otherwise
  // the question for B could return the file found for A.
  Lookup lookup(tree.resolver, [](std::span<const std::string_view>) -> std::uint64_t { return 7; });
  const auto k = tree.resolver.file_number("web/k.ts");
  const auto a = tree.resolver.file_number("web/a.ts");
  const auto b = tree.resolver.file_number("web/b.ts");
  for (int round = 0; round < 2; ++round) {  // the second round answers from the caches
    SCOPED_TRACE(round);
    EXPECT_EQ(*lookup.importing(k, "A", false), FileSet{a});
    EXPECT_EQ(*lookup.importing(k, "B", false), FileSet{b});
    const auto own = lookup.resolve_in("web/k.ts", "Own", "");
    const auto found_a = lookup.resolve_in("web/k.ts", "A", "");
    const auto found_b = lookup.resolve_in("web/k.ts", "B", "");
    // The same name and file as before but with a scope, so the scope has to be part of what the
    // cache compares.
    const auto scoped = lookup.resolve_in("web/k.ts", "A", "Own");
    // All four answers are checked before any is dereferenced below.
    ASSERT_TRUE(own && found_a && found_b && scoped);
    EXPECT_EQ(tree.resolver.types[*own].id, "type:web/k.ts#Own");
    EXPECT_EQ(tree.resolver.types[*found_a].id, "type:web/a.ts#A");
    EXPECT_EQ(tree.resolver.types[*found_b].id, "type:web/b.ts#B");
    EXPECT_EQ(tree.resolver.types[*scoped].id, "type:web/a.ts#A");
  }
}

TEST(Lookup, ImportingIncludedAndFollow) {
  // In the C++ part main.cpp includes itself, and b.h leads back to both main.cpp and a.h. In the
  // TypeScript part t.ts has one import of each form, and re.ts hands on Z under the name X, so a
  // search for X must go on as a search for Z from there.
  FilledTree tree({module("m:c", "c", "c")}, {},
            {{"c/main.cpp", "m:c", {}, {{"a.h", {"c/a.h"}}, {"self.h", {"c/main.cpp"}}}},
             {"c/a.h", "m:c", {}, {{"b.h", {"c/b.h"}}}},
             {"c/b.h", "m:c", {}, {{"a.h", {"c/a.h"}}, {"main.cpp", {"c/main.cpp"}}}},
             {"c/t.ts", "m:c", {},
              {{"./whole", {"c/w.ts"}}, {"./named", {"c/n.ts"}, {named("Other")}},
               {"./renamed", {"c/r.ts"}, {named("X", "Y")}}, {"./star", {"c/s.ts"}, {named("*")}},
               {"./re", {"c/re.ts"}, {named("X")}}}},
             {"c/w.ts", "m:c"},
             {"c/n.ts", "m:c"},
             {"c/r.ts", "m:c"},
             {"c/s.ts", "m:c"},
             {"c/re.ts", "m:c", {}, {{"./re2", {"c/re2.ts"}, {named("Z", "X")}, true}}},
             {"c/re2.ts", "m:c", {}, {{"./decl", {"c/decl.ts"}, {named("*")}, true}, {"./past", {"c/past.ts"}, {named("*")}, true}}},
             {"c/decl.ts", "m:c", {{"Z"}}, {{"./past", {"c/past.ts"}, {named("*")}, true}}},
             {"c/past.ts", "m:c"}});
  const auto& resolver = tree.resolver;
  const auto n = [&](const char* path) { return resolver.file_number(path); };
  Lookup lookup(resolver);
  // `included` walks on through includes of includes: a.h is direct and b.h comes through a.h.
  EXPECT_EQ(*lookup.included(n("c/main.cpp")), (FileSet{n("c/a.h"), n("c/b.h")}))
      << "a cycle back to the file ends, and the file is not its own include";
  EXPECT_EQ(*lookup.importing(n("c/t.ts"), "X", false), (FileSet{n("c/w.ts"), n("c/s.ts"), n("c/re.ts")}))
      << "whole imports, \"*\" and the name itself count; another name or an alias does not";
  // With the last argument true, re.ts turns X into Z and leads to re2.ts, whose two "*"
  // re-exports add decl.ts and past.ts. r.ts stays out, since t.ts knows its X as Y, and n.ts
  // stays out because it is imported for Other alone.
  EXPECT_EQ(*lookup.importing(n("c/t.ts"), "X", true),
            (FileSet{n("c/w.ts"), n("c/s.ts"), n("c/re.ts"), n("c/re2.ts"), n("c/decl.ts"), n("c/past.ts")}))
      << "following re-exports, renamed on the way";
  FileSet set{n("c/re2.ts")};
  resolver.follow(set, "Z");
  EXPECT_EQ(set, (FileSet{n("c/re2.ts"), n("c/decl.ts"), n("c/past.ts")}));
  // Starting from decl.ts alone is what shows the stop: decl.ts re-exports past.ts too, but it
  // declares Z itself. In the set above past.ts was reached from re2.ts, so that result could not
  // tell.
  FileSet declared{n("c/decl.ts")};
  resolver.follow(declared, "Z");
  EXPECT_EQ(declared, FileSet{n("c/decl.ts")}) << "a file that declares the name ends the chain";
}

TEST(Lookup, LongReExportChainsAndCyclesNeedNoStack) {
  constexpr int count = 20000;
  std::vector<File> files;
  for (int at = 0; at < count; ++at) {
    // The modulo closes the ring: f19999 re-exports f0. No file in it declares Far, so a search
    // has to pass through all 20,000 files and then notice that it is back at the start.
    const auto next = "w/f" + std::to_string((at + 1) % count) + ".ts";
    files.push_back({"w/f" + std::to_string(at) + ".ts", "m:w", {}, {{"./next", {next}, {named("*")}, true}}});
  }
  files.push_back({"w/use.ts", "m:w", {}, {{"./f0", {"w/f0.ts"}, {named("Far", "Near")}}}});
  FilledTree tree({module("m:w", "w", "w")}, {}, files);
  Lookup lookup(tree.resolver);
  // The count covers the ring and leaves out use.ts, which asked. A walk that recursed once per
  // file would need a stack frame for each of the 20,000.
  EXPECT_EQ(lookup.included(tree.resolver.file_number("w/use.ts"))->size(), static_cast<std::size_t>(count));
  EXPECT_FALSE(lookup.resolve_in("w/use.ts", "Near", "").has_value());
  // The starting file stays in the set, so following from f0 gives exactly the size of the ring.
  FileSet set{tree.resolver.file_number("w/f0.ts")};
  tree.resolver.follow(set, "Far");
  EXPECT_EQ(set.size(), static_cast<std::size_t>(count));
}

TEST(Lookup, Owner) {
  FilledTree tree({module("m:a", "a", "a"), module("m:b", "b", "b")}, {{"m:a", "m:b"}},
            {{"a/x.java", "m:a", {{"Here", "pkg"}}}, {"b/y.java", "m:b", {{"There"}}}});
  Lookup lookup(tree.resolver);
  using Owner = std::optional<std::pair<std::string, std::string>>;
  // A type name is looked up in the file's own module and answered with its id and qualified name,
  // here with the scope pkg although the question gave none.
  EXPECT_EQ(lookup.owner("a/x.java", "Here", std::nullopt, "s"), (Owner{{"type:m:a#pkg.Here", "pkg.Here"}}));
  // m:b is reached from m:a, yet its type cannot own code in a/x.java. The file id passed along is
  // not used as a substitute either: it counts only when no type name is given, as in the fourth
  // check, where it is returned together with the label "s".
  EXPECT_EQ(lookup.owner("a/x.java", "There", "file:a/x.java", "s"), Owner{}) << "a type of another module";
  EXPECT_EQ(lookup.owner("gone.java", "Here", std::nullopt, "s"), Owner{});
  EXPECT_EQ(lookup.owner("a/x.java", std::nullopt, "file:a/x.java", "s"), (Owner{{"file:a/x.java", "s"}}));
  EXPECT_EQ(lookup.owner("a/x.java", std::nullopt, std::nullopt, "s"), Owner{});
}

TEST(Lookup, TextTests) {
  const auto type = [](std::string qualified, std::string file, const char* extension) {
    TypeNode node;
    node.qualified = std::move(qualified);
    node.file = std::move(file);
    // The language comes from the extension argument and not from the file's path, so the two have
    // to be kept matching by hand in the tables below.
    node.language = static_cast<std::uint32_t>(*code_index(std::string("x.") + extension));
    return node;
  };
  struct NamesIt {
    TypeNode type;
    const char* qualifier;
    bool expected;
  };
  // A qualifier must match whole dotted parts at the end of the scope: for a.b.c.T, "b.c" fits,
  // "bc" is no part, and "a.b" sits at the front. Rust and TypeScript types may also be named by
  // their file's path, which Java's may not: crate.net.tcp fits src/net/tcp.rs, mod.rs counts as
  // its folder net, and tcp.d.ts counts as tcp.
  const NamesIt names[] = {
      {type("a.b.c.T", "x/y.java", "java"), "a.b.c", true},
      {type("a.b.c.T", "x/y.java", "java"), "b.c", true},
      {type("a.b.c.T", "x/y.java", "java"), "c", true},
      {type("a.b.c.T", "x/y.java", "java"), "bc", false},
      {type("a.b.c.T", "x/y.java", "java"), "a.b", false},
      {type("T", "x/y.java", "java"), "y", false},
      {type("T", "src/net/tcp.rs", "rs"), "crate.net.tcp", true},
      {type("T", "src/net/tcp.d.ts", "ts"), "tcp", true},
      {type("T", "src/net/mod.rs", "rs"), "super.net", true},
      {type("Outer.T", "src/a.rs", "rs"), "Outer", true},
      {type("T", "src/a.rs", "rs"), "b", false},
  };
  for (const auto& each : names) {
    SCOPED_TRACE(std::string(each.type.qualified) + " / " + each.qualifier);
    EXPECT_EQ(names_it(each.type, each.qualifier), each.expected);
  }
  struct Scoped {
    const char* qualified;
    const char* scope;
    bool encloses;
    std::int64_t nesting;
  };
  // The nesting number is the length in characters of the type's scope, or -1 when that scope does
  // not enclose the asking one. From A.B.C, a type A.T would score 1 and A.B.T scores 3, so the
  // larger number is the inner type. A scope must end at a dot to enclose: A encloses A.B but not
  // AB. A type without a scope encloses everything and scores 0.
  const Scoped scoped[] = {
      {"T", "Any", true, 0},      {"A.T", "A", true, 1},  {"A.T", "A.B", true, 1}, {"A.T", "AB", false, -1},
      {"A.B.T", "A", false, -1}, {"A.B.T", "A.B.C", true, 3}, {".T", "X", true, 0}, {"A.T", "", false, -1},
  };
  for (const auto& each : scoped) {
    SCOPED_TRACE(std::string(each.qualified) + " in " + each.scope);
    EXPECT_EQ(encloses(each.qualified, each.scope), each.encloses);
    EXPECT_EQ(nesting(type(each.qualified, "f.java", "java"), each.scope), each.nesting);
  }
  // Joined together, each of the three lists reads "ab". Their digests must differ all the same,
  // so the boundaries between parts, and even an empty last part, have to enter the digest.
  const std::array<std::string_view, 1> joined{"ab"};
  const std::array<std::string_view, 2> parted{"a", "b"};
  const std::array<std::string_view, 2> moved{"ab", ""};
  EXPECT_NE(digest(joined), digest(parted));
  EXPECT_NE(digest(joined), digest(moved));
  EXPECT_NE(digest(parted), digest(moved));
}

}  // namespace
}  // namespace qv_arch::code::resolve
