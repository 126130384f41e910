// Landing a stream by this program: a local target moved to the reviewed head,
// the refusals in their order, a target that moved in between never
// overwritten, and the rebase onto a target that moved on.

#include "qv_client_core/land/direct.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "land/land_world.hpp"

namespace qv_client_core::land {
namespace {

using testing::kNoApprovals;
using testing::World;
using qv_testing::git;
using qv_testing::write_file;
using testing::with_file_protocol;
namespace fs = std::filesystem;

// The simplest landing: notes is ahead of a local main, nothing blocks, and the checkout follows
// since the last argument asks for it.
TEST(DirectLanding, MovesALocalTargetToTheReviewedHeadAndSwitchesToIt) {
  World w;
  const std::string stream = w.stream_on("main", kNoApprovals);
  const std::string head = w.at("notes");

  auto landed = land(w.engine(), stream, true);
  ASSERT_TRUE(landed) << landed.error().text();
  EXPECT_EQ(*landed, (LandOutcome{.landed = head, .target = "main", .switched = true}));
  EXPECT_EQ(w.at("main"), head);
  EXPECT_EQ(git(w.work(), {"branch", "--show-current"}), "main");
  // Compared as text, so the order of the keys counts as well as their values.
  EXPECT_EQ(to_json(*landed).dump(), "{\"landed\":\"" + head + "\",\"target\":\"main\",\"switched\":true}");
}

TEST(DirectLanding, PushesARemoteTargetAfterItsSubmoduleAndTheTrackingBranchesFollow) {
  World w;
  const std::filesystem::path lib_origin = w.add_submodule("vendor/lib");
  const std::string lib_head = w.move_sub("vendor/lib", "two");
  // Read after move_sub, so that it is the commit which records the submodule's new one. The
  // approval below is given for exactly this head.
  const std::string head = w.at("notes");
  const std::string stream = w.stream_on("origin/main", "[review]\napprovals = 1\n");
  w.mate_approves(stream, head);

  auto landed = land(w.engine(), stream, false);
  ASSERT_TRUE(landed) << landed.error().text();
  EXPECT_EQ(*landed, (LandOutcome{.landed = head, .target = "origin/main", .switched = false}));
  // Asked of the two origins themselves, since the checkout's tracking branches could be right
  // without anything having been pushed.
  EXPECT_EQ(git(w.origin(), {"rev-parse", "main"}), head);
  EXPECT_EQ(git(lib_origin, {"rev-parse", "main"}), lib_head);
  // Without another fetch, the checkout knows both targets where they landed.
  EXPECT_EQ(w.at("refs/remotes/origin/main"), head);
  EXPECT_EQ(git(w.work() / "vendor/lib", {"rev-parse", "refs/remotes/origin/main"}), lib_head);
}

// Each refusal must come as an error with its own words and leave main alone. A broken policy
// refuses the landing; it is not treated as if there were no policy.
TEST(DirectLanding, RefusesInItsOrderAndMovesNothing) {
  struct Case {
    const char* name;
    std::function<std::string(World&)> stream;
    std::string error;
  } cases[] = {
      {"a failing gate",
       [](World& w) {
         std::string stream =
             w.stream_on("main", std::string(kNoApprovals) + "[[check]]\nname = \"tests\"\ninstructions = \"run them\"\n");
         // The failed result is for the current head of notes. Its summary is what ends up at the
         // end of the refusal, after the check's name.
         w.reported(stream, "tests", w.at("notes"), "fail", "2 failed");
         return stream;
       },
       "not ready to land: Check: tests: 2 failed"},
      {"a policy that does not parse",
       [](World& w) { return w.stream_on("main", std::string("[review\napprovals = 0\n")); },
       "not ready to land: Policy: .quorvell/policy.toml on main: Error while parsing table header: expected ']', saw "
       "'\\n'"},
      {"a landing section that says nothing",
       [](World& w) { return w.stream_on("main", std::string(kNoApprovals) + "[land]\n"); },
       "not ready to land: Policy: .quorvell/policy.toml on main: [land] needs a skill or instructions"},
      {"a target that moved on",
       [](World& w) {
         // main gets a commit that notes lacks, so moving it to notes would lose that commit; the
         // landing asks for a rebase and does not do one itself.
         git(w.work(), {"switch", "-q", "main"});
         World::commit(w.work(), "main.txt", "moved\n");
         git(w.work(), {"switch", "-q", "notes"});
         return w.stream_on("main", kNoApprovals);
       },
       "main moved since notes left it; rebase onto it first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    const std::string stream = c.stream(w);
    // Taken after the case has set up its stream, because the last one moves main on purpose.
    const std::string main_before = w.at("main");
    auto landed = land(w.engine(), stream, false);
    ASSERT_FALSE(landed);
    EXPECT_EQ(landed.error().text(), c.error);
    EXPECT_EQ(w.at("main"), main_before);
  }
}

// Takes the landing apart to get in between its steps: the plan and the old place of main are
// read, main moves, and only then does the local landing run.
TEST(DirectLanding, ALocalTargetThatMovedMeanwhileIsNotOverwritten) {
  World w;
  const std::string stream = w.stream_on("main", kNoApprovals);
  auto plan = land_plan(w.engine(), stream);
  ASSERT_TRUE(plan) << plan.error().text();
  const auto read_before = qv_git::Oid::parse(w.at("main"));
  // notes~1 lies between the old main and notes, so going on to notes would still be a
  // fast-forward. Only the comparison with the place read before can refuse it. update-ref moves
  // the branch without touching the checkout.
  git(w.work(), {"update-ref", "refs/heads/main", w.at("notes~1")});
  auto checkout = qv_git::Repo::open(w.work());
  ASSERT_TRUE(checkout);
  // Handed the old place of main, which no longer holds, as a landing would that read it just
  // before somebody else moved the branch.
  auto moved = land_locally(*checkout, *plan, *read_before);
  ASSERT_FALSE(moved);
  EXPECT_TRUE(moved.error().text().starts_with("main moved while landing, so nothing landed: ")) << moved.error().text();
  EXPECT_EQ(w.at("main"), w.at("notes~1"));
}

TEST(DirectLanding, RebasesOntoAMovedTargetAndThenLands) {
  World w;
  git(w.work(), {"switch", "-q", "main"});
  World::commit(w.work(), "main.txt", "moved\n");
  git(w.work(), {"switch", "-q", "notes"});
  const std::string stream = w.stream_on("main", kNoApprovals);

  // A commit taken back with a soft reset leaves its file staged: the checkout is dirty while the
  // head is the one the stream was made with.
  World::commit(w.work(), "scratch.txt", "");
  git(w.work(), {"reset", "-q", "--soft", "HEAD~1"});
  auto dirty = rebase_for_landing(w.engine(), stream);
  ASSERT_FALSE(dirty);
  EXPECT_EQ(dirty.error().text(), "commit or put aside the uncommitted changes first");
  // A hard reset also deletes the staged file, so the checkout is clean for the rebase that
  // follows.
  git(w.work(), {"reset", "-q", "--hard"});
  // An untracked file that neither side holds is no part of the rebase.
  write_file(w.work() / "mine.txt", "mine\n");

  auto rebased = rebase_for_landing(w.engine(), stream);
  ASSERT_TRUE(rebased) << rebased.error().text();
  // An empty value is the good end: the rebase met no conflict.
  EXPECT_TRUE(rebased->empty());
  EXPECT_EQ(qv_testing::read_file(w.work() / "mine.txt"), "mine\n");
  // When main itself is the merge base, notes sits wholly on top of it, and landing is a
  // fast-forward again.
  EXPECT_EQ(git(w.work(), {"merge-base", "main", "notes"}), w.at("main"));
  // The rebased head is what the review sees next.
  w.noted(stream, w.at("notes"), std::string(kNoApprovals));
  auto landed = land(w.engine(), stream, false);
  ASSERT_TRUE(landed) << landed.error().text();
  EXPECT_EQ(w.at("main"), w.at("notes"));
}

// The origin's main holds `moved` meanwhile: the push meets a lease that no longer holds.
void mate_pushes_before_each_push(World& w) {
  const fs::path mate = w.home() / "mate-hook";
  git(w.home(), with_file_protocol({"clone", "-q", w.origin().string(), mate.string()}));
  // Committed in the mate's clone but not pushed yet; the hook below does that at the moment our
  // own push runs.
  World::commit(mate, "mate.txt", "meanwhile\n");
  // Git runs pre-push after it has asked the remote where its branches are and before it sends
  // anything, so the mate's push lands right in between. Git also sets GIT_DIR and the like for a
  // hook, and with them the inner git would work on our repository and not on the mate's, hence
  // the unset.
  write_file(w.work() / ".git" / "hooks" / "pre-push",
             "#!/bin/sh\nunset GIT_DIR GIT_WORK_TREE GIT_INDEX_FILE\ngit -C '" + mate.string() +
                 "' push -q origin HEAD:main\n");
  // Git skips a hook that is not executable, and then nobody would push in between.
  fs::permissions(w.work() / ".git" / "hooks" / "pre-push", fs::perms::owner_all);
}

// Covers what can happen around the push: refused by the remote, overtaken, out of reach, or gone
// through with a checkout that cannot follow. In the last kind the landing still succeeds and only
// `switched` is false.
TEST(DirectLanding, PushesARemoteTargetOnlyFromWhereItWasRead) {
  const std::string refused = "origin refused the push, so nothing landed. Its main may be protected against direct "
                              "pushes; then land through your git server. What it said: ";
  struct Case {
    const char* name;
    std::function<void(World&)> meanwhile;
    bool switch_after;
    std::string error;      // the beginning of the refusal; empty when it lands
    // Left empty where there is nothing more to look for, since any text contains the empty
    // string.
    std::string also_said;  // more of it
    bool switched;
    std::string on = "notes";  // the checkout's branch afterwards
  } cases[] = {
      {"it lands and the checkout follows", [](World&) {}, true, "", "", true, "main"},
      {"a protected main",
       [](World& w) {
         // The update hook runs in the origin once per branch, with the branch's full name as its
         // first argument. It refuses main alone, and its words come back through the push into
         // the error.
         write_file(w.origin() / "hooks" / "update",
                    "#!/bin/sh\n[ \"$1\" = refs/heads/main ] && { echo 'main is protected here' >&2; exit 1; }\nexit 0\n");
         fs::permissions(w.origin() / "hooks" / "update", fs::perms::owner_all);
       },
       false, refused, "main is protected here", false, "notes"},
      {"somebody pushed meanwhile", mate_pushes_before_each_push, false, refused, "but expected", false, "notes"},
      {"the origin moved away",
       [](World& w) { fs::rename(w.origin(), w.home() / "elsewhere.git"); }, false, "cannot reach origin: ", "", false, "notes"},
      {"uncommitted changes stay on the branch",
       [](World& w) { write_file(w.work() / "notes.txt", "one\ntwo\nthree\n"); }, true, "", "", false, "notes"},
      {"a pull that fails after the switch",
       [](World& w) {
         git(w.work(), {"switch", "-q", "main"});
         // The local main now has a commit that origin lacks. The landing pushes, the switch to
         // main works, and the pull after it cannot fast-forward, so the checkout ends on main
         // with `switched` false.
         World::commit(w.work(), "local.txt", "only here\n");
         git(w.work(), {"switch", "-q", "notes"});
       },
       true, "", "", false, "main"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    c.meanwhile(w);
    const std::string head = w.at("notes");
    const std::string stream = w.stream_on("origin/main", "[review]\napprovals = 1\n");
    w.mate_approves(stream, head);
    // One case renames the origin, and its main must still be readable to show that nothing
    // landed.
    const fs::path origin = fs::exists(w.origin()) ? w.origin() : w.home() / "elsewhere.git";
    const std::string before = git(origin, {"rev-parse", "main"});
    auto landed = land(w.engine(), stream, c.switch_after);
    if (c.error.empty()) {
      ASSERT_TRUE(landed) << landed.error().text();
      EXPECT_EQ(git(origin, {"rev-parse", "main"}), head);
      EXPECT_EQ(landed->switched, c.switched);
      EXPECT_EQ(git(w.work(), {"branch", "--show-current"}), c.on);
      continue;
    }
    ASSERT_FALSE(landed);
    EXPECT_TRUE(landed.error().text().starts_with(c.error)) << landed.error().text();
    EXPECT_TRUE(landed.error().text().contains(c.also_said)) << landed.error().text();
    EXPECT_NE(git(origin, {"rev-parse", "main"}), head) << "nothing landed";
    // In the excepted case the mate's own push moves main, so it differs from `before` without our
    // landing having done anything.
    if (std::string_view(c.name) != "somebody pushed meanwhile") EXPECT_EQ(git(origin, {"rev-parse", "main"}), before);
  }
}

TEST(DirectLanding, TwoLandingsAtOnceMoveTheTargetOnce) {
  World w;
  const std::string stream = w.stream_on("main", kNoApprovals);
  const std::string head = w.at("notes");
  git(w.work(), {"switch", "-q", "main"});  // so the landing is a fast-forward merge in the checkout
  // Both slots start as errors, so one that was never written cannot pass for a landing. Each
  // thread writes only its own slot and the vector does not grow, so they need no lock between
  // them.
  std::vector<EngineResult<LandOutcome>> outcomes(2, std::unexpected(EngineError::refused("not run")));
  {
    // A jthread joins when it goes out of scope, so both landings are over before the outcomes are
    // read below the block.
    std::jthread first([&] { outcomes[0] = land(w.engine(), stream, false); });
    std::jthread second([&] { outcomes[1] = land(w.engine(), stream, false); });
  }
  EXPECT_EQ(w.at("main"), head);
  const auto landed = std::ranges::count_if(outcomes, [](const auto& outcome) { return outcome.has_value(); });
  // One landing is certain, but the second may end either way, depending on when it reads main, so
  // the count is not fixed at one. If it is refused, it must say why.
  EXPECT_GE(landed, 1);
  for (const auto& outcome : outcomes) {
    if (!outcome) EXPECT_FALSE(outcome.error().text().empty());
  }
}

// The second case is ready but names no skill, the third names one but lacks its approval: a run
// needs both.
TEST(LandingRun, TellsTheAgentWhatLandsAndRefusesWhatItCannotLand) {
  const std::string by_agent = std::string(kNoApprovals) + "[land]\nskill = \"ship\"\n";
  struct Case {
    const char* name;
    std::string policy;
    std::string target;
    std::string outcome;  // the run's words, or the error
  } cases[] = {
      {"by the agent", by_agent, "origin/main", "2 commits land from notes onto origin/main."},
      {"no landing skill, though ready", std::string(kNoApprovals), "main",
       "the policy names no landing skill ([land]); Quorvell lands the stream itself"},
      {"not ready", "[review]\napprovals = 1\n[land]\nskill = \"ship\"\n", "origin/main",
       "not ready to land: 1 approval: none yet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    auto run = landing_run(w.engine(), w.stream_on(c.target, c.policy));
    // Reduces both results to one text. A run gives its note with the rule's name in brackets, an
    // error only its words, so a run where an error was expected, or the reverse, fails with both
    // texts in view.
    EXPECT_EQ(run ? run->note.value_or("(no words)") + " [" + run->rule.name + "]" : run.error().text(),
              run ? c.outcome + " [landing]" : c.outcome);
  }
}

TEST(LandingRun, NamesEachSubmoduleThatLandsWithItsBranchAndTarget) {
  // Made by hand without a World, as the text depends on nothing but the plan and the branches
  // handed in.
  LandPlan plan{.branch = "notes", .target = "origin/main", .commits = 2};
  using land::LandingState;
  // One submodule for each way of being told: one that moves its target forward, one that has
  // landed already, and one without a target.
  plan.submodules = {
      {.path = "vendor/lib", .commit = "0a1b2c3d4e5f60718293", .target = "origin/main",
       .state = LandingState::FastForward, .commits = 2},
      {.path = "vendor/done", .commit = "ffffffffffffffffffff", .target = "origin/main", .state = LandingState::Landed},
      {.path = "vendor/bare", .commit = "1111111111222222", .target = "", .state = LandingState::NoTarget},
  };
  // vendor/done has no entry here, and an entry without a branch reads as "on no branch".
  std::vector<qv_git::submodules::SubmoduleBranchView> branches = {{.path = "vendor/lib", .branch = "feature"},
                                                                   {.path = "vendor/bare", .branch = std::nullopt}};
  // The landed submodule is left out, so three in the plan become 2 in the text. Commits are cut
  // to ten characters, 0a1b2c3d4e5f60718293 to 0a1b2c3d4e, and without a target there is no count
  // of commits, only "no target branch".
  EXPECT_EQ(landing_text(plan, branches),
            "2 commits land from notes onto origin/main. The branch records commits in 2 submodules, which land with "
            "it, each on its own target: vendor/lib (commit 0a1b2c3d4e, on branch feature, 2 commits onto "
            "origin/main); vendor/bare (commit 1111111111, on no branch, no target branch).");
}

}  // namespace
}  // namespace qv_client_core::land
