#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "qv_git/rework.hpp"
#include "transfer_fixture.hpp"

namespace qv_git::rework {
void PrintTo(const ConflictFile& file, std::ostream* out) {
  *out << "{" << file.state << " " << file.path << " conflicts=" << file.conflicts << (file.resolved ? " resolved" : "")
       << "}";
}
}  // namespace qv_git::rework

namespace qv_git::testing {
namespace {

using rework::ConflictFile;

const std::vector<std::string> kOperations = {"rebase", "merge", "cherry-pick", "revert"};

constexpr const char* kMarked = "<<<<<<< ours\nmine\n=======\ntheirs\n>>>>>>> theirs\n";

class InProgressTest : public StoppedFixture {
 protected:
  // Back on "main" as it was made, with nothing in progress, whatever the last case left.
  void reset() {
    for (const auto& operation : kOperations) git_may_fail(root_, {operation, "--abort"});
    git(root_, {"switch", "-q", "-f", "main"});
    git(root_, {"reset", "-q", "--hard", main_});
    git(root_, {"branch", "-f", "side", side_});
    fs::remove(root_ / ".git" / "hooks" / "pre-commit");
  }

  void resolve_all(const std::string& content) {
    for (const auto& entry : ok(open().conflicts())) write_file(root_ / entry.path, content);
  }

  std::string show(const std::string& object) { return git(root_, {"show", object}); }
};

// Changes the program's own folder for one scope.
class ScopedCwd {
 public:
  explicit ScopedCwd(const fs::path& to) : from_(fs::current_path()) { fs::current_path(to); }
  ~ScopedCwd() { fs::current_path(from_); }

 private:
  fs::path from_;
};

TEST_F(InProgressTest, EachStoppedOperationIsNamedAndAbortedAway) {
  Repo repo = open();
  EXPECT_EQ(ok(repo.operation()), std::nullopt);
  for (const auto& operation : kOperations) {
    SCOPED_TRACE(operation);
    reset();
    stop_in(operation);
    const std::string branch = git(root_, {"branch", "--show-current"});
    EXPECT_EQ(ok(repo.operation()), operation);
    ok(repo.abort_operation());
    EXPECT_EQ(ok(repo.operation()), std::nullopt);
    EXPECT_EQ(git(root_, {"status", "--porcelain"}), "");
    EXPECT_EQ(git(root_, {"branch", "--show-current"}), operation == "rebase" ? "side" : branch);
  }
}

TEST_F(InProgressTest, MarkersAreTriedInTheirOrder) {
  struct Case {
    std::vector<std::string> markers;
    std::string operation;
  };
  const std::vector<Case> cases = {
      {{"rebase-merge", "MERGE_HEAD"}, "rebase"},
      {{"rebase-apply"}, "rebase"},
      {{"MERGE_HEAD", "CHERRY_PICK_HEAD"}, "merge"},
      {{"REVERT_HEAD", "CHERRY_PICK_HEAD"}, "cherry-pick"},
      {{"REVERT_HEAD"}, "revert"},
  };
  Repo repo = open();
  const std::string head = rev("HEAD") + "\n";
  for (const Case& c : cases) {
    for (const auto& marker : c.markers) {
      if (marker.starts_with("rebase")) fs::create_directories(root_ / ".git" / marker);
      else write_file(root_ / ".git" / marker, head);
    }
    EXPECT_EQ(ok(repo.operation()), c.operation) << c.markers.front();
    for (const auto& marker : c.markers) fs::remove_all(root_ / ".git" / marker);
  }
}

// A linked work tree's markers lie in the main checkout's folder, whose name may hold a line break.
TEST_F(InProgressTest, MarkersAreFoundWhenTheGitFolderHoldsALineBreak) {
  fs::path main = dir_.path() / "line\nbreak";
  git(root_, {"clone", "-q", root_.string(), main.string()});
  fs::path tree = dir_.path() / "tree";
  git(main, {"worktree", "add", "-q", "--detach", tree.string()});
  Repo linked = ok(Repo::open(tree));
  EXPECT_EQ(ok(linked.operation()), std::nullopt);
  write_file(main / ".git" / "worktrees" / "tree" / "CHERRY_PICK_HEAD", rev("HEAD") + "\n");
  EXPECT_EQ(ok(linked.operation()), "cherry-pick");
}

TEST_F(InProgressTest, TheProgramsOwnFolderIsNotLookedAt) {
  fs::path elsewhere = dir_.path() / "elsewhere";
  write_file(elsewhere / ".git" / "MERGE_HEAD", rev("HEAD") + "\n");
  ScopedCwd inside(elsewhere);
  EXPECT_EQ(ok(open().operation()), std::nullopt);
}

TEST_F(InProgressTest, ConflictEntriesTellWhatCanBeStagedAsItIs) {
  stop_in("merge");
  struct Case {
    std::string content;
    std::uint32_t conflicts;
    bool resolved;
  };
  const std::vector<Case> cases = {
      {"resolved\n", 0, true},
      {kMarked, 1, false},
      {std::string(kMarked) + "between\n" + kMarked, 2, false},
      {"<<<<<<<not a marker\n", 0, true},
      {std::string("binary\0\n", 8) + kMarked, 0, false},
  };
  for (const Case& c : cases) {
    write_file(root_ / "a.txt", c.content);
    auto entries = ok(open().conflicts());
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], (ConflictFile{.path = "a.txt", .state = "UU", .conflicts = c.conflicts, .resolved = c.resolved}))
        << c.content;
    EXPECT_EQ(entries[1].path, kOther);
    EXPECT_FALSE(entries[1].resolved) << "git's own markers are still in it";
  }
}

