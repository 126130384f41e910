// The Git page's plain actions on real checkouts with local bare origins for
// the checkout and each submodule: the ten names, what each runs, which ones
// bring the submodules along, the rebase's refusal, and the pushes of a
// stream's submodules before the checkout.

#include "qv_client_core/track/git_actions.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "submodule_world.hpp"

namespace git_actions_test {
namespace {

using namespace qv_client_core::testing;
namespace actions = qv_client_core::track::git;
using actions::GitAction;
using qv_client_core::track::workspace::SubmoduleBranchView;

TEST(GitActionNamed, TakesTheTenNamesExactlyAndWhatEachNeeds) {
  struct Case {
    std::string name;
    std::optional<std::string> branch, from;
    std::optional<std::size_t> variant;  // none: refused
  };
  const std::vector<Case> cases = {
      {"fetch", std::nullopt, std::nullopt, 0},
      {"fetch", "ignored", std::nullopt, 0},
      {"pull", std::nullopt, std::nullopt, 1},
      {"push", std::nullopt, std::nullopt, 2},
      {"force-push", std::nullopt, std::nullopt, 3},
      {"switch", "feature", std::nullopt, 4},
      {"create", "feature", "main", 5},
      {"pull-rebase", std::nullopt, std::nullopt, 6},
      {"continue", std::nullopt, std::nullopt, 7},
      {"abort", std::nullopt, std::nullopt, 8},
      {"delete-branch", "feature", std::nullopt, 9},
      {"switch", std::nullopt, std::nullopt, std::nullopt},
      {"create", "feature", std::nullopt, std::nullopt},
      {"create", std::nullopt, "main", std::nullopt},
      {"delete-branch", std::nullopt, std::nullopt, std::nullopt},
      {"Fetch", std::nullopt, std::nullopt, std::nullopt},
      {"fetch ", std::nullopt, std::nullopt, std::nullopt},
      {"merge", "feature", std::nullopt, std::nullopt},
      {"skip", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    auto named = actions::git_action_named(c.name, c.branch, c.from);
    if (c.variant) {
      ASSERT_TRUE(named) << c.name << ": " << named.error();
      EXPECT_EQ(named->index(), *c.variant) << c.name;
    } else {
      ASSERT_FALSE(named) << c.name;
      EXPECT_EQ(named.error(), "unknown git action " + c.name);
    }
  }
}

GitAction named(const std::string& name, std::optional<std::string> branch = std::nullopt,
                std::optional<std::string> from = std::nullopt) {
  auto action = actions::git_action_named(name, branch, from);
  EXPECT_TRUE(action) << name;
  return action ? *action : GitAction(actions::action::Fetch{});
}

TEST(GitRun, EachActionRunsItsOperation) {
  struct Case {
    std::string name;
    std::function<void(SubmoduleWorld&)> prepare;
    GitAction action;
    std::string failure;  // empty: succeeds
    std::function<void(SubmoduleWorld&)> check;
  };
  // The teammate's branch "feature" on the top origin, fetched here.
  auto feature = [](SubmoduleWorld& w) {
    fs::path mate = w.clone_of(w.top_, "mate-top");
    git(mate, {"switch", "-q", "-c", "feature"});
    w.commit_in(mate, "f.txt", "f\n", "feature");
    git(mate, {"push", "-q", "origin", "feature"});
    git(w.work(), {"fetch", "-q", "origin"});
  };
  auto conflicted = [](SubmoduleWorld& w) {
    git(w.work(), {"switch", "-q", "-c", "side"});
    w.commit_in(w.work(), "README.md", "side\n", "side");
    git(w.work(), {"switch", "-q", "main"});
    w.commit_in(w.work(), "README.md", "main\n", "main");
    EXPECT_NE(git_status(w.work(), {"merge", "-q", "side"}), 0);
  };
  const std::vector<Case> cases = {
      {"switch to origin/feature with a local twin",
       [&](SubmoduleWorld& w) {
         feature(w);
         git(w.work(), {"branch", "feature", "origin/main"});
       },
       named("switch", "origin/feature"), "",
       [](SubmoduleWorld& w) {
         EXPECT_EQ(git(w.work(), {"branch", "--show-current"}), "feature");
         EXPECT_EQ(w.head_of(w.work()), git(w.work(), {"rev-parse", "origin/main"}));
       }},
      {"switch to origin/feature without one makes a tracking branch", feature, named("switch", "origin/feature"), "",
       [](SubmoduleWorld& w) {
         EXPECT_EQ(git(w.work(), {"branch", "--show-current"}), "feature");
         EXPECT_EQ(git(w.work(), {"rev-parse", "--abbrev-ref", "feature@{upstream}"}), "origin/feature");
       }},
      {"create starts the branch at from, tracking nothing", feature, named("create", "fresh", "origin/feature"), "",
       [](SubmoduleWorld& w) {
         EXPECT_EQ(git(w.work(), {"branch", "--show-current"}), "fresh");
         EXPECT_EQ(w.head_of(w.work()), git(w.work(), {"rev-parse", "origin/feature"}));
         EXPECT_NE(git_status(w.work(), {"rev-parse", "-q", "--verify", "fresh@{upstream}"}), 0);
       }},
      {"create with a name git would not take", {}, named("create", "a..b", "main"),
       "A branch name cannot hold “..”.", {}},
      {"create with a start point that reads as an option", {}, named("create", "fresh", "--orphan"),
       "the ref name \"--orphan\" begins with \"-\"", {}},
      {"delete-branch of an unmerged branch is git's refusal",
       [](SubmoduleWorld& w) {
         git(w.work(), {"switch", "-q", "-c", "unmerged"});
         w.commit_in(w.work(), "u.txt", "u\n", "unmerged");
         git(w.work(), {"switch", "-q", "main"});
       },
       named("delete-branch", "unmerged"),
       "git branch -d --end-of-options unmerged failed (Some(1)): error: The branch 'unmerged' is not fully merged.\n"
       "If you are sure you want to delete it, run 'git branch -D unmerged'.",
       [](SubmoduleWorld& w) { EXPECT_EQ(git_status(w.work(), {"rev-parse", "-q", "--verify", "unmerged"}), 0); }},
      {"continue with a file still in conflict", conflicted, named("continue"), "conflicts are left in README.md",
       [](SubmoduleWorld& w) { EXPECT_EQ(git_status(w.work(), {"rev-parse", "-q", "--verify", "MERGE_HEAD"}), 0); }},
      {"abort with nothing in progress", {}, named("abort"), "nothing is in progress", {}},
      {"abort of a merge", conflicted, named("abort"), "",
       [](SubmoduleWorld& w) { EXPECT_EQ(qv_testing::read_file(w.work() / "README.md"), "main\n"); }},
      {"push of a branch without upstream sets it",
       [](SubmoduleWorld& w) {
         git(w.work(), {"switch", "-q", "-c", "topic"});
         w.commit_in(w.work(), "t.txt", "t\n", "topic");
       },
       named("push"), "",
       [](SubmoduleWorld& w) {
         EXPECT_EQ(git(w.work(), {"rev-parse", "--abbrev-ref", "topic@{upstream}"}), "origin/topic");
         EXPECT_EQ(git(w.top_, {"rev-parse", "topic"}), w.head_of(w.work()));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SubmoduleWorld w;
    if (c.prepare) c.prepare(w);
    auto ran = actions::run(w.open(w.work()), c.action);
    if (c.failure.empty()) {
      EXPECT_TRUE(ran) << ran.error().text();
    } else {
      EXPECT_EQ(failure_of(ran), c.failure);
    }
    if (c.check) c.check(w);
  }
}

TEST(GitRun, TheSubmodulesFollowOnlyAfterPullPullRebaseSwitchAndCreate) {
  struct Case {
    std::string name;
    std::function<void(SubmoduleWorld&)> prepare;
    GitAction action;
    std::string moved;  // the line's items; empty: no line
  };
  auto fetched = [](SubmoduleWorld& w) { git(w.work(), {"fetch", "-q", "origin"}); };
  const std::vector<Case> cases = {
      {"fetch", {}, named("fetch"), ""},
      {"pull", {}, named("pull"), "ext, lib, lib/inner"},
      {"pull-rebase", {}, named("pull-rebase"), "ext, lib, lib/inner"},
      {"switch", fetched, named("switch", "origin/moved"), "ext, lib, lib/inner"},
      {"create", fetched, named("create", "fresh", "origin/moved"), "ext, lib, lib/inner"},
      {"pull leaves a submodule with tracked changes",
       [](SubmoduleWorld& w) { write_file(w.work() / "lib" / "a.txt", "mine\n"); }, named("pull"), "ext"},
      {"pull leaves a submodule sitting elsewhere",
       [](SubmoduleWorld& w) {
         SubmoduleWorld::commit_in(w.work() / "lib", "l.txt", "l\n", "local");
       },
       named("pull"), "ext"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SubmoduleWorld w;
    const std::string lib_before = w.head_of(w.work() / "lib");
    w.mate_moves_all("main");
    git(w.clone_of(w.top_, "mate-top"), {"push", "-q", "origin", "HEAD:moved"});
    if (c.prepare) c.prepare(w);
    const std::string lib_was = w.head_of(w.work() / "lib");
    auto ran = actions::run(w.open(w.work()), c.action);
    ASSERT_TRUE(ran) << ran.error().text();
    const std::string line = "\nSubmodules moved along: ";
    auto at = ran->find(line);
    EXPECT_EQ(at == std::string::npos ? "" : ran->substr(at + line.size()), c.moved);
    if (c.moved.find("lib") == 0 || c.moved.find(", lib") != std::string::npos) {
      EXPECT_EQ(w.head_of(w.work() / "lib"), w.recorded(w.work(), "lib"));
      EXPECT_EQ(w.head_of(w.work() / "lib" / "inner"), w.recorded(w.work() / "lib", "inner"));
      EXPECT_EQ(git(w.work() / "lib", {"branch", "--show-current"}), "main");
    } else {
      EXPECT_EQ(w.head_of(w.work() / "lib"), lib_was);
    }
    if (c.name == "pull leaves a submodule with tracked changes") {
      EXPECT_EQ(qv_testing::read_file(w.work() / "lib" / "a.txt"), "mine\n");
      EXPECT_EQ(lib_was, lib_before);
    }
  }
}

TEST(GitRun, ARemoteThatCannotBeReachedGivesGitsTextWithoutTheUserInformationOfItsURL) {
  SubmoduleWorld w;
  git(w.work(), {"remote", "set-url", "origin", "http://someone:secret-token@127.0.0.1:9/top.git"});
  for (const char* name : {"fetch", "pull", "pull-rebase", "push", "force-push"}) {
    SCOPED_TRACE(name);
    auto ran = actions::run(w.open(w.work()), named(name));
    ASSERT_FALSE(ran);
    const std::string text = ran.error().text();
    EXPECT_EQ(text.find("secret-token"), std::string::npos) << text;
    EXPECT_EQ(text.find("someone"), std::string::npos) << text;
    EXPECT_NE(text.find("127.0.0.1:9"), std::string::npos) << text;
  }
}

TEST(GitRebase, RefusesTrackedChangesButNotUntrackedFiles) {
  SubmoduleWorld w;
  git(w.work(), {"switch", "-q", "-c", "topic"});
  SubmoduleWorld::commit_in(w.work(), "t.txt", "t\n", "topic");
  fs::path mate = w.clone_of(w.top_, "mate-top");
  SubmoduleWorld::commit_in(mate, "m.txt", "m\n", "mate");
  git(mate, {"push", "-q", "origin", "main"});
  git(w.work(), {"fetch", "-q", "origin"});
  const std::string before = w.head_of(w.work());

  write_file(w.work() / "README.md", "changed\n");
  EXPECT_EQ(failure_of(actions::rebase(w.open(w.work()), "origin/main")), "commit the uncommitted changes first");
  EXPECT_EQ(w.head_of(w.work()), before);

  git(w.work(), {"checkout", "-q", "--", "README.md"});
  write_file(w.work() / "new.txt", "untracked\n");
  auto rebased = actions::rebase(w.open(w.work()), "origin/main");
  ASSERT_TRUE(rebased) << rebased.error().text();
  EXPECT_TRUE(rebased->empty());
  EXPECT_EQ(git(w.work(), {"rev-parse", "HEAD~1"}), git(w.work(), {"rev-parse", "origin/main"}));
}

TEST(PushRepos, PushesTheStreamsSubmodulesThenTheTopLevel) {
  struct Case {
    std::string name;
    std::function<void(SubmoduleWorld&)> prepare;
    std::vector<std::string> paths;
    std::string failure;                 // empty: succeeds
    std::vector<std::string> pushed;     // which origins have the work's commits afterwards
    std::vector<std::string> not_pushed;
  };
  auto both = [](SubmoduleWorld& w) {
    work_in(w, "lib", "w.txt", "work\n");
    work_in(w, "ext", "w.txt", "work\n");
  };
  const std::vector<Case> cases = {
      {"a stream without submodule commits", [](SubmoduleWorld& w) { SubmoduleWorld::commit_in(w.work(), "t.txt", "t\n", "top"); },
       {}, "", {"top"}, {}},
      {"every submodule pushed already",
       [&](SubmoduleWorld& w) {
         both(w);
         git(w.work() / "lib", {"push", "-q"});
         git(w.work() / "ext", {"push", "-q"});
       },
       {"lib", "ext"}, "", {"top", "lib", "ext"}, {}},
      {"both submodules, then the top level", both, {"lib", "ext"}, "", {"top", "lib", "ext"}, {}},
      {"the first submodule's push rejected",
       [&](SubmoduleWorld& w) {
         both(w);
         w.mate_moves(w.lib_, "a.txt", "theirs\n");
       },
       {"lib", "ext"}, "lib: ", {}, {"top", "lib", "ext"}},
      {"a submodule on a detached HEAD is not pushed",
       [&](SubmoduleWorld& w) {
         both(w);
         git(w.work() / "lib", {"switch", "-q", "--detach"});
       },
       {"lib", "ext"}, "", {"top", "ext"}, {"lib"}},
      {"a submodule without upstream is pushed with one set",
       [&](SubmoduleWorld& w) {
         git(w.work() / "lib", {"switch", "-q", "-c", "topic"});
         work_in(w, "lib", "w.txt", "work\n");
       },
       {"lib"}, "", {"top", "lib"}, {}},
      {"a path out of the checkout", both, {"../lib"}, "../lib is not a submodule of this checkout", {},
       {"top", "lib", "ext"}},
      {"a path that is no submodule", both, {"lib", "README.md"}, "README.md is not a submodule of this checkout", {},
       {"top", "lib", "ext"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SubmoduleWorld w;
    c.prepare(w);
    auto origin_has = [&](const std::string& which) {
      fs::path folder = which == "top" ? w.work() : w.work() / which;
      fs::path bare = which == "top" ? w.top_ : which == "lib" ? w.lib_ : w.ext_;
      return git_status(bare, {"cat-file", "-e", w.head_of(folder) + "^{commit}"}) == 0;
    };
    auto pushed = actions::push_repos(w.open(w.work()), c.paths);
    if (c.failure.empty()) {
      EXPECT_TRUE(pushed) << pushed.error().text();
    } else {
      ASSERT_FALSE(pushed);
      EXPECT_TRUE(pushed.error().text().starts_with(c.failure)) << pushed.error().text();
    }
    for (const std::string& which : c.pushed) EXPECT_TRUE(origin_has(which)) << which;
    for (const std::string& which : c.not_pushed) EXPECT_FALSE(origin_has(which)) << which;
    if (c.name == "the first submodule's push rejected") {
      EXPECT_TRUE(pushed.error().text().ends_with("\nNot pushed: ext, the top level")) << pushed.error().text();
    }
    if (c.name == "a submodule without upstream is pushed with one set") {
      EXPECT_EQ(git(w.work() / "lib", {"rev-parse", "--abbrev-ref", "topic@{upstream}"}), "origin/topic");
      EXPECT_TRUE(pushed->starts_with("lib: ")) << *pushed;
    }
  }
}

TEST(SubmoduleBranches, ReadsEachSubmodulesBranchAndLeavesOutWhatIsNoSubmodule) {
  SubmoduleWorld w;
  git(w.work() / "ext", {"switch", "-q", "--detach"});
  SubmoduleWorld::commit_in(w.work() / "lib", "w.txt", "work\n", "work");
  auto views = qv_git::submodule_branches(w.work(), {"lib", "ext", "lib/inner", "missing", "../x"});
  const std::vector<SubmoduleBranchView> want = {
      {.path = "lib", .branch = "main", .ahead = 1, .pushed = false},
      {.path = "ext", .branch = std::nullopt, .ahead = 0, .pushed = false},
      {.path = "lib/inner", .branch = "main", .ahead = 0, .pushed = true},
  };
  EXPECT_EQ(views, want);
  EXPECT_EQ(qv_git::submodule_branches(w.work() / "lib", {"lib", "lib/inner"}), std::vector<SubmoduleBranchView>())
      << "a submodule's own folder records neither lib nor lib/inner";
  EXPECT_EQ(qv_git::submodule_branches(w.work() / "none", {"lib"}), std::vector<SubmoduleBranchView>());
}

}  // namespace
}  // namespace git_actions_test
