// A checkout's git folders are found from its `.git` entry where git finds
// them, and not at all where git finds none.

#include "qv_git/git_folders.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "git_fixture.hpp"
#include "qv_testing/git_kinds.hpp"

namespace qv_git::testing {
namespace {

// Where git's rev-parse in `checkout` places the folder `option` asks for; "none" when it fails.
std::string placed_by_git(const fs::path& checkout, const std::string& option) {
  process::Command command{.program = "git", .args = {"-C", checkout.string(), "rev-parse", option}};
  auto run = process::run(command);
  if (!run || !run->status.success()) return "none";
  std::string text(run->out.begin(), run->out.end());
  while (text.ends_with('\n')) text.pop_back();
  return fs::canonical(checkout / text).string();
}

std::string shown(const std::optional<GitFolders>& found) {
  if (!found) return "none none";
  return fs::canonical(found->git_dir).string() + " " + fs::canonical(found->common_dir).string();
}

TEST(GitFoldersTest, AreWhereGitFindsThem) {
  struct Case {
    std::string name;
    // Makes the repository under the folder given and gives the checkout to look at.
    std::function<fs::path(const fs::path&)> make;
  };
  const std::vector<Case> cases = {
      {"a .git folder", [](const fs::path& at) { return qv_testing::git_kinds_detail::packed_refs(at); }},
      {"a linked worktree's .git file and commondir", qv_testing::git_kinds_detail::linked_worktree},
      {"a submodule's .git file into its superproject's modules/",
       [](const fs::path& at) { return qv_testing::git_kinds_detail::nested_submodules(at) / "middle"; }},
      {"a nested submodule's .git file",
       [](const fs::path& at) { return qv_testing::git_kinds_detail::nested_submodules(at) / "middle" / "inner"; }},
      {"a .git file pointing nowhere",
       [](const fs::path& at) {
         const fs::path work = at / "work";
         fs::create_directories(work);
         write_file(work / ".git", "gitdir: " + (at / "nowhere").string() + "\n");
         return work;
       }},
      {"a .git file naming a folder that holds no repository",
       [](const fs::path& at) {
         const fs::path work = at / "work";
         fs::create_directories(at / "empty");
         fs::create_directories(work);
         write_file(work / ".git", "gitdir: ../empty\n");
         return work;
       }},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    TempDir dir;
    const fs::path checkout = each.make(dir.path());
    EXPECT_EQ(shown(git_folders(checkout)),
              placed_by_git(checkout, "--absolute-git-dir") + " " + placed_by_git(checkout, "--git-common-dir"));
  }
}

}  // namespace
}  // namespace qv_git::testing
