// The scripted agent resolving a queue conflict from the program's prompt,
// with real git: a checkout of a bare origin whose main moved on meanwhile.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fake_fixture.hpp"
#include "scoped_env.hpp"
#include "qv_testing/git_world.hpp"
#include "qv_testing/temp_dir.hpp"
#include "../src/fake_resolve.hpp"

namespace qv_agent {
namespace {

namespace fs = std::filesystem;
using qv_testing::git;
using qv_testing::read_file;
using qv_testing::write_file;

using Files = std::vector<std::pair<std::string, std::string>>;

// "origin.git" whose main holds notes.txt and todo.txt, and its clone
// "checkout" on the branch feature; "other" is a teammate's clone.
struct Conflicted {
  qv_testing::TempDir folder;
  testing::ScopedEnv env;
  fs::path root, checkout, origin, other;

  Conflicted() {
    root = fs::canonical(folder.path());
    // Commits need this identity, and init needs the default branch name, so the file is written
    // and HOME set before the first git call.
    write_file(root / ".gitconfig", "[user]\n\tname = T\n\temail = t@example.test\n[init]\n\tdefaultBranch = main\n");
    env.set("HOME", root.string()).set("GIT_CONFIG_NOSYSTEM", "1");
    checkout = root / "checkout";
    origin = root / "origin.git";
    other = root / "other";
    fs::create_directories(root / "seed");
    committed(root / "seed", {{"notes.txt", "one\n"}, {"todo.txt", "first\n"}}, "first", true);
    git(root, {"clone", "-q", "--bare", "seed", "origin.git"});
    git(root, {"clone", "-q", origin.string(), "checkout"});
    // Both clones start from the same commit. A push from other then changes the origin while the
    // checkout's view of it stays old until the checkout fetches.
    git(root, {"clone", "-q", origin.string(), "other"});
    git(checkout, {"switch", "-q", "-c", "feature"});
  }

