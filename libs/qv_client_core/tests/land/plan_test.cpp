// The landing plan of a stream: where its target is and whether its remote is
// fetched, the blockers in their order with their texts, the submodules the
// branch moves, and why no plan can be made at all.

#include "qv_client_core/land/plan.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>

#include "land/land_world.hpp"
#include "qv_client_core/review/policy.hpp"
#include "qv_client_core/review/status.hpp"

namespace qv_client_core::land {
namespace {

using namespace testing;
using Blockers = std::vector<std::string>;

// Four targets are planned in one World, so each case sees what the earlier fetches left behind.
// Each plan is checked for how the target splits into remote and branch, and for which
// remote-tracking refs have moved once it is made.
TEST(LandPlan, TellsWhereTheTargetIsAndFetchesOnlyARemoteOne) {
  World w;
  // The teammate moved origin's main; only a fetch shows that here.
  const std::string seen = w.at("refs/remotes/origin/main");
  // The push goes from the teammate's own clone straight to the bare origin, so
  // refs/remotes/origin/main in "work" still names `seen`. The two ids differ, which lets a case
  // tell a fetched origin from an unfetched one.
  const std::string moved = w.mate_pushes(w.origin(), "origin");
  fs::path upstream = w.home() / "upstream.git";
  git(w.home(), {"init", "-q", "--bare", "-b", "main", upstream.string()});
  // Pushed by path before the remote "upstream" is configured, so git writes no remote-tracking
  // ref for it. The ref read at the end of the test can therefore only come from a fetch made by
  // the plan.
  git(w.work(), {"push", "-q", upstream.string(), "main:release/2"});
  git(w.work(), {"remote", "add", "upstream", upstream.string()});
  // A local branch with a slash in its name has the same shape as "remote/branch", but no remote
  // is called "feature", so it has to resolve as local.
  git(w.work(), {"branch", "feature/x", "main"});

  struct Case {
    const char* target;
    std::string remote;
    std::string target_branch;
    bool local;
    // Commits the target has and the branch lacks. Only origin/main has one, the teammate's, and
    // it counts only after the fetch.
    std::uint32_t behind;
    std::string origin_main;  // origin's main as the checkout knows it afterwards
  };
  // A local target comes before the remote one: its plan must leave origin unfetched.
  const Case cases[] = {
      {"main", "", "main", true, 0, seen},
      {"feature/x", "", "feature/x", true, 0, seen},
      {"upstream/release/2", "upstream", "release/2", false, 0, seen},
      {"origin/main", "origin", "main", false, 1, moved},
  };
  // The upstream case also expects origin's ref at `seen`: planning for one remote must not fetch
  // another. Origin therefore comes last.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    LandPlan plan = w.plan(w.stream_on(c.target, kNoApprovals));
    EXPECT_EQ(plan.target, c.target);
    EXPECT_EQ(plan.remote, c.remote);
    EXPECT_EQ(plan.target_branch, c.target_branch);
    EXPECT_EQ(plan.local, c.local);
    EXPECT_EQ(plan.branch, "notes");
    EXPECT_EQ(plan.head, w.at("notes"));
    // The two commits are those of "notes" over main. For origin/main the count stays 2 although
    // the target gained a commit, because that one goes into `behind`: 2 ahead, 1 behind.
    EXPECT_EQ(plan.commits, 2u);
    EXPECT_EQ(plan.behind, c.behind);
    EXPECT_EQ(w.at("refs/remotes/origin/main"), c.origin_main);
    // With no approvals asked, only a remote target has nothing that says it may land.
    EXPECT_EQ(plan.blockers,
              c.local ? Blockers{} : Blockers{no_one_says_so(".quorvell/policy.toml on " + std::string(c.target))});
    EXPECT_EQ(plan.unreviewed, !c.local);
    EXPECT_EQ(plan.ready, c.local);
  }
  EXPECT_EQ(w.at("refs/remotes/upstream/release/2"), w.at("main")) << "upstream was fetched";
}

// For a remote target the fetch is a precondition of the plan: when it fails, the caller gets an
// error, not a plan built on the last known ref.
TEST(LandPlan, AnUnreachableRemoteGivesNoPlan) {
  World w;
  std::string stream = w.stream_on("origin/main", kNoApprovals);
  // The checkout's remote still holds the old path, so moving the folder is enough to make the
  // fetch fail. The stream is recorded before that and needs only local refs.
  fs::rename(w.origin(), w.home() / "moved.git");
  std::string failure = w.failure(stream);
  EXPECT_TRUE(failure.starts_with("cannot reach origin: git fetch")) << failure;
  EXPECT_NE(failure.find("does not appear to be a git repository"), std::string::npos) << "git's own words: " << failure;
}

// `dirty` speaks of the stream's branch, so it is true only while that branch is checked out. A
// work tree on another branch says nothing about it.
TEST(LandPlan, ReadsTheWorkTreeOnlyOnTheStreamsBranch) {
  World w;
  std::string stream = w.stream_on("main", kNoApprovals);
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool on_branch;
    bool dirty;
  };
  // The cases run in order on one checkout and build on each other. The staged scratch.txt of the
  // second is carried along by git through both switches, so the last two show that the same file
  // no longer counts. The detached case sits on the very commit of "notes", yet HEAD names no
  // branch, so `on_branch` is false.
  const Case cases[] = {
      {"on the branch, clean", [] {}, true, false},
      {"on the branch with a file added to the index",
       [&] {
         write_file(w.work() / "scratch.txt", "x\n");
         git(w.work(), {"add", "scratch.txt"});
       },
       true, true},
      {"on another branch with the same file", [&] { git(w.work(), {"switch", "-q", "main"}); }, false, false},
      {"detached", [&] { git(w.work(), {"switch", "-q", "--detach", "notes"}); }, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    LandPlan plan = w.plan(stream);
    EXPECT_EQ(plan.on_branch, c.on_branch);
    EXPECT_EQ(plan.dirty, c.dirty);
  }
}

// Untracked files differ from staged ones here: they count as dirty only if moving the branch onto
// its target would have to write at their path.
TEST(LandPlan, AnUntrackedFileHoldsTheLandingUpOnlyWhereGitWouldOverwriteIt) {
  struct Case {
    const char* name;
    const char* on_main;    // a file main gains after the branch left it, or none
    const char* on_branch;  // a file one commit of the branch adds and the next removes, or none
    const char* untracked;
    bool dirty;
  };
  // A clash is more than an equal path. With docs/guide.md on main, an untracked file "docs"
  // blocks the folder git has to create. With a file "build" on main, an untracked build/out.o
  // needs a folder where git has to write a file.
  const Case cases[] = {
      {"a file of its own", nullptr, nullptr, "scratch.txt", false},
      {"a file of its own beside a main that moved", "later.txt", nullptr, "scratch/notes.txt", false},
      {"a file main holds", "later.txt", nullptr, "later.txt", true},
      {"a file where main holds a folder", "docs/guide.md", nullptr, "docs", true},
      {"a file in a folder where main holds a file", "build", nullptr, "build/out.o", true},
      {"a file a replayed commit of the branch writes", "later.txt", "gone.txt", "gone.txt", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    // The commit goes onto local main after "notes" left it, so the two diverge and landing means
    // replaying the branch's commits over main.
    if (c.on_main) {
      git(w.work(), {"switch", "-q", "main"});
      World::commit(w.work(), c.on_main, "main's\n");
      git(w.work(), {"switch", "-q", "notes"});
    }
    // The file is added by one commit and removed by the next, so a diff between main and the tip
    // of "notes" does not show it. Replaying the first of the two commits still writes it for a
    // moment, and that would hit the user's untracked file.
    if (c.on_branch) {
      World::commit(w.work(), c.on_branch, "for a while\n");
      git(w.work(), {"rm", "-q", c.on_branch});
      git(w.work(), {"commit", "-q", "-m", "no longer"});
    }
    const std::string stream = w.stream_on("main", kNoApprovals);
    // Written after all the commits above, because World::commit stages with `git add -A` and
    // would otherwise make this file a tracked one.
    write_file(w.work() / c.untracked, "mine\n");
    LandPlan plan = w.plan(stream);
    EXPECT_TRUE(plan.on_branch);
    EXPECT_EQ(plan.dirty, c.dirty);
    // The plan follows the checkout: once the file is gone, nothing is in the way.
    fs::remove(w.work() / c.untracked);
    // The same stream is planned a second time without a new record. For build/out.o only the file
    // is removed and the empty folder stays, which is not in the way either.
    EXPECT_FALSE(w.plan(stream).dirty);
  }
}

// Blockers are compared as whole lists, so a change of order or wording fails as surely as a
// missing one. `ready` has to hold exactly when the list is empty.
TEST(LandPlan, ListsTheBlockersInTheirOrder) {
  struct Case {
    const char* name;
    std::function<std::string(World&)> stream;
    Blockers blockers;
    bool unreviewed = false;
  };
  // Three checks and no approvals on a local target, so that the checks are the only gates that
  // can block.
  const std::string three_checks = std::string(kNoApprovals) +
                                   "[[check]]\nname = \"tests\"\ninstructions = \"run them\"\n"
                                   "[[check]]\nname = \"docs\"\ninstructions = \"read them\"\n"
                                   "[[check]]\nname = \"lint\"\ninstructions = \"lint it\"\n";
  // A string where the policy wants a number. The expected blocker takes its ending from
  // Policy::parse on the same text, so it follows the parser's wording and pins only the part in
  // front.
  const std::string broken_policy = "[review]\napprovals = \"two\"\n";
  const Case cases[] = {
      {"failing gates with and without a detail, then commits the review has not seen",
       [&](World& w) {
         // The older of the branch's two commits is recorded as reviewed, and the gates report on
         // that one. The plan still shows their results and adds the line about unseen commits
         // after them. "docs" passed and gives no blocker; "lint" failed with an empty summary, so
         // its line ends after the name without a colon.
         std::string reviewed = w.at("notes~1");
         std::string stream = w.stream_on("main", three_checks, reviewed);
         w.reported(stream, "tests", reviewed, "fail", "2 tests failed");
         w.reported(stream, "docs", reviewed, "pass", "fine");
         w.reported(stream, "lint", reviewed, "fail", "");
         return stream;
       },
       {"Check: tests: 2 tests failed", "Check: lint", "The branch has commits the review has not seen yet."}},
      {"no recorded head: its gate, and no word of unseen commits",
       [](World& w) { return w.stream_with(w.work().string(), "notes", "main"); },
       {"Commits to review: The branch has no commit of its own yet."}},
      {"a remote target waiting for its one approval",
       [](World& w) { return w.stream_on("origin/main", std::nullopt); }, {"1 approval: none yet"}},
      {"a remote target that no approval and no skill lets land",
       [](World& w) { return w.stream_on("origin/main", kNoApprovals); }, {kNoOneSaysSo}, true},
      {"the same with a teammate's approval, which the policy does not ask for",
       [](World& w) {
         std::string stream = w.stream_on("origin/main", kNoApprovals);
         // The approval carries the fingerprint "f-" plus head that stream_on recorded, so it
         // belongs to the present head. It changes nothing, since a policy with approvals = 0
         // gives an approval no say.
         w.mate_approves(stream, w.at("notes"));
         return stream;
       },
       {kNoOneSaysSo}, true},
      {"the same under the author's own policy, which the advice names",
       [](World& w) {
         // Built from stream_with and noted because stream_on has no way to mark the policy as
         // personal. The flag alone changes which file the advice names.
         std::string stream = w.stream_with(w.work().string(), "notes", "origin/main");
         w.noted(stream, w.at("notes"), kNoApprovals, "origin/main", true);
         return stream;
       },
       {no_one_says_so("your own policy.toml on this computer")}, true},
      {"a remote target landed by the stream's agent",
       [](World& w) { return w.stream_on("origin/main", std::string(kNoApprovals) + "[land]\nskill = \"ship\"\n"); },
       {}},
      {"a policy that does not read", [&](World& w) { return w.stream_on("main", broken_policy); },
       {"Policy: .quorvell/policy.toml on main: " + review::Policy::parse(broken_policy).error().text()}},
      {"nothing over the target",
       [](World& w) {
         // Moves main up to the tip of "notes", which git allows because main is not the branch
         // checked out. The stream is recorded afterwards, so its base and head are the same
         // commit.
         git(w.work(), {"branch", "-f", "main", "notes"});
         return w.stream_on("main", kNoApprovals);
       },
       {"notes has nothing that main does not have."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    LandPlan plan = w.plan(c.stream(w));
    EXPECT_EQ(plan.blockers, c.blockers);
    EXPECT_EQ(plan.ready, c.blockers.empty());
    EXPECT_EQ(plan.unreviewed, c.unreviewed);
  }
}

TEST(LandPlan, AStreamLandedByItsAgentNamesTheSkill) {
  World w;
  LandPlan plan = w.plan(w.stream_on("origin/main", std::string(kNoApprovals) + "[land]\nskill = \"ship\"\n"));
  EXPECT_TRUE(plan.by_agent);
  EXPECT_EQ(plan.skill, "ship");
  // The gate exists through the [land] section, but without a report there is no state to show,
  // and the plan says so with an empty optional.
  EXPECT_EQ(plan.landing, std::nullopt) << "the landing check has not run";
  nlohmann::ordered_json json = to_json(plan);
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  // ordered_json keeps the order of insertion, so this pins the order of the keys as well as their
  // names. "landing" is among them although its value is null: a reader of the JSON finds the key
  // in either case.
  EXPECT_EQ(keys, (std::vector<std::string>{"ready", "blockers", "branch", "target", "remote", "targetBranch", "local",
                                            "head", "commits", "behind", "onBranch", "dirty", "submodules", "byAgent",
                                            "skill", "landing", "unreviewed"}));
  EXPECT_EQ(json["skill"], "ship");
  EXPECT_TRUE(json["landing"].is_null());

  // The agent's report on the landing check comes with the plan as the review status has it.
  std::string stream = w.stream_on("origin/main", std::string(kNoApprovals) + "[land]\nskill = \"ship\"\n");
  // The report goes under the gate name "landing" and the present head of "notes", through the
  // same path as any check's result.
  w.reported(stream, "landing", w.at("notes"), "fail", "origin refused the push");
  LandPlan reported = w.plan(stream);
  ASSERT_TRUE(reported.landing);
  EXPECT_EQ(reported.landing->name, "landing");
  EXPECT_EQ(reported.landing->state, "fail");
  EXPECT_EQ(reported.landing->summary, "origin refused the push");
  EXPECT_EQ(to_json(reported)["landing"]["state"], "fail");
}

// The submodule is added on "notes" and unknown to main, so adding one counts as moving it. A
// state blocks the landing only when there is nothing to land or nowhere to land it, and not even
// a missing commit blocks when the stream's agent lands.
TEST(LandPlan, TellsHowEachSubmoduleTheBranchMovesLands) {
  using land::LandingState;
  struct Case {
    const char* name;
    std::function<void(World&)> arrange;
    std::optional<std::string> policy;
    LandingState state;
    Blockers blockers;
    // Stays 0 for Missing, NoTarget and Rebase; of these cases only the fast-forward ones expect a
    // count.
    std::uint32_t commits = 0;
  };
  const std::string by_agent = std::string(kNoApprovals) + "[land]\nskill = \"ship\"\n";
  // A commit that only the submodule's seed holds: neither its origin nor the checkout has it.
  const auto unknown_commit = [](World& w) {
    // The bare origin was cloned from the seed before this commit, and nothing pushes it on. Git
    // lets the top level record it all the same, as a submodule entry may name a commit the
    // repository does not hold.
    w.record_sub("vendor/lib", World::commit(w.seed_of("lib"), "s.txt", "nowhere\n"));
  };
  const Case cases[] = {
      {"a commit the submodule does not hold", unknown_commit, kNoApprovals, LandingState::Missing,
       {"vendor/lib: the submodule does not have the commit it should land."}},
      {"the same, landed by the stream's agent", unknown_commit, by_agent, LandingState::Missing, {}},
      {"no branch to land on",
       [](World& w) {
         // Removing the remote takes its tracking refs along, and renaming main takes away the
         // local branch of that name. Both steps are needed: with the remote gone but main still
         // there, main would be the target.
         git(w.work() / "vendor/lib", {"remote", "remove", "origin"});
         git(w.work() / "vendor/lib", {"branch", "-q", "-m", "main", "dev"});
         w.move_sub("vendor/lib", "on dev");
       },
       kNoApprovals, LandingState::NoTarget, {"vendor/lib: the submodule has no branch to land on."}},
      {"two commits on top of the submodule's target",
       [](World& w) {
         w.move_sub("vendor/lib", "more");
         w.move_sub("vendor/lib", "and more");
       },
       kNoApprovals, LandingState::FastForward, {}, 2},
      {"the same with the submodule's origin out of reach",
       [](World& w) {
         w.move_sub("vendor/lib", "more");
         // The submodule's state is then judged by the tracking ref from the earlier clone: one
         // commit on top, still a fast-forward. An unreachable origin is thus no error for a
         // submodule, unlike for the top level's remote target.
         fs::rename(w.home() / "lib.git", w.home() / "gone.git");
       },
       kNoApprovals, LandingState::FastForward, {}, 1},
      {"a commit the submodule's target went past",
       [](World& w) {
         w.move_sub("vendor/lib", "mine");
         // The teammate's commit and "mine" both sit on the seed's single commit, so neither
         // contains the other. That calls for a rebase, which is not a blocker.
         w.mate_pushes(w.home() / "lib.git", "lib");
       },
       kNoApprovals, LandingState::Rebase, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    w.add_submodule("vendor/lib");
    c.arrange(w);
    LandPlan plan = w.plan(w.stream_on("main", c.policy));
    EXPECT_EQ(plan.blockers, c.blockers);
    // Stops the case here on a wrong size, since the lines below index the first element.
    ASSERT_EQ(plan.submodules.size(), 1u) << "listed whoever lands it";
    EXPECT_EQ(plan.submodules[0].path, "vendor/lib");
    // Reads the commit recorded in the tree of "notes", not the submodule's HEAD. In the
    // unknown-commit cases the two differ.
    EXPECT_EQ(plan.submodules[0].commit, git(w.work(), {"rev-parse", "notes:vendor/lib"}));
    EXPECT_EQ(land::state_text(plan.submodules[0].state), land::state_text(c.state));
    EXPECT_EQ(plan.submodules[0].commits, c.commits);
    std::vector<std::string> keys;
    const nlohmann::ordered_json json = land::to_json(plan.submodules[0]);
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"path", "commit", "target", "state", "commits", "pushed"}));
  }
}

// Submodules land one after another in their listed order, and a refusal stops the run without
// taking back what landed before. A caller must be able to look again and go on from there, which
// the second half does.
TEST(SubmoduleLandings, FastForwardsEachTargetUntilOneRefusesAndNamesWhatLanded) {
  World w;
  const fs::path a = w.add_submodule("libs/a");
  const fs::path b = w.add_submodule("libs/b");
  const fs::path c = w.add_submodule("libs/c");
  const std::string c_was = git(c, {"rev-parse", "main"});
  std::map<std::string, std::string> made;
  for (const char* path : {"libs/a", "libs/b", "libs/c"}) made[path] = w.move_sub(path, std::string("two in ") + path);
  auto repo = qv_git::Repo::open(w.work());
  ASSERT_TRUE(repo);
  auto landings = land::submodule_landings(*repo, "main", "notes", true);
  ASSERT_TRUE(landings) << landings.error().text();
  ASSERT_EQ(landings->size(), 3u);
  for (const auto& landing : *landings) {
    EXPECT_EQ(landing.state, land::LandingState::FastForward) << landing.path;
    EXPECT_EQ(landing.target, "origin/main");
    EXPECT_EQ(landing.commits, 1u);
    EXPECT_FALSE(landing.pushed);
  }

  // libs/b's origin guards its main the way a protected branch does.
  write_file(b / "hooks" / "update", "#!/bin/sh\necho \"main is protected\" >&2\nexit 1\n");
  // Git skips a hook that is not executable, and the push would then succeed.
  fs::permissions(b / "hooks" / "update", fs::perms::owner_all);
  auto refused = land::land_submodules(*repo, *landings);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with(
      "libs/b refused moving origin/main forward, so the top level did not land (libs/a landed already): "))
      << refused.error();
  EXPECT_NE(refused.error().find("main is protected"), std::string::npos) << refused.error();
  // libs/a keeps its new commit after the failure, so the error has to name it. libs/c comes after
  // the refusal and is still where it was.
  EXPECT_EQ(git(a, {"rev-parse", "main"}), made["libs/a"]);
  EXPECT_EQ(git(c, {"rev-parse", "main"}), c_was) << "not tried";

  // Once the guard is gone, the next look finds libs/a landed and lands the rest.
  fs::remove(b / "hooks" / "update");
  // A fresh look is needed because `landings` still describes libs/a as a fast-forward from before
  // the first run.
  auto again = land::submodule_landings(*repo, "main", "notes", true);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)[0].state, land::LandingState::Landed);
  EXPECT_TRUE((*again)[0].pushed);
  auto landed = land::land_submodules(*repo, *again);
  ASSERT_TRUE(landed) << landed.error();
  // Names only what this run moved; libs/a was Landed already and is left out.
  EXPECT_EQ(*landed, (std::vector<std::string>{"libs/b", "libs/c"}));
  EXPECT_EQ(git(c, {"rev-parse", "main"}), made["libs/c"]);
  // With every target at its commit the run succeeds with an empty list, so landing again is
  // harmless.
  auto nothing = land::land_submodules(*repo, *land::submodule_landings(*repo, "main", "notes", false));
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->empty());
}

