// The branch heads a look at a checkout records, and the review policy each
// carries: the target's file, else the author's own policy for the project.

#include "qv_client_core/track/observe.hpp"
#include "qv_client_core/track/plan.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "engine/checkout_fixture.hpp"
#include "qv_client_core/engine/digest.hpp"
#include "qv_client_core/review/personal.hpp"
#include "qv_client_core/track/branches.hpp"

namespace qv_client_core::testing {
namespace {

using engine::track::StreamStart;

// Runs track::observe and track::plan against real git repositories and checks which streams get a
// new branch head and what policy that head carries. The fixture's helpers start streams on new
// branches and commit to them, and the tests then move the engine into a qv_model::Locked, the
// form observe takes. That move leaves engine_ moved-from, so streams and policy paths that need
// engine() are made before it and later reads go through the lock. The plan test skips recording
// and feeds hand-built input to the planner.
class BranchHeads : public CheckoutFixture {
 protected:
  void SetUp() override {
    CheckoutFixture::SetUp();
    engine().set_personal_root(folder_.path() / "projects");
  }
  std::string stream_on(const std::string& branch) {
    auto made = track::create_stream_on(engine(), repo_.string(), branch, {StreamStart::NewBranch{branch, "main"}}, 5000);
    if (!made) throw std::runtime_error(made.error().text());
    return made->id;
  }
  void commit(const std::string& path, const std::string& text) {
    write_file(repo_ / path, text);
    // Stages the whole working tree and commits on whichever branch is checked out, so the caller
    // has to be on the right one first.
    git(repo_, {"add", "-A"});
    git(repo_, {"commit", "-q", "-m", "change " + path});
  }
  // A commit on main, the stream's branch checked out again after it.
  void commit_on_target(const std::string& path, const std::string& text) {
    git(repo_, {"switch", "-q", "main"});
    commit(path, text);
    // The name is fixed, so this helper only suits a test whose stream is on "feature".
    git(repo_, {"switch", "-q", "feature"});
  }
};

TEST_F(BranchHeads, CarryTheTargetsPolicyElseTheAuthorsOwnAndFollowEitherChanging) {
  const std::string stream = stream_on("feature");
  // Worked out before the engine is moved into the lock below, because engine() must not be used
  // after that.
  const fs::path own = *review::personal::personal_dir(engine(), key());
  qv_model::Locked<Engine> shared("engine lock", std::move(*engine_));
  // The lock is a temporary that lives until the end of the full expression, so the log is read
  // while it is held. The result is empty while the stream has no head.
  auto latest = [&] { return engine::review::latest_head(**shared.lock()->log(stream)); };

  struct Step {
    std::string name;
    std::function<void()> act;
    bool recorded;                       // the look recorded a new head
    std::optional<std::string> policy;   // of the latest head
    bool personal = false;
  };
  // The steps build on one another, so their order matters. The author's policy file still exists
  // when the target gains one, yet the head switches to "old\n" with personal false. Removing the
  // author's file afterwards therefore changes nothing and records no head.
  const std::vector<Step> steps = {
      {"a branch with nothing of its own", [] {}, false},
      {"a commit, no policy anywhere", [&] { commit("a.txt", "a\n"); }, true, std::nullopt},
      {"nothing moved", [] {}, false, std::nullopt},
      {"the author writes their own policy", [&] { write_file(own / "policy.toml", "[review]\napprovals = 2\n"); },
       true, "[review]\napprovals = 2\n", true},
      {"nothing moved again", [] {}, false, "[review]\napprovals = 2\n", true},
      {"the author changes it", [&] { write_file(own / "policy.toml", "[review]\napprovals = 3\n"); }, true,
       "[review]\napprovals = 3\n", true},
      {"the target gets a policy file of the older name", [&] { commit_on_target(".driftlane/policy.toml", "old\n"); },
       true, "old\n"},
      {"the author's policy goes", [&] { fs::remove_all(own); }, false, "old\n"},
      {"the target's own file wins over the older one",
       [&] { commit_on_target(".quorvell/policy.toml", "[review]\napprovals = 1\n"); }, true,
       "[review]\napprovals = 1\n"},
      {"a policy file that is no TOML is recorded as it is",
       [&] { commit_on_target(".quorvell/policy.toml", "[review\n"); }, true, "[review\n"},
      {"and not again while nothing moves", [] {}, false, "[review\n"},
  };
  std::uint64_t now = 10'000;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    auto noted = track::observe(shared, repo_.string(), ++now);
    ASSERT_TRUE(noted) << noted.error().text();
    // The second half of the result names the streams this look recorded something for: the one
    // stream, or none.
    EXPECT_EQ(noted->second, step.recorded ? std::vector<std::string>{stream} : std::vector<std::string>{});
    auto head = latest();
    // Before the first commit there is no head to compare, and reading through the empty optional
    // would be undefined.
    if (!head) {
      EXPECT_FALSE(step.recorded);
      continue;
    }
    EXPECT_EQ(head->first.policy, step.policy);
    EXPECT_EQ(head->first.personal_policy, step.personal);
    EXPECT_EQ(head->first.branch, "feature");
    // Steps that commit only to main leave this tip where it was, so a new head there comes from
    // the policy alone.
    EXPECT_EQ(head->first.head, git(repo_, {"rev-parse", "feature"}));
    // The author's own policy counts for the stream exactly while the head says so.
    EXPECT_EQ(review::personal::personal_in_use(*shared.lock(), stream).has_value(), step.personal);
  }
}

TEST_F(BranchHeads, AreRecordedOnlyForStreamsDrivenHereOnABranchOfTheProject) {
  const std::string here = stream_on("feature");
  commit("a.txt", "a\n");
  const std::string landed = stream_on("shipped");
  commit("b.txt", "b\n");
  // A merged commit makes this stream count as landed, although its branch "shipped" still exists.
  ASSERT_TRUE(engine().record(landed, qv_model::CommitObserved{.sha = "c0ffee", .relation = "merged"},
                              qv_model::TxnId::new_(), 6000));
  const std::string loose = new_stream("no branch");
  // Same project and same branch name as the first stream, so only its being a teammate's can keep
  // it out.
  const std::string elsewhere = teammate_stream(
      {.title = "theirs", .repo = repo_.string(), .branch = "feature", .target = "main", .project = key()});
  // Leaves both stream branches unchecked. With "shipped" checked out the landed stream would be
  // followed, as the end of the test shows.
  git(repo_, {"switch", "-q", "main"});
  const fs::path other = folder("other", {{"x.txt", "x\n"}});
  git(other, {"init", "-q", "-b", "main"});
  git(other, {"add", "-A"});
  git(other, {"commit", "-q", "-m", "other"});
  // The branch is again called "feature", so a match by name without the project would pick up
  // this stream too.
  auto theirs = track::create_stream_on(engine(), other.string(), "", {StreamStart::NewBranch{"feature", "main"}}, 5000);
  ASSERT_TRUE(theirs) << theirs.error().text();
  const std::string other_project = theirs->id;
  engine().set_personal_root(folder_.path() / "projects");
  write_file(*review::personal::personal_dir(engine(), key()) / "policy.toml", "mine\n");

  qv_model::Locked<Engine> shared("engine lock", std::move(*engine_));
  auto noted = track::observe(shared, repo_.string(), 10'000);
  ASSERT_TRUE(noted) << noted.error().text();
  EXPECT_EQ(noted->second, std::vector<std::string>{here});
  for (const std::string& stream : {landed, loose, elsewhere, other_project}) {
    EXPECT_FALSE(engine::review::latest_head(**shared.lock()->log(stream))) << stream;
  }
  // A landed stream is followed again while its branch is checked out.
  git(repo_, {"switch", "-q", "shipped"});
  noted = track::observe(shared, repo_.string(), 10'001);
  ASSERT_TRUE(noted) << noted.error().text();
  // The first stream is not listed again, since neither its branch nor its policy moved between
  // the two looks.
  EXPECT_EQ(noted->second, std::vector<std::string>{landed});
  EXPECT_EQ(engine::review::latest_head(**shared.lock()->log(landed))->first.policy, "mine\n");
}

TEST_F(BranchHeads, NeedATargetAndABranchThatIsStillThere) {
  const std::string stream = stream_on("feature");
  commit("a.txt", "a\n");
  // Git refuses to delete the branch that is checked out, and the commit on it is unmerged, hence
  // the forced delete.
  git(repo_, {"switch", "-q", "main"});
  git(repo_, {"branch", "-q", "-D", "feature"});
  engine::track::Checkout checkout = look();
  // Built by hand and reused for the three plans, so the differing head counts come from the
  // checkout alone.
  std::vector<engine::track::Followed> followed{{stream, "feature", {}, std::nullopt}};
  EXPECT_EQ(track::plan(checkout, followed, "mine").value().heads.size(), 0u) << "the branch is gone";
  git(repo_, {"switch", "-q", "-c", "feature"});
  commit("b.txt", "b\n");
  checkout = look();
  EXPECT_EQ(track::plan(checkout, followed, "mine").value().heads.size(), 1u);
  // The branch is still there with its commit. Only the target is taken away, which drops the
  // count from 1 to 0.
  checkout.target.reset();
  EXPECT_EQ(track::plan(checkout, followed, "mine").value().heads.size(), 0u) << "no target";
}

}  // namespace
}  // namespace qv_client_core::testing
