/*
 * Reads back what git operation a repository is in the middle of, and checks the parts that go
 * into the answer: the steps still to come, short names for commits and text files under .git.
 * Tests get into a state either by making git stop on a conflict or by writing the state files by
 * hand. They then compare the fields of the Operation that state() returns. Every call of state()
 * goes through open() again, so a test can rewrite a file between two calls and see the effect.
 */
#include <gtest/gtest.h>

#include "qv_git/rework.hpp"
#include "rework/rework_fixture.hpp"

namespace qv_git::testing {
namespace {

using rework::Operation;

class OperationStateTest : public StoppedFixture {
 protected:
  std::string subject(const std::string& commit) { return git(root_, {"log", "-1", "--format=%s", commit}); }
  Operation state() {
    // An empty result is thrown, not returned, so a set-up that failed to stop ends the test here.
    auto found = ok(rework::operation_state(open()));
    if (!found) throw std::runtime_error("nothing in progress");
    return *found;
  }
};

TEST_F(OperationStateTest, NothingInProgressGivesNone) {
  EXPECT_EQ(ok(rework::operation_state(open())), std::nullopt);
}

TEST_F(OperationStateTest, EachStoppedOperationIsDescribed) {
  const std::string short_side = side_.substr(0, 7);
  struct Case {
    std::string operation;
    // A callable and not a value, because the revert case reads HEAD, which has to happen after
    // stop_in has run.
    std::function<Operation()> expected;
  };
  const std::vector<Case> cases = {
      {"merge",
       [&] { return Operation{.kind = "merge", .branch = "main", .other = "side", .start = main_}; }},
      {"rebase",
       [&] {
         // The branch here is the one being moved, and start is its tip before the rebase. HEAD is
         // detached during a rebase, so neither can be taken from HEAD.
         return Operation{.kind = "rebase", .branch = "side", .other = "main",
                          .commit = std::pair{side_, std::string("side")}, .step = 1, .steps = 1,
                          .start = side_};
       }},
      {"cherry-pick",
       [&] {
         // The same commit that a merge calls "side" is given by its short id here, although the
         // branch points at it.
         return Operation{.kind = "cherry-pick", .branch = "main", .other = short_side,
                          .commit = std::pair{side_, std::string("side")}, .start = main_};
       }},
      {"revert",
       [&] {
         // A revert that stops on a conflict has not moved HEAD, so HEAD read now is still the
         // commit it started from.
         const std::string after = rev("HEAD");
         return Operation{.kind = "revert", .branch = "main", .other = main_.substr(0, 7),
                          .commit = std::pair{main_, std::string("main")}, .start = after};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    stop_in(c.operation);
    EXPECT_EQ(state(), c.expected());
    git_may_fail(root_, {c.operation, "--abort"});
    // The switch has to come before the reset: reset moves whichever branch is checked out, and
    // after a rebase that could be side.
    git(root_, {"switch", "-q", "-f", "main"});
    git(root_, {"reset", "-q", "--hard", main_});
  }
}

TEST_F(OperationStateTest, ACherryPickOfSeveralListsTheRestAsPending) {
  git(root_, {"switch", "-q", "side"});
  const std::string second = [&] {
    // The two spaces show that a subject is carried over whole, not split into words and joined
    // again.
    commit_files({{"c.txt", "c\n"}}, "second  spaced");
    return rev("HEAD");
  }();
  git(root_, {"switch", "-q", "main"});
  git_may_fail(root_, {"cherry-pick", side_, second});
  Operation found = state();
  EXPECT_EQ(found.commit, (std::pair{side_, std::string("side")}));
  // git writes the steps still to come with short ids.
  ASSERT_EQ(found.pending.size(), 1u);
  // Only a prefix is compared, since git chooses how long a short id is.
  EXPECT_TRUE(second.starts_with(found.pending[0].first)) << found.pending[0].first;
  EXPECT_EQ(found.pending[0].second, "second  spaced");
  EXPECT_EQ(found.start, main_);
}

TEST_F(OperationStateTest, AMergeOfACommitNoBranchPointsAtIsNamedByItsId) {
  git(root_, {"switch", "-q", "--detach", side_});
  commit_files({{"a.txt", "detached\n"}}, "detached");
  const std::string loose = rev("HEAD");
  git(root_, {"switch", "-q", "main"});
  git_may_fail(root_, {"merge", loose});
  EXPECT_EQ(state().other, loose.substr(0, 7));
  // Only the first line of the file counts, and an empty file names nothing.
  write_file(root_ / ".git" / "MERGE_HEAD", side_ + "\n" + loose + "\n");
  EXPECT_EQ(state().other, "side");
  // state() throws when nothing is found, so this also shows that a merge is still reported when
  // its other side has no name.
  write_file(root_ / ".git" / "MERGE_HEAD", "\n");
  EXPECT_EQ(state().other, std::nullopt);
}

TEST_F(OperationStateTest, RebaseFilesAreReadLeniently) {
  // A rebase of the "apply" kind as git leaves it, numbers and all.
  struct Case {
    std::string next, head_name;
    std::uint32_t step;
    std::optional<std::string> branch;
  };
  // A number that cannot be read gives step 0 and leaves the other fields intact: 4294967295 is
  // the largest 32-bit value and is kept, 4294967296 no longer fits and gives 0, yet branch "a" is
  // still found.
  const std::vector<Case> cases = {
      {"3", "refs/heads/topic", 3, "topic"},
      {"+3", "refs/heads/topic", 3, "topic"},
      {"-3", "detached HEAD", 0, std::nullopt},
      {"3rd", "refs/heads/", 0, std::nullopt},  // no name after the prefix
      {"4294967295", "refs/heads/a", 4294967295u, "a"},
      {"4294967296", "refs/heads/a", 0, "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.next);
    fs::path folder = root_ / ".git" / "rebase-apply";
    fs::remove_all(folder);
    write_file(folder / "next", c.next + "\n");
    write_file(folder / "last", "7\n");
    write_file(folder / "head-name", c.head_name + "\n");
    Operation found = state();
    EXPECT_EQ(found.kind, "rebase");
    EXPECT_EQ(found.step, c.step);
    EXPECT_EQ(found.steps, 7u);
    EXPECT_EQ(found.branch, c.branch);
    EXPECT_EQ(found.start, std::nullopt) << "no orig-head was recorded";
  }
}

TEST(StepListTest, KeepsPickLikeStepsWithTheirSubjects) {
  struct Case {
    std::string text;
    std::vector<std::pair<std::string, std::string>> expected;
  };
  // Only the space after the id separates, so "one  two" keeps both its spaces. The letter p
  // counts as pick, while exec, drop, a lone f and a pick without an id give no entry.
  const std::vector<Case> cases = {
      {"pick abc one  two\n", {{"abc", "one  two"}}},
      {"p abc\r\n", {{"abc", ""}}},
      {"# comment\n\n   \nexec make\ndrop abc x\nf abc x\nfixup def y\n", {{"def", "y"}}},
      {"edit a\nreword b\nsquash c\nrevert d\npick\n", {{"a", ""}, {"b", ""}, {"c", ""}, {"d", ""}}},
  };
  for (const Case& c : cases) EXPECT_EQ(rework::step_list(c.text), c.expected) << c.text;
}

TEST_F(OperationStateTest, ShortNamesPreferLocalBranchesAndNeverHead) {
  git(root_, {"update-ref", "refs/remotes/origin/side", side_});
  git(root_, {"update-ref", "refs/remotes/origin/HEAD", side_});
  git(root_, {"update-ref", "refs/remotes/origin/lone", main_});
  // This commit has no name but a remote's HEAD, which is not used, so its short id is expected
  // below.
  git(root_, {"update-ref", "refs/remotes/upstream/HEAD", rev("main~1")});
  Repo repo = open();
  struct Case {
    std::string commit, expected;
  };
  const std::vector<Case> cases = {
      {side_, "side"},
      {rev("main~1"), rev("main~1").substr(0, 7)},
      {"abc", "abc"},
  };
  for (const Case& c : cases) EXPECT_EQ(rework::short_name(repo, c.commit), c.expected) << c.commit;
  git(root_, {"branch", "-D", "side"});
  // The same repo object is asked again, so a name remembered from the first lookup would fail
  // here.
  EXPECT_EQ(rework::short_name(repo, side_), "origin/side");
}

TEST_F(OperationStateTest, GitFilesAreFoundAndReadTrimmed) {
  Repo repo = open();
  // No merge was started, so the path is given whether or not the file exists.
  EXPECT_EQ(ok(rework::git_file(repo, "MERGE_HEAD")), root_ / ".git" / "MERGE_HEAD");
  write_file(root_ / ".git" / "some" / "file", "  text \n");
  EXPECT_EQ(rework::read_git_file(repo, "some/file"), "text");
  EXPECT_EQ(rework::read_git_file(repo, "missing"), std::nullopt);
  // These bytes are not valid UTF-8, and such a file reads as none, just like a missing one.
  write_file(root_ / ".git" / "bad", "\xff\xfe");
  EXPECT_EQ(rework::read_git_file(repo, "bad"), std::nullopt);
}

}  // namespace
}  // namespace qv_git::testing
