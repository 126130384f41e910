// The code of a tree: each file version read once, what is known taken from
// memory, large and missing blobs read as empty facts, a reading ahead of need
// stepping aside for one the person waits for, and the linked code graph kept
// per tree and include hints.

#include "qv_client_core/architecture/code.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "qv_arch/code/facts.hpp"
#include "qv_arch/code/languages.hpp"
#include "qv_client_core/architecture/board.hpp"
#include "qv_client_core/architecture/graphs.hpp"
#include "qv_client_core/architecture/parts.hpp"
#include "qv_git/parallel.hpp"
#include "qv_testing/git_world.hpp"

namespace qv_client_core::architecture {
namespace {

using qv_testing::git;
using qv_testing::write_file;

// The helpers open the one world repository anew on each call, so a record or graph that two calls
// share is kept outside the Repo object. The tests tell kept results from fresh ones by comparing
// pointers, not contents.
class CodeAt : public ::testing::Test {
 protected:
  qv_git::Repo repo() { return *qv_git::Repo::open(world_.repo); }
  // Writes over the working tree and removes nothing, so files of an earlier commit() are part of
  // later trees too. The id returned is that of the tree, not of the commit, because that is what
  // the readings are keyed by.
  std::string commit(const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [path, text] : files) write_file(world_.repo / path, text);
    git(world_.repo, {"add", "-A"});
    git(world_.repo, {"commit", "-q", "-m", "files"});
    return git(world_.repo, {"rev-parse", "HEAD^{tree}"});
  }
  // A failed reading is recorded as a test failure and an empty Graph is handed on, so a caller
  // may use the result without checking it.
  qv_arch::graph::Graph graph(const std::string& tree) {
    auto read = graph_at(repo(), tree);
    EXPECT_TRUE(read) << (read ? "" : read.error().text());
    return read ? read->graph : qv_arch::graph::Graph{};
  }
  FactsMap read(const std::string& tree) {
    auto got = facts_at(repo(), tree, graph(tree));
    EXPECT_TRUE(got) << (got ? "" : got.error().text());
    return got ? *got : FactsMap{};
  }
  // The order is the map's own, and the expected lists in the tests are written in ascending path
  // order to match it.
  std::vector<std::string> paths(const FactsMap& facts) {
    std::vector<std::string> out;
    for (const auto& [path, _] : facts) out.push_back(path);
    return out;
  }