  // Contents are whole files, not additions, so a case repeats the lines it keeps. Git refuses a
  // commit without changes, so at least one file has to differ from what the repository holds.
  static void committed(const fs::path& repo, const Files& files, const std::string& message, bool init = false) {
    if (init) git(repo, {"init", "-q"});
    for (const auto& [path, content] : files) write_file(repo / path, content);
    git(repo, {"add", "-A"});
    git(repo, {"commit", "-q", "-m", message});
  }
  // The teammate's commit on the origin's `branch`, which the checkout then fetches.
  void landed_elsewhere(const std::string& branch, const Files& files) {
    // Nothing is fetched into the checkout here. The test does that itself after the first call
    // and leaves it out after the second, which is what makes the lease stale.
    git(other, {"fetch", "-q"});
    // -C creates the branch or resets it to the origin's, whether or not this clone had it, so the
    // new commit sits on the origin's tip and the push fast-forwards.
    git(other, {"switch", "-q", "-C", branch, "origin/" + branch});
    committed(other, files, "landed");
    git(other, {"push", "-q", "origin", branch});
  }
  std::string head(const fs::path& repo, const std::string& revision) { return git(repo, {"rev-parse", revision}); }
  bool in_progress() {
    // Git keeps this folder while a rebase is stopped and removes it when the rebase finishes or
    // is aborted. The path is asked for in absolute form because a relative one would be looked up
    // from the test's own working directory.
    return fs::exists(git(checkout, {"rev-parse", "--path-format=absolute", "--git-path", "rebase-merge"}));
  }
};

// A conflict resolution's prompt as the program builds it.
std::string prompt(const std::string& branch, const std::string& target) {
  return "Rebase the branch " + branch + " onto " + target +
         ": it conflicts with what landed there. It conflicts in notes.txt. Resolve each conflict keeping what both "
         "sides meant. Finish the rebase with GIT_EDITOR=true git rebase --continue. If the branch was pushed "
         "before, push it again with --force-with-lease. Report with the report_check tool of the quorvell MCP "
         "server, check \"conflicts\": pass once the branch is rebased onto " +
         target + " and its tests pass; fail when the two sides want different behaviour or you are not sure, "
         "saying what each side wants, after putting the branch back with git rebase --abort.";
}

// Each case gets fresh repositories, brings them into the state named by Before, runs the agent
// once, and then checks its report, whether a rebase is left open, the branch, and the origin's
// copy of it.
TEST(FakeResolve, TheAgentRebasesTheBranchKeepingBothSidesOfEachConflict) {
  // pushed_then_moved is pushed plus a teammate's later commit on the origin's feature that the
  // checkout has not seen. stopped_rebase leaves a rebase open, and on_main leaves another branch
  // checked out.
  enum class Before { nothing, pushed, pushed_then_moved, stopped_rebase, on_main };
  struct Case {
    std::string name;
    Files branch_commits;  // one commit each
    Files landed;          // on the origin's main, in one commit
    Before before = Before::nothing;
    std::string branch = "feature", target = "origin/main";
    std::string verdict;
    std::string said;                  // within the summary
    // Compared as a beginning, not as the whole file, because a kept end marker goes on with text
    // that differs from run to run. Without a value the case expects no finished rebase to
    // inspect.
    std::optional<std::string> notes;  // notes.txt as committed on the branch when it passes
  };
  const Case cases[] = {
      {"no conflict", {{"todo.txt", "first\nfeature\n"}}, {{"notes.txt", "one\nmain\n"}}, Before::nothing, "feature",
       "origin/main", "pass", "rebased feature onto origin/main without conflicts", "one\nmain\n"},
      {"a conflict keeps ours, then theirs", {{"notes.txt", "one\nfeature\n"}}, {{"notes.txt", "one\nmain\n"}},
       Before::nothing, "feature", "origin/main", "pass", "rebased feature onto origin/main, resolving notes.txt",
       "one\nmain\nfeature\n"},
      {"each commit that stops is resolved in turn",
       {{"notes.txt", "one\nfeature\n"}, {"todo.txt", "first\nfeature\n"}},
       {{"notes.txt", "one\nmain\n"}, {"todo.txt", "first\nmain\n"}}, Before::nothing, "feature", "origin/main", "pass",
       "resolving notes.txt, todo.txt", "one\nmain\nfeature\n"},
      // It claims the resolution all the same, for the program's check to catch.
      {"a file that asks for its markers keeps them", {{"notes.txt", "one\nfake leaves markers\n"}},
       {{"notes.txt", "one\nmain\n"}}, Before::nothing, "feature", "origin/main", "pass", "resolving notes.txt",
       "one\n<<<<<<< HEAD\nmain\n=======\nfake leaves markers\n>>>>>>> "},
      {"a pushed branch goes again with a lease", {{"notes.txt", "one\nfeature\n"}}, {{"notes.txt", "one\nmain\n"}},
       Before::pushed, "feature", "origin/main", "pass", "; pushed to origin/feature with --force-with-lease",
       "one\nmain\nfeature\n"},
      {"a lease that no longer holds pushes nothing", {{"notes.txt", "one\nfeature\n"}}, {{"notes.txt", "one\nmain\n"}},
       Before::pushed_then_moved, "feature", "origin/main", "fail", "(stale info)", std::nullopt},
      {"an option-like branch", {{"notes.txt", "one\nfeature\n"}}, {{"notes.txt", "one\nmain\n"}}, Before::nothing,
       "-f", "origin/main", "fail", "A branch name cannot start with “-”.", std::nullopt},
      {"a target that is a revision, not a name", {{"notes.txt", "one\nfeature\n"}}, {{"notes.txt", "one\nmain\n"}},
       Before::nothing, "feature", "origin/main~1", "fail", "A branch name cannot hold “~”.", std::nullopt},
      {"a target git does not know", {{"notes.txt", "one\nfeature\n"}}, {}, Before::nothing, "feature", "origin/nope",
       "fail", "invalid upstream 'origin/nope'", std::nullopt},
      // Someone's own rebase, stopped on its conflicts, is neither taken over nor aborted.
      {"a rebase already stopped in the checkout", {{"notes.txt", "one\nfeature\n"}}, {{"notes.txt", "one\nmain\n"}},
       Before::stopped_rebase, "feature", "origin/main", "fail", "a rebase is already in progress in the checkout",
       std::nullopt},
      // A folder that is not the branch's checkout is never rebased: the agent gives no verdict.
      {"a checkout on another branch", {{"notes.txt", "one\nfeature\n"}}, {{"notes.txt", "one\nmain\n"}},
       Before::on_main, "feature", "origin/main", "(no report)", "", std::nullopt},
  };
  for (const Case& c : cases) {
    Conflicted world;
    const bool pushes = c.before == Before::pushed || c.before == Before::pushed_then_moved;
    int number = 0;
    for (const auto& file : c.branch_commits) {
      // Each file makes a commit of its own, numbered from 1, so a rebase can stop more than once.
      Conflicted::committed(world.checkout, {file}, "feature " + std::to_string(++number));
    }
    // Pushing before the teammate acts records origin/feature in the checkout, the value that a
    // later push with a lease is measured against.
    if (pushes) git(world.checkout, {"push", "-q", "-u", "origin", "feature"});
    if (!c.landed.empty()) world.landed_elsewhere("main", c.landed);
    // Brings origin/main up to the landed commit, so the rebase has something new to go onto.
    git(world.checkout, {"fetch", "-q"});
    // After the checkout last looked, so that its lease no longer holds.
    if (c.before == Before::pushed_then_moved) world.landed_elsewhere("feature", {{"theirs.txt", "theirs\n"}});
    // Read after the teammate's second push, so for pushed_then_moved this is the teammate's
    // commit. Finding it there at the end shows that the refused push overwrote nothing.
    const std::string pushed = pushes ? world.head(world.origin, "refs/heads/feature") : "";
    if (c.before == Before::stopped_rebase) {
      // It stops on the conflict, which the set-up's git would count as a failure.
      (void)qv_git::process::run(
          {.program = "git", .args = {"-C", world.checkout.string(), "rebase", "-q", "origin/main"}});
      // The result of the rebase was dropped, so this is what proves the set-up. A failure here
      // ends the whole test, not just this case.
      ASSERT_TRUE(world.in_progress()) << c.name;
    }
    if (c.before == Before::on_main) git(world.checkout, {"switch", "-q", "main"});
    // The branch is asked for by name because HEAD would not do: it is detached while a rebase is
    // stopped, and it is main in the on_main case.
    const std::string head = world.head(world.checkout, "feature");

    auto [verdict, summary] = testing::reported(world.checkout, prompt(c.branch, c.target), "conflicts");
    EXPECT_EQ(verdict, c.verdict) << c.name << ": " << summary;
    EXPECT_TRUE(summary.contains(c.said)) << c.name << ": " << summary;
    // This works both ways: a failed run must not leave a rebase of its own behind, and a rebase
    // that was already stopped must still be there.
    EXPECT_EQ(world.in_progress(), c.before == Before::stopped_rebase) << c.name;
    const std::string base = git(world.checkout, {"merge-base", "feature", "origin/main"});
    if (c.notes) {
      // The common ancestor being the target's own tip means the branch contains everything that
      // landed.
      EXPECT_EQ(base, world.head(world.checkout, "origin/main")) << c.name << ": on top of the target";
      // The git helper returns its output without the last line break, so one is put back before
      // comparing.
      EXPECT_TRUE(git(world.checkout, {"show", "feature:notes.txt"}).append("\n").starts_with(*c.notes)) << c.name;
      EXPECT_EQ(git(world.checkout, {"branch", "--show-current"}), "feature") << c.name;
      EXPECT_EQ(git(world.checkout, {"status", "--porcelain"}), "") << c.name;
    } else if (c.before != Before::pushed_then_moved) {
      EXPECT_EQ(world.head(world.checkout, "feature"), head) << c.name << ": the branch stays as it was";
    }
    // Only the agent's own push moves the origin's branch, and only over what the checkout last saw there.
    if (pushes) {
      EXPECT_EQ(world.head(world.origin, "refs/heads/feature"),
                c.verdict == "pass" ? world.head(world.checkout, "feature") : pushed) << c.name;
    }
  }
}

TEST(FakeResolve, BothSidesAreKeptWithoutTheMarkers) {
  struct Case {
    std::string name, text, kept;
  };
  // In the first case the three marker lines go, and a, ours, theirs and z stay in that order. A
  // marker has exactly seven signs: the line with eight "<" inside a side is kept as text. Seven
  // equals signs count only within a conflict, so the title's rule survives. With carriage returns
  // the markers are still recognised and the kept lines keep theirs, and the end marker needs no
  // line break after it.
  const Case cases[] = {
      {"one conflict", "a\n<<<<<<< HEAD\nours\n=======\ntheirs\n>>>>>>> 1234567 (b)\nz\n", "a\nours\ntheirs\nz\n"},
      {"the common ancestor's lines are dropped",
       "<<<<<<< HEAD\nours\n||||||| base\nold\n=======\ntheirs\n>>>>>>> theirs\n", "ours\ntheirs\n"},
      {"two conflicts and the lines between",
       "<<<<<<< a\n1\n=======\n2\n>>>>>>> b\nmid\n<<<<<<< a\n3\n=======\n4\n>>>>>>> b\n",
       "1\n2\nmid\n3\n4\n"},
      {"carriage returns and no last line break", "<<<<<<< a\r\nours\r\n=======\r\ntheirs\r\n>>>>>>> b",
       "ours\r\ntheirs\r\n"},
      // Marker-like lines outside a conflict, or of another length, are the file's own.
      {"a file's own rules of equals signs", "=======\ntitle\n========\n", "=======\ntitle\n========\n"},
      {"a longer line inside a side", "<<<<<<< a\n<<<<<<<< not one\n=======\nx\n>>>>>>> b\n", "<<<<<<<< not one\nx\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(fake::both_sides(c.text), c.kept) << c.name;
}

TEST(FakeResolve, TheBranchAndTargetAreReadFromThePromptsFirstSentence) {
  using fake::ConflictText;
  struct Case {
    std::string prompt;
    std::optional<ConflictText> text;
  };
  // The first case goes through prompt(), so a change to its first sentence that the parser cannot
  // follow shows up here. Full stops and slashes belong to a name, but a space in the branch or
  // the target, or a branch left empty, makes the whole text unreadable. So does a sentence that
  // ends before "it conflicts with what landed there", even when both names are present.
  const Case cases[] = {
      {prompt("feature/x", "origin/release-1.2"), ConflictText{.branch = "feature/x", .target = "origin/release-1.2"}},
      {"Rebase the branch a onto main: it conflicts with what landed there.",
       ConflictText{.branch = "a", .target = "main"}},
      {"Rebase the branch a b onto main: it conflicts with what landed there.", std::nullopt},
      {"Rebase the branch a onto ma in: it conflicts with what landed there.", std::nullopt},
      {"Rebase the branch  onto main: it conflicts with what landed there.", std::nullopt},
      {"Rebase the branch a onto main.", std::nullopt},
      {"Land the branch a on main.", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(fake::conflict_text(c.prompt), c.text) << c.prompt;
}

}  // namespace
}  // namespace qv_agent
