// The resolution driver over small trees read by the real readers: which files
// take part and which are test code, the graph it links, the same graph for any
// number of threads and for facts whose shared texts another run made, and
// how it cuts the work and reports progress.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "code/resolve/code_graph_dump.hpp"
#include "code/resolve/source_tree.hpp"
#include "qv_testing/build_paths.hpp"

namespace qv_arch::code::resolve {
namespace {

using graph::Ecosystem;
using graph::Kind;
using testing::module_in;
using testing::SourceTree;

const std::size_t THREAD_COUNTS[] = {1, 2, 3, 4, 8, 15, 64};

SourceTree mixed_tree() {
  SourceTree tree;
  tree.modules = {module_in("npm:web", "web", Ecosystem::npm), module_in("python:py", "py", Ecosystem::python),
                  module_in("cargo:rs", "rs", Ecosystem::cargo), module_in("npm:kit", "kit", Ecosystem::npm)};
  tree.edges = {{"npm:web", "npm:kit"}};
  tree.read("web/src/shape.ts", "export interface Shape {\n  area(): number;\n  name(): string;\n}\n")
      .read("web/src/circle.ts",
            "import { Shape } from \"./shape\";\n"
            "export class Circle implements Shape {\n  r: number = 1;\n"
            "  area(): number { return 3 * this.r; }\n  name(): string { return \"c\"; }\n}\n")
      .read("web/src/square.ts",
            "export class Square {\n  area(): number { return 1; }\n  name(): string { return \"s\"; }\n}\n")
      .read("web/src/base.ts", "export class Base {\n  id(): number { return 0; }\n}\n")
      .read("web/src/derived.ts",
            "import { Base } from \"./base\";\n"
            "export class Derived extends Base {\n  held: Base;\n  id(): number { return 1; }\n}\n")
      .read("web/src/index.ts",
            "import { Circle } from \"./circle\";\nimport { Square } from \"./square\";\n"
            "import React from \"react\";\nexport * from \"./derived\";\n"
            "export function all(): Circle[] {\n  const c = new Circle();\n  return [c];\n}\n"
            "export const s = new Square();\nconst where = \"./assets/logo.png\";\n")
      .read("web/test/circle.test.ts",
            "import { Circle } from \"../src/circle\";\nconst c = new Circle();\nc.area();\n")
      .read("kit/index.ts", "export function helper(): number { return 1; }\n")
      .read("py/app/models.py", "class Model:\n    def save(self):\n        pass\n")
      .read("py/app/views.py",
            "from app.models import Model\n\nclass View(Model):\n    def show(self):\n        m = Model()\n"
            "        return m\n")
      .read("rs/src/lib.rs",
            "pub mod shapes;\npub struct Point { x: i32 }\npub trait Draw { fn draw(&self); }\n"
            "impl Draw for Point { fn draw(&self) {} }\n")
      .read("rs/src/shapes.rs", "use crate::Point;\npub struct Line { a: Point, b: Point }\n")
      .read("rs/src/stray.py", "class Stray:\n    pass\n")    // Python inside a Cargo module takes no part
      .read("notes/readme.ts", "export class Nowhere {}\n");  // owned by no module
  // One class declared in many files of a module: its edge's place and its
  // bindings' order come from whichever file links first, so only putting the
  // chunks back in order keeps them the same for every thread count.
  tree.modules.push_back(module_in("folders:jv", "jv", Ecosystem::folders));
  Facts target;
  target.types.push_back(TypeFact{.name = "Target", .word = "class", .span = {1, 1, 0, 0}});
  tree.made("jv/Target.java", std::move(target));
  for (int at = 0; at < 12; ++at) {
    Facts part;
    part.types.push_back(TypeFact{.name = "Shared", .word = "class", .span = {1, 30, 0, 0}});
    const auto line = static_cast<std::uint64_t>(at + 2);
    part.uses.push_back({"Target", shared_text("Shared"), line, at % 2 == 0 ? UseKind::field : UseKind::code});
    part.bindings.push_back({shared_text("Shared"), fmt::format("held{}", at), "Target", UseKind::field, line});
    tree.made(fmt::format("jv/Part{:02}.java", at), std::move(part));
  }
  return tree;
}

const CodeEdge* edge(const CodeGraph& graph, std::string_view from, std::string_view to) {
  for (const auto& each : graph.edges_from(from)) {
    if (each.to == to) return &each;
  }
  return nullptr;
}

TEST(Resolve, AMixedTree) {
  const CodeGraph graph = mixed_tree().resolved();
  struct Case {
    const char* from;
    const char* to;
    EdgeKind kind;
    std::set<UseKind> uses;
    const char* path;
    std::uint64_t line;
  };
  const Case cases[] = {
      {"type:web/src/circle.ts#Circle",
       "type:web/src/shape.ts#Shape",
       EdgeKind::implements,
       {UseKind::code},
       "web/src/circle.ts",
       2},
      // Only the shape of its methods says so: no use, the class's own place.
      {"type:web/src/square.ts#Square",
       "type:web/src/shape.ts#Shape",
       EdgeKind::implements,
       {},
       "web/src/square.ts",
       1},
      {"type:web/src/derived.ts#Derived",
       "type:web/src/base.ts#Base",
       EdgeKind::inherits,
       {UseKind::field, UseKind::code},
       "web/src/derived.ts",
       2},
      {"file:web/src/index.ts",
       "type:web/src/circle.ts#Circle",
       EdgeKind::uses,
       {UseKind::signature, UseKind::construct},
       "web/src/index.ts",
       5},
      {"type:rs/src/lib.rs#Point",
       "type:rs/src/lib.rs#Draw",
       EdgeKind::implements,
       {UseKind::code},
       "rs/src/lib.rs",
       4},
      {"type:rs/src/shapes.rs#Line",
       "type:rs/src/lib.rs#Point",
       EdgeKind::uses,
       {UseKind::field},
       "rs/src/shapes.rs",
       2},
      {"type:py/app/views.py#View",
       "type:py/app/models.py#Model",
       EdgeKind::inherits,
       {UseKind::construct, UseKind::code},
       "py/app/views.py",
       3},
      // The import itself uses the name it brings.
      {"file:py/app/views.py", "type:py/app/models.py#Model", EdgeKind::uses, {UseKind::code}, "py/app/views.py", 1},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(std::string(each.from) + " -> " + each.to);
    const CodeEdge* found = edge(graph, each.from, each.to);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->kind, each.kind);
    EXPECT_EQ(found->uses, each.uses);
    EXPECT_EQ(found->place, (graph::Place{each.path, each.line, std::nullopt}));
  }
  EXPECT_EQ(graph.edges.size(), 11u) << testing::dump(graph);
  const CodeEdge* shared = edge(graph, "type:folders:jv#Shared", "type:folders:jv#Target");
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->place, (graph::Place{"jv/Part00.java", 2, std::nullopt}));
  EXPECT_EQ(shared->uses, (std::set<UseKind>{UseKind::field, UseKind::code}));
  ASSERT_EQ(graph.bindings.at("type:folders:jv#Shared").size(), 12u);
  EXPECT_EQ(graph.bindings.at("type:folders:jv#Shared").back().name, "held11");

