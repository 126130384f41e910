// The module graph of a tree: read from the build files of the tree and its
// submodules, kept per tree once every submodule was read.

#include "qv_client_core/architecture/graphs.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "qv_arch/graph/view.hpp"
#include "qv_client_core/architecture/board.hpp"

#include "qv_testing/git_world.hpp"

namespace qv_client_core::architecture {
namespace {

using qv_testing::git;
using qv_testing::write_file;

// Keeps the order of the graph's modules, which matters where a test compares the whole list.
std::vector<std::string> ids(const qv_arch::graph::Graph& graph) {
  std::vector<std::string> out;
  for (const auto& module : graph.modules) out.push_back(module.id);
  return out;
}

// An npm workspace of two packages, b depending on a, with a library of its
// own linked as a submodule.
std::string workspace(qv_testing::GitWorld& world, const std::string& note = "") {
  const auto lib = world.home.path() / "lib";
  // The id of this commit depends on its time and enters the outer tree through the submodule
  // link, so it is the part of that tree that can differ between two worlds with the same note.
  qv_testing::one_commit_repo(lib, {{"package.json", R"({"name": "lib", "main": "index.js"})"}});

  // vendor-lib is listed as a workspace member although its package.json is not in this
  // repository's own tree; it becomes a module only if the submodule is read as well.
  write_file(world.repo / "package.json", R"({"name": "root", "private": true, "workspaces": ["packages/*", "vendor-lib"]})");
  write_file(world.repo / "packages/a/package.json", R"({"name": "a", "main": "index.js"})");
  write_file(world.repo / "packages/b/package.json",
             "{\n  \"name\": \"b\",\n  \"main\": \"index.js\",\n  \"dependencies\": {\n    \"a\": \"*\"\n  }\n}\n");
  write_file(world.repo / "packages/a/index.js", "export const a = 1;\n");
  write_file(world.repo / "packages/b/index.js", "import { a } from 'a';\n");
  // Trees of two worlds made in the same second are otherwise the same tree.
  write_file(world.repo / "NOTE", note + "\n");
  git(world.repo, {"add", "-A"});
  git(world.repo, {"commit", "-q", "-m", "workspace"});
  // Added in a second commit, so the tree returned at the end holds both the packages and the
  // link.
  git(world.repo, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", lib.string(), "vendor-lib"});
  git(world.repo, {"commit", "-q", "-m", "lib"});
  return git(world.repo, {"rev-parse", "HEAD^{tree}"});
}

TEST(GraphAt, TheBuildFilesOfTheTreeAndItsSubmodulesGiveTheModules) {
  qv_testing::GitWorld world;
  const std::string tree = workspace(world);
  auto repo = *qv_git::Repo::open(world.repo);
  auto read = graph_at(repo, tree);
  ASSERT_TRUE(read) << read.error().text();
  auto found = ids(read->graph);
  // Each id is looked for by itself, so the test says nothing about further modules, such as one
  // for the root.
  for (const char* id : {"npm:packages/a", "npm:packages/b", "npm:vendor-lib"}) {
    EXPECT_NE(std::ranges::find(found, id), found.end()) << id << " among " << ::testing::PrintToString(found);
  }
  // An edge runs from the module that depends to the one it depends on: b names a in its
  // dependencies.
  EXPECT_NE(std::ranges::find(read->graph.edges, qv_arch::graph::Edge{"npm:packages/b", "npm:packages/a"}),
            read->graph.edges.end());
  // Lists the submodules that were read, by their folder. It is empty when one is linked but not
  // checked out, as a later test shows.
  EXPECT_EQ(read->submodules, std::vector<std::string>{"vendor-lib"});
}

// The graph of the world's files, committed as they stand.
qv_git::Result<Read> committed(qv_testing::GitWorld& world) {
  // The commit needs a change to record, so a caller has to write or remove something before each
  // call.
  git(world.repo, {"add", "-A"});
  git(world.repo, {"commit", "-q", "-m", "files"});
  return graph_at(*qv_git::Repo::open(world.repo), git(world.repo, {"rev-parse", "HEAD^{tree}"}));
}

TEST(GraphAt, TheViewMarksAnOptionalDependencyAndOnlyThatOne) {
  qv_testing::GitWorld world;
  write_file(world.repo / "Cargo.toml", "[workspace]\nmembers = [\"app\", \"core\", \"extra\"]\n");
  write_file(world.repo / "app/Cargo.toml",
             "[package]\nname = \"app\"\nversion = \"0.1.0\"\n\n[dependencies]\ncore = { path = \"../core\" }\n"
             "extra = { path = \"../extra\", optional = true }\n");
  write_file(world.repo / "core/Cargo.toml", "[package]\nname = \"core\"\nversion = \"0.1.0\"\n");
  write_file(world.repo / "extra/Cargo.toml", "[package]\nname = \"extra\"\nversion = \"0.1.0\"\n");
  for (const char* crate : {"app", "core", "extra"}) write_file(world.repo / crate / "src/lib.rs", "pub fn f() {}\n");
  auto read = committed(world);
  ASSERT_TRUE(read) << read.error().text();
  // The same graph is given for both sides, so every edge comes out with the change "same".
  const auto view = qv_arch::graph::view::view(read->graph, read->graph, {});
  std::vector<std::string> edges;
  for (const auto& edge : view.edges) {
    std::string text;
    qv_arch::graph::view::write(text, edge);
    // Drops the edge's "at" part and all that follows, the closing brace included, which is why
    // the expected texts below end without one.
    edges.push_back(text.substr(0, text.find(",\"at\"")));
  }
  // The optional mark is left out altogether for core, not written as false.
  EXPECT_EQ(edges, (std::vector<std::string>{
                       R"({"from":"cargo:app","to":"cargo:core","change":"same","cycle":false,"unstable":false)",
                       R"({"from":"cargo:app","to":"cargo:extra","change":"same","cycle":false,"unstable":false,"optional":true)"}));
}

TEST(GraphAt, SourcesACratesBuildScriptCompilesAreTheCratesAndOthersGetAModule) {
  qv_testing::GitWorld world;
  write_file(world.repo / "Cargo.toml", "[package]\nname = \"blake3\"\nversion = \"1.3.1\"\n");
  // The script names one C file, c/blake3_portable.c, yet the whole folder c goes to the crate,
  // down to example.c and test.py. Nothing names ffi, so that folder gets a module of its own.
  write_file(world.repo / "build.rs",
             "fn main() {\n    let mut build = cc::Build::new();\n    build.file(\"c/blake3_portable.c\");\n"
             "    build.compile(\"blake3\");\n}\n");
  write_file(world.repo / "src/lib.rs", "mod ffi_sse2;\n");
  write_file(world.repo / "src/ffi_sse2.rs", "pub fn f() {}\n");
  for (const char* file : {"c/blake3.c", "c/blake3.h", "c/blake3_portable.c", "c/example.c", "c/test.py",
                           "ffi/shim.c", "ffi/shim.h"}) {
    // A bare newline is enough, because ownership is decided here by the paths and the build
    // files, not by what these sources say.
    write_file(world.repo / file, "\n");
  }
  auto read = committed(world);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(ids(read->graph), (std::vector<std::string>{"cargo:.", "folders:ffi"}));
  for (const char* file : {"c/blake3.c", "c/blake3.h", "c/example.c", "c/test.py", "src/ffi_sse2.rs"}) {
    // A file without an owner gives a null pointer; turning it into "none" makes the test fail
    // with a readable text instead of crashing.
    const auto* owner = read->graph.module_of(file);
    EXPECT_EQ(owner ? owner->id : "none", "cargo:.") << file;
  }
}

TEST(GraphAt, ACompleteReadingIsKeptAndAnIncompleteOneIsReadAgain) {
  {
    qv_testing::GitWorld world;
    const std::string tree = workspace(world, "kept");
    auto repo = *qv_git::Repo::open(world.repo);
    // This first reading fills the memory that the next one depends on once the files are gone.
    ASSERT_TRUE(graph_at(repo, tree));
    // With the repository gone, only memory can answer.
    std::filesystem::remove_all(world.repo);
    auto again = graph_at(repo, tree);
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(again->submodules, std::vector<std::string>{"vendor-lib"});
  }
  {
    qv_testing::GitWorld world;
    // The note differs from the one above so that the two trees differ; otherwise the graph kept
    // there could answer for this tree.
    const std::string tree = workspace(world, "incomplete");
    std::filesystem::remove_all(world.repo / "vendor-lib");
    std::filesystem::create_directory(world.repo / "vendor-lib");
    auto repo = *qv_git::Repo::open(world.repo);
    // A submodule that cannot be read does not fail the reading. The graph is still given, and the
    // empty submodule list shows that it is incomplete.
    auto read = graph_at(repo, tree);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->submodules.empty());
    std::filesystem::remove_all(world.repo);
    // An error is the right outcome: nothing was kept and the repository is gone. Keeping the
    // graph would hide the submodule's modules even after it was checked out.
    EXPECT_FALSE(graph_at(repo, tree)) << "an incomplete reading was kept";
  }
}

// A tree whose paths and build files are those of a tree read before has
// its module graph: only the readers' own files and the paths they see can
// change it, so a source edited alone reads no build file again.
TEST(GraphAt, ATreeThatChangedOnlyOtherFilesTextsTakesTheGraphReadBefore) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> written;
    std::vector<std::string> removed;
    bool read_again;
  };
  const Case cases[] = {
      {"a source's text", {{"core/core.cc", "int core() { return 2; }\n"}}, {}, false},
      {"a file no reader reads", {{"notes.txt", "later\n"}}, {}, false},
      {"a build file's text", {{"core/CMakeLists.txt", "add_library(core core.cc)\nadd_library(more core.cc)\n"}}, {}, true},
      {"a source added", {{"core/more.cc", "int more() { return 1; }\n"}}, {}, true},
      {"a source removed", {}, {"core/core.cc"}, true},
  };
  for (const Case& c : cases) {
    qv_testing::GitWorld world;
    write_file(world.repo / "core/CMakeLists.txt", "add_library(core core.cc)\n");
    write_file(world.repo / "core/core.cc", "int core() { return 1; }\n");
    // The case's name goes into the file so that the starting trees of the five cases differ,
    // while their paths and build file stay the same.
    write_file(world.repo / "notes.txt", std::string(c.what) + "\n");
    auto first = committed(world);
    ASSERT_TRUE(first) << first.error().text();
    for (const auto& [path, text] : c.written) write_file(world.repo / path, text);
    // Removals are staged as well, because committed() adds with -A.
    for (const auto& path : c.removed) std::filesystem::remove(world.repo / path);

    // The board keeps what was reported while nothing watched until a watch ends.
    { const auto cleared = start_watching(ReadKind::Modules, false); }
    // Begun after the first graph was read, so a "build files" step seen below can only come from
    // the second reading.
    const auto watch = start_watching(ReadKind::Modules, false);
    auto second = committed(world);
    ASSERT_TRUE(second) << second.error().text();
    const auto progress = reading_progress();
    // The step shows whether build files were read. No progress at all, or another step, counts as
    // an answer from memory.
    EXPECT_EQ(progress.has_value() && progress->step == "build files", c.read_again) << c.what;
    // Compared only where the graph is taken over; a changed build file may well give other
    // modules, as the added library "more" does in its case.
    if (!c.read_again) EXPECT_EQ(ids(second->graph), ids(first->graph)) << c.what;
  }
}

}  // namespace
}  // namespace qv_client_core::architecture