  qv_testing::GitWorld world_;
};

TEST_F(CodeAt, ReadsTheSourceFilesOnlyAndEachVersionOnce) {
  // The Go file is a source but lies under vendor/, and notes.txt is in no source language;
  // neither may appear among the facts.
  const auto first = commit({{"src/lib.rs", "fn a() {}\n"},
                             {"app/main.py", "def f():\n    return 1\n"},
                             {"vendor/x/y.go", "package y\n"},
                             {"notes.txt", "text\n"}});
  auto once = read(first);
  EXPECT_EQ(paths(once), (std::vector<std::string>{"app/main.py", "src/lib.rs"}));
  auto again = read(first);
  EXPECT_EQ(again.at("src/lib.rs"), once.at("src/lib.rs")) << "the same kept record";

  // Only src/lib.rs gets new text. app/main.py is still in the working tree, so the second tree
  // names the same blob for it and its record must be the very one handed out before.
  const auto second = commit({{"src/lib.rs", "fn b() {}\n"}});
  auto next = read(second);
  EXPECT_EQ(next.at("app/main.py"), once.at("app/main.py")) << "an unchanged blob is not read again";
  EXPECT_NE(next.at("src/lib.rs"), once.at("src/lib.rs"));
}

TEST_F(CodeAt, OnlyTheFilesAModuleOwnsAreRead) {
  const auto tree = commit({{"src/lib.rs", "fn a() {}\n"}, {"tools/x.py", "def f():\n    return 1\n"}});
  // A handmade graph with one module in src and no edges. tools/x.py is a Python source like those
  // read elsewhere, but no module owns it, so it must be left out.
  const auto src = qv_arch::graph::Graph::new_(
      {qv_arch::graph::Module{.id = "cargo:src", .name = "src", .dir = "src", .build_file = "src/Cargo.toml"}}, {});
  auto got = facts_at(repo(), tree, src);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(paths(*got), std::vector<std::string>{"src/lib.rs"});
}

TEST_F(CodeAt, ATreeWithoutSourcesReportsNoneOfNone) {
  const auto tree = commit({{"notes.txt", "text\n"}});
  // The watch has to begin before the reading and stay in scope until the progress has been looked
  // at.
  auto watch = start_watching(ReadKind::Code, false);
  EXPECT_TRUE(read(tree).empty());
  auto progress = reading_progress();
  ASSERT_TRUE(progress);
  EXPECT_EQ(progress->step, "sources");
  EXPECT_EQ(progress->done, 0u);
  EXPECT_EQ(progress->total, 0u);
}

// Files made to exhaust a reader's memory, each just past one budget, beside
// good files of the same languages.
TEST_F(CodeAt, HostileFilesAreReadAsEmptyFactsWithTheirNamesInTheProgress) {
  // The reason is the text the progress shows after the path and a colon, so it must match the
  // reader's wording exactly.
  struct Case {
    std::string path;
    std::string text;
    std::string why;
  };
  const std::size_t deep = qv_arch::code::NESTING_LIMIT + 1;
  // The Python brackets are balanced and the JavaScript ones never close, yet both pass the depth
  // limit by one. The ELF text needs its length of 7 spelled out because it holds NUL bytes, and
  // its literal is split so that the E is not taken as another hex digit of \x7f. The last file is
  // only about 200 KB of text; it is the syntax tree built from it that grows too large.
  const Case hostile[] = {
      {"app/deep.py", "x = " + std::string(deep, '(') + "1" + std::string(deep, ')') + "\n",
       "brackets nested deeper than 4096"},
      {"web/open.js", std::string(deep, '['), "brackets nested deeper than 4096"},
      {"src/blob.rs", std::string("\x7f" "ELF\0\0\0", 7) + "fn a() {}\n", "binary"},
      {"src/refs.rs", "fn f() { let x = " + std::string(200'000, '&') + "y; }\n", "its syntax tree passes 24 MiB"},
  };
  std::vector<std::pair<std::string, std::string>> files{{"app/main.py", "def f():\n    return 1\n"},
                                                         {"web/index.js", "function g() {}\n"},
                                                         {"src/lib.rs", "fn a() {}\n"}};
  std::vector<std::string> named;
  // Builds the expected messages along with the files, for example "src/blob.rs: binary".
  for (const auto& [path, text, why] : hostile) {
    files.emplace_back(path, text);
    named.push_back(path + ": " + why);
  }
  const auto tree = commit(files);
  auto watch = start_watching(ReadKind::Code, false);
  auto facts = read(tree);

  // Files skipped in the same reading must not cost their neighbours anything: the good file of
  // each language still yields its function.
  for (const char* good : {"app/main.py", "web/index.js", "src/lib.rs"}) {
    ASSERT_TRUE(facts.contains(good)) << good;
    EXPECT_FALSE(facts.at(good)->functions.empty()) << good;
  }
  // A skipped file keeps its entry in the map, with default facts, so a lookup by path finds it
  // like any other file.
  for (const auto& [path, text, why] : hostile) {
    ASSERT_TRUE(facts.contains(path)) << path;
    EXPECT_EQ(*facts.at(path), qv_arch::code::Facts{}) << path;
  }
  auto progress = reading_progress();
  ASSERT_TRUE(progress);
  // Sorted on a copy, and the expected list too, so the test does not depend on the order in which
  // files were skipped.
  auto skipped = progress->skipped;
  std::ranges::sort(skipped);
  std::ranges::sort(named);
  EXPECT_EQ(skipped, named);
  EXPECT_EQ(progress->skipped_total, named.size());
}

TEST_F(CodeAt, ALargeFileAndAMissingBlobGetEmptyFactsAndOnlyTheLargeOneIsKept) {
  // With the limit at the 16 MiB named in the message below, this file has 20 MiB. It is one long
  // Python comment, so nothing but its size stands in the way of reading it.
  const auto with_large = commit({{"big.py", std::string(kTextLimit + 4 * 1024 * 1024, '#')}, {"ok.py", "x = 1\n"}});
  std::optional<ReadProgress> progress;
  // Called on the spot so that the watch ends with the lambda; the progress is copied out while
  // the watch still runs.
  auto facts = [&] {
    auto watch = start_watching(ReadKind::Code, false);
    auto read_now = read(with_large);
    progress = reading_progress();
    return read_now;
  }();
  ASSERT_EQ(facts.size(), 2u);
  EXPECT_TRUE(facts.at("big.py")->functions.empty());
  ASSERT_TRUE(progress);
  EXPECT_EQ(progress->skipped, std::vector<std::string>{"big.py: larger than 16 MiB"});
  // Pointer equality again: the empty record of the large file is kept for its blob and handed out
  // a second time.
  EXPECT_EQ(read(with_large).at("big.py"), facts.at("big.py"));

  // A tree naming a blob this repository lacks, as a shallow or partial clone may.
  const std::string absent = "1234567890123456789012345678901234567890";
  // One line in the form mktree reads: mode, type, id, a tab, then the name. Without --missing,
  // git would refuse a tree whose blob it cannot find.
  const std::string listing = "100644 blob " + absent + "\tgone.py\n";
  auto made = repo().run_with_input({"mktree", "--missing"}, qv_git::ByteView(
      reinterpret_cast<const std::uint8_t*>(listing.data()), listing.size()));
  ASSERT_TRUE(made);
  // The output ends in a newline, which has to go before the text can serve as a tree id.
  std::string missing_tree(made->begin(), made->end());
  while (!missing_tree.empty() && missing_tree.back() == '\n') missing_tree.pop_back();
  auto missing = read(missing_tree);
  ASSERT_EQ(paths(missing), std::vector<std::string>{"gone.py"});
  // The map in "missing" still holds the first record, so its address cannot be used again and
  // differing pointers do mean a second record. Were the empty facts kept, a blob fetched later
  // would stay unread.
  EXPECT_NE(read(missing_tree).at("gone.py"), missing.at("gone.py")) << "read again, not kept";
}

TEST_F(CodeAt, AGentleReadingGivesWayToAForegroundOneThatWaits) {
  const auto tree = commit({{"a.py", "def a():\n    pass\n"}});
  // Held to the end of the test, so the foreground claim is in force before the gentle reading
  // starts and for as long as it runs.
  auto hurry = qv_git::parallel::hurry();
  // Starts as a success holding a null pointer, so the check for an error passes only if the
  // thread really stored one.
  qv_git::Result<SharedCode> gentle = nullptr;
  // Read here, on the test's own thread, so that code_at alone runs under gently().
  const auto modules = graph(tree);
  std::thread reader([&] { gentle = qv_git::parallel::gently([&] { return code_at(repo(), tree, modules); }); });
  reader.join();
  ASSERT_FALSE(gentle);
  EXPECT_EQ(gentle.error().text(), kGaveWay);
}

TEST_F(CodeAt, FilesOfSubmodulesAreReadUnderTheirFolder) {
  qv_testing::TempDir other;
  // The folder is resolved to its real path because it becomes the address the submodule is cloned
  // from.
  const auto sub = std::filesystem::canonical(other.path());
  git(sub, {"init", "-q", "-b", "main"});
  write_file(sub / "m.go", "package m\n\nfunc F() {}\n");
  git(sub, {"add", "-A"});
  git(sub, {"commit", "-q", "-m", "m"});
  // Git by default refuses to clone a submodule over the file protocol, hence the setting for this
  // one command.
  git(world_.repo, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", sub.string(), "deps/m"});
  git(world_.repo, {"commit", "-q", "-m", "sub"});
  // The outer tree holds just a link to a commit at deps/m. The file comes from the submodule's
  // own tree, and its path there, m.go, gets the folder put in front.
  auto facts = read(git(world_.repo, {"rev-parse", "HEAD^{tree}"}));
  EXPECT_EQ(paths(facts), std::vector<std::string>{"deps/m/m.go"});
}

TEST_F(CodeAt, TheSameTreeIsTheSameKeptGraphUntilTheCompilationDatabaseChanges) {
  const auto tree = commit({{"pkg/__init__.py", ""},
                            {"pkg/shapes.py", "class Shape:\n    pass\n"},
                            {"pkg/circle.py", "from pkg.shapes import Shape\n\nclass Circle(Shape):\n    pass\n"}});
  const auto modules = graph(tree);
  // Declared outside the block because the watch ends with the block, while this graph is compared
  // with later ones to the end of the test.
  SharedCode first;
  {
    auto watch = start_watching(ReadKind::Code, false);
    auto got = code_at(repo(), tree, modules);
    ASSERT_TRUE(got) << got.error().text();
    first = *got;
    auto progress = reading_progress();
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->step, "names");
    EXPECT_EQ(progress->done, progress->total);
    EXPECT_EQ(progress->total, first->modules.size());
  }
  // Gives an empty string for an unknown name, which is why Circle's id is checked before its
  // edges are asked for.
  auto id_of = [&](std::string_view name) {
    auto found = std::ranges::find(first->types, name, &qv_arch::code::resolve::TypeNode::name);
    return found == first->types.end() ? std::string() : found->id;
  };
  const auto circle = id_of("Circle");
  ASSERT_FALSE(circle.empty());
  auto edges = first->edges_from(circle);
  ASSERT_EQ(edges.size(), 1u);
  EXPECT_EQ(edges.front().to, id_of("Shape")) << "Circle's base is linked to Shape";

  auto again = code_at(repo(), tree, modules);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, first) << "the kept graph itself";

  // The database is written to the working tree and not committed, so the tree id stays the same
  // and only the include hints differ. The new graph is another object with equal contents, as
  // Python files have no use for include folders.
  write_file(world_.repo / "compile_commands.json",
             R"([{"directory": ")" + world_.repo.string() + R"(", "command": "cc -Iinclude -c a.c", "file": "a.c"}])");
  auto other = code_at(repo(), tree, modules);
  ASSERT_TRUE(other);
  EXPECT_NE(*other, first) << "other hints, another graph";
  EXPECT_EQ(**other, *first) << "from the same facts";
}

TEST_F(CodeAt, RequiredModulesAndClassesPassedInObjectsAreLinked) {
  const auto tree = commit({
      {"package.json", R"({"name": "mini", "version": "1.0.0", "main": "lib/api.js"})"},
      {"lib/api.js",
       "'use strict';\n"
       "const path = require('path');\n"
       "const tree = require('./tree');\n"
       "const graph = require('./graph');\n"
       "const { later } = require('./util');\n"
       "const debug = require('./log').debug;\n"
       "const parts = require('./parts');\n"
       "const name = './hidden';\n"
       "const hidden = require(name);\n"
       "module.exports.getLookup = function (dir) {\n"
       "  debug(dir);\n"
       "  return graph.svg(tree(path.join(dir)), later(), parts(), hidden);\n"
       "};\n"},
      {"lib/tree.js", "module.exports = (paths) => paths.map(String);\n"},
      {"lib/graph.js", "module.exports.svg = function (modules) { return modules; };\n"},
      {"lib/util.js", "function later() { return 1; }\nmodule.exports = { later };\n"},
      {"lib/log.js", "exports.debug = function (text) { return text; };\n"},
      {"lib/parts/index.js", "module.exports = function () { return []; };\n"},
      {"lib/hidden.js", "module.exports = 1;\n"},
      {"lib/register.js", "import { Button } from './button';\nregister({ Button });\n"},
      {"lib/button.js", "export class Button {}\n"},
  });
  auto code = code_at(repo(), tree, graph(tree));
  ASSERT_TRUE(code) << code.error().text();
  // A set, so several links from one file to the same target count once. For api.js, the built-in
  // path module gives no target, './parts' leads to its index.js, and the name held in a variable
  // leaves lib/hidden.js out.
  const auto targets = [&](std::string_view from) {
    std::set<std::string> out;
    for (const auto& edge : (*code)->edges_from(std::string(from))) out.insert(edge.to);
    return out;
  };
  // A require() with a name that is not written out resolves to nothing.
  EXPECT_EQ(targets("file:lib/api.js"),
            (std::set<std::string>{"file:lib/graph.js", "file:lib/log.js", "file:lib/parts/index.js",
                                   "file:lib/tree.js", "file:lib/util.js"}));
  // An imported class handed on inside an object literal is linked to the type itself, not to the
  // file that declares it.
  EXPECT_EQ(targets("file:lib/register.js"), (std::set<std::string>{"type:lib/button.js#Button"}));
}

TEST_F(CodeAt, TheOldestOfFiveGraphsIsDropped) {
  std::vector<std::string> trees;
  // Holding the graphs here keeps their addresses from being reused after the cache lets one go,
  // so the pointer comparisons below stay meaningful.
  std::vector<SharedCode> graphs;
  for (int at = 0; at < 5; ++at) {
    trees.push_back(commit({{"m.py", "x = " + std::to_string(at) + "\n"}}));
    auto got = code_at(repo(), trees.back(), graph(trees.back()));
    ASSERT_TRUE(got) << got.error().text();
    graphs.push_back(*got);
  }
  auto last = code_at(repo(), trees.back(), graph(trees.back()));
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, graphs.back());
  auto first = code_at(repo(), trees.front(), graph(trees.front()));
  ASSERT_TRUE(first);
  EXPECT_NE(*first, graphs.front()) << "read and linked again";
}

// Worked through: 64 MiB over 8 processors is 8 MiB each, and an eighth of that is 1 MiB. 100 KiB
// gives 1600 bytes and is raised to 64 KiB; 64 GiB gives 1 GiB and is cut to 32 MiB. An unknown
// processor count works out as four: 64 MiB / 4 / 8 = 2 MiB.
TEST(BatchBudget, IsAnEighthOfEachProcessorsShareFrom64KiBTo32MiB) {
  struct Case {
    std::uint64_t bytes;
    std::optional<std::size_t> processors;
    std::uint64_t budget;
  };
  const Case cases[] = {
      {64ull << 20, 8, 1ull << 20},
      {100 * 1024, 8, 65'536},
      {64ull << 20, std::nullopt, 2ull << 20},
      {0, 1, 65'536},
      // A checkout of tens of GiB of sources still reads a batch's texts in a bounded piece.
      {64ull << 30, 8, 32ull << 20},
  };
  for (const auto& c : cases) EXPECT_EQ(batch_budget(c.bytes, c.processors), c.budget) << c.bytes;
}

}  // namespace
}  // namespace qv_client_core::architecture
