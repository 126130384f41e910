// The commit identity index: which streams made a commit read from git, found
// by id, authorship or patch, and the engine's index kept until a log changes.

#include "qv_client_core/history/identity.hpp"

#include <gtest/gtest.h>

#include "history/identity_fixture.hpp"
#include "engine/log_builder.hpp"

namespace qv_client_core::testing {
namespace {

using history::identity::Found;
using history::identity::Lookup;
using qv_git::ops::CommitInfo;

// Adds one helper to the recording fixture. The repository comes from the base class, so commits
// made through it and commits looked up here are in the same place.
class IdentityIndex : public IdentityFixture {
 protected:
  // The lookup has two stages. Lookup::of answers from the index what an id or an authorship key
  // can tell, and finish takes the repository to work out patches for the commits still pending.
  // Both get the same commits, in the same order, because results are matched to them by position.
  std::vector<Lookup::Result> look_up(const std::vector<CommitInfo>& commits) {
    return Lookup::of(*history::identity::commit_index(engine()), commits).finish(repo(), commits);
  }
};

TEST_F(IdentityIndex, FindsACommitByItsIdItsAuthorshipOrItsPatch) {
  const std::string stream = new_stream();
  const std::string other = new_stream("other");
  // Leaves main at its first commit, so the copies below can start from a history without these
  // three.
  git(repo_, {"switch", "-q", "-c", "work"});
  const std::string one = commit("a.txt", "a\n", "one");
  const std::string inherited = commit("b.txt", "b\n", "inherited");
  const std::string dropped = commit("c.txt", "c\n", "dropped");
  // The same commit is recorded in two streams, so a match has to return both of them and not just
  // the first.
  record(stream, one);
  record(other, one);
  record(stream, inherited, "inherited");
  record(stream, dropped, "dropped");

  // Copies of `one` elsewhere, as a rebase, a reword and a reset author make them.
  git(repo_, {"switch", "-q", "-c", "copies", "main"});
  // Gives the cherry-pick a parent other than the one `one` has. On the same parent, within the
  // same second, git could produce the very same id, and the case would match by id instead of by
  // authorship.
  commit("x.txt", "x\n", "moved on");
  git(repo_, {"cherry-pick", one});
  const std::string rebased = git(repo_, {"rev-parse", "HEAD"});
  // Amending the message keeps the author, the author time and the change itself. The authorship
  // key covers the message and so no longer fits, which leaves the patch to match.
  git(repo_, {"commit", "-q", "--amend", "-m", "reworded"});
  const std::string reworded = git(repo_, {"rev-parse", "HEAD"});
  // Changes the author time and nothing in the patch. The expected empty result shows that an
  // equal patch is not enough when the times differ.
  git(repo_, {"commit", "-q", "--amend", "--no-edit", "--date=2001-01-01T00:00:00"});
  const std::string retimed = git(repo_, {"rev-parse", "HEAD"});

  struct Case {
    std::string name;
    std::string commit;
    Lookup::Result found;
  };
  const std::vector<Case> cases = {
      {"by its id, both streams", one, {{stream, other}, Found::Commit}},
      {"rebased: by its authorship", rebased, {{stream, other}, Found::Authorship}},
      {"reworded: by its patch", reworded, {{stream, other}, Found::Patch}},
      {"another author time is never matched", retimed, {}},
      {"an inherited commit is nobody's own", inherited, {}},
      {"a dropped commit is nobody's own", dropped, {}},
  };
  // Commits are queried in one batch, so the cases also check that each result lands at the
  // position of its commit.
  std::vector<CommitInfo> commits;
  for (const Case& c : cases) commits.push_back(info(c.commit));
  auto results = look_up(commits);
  ASSERT_EQ(results.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    // Stream ids are made afresh in each run and their order in a result is not part of the
    // promise, so both sides are sorted before comparing.
    std::ranges::sort(results[i].streams);
    std::vector<std::string> expected = cases[i].found.streams;
    std::ranges::sort(expected);
    EXPECT_EQ(results[i].streams, expected);
    EXPECT_EQ(results[i].found, cases[i].found.found);
  }
  // Two keys come back for the one commit of this stream: its id and its authorship. The patch is
  // not among them.
  EXPECT_EQ(history::identity::commit_index(engine())->keys_of({other}),
            (std::set<std::string>{one, info(one).authorship()}));
  EXPECT_TRUE(history::identity::commit_index(engine())->keys_of({}).empty());

  // A patch-id run that fails leaves what the id and the authorship found.
  auto lookup = Lookup::of(*history::identity::commit_index(engine()), commits);
  // Copied first, because finish is called on the moved lookup and consumes it.
  const auto before = lookup.results;
  // Without a pending commit finish would need no patch from git, and the failure below would not
  // be exercised.
  ASSERT_FALSE(lookup.pending.empty());
  const fs::path moved = repo_.parent_path() / "moved";
  // Opened while the folder is still in place; after the rename it refers to a path that no longer
  // exists.
  qv_git::Repo gone = repo();
  fs::rename(repo_, moved);
  EXPECT_EQ(std::move(lookup).finish(gone, commits), before);
  // Moved back before repo() opens it again on the next line. Asking for no ids gives an empty
  // map, not an error.
  fs::rename(moved, repo_);
  EXPECT_TRUE(history::identity::identities(repo(), {})->empty());
}

TEST_F(IdentityIndex, IsBuiltAgainAfterAnyChangeOfTheLogsAndReusedOtherwise) {
  const std::string first = new_stream("first");
  const std::string second = new_stream("second");
  const std::string one = commit("a.txt", "a\n", "one");
  record(first, one);
  auto index = history::identity::commit_index(engine());
  // Compares the returned pointers, not the contents, so it proves that the same index was handed
  // out again.
  EXPECT_EQ(history::identity::commit_index(engine()), index) << "nothing changed";
  ASSERT_TRUE(engine().post_chat(second, "hello", 3000));
  EXPECT_NE(history::identity::commit_index(engine()), index) << "an event of any kind";

  // Removing a stream and recording as many events in another leaves the
  // counts of streams and events as they were; the index still follows.
  const std::string two = commit("b.txt", "b\n", "two");
  // Taken again because the chat above has already replaced the index held from before.
  index = history::identity::commit_index(engine());
  const auto counts = engine().stamp();
  const std::size_t first_events = (*engine().log(first))->size();
  ASSERT_TRUE(engine().remove_stream(first));
  auto made = engine().new_stream("fourth", std::nullopt, std::nullopt, std::nullopt, 4000);
  ASSERT_TRUE(made);
  // Stops one event short, since record below adds the last. If the first stream held 3 events and
  // the new one starts with 1, a single chat is posted at i = 1, and the recorded commit makes it
  // 3.
  for (std::size_t i = (*engine().log(made->id))->size(); i + 1 < first_events; ++i) {
    ASSERT_TRUE(engine().post_chat(made->id, "x", 4000 + i));
  }
  record(made->id, two);
  EXPECT_EQ(engine().stamp(), counts) << "the counts alone would not tell";
  auto found = look_up({info(one), info(two)});
  EXPECT_TRUE(found[0].streams.empty()) << "the removed stream's commit is nobody's now";
  EXPECT_EQ(found[1].streams, std::vector<std::string>{made->id});
}

TEST(CommitIndexOf, PassesOverEventsWhosePayloadIsMissingOrDoesNotDecode) {
  const qv_model::CommitIdentity kept{.author = "a@x", .authored = 1, .message = "m", .patch = "p"};
  LogBuilder builder;
  builder.record(qv_model::CommitObserved{.sha = "a", .relation = "created", .identity = kept});
  // These two events carry shas of their own, so if they were read in spite of the missing
  // payload, their names would show up in by_commit.
  builder.record(content(qv_model::CommitObserved{.sha = "withheld", .relation = "created"}), kNow, false);
  builder.record(content(qv_model::Rewrite{.old = {"a"}, .new_ = "withheld-too", .cause = "amend"}), kNow, false);
  builder.record(Content{KnownKind::commit_observed, Payload{.bytes = {0xff, 0x00}}});
  builder.record(Content{KnownKind::rewrite, Payload{.bytes = {0x01}}});
  std::map<qv_model::StreamId, qv_log::StreamLog> logs;
  logs.emplace(builder.stream, builder.log());
  const auto index = history::identity::CommitIndex::of(logs);
  const std::string stream = builder.stream.to_string();
  using Table = std::map<std::string, std::vector<std::string>, std::less<>>;
  // The rewrite of `a` adds nothing either: neither its new sha appears, nor does `a` lose its
  // entry.
  EXPECT_EQ(index.by_commit, (Table{{"a", {stream}}}));
  EXPECT_EQ(index.by_authorship, (Table{{kept.authorship(), {stream}}}));
  EXPECT_EQ(index.by_author_time.size(), 1u);
}

// A step that took commits over from the one before made none of them, nor
// what a rebase or a reword of them alone made; a squash with its own work in it is its own.
TEST(CommitIndexOf, ACommitReplacingOnlyInheritedOnesStaysInherited) {
  LogBuilder builder;
  builder.record(qv_model::CommitObserved{.sha = "taken", .relation = "inherited"});
  builder.record(qv_model::CommitObserved{.sha = "own", .relation = "created"});
  // Two rebases in a row, so the inherited mark has to pass from `taken` over `taken-rebased` to
  // `taken-again`, not just one step.
  builder.record(qv_model::Rewrite{.old = {"taken"}, .new_ = "taken-rebased", .cause = "rebase"});
  builder.record(qv_model::Rewrite{.old = {"taken-rebased"}, .new_ = "taken-again", .cause = "rebase"});
  builder.record(qv_model::Rewrite{.old = {"own"}, .new_ = "own-rebased", .cause = "rebase"});
  // One of the two replaced commits was made in this stream, which is enough for `folded` to count
  // as made here.
  builder.record(qv_model::Rewrite{.old = {"taken-again", "own-rebased"}, .new_ = "folded", .cause = "squash"});
  // A rewrite that replaces nothing would pass a bare test for "every replaced commit is
  // inherited", as that holds for an empty list. It must still count as made.
  builder.record(qv_model::Rewrite{.old = {}, .new_ = "from-nothing", .cause = "found"});
  std::map<qv_model::StreamId, qv_log::StreamLog> logs;
  logs.emplace(builder.stream, builder.log());
  const auto index = history::identity::CommitIndex::of(logs);
  std::vector<std::string> made;
  // The map gives its keys in sorted order, so the expected names are listed alphabetically and
  // not as recorded.
  for (const auto& [commit, streams] : index.by_commit) made.push_back(commit);
  EXPECT_EQ(made, (std::vector<std::string>{"folded", "from-nothing", "own", "own-rebased"}));
}

}  // namespace
}  // namespace qv_client_core::testing