TEST_F(InProgressTest, ContinueStagesNothingWhileConflictsAreLeft) {
  stop_in("merge");
  write_file(root_ / "a.txt", "resolved\n");
  Repo repo = open();
  EXPECT_EQ(failure_text(repo.continue_operation()), std::string("conflicts are left in ") + kOther);
  auto entries = ok(repo.conflicts());
  ASSERT_EQ(entries.size(), 2u) << "the resolved file is not staged either";
  EXPECT_TRUE(entries[0].resolved);
  EXPECT_EQ(ok(repo.operation()), "merge");
}

TEST_F(InProgressTest, ContinueFinishesEachOperationOnceResolved) {
  Repo repo = open();
  for (const auto& operation : kOperations) {
    SCOPED_TRACE(operation);
    reset();
    stop_in(operation);
    resolve_all("resolved\n");
    auto done = repo.continue_operation();
    ASSERT_TRUE(done) << done.error().text();
    EXPECT_EQ(ok(repo.operation()), std::nullopt);
    EXPECT_EQ(show("HEAD:a.txt"), "resolved");
    EXPECT_EQ(git(root_, {"status", "--porcelain"}), "");
    if (operation == "merge") {
      EXPECT_NE(git(root_, {"show", "-s", "--format=%P", "HEAD"}).find(' '), std::string::npos) << "a merge commit";
    }
  }
}

TEST_F(InProgressTest, ContinueOfARebaseStopsAtTheNextConflict) {
  git(root_, {"switch", "-q", "side"});
  commit_files({{"c.txt", "side\n"}}, "side c");
  git(root_, {"switch", "-q", "main"});
  commit_files({{"c.txt", "main\n"}}, "main c");
  stop_in("rebase");
  resolve_all("resolved\n");
  Repo repo = open();
  auto went_on = repo.continue_operation();
  ASSERT_TRUE(went_on) << went_on.error().text();
  EXPECT_NE(went_on->find("c.txt"), std::string::npos) << *went_on;
  EXPECT_EQ(ok(repo.operation()), "rebase");
  auto left = ok(repo.conflicts());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].path, "c.txt");
  EXPECT_EQ(left[0].state, "AA");
}

TEST_F(InProgressTest, ContinueSkipsAStepTheResolutionEmptied) {
  const std::string head = rev("HEAD");
  stop_in("cherry-pick");
  write_file(root_ / "a.txt", "main\n");
  write_file(root_ / kOther, "main\n");
  Repo repo = open();
  auto skipped = repo.continue_operation();
  ASSERT_TRUE(skipped) << skipped.error().text();
  EXPECT_EQ(ok(repo.operation()), std::nullopt);
  EXPECT_EQ(rev("HEAD"), head) << "no empty commit is made";
}