TEST(SubmoduleLandings, FetchesTheRemoteOfEverySubmoduleTheBranchMoves) {
  World w;
  // More submodules than are fetched side by side.
  const std::vector<std::string> names = {"a", "b", "c", "d", "e"};
  for (const std::string& name : names) {
    const fs::path origin = w.add_submodule("libs/" + name);
    w.move_sub("libs/" + name, "mine");
    // The name also picks the teammate's clone folder, so each submodule needs its own; a repeated
    // name would reuse the clone of another origin. Without a fetch the state would be
    // FastForward, since "mine" sits right on the last known origin/main.
    w.mate_pushes(origin, name);
  }
  auto repo = qv_git::Repo::open(w.work());
  ASSERT_TRUE(repo);
  auto landings = land::submodule_landings(*repo, "main", "notes", true);
  ASSERT_TRUE(landings) << landings.error().text();
  ASSERT_EQ(landings->size(), names.size());
  for (const auto& landing : *landings) {
    EXPECT_EQ(landing.state, land::LandingState::Rebase) << landing.path << ": only a fetch shows the teammate's commit";
  }
}

// The look and the landing are separate steps, and the submodule can change between them. Landing
// must check the target again instead of relying on the state found earlier.
TEST(SubmoduleLandings, ALocalTargetThatMovedMeanwhileIsNeverOverwritten) {
  World w;
  w.add_submodule("vendor/lib");
  const fs::path lib = w.work() / "vendor/lib";
  // Without a remote the submodule's local main becomes the target.
  git(lib, {"remote", "remove", "origin"});
  const std::string commit = w.move_sub("vendor/lib", "two");
  // move_sub committed on the submodule's main, so main already holds the commit. Git will not
  // force a branch that is checked out, hence the switch to "side" before main goes back one. The
  // commit then lies one ahead of main.
  git(lib, {"switch", "-q", "-c", "side"});
  git(lib, {"branch", "-q", "-f", "main", commit + "~1"});
  auto repo = qv_git::Repo::open(w.work());
  ASSERT_TRUE(repo);
  auto landings = land::submodule_landings(*repo, "main", "notes", true);
  ASSERT_TRUE(landings) << landings.error().text();
  ASSERT_EQ(landings->size(), 1u);
  EXPECT_EQ((*landings)[0].target, "main");
  EXPECT_EQ((*landings)[0].state, land::LandingState::FastForward);
  EXPECT_TRUE((*landings)[0].pushed) << "no remote to push to";

  // Somebody commits on the submodule's main after the look.
  git(lib, {"switch", "-q", "-c", "theirs", "main"});
  // Made on top of commit~1, so it is a sibling of `commit`. Moving main from it to `commit` would
  // drop the other person's work.
  const std::string theirs = World::commit(lib, "s.txt", "theirs\n");
  git(lib, {"branch", "-q", "-f", "main", theirs});
  // Passes the landings from before main moved, on purpose: they still say FastForward.
  auto refused = land::land_submodules(*repo, *landings);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "vendor/lib refused moving main forward, so the top level did not land: main moved since the branch left "
            "it; rebase first");
  EXPECT_EQ(git(lib, {"rev-parse", "main"}), theirs);

  // With main back where the look found it, the very same landings go through, so the refusal came
  // from main's place at that moment and left nothing behind.
  git(lib, {"branch", "-q", "-f", "main", commit + "~1"});
  auto landed = land::land_submodules(*repo, *landings);
  ASSERT_TRUE(landed) << landed.error();
  EXPECT_EQ(*landed, std::vector<std::string>{"vendor/lib"});
  EXPECT_EQ(git(lib, {"rev-parse", "main"}), commit);
}