  // A Python file in a Cargo module and a file of no module take no part.
  EXPECT_FALSE(graph.modules.contains("rs/src/stray.py"));
  EXPECT_FALSE(graph.modules.contains("notes/readme.ts"));
  EXPECT_EQ(graph.modules.size(), 25u);
  EXPECT_EQ(graph.tests, (graph::Texts{"web/test/circle.test.ts"}));
  EXPECT_TRUE(graph.file_edges.contains(std::pair<std::string, std::string>("web/src/index.ts", "web/src/derived.ts")));
  ASSERT_TRUE(graph.unresolved.contains("npm:web"));
  EXPECT_TRUE(graph.unresolved.at("npm:web").contains("react"));
  EXPECT_TRUE(graph.unresolved.at("npm:web").contains("./assets/logo.png"));
  EXPECT_EQ(graph.unresolved.size(), 5u);
  EXPECT_TRUE(graph.unresolved.at("npm:kit").empty());
  // Functions belong to their type, or to the file's loose code.
  EXPECT_EQ(graph.functions.at("web/src/index.ts").front().owner, "file:web/src/index.ts");
  EXPECT_EQ(graph.functions.at("web/src/circle.ts").front().owner, "type:web/src/circle.ts#Circle");
}

TEST(Resolve, TheSameGraphForAnyThreadCount) {
  const SourceTree tree = mixed_tree();
  const std::string expected = testing::dump(tree.resolved(1));
  for (const auto threads : THREAD_COUNTS) {
    SCOPED_TRACE(threads);
    EXPECT_EQ(testing::dump(tree.resolved(threads)), expected);
  }
}

