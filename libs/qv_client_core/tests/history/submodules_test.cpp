// Submodules in diffs: what a moved pointer moved over, down to the nesting
// limit, and a workspace's uncommitted work inside its submodules.

#include <gtest/gtest.h>

#include "history/diff_fixture.hpp"

namespace qv_client_core::testing {
namespace {

// Builds real repositories nested in one another and moves their pointers with plain git commands.
// Tests commit inside the checked-out submodules and not in the origins, so a new commit exists
// only in that checkout until something fetches it.
class SubmoduleDiff : public DiffFixture {
 protected:
  // A repository of its own with one commit of `file`.
  fs::path origin(const std::string& name, const std::string& file) {
    fs::path folder = world_.home.path() / "origins" / name;
    fs::create_directories(folder);
    // The branch name is fixed because git's default depends on its configuration, and a test
    // expects the submodule to be on main.
    git(folder, {"init", "-q", "-b", "main"});
    write_file(folder / file, name + "\n");
    git(folder, {"add", "-A"});
    git(folder, {"commit", "-q", "-m", name});
    return folder;
  }
  void add_submodule(const fs::path& into, const fs::path& from, const std::string& path) {
    // Git by default refuses to clone a submodule from a local path, so the two commands that may
    // clone go through git_files_allowed and not plain git.
    git_files_allowed(into, {"submodule", "add", "-q", from.string(), path});
    // Adding a submodule checks out one level only. The recursive update fills the submodules
    // inside it; without it libs/lib/deep would be an empty folder.
    git_files_allowed(into, {"submodule", "update", "-q", "--init", "--recursive", "--", path});
    git(into, {"commit", "-q", "-m", "add " + path});
  }
  // Moves the repository in `folder` one commit ahead. A parent keeps pointing at the old commit
  // until it stages and commits the new pointer itself.
  void commit_in(const fs::path& folder, const std::string& file, const std::string& text) {
    write_file(folder / file, text);
    git(folder, {"add", "-A"});
    git(folder, {"commit", "-q", "-m", "change " + file});
  }
  // work/libs/lib holding lib.txt and the submodule deep holding deep.txt.
  void nested() {
    // The innermost comes first: lib must already have deep in its commit when the workspace adds
    // lib, or the nested level would be missing.
    fs::path deep = origin("deep", "deep.txt");
    fs::path lib = origin("lib", "lib.txt");
    add_submodule(lib, deep, "deep");
    add_submodule(world_.repo, lib, "libs/lib");
  }
  fs::path lib() { return world_.repo / "libs/lib"; }
  fs::path deep() { return lib() / "deep"; }
  std::string head() { return git(world_.repo, {"rev-parse", "HEAD"}); }

