// The engine's side of a look: which streams it follows, what a plan records,
// and what becomes of a stream whose branch went.

#include <gtest/gtest.h>

#include "qv_client_core/history/branch_steps.hpp"
#include "qv_client_core/review/status.hpp"
#include "qv_client_core/track/followed.hpp"
#include "track/track_fixture.hpp"

namespace qv_client_core::testing {
namespace {

using engine::track::Change;
using engine::track::Went;

class Followed : public TrackFixture {
 protected:
  qv_git::ops::CommitInfo info(const std::string& id) { return look().repo.log(id, 1).value().front(); }
};

TEST_F(Followed, AreTheStreamsDrivenHereOnABranchOfTheProject) {
  const std::string own = stream_on("feature");
  commit("a.txt", "a\n", "one");
  const std::string earlier = stream_on("stepped");
  const std::string later = history::branch_steps::next_step(locked_engine(), earlier, "later", 6000).value().id;
  const std::string loose = shared_->lock()->new_stream("loose", std::nullopt, std::nullopt, std::nullopt, 6000)->id;
  // A stream that knows its branch only from its turns, linked to the project afterwards.
  const std::string turned = shared_->lock()->new_stream("turned", std::nullopt, std::nullopt, std::nullopt, 6000)->id;
  {
    auto locked = shared_->lock();
    ASSERT_TRUE(locked->record(turned, qv_model::TurnStart{.turn_id = "t", .agent = "agent", .branch = "turned"},
                               qv_model::TxnId::new_(), 6001));
    qv_model::StreamMeta meta = *locked->meta(turned);
    meta.repo = repo_.string();
    meta.project = key();
    ASSERT_TRUE(locked->write_meta(turned, meta, 6002));
  }
  git(repo_, {"switch", "-q", "feature"});
  engine::track::Checkout checkout = look();
  checkout.remote = "https://example.test/project.git";
  std::vector<std::string> changed;
  auto found = track::followed_streams(locked_engine(), checkout, std::nullopt, 7000, changed);
  ASSERT_TRUE(found) << found.error().text();
  std::set<std::string> followed, here;
  for (const auto& stream : found->first) followed.insert(stream.stream);
  for (const auto& stream : found->second) here.insert(stream.stream);
  EXPECT_EQ(followed, (std::set<std::string>{own, later, turned}));
  EXPECT_EQ(here, (std::set<std::string>{own, later, turned}));
  EXPECT_FALSE(followed.contains(earlier)) << "an earlier step";
  EXPECT_FALSE(followed.contains(loose)) << "no branch";
  EXPECT_EQ(locked_engine().meta(turned)->branch, "turned") << "bound by its turns";
  EXPECT_EQ(locked_engine().meta(turned)->remote, "https://example.test/project.git") << "the remote filled in";
  EXPECT_EQ(locked_engine().meta(own)->remote, origin_.string()) << "a remote known already stays";
  EXPECT_NE(std::ranges::find(changed, turned), changed.end());
  EXPECT_EQ(std::ranges::find(changed, own), changed.end());
  // Told again, nothing is bound or filled in twice.
  changed.clear();
  ASSERT_TRUE(track::followed_streams(locked_engine(), checkout, std::nullopt, 7001, changed));
  EXPECT_TRUE(changed.empty());
  // The pending stream is not bound by its turns.
  const std::string waiting = shared_->lock()->new_stream("waiting", std::nullopt, std::nullopt, std::nullopt, 6000)->id;
  {
    auto locked = shared_->lock();
    ASSERT_TRUE(locked->record(waiting, qv_model::TurnStart{.turn_id = "t", .agent = "agent", .branch = "elsewhere"},
                               qv_model::TxnId::new_(), 6001));
    qv_model::StreamMeta meta = *locked->meta(waiting);
    meta.project = key();
    ASSERT_TRUE(locked->write_meta(waiting, meta, 6002));
  }
  ASSERT_TRUE(track::followed_streams(locked_engine(), checkout, waiting, 7002, changed));
  EXPECT_EQ(locked_engine().meta(waiting)->branch, std::nullopt);
}

TEST_F(Followed, AreNeverOfAnotherProjectAndWhenLandedOnlyWhileTheirBranchIsCheckedOut) {
  const std::string landed = stream_on("feature");
  const std::string sha = commit("a.txt", "a\n", "one");
  const std::string other = stream_on("elsewhere");
  {
    auto locked = shared_->lock();
    for (const char* relation : {"created", "merged"}) {
      ASSERT_TRUE(locked->record(landed, engine::track::observed(sha, "one", "feature", relation, std::nullopt),
                                 qv_model::TxnId::new_(), 6000));
    }
    qv_model::StreamMeta meta = *locked->meta(other);
    meta.project = "git:0000";
    ASSERT_TRUE(locked->write_meta(other, meta, 6001));
  }
  struct Case {
    std::string checked_out;
    std::vector<std::string> followed;
  };
  const std::vector<Case> cases = {{"feature", {landed}}, {"main", {}}, {"elsewhere", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.checked_out);
    git(repo_, {"switch", "-q", c.checked_out});
    std::vector<std::string> changed;
    auto found = track::followed_streams(locked_engine(), look(), std::nullopt, 7000, changed);
    ASSERT_TRUE(found) << found.error().text();
    std::vector<std::string> followed;
    for (const auto& stream : found->first) followed.push_back(stream.stream);
    EXPECT_EQ(followed, c.followed);
  }
}

TEST_F(Followed, APlanRecordsOnlyWhatStillHoldsAgainstTheCommitsAsRead) {
  const std::string stream = stream_on("feature");
  const std::string one = commit("a.txt", "a\n", "one");
  const std::string two = commit("b.txt", "b\n", "two");
  const std::optional<std::string> target = "origin/main";
  auto record = [&](std::vector<Change> changes, const std::optional<std::string>& on = std::nullopt) {
    return track::record_plan(locked_engine(), stream, "feature", on ? on : target,
                              engine::track::StreamPlan{stream, "feature", std::move(changes), {{one, "p1"}}}, ++now_);
  };
  // Observed, and merged in the same plan: the merge still sees the commit unrecorded.
  EXPECT_TRUE(*record({{Change::Observed{info(one)}}, {Change::Merged{one}}}));
  EXPECT_EQ(commit_events(stream), std::vector<std::string>{"created " + one});
  EXPECT_EQ(commits(stream).identities.at(one).patch, "p1");
  EXPECT_FALSE(*record({{Change::Observed{info(one)}}})) << "replayed: live already";
  EXPECT_FALSE(*record({{Change::Landed{"found", {one, two}, info(two)}}})) << "not every old commit is live";
  EXPECT_TRUE(*record({{Change::Rewritten{"amend", {one}, info(two)}}}));
  auto live = track::live_commits(locked_engine(), stream).value();
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(std::get<1>(live[0]), "two") << "the rewrite's subject";
  EXPECT_EQ(track::stream_commits(locked_engine(), stream).value(), std::vector<std::string>{two});
  EXPECT_TRUE(*record({{Change::Merged{two}}}, std::string("main")));
  auto merged = records<qv_model::CommitObserved>(stream).back();
  EXPECT_EQ(merged.branch, "main") << "the target's short name";
  EXPECT_TRUE(track::is_landed(locked_engine(), stream).value());
  EXPECT_FALSE(*record({{Change::Dropped{two}}})) << "no longer live";
  EXPECT_FALSE(track::is_landed(locked_engine(), "0190a000-0000-7000-8000-00000000dead").has_value());
}

TEST_F(Followed, AGoneBranchRemovesOnlyAStreamTheServerHoldsWhole) {
  struct Case {
    std::string name;
    bool shared;
    bool acked;
    bool removed;
  };
  const std::vector<Case> cases = {
      {"never shared", false, false, false},
      {"shared, not all acknowledged", true, false, false},
      {"shared and all acknowledged", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string stream = shared_->lock()->new_stream(c.name, std::nullopt, std::nullopt, std::nullopt, 6000)->id;
    {
      auto locked = shared_->lock();
      if (c.shared) ASSERT_TRUE(locked->store().share_stream(*qv_model::StreamId::parse(stream)));
      if (c.acked) ASSERT_TRUE(engine::review::set_acked(*locked, stream, *locked->own_seq(stream)));
    }
    std::vector<std::string> changed;
    ASSERT_TRUE(track::note_branches_gone(locked_engine(), {{stream, Went{Went::Kind::Gone, {}}}}, 7000, changed));
    EXPECT_EQ(changed, std::vector<std::string>{stream});
    EXPECT_EQ(!locked_engine().log(stream).has_value(), c.removed);
    if (c.removed) continue;
    EXPECT_TRUE(locked_engine().branch_gone(stream).value());
    ASSERT_TRUE(track::note_branches_gone(locked_engine(), 
        {{stream, Went{Went::Kind::Back, {}}}, {stream, Went{Went::Kind::Renamed, "renamed"}}}, 7001, changed));
    EXPECT_EQ(changed, std::vector<std::string>{stream}) << "each stream once";
    EXPECT_FALSE(locked_engine().branch_gone(stream).value());
    EXPECT_EQ(locked_engine().meta(stream)->branch, "renamed");
  }
}

}  // namespace
}  // namespace qv_client_core::testing