TEST(Resolve, FactsWhoseSharedTextsAnotherRunMadeChangeNothing) {
  const SourceTree tree = mixed_tree();
  SourceTree again = tree;
  // Stored and loaded back, as a later run finds them: every shared text is a new copy.
  for (auto& [path, facts] : again.facts) {
    auto loaded = Facts::from_cbor(facts->to_cbor());
    ASSERT_TRUE(loaded.has_value()) << path;
    loaded->share();
    facts = std::make_shared<const Facts>(std::move(*loaded));
  }
  EXPECT_EQ(testing::dump(again.resolved(3)), testing::dump(tree.resolved(8)));
}

// Every n-th source file of a package's tree, as the reader reads it.
void sample(SourceTree& tree, const std::filesystem::path& root, std::string_view prefix, std::size_t every) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const auto extension = entry.path().extension();
    if (entry.is_regular_file() && (extension == ".ts" || extension == ".js")) found.push_back(entry.path());
  }
  std::ranges::sort(found);
  for (std::size_t at = 0; at < found.size(); at += every) {
    std::ifstream in(found[at], std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    tree.read(std::string(prefix) + "/" + std::filesystem::relative(found[at], root).generic_string(), text.str());
  }
}

TEST(Resolve, TheSameGraphForAnyThreadCountOverRealPackages) {
  const std::filesystem::path modules = std::filesystem::path(qv_testing::build::corpora) / "node_modules";
  SourceTree tree;
  tree.modules = {module_in("npm:three", "three", Ecosystem::npm, Kind::library, "three"),
                  module_in("npm:rxjs", "rxjs", Ecosystem::npm, Kind::library, "rxjs")};
  // Every fourth file keeps the run short and still leaves many imports that resolve.
  sample(tree, modules / "three" / "src", "three/src", 4);
  sample(tree, modules / "rxjs" / "src", "rxjs/src", 4);
  ASSERT_GT(tree.facts.size(), 200u);
  const CodeGraph one = tree.resolved(1);
  EXPECT_GT(one.edges.size(), 50u);
  EXPECT_GT(one.file_edges.size(), 50u);
  const std::string expected = testing::dump(one);
  for (const auto threads : THREAD_COUNTS) {
    SCOPED_TRACE(threads);
    EXPECT_EQ(testing::dump(tree.resolved(threads)), expected);
  }
}

// Files of no interest but their number: each in a module, each with facts.
SourceTree numbered(std::size_t count) {
  SourceTree tree;
  tree.modules = {module_in("folders:.", "", Ecosystem::folders)};
  for (std::size_t at = 0; at < count; ++at) tree.made(fmt::format("f{:03}.ts", at), Facts{});
  return tree;
}