  // Gives null when the view has no such submodule. The pointer leads into `view`, so the view
  // must outlive it and its submodules must not be changed meanwhile.
  const history::diff::SubmoduleDiffView* submodule(const history::diff::DiffView& view, const std::string& path) {
    for (const auto& entry : view.submodules) {
      if (entry.path == path) return &entry;
    }
    return nullptr;
  }
};

TEST_F(SubmoduleDiff, AMovedPointerShowsWhatItMovedOverNestedSubmodulesIncluded) {
  nested();
  std::string before = head();
  // Commits go from the inside out, since each parent can only record a commit that already exists
  // below it. Lib's one commit carries both its new text and the new pointer to deep.
  commit_in(deep(), "deep.txt", "deeper\n");
  git(lib(), {"add", "deep"});
  commit_in(lib(), "lib.txt", "lib 2\n");
  git(world_.repo, {"add", "libs/lib"});
  git(world_.repo, {"commit", "-q", "-m", "move lib"});

  auto view = history::diff::compute(history::diff::DiffRange::between(world_.repo.string(), before, head()));
  ASSERT_TRUE(view) << view.error().text();
  // The workspace's own moved pointer is listed as a file, followed by the files it moved over.
  // The nested pointer has no file entry; deep appears only through its text file and among the
  // submodules.
  ASSERT_EQ(paths(*view), (std::vector<std::string>{"libs/lib", "libs/lib/deep/deep.txt", "libs/lib/lib.txt"}));
  EXPECT_TRUE(view->files[0].pointer);
  EXPECT_EQ(view->files[0].new_blob, std::nullopt) << "a pointer has no blob";
  EXPECT_EQ(view->files[1].submodule, "libs/lib/deep");
  EXPECT_EQ(view->files[2].submodule, "libs/lib");
  EXPECT_FALSE(view->files[2].uncommitted);
  const auto* outer = submodule(*view, "libs/lib");
  ASSERT_NE(outer, nullptr);
  EXPECT_EQ(outer->branch, "main");
  ASSERT_EQ(outer->commits.size(), 1u);
  EXPECT_TRUE(outer->commits[0].ends_with(" change lib.txt"));
  const auto* inner = submodule(*view, "libs/lib/deep");
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->commits.size(), 1u);
  EXPECT_EQ(inner->note, std::nullopt);
}

// Both ends are commits the clone has, but the newer one points to a lib commit made in the work
// tree and never sent to lib's origin. The diff still succeeds, and the submodule's note names the
// commit that is missing.
TEST_F(SubmoduleDiff, APointerToCommitsThisCheckoutLacksSaysWhichAreMissing) {
  nested();
  std::string before = head();
  std::string old_commit = git(lib(), {"rev-parse", "HEAD"});
  commit_in(lib(), "lib.txt", "lib 2\n");
  std::string new_commit = git(lib(), {"rev-parse", "HEAD"});
  git(world_.repo, {"add", "libs/lib"});
  git(world_.repo, {"commit", "-q", "-m", "move lib"});
  // Another checkout whose submodule never saw the new commit.
  fs::path clone = world_.home.path() / "clone";
  git(world_.home.path(), {"clone", "-q", world_.repo.string(), clone.string()});
  // At this commit lib's pointer is the old one, which the origin can supply. On the newest commit
  // the update below would ask for a commit the origin does not have and fail.
  git(clone, {"checkout", "-q", before});
  git_files_allowed(clone, {"submodule", "update", "-q", "--init", "--recursive"});
  EXPECT_EQ(git(clone / "libs/lib", {"rev-parse", "HEAD"}), old_commit);
  auto view = history::diff::compute(history::diff::DiffRange::between(clone.string(), before, head()));
  ASSERT_TRUE(view) << view.error().text();
  const auto* outer = submodule(*view, "libs/lib");
  ASSERT_NE(outer, nullptr);
  // The clone's submodule came from the origin, which lacks the commit made in the work tree.
  EXPECT_EQ(outer->note, new_commit.substr(0, 10) + " not in this checkout; fetch the submodule to see its files");
  // The way from the old commit to the new one cannot be walked without the new one, so no commits
  // are listed.
  EXPECT_TRUE(outer->commits.empty());
}

TEST_F(SubmoduleDiff, TheWorkTreeDiffReadsUncommittedWorkInEverySubmodule) {
  nested();
  write_file(world_.repo / "top.txt", "top\n");
  write_file(lib() / "lib.txt", "edited\n");
  write_file(lib() / "build/out.o", "built\n");
  write_file(deep() / "deep.txt", "edited deep\n");

  auto view = history::diff::worktree(world_.repo);
  ASSERT_TRUE(view) << view.error().text();
  EXPECT_EQ(paths(*view), (std::vector<std::string>{"libs/lib/build/out.o", "libs/lib/deep/deep.txt",
                                                    "libs/lib/lib.txt", "top.txt"}));
  for (const auto& file : view->files) EXPECT_TRUE(file.uncommitted) << file.path;
  const auto* outer = submodule(*view, "libs/lib");
  ASSERT_NE(outer, nullptr);
  // lib.txt and build/out.o. The edit in deep is counted at deep alone and not again at the
  // submodule around it.
  EXPECT_EQ(outer->uncommitted, 2u);
  EXPECT_FALSE(outer->unrecorded);
  // The pointer did not move, so both ends name the same commit and all the changes are
  // uncommitted ones.
  EXPECT_EQ(outer->from, outer->to);
  const auto* inner = submodule(*view, "libs/lib/deep");
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->uncommitted, 1u);
  EXPECT_EQ(view->submodules.front().path, "libs/lib") << "each submodule before those nested in it";

