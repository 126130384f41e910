// Landing a stream by this program: a local target moved to the reviewed head,
// the refusals in their order, a target that moved in between never
// overwritten, and the rebase onto a target that moved on.

#include "qv_client_core/land/direct.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "land/land_world.hpp"

namespace qv_client_core::land {
namespace {

using testing::kNoApprovals;
using testing::World;
using qv_testing::git;

TEST(DirectLanding, MovesALocalTargetToTheReviewedHeadAndSwitchesToIt) {
  World w;
  const std::string stream = w.stream_on("main", kNoApprovals);
  const std::string head = w.at("notes");

  auto landed = land(w.engine(), stream, true);
  ASSERT_TRUE(landed) << landed.error().text();
  EXPECT_EQ(*landed, (LandOutcome{.landed = head, .target = "main", .switched = true}));
  EXPECT_EQ(w.at("main"), head);
  EXPECT_EQ(git(w.work(), {"branch", "--show-current"}), "main");
  EXPECT_EQ(to_json(*landed).dump(), "{\"landed\":\"" + head + "\",\"target\":\"main\",\"switched\":true}");
}

TEST(DirectLanding, PushesARemoteTargetAfterItsSubmoduleAndTheTrackingBranchesFollow) {
  World w;
  const std::filesystem::path lib_origin = w.add_submodule("vendor/lib");
  const std::string lib_head = w.move_sub("vendor/lib", "two");
  const std::string head = w.at("notes");
  const std::string stream = w.stream_on("origin/main", "[review]\napprovals = 1\n");
  w.approved(stream, head);

  auto landed = land(w.engine(), stream, false);
  ASSERT_TRUE(landed) << landed.error().text();
  EXPECT_EQ(*landed, (LandOutcome{.landed = head, .target = "origin/main", .switched = false}));
  EXPECT_EQ(git(w.origin(), {"rev-parse", "main"}), head);
  EXPECT_EQ(git(lib_origin, {"rev-parse", "main"}), lib_head);
  // Without another fetch, the checkout knows both targets where they landed.
  EXPECT_EQ(w.at("refs/remotes/origin/main"), head);
  EXPECT_EQ(git(w.work() / "vendor/lib", {"rev-parse", "refs/remotes/origin/main"}), lib_head);
}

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
         w.reported(stream, "tests", w.at("notes"), "fail", "2 failed");
         return stream;
       },
       "not ready to land: Check: tests: 2 failed"},
      {"a target that moved on",
       [](World& w) {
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
    const std::string main_before = w.at("main");
    auto landed = land(w.engine(), stream, false);
    ASSERT_FALSE(landed);
    EXPECT_EQ(landed.error().text(), c.error);
    EXPECT_EQ(w.at("main"), main_before);
  }
}

TEST(DirectLanding, ALocalTargetThatMovedMeanwhileIsNotOverwritten) {
  World w;
  const std::string stream = w.stream_on("main", kNoApprovals);
  auto plan = land_plan(w.engine(), stream);
  ASSERT_TRUE(plan) << plan.error().text();
  const auto read_before = qv_git::Oid::parse(w.at("main"));
  git(w.work(), {"update-ref", "refs/heads/main", w.at("notes~1")});
  auto checkout = qv_git::Repo::open(w.work());
  ASSERT_TRUE(checkout);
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

  World::commit(w.work(), "scratch.txt", "");
  git(w.work(), {"reset", "-q", "--soft", "HEAD~1"});
  auto dirty = rebase_for_landing(w.engine(), stream);
  ASSERT_FALSE(dirty);
  EXPECT_EQ(dirty.error().text(), "commit or put aside the uncommitted changes first");
  git(w.work(), {"reset", "-q", "--hard"});

  auto rebased = rebase_for_landing(w.engine(), stream);
  ASSERT_TRUE(rebased) << rebased.error().text();
  EXPECT_TRUE(rebased->empty());
  EXPECT_EQ(git(w.work(), {"merge-base", "main", "notes"}), w.at("main"));
  // The rebased head is what the review sees next.
  w.noted(stream, w.at("notes"), std::string(kNoApprovals));
  auto landed = land(w.engine(), stream, false);
  ASSERT_TRUE(landed) << landed.error().text();
  EXPECT_EQ(w.at("main"), w.at("notes"));
}

}  // namespace
}  // namespace qv_client_core::land
