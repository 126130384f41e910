// What a stream's log says of its commits and of the branch it follows.

#include <gtest/gtest.h>

#include <functional>

#include "engine/log_builder.hpp"
#include "qv_client_core/engine/track.hpp"
#include "qv_client_core/track/followed.hpp"

namespace qv_client_core::testing {
namespace {

using qv_model::CommitIdentity;
using qv_model::CommitObserved;
using qv_model::Rewrite;
using qv_model::StreamMeta;
using qv_model::TurnStart;

CommitObserved seen(std::string sha, std::string relation, std::optional<CommitIdentity> identity = std::nullopt) {
  return CommitObserved{.sha = std::move(sha), .relation = std::move(relation), .identity = std::move(identity)};
}

TEST(CommitsOf, FoldsObservationsAndRewritesInLogOrder) {
  const CommitIdentity first{.author = "a@x", .authored = 1, .message = "m1"};
  const CommitIdentity later{.author = "a@x", .authored = 2, .message = "m2", .patch = "p"};
  struct Case {
    std::string name;
    std::function<void(LogBuilder&)> events;
    std::vector<std::string> live;
    std::set<std::string> merged;
    std::set<std::string> superseded;
    bool landed;
  };
  const std::vector<Case> cases = {
      {"nothing recorded", [](LogBuilder&) {}, {}, {}, {}, false},
      {"created twice is listed once",
       [](LogBuilder& b) {
         b.record(seen("a", "created"));
         b.record(seen("a", "created"));
       }, {"a"}, {}, {}, false},
      {"two rewritten into one take the first one's place",
       [](LogBuilder& b) {
         for (auto sha : {"a", "b", "c"}) b.record(seen(sha, "created"));
         b.record(Rewrite{.old = {"c", "b"}, .new_ = "n", .cause = "squash"});
       },
       {"a", "n"}, {}, {}, false},
      {"a rewrite into nothing only removes",
       [](LogBuilder& b) {
         b.record(seen("a", "created"));
         b.record(Rewrite{.old = {"a"}, .new_ = "", .cause = "amend"});
       },
       {}, {}, {}, false},
      {"a rewrite that landed supersedes what it replaced",
       [](LogBuilder& b) {
         b.record(seen("a", "created"));
         b.record(Rewrite{.old = {"a"}, .new_ = "t", .cause = "found"});
         b.record(seen("t", "merged"));
       },
       {}, {"t"}, {"a"}, true},
      {"dropped leaves, inherited joins, other relations are ignored",
       [](LogBuilder& b) {
         b.record(seen("a", "created"));
         b.record(seen("b", "inherited"));
         b.record(seen("a", "dropped"));
         b.record(seen("c", "pointer"));
       },
       {"b"}, {}, {}, false},
      {"an event whose payload is missing is passed over",
       [](LogBuilder& b) {
         b.record(seen("a", "created"));
         b.record(content(seen("b", "created")), kNow, false);
       },
       {"a"}, {}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogBuilder builder;
    c.events(builder);
    engine::track::Commits commits = engine::track::commits_of(builder.log());
    EXPECT_EQ(commits.live, c.live);
    EXPECT_EQ(commits.merged, c.merged);
    EXPECT_EQ(commits.superseded, c.superseded);
    EXPECT_EQ(engine::track::is_landed(builder.log()), c.landed);
  }

  LogBuilder builder;
  builder.record(seen("a", "created", first));
  builder.record(Rewrite{.old = {"a"}, .new_ = "b", .cause = "amend", .identity = later});
  builder.record(seen("a", "created", later));
  auto identities = engine::track::commits_of(builder.log()).identities;
  EXPECT_EQ(identities.at("b"), later);
  EXPECT_EQ(identities.at("a"), later) << "the last recorded identity holds";
}

TEST(BranchOf, TakesTheMetadataThenTheTurnsUnlessTheStreamWaitsInAProject) {
  struct Case {
    std::string name;
    std::vector<StreamMeta> metas;
    std::vector<std::optional<std::string>> turns;  // the branch each turn started on
    std::optional<std::string> branch;
  };
  const std::vector<Case> cases = {
      {"the latest metadata's branch", {{.title = "t"}, {.title = "t", .branch = "b"}}, {"x"}, "b"},
      {"no branch, no project: the latest turn's", {{.title = "t"}}, {"x", "feature"}, "feature"},
      {"the latest turn on main gives none", {{.title = "t"}}, {"feature", "main"}, std::nullopt},
      {"origin/master is the main line too", {{.title = "t"}}, {"origin/master"}, std::nullopt},
      {"a detached latest turn gives none", {{.title = "t"}}, {"feature", std::nullopt}, std::nullopt},
      {"created in a project folder, it waits: its turns give none",
       {{.title = "t", .repo = "/w", .project = "git:abc"}}, {"feature"}, std::nullopt},
      {"a branch once bound and let go, outside a project: the turns'",
       {{.title = "t", .branch = "old"}, {.title = "t"}}, {"feature"}, "feature"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogBuilder builder;
    for (const StreamMeta& meta : c.metas) builder.record(meta);
    for (const auto& branch : c.turns) builder.record(TurnStart{.turn_id = "t", .agent = "agent", .branch = branch});
    EXPECT_EQ(engine::track::branch_of(builder.log()), c.branch);
  }
}

}  // namespace
}  // namespace qv_client_core::testing