  // New files inside a submodule that no stream made are build output.
  history::diff::DiffView kept = history::diff::without_build_output(*view, {});
  // top.txt is just as new as out.o but lies in the workspace itself, so it stays. The edits in
  // lib and deep stay because those files were already tracked.
  EXPECT_EQ(paths(kept), (std::vector<std::string>{"libs/lib/deep/deep.txt", "libs/lib/lib.txt", "top.txt"}));
  // Dropping a file also lowers its submodule's count, here from two to one.
  EXPECT_EQ(submodule(kept, "libs/lib")->uncommitted, 1u);
  // The second argument holds paths a stream made, written from the workspace's root. Naming out.o
  // there keeps it, and all four files remain.
  history::diff::DiffView made = history::diff::without_build_output(*view, {"libs/lib/build/out.o"});
  EXPECT_EQ(made.files.size(), 4u);
}

// The commit is made in lib and the workspace never stages the new pointer. The submodule is then
// one commit ahead of what its parent recorded, with nothing uncommitted inside it.
TEST_F(SubmoduleDiff, ASubmoduleThatMovedSinceItsParentRecordedItIsUnrecorded) {
  nested();
  commit_in(lib(), "lib.txt", "lib 2\n");
  auto view = history::diff::worktree(world_.repo);
  ASSERT_TRUE(view) << view.error().text();
  const auto* outer = submodule(*view, "libs/lib");
  ASSERT_NE(outer, nullptr);
  EXPECT_TRUE(outer->unrecorded);
  EXPECT_EQ(outer->commits.size(), 1u);
  EXPECT_EQ(outer->uncommitted, 0u);
  EXPECT_EQ(paths(*view), (std::vector<std::string>{"libs/lib", "libs/lib/lib.txt"}));
  EXPECT_FALSE(view->files[1].uncommitted) << "committed in the submodule";
}

// An edit inside a submodule does not change the pointer its parent records, so comparing the
// parent's two ends would show nothing. The work inside the submodule has to be read separately.
TEST_F(SubmoduleDiff, AStreamsDiffCountsUncommittedWorkOfASubmoduleWhosePointerStayed) {
  nested();
  std::string stream = work_stream();
  turn(stream, "t1", {{"libs/lib/lib.txt", "edited by the agent\n"}}, 2000);
  history::diff::DiffView view = diff_of(stream, {.kind = history::diff::DiffScope::Kind::Stream});
  ASSERT_EQ(paths(view), (std::vector<std::string>{"libs/lib/lib.txt"}));
  EXPECT_TRUE(view.files[0].uncommitted);
  EXPECT_EQ(view.files[0].submodule, "libs/lib");
  const auto* outer = submodule(view, "libs/lib");
  ASSERT_NE(outer, nullptr);
  EXPECT_EQ(outer->uncommitted, 1u);
  // A stream's diff gives no start for a submodule whose pointer stayed, unlike the work tree's
  // diff, where both ends are filled and equal.
  EXPECT_EQ(outer->from, std::nullopt);
}

// Needs only a folder with a .gitmodules file, not a repository. Blanks around the name and the
// value are dropped while those inside the value stay, giving "other one". The name must match
// whole, so "pathway" is not taken for "path".
TEST(SubmodulePaths, GitmodulesLinesWithBlanksAroundTheSignCount) {
  qv_testing::TempDir folder;
  write_file(folder.path() / ".gitmodules",
             "[submodule \"x\"]\n\tpath=lib/x\n  path  =  other one  \n\tpathway = no\n\turl = u\n");
  EXPECT_EQ(history::diff::submodule_paths(folder.path()), (std::vector<std::string>{"lib/x", "other one"}));
}

}  // namespace
}  // namespace qv_client_core::testing