TEST_F(InProgressTest, ContinueNeverSkipsAStepGitCouldNotApply) {
  // The next commit adds a file that lies untracked in the work tree: git stops before applying it.
  git(root_, {"switch", "-q", "side"});
  commit_files({{"new.txt", "side's\n"}}, "side adds new");
  stop_in("rebase");
  resolve_all("resolved\n");
  write_file(root_ / "new.txt", "left lying here\n");
  Repo repo = open();
  auto went_on = repo.continue_operation();
  EXPECT_FALSE(went_on) << "the step git could not apply is not skipped";
  EXPECT_EQ(ok(repo.operation()), "rebase");
  for (int tries = 0; tries < 2; ++tries) {
    EXPECT_FALSE(repo.continue_operation()) << "nor on a second press";
    EXPECT_EQ(ok(repo.operation()), "rebase");
  }

  fs::remove(root_ / "new.txt");
  auto done = repo.continue_operation();
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(ok(repo.operation()), std::nullopt);
  EXPECT_EQ(show("HEAD:new.txt"), "side's");
}

TEST_F(InProgressTest, SkipGoesOnToTheNextConflictingStep) {
  git(root_, {"switch", "-q", "side"});
  commit_files({{"a.txt", "side again\n"}}, "side again");
  stop_in("rebase");
  Repo repo = open();
  ok(repo.skip_operation());
  EXPECT_EQ(ok(repo.operation()), "rebase") << "the second commit conflicts too";
  ok(repo.skip_operation());
  EXPECT_EQ(ok(repo.operation()), std::nullopt);
  EXPECT_EQ(rev("HEAD"), rev("main")) << "both steps were skipped";
}

TEST_F(InProgressTest, EveryRefusalHasItsText) {
  struct Case {
    std::string name;
    std::function<void()> set_up;
    std::function<Result<std::string>(const Repo&)> call;
    std::string text;
  };
  auto stop_merge = [this] { stop_in("merge"); };
  auto nothing = [] {};
  const std::vector<Case> cases = {
      {"continue, nothing", nothing, [](const Repo& r) { return r.continue_operation(); }, "nothing is in progress"},
      {"abort, nothing", nothing, [](const Repo& r) { return r.abort_operation(); }, "nothing is in progress"},
      {"skip, nothing", nothing, [](const Repo& r) { return r.skip_operation(); }, "nothing is in progress"},
      {"skip a merge", stop_merge, [](const Repo& r) { return r.skip_operation(); },
       "a merge has one step; abort it instead"},
      {"continue, both left", stop_merge, [](const Repo& r) { return r.continue_operation(); },
       std::string("conflicts are left in a.txt, ") + kOther},
      {"continue a merge git refuses",
       [&] {
         stop_merge();
         resolve_all("resolved\n");
         write_file(root_ / ".git" / "hooks" / "pre-commit", "#!/bin/sh\necho hook says no >&2\nexit 1\n");
         fs::permissions(root_ / ".git" / "hooks" / "pre-commit", fs::perms::owner_all);
       },
       [](const Repo& r) { return r.continue_operation(); }, "git merge --continue failed (Some(1)): hook says no\n"},
      {"combined", nothing, [](const Repo& r) { return r.combined({"branch", "-d", "--end-of-options", "nothing"}); },
       "git branch -d --end-of-options nothing failed (Some(1)): error: branch 'nothing' not found."},
  };
  for (const Case& c : cases) {
    reset();
    c.set_up();
    EXPECT_EQ(failure_text(c.call(open())), c.text) << c.name;
  }
}

TEST_F(InProgressTest, RebaseOntoGivesTheConflictsAndLeavesNoRebase) {
  git(root_, {"switch", "-q", "side"});
  const std::string head = rev("HEAD");
  Repo repo = open();
  EXPECT_EQ(ok(repo.rebase_onto("main")), (std::vector<std::string>{"a.txt", kOther}));
  EXPECT_EQ(ok(repo.operation()), std::nullopt);
  EXPECT_EQ(rev("HEAD"), head);
  EXPECT_EQ(git(root_, {"branch", "--show-current"}), "side");

  git(root_, {"switch", "-q", "-c", "feature", "main~1"});
  commit_files({{"new.txt", "n\n"}}, "new");
  EXPECT_EQ(ok(repo.rebase_onto("main")), std::vector<std::string>());
  EXPECT_EQ(rev("HEAD~1"), rev("main"));
}