TEST(Resolve, WorkIsCutByThreadsAndProgressIsReportedPerChunk) {
  {
    const Chunking plan = chunking(10, 1);
    EXPECT_EQ(plan.import_chunks, 1u);
    EXPECT_EQ(plan.import_chunk, 10u);
    EXPECT_EQ(plan.link_chunk, 3u);
    EXPECT_EQ(plan.link_chunks, 4u);
    EXPECT_EQ(plan.workers, 1u);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
    numbered(10).resolved(1, [&](std::uint64_t done, std::uint64_t total) { seen.emplace_back(done, total); });
    EXPECT_EQ(seen, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{3, 10}, {6, 10}, {9, 10}, {10, 10}}));
  }
  {
    const Chunking plan = chunking(100, 8);
    EXPECT_EQ(plan.import_chunks, 8u);
    EXPECT_EQ(plan.import_chunk, 13u);  // seven of 13 and one of 9
    EXPECT_EQ(plan.link_chunk, 4u);
    EXPECT_EQ(plan.link_chunks, 25u);
    EXPECT_EQ(plan.workers, 8u);
    std::mutex guard;
    std::multiset<std::uint64_t> seen;
    std::set<std::thread::id> threads;
    numbered(100).resolved(8, [&](std::uint64_t done, std::uint64_t total) {
      const std::scoped_lock lock(guard);
      EXPECT_EQ(total, 100u);
      seen.insert(done);
      threads.insert(std::this_thread::get_id());
    });
    std::multiset<std::uint64_t> every_fourth;
    for (std::uint64_t done = 4; done <= 100; done += 4) every_fourth.insert(done);
    EXPECT_EQ(seen, every_fourth);
    EXPECT_LE(threads.size(), 8u);
    EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
  }
  {
    // Nothing takes part: an empty graph, and no progress to tell.
    bool told = false;
    SourceTree empty = numbered(0);
    empty.made("notes/readme.txt", Facts{});
    const CodeGraph graph = empty.resolved(4, [&](std::uint64_t, std::uint64_t) { told = true; });
    EXPECT_EQ(graph, CodeGraph{});
    EXPECT_FALSE(told);
  }
}

TEST(Resolve, TestCode) {
  {
    // Every file of a test module is test code, whatever its folder says.
    SourceTree tree;
    tree.modules = {module_in("npm:checks", "checks", Ecosystem::npm, Kind::test)};
    tree.read("checks/src/probe.ts", "export class Probe {}\nconsole.log(1);\n");
    const CodeGraph graph = tree.resolved();
    ASSERT_EQ(graph.types.size(), 1u);
    EXPECT_TRUE(graph.types.front().test);
    ASSERT_EQ(graph.files.size(), 1u);
    EXPECT_TRUE(graph.files.front().test);
    EXPECT_EQ(graph.tests, (graph::Texts{"checks/src/probe.ts"}));
  }
  {
    // Aside folders below the module's own folder mark test code.
    SourceTree tree;
    tree.modules = {module_in("npm:app", "app", Ecosystem::npm)};
    tree.read("app/examples/demo.ts", "export class Demo {}\n").read("app/src/main.ts", "export class Main {}\n");
    EXPECT_EQ(tree.resolved().tests, (graph::Texts{"app/examples/demo.ts"}));
  }
  struct Case {
    const char* what;
    std::vector<const char*> files;
    const char* named_by;  // a file whose facts name "test/helpers.py" as test code
    bool helpers_test;
  };
  const Case cases[] = {
      {"a test folder without test-like names ships as code", {"test/helpers.py", "test/data.py"}, nullptr, false},
      {"unless a file declares it test code", {"test/helpers.py", "test/data.py"}, "lib/core.py", true},
      {"a test-like name makes the folder test code", {"test/helpers.py", "test/test_data.py"}, nullptr, true},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.what);
    SourceTree tree;
    tree.modules = {module_in("python:.", "", Ecosystem::python)};
    for (const char* path : each.files) tree.read(path, "class Helper:\n    pass\n");
    Facts core = code::read("lib/core.py", "x = 1\n");
    if (each.named_by != nullptr) core.test_files.push_back("test/helpers.py");
    tree.made("lib/core.py", std::move(core));
    EXPECT_EQ(tree.resolved().tests.contains("test/helpers.py"), each.helpers_test);
  }
}

}  // namespace
}  // namespace qv_arch::code::resolve
