// The repository kinds the differential tests run over are what their names
// say, so that a reader passing over all of them has met each shape.

#include "qv_testing/git_kinds.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "git_fixture.hpp"

namespace qv_git::testing {
namespace {

// Builds a repository of each kind and checks on disk and through git that it has the layout its
// readers are meant to meet. The one parameterized test asks git for the checkout's own git folder
// and for the common folder, which differ in a linked worktree, then picks its checks by the
// kind's name. A name without a branch fails.
class GitKindsTest : public ::testing::TestWithParam<qv_testing::GitKind> {};

// The files under refs/ of the git folder `common`, as names.
std::vector<std::string> loose_ref_files(const fs::path& common) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(common / "refs")) {
    // A symlink counts even when its target is missing, which is_regular_file alone would pass
    // over because it follows links.
    if (entry.is_regular_file() || entry.is_symlink()) names.push_back(fs::relative(entry.path(), common).string());
  }
  return names;
}

TEST_P(GitKindsTest, HasTheShapeItsNameSays) {
  TempDir dir;
  const fs::path checkout = GetParam().make(dir.path() / "kind");
  const fs::path git_dir = git(checkout, {"rev-parse", "--absolute-git-dir"});
  // Git may answer with a relative path such as ".git", which is joined to the checkout; an
  // absolute answer replaces the left side of the join.
  const fs::path common = fs::absolute(checkout / git(checkout, {"rev-parse", "--git-common-dir"}));
  const std::string& name = GetParam().name;
  EXPECT_FALSE(git(checkout, {"rev-parse", "HEAD"}).empty());
  if (name == "nested_submodules") {
    EXPECT_TRUE(fs::exists(checkout / "middle" / "inner" / "README.md"));
    EXPECT_TRUE(fs::is_directory(git_dir / "modules" / "middle" / "modules" / "inner"));
  } else if (name == "packed_refs") {
    EXPECT_TRUE(loose_ref_files(common).empty());
    // A line starting with "^" holds the object an annotated tag peels to, so finding one shows
    // such a tag was packed.
    EXPECT_NE(read_file(common / "packed-refs").find("^"), std::string::npos);
  } else if (name == "loose_refs") {
    EXPECT_FALSE(fs::exists(common / "packed-refs"));
    EXPECT_TRUE(fs::exists(common / "refs" / "remotes" / "origin" / "main"));
  } else if (name == "loose_and_packed_refs") {
    const std::string packed = read_file(common / "packed-refs");
    const std::string old_topic = git(checkout, {"rev-parse", "main~1"});
    // The packed entry is stale on purpose: it says main~1 while topic resolves to main, so a
    // reader preferring packed refs gets the wrong commit.
    EXPECT_NE(packed.find(old_topic + " refs/heads/topic\n"), std::string::npos);
    EXPECT_EQ(git(checkout, {"rev-parse", "refs/heads/topic"}), git(checkout, {"rev-parse", "main"}));
    EXPECT_TRUE(fs::exists(common / "refs" / "heads" / "late"));
    EXPECT_EQ(git(checkout, {"symbolic-ref", "refs/remotes/origin/HEAD"}), "refs/remotes/origin/main");
  } else if (name == "shallow_clone") {
    EXPECT_TRUE(fs::exists(git_dir / "shallow"));
    EXPECT_EQ(git(checkout, {"rev-list", "--count", "HEAD"}), "1");
  } else if (name == "linked_worktree") {
    EXPECT_TRUE(fs::is_regular_file(checkout / ".git"));
    EXPECT_NE(git_dir, common);
    EXPECT_EQ(git(checkout, {"symbolic-ref", "HEAD"}), "refs/heads/side");
  } else if (name == "fsmonitor_unset") {
    // Reads the repository's own config file, so a user-wide fsmonitor setting cannot affect the
    // result.
    EXPECT_EQ(read_file(common / "config").find("fsmonitor"), std::string::npos);
  } else if (name == "untracked_cache") {
    EXPECT_EQ(git(checkout, {"config", "core.untrackedCache"}), "true");
  } else if (name == "sha256") {
    EXPECT_EQ(git(checkout, {"rev-parse", "--show-object-format"}), "sha256");
  } else {
    ADD_FAILURE() << "a kind this test does not know: " << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, GitKindsTest, ::testing::ValuesIn(qv_testing::git_kinds()), qv_testing::git_kind_name);

}  // namespace
}  // namespace qv_git::testing
