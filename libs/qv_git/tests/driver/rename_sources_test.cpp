// The paths a commit of chosen files takes with it (the old sides of the renames
// among them) are the ones git's status names, whether or not status is asked.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include "git_fixture.hpp"
#include "qv_git/ops.hpp"
#include "qv_testing/git_world.hpp"

namespace qv_git::testing {
namespace rename_sources_test {

using Paths = std::vector<std::string>;

const std::string kLines = "one\ntwo\nthree\nfour\nfive\nsix\nseven\neight\n";

// The paths with the old side of each rename status reports for one of them.
Paths by_git_status(const fs::path& at, const Paths& paths) {
  const std::string listed = git(at, {"status", "--porcelain=v2", "-z", "--untracked-files=no",
                                      "--ignore-submodules=dirty"});
  const ops::Status status = ops::Status::parse(Bytes(listed.begin(), listed.end()));
  Paths with = paths;
  for (const auto& file : status.files) {
    if (!file.orig_path || std::ranges::find(paths, file.path) == paths.end()) continue;
    if (std::ranges::find(with, *file.orig_path) == with.end()) with.push_back(*file.orig_path);
  }
  return with;
}

class RenameSourcesTest : public RepoFixture {
 protected:
  // A new repository whose HEAD holds three files, one of them in a folder, and
  // a submodule whose commit, as in any checkout, is not in this repository.
  void make_repo() {
    fresh();
    fs::create_directories(root_ / "dir" / "lib");  // as a submodule not checked out
    git(root_, {"update-index", "--add", "--cacheinfo", "160000," + std::string(40, '1') + ",dir/lib"});
    commit_files({{"a.txt", kLines}, {"b.txt", "b\n" + kLines}, {"dir/c.txt", "c\n" + kLines}});
  }
};

TEST_F(RenameSourcesTest, AreTheOnesGitsStatusNames) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> change;
    Paths chosen;
    Paths expected;
  };
  const std::vector<Case> cases = {
      {"a changed file", [](const fs::path& at) { write_file(at / "a.txt", kLines + "nine\n"); }, {"a.txt"},
       {"a.txt"}},
      {"a deleted file", [](const fs::path& at) { git(at, {"rm", "-q", "b.txt"}); }, {"b.txt"}, {"b.txt"}},
      {"a submodule that moved",
       [](const fs::path& at) {
         git(at, {"update-index", "--cacheinfo", "160000," + std::string(40, '2') + ",dir/lib"});
       },
       {"dir/lib"}, {"dir/lib"}},
      {"a new file", [](const fs::path& at) { write_file(at / "new.txt", "new\n"); }, {"new.txt"}, {"new.txt"}},
      {"a rename's new side", [](const fs::path& at) { git(at, {"mv", "a.txt", "moved.txt"}); }, {"moved.txt"},
       {"moved.txt", "a.txt"}},
      {"a rename beside a file HEAD holds",
       [](const fs::path& at) {
         git(at, {"mv", "a.txt", "moved.txt"});
         write_file(at / "b.txt", "changed\n");
       },
       {"b.txt", "moved.txt"}, {"b.txt", "moved.txt", "a.txt"}},
      {"a file where HEAD has a folder",
       [](const fs::path& at) {
         git(at, {"rm", "-q", "-r", "dir"});
         fs::remove_all(at / "dir");
         write_file(at / "dir", "c\n" + kLines);
       },
       {"dir"}, {"dir", "dir/c.txt"}},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    make_repo();
    each.change(root_);
    git(root_, {"add", "-A"});
    Repo repo = open();
    auto ours = repo.with_rename_sources(each.chosen);
    ASSERT_TRUE(ours) << ours.error().text();
    EXPECT_EQ(*ours, each.expected);
    EXPECT_EQ(*ours, by_git_status(root_, each.chosen));
  }
}

TEST_F(RenameSourcesTest, OfFilesHeadHoldsStartNoGit) {
  make_repo();
  write_file(root_ / "a.txt", kLines + "nine\n");
  git(root_, {"add", "-A"});
  at_rest(dir_.path());
  at_rest(getenv("HOME"));
  Repo repo = open();
  ASSERT_TRUE(repo.with_rename_sources({"a.txt"}));  // the repository's reader is open from here on
  const std::size_t runs = qv_testing::git_runs(dir_.path(), [&] {
    auto paths = repo.with_rename_sources({"a.txt", "b.txt", "dir/c.txt", "dir/lib"});
    ASSERT_TRUE(paths);
    EXPECT_EQ(*paths, (Paths{"a.txt", "b.txt", "dir/c.txt", "dir/lib"}));
  });
  EXPECT_EQ(runs, 0u);
}

}  // namespace rename_sources_test
}  // namespace qv_git::testing