// A folder at the recorded path is not enough. It must be a repository of its own and lie inside
// the checkout, or the landing could read or move refs in some other repository.
TEST(SubmoduleLandings, AFolderThatIsNoSubmoduleOfItsOwnInsideTheCheckoutIsMissing) {
  struct Case {
    const char* name;
    std::string path;
    std::function<void(World&)> arrange;
  };
  // In the first case git run in the empty folder would find the top level's repository above it.
  // In the second the clone really holds the recorded commit, so looking for the commit alone
  // would accept it; only its place outside the checkout rules it out.
  const Case cases[] = {
      {"never initialised: the folder belongs to the top level", "empty/lib",
       [](World& w) { fs::create_directories(w.work() / "empty/lib"); }},
      {"reached through a link out of the checkout", "linked/lib",
       [](World& w) {
         fs::create_directories(w.home() / "elsewhere");
         git(w.home(), {"clone", "-q", (w.work() / "vendor/lib").string(), (w.home() / "elsewhere/lib").string()});
         fs::create_directory_symlink(w.home() / "elsewhere", w.work() / "linked");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    w.add_submodule("vendor/lib");
    const std::string commit = w.move_sub("vendor/lib", "two");
    w.record_sub(c.path, commit);
    c.arrange(w);
    auto repo = qv_git::Repo::open(w.work());
    ASSERT_TRUE(repo);
    // Compares from notes~1 so that only the last commit counts, the one that records c.path. From
    // main, vendor/lib would be listed too and the size would be 2.
    auto landings = land::submodule_landings(*repo, "notes~1", "notes", true);
    ASSERT_TRUE(landings) << landings.error().text();
    ASSERT_EQ(landings->size(), 1u);
    const land::SubmoduleLanding& landing = (*landings)[0];
    EXPECT_EQ(landing.path, c.path);
    EXPECT_EQ(landing.state, land::LandingState::Missing);
    EXPECT_EQ(landing.target, "");
    EXPECT_FALSE(landing.pushed);
    EXPECT_EQ(landing.commits, 0u);
    EXPECT_EQ(landing.blocker(), c.path + ": the submodule does not have the commit it should land.");
  }
}

// These are errors and not blockers: without a stream of one's own, a checkout, a branch and a
// target there is nothing to build a plan about. The case lacking both branch and target shows
// that the branch is reported first.
TEST(LandPlan, FailsWithoutAPlaceToLandFrom) {
  struct Case {
    const char* name;
    std::function<std::string(World&)> stream;
    std::string error;
  };
  const Case cases[] = {
      {"no such stream", [](World&) { return std::string("x"); }, "unknown stream x"},
      {"driven from another computer", [](World& w) { return w.teammates(); },
       "this stream is driven from its author's machine; follow along, comment and chat here"},
      {"no checkout", [](World& w) { return w.stream_with(std::nullopt, "notes", "main"); },
       "the stream has no checkout"},
      {"no branch, and no target either", [](World& w) { return w.stream_with(w.work().string(), std::nullopt, std::nullopt); },
       "the stream has no branch yet"},
      {"no target", [](World& w) { return w.stream_with(w.work().string(), "notes", std::nullopt); },
       "the stream has no target branch"},
      {"a branch the checkout does not have",
       [](World& w) {
         // The stream is recorded while "notes" exists, because stream_on reads its head. Git
         // refuses to delete the checked-out branch, so the switch comes first, and the capital -D
         // is needed as main does not contain its commits.
         std::string stream = w.stream_on("main", kNoApprovals);
         git(w.work(), {"switch", "-q", "main"});
         git(w.work(), {"branch", "-q", "-D", "notes"});
         return stream;
       },
       "the branch notes is not in the checkout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    // World::failure gives "(a plan)" when planning succeeds, so an unexpected plan shows up as a
    // plain mismatch of texts.
    EXPECT_EQ(w.failure(c.stream(w)), c.error);
  }
}

}  // namespace
}  // namespace qv_client_core::land