TEST_F(InProgressTest, RebaseOntoWhoseAbortFailsSaysTheRebaseIsStillStopped) {
  git(root_, {"switch", "-q", "side"});
  // Refuses every ref update once the rebase has stopped, the abort's among them.
  const std::filesystem::path hook = root_ / ".git" / "hooks" / "reference-transaction";
  write_file(hook, "#!/bin/sh\n[ \"$1\" = prepared ] && [ -f \"$(git rev-parse --git-dir)/rebase-merge/stopped-sha\" ] && exit 1\nexit 0\n");
  std::filesystem::permissions(hook, std::filesystem::perms::owner_all);
  Repo repo = open();
  const std::string text = failure_text(repo.rebase_onto("main"));
  EXPECT_TRUE(text.starts_with("the rebase stopped with conflicts in a.txt, " + std::string(kOther) +
                               " and could not be undone: git rebase --abort failed"))
      << text;
  EXPECT_EQ(ok(repo.operation()), "rebase");
}

TEST_F(InProgressTest, RebaseOntoThatStopsWithoutConflictsIsAnError) {
  git(root_, {"switch", "-q", "side"});
  write_file(root_ / "a.txt", "unsaved\n");
  Repo repo = open();
  EXPECT_EQ(failure_text(repo.rebase_onto("main")),
            "git rebase failed (Some(1)): error: cannot rebase: You have unstaged changes.\n"
            "error: Please commit or stash them.");
  EXPECT_EQ(read_file(root_ / "a.txt"), "unsaved\n");
}

TEST_F(InProgressTest, RebaseOntoLeavesTheAuthorsStoppedOperationAlone) {
  for (const auto& operation : {"merge", "rebase"}) {
    SCOPED_TRACE(operation);
    reset();
    stop_in(operation);
    Repo repo = open();
    auto refused = repo.rebase_onto("main");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().args(), "rebase");
    EXPECT_EQ(ok(repo.operation()), operation) << "still the author's to finish";
    EXPECT_EQ(ok(repo.conflicts()).size(), 2u);
  }
}

TEST_F(InProgressTest, AnOptionLikeRevisionIsOnlyARevision) {
  git(root_, {"switch", "-q", "side"});
  Repo repo = open();
  EXPECT_TRUE(failure_text(repo.rebase_onto("--exec=touch pwned")).starts_with("git rebase failed"));
  EXPECT_FALSE(fs::exists(root_ / "pwned"));
  EXPECT_EQ(ok(repo.operation()), std::nullopt);
}

TEST_F(InProgressTest, StagedChangesAreTheIndexAgainstHead) {
  Repo repo = open();
  EXPECT_FALSE(ok(repo.has_staged_changes()));
  write_file(root_ / "a.txt", "edited\n");
  EXPECT_FALSE(ok(repo.has_staged_changes())) << "only the work tree differs";
  git(root_, {"add", "a.txt"});
  EXPECT_TRUE(ok(repo.has_staged_changes()));
}

TEST_F(InProgressTest, CombinedIsStandardOutputThenStandardError) {
  write_file(root_ / ".git" / "hooks" / "pre-commit", "#!/bin/sh\necho from the hook >&2\n");
  fs::permissions(root_ / ".git" / "hooks" / "pre-commit", fs::perms::owner_all);
  Repo repo = open();
  // The hook speaks first, on standard error; the summary comes after, on standard output.
  auto text = ok(repo.combined({"commit", "--allow-empty", "-m", "empty"}));
  EXPECT_TRUE(text.starts_with("[main ")) << text;
  EXPECT_TRUE(text.ends_with("\nfrom the hook")) << text;
  EXPECT_EQ(ok(repo.combined({"switch", "-c", "topic"})), "Switched to a new branch 'topic'")
      << "standard error alone, trimmed";

  // 127.0.0.1 port 1: refused at once, nothing leaves the machine.
  auto failed = repo.combined({"fetch", "https://user:s3cret@127.0.0.1:1/x.git"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().args(), "fetch https://127.0.0.1:1/x.git");
  EXPECT_EQ(failed.error().text().find("s3cret"), std::string::npos) << failed.error().text();
}

}  // namespace
}  // namespace qv_git::testing
