/*
 * Checks how the list of a workspace's languages is built: its order, the module count beside each
 * language, the installed pack's version, and whether a language's tools are found. The tests lay
 * out real folders, git repositories and programs on disk, call languages() or tool() on them and
 * compare what comes back. The order comes from the modules committed at the head, and a fixed
 * base order settles ties. One test changes PATH for the whole process and restores it at its end,
 * so it must not run beside other tests in the same process.
 */
#include "qv_client_core/packs/languages.hpp"

#include <gtest/gtest.h>

#include "qv_agent/agents.hpp"
#include "qv_testing/git_world.hpp"

namespace qv_client_core::packs {
namespace {

namespace fs = std::filesystem;
using qv_testing::write_file;

// Keeps the names alone, in the order of the views, so that one expectation compares a whole
// ordering.
std::vector<std::string> names_of(const std::vector<LanguageView>& views) {
  std::vector<std::string> names;
  for (const auto& view : views) names.push_back(view.name);
  return names;
}

TEST(Languages, AWorkspaceWithoutBuildFilesListsEveryLanguageInTheBaseOrder) {
  qv_testing::GitWorld world;
  fs::path packs = world.home.path() / "packs";
  // Go's pack names the label exactly, while "rust" differs from the label "Rust" in case; so
  // version 1.2 shows up below and version 9 does not.
  write_file(packs / "go" / "pack.toml", "language = \"Go\"\nversion = \"1.2\"\ngrammar = \"g\"\n");
  write_file(packs / "rust" / "pack.toml", "language = \"rust\"\nversion = \"9\"\ngrammar = \"g\"\n");

  auto views = languages(world.repo, packs);
  ASSERT_TRUE(views) << views.error().text();
  EXPECT_EQ(names_of(*views), (std::vector<std::string>{"Rust", "JavaScript and TypeScript", "C and C++", "Go", "Python",
                                                        "Java and Kotlin", "C#, F# and Visual Basic"}));
  for (const auto& view : *views) EXPECT_EQ(view.modules, 0u) << view.name;
  // A pack counts only for the label it names byte for byte.
  EXPECT_EQ((*views)[3].pack, "1.2");
  EXPECT_EQ((*views)[0].pack, std::nullopt);
  // Whether go is installed depends on the machine, so the expected text asks on_path() instead of
  // fixing true or false.
  EXPECT_EQ((*views)[3].to_json().dump(),
            R"({"name":"Go","modules":0,"tools":[{"name":"go","file":false,"gives":"coverage of the tests, with go test -coverprofile",)"
            R"("how":"install Go from https://go.dev/dl/","found":)" +
                std::string(qv_agent::agents::on_path("go") ? "true" : "false") + R"(}],"sources":["go"],"pack":"1.2"})");

  auto without_data = languages(world.repo, std::nullopt);
  ASSERT_TRUE(without_data);
  for (const auto& view : *without_data) EXPECT_EQ(view.pack, std::nullopt);
}

TEST(Languages, AFileToolIsFoundInTheWorkspaceOrOneFolderDown) {
  const Tool commands{"compile_commands.json", true, "the include folders", "cmake"};
  struct Case {
    std::string where;
    bool found;
  };
  // The search stops one level down: build/ is reached, while out/debug/ lies two levels down and
  // is not. An empty `where` writes no file at all.
  for (const auto& each : std::vector<Case>{{"", false}, {".", true}, {"build", true}, {"out/debug", false}}) {
    qv_testing::TempDir folder;
    if (!each.where.empty()) write_file(folder.path() / each.where / "compile_commands.json", "[]");
    EXPECT_EQ(tool(commands, folder.path()).found, each.found) << each.where;
  }
}

TEST(Languages, AProgramIsFoundUnderItsOwnNameOrTheOneItsSystemGivesIt) {
  const Tool coverage{"coverage", false, "coverage of the tests", "pip install coverage"};
  struct Case {
    const char* installed;  // the only program on the path
    bool found;
  };
  const char* was = std::getenv("PATH");
  // Copied before the loop, because setenv may invalidate the pointer that getenv returned.
  const std::string path = was ? was : "";
  // The login shell's PATH would add the system's folders, where this machine may have coverage.py.
  ::setenv("QUORVELL_LOGIN_SHELL", "off", 1);
  for (const auto& each : std::vector<Case>{{"coverage", true}, {"python3-coverage", true}, {"coverage3", false}}) {
    qv_testing::TempDir bin;
    write_file(bin.path() / each.installed, "#!/bin/sh\n");
    fs::permissions(bin.path() / each.installed, fs::perms::owner_all);
    ::setenv("PATH", bin.path().c_str(), 1);
    EXPECT_EQ(tool(coverage, bin.path()).found, each.found) << each.installed;
  }
  ::setenv("PATH", path.c_str(), 1);
  ::unsetenv("QUORVELL_LOGIN_SHELL");
}

TEST(Languages, TheModulesAtTheHeadSortTheListWithTiesInTheBaseOrder) {
  qv_testing::GitWorld world;
  // The root package only groups the workspaces: two JavaScript modules are expected below, a and
  // b, not three.
  write_file(world.repo / "package.json", R"({"name": "root", "private": true, "workspaces": ["packages/*"]})");
  for (const char* name : {"a", "b"}) {
    write_file(world.repo / "packages" / name / "package.json",
               std::string(R"({"name": ")") + name + R"(", "main": "index.js"})");
  }
  write_file(world.repo / "tool/Cargo.toml", "[package]\nname = \"tool\"\nversion = \"0.1.0\"\n");
  write_file(world.repo / "tool/src/main.rs", "fn main() {}\n");
  // Only what the head holds counts: a build file not yet committed is no module.
  qv_testing::git(world.repo, {"add", "-A"});
  qv_testing::git(world.repo, {"commit", "-q", "-m", "builds"});
  write_file(world.repo / "go.mod", "module example.com/x\n");

  auto views = languages(world.repo, std::nullopt);
  ASSERT_TRUE(views) << views.error().text();
  // Two modules lift JavaScript and TypeScript above Rust, which has one and stands first in the
  // base order. The five languages with none keep their places.
  EXPECT_EQ(names_of(*views), (std::vector<std::string>{"JavaScript and TypeScript", "Rust", "C and C++", "Go", "Python",
                                                        "Java and Kotlin", "C#, F# and Visual Basic"}));
  EXPECT_EQ((*views)[0].modules, 2u);
  EXPECT_EQ((*views)[1].modules, 1u);
  EXPECT_EQ((*views)[3].modules, 0u);
}

TEST(Languages, ARepositoryWithoutCommitsHasNoModules) {
  qv_testing::TempDir folder;
  qv_testing::git(folder.path(), {"init", "-q"});
  write_file(folder.path() / "Cargo.toml", "[package]\nname = \"x\"\n");
  // With no commit there is no head to read, which counts as zero modules and not as an error.
  auto views = languages(folder.path(), std::nullopt);
  ASSERT_TRUE(views) << views.error().text();
  for (const auto& view : *views) EXPECT_EQ(view.modules, 0u) << view.name;
}

TEST(Languages, AFolderThatIsNoRepositoryGivesTheGitError) {
  qv_testing::TempDir folder;
  auto views = languages(folder.path(), std::nullopt);
  ASSERT_FALSE(views);
  EXPECT_FALSE(views.error().text().empty());
}

}  // namespace
}  // namespace qv_client_core::packs
