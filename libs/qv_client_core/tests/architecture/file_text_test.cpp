/*
 * Checks how the text of one file is found, first by a path within a tree and then by a path at
 * either end of a range of commits. Both tests build real repositories, run a table of cases
 * through one call and compare optional texts. A file that is not there is a success without a
 * text, not an error, so each case first asserts that the call succeeded.
 */
#include "qv_client_core/architecture/file_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "qv_testing/git_world.hpp"
#include "submodule_repos.hpp"

namespace qv_client_core::architecture {
namespace {

using qv_testing::git;
using qv_testing::write_file;

using testing::add_submodule;
using testing::repository;

// Cuts at the first newline; if there is none, find gives npos and the whole text is kept.
std::string head(const std::filesystem::path& repo) {
  auto out = git(repo, {"rev-parse", "HEAD"});
  return out.substr(0, out.find('\n'));
}

TEST(FileText, FilesAreFoundThreeSubmoduleLevelsDownAndOnlyPlainPathsReachGit) {
  qv_testing::GitWorld world;
  const auto base = world.home.path();
  // d is linked from c, c from b, b from a, a from the project: four levels.
  auto d = repository(base / "d", {"d.txt"});
  // Built from the innermost outwards, since a repository must exist before another can link it.
  auto c = repository(base / "c", {"c.txt"});
  add_submodule(c, d, "dd");
  auto b = repository(base / "b", {"b.txt"});
  add_submodule(b, c, "cc");
  auto a = repository(base / "a", {"a.txt"});
  add_submodule(a, b, "bb");
  add_submodule(world.repo, a, "aa");
  // "ee" is linked but never checked out.
  auto e = repository(base / "e", {"e.txt"});
  add_submodule(world.repo, e, "ee");
  git(world.repo, {"-c", "protocol.file.allow=always", "submodule", "update", "-q", "--init", "--recursive"});
  // Emptying the folder leaves what an unfetched submodule looks like: the tree still links ee,
  // but there is no repository to read from.
  std::filesystem::remove_all(world.repo / "ee");
  std::filesystem::create_directories(world.repo / "ee");

  auto repo = *qv_git::Repo::open(world.repo);
  const auto tree = repo.tree_of("HEAD")->text();
  struct Case {
    const char* path;
    std::optional<std::string> text;
  };
  // The refused spellings would name a real file if they were normalised: "./README.md" and
  // "aa//a.txt" both have a plain form that is found.
  const std::vector<Case> cases{
      {"README.md", qv_testing::read_file(world.repo / "README.md")},
      {"aa/a.txt", "a.txt\n"},
      {"aa/bb/cc/c.txt", "c.txt\n"},  // three levels down
      {"aa/bb/cc/dd/d.txt", std::nullopt},  // four
      {"aa/missing.txt", std::nullopt},
      {"ee/e.txt", std::nullopt},  // not checked out
      {"../README.md", std::nullopt},
      {"./README.md", std::nullopt},
      {"aa//a.txt", std::nullopt},
      {"/README.md", std::nullopt},
      {"", std::nullopt},
      {"-README.md", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = text_in(repo, tree, c.path);
    ASSERT_TRUE(got) << c.path << ": " << got.error().text();
    EXPECT_EQ(*got, c.text) << c.path;
  }
}

TEST(FileText, EachEndOfARangeHasItsOwnFiles) {
  qv_testing::GitWorld world;
  write_file(world.repo / "gone.txt", "gone\n");
  git(world.repo, {"add", "-A"});
  git(world.repo, {"commit", "-q", "-m", "gone"});
  const auto from = head(world.repo);
  write_file(world.repo / "added.txt", "added\n");
  std::filesystem::remove(world.repo / "gone.txt");
  git(world.repo, {"add", "-A"});
  git(world.repo, {"commit", "-q", "-m", "change"});
  const auto to = head(world.repo);

  struct Case {
    std::string from, to, path;
    bool before;
    std::optional<std::string> text;
  };
  // added.txt exists only at the later end and gone.txt only at the earlier one, so a mixed-up
  // flag fails four cases.
  const std::vector<Case> cases{
      {from, to, "added.txt", false, "added\n"},
      {from, to, "added.txt", true, std::nullopt},
      {from, to, "gone.txt", false, std::nullopt},
      {from, to, "gone.txt", true, "gone\n"},
      // Both ends the same tree: the flag changes nothing.
      {to, to, "added.txt", true, "added\n"},
      {to, to, "added.txt", false, "added\n"},
  };
  for (const auto& c : cases) {
    auto got = file_text(qv_client_core::history::diff::DiffRange::between(world.repo.string(), c.from, c.to), c.path, c.before);
    ASSERT_TRUE(got) << c.path << ": " << got.error().text();
    EXPECT_EQ(*got, c.text) << c.path << (c.before ? " before" : " after");
  }
}

}  // namespace
}  // namespace qv_client_core::architecture
